// The phone's settings board.
#include "settings/pages/personal_setting_board.h"

#include "account/profile_completion.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/prefs_files.h"
#include "settings/navigation_controller.h"
#include "settings/pages/settings_actions.h"
#include "settings/pages/settings_page_makers.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/ns_strings.h"

namespace {

// Builds the settings form, fills it from the stored preferences and writes it back on Save, where
// navSaveAndPop hands the texts and switch states to SettingsActions::saveEntries. Images take a
// longer way: openPicker notes the purpose in pickingUpType_, the picked image goes to the
// background file or to the editor, and an edited photo waits in a pending file until Save commits
// it. Cleaning data and logging out act without Save. Handlers that may run late test the shared
// alive_ flag before they touch the board.
constexpr const char* kBoardTag = "PersonalSettingBoard";
const ui::Color kBlue = ui::Color::rgb(0.3, 0.5, 0.8);
const ui::Color kLogoutRed = ui::Color::rgb(0.963, 0.201, 0.377);

// A code point's UTF-8 length from its first byte.
size_t charLength(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  // A stray continuation byte or an invalid one counts as one character, so the loop in
  // maskedAccount still moves forward.
  return 1;
}

}  // namespace

PersonalSettingBoard::PersonalSettingBoard() = default;

// The handlers keep their own reference to the flag, so a late button, alert or editor callback
// reads false and returns instead of using a dead this.
PersonalSettingBoard::~PersonalSettingBoard() { *alive_ = false; }

// Splits the name into characters first, so that masking does not cut a UTF-8 sequence. The outer
// thirds are rounded down and the middle takes the remainder: "+12345678" has n = 9 and k = 3 and
// becomes "+12●●●678", while "+1" has k = 0 and is masked entirely. Other names come back
// unchanged.
std::string PersonalSettingBoard::maskedAccount(const std::string& account) {
  if (account.empty() || account[0] != '+') return account;
  std::vector<std::string> chars;
  for (size_t i = 0; i < account.size();) {
    size_t n = std::min(charLength(static_cast<unsigned char>(account[i])), account.size() - i);
    chars.push_back(account.substr(i, n));
    i += n;
  }
  const size_t n = chars.size(), k = n / 3;
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i >= k && i + k < n) ? "\u25CF" : chars[i];
  return out;
}

void PersonalSettingBoard::loadView() {
  const auto screen = ui::Screen::main().bounds();
  tempScrollView_ = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, screen.width(), screen.height()));
  // At least 640 high, so shorter screens can scroll. The background image and the version label
  // in viewDidLoad use the same minimum and must change with it.
  tempScrollView_->setContentSize({screen.width(), std::max(screen.height(), 640.0)});
  tempScrollView_->setBounces(false);
  setView(tempScrollView_);
}

// The y of 800 is only a starting place; slideRowsIn moves the row to its final one. The
// identifier need not equal the preference key: BackgroundImage is stored as CustomBG.
std::shared_ptr<DQUIToggleView> PersonalSettingBoard::makeSwitch(const std::string& titleKey, const std::string& id,
                                                                 bool on) {
  const double w = ui::Screen::main().bounds().width();
  auto s = std::make_shared<DQUIToggleView>(ui::Rect(0, 800, w, 41));
  s->setAccessibilityIdentifier(id);
  s->setTitle(ui::localizedText(titleKey));
  s->titleLabel().setFont(ui::Font::systemFont(18));
  s->setBackgroundColor(ui::Color::white(0.9));
  s->setChecked(on);
  // Set after the stored state, so setChecked above has no delegate to call and filling the form
  // does not open the picker or the HD warning.
  s->setDelegate(this);
  view()->addSubview(s);
  return s;
}

std::shared_ptr<DQUIButton> PersonalSettingBoard::makeRowButton(const std::string& titleKey, const std::string& id,
                                                                void (PersonalSettingBoard::*action)()) {
  const double w = ui::Screen::main().bounds().width();
  auto b = std::make_shared<DQUIButton>(ui::Rect(50, 800, w - 100, 41));
  b->setAccessibilityIdentifier(id);
  b->setTitle(ui::localizedText(titleKey));
  b->setTitleColor(ui::Color::rgb(0, 0, 1));
  b->titleLabel().setFont(ui::Font::boldSystemFont(18));
  b->setBackgroundColor(ui::Color::white(0.9));
  b->addTarget(ui::ControlEvent::TouchUpInside, [this, action, alive = alive_](ui::Control&) {
    if (*alive) (this->*action)();
  });
  view()->addSubview(b);
  return b;
}

