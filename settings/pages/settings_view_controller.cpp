// The tablet's settings page.
#include "settings/pages/settings_view_controller.h"

#include "account/profile_completion.h"
#include "platform/log.h"
#include "settings/pages/settings_actions.h"
#include "settings/pages/settings_page_makers.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/tab_bar_controller.h"

namespace {

// Builds the tablet settings page in code and turns its taps into stored preferences, pushed pages
// or calls to SettingsActions. UIConfig, run from viewDidLoad, creates the controls; the
// accessors, switches, Save and Cancel use them without a null check, so the view must be loaded
// first. Taps on the photo and the rows meet in btnclicked, which chooses by tag, and the
// questions it asks come back through answerAlert. The text fields and a picked photo are a draft:
// saveBtn stores it, cancelBtn puts the stored values back, and photoAssigned_ records that a
// photo is waiting.
const ui::Color kFieldBlue = ui::Color::rgb(0.3, 0.5, 0.8);

}  // namespace

SettingsViewController::SettingsViewController() = default;

// The callbacks hold their own reference to this flag, so one that outlives the page finds it
// false and returns before touching the page.
SettingsViewController::~SettingsViewController() { *alive_ = false; }

void SettingsViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  UIConfig();
}

// The photo button is kept outside rows_, so it is tested first. An unknown tag gives null, and so
// does the photo tag before the view has loaded.
ui::Button* SettingsViewController::button(int tag) {
  if (tag == kPhoto) return photo_.get();
  for (auto& b : rows_) {
    if (b->tag() == tag) return b.get();
  }
  return nullptr;
}

// A tag that is not one of the first three switches gets the enableHD mark, so callers must pass a
// switch tag.
ui::ImageView& SettingsViewController::check(int tag) {
  switch (tag) {
    case kStranger: return *strangerCheck_;
    case kBackground: return *backgroundCheck_;
    case kNotification: return *notificationCheck_;
    default: return *enableHDCheck_;
  }
}

// The "AddPhoto" title appears only while no photo is stored; otherwise it is removed so that it
// does not cover the picture. Cancel also uses this to drop the preview of a picked photo.
void SettingsViewController::showStoredPhoto() {
  photo_->setBackgroundImage(ProfileCompletion::photoButtonImage());
  photo_->setTitle(ProfileCompletion::hasStoredPhoto() ? std::nullopt
                                                       : std::optional<std::string>(ui::localizedText("AddPhoto")));
}

