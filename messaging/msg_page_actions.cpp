// The chat page's actions: what each code of the tool menu does, the alerts they show and how
// their answers are carried out, the conference invitations and the guard notice.
#include <cstdio>

#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "messaging/map_view_controller.h"
#include "platform/device.h"
#include "platform/log.h"
#include "service/dq_location_agent.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/geo.h"
#include "utils/string_util.h"

namespace {

// Carries out what the user picks in the chat page's tool menu. onAction maps a code to a page, a
// call or an alert; an alert carries an info string, by which alertViewClickedButtonAtIndex finds
// the follow-up, sometimes a second alert. Calls go through the optional hooks in calls(), and a
// check whose hook is unset counts as passed. Conferences leave their settings in Preference,
// where joinCallText picks them up when an invitation is sent from a worker, so those settings
// must be written before the invitations start.
constexpr const char* kActionTag = "MsgPageBoard";
// The built-in conference host, when no server was given.
constexpr const char* kConferenceHost = "127.0.0.1";

// Shared by all chat pages and atomic, so it can be read from other threads. It tells whether the
// latest action was code 12; another code clears it.
std::atomic<bool>& voiceCallFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::string hexOf(int64_t v) {
  char b[24];
  // Negative values print as their 64-bit two's complement, at most 16 digits, which fits the
  // buffer; 255 gives "ff".
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

const ChatCalls& calls() { return MsgPageOpeners::get().calls; }

// Held outside the page, so a conference started from another chat page can still cancel the
// waiting invitations.
std::vector<platform::TimerPtr>& conferenceInvitations() {
  static std::vector<platform::TimerPtr> timers;
  return timers;
}

}  // namespace

bool MsgPageBoard::voiceCallFromChat() { return voiceCallFlag().load(); }

std::vector<std::string> MsgPageBoard::serviceAccountPrefixes() {
  std::vector<std::string> out;
  for (const char* key : {"serviceAccountPrefix1", "serviceAccountPrefix2"})
    if (auto p = Preference::readString(key); p && !p->empty()) out.push_back(*p);
  return out;
}

void MsgPageBoard::showPageAlert(const std::string& info, const std::string& title, const std::string& message,
                                 const std::string& cancel, const std::vector<std::string>& others) {
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  // The alert is shared and can outlast the page, so the answer is delivered only if the page
  // still exists.
  std::weak_ptr<MsgPageBoard> weak = weakPage();
  // Title and button texts are localized here, but the message is shown as given, so callers
  // localize it themselves.
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText(title), message, [weak](GRAlertView& a, int button) {
        if (auto page = weak.lock()) page->alertViewClickedButtonAtIndex(a.info(), button);
      },
      ui::localizedText(cancel), [&] {
        std::vector<std::string> t;
        for (const auto& o : others) t.push_back(ui::localizedText(o));
        return t;
      }());
  alert->setStyle(4);
  // The tag comes back with the answer and selects the branch in alertViewClickedButtonAtIndex;
  // set it before showing.
  alert->setInfo(info);
  alert->show();
}

void MsgPageBoard::showPlatformAlert(const std::string& title, const std::string& message, const std::string& button) {
  auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(title, message, 1, button);
  // Recorded even when the alert is not presented because the page is off screen. Testing
  // isViewLoaded first avoids loading the view just to ask for its window.
  lastAlert_ = title;
  if (isViewLoaded() && view()->window()) present(alert, true);
}

bool MsgPageBoard::isLoggedWithMsg() {
  // When logged out, a login is started but this attempt still fails; the user has to repeat the
  // action.
  if (!calls().isLogged || calls().isLogged()) return true;
  if (calls().login) calls().login();
  showPageAlert("NoNetwork", "Zuna3S", ui::localizedText("NoNetwork"), "OK", {});
  return false;
}

bool MsgPageBoard::microphoneAvailable() { return !calls().microphoneAvailable || calls().microphoneAvailable(); }

bool MsgPageBoard::cameraAccessAllowed() {
  // This hook reports a refusal, not a permission, so its sense is the reverse of
  // microphoneAvailable.
  if (!calls().cameraAccessRefused || !calls().cameraAccessRefused()) return true;
  showPlatformAlert("Do not have authorized the use of the camera", "Please open in iOS Settings - privacy - the camera",
                    "I know");
  return false;
}

bool MsgPageBoard::ringingCheck() {
  if (!calls().incomingRinging || !calls().incomingRinging()) return true;
  // The pending ring is cleared, yet the current call is given up all the same.
  if (calls().clearIncomingRinging) calls().clearIncomingRinging();
  showPlatformAlert(ui::localizedText("IncomingCall"), ui::localizedText("ConflictingCall"), "Dismiss");
  return false;
}