void PersonalSettingBoard::viewDidLoad() {
  InstanceBoard::viewDidLoad();
  setEdgesForExtendedLayout(ui::RectEdgeNone);
  const auto screen = ui::Screen::main().bounds();
  const double w = screen.width();
  auto v = view();
  v->addSubview(std::make_shared<ui::ImageView>(ui::Image("blankbackground", {w, std::max(screen.height(), 640.0)})));
  setTitle(ui::localizedText("Setting"));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Save, [this, alive = alive_](ui::BarButtonItem&) {
        if (*alive) navSaveAndPop();
      }));

  profile_ = std::make_shared<ui::View>(ui::Rect((w - 310) / 2, 8, 310, 202));
  profile_->setCornerRadius(6);
  profile_->setBorderWidth(1);
  profile_->setBorderColor(ui::Color::white(0.6));
  profile_->setBackgroundColor(ui::Color::white(0.9));
  v->addSubview(profile_);

  photo_ = std::make_shared<ui::Button>(ui::Rect(10, 10, 80, 80));
  photo_->setAccessibilityIdentifier("photo");
  photo_->titleLabel().setFont(ui::Font{"Helvetica", 13, false});
  photo_->titleLabel().setNumberOfLines(2);
  photo_->titleLabel().setTextAlignment(ui::TextAlignment::Center);
  photo_->setTitleColor(ui::Color::white());
  photo_->setBackgroundImage(ProfileCompletion::photoButtonImage());
  if (!ProfileCompletion::hasStoredPhoto()) photo_->setTitle(ui::localizedText("AddPhoto"));
  photo_->addTarget(ui::ControlEvent::TouchUpInside, [this, alive = alive_](ui::Control&) {
    if (*alive) handlePhotoTouched();
  });
  profile_->addSubview(photo_);

  address_ = std::make_shared<ui::Label>(ui::Rect(105, 10, 200, 30));
  address_->setAccessibilityIdentifier("account");
  address_->setText(maskedAccount(Preference::readStringWithDefault("myUsername", "")));
  address_->setTextAlignment(ui::TextAlignment::Center);
  address_->setFont(ui::Font::systemFont(17));
  address_->setTextColor(kBlue);
  profile_->addSubview(address_);

  auto field = [&](ui::Rect frame, const std::string& id, const std::string& placeholder, const char* key,
                   ui::AutocapitalizationType caps) {
    auto f = std::make_shared<DQUITextField>(frame);
    f->setAccessibilityIdentifier(id);
    f->setPlaceholder(ui::localizedText(placeholder));
    f->setAutocorrectionType(ui::AutocorrectionType::No);
    f->setAutocapitalizationType(caps);
    if (auto stored = Preference::readString(key)) f->setText(*stored);
    f->setDelegate(this);
    profile_->addSubview(f);
    return f;
  };
  nickname_ = field(ui::Rect(105, 50, 190, 40), "nickname", "FullName", "myNickname", ui::AutocapitalizationType::Words);
  email_ = field(ui::Rect(15, 100, 280, 40), "email", "Email", "myEmail", ui::AutocapitalizationType::None);
  mood_ = field(ui::Rect(15, 152, 280, 40), "mood", "MoodHint", "myMood", ui::AutocapitalizationType::Sentences);
  mood_->setFont(ui::Font::systemFont(17));
  mood_->setBackgroundColor(ui::Color::rgb(0.7, 1, 0.75).withAlpha(0.5));

  noBother_ = makeSwitch("BlockStrangers", "BlockStrangers", Preference::readBool("BlockStrangers"));
  customBG_ = makeSwitch("BackgroundImage", "BackgroundImage", Preference::readBool("CustomBG"));
  ringTone_ = makeSwitch("NotificationSound", "NotificationSound", Preference::readBool("EnableRinging"));
  // Kept as an integer, unlike the other three switches: absent or 0 is off, and Save writes 1 or
  // 0.
  enableHD_ = makeSwitch("enableHD", "enableHD", Preference::readIntWithDefault("enableHD", 0) != 0);
  shareZunatalk_ = makeRowButton("Share", "Share", &PersonalSettingBoard::launchShareZunatalk);
  feedback_ = makeRowButton("Feedback", "Feedback", &PersonalSettingBoard::launchFeedback);
  cleanData_ = makeRowButton("CleanData", "CleanData", &PersonalSettingBoard::cleanData);

  logOut_ = std::make_shared<ui::Button>(ui::Rect(50, 800, w - 100, 41));
  logOut_->setAccessibilityIdentifier("Logout");
  logOut_->setTitle(ui::localizedText("Logout"));
  logOut_->setTitleColor(ui::Color::white());
  logOut_->titleLabel().setFont(ui::Font::systemFont(18));
  logOut_->setBackgroundColor(kLogoutRed);
  logOut_->addTarget(ui::ControlEvent::TouchUpInside, [this, alive = alive_](ui::Control&) {
    if (*alive) logOut();
  });
  v->addSubview(logOut_);

  const double contentHeight = std::max(screen.height(), 640.0);
  version_ = std::make_shared<ui::Label>(ui::Rect((w - 200) / 2, contentHeight - 25 - 20, 200, 20));
  version_->setText(SettingsActions::versionText());
  version_->setTextAlignment(ui::TextAlignment::Center);
  version_->setFont(ui::Font::systemFont(13));
  version_->setTextColor(kBlue);
  v->addSubview(version_);

  auto tap = std::make_shared<ui::TapGestureRecognizer>([this, alive = alive_](ui::GestureRecognizer&) {
    if (!*alive) return;
    view()->endEditing(true);
    view_Down();
  });
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);
  // Has to come after all rows and logOut_ are made: the row table copies their pointers, and the
  // completion handlers dereference cleanData_ and logOut_.
  slideRowsIn();
}

