// testpage: the developer page. It shows the account and server values the application stored
// and switches the signalling server among three choices, reconnecting at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/controls.h"
#include "ui/view_controller.h"

// Main thread only. Keeps no state of its own: every appearance and switch reads the settings.
class testpage : public ui::ViewController {
 public:
  // The signalling channel's disconnect and login (tests replace them).
  struct Channel {
    std::function<void()> disconnect;
    std::function<void()> login;
  };
  static void setChannel(Channel channel);
  // The host the choice stands for: 0 the configured host, 1 and 2 the alternative hosts.
  static std::optional<std::string> hostOfChoice(int choice);

  // The page while one is loaded (the console's "server" command).
  static std::shared_ptr<testpage> loaded();

  testpage();
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void reloadLabels();
  void indexChanged(ui::SegmentedControl& control);

  ui::SegmentedControl& segmentControl() { return *segmentControl_; }
  // The label of a displayed key ("myNickname", "myPassword", ...).
  ui::Label* label(const std::string& key);

 private:
  std::shared_ptr<ui::SegmentedControl> segmentControl_;
  std::vector<std::pair<std::string, std::shared_ptr<ui::Label>>> labels_;
};
