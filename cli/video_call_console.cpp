/*
 * Turns typed commands into the actions a person takes on a video call: placing it, sharing a
 * page, pressing keys, moving the pan pad and reading back what is shown. Commands that act on a
 * running call first ask currentVideo for the call screen's video side and give back its message
 * when there is none. Replies are plain strings and often come before the work is over, because
 * placing a call and later key presses run from callbacks. Only the pending key timers are kept
 * here between commands; other state lives in the call, the channel and the preferences.
 */
#include "cli/video_call_console.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_delegate.h"
#include "calls/call_screen_video.h"
#include "calls/calling_board.h"
#include "calls/dq_call.h"
#include "calls/tovo_manager.h"
#include "channel/dq_socket.h"
#include "cli/console.h"
#include "cli/send_console.h"
#include "platform/run_loop.h"
#include "service/sound_manager.h"
#include "store/preference.h"
#include "ui/controls.h"
#include "ui/driver.h"
#include "ui/window.h"

namespace cli {

namespace {

// Line ends are stripped from the back only, spaces from both sides; tabs stay. A blank string
// comes out empty, which callers use as "no argument".
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// The video side of the call screen shown, or none (with the reason in |why|).
constexpr platform::Duration kKeyGap = std::chrono::milliseconds(250);

// The key presses of the last "key" still to come.
std::vector<platform::TimerPtr>& keyPresses() {
  // A function static outlives the command that filled it, so a later "key" can still reach and
  // cancel presses that are waiting.
  static std::vector<platform::TimerPtr> presses;
  return presses;
}

// Finds the video side afresh at each call, because the screen can close between two commands or
// two timed key presses. |why| is written only when null is returned, with |command| as its
// prefix. The result is a bare pointer that gives no ownership, so use it at once and do not store
// it.
DQCallVideo* currentVideo(const char* command, std::string* why) {
  auto board = DQCallingBoard::getCallingBoard();
  if (!board || !board->video()) {
    *why = std::string(command) + ": no call screen";
    return nullptr;
  }
  return board->video();
}

// The page a person shares: a window the kit draws (a coloured page with a title).
std::shared_ptr<ui::Window> sharedPage() {
  // Built anew for each share and handed to the caller, who owns it. The label runs from x 20 to
  // 300 in a window 320 wide, leaving 20 on both sides.
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 240));
  window->setBackgroundColor(ui::Color::rgb(0.1, 0.2, 0.5));
  auto title = std::make_shared<ui::Label>(ui::Rect(20, 100, 280, 40));
  title->setText("Shared page");
  title->setTextColor(ui::Color::white());
  window->addSubview(title);
  return window;
}

}  // namespace

// The checks run before anything is written or started, so a refused command leaves the preference
// and the call service untouched. The final reply only says that the call is on its way: the work
// is done in the callback given to startService.
std::string videoCall(const std::string& args) {
  const std::string who = trimmed(args);
  if (who.empty()) return "videocall: videocall <user>";
  auto idx = sendconsole::conversationOf(who);
  // A name or number may also lead to a group. This call is one to one, so a group is answered as
  // if no such user existed.
  if (!idx || DQSocket::isGroupIdx(*idx)) return "videocall: no user \"" + who + "\"";
  auto& channel = DQSocket::getTCPScoket();
  if (!channel.logged()) {
    // The login is started but not waited for. This attempt ends here, and the command has to be
    // given again once the channel is logged in.
    channel.login();
    return "videocall: not logged in";
  }
  if (DQCallingBoard::viewLoaded()) return "videocall: a call screen is up";
  if (!SoundManager::detectMicrophoneEnbled()) return "videocall: no microphone";
  if (channel.incomingRingingCheck()) {
    channel.incomingRingingCheckNo();
    return "videocall: an incoming call is ringing";
  }
  Preference::writeBoolWithVal("oneByOne", true);
  // The number is copied out so that the callback can hold it by value; |idx| is a local that is
  // gone if the callback runs after this function returns.
  const int32_t peer = *idx;
  DQCall::instance().startService(0, [peer] {
    // The order matters: the video flag is set and the board knows its peer and direction before
    // the screen is launched, and the call itself is made last, when the screen has been handed
    // over.
    TovoManager::instance().setUseVideoCall(true);
    auto board = std::make_shared<DQCallingBoard>();
    board->setCurrentIdx(peer);
    board->setDirection(2);
    if (auto* d = DQAppDelegate::shared()) d->launchCallingBoard(board);
    DQCall::instance().makeCall(peer);
  });
  return "videocall: calling " + std::to_string(peer);
}