// Each row moves to its frame in 0.3 seconds plus its step, so the switches arrive one after
// another, at 0.4 to 0.7 seconds, and the three buttons together at 0.8.
void PersonalSettingBoard::slideRowsIn() {
  const double w = ui::Screen::main().bounds().width();
  struct Row {
    std::shared_ptr<ui::View> view;
    double x, y, width, step;
  } rows[] = {
      {noBother_, 0, 226, w, 0.1},         {customBG_, 0, 266, w, 0.2},
      {ringTone_, 0, 306, w, 0.3},         {enableHD_, 0, 346, w, 0.4},
      {shareZunatalk_, 50, 436, w - 100, 0.5}, {feedback_, 50, 476, w - 100, 0.5},
      {cleanData_, 50, 516, w - 100, 0.5},
  };
  for (const auto& r : rows) {
    auto row = r.view;
    const ui::Rect to(r.x, r.y, r.width, 41);
    ui::View::animateTimed(0.3 + r.step, [row, to] { row->setFrame(to); },
                           [this, alive = alive_](bool) {
                             if (!*alive) return;
                             // logOut_ is not in the table but follows cleanData_, whose final
                             // frame gives it y = 516 + 41 + 10 = 567.
                             const auto c = cleanData_->frame();
                             logOut_->setFrame(ui::Rect(c.x(), c.maxY() + 10, ui::Screen::main().bounds().width() - 100, 41));
                           });
  }
}

void PersonalSettingBoard::viewWillAppear(bool animated) {
  InstanceBoard::viewWillAppear(animated);
  // Save sits in the navigation bar, so the bar must show even if an earlier page hid it.
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
}

