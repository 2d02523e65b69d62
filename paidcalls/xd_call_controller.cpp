// The call tab and the conference start.
#include "paidcalls/xd_call_controller.h"

#include <algorithm>

#include "channel/dq_connection.h"
#include "contacts/xd_search_view_controller.h"
#include "paidcalls/conference_start.h"
#include "paidcalls/zuna_call_pad_view_controller.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"

namespace {
constexpr const char* kConferenceTag = "conference";
}  // namespace

XDCallController::XDCallController() = default;

// Invitations not yet due are dropped with the page. With five friends picked and the page
// destroyed 0.6 s later, the timers of 0, 0.25 and 0.5 s have come due and the last two friends
// get nothing.
XDCallController::~XDCallController() {
  for (auto& t : inviteTimers_) t->cancel();
}

// The text is more than a caption: the button sends it with "removeGesture", and removeGesture()
// tells the two buttons apart by it. Changing a button's text therefore means changing that
// comparison too.
std::shared_ptr<XDFlashButton> XDCallController::makeButton(ui::Rect frame, const char* picture,
                                                            const std::string& text, const char* id) {
  auto b = std::make_shared<XDFlashButton>(frame);
  b->setAccessibilityIdentifier(id);
  b->photoView().setImage(ui::Image::named(picture));
  b->setFlashColor(ui::Color::white());
  b->setTextWithTextColor(text, ui::Color::white());
  view()->addSubview(b);
  return b;
}

void XDCallController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  navigationItem().setTitle(ui::localizedText("video Conferencing"));
  ui::Rect conference, global;
  if (DQTelephony::isPhone()) {
    const double w = view()->bounds().width();
    // The two buttons share what is left after the fixed 143 points. In a view 643 high, h is 250:
    // the first button spans 74 to 324, the second 334 to 584, with 59 points free below.
    const double h = (view()->bounds().height() - 143) / 2;
    conference = ui::Rect(10, 74, w - 20, h);
    global = ui::Rect(10, h + 84, w - 20, h);
  } else {
    // The tablet's left pane takes 340 points of the screen.
    const double sw = Preference::screenWidth();
    // The same split on the tablet, with 94 points reserved. For a screen 768 high, t is 337, so
    // the buttons span 10 to 347 and 357 to 694.
    const double t = (Preference::screenHeight() - 94) / 2;
    conference = ui::Rect(10, 10, sw - 340, t);
    global = ui::Rect(10, t + 20, sw - 340, t);
  }
  innerFlashButton_ =
      makeButton(conference, "conference_call_bg.jpeg", ui::localizedText("video Conferencing"), "conferenceBtn");
  innerFlashButton_->setClickBlock(alive_.wrap([this] { didClickConference(); }));
  innerFlashButton1_ = makeButton(global, "global_call_bg", ui::localizedText("Global Call"), "globalCallBtn");
  innerFlashButton1_->setClickBlock(alive_.wrap([this] { didClickGlobalCall(); }));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Add, alive_.wrap([this](ui::BarButtonItem&) { launchSearchPage(); })));
  auto& center = platform::NotificationCenter::defaultCenter();
  gestureObserver_ = platform::ScopedObserver(
      center, center.addObserver("removeGesture",
                                 alive_.wrap([this](const platform::Notification& n) { removeGesture(n.userInfo); })));
}

// removeGesture() leaves the untapped button without its recogniser, and this is the place in the
// class that gives it back, when the page shows again. attachTap() does nothing for a button that
// still has its own, so repeated appearances are harmless.
void XDCallController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (innerFlashButton_) innerFlashButton_->attachTap();
  if (innerFlashButton1_) innerFlashButton1_->attachTap();
}

void XDCallController::removeGesture(const nlohmann::json& userInfo) {
  if (!innerFlashButton_ || !innerFlashButton1_) return;
  // A missing or non-string "textOne" reads as an empty text. Every text other than the conference
  // title takes the else branch below.
  const auto it = userInfo.find("textOne");
  const std::string text = it != userInfo.end() && it->is_string() ? it->get<std::string>() : std::string();
  // The title is looked up again through the same localization key viewDidLoad() used for the
  // conference button, so both places must keep the same key.
  if (text == ui::localizedText("video Conferencing")) {
    innerFlashButton1_->detachTap();
  } else {
    innerFlashButton_->detachTap();
  }
}

void XDCallController::launchSearchPage() {
  if (auto* nav = navigationController()) nav->pushViewController(std::make_shared<XDSearchViewController>(), true);
}

void XDCallController::didClickConference() {
  auto* nav = navigationController();
  if (!nav) return;
  conferencePage_ = std::make_shared<MQUserPickUpBoard>();
  // The picker hands its picks back through the delegate, which ends in
  // returnPickedUsersAddressBook(). It is set before the push, so the page never shows without a
  // receiver.
  conferencePage_->setDelegate(std::dynamic_pointer_cast<XDCallController>(self()));
  conferencePage_->setLimit(9);
  conferencePage_->setFromBoard(1);
  nav->pushViewController(conferencePage_, true);
}

