// PersonalSettingBoard: the phone's settings board, opened from the Me tab's "Setting" row. Every
// change, switches included, is stored only by Save, which then leaves the board.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "account/dq_image_picker.h"
#include "settings/placeholder_page.h"
#include "settings/widgets/flip_controls.h"
#include "ui/board_controls.h"
#include "ui/scroll_view.h"

class GRAlertView;

// Main thread only. Lives while it is on the navigation stack; PersonalSettingBoard::instance()
// finds it meanwhile.
class PersonalSettingBoard : public InstanceBoard<PersonalSettingBoard>,
                             public DQUIToggleViewDelegate,
                             public DQImagePickerDelegate,
                             public DQImageEditorDelegate,
                             public ui::TextFieldDelegate {
 public:
  PersonalSettingBoard();
  ~PersonalSettingBoard() override;

  // The account name as the board shows it: a name beginning with "+" has its middle third
  // (positions n/3 to n - n/3 - 1, in characters) replaced by "●".
  static std::string maskedAccount(const std::string& account);

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void navSaveAndPop();
  void handlePhotoTouched();
  void getImageFromSource();
  void getCameraFromSource();
  void chooseImageForBackground();
  void launchShareZunatalk();
  void launchFeedback();
  void cleanData();
  void logOut();
  void view_Up();
  void view_Down();

  void onToggleFrom(bool isChecked, DQUIToggleView& sender) override;
  void imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) override;
  void imagePickerControllerDidCancel(DQImagePicker& picker) override;
  void imageEditorDidFinishWithImage(DQImageEditor& editor, const DQImage& image) override;
  void imageEditorDidCancel(DQImageEditor& editor) override;
  bool textFieldShouldBeginEditing(ui::TextField& f) override;
  void textFieldDidEndEditing(ui::TextField& f) override;
  bool textFieldShouldReturn(ui::TextField& f) override;

  // The controls (tests and the console).
  ui::Button& photo() { return *photo_; }
  ui::Label& address() { return *address_; }
  DQUITextField& nickname() { return *nickname_; }
  DQUITextField& email() { return *email_; }
  DQUITextField& mood() { return *mood_; }
  DQUIToggleView& noBother() { return *noBother_; }
  DQUIToggleView& customBG() { return *customBG_; }
  DQUIToggleView& ringTone() { return *ringTone_; }
  DQUIToggleView& enableHD() { return *enableHD_; }
  ui::Button& logOutButton() { return *logOut_; }
  bool photoAssigned() const { return photoAssigned_; }
  bool backgroundPathAssigned() const { return backgroundPathAssigned_; }
  int pickingUpType() const { return pickingUpType_; }

 private:
  // The shared alert (style 4) with a "Cancel" button and |buttons| (keys), answered by answerAlert.
  void ask(const std::string& title, const std::string& message, const std::vector<std::string>& buttons);
  void answerAlert(GRAlertView& alert, int index);
  void openPicker(int type);
  void closePicker(bool animated);
  std::shared_ptr<DQUIToggleView> makeSwitch(const std::string& titleKey, const std::string& id, bool on);
  std::shared_ptr<DQUIButton> makeRowButton(const std::string& titleKey, const std::string& id, void (PersonalSettingBoard::*action)());
  void slideRowsIn();

  double viewNormal_y = 0, viewUp_y = 0;
  std::shared_ptr<ui::ScrollView> tempScrollView_;
  std::shared_ptr<ui::View> profile_;
  std::shared_ptr<ui::Label> address_, version_;
  std::shared_ptr<ui::Button> photo_, logOut_;
  std::shared_ptr<DQUITextField> nickname_, email_, mood_;
  std::shared_ptr<DQUIToggleView> noBother_, customBG_, ringTone_, enableHD_;
  std::shared_ptr<DQUIButton> shareZunatalk_, feedback_, cleanData_;
  std::shared_ptr<DQImagePicker> picker_;
  bool photoAssigned_ = false;
  bool backgroundPathAssigned_ = false;
  bool ProfileChanged = false;
  int pickingUpType_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