void PersonalSettingBoard::navSaveAndPop() {
  ZLOGI(kBoardTag) << "myNickname:" << nickname_->text() << " myOldNickname:"
              << Preference::readStringWithDefault("myNickname", "");
  // Run by saveEntries, not here, and only after the name, mood and e-mail have passed, so a
  // refused entry leaves the switch preferences untouched.
  auto switches = [this] {
    Preference::writeBoolWithVal("BlockStrangers", noBother_->isChecked());
    Preference::writeBoolWithVal("CustomBG", backgroundPathAssigned_ && customBG_->isChecked());
    Preference::writeBoolWithVal("EnableRinging", ringTone_->isChecked());
    Preference::writeIntWithVal("enableHD", enableHD_->isChecked() ? 1 : 0);
  };
  auto result = SettingsActions::saveEntries(SettingsActions::Layout::Phone,
                                             {nickname_->text(), email_->text(), mood_->text()}, switches);
  // saveEntries has already shown the reason, and the board stays open for a correction. A name or
  // mood accepted before a bad e-mail is stored by then.
  if (!result.completed) return;
  ProfileChanged = result.profileChanged;
  // Only now does the picked photo replace the stored one, so a refused save or leaving without
  // Save keeps the old file.
  if (photoAssigned_) SettingsActions::commitPhoto();
  if (ProfileChanged) {
    platform::NotificationCenter::defaultCenter().post("NOTI_PROFILE");
    SettingsActions::updateProfile();
  }
  quitBoard();
}

void PersonalSettingBoard::ask(const std::string& title, const std::string& message,
                               const std::vector<std::string>& buttons) {
  SettingsActions::ask(title, message, buttons, [this, alive = alive_](GRAlertView& a, int index) {
    if (*alive) answerAlert(a, index);
  });
}

void PersonalSettingBoard::handlePhotoTouched() { ask("Zuna3S", "SourceOfPhoto", {"PhotoGallery", "TakePic"}); }

// Both questions of this board end here and are told apart by the translated title, so a further
// question needs a title of its own. The numbers follow the button order given to ask: 1 is "Sure"
// or the gallery, 2 the camera. The return keeps a "Sure" from opening the gallery.
void PersonalSettingBoard::answerAlert(GRAlertView& alert, int index) {
  if (alert.title() == ui::localizedText("CleanData")) {
    if (index == 1) {
      // With true the age limit drops from 2592000 seconds to 1; the chat background and a photo
      // waiting for Save are spared.
      SettingsActions::cleanData(true);
      SettingsActions::showAlert(ui::localizedText("CleanData"), ui::localizedText("CleanSuccess"));
    }
    return;
  }
  if (index == 2) getCameraFromSource();
  if (index == 1) getImageFromSource();
}

// The type is read back when the picker answers: 0 is a profile photo from the gallery, 1 one from
// the camera, 2 a chat background. Type 2 shares source 0 with the gallery but passes false as the
// last argument.
void PersonalSettingBoard::openPicker(int type) {
  pickingUpType_ = type;
  picker_ = std::make_shared<DQImagePicker>(type == 1 ? 1 : 0, this, type != 2);
  present(picker_, true);
}

void PersonalSettingBoard::closePicker(bool animated) {
  // picker_ is cleared before dismiss, so a second call finds null and does nothing, while the
  // local pointer keeps the picker alive through the call.
  auto picker = std::exchange(picker_, nullptr);
  if (picker) picker->dismiss(animated);
}

void PersonalSettingBoard::getImageFromSource() { openPicker(0); }

void PersonalSettingBoard::getCameraFromSource() {
  if (DQImagePicker::checkCameraAvailable()) openPicker(1);
}

void PersonalSettingBoard::chooseImageForBackground() { openPicker(2); }

void PersonalSettingBoard::imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) {
  // A background skips the editor: its JPEG goes to its final path at once, with access for the
  // owner only, and does not wait for Save.
  if (pickingUpType_ == 2) {
    backgroundPathAssigned_ = true;
    auto jpeg = image.jpegData(1.0);
    std::string error;
    if (!jpeg || !platform::prefs_files::writeAtomically(SettingsActions::backgroundPath(), *jpeg, 0600, &error)) {
      ZLOGW(kBoardTag) << "chat background not written";
    }
    closePicker(false);
    present(XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(ui::localizedText("Done"), "", 1, "OK"),
            true);
    return;
  }
  picker.present(std::make_shared<DQImageEditor>(image, this), true);
}