void SettingsViewController::UIConfig() {
  auto v = view();
  const double w = v->bounds().width();
  v->setBackgroundColor(ui::Color::rgb(0.973, 0.984, 0.98));

  photo_ = std::make_shared<ui::Button>(ui::Rect(40, 40, 80, 80));
  photo_->setTag(kPhoto);
  photo_->setAccessibilityIdentifier("photo");
  photo_->titleLabel().setFont(ui::Font{"Helvetica", 13, false});
  photo_->titleLabel().setNumberOfLines(2);
  photo_->setTitleColor(ui::Color::white());
  showStoredPhoto();
  photo_->addTarget(ui::ControlEvent::TouchUpInside, [this, alive = alive_](ui::Control& c) {
    if (*alive) btnclicked(c);
  });
  v->addSubview(photo_);

  auto field = [&](double y, const std::string& id, const std::string& placeholder, const char* key) {
    auto f = std::make_shared<DQUITextField>(ui::Rect(140, y, 300, 36), true);
    f->setAccessibilityIdentifier(id);
    f->setPlaceholder(ui::localizedText(placeholder));
    f->setAutocorrectionType(ui::AutocorrectionType::No);
    f->setAutocapitalizationType(ui::AutocapitalizationType::Words);
    f->setTextColor(kFieldBlue);
    // With nothing stored the text is left unset and the placeholder shows.
    if (auto stored = Preference::readString(key)) f->setText(*stored);
    f->setDelegate(this);
    v->addSubview(f);
    return f;
  };
  nickName_ = field(40, "nickname", "FullName", "myNickname");
  email_ = field(84, "email", "Email", "myEmail");
  status_ = field(128, "mood", "MoodHint", "myMood");

  userName_ = std::make_shared<ui::Label>(ui::Rect(460, 40, 240, 36));
  userName_->setAccessibilityIdentifier("account");
  userName_->setText(Preference::readStringWithDefault("myUsername", ""));
  userName_->setTextColor(kFieldBlue);
  v->addSubview(userName_);

  struct Row {
    int tag;
    const char* key;
  } rows[] = {{kStranger, "BlockStrangers"}, {kBackground, "BackgroundImage"}, {kNotification, "NotificationSound"},
              {kEnableHD, "enableHD"},       {kBlackList, "BlackList"},        {kShare, "Share"},
              {kFeedback, "Feedback"},       {kCleanData, "CleanData"}};
  // Rows are 50 apart, but the hidden background row does not advance y, so the next row takes its
  // place. BlockStrangers is at 190, BackgroundImage and NotificationSound both at 240, enableHD
  // at 290, and CleanData at 490. y ends at 540, which puts the version at 550 and Logout at 580.
  double y = 190;
  for (const auto& r : rows) {
    auto b = std::make_shared<ui::Button>(ui::Rect(40, y, w - 80, 44));
    b->setTag(r.tag);
    b->setAccessibilityIdentifier(r.key);
    b->setTitle(ui::localizedText(r.key));
    b->titleLabel().setFont(ui::Font::systemFont(18));
    b->setBackgroundColor(ui::Color::white(0.9));
    b->addTarget(ui::ControlEvent::TouchUpInside, [this, alive = alive_](ui::Control& c) {
      if (*alive) btnclicked(c);
    });
    if (r.tag == kBackground) b->setHidden(true);
    v->addSubview(b);
    rows_.push_back(b);
    // Only tags 7000 to 7003 are switches with a check mark, so this test relies on the numeric
    // order of Tag. A new switch numbered above kEnableHD would get no mark.
    if (r.tag <= kEnableHD) {
      auto mark = std::make_shared<ui::ImageView>(ui::Image("okay.png", {30, 30}));
      mark->setFrame(ui::Rect(w - 80, y + 7, 30, 30));
      v->addSubview(mark);
      (r.tag == kStranger ? strangerCheck_ : r.tag == kBackground ? backgroundCheck_
                           : r.tag == kNotification            ? notificationCheck_
                                                               : enableHDCheck_) = mark;
    }
    if (r.tag != kBackground) y += 50;
  }
  // A visible mark means the switch is on. btnclicked reads the state back from the marks, so they
  // must match the stored values before the first tap.
  strangerCheck_->setHidden(!Preference::readBool("BlockStrangers"));
  backgroundCheck_->setHidden(true);
  notificationCheck_->setHidden(!Preference::readBool("EnableRinging"));
  enableHDCheck_->setHidden(Preference::readIntWithDefault("enableHD", 0) == 0);

  version_ = std::make_shared<ui::Label>(ui::Rect(40, y + 10, w - 80, 20));
  version_->setText(SettingsActions::versionText());
  version_->setTextAlignment(ui::TextAlignment::Center);
  version_->setFont(ui::Font::systemFont(13));
  version_->setTextColor(kFieldBlue);
  v->addSubview(version_);

  logoutBtn_ = std::make_shared<ui::Button>(ui::Rect(40, y + 40, w - 80, 44));
  logoutBtn_->setAccessibilityIdentifier("Logout");
  logoutBtn_->setTitle(ui::localizedText("Logout"));
  logoutBtn_->setTitleColor(ui::Color::white());
  logoutBtn_->setBackgroundColor(ui::Color::rgb(0.963, 0.201, 0.377));
  logoutBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this, alive = alive_](ui::Control&) {
    if (*alive) didClickLogoutBtn();
  });
  v->addSubview(logoutBtn_);

  auto tap = std::make_shared<ui::TapGestureRecognizer>([this, alive = alive_](ui::GestureRecognizer&) {
    if (*alive) view()->endEditing(true);
  });
  // Touches still reach the control under the finger, so one tap can both close the keyboard and
  // press a button.
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);
}

void SettingsViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  auto* tabs = tabBarController();
  // Inside the tab controller the bar shows that controller's item, not this page's own; the
  // page's item serves when there is no tab controller.
  ui::NavigationItem& item = tabs ? tabs->navigationItem() : navigationItem();
  item.setTitle(ui::localizedText("Setting"));
  // Both buttons are made anew at each appearance, because viewWillDisappear leaves the old ones
  // disabled and colourless.
  item.setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Save,
                                                                 [this, alive = alive_](ui::BarButtonItem&) {
                                                                   if (*alive) saveBtn();
                                                                 }));
  item.setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Cancel,
                                                                [this, alive = alive_](ui::BarButtonItem&) {
                                                                  if (*alive) cancelBtn();
                                                                }));
}

void SettingsViewController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  auto* tabs = tabBarController();
  ui::NavigationItem& item = tabs ? tabs->navigationItem() : navigationItem();
  // The item may belong to the tab controller and outlive this page's turn on screen, so Save and
  // Cancel are disabled and made invisible here. Either may be null.
  for (const auto& b : {item.rightBarButtonItem(), item.leftBarButtonItem()}) {
    if (!b) continue;
    b->setEnabled(false);
    b->setTintColor(ui::Color::clear());
  }
}

void SettingsViewController::btnclicked(ui::Control& sender) {
  switch (sender.tag()) {
    case kPhoto:
      SettingsActions::ask("Zuna3S", "SourceOfPhoto", {"PhotoGallery", "TakePic"},
                           [this, alive = alive_](GRAlertView& a, int index) {
                             if (*alive) answerAlert(a, index);
                           });
      break;
    case kStranger:
      // The mark flips first and its new state is what gets stored: a hidden mark becomes visible
      // and true is written.
      strangerCheck_->setHidden(!strangerCheck_->hidden());
      Preference::writeBoolWithVal("BlockStrangers", !strangerCheck_->hidden());
      break;
    case kBackground:
      backgroundCheck_->setHidden(!backgroundCheck_->hidden());
      break;
    case kNotification:
      notificationCheck_->setHidden(!notificationCheck_->hidden());
      Preference::writeBoolWithVal("EnableRinging", !notificationCheck_->hidden());
      break;
    case kEnableHD:
      // Stored as the integer 1 or 0, unlike the boolean switches. The warning appears only when
      // the setting is turned on, and the value is already written by then, so closing the alert
      // does not undo it.
      if (enableHDCheck_->hidden()) {
        enableHDCheck_->setHidden(false);
        Preference::writeIntWithVal("enableHD", 1);
        present(XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
                    ui::localizedText("Warning"), ui::localizedText("enableHDWarning"), 1, "OK"),
                true);
      } else {
        enableHDCheck_->setHidden(true);
        Preference::writeIntWithVal("enableHD", 0);
      }
      break;
    case kBlackList: push("BlackListBoard"); break;
    case kShare: push("ShareBoard"); break;
    case kFeedback: push("AdviseBoard"); break;
    case kCleanData:
      SettingsActions::ask("CleanData", "CleanDataMessage", {"CleanDataMonth", "CleanDataAll"},
                           [this, alive = alive_](GRAlertView& a, int index) {
                             if (*alive) answerAlert(a, index);
                           });
      break;
    default: break;
  }
}

void SettingsViewController::push(const std::string& className) {
  auto* nav = navigationController();
  // Outside a navigation controller there is nowhere to push, and the tap does nothing.
  if (!nav) return;
  nav->setInteractivePopGestureEnabled(false);
  nav->pushViewController(SettingsPageMakers::make(className), true);
}

