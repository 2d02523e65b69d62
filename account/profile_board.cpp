// The tablet's profile board.
#include "account/profile_board.h"

#include <cstdio>

#include "account/profile_completion.h"
#include "platform/device.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/string_util.h"

namespace {

// Builds the page where a new user enters a name and may add a photo, then passes on to the main
// interface. Taps on the photo and Done travel as signals and return through handleSignal; the
// photo runs through ProfilePhotoFlow and ends in photoStored, while an accepted name starts the
// timer that ends in endupProfile. The rotation, alert and timer callbacks hold a copy of the
// alive_ flag, which the destructor clears, so that a late call does not touch a destroyed board.
// Everything runs on the main thread without locks.
constexpr const char* kTag = "profile";
constexpr const char* kOrientationChanged = "UIDeviceOrientationDidChangeNotification";

// snprintf limits the result to 127 characters plus the terminator; a longer name would be cut,
// and two cut names could become equal.
std::string signalName(const char* name) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s.%s.%s", "signal", "ProfileBoard", name);
  return buf;
}


}  // namespace

const std::string& ProfileBoard::PHOTO_TOUCHED() {
  static const std::string name = signalName("PHOTO_TOUCHED");
  return name;
}

const std::string& ProfileBoard::BUTTON_TOUCHED() {
  static const std::string name = signalName("BUTTON_TOUCHED");
  return name;
}

// The callback may use a bare this because the board owns the flow, and the flow checks its own
// flag before it reports a result.
ProfileBoard::ProfileBoard()
    : photoFlow_(std::make_unique<ProfilePhotoFlow>(this, [this](bool written) { photoStored(written); })) {}

ProfileBoard::~ProfileBoard() {
  *alive_ = false;
  // The timer is null until a name has been accepted, hence the test.
  if (handOver_) handOver_->cancel();
}

void ProfileBoard::viewDidLoad() {
  ui::Board::viewDidLoad();
  buildViews();
}

void ProfileBoard::buildViews() {
  isUsingPad_ = platform::Device::isTablet();
  if (isUsingPad_) {
    orientationObserver_ = platform::ScopedObserver(
        platform::NotificationCenter::defaultCenter(),
        platform::NotificationCenter::defaultCenter().addObserver(kOrientationChanged, [this, alive = alive_](const auto&) {
          if (*alive) orientationChanged();
        }));
  }
  auto v = view();
  // The background goes in first, so the views added after it are drawn on top.
  background_ = std::make_shared<ui::ImageView>(ui::Image("blankbackground", v->bounds().size));
  v->addSubview(background_);
  setTitle(ui::localizedText("Profile"));
  if (auto* nav = navigationController()) {
    nav->navigationBar().setTranslucent(true);
    nav->setNavigationBarHidden(true);
  }

  desc_ = std::make_shared<ui::Label>();
  desc_->setText(ui::localizedText("ProfileDesc"));
  desc_->setFont(ui::Font::systemFont(isUsingPad_ ? 20 : 16));
  desc_->setTextAlignment(ui::TextAlignment::Center);
  desc_->setNumberOfLines(2);
  desc_->setTextColor(ui::Color::rgb255(63, 88, 114));
  v->addSubview(desc_);

  photo_ = std::make_shared<ui::Button>();
  photo_->setAccessibilityIdentifier("photo");
  photo_->setBackgroundImage(ProfileCompletion::photoButtonImage());
  // The invitation to add a photo is needed only while the empty picture shows; showStoredPhoto
  // removes the title once a photo has been stored.
  if (!ProfileCompletion::hasStoredPhoto()) {
    photo_->setTitle(ui::localizedText("AddPhoto"));
    photo_->titleLabel().setFont(ui::Font{"Helvetica", 13, false});
    photo_->titleLabel().setNumberOfLines(2);
    photo_->setTitleColor(ui::Color::rgb(0.667, 0.667, 0.667));
  }
  photo_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { sendSignal(PHOTO_TOUCHED()); });
  v->addSubview(photo_);

  nickname_ = std::make_shared<DQUITextField>(ui::Rect(), isUsingPad_);
  nickname_->setAccessibilityIdentifier("nickname");
  nickname_->setPlaceholder(ui::localizedText("FullName"));
  nickname_->setAutocorrectionType(ui::AutocorrectionType::Yes);
  nickname_->setAutocapitalizationType(ui::AutocapitalizationType::Words);
  nickname_->setBackgroundColor(ui::Color::white());
  nickname_->setDelegate(this);
  if (auto stored = Preference::readString("myNickname")) nickname_->setText(*stored);
  v->addSubview(nickname_);
  const bool facebook = Preference::readBool("LoginWithFacebook");
  // With this login the name cannot be edited, yet Done still reads it from the field and applies
  // the same length rule.
  if (facebook) nickname_->setEnabled(false);

  done_ = std::make_shared<DQUIButton>(ui::Rect());
  done_->setAccessibilityIdentifier("done");
  done_->setTitle(ui::localizedText("Done"));
  done_->titleLabel().setFont(ui::Font::boldSystemFont(isUsingPad_ ? 19 : 16));
  done_->setTitleColor(ui::Color::white());
  done_->setBackgroundColor(ui::Color::rgb255(63, 88, 114));
  done_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { sendSignal(BUTTON_TOUCHED()); });
  v->addSubview(done_);
  wait_ = std::make_shared<DQWaitingView>(ui::Rect());
  v->addSubview(wait_);

  const auto screen = platform::Device::bounds();
  // Sorting the sides makes the result independent of the order in which the screen reports them:
  // 1024 × 768 and 768 × 1024 both give 1024 and 768.
  const double longSide = std::max<double>(screen.width, screen.height);
  const double shortSide = std::min<double>(screen.width, screen.height);
  // The views above were created with empty frames, so this call must come after the last of them;
  // layout uses their pointers without a null test.
  layout(isUsingPad_ ? longSide : v->bounds().width(), shortSide,
         isUsingPad_ && platform::Device::isLandscape(platform::Device::orientation()));

  if (facebook) {
    nickname_->setText(Preference::readStringWithDefault("myNickname", ""));
    // The own rounded photo: the one the sign-in stored, else the empty picture.
    photo_->setBackgroundImage(ProfileCompletion::photoButtonImage());
  }
  ProfileCompletion::loginChannel();
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { viewTapped(); });
  // Touches still reach the buttons and the field under the recognizer; otherwise a tap that
  // closes the keyboard could swallow a press on Done.
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);
  StringUtil::CreateInboxPath();
}

