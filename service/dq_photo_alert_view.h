// DQPhotoAlertView: the possible-friend alert with the user's photo, name and the answers Add and
// Ignore. Its delegate hears the answer. It counts the alerts on screen.
#pragma once

#include <functional>
#include <memory>

#include "ui/controls.h"
#include "ui/view.h"

class ZunaUser;

// Main thread only. An alert counts from show() until it is answered or removed.
class DQPhotoAlertView : public ui::View {
 public:
  // Answer codes handed to the delegate: 1 add as friend, 0 ignore or close.
  using Delegate =
      std::function<void(DQPhotoAlertView* alert, std::shared_ptr<ZunaUser> user, int func)>;

  explicit DQPhotoAlertView(ui::Rect frame);
  ~DQPhotoAlertView() override;

  void setDelegate(Delegate d) { delegate_ = std::move(d); }
  // 2: a stranger's friend request or a new user; 3: a user who is already a friend.
  void setUserType(int type);
  int userType() const { return type_; }
  void setUser(std::shared_ptr<ZunaUser> user);
  std::shared_ptr<ZunaUser> user() const { return user_; }
  void show();
  // Answers as the buttons do: removes the alert, then tells the delegate.
  void answer(int func);

  // The alerts shown and not yet answered.
  static int getNumAlertInstance();
  static void resetForTesting();

 private:
  void layout();
  Delegate delegate_;
  std::shared_ptr<ZunaUser> user_;
  int type_ = 2;
  bool counted_ = false;
  std::shared_ptr<ui::Label> title_, name_;
  std::shared_ptr<ui::Button> add_, ignore_;
};