void SettingsViewController::answerAlert(GRAlertView& alert, int index) {
  // Both questions come back here and are told apart by their localized title, so the keys
  // compared must be the ones btnclicked passed to ask.
  if (alert.title() == ui::localizedText("CleanData")) {
    // Index 0 is Cancel and deletes nothing. Index 1 is the month choice and passes false; index 2
    // is the choice of all files and passes true.
    if (index == 1 || index == 2) {
      SettingsActions::cleanData(index == 2);
      SettingsActions::showAlert("CleanData", ui::localizedText("CleanSuccess"));
    }
    return;
  }
  if (alert.title() != ui::localizedText("Zuna3S")) return;
  // The indexes follow the button order given in btnclicked: 1 is the gallery, 2 the camera.
  if (index == 1) getImageFromSource();
  if (index == 2) getCameraFromSource();
}

void SettingsViewController::getImageFromSource() {
  pickingUpType_ = 0;
  // The member keeps a reference to the picker until one of the two delegate callbacks releases
  // it.
  picker_ = std::make_shared<DQImagePicker>(0, this, true);
  present(picker_, true);
}

void SettingsViewController::getCameraFromSource() {
  // Without a camera the choice ends here, before any picker state changes.
  if (!DQImagePicker::checkCameraAvailable()) return;
  pickingUpType_ = 1;
  picker_ = std::make_shared<DQImagePicker>(1, this, true);
  present(picker_, true);
}

void SettingsViewController::imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) {
  std::error_code ec;
  // The error code keeps a failure from throwing. If the folder cannot be made, the write below
  // fails and is logged.
  std::filesystem::create_directories(SettingsActions::pendingPhotoPath().parent_path(), ec);
  // The picture goes to the pending file, not onto the profile photo, so Cancel can still discard
  // it. The flag and the preview change only after a successful write.
  if (DQImageUtil::saveInSizeToFile(image, 240, SettingsActions::pendingPhotoPath())) {
    photoAssigned_ = true;
    photo_->setBackgroundImage(ui::Image("Documents/tmpMyPhoto.jpg (rounded)", {80, 80}));
    photo_->setTitle(std::nullopt);
  } else {
    ZLOGW("SettingsViewController") << "picked photo not written";
  }
  // The dismissal comes before the reset because picker_ may hold the last reference to the object
  // that picker refers to.
  picker.dismiss(false);
  picker_.reset();
}

void SettingsViewController::imagePickerControllerDidCancel(DQImagePicker& picker) {
  picker.dismiss(true);
  picker_.reset();
}

void SettingsViewController::saveBtn() {
  auto result = SettingsActions::saveEntries(SettingsActions::Layout::Tablet,
                                             {nickName_->text(), email_->text(), status_->text()});
  // A refused entry stops here with photoAssigned_ still set, so a later Save commits the photo
  // once the entries pass.
  if (!result.completed) return;
  if (photoAssigned_) {
    SettingsActions::commitPhoto();
    // Cleared so that another Save does not commit and upload the same photo again.
    photoAssigned_ = false;
  }
  // A save that changes only the photo does not post the profile; commitPhoto does its own upload.
  if (result.profileChanged) SettingsActions::updateProfile();
}

// Only the draft is undone: the switches were stored at each tap and stay as they are. The pending
// file is not deleted here, but with the flag cleared Save ignores it until another photo is
// picked.
void SettingsViewController::cancelBtn() {
  nickName_->setText(Preference::readStringWithDefault("myNickname", ""));
  email_->setText(Preference::readStringWithDefault("myEmail", ""));
  status_->setText(Preference::readStringWithDefault("myMood", ""));
  showStoredPhoto();
  photoAssigned_ = false;
}

void SettingsViewController::didClickLogoutBtn() { SettingsActions::logout(SettingsActions::Layout::Tablet); }

bool SettingsViewController::textFieldShouldBeginEditing(ui::TextField& f) {
  // The thicker border marks the field being edited; textFieldDidEndEditing sets it to 0.5 again.
  f.setBorderWidth(1.5);
  return true;
}

void SettingsViewController::textFieldDidEndEditing(ui::TextField& f) { f.setBorderWidth(0.5); }
