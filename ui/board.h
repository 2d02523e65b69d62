// Boards: the tablet screens' framework of stacked boards and board stack groups.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "ui/navigation_controller.h"

namespace ui {

// A screen of the board framework. Boards talk by named signals ("<class>.<board>.<name>")
// that their handlers receive.
class Board : public ViewController {
 public:
  // A signal sent to this board; the default ignores it.
  virtual void handleSignal(const std::string& /*name*/, const nlohmann::json& /*object*/) {}
  // Sends |name| to this board.
  void sendSignal(const std::string& name, const nlohmann::json& object = {}) { handleSignal(name, object); }
};
using BoardPtr = std::shared_ptr<Board>;

// A stack of boards (a navigation stack whose bar the boards draw themselves).
class BoardStack : public NavigationController {
 public:
  explicit BoardStack(ViewControllerPtr first);
  static std::shared_ptr<BoardStack> stackWithFirstBoard(ViewControllerPtr first) {
    return std::make_shared<BoardStack>(std::move(first));
  }
  void pushBoard(ViewControllerPtr board, bool animated) { pushViewController(std::move(board), animated); }
  ViewControllerPtr popBoard(bool animated) { return popViewController(animated); }
  ViewControllerPtr topBoard() const { return topViewController(); }
};
using BoardStackPtr = std::shared_ptr<BoardStack>;

// A group of board stacks of which one (the last) is shown; made the window's root.
class BoardStackGroup : public ViewController {
 public:
  BoardStackGroup() = default;
  explicit BoardStackGroup(BoardStackPtr first);
  const std::vector<BoardStackPtr>& stacks() const { return stacks_; }
  void appendStack(BoardStackPtr stack);
  BoardStackPtr topStack() const { return stacks_.empty() ? nullptr : stacks_.back(); }

  void loadView() override;
  void viewWillLayoutSubviews() override;
  std::vector<ViewController*> appearanceChildren() const override;

 private:
  std::vector<BoardStackPtr> stacks_;
};

}  // namespace ui
