/*
 * Fills the hook points of the paid-call, conference and tablet pages with closures that reach the
 * call engine and the page makers. A placed call and an opened conference take the same path:
 * startService is given a callback that builds a board, fills it, shows it through the delegate
 * and then makes the web call. The conference hooks also share one record of the legs that wait
 * for the board. It has no lock, so they must run on one thread.
 */
#include "app/paid_call_wiring.h"

#include <memory>

#include "app/app_delegate.h"
#include "calls/calling_board.h"
#include "calls/conference_call.h"
#include "calls/cr_history_controller.h"
#include "calls/dq_call.h"
#include "channel/dq_socket.h"
#include "contacts/user_page_pad_controller.h"
#include "contacts/xd_tab_bar_controller.h"
#include "home/file_manager_board.h"
#include "paidcalls/conference_start.h"
#include "paidcalls/file_viewer_picker.h"
#include "paidcalls/mq_user_pick_up_board.h"
#include "paidcalls/paid_call_flow.h"
#include "paidcalls/placeholders.h"
#include "service/sound_manager.h"
#include "settings/pages/settings_page_makers.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"
#include "paidcalls/xd_call_controller.h"

namespace {

// While the engine restarts for a conference, its call screen is not up yet: phone legs asked for
// meanwhile wait for it.
struct OpeningConference {
  bool opening = false;
  std::vector<nlohmann::json> legs;
};
OpeningConference& openingConference() {
  static OpeningConference o;
  return o;
}

void installConferenceStartWiring() {
  auto& conf = ConferenceStartHooks::get();
  conf.microphoneGranted = [] { return SoundManager::detectMicrophoneEnbled(); };
  conf.openCallScreen = [](const std::string& room, const std::vector<int32_t>& friends,
                           const std::vector<nlohmann::json>& legs) {
    // Set before startService, so that a leg added or a conferenceRunning query during the restart
    // already sees the conference as opening.
    openingConference().opening = true;
    openingConference().legs = legs;
    DQCall::instance().startService(3, [room, friends] {
      // The legs are moved out before the record is reset, which would erase them. Legs given to
      // openCallScreen and legs added later leave here as one list, so two plus one become a
      // single addPhoneLegs call with three.
      auto legs = std::move(openingConference().legs);
      openingConference() = {};
      auto board = std::make_shared<DQCallingBoard>();
      board->setDirection(2);
      board->setCurrentIdx(0);
      board->setDisplayName(ui::localizedText("ConferenceCall"));
      board->setPhoneNumber(room);
      board->setConferenceUsers(friends);
      if (auto* d = DQAppDelegate::shared()) d->launchCallingBoard(board);
      DQCall::instance().makeWebCall(room);
      // The people awaited are set before the phone legs are added; a board without a conference
      // gets neither.
      if (auto* c = board->conference()) {
        c->setAwaited(friends);
        if (!legs.empty()) c->addPhoneLegs(legs);
      }
    });
  };
  conf.conferenceRunning = [] {
    if (openingConference().opening) return true;
    auto board = DQCallingBoard::getCallingBoard();
    // An ordinary call or a conference in another room gives false, since the number must equal
    // the room computed from the stored myIDX.
    return board && board->conference() && board->phoneNumber() == conferenceRoom(Preference::readInt("myIDX"));
  };
  conf.addPhoneLegs = [](const std::vector<nlohmann::json>& entries) {
    if (openingConference().opening) {
      auto& legs = openingConference().legs;
      legs.insert(legs.end(), entries.begin(), entries.end());
      return;
    }
    auto board = DQCallingBoard::getCallingBoard();
    if (auto* c = board ? board->conference() : nullptr) c->addPhoneLegs(entries);
  };
}

}  // namespace

void installPaidCallWiring() {
  auto& hooks = PaidCallHooks::get();
  hooks.placeCall = [](const PaidCallRequest& request) {
    // The request is captured by value because the callback may outlive the caller's reference.
    DQCall::instance().startService(2, [request] {
      auto board = std::make_shared<DQCallingBoard>();
      board->setDirection(2);
      board->setCurrentIdx(0);
      if (request.withCountry) {
        board->setCountryName(request.countryName);
        board->setPrefixNumber(request.prefixNum);
      }
      board->setDisplayName(request.displayName.empty() ? request.dialled : request.displayName);
      board->setPhoneNumber(request.dialled);
      if (auto* d = DQAppDelegate::shared()) d->launchCallingBoard(board);
      DQCall::instance().makeWebCall(request.dialled);
      if (request.clearOriginalCaller) DQSocket::getTCPScoket().setOriginalCaller(0);
    });
    // True says only that the request was passed to startService; it tells nothing of the call's
    // outcome.
    return true;
  };
  hooks.makeCallLog = [](std::function<void(const std::string&)> picked) -> ui::ViewControllerPtr {
    auto list = std::make_shared<CRHistoryController>();
    list->setBookblock(std::move(picked));
    return list;
  };
  installConferenceStartWiring();
  // The picker's shared-file list: the user's files, a tap opening the viewer without the menu.
  MQUserPickUpBoard::setFileBoardMaker([] {
    auto page = SettingsPageMakers::make("FileManagerBoard");
    // A page of another type, or none, is returned as it came.
    if (auto board = std::dynamic_pointer_cast<FileManagerBoard>(page)) board->setNoMenu(true);
    return page;
  });
  // The file viewer's Send picks its receivers on the multi-party picker.
  installFileViewerPicker();
  // The tablet friends page's conference picker: nobody hears its picks.
  UserPagePadController::setPickerMaker([](int fromBoard, int limit) -> ui::ViewControllerPtr {
    auto picker = std::make_shared<MQUserPickUpBoard>();
    picker->setLimit(limit);
    picker->setFromBoard(fromBoard);
    return picker;
  });
  // The tablet's right pane makes its radio page by class name.
  RightTabBarViewController::setRadioPageMaker([] { return SettingsPageMakers::make("StudioBoard"); });
  XDTabBarController::setCallPageMaker([] { return std::make_shared<XDCallController>(); });
}
