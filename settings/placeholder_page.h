// Shared pieces of the placeholder screens that stand in for later subsystems' pages.
#pragma once

#include <memory>
#include <string>

#include "ui/board.h"
#include "ui/controls.h"
#include "ui/navigation_controller.h"

// A board or page that can be found while it exists (Class::instance) and closed (quitBoard).
template <typename Self, typename Base = ui::Board>
class InstanceBoard : public Base {
 public:
  static std::shared_ptr<Self> instance() { return current().lock(); }
  // Closes the board: popped from its stack, or dismissed when presented.
  void quitBoard() {
    auto keep = this->self();
    if (auto* nav = this->navigationController(); nav && nav->topViewController().get() == this) {
      nav->popViewController(true);
    } else if (this->presentingViewController()) {
      this->dismiss(true);
    }
    current().reset();
  }
  void viewDidLoad() override {
    Base::viewDidLoad();
    current() = std::static_pointer_cast<Self>(this->shared_from_this());
  }

 private:
  static std::weak_ptr<Self>& current() {
    static std::weak_ptr<Self> w;
    return w;
  }
};

// A page of a subsystem not built yet: a title and one line that says so.
void fillPlaceholderPage(ui::ViewController& page, const std::string& title);
// A page filled that way, naming the page it stands for.
class NamedPlaceholderPage : public ui::ViewController {
 public:
  explicit NamedPlaceholderPage(std::string name) : name_(std::move(name)) {}
  void viewDidLoad() override { fillPlaceholderPage(*this, name_); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};
// A page that stands in by showing another page whole: |page| gets |title| and |child| as its
// child controller, whose view fills it.
void fillWithChildPage(ui::ViewController& page, const std::string& title, const ui::ViewControllerPtr& child);
