// XDProfileViewController: the phone's profile set-up page after a sign-up (photo and full name),
// which hands over to the main interface at Done.
#pragma once

#include <memory>
#include <string>

#include "account/account_screen.h"
#include "account/profile_photo_flow.h"
#include "ui/board_controls.h"

// Main thread only. The window's root (inside the navigation controller) until Done.
class XDProfileViewController : public AccountScreen {
 public:
  XDProfileViewController();
  ~XDProfileViewController() override;

  void viewDidLoad() override;
  void setupUI();
  void onClink(ui::Button& sender);
  void setImage();
  void getImageFromSource() { photoFlow_->getImageFromSource(); }
  void getCameraFromSource() { photoFlow_->getCameraFromSource(); }
  void doneAction();
  void endupProfile();
  void view_Up() { moveView(true, 80); }
  void view_Down() { moveView(false, 80); }
  void viewTapped();

  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  bool textFieldShouldReturn(ui::TextField& f) override;

  const std::string& myNickname() const { return myNickname_; }
  std::shared_ptr<ui::Button> photo() const { return photo_; }
  ProfilePhotoFlow& photoFlow() { return *photoFlow_; }

 private:
  void photoStored(bool written);

  std::shared_ptr<ui::Button> photo_, done_;
  std::shared_ptr<ui::TextField> nickname_;
  std::string myNickname_;
  std::unique_ptr<ProfilePhotoFlow> photoFlow_;
};