// The phone's pad is kept in zunaCall_ and switched to paid calls before it is pushed. On a tablet
// a new pad is pushed each time and zunaCall_ stays as it was.
void XDCallController::didClickGlobalCall() {
  auto* nav = navigationController();
  if (!nav) return;
  if (!DQTelephony::isPhone()) {
    nav->pushViewController(std::make_shared<ZunaCallPadViewController>(), true);
    return;
  }
  zunaCall_ = std::make_shared<MQCallController>();
  zunaCall_->setZunaCall(true);
  nav->pushViewController(zunaCall_, true);
}

// Timers stay in the vector after they fire, until the next start clears it, so its size would
// count too many.
size_t XDCallController::pendingInvitations() const {
  return static_cast<size_t>(
      std::count_if(inviteTimers_.begin(), inviteTimers_.end(), [](const auto& t) { return t->isValid(); }));
}

// An absent list and an empty one mean the same, and two empty lists do nothing. Picked friends
// always lead to a new start; numbers alone either join the running conference or start one of
// their own.
void XDCallController::returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& friends,
                                                   const std::optional<std::vector<nlohmann::json>>& addressBook) {
  const std::vector<int32_t> picked = friends.value_or(std::vector<int32_t>{});
  const std::vector<nlohmann::json> numbers = addressBook.value_or(std::vector<nlohmann::json>{});
  if (picked.empty() && numbers.empty()) return;
  auto& hooks = ConferenceStartHooks::get();
  // Numbers after the friends of the same Go join the conference those friends started.
  if (picked.empty() && conferenceStarted_ && hooks.conferenceRunning && hooks.conferenceRunning()) {
    // Joining leaves the preferences, the call screen and the waiting invitations untouched, and
    // returns even when no hook is set.
    if (hooks.addPhoneLegs) hooks.addPhoneLegs(numbers);
    return;
  }
  // A refused microphone stops the start before any preference is written or conferenceStarted_
  // changes. An unset hook does not hold the start back.
  if (hooks.microphoneGranted && !hooks.microphoneGranted()) return;
  const int64_t me = Preference::readInt("myIDX");
  // The preferences are written before openCallScreen runs, so whatever the screen reads from them
  // already describes this conference, with this user as the host.
  Preference::writeBoolWithVal("incomingChatroom", false);
  Preference::writeBoolWithVal("conferenceBroadcast", false);
  Preference::writeIntWithVal("ChatroomHost", me);
  // Nothing in this class sets this back to false, so it only says that the page has started a
  // conference at some time. That is why the joining branch above also asks conferenceRunning.
  conferenceStarted_ = true;
  // Numbers alone become the phone legs of the new conference, without invitations.
  if (hooks.openCallScreen) hooks.openCallScreen(conferenceRoom(me), picked, picked.empty() ? numbers : std::vector<nlohmann::json>{});
  if (!picked.empty()) {
    // One invitation now and each next one 0.25 s later, in the picked order.
    for (auto& t : inviteTimers_) t->cancel();
    // The old timers are cancelled before they are let go, so friends of an earlier pick still
    // waiting are not invited into the new conference.
    inviteTimers_.clear();
    for (size_t i = 0; i < picked.size(); ++i) {
      // The timer runs after this method has returned and its local list is gone, so each callback
      // carries its own copy of the friend's number.
      const int32_t peer = picked[i];
      // Three friends get delays of 0, 250 and 500 ms. Even the first goes through the run loop
      // instead of being sent directly here.
      inviteTimers_.push_back(platform::RunLoop::main().postAfter(kInviteGap * static_cast<int>(i),
                                                                  alive_.wrap([this, peer] { sendJoinCall(peer); })));
    }
  }
}

// The server address and the other preferences are read when the invitation goes out, not when the
// friends were picked, so a change between two timers shows in the later invitation.
void XDCallController::sendJoinCall(int32_t friendIdx) {
  const std::string address = Preference::readString("myConferenceServerAddress").value_or("");
  // An address that gives no field is logged, yet the invitation is still sent, with an empty
  // server field.
  auto field = conferenceServerField(address);
  if (!field) ZLOGE(kConferenceTag) << "the conference server \"" << address << "\" is not a dotted IPv4 address: the invitation names none";
  const std::string text = callTabInvitation(field.value_or(""), Preference::readInt("myIDX"),
                                             Preference::readString("newServer").value_or(""));
  auto& hooks = ConferenceStartHooks::get();
  // A set hook replaces the connection's own send; the message never goes out by both ways.
  if (hooks.send200) {
    hooks.send200(friendIdx, text);
  } else {
    DQConnection::sendMessage200WithContent(friendIdx, text);
  }
}
