// DQServerDispatch: the case set of the server's commands after login.
#include "service/server_dispatch.h"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "channel/dq_socket.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "service/sms_language.h"
#include "service/sms_parse.h"
#include "store/db_manager.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "utils/ns_strings.h"

namespace {

constexpr const char* kTag = "DQSocket";

std::mutex g_ackMu;
std::condition_variable g_ackCv;
// Acknowledgement threads that have not finished yet, counted for the whole process and not per
// dispatcher. Guarded by g_ackMu; g_ackCv is signalled at each decrease.
int g_acks = 0;

void notify(const char* name, const char* code) {
  platform::NotificationCenter::defaultCenter().post(name, nullptr, code);
}

std::string hex(uint32_t v) {
  return nsstr::hex32(int32_t(v));
}

// The missed-call notice of a call that rang in the background and ended unanswered.
void presentMissedCallNotice(int32_t caller) {
  // The nickname is copied out inside withUsers, so the notice is built from the copy. A caller
  // who is not in the list gives an empty nickname, and the notice is still shown.
  const std::string nickname = DQLock::withUsers([&] {
    auto user = AllUsers::getUser(caller);
    return user ? user->nickname() : std::string();
  });
  ui::Application::shared().presentLocalNotificationNow(
      {{"alertBody", ui::localizedFormat("YouGotMissedCallFrom", nickname)},
       {"alertAction", ui::localizedText("View")},
       {"soundName", "default"},
       {"userInfo", {{"idx", caller}, {"type", "0"}}}});
}

}  // namespace

DQServerDispatch::DQServerDispatch(DQSocket& socket, DQSmsParse& parser,
                                   DQServerDispatchHooks hooks)
    : socket_(socket), parser_(parser), hooks_(std::move(hooks)) {}

int DQServerDispatch::acksInFlight() {
  std::lock_guard lock(g_ackMu);
  return g_acks;
}

// Blocks the calling thread until the count reaches 0. It does not hold off new acknowledgements,
// so it covers those dispatched before the call.
void DQServerDispatch::waitForAcks() {
  std::unique_lock lock(g_ackMu);
  g_ackCv.wait(lock, [] { return g_acks == 0; });
}

void DQServerDispatch::recvAck(int32_t rowid, platform::WallTime date) {
  // Only this device's own sent messages are marked: an acknowledgement names our row id, never
  // one of the rows we received.
  if (!DBManager::sharedService().msgDB_updateSentStatusWithValAndDate(rowid, 1, date)) {
    ZLOGD(kTag) << "recvAckRowId " << nsstr::hex32(rowid) << " names no sent message";
    return;
  }
  ZLOGD(kTag) << "recvAckRowId " << nsstr::hex32(rowid);
}

// Takes a row id and a date, both hexadecimal, from the command and hands them to recvAck on a
// thread of its own. Codes 230 and 240 carry them in the last two fields, so a command ending in
// "/1f/64" means row 31 and second 100; the other codes carry them in fields 3 and 4. A command
// with too few fields or a malformed number is dropped without a notification.
void DQServerDispatch::acknowledged(const std::string& text, int code) {
  auto f = smslang::split(text, "/");
  std::optional<uint32_t> rowid, date;
  if (code == 230 || code == 240) {
    if (f.size() < 3) return;
    rowid = smslang::strictHex(f[f.size() - 2]);
    date = smslang::strictHex(f.back());
  } else {
    ZLOGI(kTag) << code << " Received";
    if (f.size() < 5) return;
    rowid = smslang::strictHex(f[3]);
    date = smslang::strictHex(f[4]);
  }
  if (!rowid || !date) return;
  // The size test above guarantees that f[1] exists. This branch only decides on a push; the row
  // is marked further down whether or not one is sent.
  if (code == 240 && *rowid >= 2 && f[1] == "i") {
    DQMsg m = DBManager::sharedService().msgDB_getMsgFromID(*rowid);
    ZLOGD(kTag) << "msg.c " << m.idx;
    const int32_t peer = socket_.bufferedIdx();
    const std::string content = m.content.value_or("");
    // Call invitations are not pushed. Otherwise the stored message must belong to the channel's
    // current peer or to a group; for a group the push still goes to the peer, not to the group
    // index.
    if (content.rfind("[<CallFrom>]", 0) != 0 && (m.idx == peer || DQSocket::isGroupIdx(m.idx)) &&
        hooks_.appPush) {
      hooks_.appPush(peer, 200, content);
    }
  }
  {
    std::lock_guard lock(g_ackMu);
    // Counted before the thread starts. Counting inside the thread would let waitForAcks see 0 and
    // return while the write had yet to begin.
    ++g_acks;
  }
  // The row and date are captured by value and recvAck is static, so the thread does not touch
  // this dispatcher and may outlive it.
  std::thread([row = int32_t(*rowid), when = platform::WallTime(std::chrono::seconds(*date))] {
    recvAck(row, when);
    // Taken only after recvAck has returned, so the store write does not hold up other
    // acknowledgements or acksInFlight.
    std::lock_guard lock(g_ackMu);
    --g_acks;
    g_ackCv.notify_all();
  }).detach();
  // Posted once the thread is started, not once the row is written; waitForAcks is the call that
  // waits for the write.
  platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 0);
}