// W serves to centre the views, and shortSide is only the height of the landscape background. With
// W 1024 the description starts at x 287, the photo at 472 and the name field and Done at 402. The
// offset w is added to each view's y, so on a tablet Done sits at 564.
void ProfileBoard::layout(double W, double shortSide, bool landscape) {
  const double w = 64;
  if (landscape) {
    background_->setFrame(ui::Rect(0, 0, W, shortSide));
    background_->setImage(ui::Image("landscape_background", {W, shortSide}));
  }
  if (isUsingPad_) {
    desc_->setFrame(ui::Rect((W - 450) / 2, 75 + w, 450, 90));
    photo_->setFrame(ui::Rect((W - 80) / 2, w + 180, 80, 80));
    nickname_->setFrame(ui::Rect((W - 220) / 2, w + 300, 220, 45));
    done_->setFrame(ui::Rect((W - 220) / 2, w + 500, 220, 45));
    wait_->setFrame(ui::Rect((W - 70) / 2, w + 470, 70, 15));
  } else {
    desc_->setFrame(ui::Rect((W - 240) / 2, 10 + w, 240, 40));
    photo_->setFrame(ui::Rect((W - 80) / 2, w + 70, 80, 80));
    nickname_->setFrame(ui::Rect((W - 220) / 2, w + 180, 220, 45));
    done_->setFrame(ui::Rect((W - 220) / 2, w + 325, 220, 45));
    wait_->setFrame(ui::Rect((W - 70) / 2, w + 300, 70, 15));
  }
}

void ProfileBoard::orientationChanged() {
  const auto o = platform::Device::orientation();
  // Portrait, flat and unknown orientations change nothing: the frames of the last layout stay.
  if (o != platform::DeviceOrientation::LandscapeLeft && o != platform::DeviceOrientation::LandscapeRight) return;
  const auto screen = platform::Device::bounds();
  layout(std::max<double>(screen.width, screen.height), std::min<double>(screen.width, screen.height), true);
}