void PersonalSettingBoard::imagePickerControllerDidCancel(DQImagePicker&) { closePicker(true); }

void PersonalSettingBoard::imageEditorDidFinishWithImage(DQImageEditor& editor, const DQImage& image) {
  DQImage cropped = DQImageUtil::cropImageWithImage(image);
  std::error_code ec;
  std::filesystem::create_directories(SettingsActions::pendingPhotoPath().parent_path(), ec);
  if (cropped && DQImageUtil::saveInSizeToFile(cropped, 240, SettingsActions::pendingPhotoPath())) {
    photo_->setBackgroundImage(ui::Image("Documents/tmpMyPhoto.jpg (rounded)", {80, 80}));
    photo_->setTitle(std::nullopt);
    photo_->setAlpha(0);
    ui::View::animateTimed(1.5, [photo = photo_] { photo->setAlpha(1); });
    photoAssigned_ = true;
  } else {
    ZLOGW(kBoardTag) << "picked photo not written";
  }
  // Reached after success and failure alike. The editor was presented on top of the picker, so the
  // picker is closed only in the completion handler, once the editor is gone.
  editor.dismiss(true, [this, alive = alive_] {
    if (*alive) closePicker(false);
  });
}

// Leaves photoAssigned_ alone, so a photo edited earlier is still committed by Save.
void PersonalSettingBoard::imageEditorDidCancel(DQImageEditor& editor) {
  editor.dismiss(true, [this, alive = alive_] {
    if (*alive) closePicker(false);
  });
}

// Senders are told apart by address. Only switching on acts here; switching off just changes the
// state that Save reads.
void PersonalSettingBoard::onToggleFrom(bool isChecked, DQUIToggleView& sender) {
  if (&sender == customBG_.get() && isChecked) chooseImageForBackground();
  if (&sender == enableHD_.get() && isChecked) {
    present(XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
                ui::localizedText("Warning"), ui::localizedText("enableHDWarning"), 1, "OK"),
            true);
  }
}

void PersonalSettingBoard::launchShareZunatalk() {
  auto nav = std::make_shared<NavigtionController>(SettingsPageMakers::make("ShareBoard"));
  present(nav, true);
}

void PersonalSettingBoard::launchFeedback() {
  auto nav = std::make_shared<NavigtionController>(SettingsPageMakers::make("AdviseBoard"));
  present(nav, true);
}

void PersonalSettingBoard::cleanData() { ask("CleanData", "CleanDataMessage", {"Sure"}); }

// Starts at once, with no question asked. The phone layout also empties the inbox folder, and
// without a quit hook the call ends by raising SIGTERM, so nothing should rely on running after
// it.
void PersonalSettingBoard::logOut() { SettingsActions::logout(SettingsActions::Layout::Phone); }

// The resting centre is measured on the first call, 0 meaning not yet measured. The target is
// absolute, so going from field to field lifts no further: a centre at 284 moves to 224 each time.
void PersonalSettingBoard::view_Up() {
  auto v = view();
  if (viewNormal_y == 0) {
    viewNormal_y = v->center().y;
    viewUp_y = viewNormal_y - 60;
  }
  ui::View::animate(0.3, [v, y = viewUp_y] { v->setCenter({v->center().x, y}); });
}

void PersonalSettingBoard::view_Down() {
  if (viewNormal_y == 0) return;
  auto v = view();
  ui::View::animate(0.3, [v, y = viewNormal_y] { v->setCenter({v->center().x, y}); });
}

bool PersonalSettingBoard::textFieldShouldBeginEditing(ui::TextField& f) {
  f.setBorderWidth(1.5);
  view_Up();
  return true;
}

// Resets only the border; lowering the view here would make it bounce when editing moves to
// another field.
void PersonalSettingBoard::textFieldDidEndEditing(ui::TextField& f) { f.setBorderWidth(0.5); }

bool PersonalSettingBoard::textFieldShouldReturn(ui::TextField& f) {
  // Return ends editing here only for the nickname; after the other two fields, the tap recognizer
  // from viewDidLoad brings the view down.
  if (&f == nickname_.get()) {
    f.resignFirstResponder();
    view_Down();
  }
  return true;
}