void MsgPageBoard::launchCallScreen(const ChatCallScreen& screen) {
  if (calls().launchCallingBoard) calls().launchCallingBoard(screen);
}

std::string MsgPageBoard::conferenceRoom() {
  char room[32];
  // Zero-padded to at least seven digits: 12345 gives "10070012345", while a longer number is kept
  // whole.
  std::snprintf(room, sizeof room, "1007%07d", static_cast<int>(Preference::readInt("myIDX")));
  return room;
}

void MsgPageBoard::onAction(int code) {
  // Set before the switch, so it already holds when voiceCall runs and is cleared by other codes,
  // unknown ones included.
  voiceCallFlag() = code == 12;
  ZLOGI(kActionTag) << "onAction " << code;
  switch (code) {
    case 1:
      if (!microphoneAvailable()) return;
      openRecorder();
      // A showRecorder hook takes precedence and receives a shared pointer to this page; without
      // one the recorder is opened by name.
      if (auto& show = MsgPageOpeners::get().showRecorder) {
        show(std::static_pointer_cast<MsgPageBoard>(shared_from_this()));
        return;
      }
      MsgPageOpeners::get().open(*this, "DQRecorderView", currentUserIdx_, mGroupID_);
      return;
    case 2:
      if (!cameraAccessAllowed()) return;
      // The order of these buttons is the index order of kPickers below, starting at 1.
      showPageAlert("Media", "Media", "", "Cancel", {"PhotoGallery", "TakePic", "VideoMsg", "VideoRecord"});
      return;
    case 8:
      MsgPageOpeners::get().open(*this, "FileManagerBoard", currentUserIdx_, mGroupID_);
      return;
    case 10: {
      std::vector<std::string> buttons{"Location"};
      // Locate is offered only in a chat with one person whose address does not begin with a
      // service account prefix. It goes last, so Location stays button 1 either way.
      bool locate = mGroupID_ < 1;
      for (const auto& p : serviceAccountPrefixes())
        if (address_.compare(0, p.size(), p) == 0) locate = false;
      if (locate) buttons.push_back("Locate");
      showPageAlert("Location", "Zuna3S", "", "Cancel", buttons);
      return;
    }
    case 12:
      voiceCall();
      return;
    case 14:
      videoCall();
      return;
    case 20:
      MsgPageOpeners::get().open(*this, "XDHomeGuardController", currentUserIdx_, mGroupID_);
      return;
    case 22:
      MsgPageOpeners::get().open(*this, "XDLightSensorController", currentUserIdx_, mGroupID_);
      return;
    case 80:
      showPlatformAlert("温馨提示", "视频中无法使用此项功能", "I know");
      return;
    default:
      return;
  }
}

void MsgPageBoard::alertViewClickedButtonAtIndex(const std::string& info, int button) {
  // A replaced alert (kDismissed) and Cancel answer nothing.
  if (button == GRAlertView::kDismissed) return;
  if (info == "Media") {
    // Indexed by button number, so the two blanks stand for Cancel and PhotoGallery: button 3,
    // VideoMsg, opens "MoviePicker".
    static const char* kPickers[] = {"", "", "CameraPicker", "MoviePicker", "VideoRecorder"};
    if (button == 1) {
      openAlbumList(*this);
    } else if (button >= 2 && button <= 4) {
      MsgPageOpeners::get().open(*this, kPickers[button], currentUserIdx_, mGroupID_);
    }
  } else if (info == "Location") {
    if (button == 1) {
      // The agent is asked for only if it, or the service, already exists.
      if (DQLocationAgent::instanceExists() || DQService::exists()) DQLocationAgent::instance()->LocationPrepare();
      // A second alert asks for confirmation; nothing is sent until it is answered with button 1.
      showPageAlert("SendLocation", "Zuna3S", ui::localizedFormat("SureToSendLocation", nickName_), "No", {"Yes"});
    } else if (button == 2) {
      locate();
    }
  } else if (info == "SendLocation") {
    if (button != 1) return;
    char text[96];
    // Sent as stored, in degrees with six decimals and without the shift used for the map:
    // 48137154 is written as 48.137154.
    std::snprintf(text, sizeof text, "here I am (%f, %f)", static_cast<double>(Preference::readInt("latitude")) / 1000000,
                  static_cast<double>(Preference::readInt("longitude")) / 1000000);
    sendTextAction(text);
  } else if (info == "LocationSharing") {
    // "Yes" is the cancel-side button (index 0) of this alert.
    if (button != 0) return;
    if (auto& send = DQService::hooks().sendMessage200) send(currentUserIdx_, "[<LOCATIONSHARING>]");
    DQLocationAgent::instance()->LocationPrepare();
  }
}

