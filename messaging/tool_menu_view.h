// ToolMenuView: the grid of attachment and action buttons the input bar's panel shows instead
// of the keyboard; a tap reports an action code to the chat page.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "ui/controls.h"

class ZunaUser;

class SendTypeDelegate {
 public:
  virtual ~SendTypeDelegate() = default;
  virtual void onAction(int code) = 0;
};

// Thread: main thread only.
class ToolMenuView : public ui::View {
 public:
  // The call state the menu reads: a call is going on (read at layout), a call screen exists
  // (read at tap). Unset: no call. Installed by the program.
  struct CallState {
    std::function<bool()> inCall;
    std::function<bool()> callScreenExists;
  };
  static void setCallState(CallState state);

  ToolMenuView(ui::Rect frame, std::shared_ptr<ZunaUser> user);
  ~ToolMenuView() override;
  void layoutButtons(ui::Rect frame, const std::shared_ptr<ZunaUser>& user);
  void IamyourGUARD();
  void becameNotYourGUARD(const std::shared_ptr<ZunaUser>& user);
  void btnClick(int tag);
  // The action code of the button with |tag| now.
  static int actionFor(int tag);
  // The titles of the shown buttons, in grid order.
  std::vector<std::string> titles() const;
  // The button with |tag| (4000 + index), or none when not shown.
  std::shared_ptr<ui::Button> button(int tag) const;

  SendTypeDelegate* delegate = nullptr;
  bool isUsingPad = false;

 private:
  std::shared_ptr<ZunaUser> user_;
  ui::Rect myframe_;
  std::vector<std::shared_ptr<ui::Button>> buttons_;
  std::vector<std::string> titles_;
  platform::ScopedObserver guard_, notGuard_;
};
