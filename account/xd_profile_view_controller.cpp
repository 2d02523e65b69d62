// The phone's profile set-up page.
#include "account/xd_profile_view_controller.h"

#include "account/profile_completion.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/string_util.h"

namespace {
constexpr const char* kTag = "profile";
}

// The callback refers to this page and ends in photoStored, which uses photo_. That button exists
// only after setupUI, so the flow must not report a result before the view has loaded.
XDProfileViewController::XDProfileViewController()
    : photoFlow_(std::make_unique<ProfilePhotoFlow>(this, [this](bool written) { photoStored(written); })) {}

XDProfileViewController::~XDProfileViewController() = default;

void XDProfileViewController::viewDidLoad() {
  AccountScreen::viewDidLoad();
  setupUI();
}

void XDProfileViewController::setupUI() {
  setTitle(ui::localizedText("Profile"));
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
  auto v = view();
  // |t| is the top offset all rows are measured from, and each control is centred by its own
  // width. With w = 320 the name field starts at x = 50, y = 64 + 180 = 244.
  const double w = v->bounds().width(), t = 64;
  v->addSubview(std::make_shared<ui::ImageView>(ui::Image("blankbackground", {w, v->bounds().height()})));

  auto desc = std::make_shared<ui::Label>(ui::Rect((w - 240) / 2, t + 10, 240, 40));
  desc->setText(ui::localizedText("ProfileDesc"));
  desc->setFont(ui::Font::systemFont(16));
  desc->setTextAlignment(ui::TextAlignment::Center);
  desc->setNumberOfLines(2);
  desc->setTextColor(ui::Color::rgb(0.247, 0.345, 0.447));
  v->addSubview(desc);

  photo_ = makeButton("photo", ui::Rect((w - 80) / 2, t + 70, 80, 80), [this](ui::Button& b) { onClink(b); });
  photo_->titleLabel().setFont(ui::Font{"Helvetica", 13, false});
  photo_->titleLabel().setNumberOfLines(2);
  photo_->titleLabel().setTextAlignment(ui::TextAlignment::Center);
  photo_->setTitleColor(ui::Color::rgb(0.667, 0.667, 0.667));
  photo_->setBackgroundImage(ProfileCompletion::photoButtonImage());
  // The prompt is set only while no photo is stored, so that it does not lie over a picture.
  if (!ProfileCompletion::hasStoredPhoto()) photo_->setTitle(ui::localizedText("AddPhoto"));
  v->addSubview(photo_);

  nickname_ = std::make_shared<DQUITextField>(ui::Rect((w - 220) / 2, t + 180, 220, 45));
  nickname_->setAccessibilityIdentifier("nickname");
  nickname_->setPlaceholder(ui::localizedText("FullName"));
  nickname_->setAutocorrectionType(ui::AutocorrectionType::No);
  nickname_->setAutocapitalizationType(ui::AutocapitalizationType::Words);
  nickname_->setBackgroundColor(ui::Color::white());
  nickname_->setDelegate(this);
  // A nickname stored earlier is offered for editing; without one the placeholder shows.
  if (auto stored = Preference::readString("myNickname")) nickname_->setText(*stored);
  v->addSubview(nickname_);

  done_ = makeButton("done", ui::Rect((w - 220) / 2, t + 325, 220, 45), [this](ui::Button& b) { onClink(b); });
  done_->setTitle(ui::localizedText("Done"));
  done_->titleLabel().setFont(ui::Font::boldSystemFont(16));
  done_->setTitleColor(ui::Color::white());
  done_->setBackgroundColor(ui::Color::rgb(0.247, 0.345, 0.447));
  done_->setShowsTouchWhenHighlighted(true);
  v->addSubview(done_);

  // After a Facebook sign-in the name is fixed: the field shows the stored nickname and is
  // disabled, and doneAction later reads that same text back from it.
  if (Preference::readBool("LoginWithFacebook")) {
    nickname_->setText(Preference::readStringWithDefault("myNickname", ""));
    nickname_->setEnabled(false);
    // The own rounded photo: the one the sign-in stored, else the empty picture.
    photo_->setBackgroundImage(ProfileCompletion::photoButtonImage());
  }
  ProfileCompletion::loginChannel();
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { viewTapped(); });
  // Lets the tap also reach the buttons and the name field; otherwise the recognizer would keep it
  // for itself.
  tap->setCancelsTouchesInView(false);
  v->addGestureRecognizer(tap);
  StringUtil::CreateInboxPath();
}

void XDProfileViewController::onClink(ui::Button& sender) {
  ui::Button* which = &sender;
  // The action runs once flipThen calls back. |which| serves only for comparing addresses, so the
  // page needs no separate handler for each button.
  flipThen(sender, [this, which] {
    if (which == photo_.get()) setImage();
    else if (which == done_.get()) doneAction();
  });
}

// The chosen source leads to photoFlow_, and its outcome comes back through photoStored. The two
// choices test alive_ first, because the alert holds these callbacks and may outlast the page. The
// cancel button has no callback, so the photo stays as it was.
void XDProfileViewController::setImage() {
  // An alert box of two choices and the fixed cancel title.
  auto alert =
      XDAlertView::showActionCancelAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherActionWithCancelName(
          ui::localizedText("Zuna3S"), ui::localizedText("SourceOfPhoto"), 1, ui::localizedText("PhotoGallery"),
          [this, alive = alive_] {
            if (*alive) getImageFromSource();
          },
          ui::localizedText("TakePic"),
          [this, alive = alive_] {
            if (*alive) getCameraFromSource();
          },
          "取消");
  lastAlert_ = alert;
  present(alert, true);
}

void XDProfileViewController::photoStored(bool written) {
  if (!written) {
    // The old photo (if any) stays; the person is told.
    showAlert(ui::localizedText("PhotoNotSaved"), "OK");
    return;
  }
  // The button is refreshed from the stored photo, which is why this runs only after a successful
  // write.
  ProfileCompletion::showStoredPhoto(*photo_);
}

// A name that is too short stops here: nothing is stored, the page stays open and the person can
// correct the text. Otherwise the name is written before endupProfile, so the interface that takes
// over finds it in the settings.
void XDProfileViewController::doneAction() {
  myNickname_ = nickname_->text();
  if (!ProfileCompletion::nameLongEnough(myNickname_)) {
    // The minimum is filled in: the page would otherwise show the raw "%d" of the text.
    showAlert(ProfileCompletion::nameTooShortMessage(ProfileCompletion::minimumNameLength(myNickname_)), "OK");
    return;
  }
  Preference::writeStringWithVal("myNickname", myNickname_);
  endupProfile();
}

void XDProfileViewController::endupProfile() {
  ZLOGI(kTag) << "profile done";
  // The page may have been presented, pushed or both, so each case is undone only if it applies.
  // handOver comes last, when the page has already been taken off, and no member is used after it.
  if (presentingViewController()) dismiss(true);
  if (auto* nav = navigationController()) nav->popToRootViewController(false);
  ProfileCompletion::handOver();
}

// Editing raises the page through moveView(true, 80). Return and a tap on the background lower it
// again through moveView(false, 80).
bool XDProfileViewController::textFieldShouldBeginEditing(ui::TextField&) {
  view_Up();
  return true;
}

bool XDProfileViewController::textFieldShouldReturn(ui::TextField&) {
  // The field gives up the keyboard before the page moves down; Return does not count as Done.
  nickname_->resignFirstResponder();
  view_Down();
  return true;
}

void XDProfileViewController::viewTapped() {
  view()->endEditing(true);
  view_Down();
}