void ProfileBoard::handleSignal(const std::string& name, const nlohmann::json&) {
  if (name == PHOTO_TOUCHED()) photoTouched();
  else if (name == BUTTON_TOUCHED()) buttonTouched();
}

void ProfileBoard::photoTouched() {
  // One shared alert serves both the photo question and the name warning, so its texts, callback
  // and style are set again before each show.
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText("Zuna3S"), ui::localizedText("SourceOfPhoto"),
      [this, alive = alive_](GRAlertView& a, int index) {
        if (*alive) alertViewClickedButtonAtIndex(a, index);
      },
      ui::localizedText("Cancel"), {ui::localizedText("PhotoGallery"), ui::localizedText("TakePic")});
  alert->setStyle(4);
  alert->show();
}

// The indexes follow the order of the other buttons, 1 for the gallery and 2 for the camera; any
// other index does nothing. The name warning can use the same handler because it offers no such
// buttons.
void ProfileBoard::alertViewClickedButtonAtIndex(GRAlertView&, int index) {
  if (index == 1) getImageFromSource();
  else if (index == 2) getCameraFromSource();
}

void ProfileBoard::buttonTouched() {
  myNickname_ = nickname_->text();
  const int minimum = ProfileCompletion::minimumNameLength(myNickname_);
  if (!ProfileCompletion::nameLongEnough(myNickname_)) {
    GRAlertView::CheckLastAlertView();
    auto alert = GRAlertView::SharedAlertView();
    alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
        ui::localizedText("Zuna3S"), ProfileCompletion::nameTooShortMessage(minimum),
        [this, alive = alive_](GRAlertView& a, int index) {
          if (*alive) alertViewClickedButtonAtIndex(a, index);
        },
        ui::localizedText("OK"), {});
    alert->setStyle(3);
    alert->show();
    return;
  }
  // A refused name has returned by now, so only an accepted one is stored, and it is in place
  // before the hand-over begins.
  Preference::writeStringWithVal("myNickname", myNickname_);
  wait_->startAnimating();
  // The flip of Done (0.5 s) runs beside the 3 s wait.
  handOver_ = platform::RunLoop::main().postAfter(std::chrono::seconds(3), [this, alive = alive_] {
    if (*alive) endupProfile();
  });
}

// The flow calls this once its picker has closed, so the page is free to present the alert. On
// failure the button keeps its present picture and title.
void ProfileBoard::photoStored(bool written) {
  if (!written) {
    auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
        ui::localizedText("Zuna3S"), ui::localizedText("PhotoNotSaved"), 1, ui::localizedText("OK"));
    present(alert, true);
    return;
  }
  ProfileCompletion::showStoredPhoto(*photo_);
}

void ProfileBoard::endupProfile() {
  ZLOGI(kTag) << "profile done";
  // A page still presented over the board is closed first, then the stack is emptied down to its
  // root, and only then does the main interface take over. Neither step is animated, so no
  // transition is running at that point.
  if (presentedViewController()) dismiss(false);
  if (auto* nav = navigationController()) nav->popToRootViewController(false);
  ProfileCompletion::handOver();
}

void ProfileBoard::moveView(bool up) {
  auto v = view();
  // Zero means the resting position has not been recorded yet. The first call saves it, for
  // example 384, and derives the raised one, 304. Both are absolute, so raising twice does not
  // move the view further.
  if (viewNormal_y == 0) {
    viewNormal_y = static_cast<int32_t>(v->center().y);
    viewUp_y = viewNormal_y - 80;
  }
  v->setCenter({v->center().x, static_cast<double>(up ? viewUp_y : viewNormal_y)});
}

bool ProfileBoard::textFieldShouldBeginEditing(ui::TextField& f) {
  f.setBorderWidth(1.5);
  moveView(true);
  return true;
}

// Only the border returns to normal here; the view is lowered by the Return key or by a tap
// outside the field.
void ProfileBoard::textFieldDidEndEditing(ui::TextField& f) { f.setBorderWidth(0.5); }

bool ProfileBoard::textFieldShouldReturn(ui::TextField& f) {
  f.resignFirstResponder();
  moveView(false);
  return true;
}

void ProfileBoard::viewTapped() {
  nickname_->resignFirstResponder();
  moveView(false);
}