void MsgPageBoard::locate() {
  DQLocationAgent::instance()->LocationPrepare();
  // One expiry date is kept per friend: index 255 is looked up under "EXPIRES_ff".
  const std::string key = "EXPIRES_" + hexOf(currentUserIdx_);
  if (!DQLocationAgent::sharingRunsUntil(Preference::readDate(key))) {
    // Without running sharing, the map is not opened. A "Yes" just sends the request, and the user
    // chooses Locate again later.
    showPageAlert("LocationSharing", "Locate", ui::localizedText("RequestLocationSharing"), "Yes", {"Cancel"});
    return;
  }
  popToMapView();
}

ui::ViewControllerPtr MsgPageBoard::peerMapPage(int32_t idx) {
  const double lat = static_cast<double>(Preference::readInt("LAT_" + hexOf(idx))) / 1000000;
  const double lon = static_cast<double>(Preference::readInt("LON_" + hexOf(idx))) / 1000000;
  const auto gcj = geo::wgs84ToGcj02({lat, lon});
  auto map = std::make_shared<MapViewController>();
  // All fields are filled before the page is pushed: its viewDidLoad draws from them at once, and
  // viewDidAppear checks tracking to start the timer.
  map->showNumPins = 2;
  map->tracking = true;
  map->currentUserIdx = idx;
  map->lat = static_cast<float>(gcj.latitude);
  map->lon = static_cast<float>(gcj.longitude);
  return map;
}

void MsgPageBoard::popToMapView() {
  // Despite the name, this pushes a newly built page.
  if (auto* nav = navigationController()) nav->pushViewController(peerMapPage(currentUserIdx_), true);
}

void MsgPageBoard::voiceCall() {
  if (MsgPageOpeners::get().checkFriendStatus) MsgPageOpeners::get().checkFriendStatus(currentUserIdx_);
  dismissToolBar(true);
  if (!isLoggedWithMsg() || !microphoneAvailable()) return;
  // A group id below 1 means a chat with one person. The ringing check applies to that branch
  // alone; a group goes on to a conference.
  if (mGroupID_ < 1) {
    if (!ringingCheck()) return;
    if (calls().startService) calls().startService(0);
    launchCallScreen({currentUserIdx_, 2, {}, false, {}});
    if (calls().makeCall) calls().makeCall(currentUserIdx_);
    return;
  }
  // A conference of the group's members, never a broadcast one left over from an earlier start.
  Preference::writeBoolWithVal("conferenceBroadcast", false);
  startConference(currentUserIdx_, mGroupMembers_);
}

void MsgPageBoard::startConference(int32_t conversation, const std::vector<int32_t>& members) {
  // A conference in the user's own room, then an invitation to each member 0.25 s apart.
  if (calls().startService) calls().startService(3);
  // Written before any invitation goes out: joinCallText then takes the server from
  // "myConferenceServerAddress" instead of the one of a joined room.
  Preference::writeBoolWithVal("incomingChatroom", false);
  const std::string room = conferenceRoom();
  if (calls().launchCallingBoard) calls().launchCallingBoard({conversation, 2, room, false, members});
  Preference::writeIntWithVal("ChatroomHost", Preference::readInt("myIDX"));
  if (calls().makeWebCall) calls().makeWebCall(room);
  auto invite = [](int32_t member) {
    // Tested when the invitation is due, not when it is scheduled, so a service that has ended
    // meanwhile is skipped. The lambda holds nothing of the page, which may close in the meantime.
    if (DQService::exists())
      DQService::sharedService().spawnWorker("sendJoinCall", [member](std::stop_token) { sendJoinCall(member); });
  };
  // A new start replaces the invitations of the last one still waiting.
  auto& timers = conferenceInvitations();
  // Cancelled before clearing, since dropping the pointers alone is not relied on to stop the
  // timers.
  for (auto& t : timers) t->cancel();
  timers.clear();
  for (size_t i = 0; i < members.size(); ++i) {
    const int32_t member = members[i];
    // The first member is invited at once without a timer. Four members are reached after 0, 250,
    // 500 and 750 ms.
    if (i == 0) {
      invite(member);
      continue;
    }
    timers.push_back(platform::RunLoop::main().postAfter(std::chrono::milliseconds(250 * static_cast<int>(i)),
                                                         [invite, member] { invite(member); }));
  }
}

