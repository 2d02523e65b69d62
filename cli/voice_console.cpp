/*
 * Records and plays voice memos by driving the same panels and players that the screens use.
 * Recording needs a chat page that is already loaded: one command opens a panel over it, and a
 * later "done" or "cancel" taps that panel's button. The two kinds of recording are tracked apart,
 * the plain memo through the chat page's recorder and the MP3 memo through a weak reference kept
 * here. Playback goes through the floating player for a file and through the service for a memo
 * taken from a conversation.
 */
#include "cli/voice_console.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "cli/console.h"
#include "cli/send_console.h"
#include "messaging/msg_page_board.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/dqmsg.h"
#include "store/row_records.h"
#include "voice/memo_views.h"
#include "voice/mq_recorder.h"
#include "voice/voice_memos.h"

namespace cli {
namespace {

// The second search cannot fail, since a character that is not blank was found. For " a b " the
// ends are 1 and 3, so three characters are kept and the inner blank stays.
std::string trimmedArgs(const std::string& s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Weak, so this slot does not keep a closed panel alive; lock() gives null once it is gone.
std::weak_ptr<MQRecorderView>& shownMp3Panel() {
  static std::weak_ptr<MQRecorderView> v;
  return v;
}

// Taps Done or Cancel of |panel|.
template <class Panel>
std::string tap(const std::shared_ptr<Panel>& panel, const std::string& what, const char* cmd) {
  if (!panel) return std::string(cmd) + ": no recording panel is open";
  // The casts give both branches one type, so done() and cancel() may return different button
  // classes. The tap is sent as a control event, so the button's own handlers do the work.
  auto& button = what == "done" ? static_cast<ui::Button&>(panel->done()) : static_cast<ui::Button&>(panel->cancel());
  button.sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  return what == "done" ? "memo finishing" : "memo dropped";
}

std::string memo(const std::string& args) {
  const std::string what = trimmedArgs(args);
  if (what == "done" || what == "cancel") return tap(shownChatPageRecorder(), what, "memo");
  if (!what.empty()) return "memo: memo, memo done or memo cancel";
  auto page = MsgPageBoard::instance();
  if (!page || !page->isViewLoaded()) return "memo: no chat page is open (chat <user>)";
  if (shownChatPageRecorder()) return "memo: a recording is open";
  page->openRecorder();
  openChatPageRecorder(page);
  return "recording: memo done to send it, memo cancel to drop it";
}

std::string mp3memo(const std::string& args) {
  const std::string what = trimmedArgs(args);
  if (what == "done" || what == "cancel") {
    auto open = shownMp3Panel().lock();
    // A panel can outlive its removal from the screen while something still holds it, so it counts
    // as open only with a superview.
    return tap(open && open->superview() ? open : nullptr, what, "mp3memo");
  }
  char* end = nullptr;
  const long idx = std::strtol(what.c_str(), &end, 10);
  if (what.empty() || *end != '\0' || idx <= 0) return "mp3memo: mp3memo <user>, mp3memo done or mp3memo cancel";
  auto page = MsgPageBoard::instance();
  // The number must be that of the chat on screen, because the panel below is opened with the
  // page's own user and group.
  if (!page || !page->isViewLoaded() || page->currentUserIdx() != idx) return "mp3memo: open the chat first (chat <user>)";
  if (auto open = shownMp3Panel().lock(); open && open->superview()) return "mp3memo: a recording is open";
  page->openRecorder();
  shownMp3Panel() = openMp3MemoPanel(*page->view(), page->currentUserIdx(), page->mGroupID(), chatPageRecorderOwner(page));
  return "recording an MP3 memo: mp3memo done to send it, mp3memo cancel to drop it";
}

std::string playmemo(const std::string& args) {
  const std::string what = trimmedArgs(args);
  if (what == "stop") {
    auto p = currentVoicePlayer();
    if (!p) return "playmemo: nothing plays";
    p->finishPlaying();
    return "stopped";
  }
  if (what.rfind("from ", 0) == 0) {
    // As a tap on the newest voice memo bubble of the conversation: the service's voice player.
    const std::string who = trimmedArgs(what.substr(5));
    auto idx = sendconsole::conversationOf(who);
    if (!idx) return "playmemo: no user \"" + who + "\"";
    if (!DQService::exists()) return "playmemo: not logged in";
    // A row without an attachment value counts as 0 and is passed over. The first row with the
    // value 1 is played and ends the search.
    for (const auto& row : DBManager::sharedService().msgDB_fetchAllWithLimit(*idx, 0)) {
      if (row.attachment.value_or(0) != 1) continue;
      DQService::sharedService().playVoiceMsg(dqmsg::fromRecord(row));
      return "playing the memo of " + who;
    }
    return "playmemo: no voice memo from " + who + " is here";
  }
  if (!showVoicePlayer(what, nullptr)) return "playmemo: a plain file name of Documents, from <user>, or stop";
  return "playing " + what;
}

}  // namespace

void addVoiceCommands(Console& console) {
  console.addCommand("memo", "memo [done|cancel]   record a voice memo on the open chat page; send or drop it", memo);
  console.addCommand("mp3memo", "mp3memo <user>|done|cancel  record an MP3 memo for the open chat; send or drop it",
                     mp3memo);
  console.addCommand("playmemo", "playmemo <file>|from <user>|stop  play a memo (a file of Documents, or the newest of a chat) in the floating player", playmemo);
}

}  // namespace cli
