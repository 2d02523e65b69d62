// SettingsViewController: the tablet's settings page, the fourth tab of the right pane. Switches
// are stored at each tap; the profile fields and a picked photo wait for Save or Cancel on the tab
// controller's navigation bar.
#pragma once

#include <memory>
#include <string>

#include "account/dq_image_picker.h"
#include "ui/board_controls.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

class GRAlertView;

// Main thread only. Made once by the right pane's tab controller.
class SettingsViewController : public ui::ViewController, public DQImagePickerDelegate, public ui::TextFieldDelegate {
 public:
  enum Tag {
    kStranger = 7000,
    kBackground = 7001,
    kNotification = 7002,
    kEnableHD = 7003,
    kPhoto = 7004,
    kBlackList = 7005,
    kShare = 7006,
    kFeedback = 7007,
    kCleanData = 7008,
  };

  SettingsViewController();
  ~SettingsViewController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void UIConfig();
  void btnclicked(ui::Control& sender);
  void saveBtn();
  void cancelBtn();
  void didClickLogoutBtn();
  void getImageFromSource();
  void getCameraFromSource();

  void imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) override;
  void imagePickerControllerDidCancel(DQImagePicker& picker) override;
  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  void textFieldDidEndEditing(ui::TextField& f) override;

  // The control with |tag| (tests and the console).
  ui::Button* button(int tag);
  DQUITextField& nickName() { return *nickName_; }
  DQUITextField& email() { return *email_; }
  DQUITextField& status() { return *status_; }
  ui::ImageView& check(int tag);
  bool photoAssigned() const { return photoAssigned_; }

 private:
  void answerAlert(GRAlertView& alert, int index);
  void showStoredPhoto();
  void push(const std::string& className);

  int pickingUpType_ = 0;
  std::shared_ptr<DQImagePicker> picker_;
  bool photoAssigned_ = false;
  std::shared_ptr<ui::Button> photo_, logoutBtn_;
  std::shared_ptr<DQUITextField> nickName_, email_, status_;
  std::shared_ptr<ui::Label> version_, userName_;
  std::shared_ptr<ui::ImageView> strangerCheck_, backgroundCheck_, notificationCheck_, enableHDCheck_;
  std::vector<std::shared_ptr<ui::Button>> rows_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
