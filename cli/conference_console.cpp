/*
 * Starts a conference from the command line, adds people to a running one and prints its state.
 * Typed words are turned into user numbers by usersOf, and what happens next depends on whether
 * that succeeded. Starting goes through MsgPageBoard after a row of checks and two stored
 * preferences. Adding and the state report work on the call screen's conference instead, so they
 * need one to be up. Adding drives the screen's own member picker, first for friends and otherwise
 * for telephone numbers.
 */
#include "cli/conference_console.h"

#include <cstdio>
#include <sstream>

#include "app/app_delegate.h"
#include "calls/calling_board.h"
#include "calls/conference_call.h"
#include "messaging/msg_page_board.h"
#include "channel/dq_socket.h"
#include "paidcalls/dq_rate.h"
#include "paidcalls/mq_user_pick_up_board.h"
#include "platform/config.h"
#include "cli/console.h"
#include "cli/send_console.h"
#include "service/sound_manager.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"

namespace cli {

namespace {

std::vector<std::string> words(const std::string& args) {
  std::istringstream in(args);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The friends named (numbers or names); the first that is none is reported in |bad|.
std::vector<int32_t> usersOf(const std::vector<std::string>& names, std::string* bad) {
  // All or nothing: one unknown name or group gives an empty list, which callers take as failure.
  // With no names at all the list is empty too but |bad| stays unset, so callers rule that out
  // beforehand.
  std::vector<int32_t> users;
  for (const auto& n : names) {
    auto idx = sendconsole::conversationOf(n);
    if (!idx || DQSocket::isGroupIdx(*idx)) {
      *bad = n;
      return {};
    }
    users.push_back(*idx);
  }
  return users;
}

// Gives "a,b" for two entries and "-" for none, so a printed field is not left blank.
std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s.empty() ? "-" : s;
}

}  // namespace

// The checks run from cheap to costly and all come before the preferences are written, so a
// refused command leaves the stored settings as they were.
std::string conference(const std::string& args) {
  auto names = words(args);
  // The switch counts only as the first word; further on it would be looked up as a friend's name.
  const bool broadcast = !names.empty() && names.front() == "--broadcast";
  if (broadcast) names.erase(names.begin());
  if (names.empty()) return "conference: conference [--broadcast] <user>...";
  if (!platform::Config::current()->conferenceConfigured()) {
    return "conference: no conference password and cipher key in the configuration (conference.password, "
           "conference.cipher.key)";
  }
  std::string bad;
  const auto users = usersOf(names, &bad);
  if (users.empty()) return "conference: no user \"" + bad + "\"";
  auto& channel = DQSocket::getTCPScoket();
  if (!channel.logged()) {
    // A login is asked for, but the command still ends here and has to be typed again once the
    // channel is logged in.
    channel.login();
    return "conference: not logged in";
  }
  if (DQCallingBoard::viewLoaded()) return "conference: a call screen is up";
  if (!SoundManager::detectMicrophoneEnbled()) return "conference: no microphone";
  // The chat page's group conference start, with the friends named as the group.
  Preference::writeBoolWithVal("oneByOne", false);
  // Written on each start, false included, so that an earlier broadcast does not carry over.
  // startConference gets neither setting as an argument, so both must be stored before it is
  // called.
  Preference::writeBoolWithVal("conferenceBroadcast", broadcast);
  MsgPageBoard::startConference(0, users);
  return "conference: " + std::string(broadcast ? "broadcast " : "") + "room " + MsgPageBoard::conferenceRoom() +
         ", inviting " + join(names);
}

void addConferenceCommands(Console& console) {
  console.addCommand("conference", "conference [--broadcast] <user>... a conference (or a broadcast one) in your room with those friends", conference);
  console.addCommand(
      "conference-add", "conference-add <user|number>... the add button: friends, else telephone numbers, join",
      [](const std::string& args) {
        auto board = DQCallingBoard::getCallingBoard();
        // Null both without a call screen and when the screen holds no conference.
        auto* conf = board ? board->conference() : nullptr;
        if (!conf) return std::string("conference-add: no conference screen");
        const auto names = words(args);
        if (names.empty()) return std::string("conference-add: conference-add <user|number>...");
        // The add button opens the member picker; the console picks there as a person would.
        auto openPicker = [&]() -> std::shared_ptr<MQUserPickUpBoard> {
          // Relies on the add button being the last of the board's toggles; a toggle placed after
          // it would be pressed instead.
          if (board->toggles().empty()) return nullptr;
          board->onToggleFrom(true, *board->toggles().back());
          auto picker = conf->memberPicker();
          return picker && picker->isViewLoaded() ? picker : nullptr;
        };
        std::string bad;
        const auto users = usersOf(names, &bad);
        // This road is taken only when every word names a friend. A single word that does not
        // sends the whole list to the number pad below.
        if (!users.empty()) {
          auto picker = openPicker();
          if (!picker) return std::string("conference-add: the member picker did not open");
          // Ticked up to the picker's limit (a further tick would only show the limit alert).
          auto& friends = *picker->friendsVC();
          for (int32_t u : users) {
            // With a limit of 3 and five friends named, the first three are ticked and the answer
            // ends in "(the picker takes 3)".
            if (static_cast<int>(friends.selectArray().size()) < picker->limit()) friends.toggleUser(u);
          }
          // Counted before the go button is pressed, as the selection need not survive the
          // picker's closing.
          const size_t ticked = friends.selectArray().size();
          picker->goButtonAction();
          return "conference-add: inviting " + join(names) +
                 (ticked < users.size() ? " (the picker takes " + std::to_string(ticked) + ")" : "");
        }
        // Numbers go one by one through the picker's pad, each needing the credit for a call.
        for (const auto& number : names) {
          // The picker is opened anew for each number, because the pad takes one number at a time.
          auto picker = openPicker();
          if (!picker) return "conference-add: the member picker did not open for " + number;
          picker->exchangeView(2);
          picker->callVCgobuttonAction(number);
          // The pad's action gives no result here, so the credit is looked at afterwards. Too
          // little ends the run at this number; the ones before it have already been handed over.
          if (creditTooLow(Preference::readFloat("Credit"))) return std::string("conference-add: not enough credit");
        }
        return "conference-add: dialling " + join(names);
      });
  console.addCommand("conference-state", "conference-state     the conference: awaited invitees, roster, last notice",
                     [](const std::string&) {
                       auto board = DQCallingBoard::getCallingBoard();
                       auto* conf = board ? board->conference() : nullptr;
                       if (!conf) return std::string("conference: no conference screen");
                       std::vector<std::string> awaited;
                       for (int32_t u : conf->awaited()) awaited.push_back(std::to_string(u));
                       auto roster = conf->rosterView();
                       std::ostringstream out;
                       // Two awaited users and no roster view print as "conference: awaited
                       // 101,102; roster -; in room 1; notice "..."".
                       out << "conference: awaited " << join(awaited) << "; roster "
                           << (roster ? roster->visibleText() : std::string("-")) << "; in room " << conf->usersInChat()
                           << "; notice \"" << conf->lastNotice() << "\"";
                       return out.str();
                     });
}

}  // namespace cli