// Routes on the number that opens the text; an unlisted code is ignored. Each case checks its
// field count before it reads a field, because the texts come from the network and may be cut
// short.
void DQServerDispatch::dispatch(const std::string& text) {
  const int code = smslang::leadingCode(text);
  switch (code) {
    case 160: {
      // The server is kept before the notice: its observers read it.
      auto f = smslang::split(text, "/");
      if (f.size() >= 2) socket_.setRemoteSipServer(f[1]);
      notify("LINE_NOTIF", "2");
      return;
    }
    case 210: {
      // The part after the last slash, or the whole text when there is none.
      const std::string last =
          text.substr(text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1);
      // The acknowledgement goes first, before any rule looks at the message (the sender resends
      // what is not acknowledged).
      if (!last.empty() && last[0] == '`' && text.find("[<NEW") == std::string::npos &&
          text.find("(iPh)<Z>4") == std::string::npos) {
        // A leading backtick marks a message that wants an acknowledgement, and the hexadecimal
        // row id follows it: "`2f" names row 47. The 220 answer carries the sender, my own index
        // and that row. If either number is malformed no answer goes out, but the message is still
        // parsed.
        auto f = smslang::split(text, "/");
        auto sender = f.size() >= 2 ? smslang::strictHex(f[1]) : std::nullopt;
        auto row = smslang::strictHex(last.substr(1));
        if (sender && row) {
          socket_.writeSignal("220/" + hex(*sender) + "/" + nsstr::hex32(socket_.myIDX()) + "/" +
                              hex(*row));
        }
      }
      // This control message ends here and does not reach the parser. As it starts with "<Z>" and
      // not with a backtick, the block above has not acknowledged it.
      if (last.rfind("<Z>[<activeCall>]", 0) == 0) {
        ZLOGI(kTag) << ">>>>>>>[<activeCall>]";
        socket_.setCallRequestPending(false);
        return;
      }
      parser_.parse(text);
      return;
    }
    case 230:
    case 240:
    case 830:
    case 880:
      acknowledged(text, code);
      return;
    case 730: {
      ZLOGI(kTag) << "730";
      notify("LINE_NOTIF", "3");
      notify("LINE_STATUS", "3");
      socket_.setCalleeReady(true);
      socket_.setCallRequestPending(false);
      auto f = smslang::split(text, "/");
      // An unset hook counts as no call screen. Without a screen nothing here could carry the call
      // on, so the peer named in field 1 is told to end it.
      const bool screen = hooks_.callScreenLoaded && hooks_.callScreenLoaded();
      if (!screen && f.size() >= 2) {
        if (auto peer = smslang::strictHex(f[1])) socket_.sendCallTerminateTo(int32_t(*peer));
      }
      return;
    }
    case 750: {
      notify("LINE_NOTIF", "13");
      socket_.setCallRequestPending(false);
      auto f = smslang::split(text, "/");
      // The caller as a plain number (GCC's optimiser takes an optional here for uninitialised).
      bool haveCaller = false;
      uint32_t caller = 0;
      // A missing or malformed field leaves caller at 0: then no missed-call notice is shown and
      // the original-caller branch below cannot match.
      if (auto hex = f.size() >= 2 ? smslang::strictHex(f[1]) : std::nullopt) {
        haveCaller = true;
        caller = *hex;
      }
      const bool active = !hooks_.applicationActive || hooks_.applicationActive();
      // Read into a local before any branch, because the case ends by forgetting this value on the
      // socket.
      const int32_t ringing = socket_.getCurrentCallNotification();
      if (!active && ringing != 0) {
        // The call that rang in the background has ended: its notice says it was missed.
        if (hooks_.cancelRingingNotification) hooks_.cancelRingingNotification(ringing);
        if (haveCaller) presentMissedCallNotice(int32_t(caller));
        ZLOGI(kTag) << "cancelLocalNotification " << ringing;
        socket_.isBackgroundCallReset();
      } else if (caller != 0 && int32_t(caller) == socket_.originalCaller()) {
        socket_.setBIcomingRinging(false);
        // Back to 0, the value for no caller, so a repeated 750 does not end the call twice. This
        // is also why the branch requires a caller other than 0: an absent one would equal the
        // cleared value.
        socket_.setOriginalCaller(0);
        // In a conference only the ringing state is cleared; the line-end notices and the
        // hanging-up hook are left out, as one caller leaving does not end the call.
        if (!(hooks_.conferenceMode && hooks_.conferenceMode())) {
          platform::NotificationCenter::defaultCenter().post("LINE_END");
          if (hooks_.setHangingUp) hooks_.setHangingUp();
          ZLOGI(kTag) << "750 from original received";
          notify("LINE_NOTIF", "15");
        }
      }
      socket_.forgetCurrentCallNotification();
      return;
    }
    case 780:
      socket_.setCallRequestPending(false);
      platform::NotificationCenter::defaultCenter().post("LINE_BUSY");
      return;
    case 790: {
      notify("LINE_NOTIF", "14");
      notify("LINE_STATUS", "14");
      auto f = smslang::split(text, "/");
      if (socket_.callRequestCounter() == 0 && f.size() >= 2) {
        // Set here before the thread starts; 730, 750, 780 and the active-call message of 210
        // clear it again.
        socket_.setCallRequestPending(true);
        std::string peer = std::to_string(socket_.bufferedIdx());
        DQSocket* s = &socket_;
        // The push fallback pauses between its sends: off the loop thread.
        std::thread([s, peer] { s->sendApplePush(peer); }).detach();
      }
      return;
    }
    case 810: {
      auto f = smslang::split(text, "/");
      if (f.size() < 5) return;
      auto sender = smslang::strictHex(f[1]);
      auto row = smslang::strictHex(f[3]);
      if (sender && row) {
        // The acknowledgement goes out before parsing, as for 210. A malformed number suppresses
        // only this answer, while too few fields drop the whole command.
        socket_.writeSignal("820/" + hex(*sender) + "/" + nsstr::hex32(socket_.myIDX()) + "/" +
                            hex(*row));
      }
      parser_.parse800(text);
      return;
    }
    case 860: {
      auto f = smslang::split(text, "/");
      if (f.size() < 5) return;
      auto a = smslang::strictHex(f[1]), b = smslang::strictHex(f[2]), c = smslang::strictHex(f[3]),
           d = smslang::strictHex(f[4]);
      // The 870 answer repeats all four numbers, so one malformed number means no answer; parse850
      // still gets the text.
      if (a && b && c && d) {
        socket_.writeSignal("870/" + hex(*a) + "/" + hex(*b) + "/" + hex(*c) + "/" + hex(*d));
      }
      parser_.parse850(text);
      return;
    }
    case 890:
      parser_.parse890(text);
      return;
    default:
      return;
  }
}