void MsgPageBoard::videoCall() {
  if (MsgPageOpeners::get().checkFriendStatus) MsgPageOpeners::get().checkFriendStatus(currentUserIdx_);
  ZLOGI(kActionTag) << "status " << status_;
  if (!cameraAccessAllowed()) return;
  // This status leads to a conference room with the friend as sole invitee; the others continue
  // below with a direct call, which also requires a login.
  if (status_ == 5) {
    if (!ringingCheck() || !microphoneAvailable()) return;
    if (calls().startService) calls().startService(3);
    Preference::writeBoolWithVal("incomingChatroom", false);
    const std::string room = conferenceRoom();
    launchCallScreen({currentUserIdx_, 2, room, true, {}});
    Preference::writeIntWithVal("ChatroomHost", Preference::readInt("myIDX"));
    if (calls().makeWebCall) calls().makeWebCall(room);
    Preference::writeBoolWithVal("oneByOne", true);
    // Copied so that the worker does not read the page's fields from its own thread.
    const int32_t peer = currentUserIdx_;
    if (DQService::exists())
      DQService::sharedService().spawnWorker("sendJoinCall", [peer](std::stop_token) { sendJoinCall(peer); });
    return;
  }
  dismissToolBar(true);
  if (!isLoggedWithMsg() || !microphoneAvailable()) return;
  Preference::writeBoolWithVal("oneByOne", true);
  if (calls().cameraAvailable && !calls().cameraAvailable()) return;
  if (calls().startService) calls().startService(0);
  if (calls().setUseVideoCall) calls().setUseVideoCall(true);
  if (!ringingCheck()) return;
  launchCallScreen({currentUserIdx_, 2, {}, false, {}});
  if (calls().makeCall) calls().makeCall(currentUserIdx_);
}

std::string MsgPageBoard::joinCallText() {
  // The server depends on whose room it is: the joined one's for an incoming room, otherwise the
  // user's own setting. A missing value becomes empty and falls back to the built-in host.
  std::string server = Preference::readBool("incomingChatroom")
                           ? Preference::readString("joinChatroomServer").value_or("")
                           : Preference::readString("myConferenceServerAddress").value_or("");
  if (server.empty()) server = kConferenceHost;
  // A server written with its port: the address alone.
  server = server.substr(0, server.find(':'));
  const char* head = Preference::readBool("conferenceBroadcast") ? ":-) Call u? :-)broadcast!" : ":-) Call u? :-)";
  // The parts are divided by blank lines: heading, server in hex, then the user's own index in hex
  // with the row suffix directly after it.
  return head + std::string("\n\n") + StringUtil::IPToHex(server) + "\n\n" + hexOf(Preference::readInt("myIDX")) +
         dqmsg::rowIdSuffix(0);
}

// Called from workers with just a member index, so it must not depend on a page. Without the hook
// nothing is sent.
void MsgPageBoard::sendJoinCall(int32_t member) {
  if (auto& send = DQService::hooks().sendMessage200) send(member, joinCallText());
}

void MsgPageBoard::IamnotyourGUARD() {
  // Without an input bar the whole step is skipped, the notification included.
  if (!faceToolBar_) return;
  faceToolBar_->reloadToolBar(true);
  // The old bar's two views are taken out before setupInputBar builds new ones, or both sets would
  // be on the page. A deleted chat keeps its reloaded bar.
  if (!isDeleted_) {
    faceToolBar_->toolBar().removeFromSuperview();
    faceToolBar_->containerView().removeFromSuperview();
    setupInputBar();
  }
  platform::NotificationCenter::defaultCenter().post("becameNotYourGUARD", user_.get());
}

void MsgPageBoard::showWTViewDialog(int32_t idx) {
  // An open pop-up is reused and told to work through its queue, so a second one is not stacked on
  // it.
  if (wt_) {
    wt_->consumeQueue();
    return;
  }
  auto page = view();  // loaded: which device the page is on is known from then
  if (isUsingPad_) {
    const ui::Rect screen = ui::Screen::main().bounds();
    // On a 1024 by 768 screen this gives x 0, y 318, width 704 and height 400, leaving 50 below.
    wt_ = DQWTView::make(ui::Rect(0, screen.height() - 450, screen.width() - 320, 400));
    // Delegate and index are in place before show, so the pop-up starts with both.
    wt_->setDelegate(this);
    wt_->setCurrentUserIdx(idx);
    page->addSubview(wt_);
    wt_->show();
    return;
  }
  wt_ = DQWTView::make(DQWTView::overlayFrame());
  // Elsewhere the pop-up sits in a window of its own, kept here so that closeWT can hide and
  // release it.
  overlayWindow_ = DQWTView::showInOverlay(wt_, idx, this);
}

void MsgPageBoard::closeWT() {
  // The pop-up calls this from its own quit: it stays alive until that returns.
  auto popup = std::move(wt_);
  if (popup) {
    // Cleared first, so removing the view cannot call back into this page. wt_ is already empty by
    // now, so a repeated close finds no pop-up and a later showWTViewDialog builds a new one.
    popup->setDelegate(nullptr);
    popup->removeFromSuperview();
  }
  // Null when the pop-up was placed inside the page itself.
  if (overlayWindow_) overlayWindow_->setHidden(true);
  overlayWindow_.reset();
}