void addVideoCallCommands(Console& console) {
  console.addCommand("videocall", "videocall <user>     a video call to a user (number or friend's name)", videoCall);
  console.addCommand("snapshot", "snapshot <mDisplay|mPreview|video view> <png>  write the video view's newest picture",
                     [](const std::string& args) {
                       std::string why;
                       auto* v = currentVideo("snapshot", &why);
                       if (!v) return why;
                       std::istringstream in(args);
                       // Words are split at white space, so the path cannot contain a blank. With
                       // one word or none |path| stays empty, and that single test catches both
                       // cases.
                       std::string tag, path;
                       in >> tag >> path;
                       const std::string usage = "snapshot: snapshot <mDisplay|mPreview|video view> <png>";
                       if (path.empty()) return usage;
                       // The call's own views, or a video view shown over the screen (a video
                       // room's, by its name).
                       ui::Picture picture;
                       if (DQVideoView* view = tag == "mDisplay" ? v->display() : tag == "mPreview" ? v->preview() : nullptr) {
                         picture = view->snapshot();
                       } else if (tag == "mDisplay" || tag == "mPreview") {
                         // A known tag whose view is missing stops here. It must not fall through
                         // to the search by name, which is meant for views outside the call.
                         return usage;
                       } else {
                         auto shown = ui::Driver().find(tag);
                         auto* source = dynamic_cast<ui::PictureSource*>(shown.get());
                         // When nothing is found the cast gives null and the test ends before
                         // |shown| is used. A hit counts only if it can supply a picture and its
                         // own identifier equals the tag exactly, so a view that was matched in
                         // another way is turned down.
                         if (!source || shown->accessibilityIdentifier() != tag) return "snapshot: no video view " + tag;
                         picture = source->shownPicture();
                       }
                       auto png = picture.pngData();
                       if (!png) return std::string("snapshot: no picture shown yet");
                       std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
                       out << *png;
                       // A failed open also ends here, because the stream keeps its failed state
                       // through the write.
                       if (!out) return "snapshot: cannot write " + path;
                       return "snapshot: " + std::to_string(picture.width()) + "x" + std::to_string(picture.height()) +
                              " written to " + path;
                     });
  console.addCommand("share", "share on|off         share a page instead of the camera on a video call",
                     [](const std::string& args) {
                       std::string why;
                       auto* v = currentVideo("share", &why);
                       if (!v) return why;
                       const std::string a = trimmed(args);
                       if (a != "on" && a != "off") return std::string("share: share on|off");
                       // "on" passes a freshly built page, "off" passes null; the earlier test has
                       // ruled out other words.
                       v->setScreenSharing(a == "on", a == "on" ? sharedPage() : nullptr);
                       return "share: " + a;
                     });
  console.addCommand("share-choice", "share-choice         the screen-share choice (then tap File, PhotoGallery or Cancel)",
                     [](const std::string&) {
                       std::string why;
                       auto* v = currentVideo("share-choice", &why);
                       if (!v) return why;
                       // One command serves both directions, like a button that toggles: while
                       // something is shared it ends the sharing, and only otherwise does it bring
                       // up the choice.
                       if (v->sharing()) {
                         v->didBtnAction({});
                         return std::string("share-choice: sharing ends");
                       }
                       v->screenShareAction();
                       return std::string("share-choice: File, PhotoGallery or Cancel");
                     });
  console.addCommand("key", "key <digits>         press and release keypad keys (0-9 * #) on the call",
                     [](const std::string& args) {
                       std::string why;
                       auto* v = currentVideo("key", &why);
                       if (!v) return why;
                       const std::string digits = trimmed(args);
                       // One wrong character refuses the whole string, so "12a" presses nothing
                       // instead of sending 1 and 2 first.
                       if (digits.empty() || digits.find_first_not_of("0123456789*#") != std::string::npos) {
                         return std::string("key: key <digits of 0-9 * #>");
                       }
                       // One key at a time, as a person presses them: the engine sends one digit's
                       // event at a time (100 ms), so each next key goes a quarter second later.
                       auto& presses = keyPresses();
                       // A new "key" replaces what is left of the last one. If "1234" is still
                       // being entered and "5" arrives, the digits not yet pressed are dropped, so
                       // two sequences never mix. The timers are cancelled before the list lets go
                       // of them.
                       for (auto& t : presses) t->cancel();
                       presses.clear();
                       for (size_t i = 0; i < digits.size(); ++i) {
                         const char d = digits[i];
                         auto press = [d] {
                           std::string gone;
                           // The lambda holds only the digit and looks the call up again when it
                           // runs. If the call screen has closed by then, the press does nothing.
                           if (auto* call = currentVideo("key", &gone)) {
                             call->onTouchDownDTMF(d);
                             call->onTouchUpDTMF();
                           }
                         };
                         if (i == 0) {
                           press();
                         } else {
                           // The delays count from now, not from the previous key, hence the
                           // factor |i|. For "159" the 1 goes at once, the 5 after 250 ms and the
                           // 9 after 500 ms. The reply is returned while these are still waiting.
                           presses.push_back(platform::RunLoop::main().postAfter(kKeyGap * static_cast<int>(i), press));
                         }
                       }
                       return "key: pressed " + digits;
                     });
  console.addCommand("ptz", "ptz                  the pan-pad button of a video call", [](const std::string&) {
    std::string why;
    auto* v = currentVideo("ptz", &why);
    if (!v) return why;
    v->RequestShowControlKeyBoard();
    // The state is read after the request, so the reply tells what the button led to: a visible
    // pad, a question still open with the peer, or neither.
    return std::string(v->padShown() ? "ptz: pad shown" : v->requestPending() ? "ptz: asked the peer" : "ptz: pad hidden");
  });
  console.addCommand("ptz-move", "ptz-move <up|down|left|right>  press a pan-pad arrow", [](const std::string& args) {
    std::string why;
    auto* v = currentVideo("ptz-move", &why);
    if (!v) return why;
    if (!v->padShown()) return std::string("ptz-move: the pad is hidden");
    v->keepMoveAction(trimmed(args));
    return "ptz-move: " + trimmed(args);
  });
  console.addCommand("ptz-release", "ptz-release <up|down|left|right|stop>  release a pan-pad arrow",
                     [](const std::string& args) {
                       std::string why;
                       auto* v = currentVideo("ptz-release", &why);
                       if (!v) return why;
                       // There is no test for a visible pad as in ptz-move, so a release still
                       // gets through when the pad has been hidden while an arrow was held.
                       v->stopMoveAction(trimmed(args));
                       return "ptz-release: " + trimmed(args);
                     });
  console.addCommand("ptz-answer", "ptz-answer <user> accept|refuse  answer a pan-pad request as a monitoring device",
                     [](const std::string& args) {
                       std::istringstream in(args);
                       std::string who, answer;
                       in >> who >> answer;
                       auto idx = sendconsole::conversationOf(who);
                       if (!idx || (answer != "accept" && answer != "refuse")) {
                         return std::string("ptz-answer: ptz-answer <user> accept|refuse");
                       }
                       auto& channel = DQSocket::getTCPScoket();
                       if (!channel.isLogged()) return std::string("ptz-answer: not logged in");
                       // For "accept" this gives {"cmd":"videoPtz","msg":"accept"}. It goes
                       // straight over the channel, so this command needs a login but no call
                       // screen on this side.
                       const std::string json = nlohmann::json{{"cmd", "videoPtz"}, {"msg", answer}}.dump();
                       channel.send800MsgIDDictionary(*idx, 0, json);
                       return "ptz-answer: " + answer + " sent to " + std::to_string(*idx);
                     });
  console.addCommand("video-state", "video-state          the call's video: views, camera, rotation, zoom, pan pad",
                     [](const std::string&) {
                       std::string why;
                       auto* v = currentVideo("video", &why);
                       if (!v) return why;
                       std::ostringstream out;
                       // Either view may be absent, and a dash then takes the place of its text.
                       out << "video: display " << (v->display() ? v->display()->visibleText() : "-") << "; preview "
                           << (v->preview() ? v->preview()->visibleText() : "-") << "; camera " << v->currentCamId()
                           << "; orientation " << v->orientationNum() << "; rotation " << v->deviceRotation() << "; zoom " << v->lastScaleValue() << "; pad "
                           << (v->padShown() ? "shown" : "hidden") << "; sharing " << (v->sharing() ? "on" : "off")
                           << "; agree " << Preference::readInt("Agree");
                       return out.str();
                     });
}

}  // namespace cli
