// The send path: the send step that stores and sends a user's text, and the pending sender that
// resends what the server has not acknowledged, then fails it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "channel/dq_socket.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "service/sms_language.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "utils/network_state.h"

namespace {

// Stores outgoing texts as rows, sends them and follows up on those that stay pending.
// sendTextMessage checks a text, has it cut into pieces measured against the frame limit, and
// inserts a row for each piece before sending it, because the row id goes out with the text. Six
// seconds after the last send a timer starts a pass over the pending rows: a row not yet resent
// goes out again and has its pending flag raised, one already flagged is failed with status 2.
// Unless stopped, a pass that had work schedules another seven seconds later; the chain ends when
// no row is pending or the network is gone.
constexpr const char* kTag = "DQService";

// Up while a pass of the pending sender runs (process-wide).
std::atomic<bool> gSendingPending{false};

// -1 prints as ffffffff, the eight digits that splitForFrames reserves for a row id.
std::string hex(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<uint32_t>(v));
  return buf;
}

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// True when |s| is well-formed UTF-8 (no overlong or surrogate check: the receiver only needs
// whole characters).
bool wholeCharacters(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xE5 shifted right by four is 0xE, so three bytes. A
    // continuation byte in the lead position, or a character cut off at the end of the text, makes
    // the check fail.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if (!isContinuation(static_cast<unsigned char>(s[i + k]))) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

// "hello" with row 26 gives "hello/`1a".
std::string DQService::text200(const std::string& content, int32_t rowId) {
  return content + "/`" + hex(rowId);
}

std::string DQService::dictionary850(const std::string& content, const std::string& url, int kind,
                                     const std::string& cmd, const std::string& path) {
  // ordered_json keeps the keys in the order they are set here. dump() throws on a string that is
  // not valid UTF-8, so a piece must not end inside a character.
  nlohmann::ordered_json d;
  d["ct"] = content;
  d["url"] = url;
  d["at"] = kind;
  d["cmd"] = cmd;
  d["path"] = path;
  return d.dump();
}

// Candidates are measured in the form they are sent in, the dictionary for a group and the text
// with its row suffix otherwise, so the wrapping counts towards the limit too. An empty result
// makes sendTextMessage store and send nothing.
std::vector<std::string> DQService::splitForFrames(const std::string& text, bool group) {
  // The widest row id stands in for the one the row will get.
  auto fits = [group](const std::string& piece) {
    if (group)
      return DQSocket::relayedLength850(dictionary850(piece, "", 0, "", "")) <=
             DQSocket::kMaxRelayedText;
    return DQSocket::relayedLength200(text200(piece, -1)) <= DQSocket::kMaxRelayedText;
  };
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < text.size()) {
    // The longest prefix ending on a character boundary that fits: binary search on its length.
    size_t lo = 0, hi = text.size() - at;
    while (lo < hi) {
      size_t mid = (lo + hi + 1) / 2;
      size_t end = at + mid;
      while (end > at && end < text.size() && isContinuation(static_cast<unsigned char>(text[end])))
        --end;
      if (end > at && fits(text.substr(at, end - at)))
        lo = mid;
      else
        hi = mid - 1;
    }
    size_t end = at + lo;
    while (end > at && end < text.size() && isContinuation(static_cast<unsigned char>(text[end])))
      --end;
    if (end == at) return {};  // not even one character fits
    pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

bool DQService::textAllowed(const std::string& text) {
  return !text.empty() && wholeCharacters(text) && smslang::userTextAllowed(text);
}

// A group message passes the row id as an argument of its own; a direct one carries it inside the
// text.
void DQService::sendStoredText(const DQMsg& m) {
  auto& h = hooks();
  const std::string content = m.content.value_or("");
  if (m.groupid > 0) {
    if (h.sendMessage850) h.sendMessage850(m.groupid, m._id, dictionary850(content, "", 0, "", ""));
  } else if (h.sendMessage200) {
    h.sendMessage200(m.idx, text200(content, m._id));
  }
}

// Returns the ids of the stored rows in piece order; a refused text gives an empty list.
std::vector<int32_t> DQService::sendTextMessage(int32_t idx, const std::string& text) {
  if (!textAllowed(text) || idx <= 0) {
    ZLOGI(kTag) << "send refused: " << text.size() << " bytes to " << idx;
    return {};
  }
  // Group indexes lie above kGroupBase: kGroupBase + 7 is group 7. The row keeps the full index in
  // idx and the bare number in groupid, by which the senders choose the message form.
  const bool group = idx > smslang::kGroupBase;
  const int32_t groupId = group ? idx - smslang::kGroupBase : 0;
  auto pieces = splitForFrames(text, group);
  std::vector<int32_t> rows;
  auto& db = DBManager::sharedService();
  for (auto& piece : pieces) {
    DQMsg m;
    m.idx = idx;
    m.type = 2;
    m.status = 0;
    m.read = 1;
    m.pending = 0;
    m.groupid = groupId;
    m.content = piece;
    m.date = std::chrono::system_clock::now();
    m.localDate = m.date;
    const auto row = static_cast<int32_t>(db.msgDB_insertDQMsg(m));
    // Stopping here keeps later pieces from going out past a missing one. Rows already sent stay
    // in the result and still get their response check.
    if (row <= 0) {
      ZLOGE(kTag) << "send: the row was not stored (" << piece.size() << " bytes to " << idx << ")";
      break;
    }
    rows.push_back(row);
    ZLOGI(kTag) << "send row " << row << ": " << piece.size() << " bytes to " << idx;
    m._id = row;
    sendStoredText(m);
  }
  if (!rows.empty()) armResponseCheck();
  return rows;
}

// Cancelling the earlier timer makes the six seconds count from the last send, so a burst of
// messages shares one check.
void DQService::armResponseCheck() {
  std::lock_guard lock(responseMu_);
  if (responseTimer_) responseTimer_->cancel();
  responseTimer_ = platform::RunLoop::main().postAfter(
      std::chrono::seconds(6), [this, alive = alive_] {
        // The flag is held by the callback itself, so it can be read even if the service has gone;
        // no member may be touched before this test.
        if (!*alive) return;
        {
          std::lock_guard l(responseMu_);
          // Cleared as the timer fires, so responseCheckArmed reports only one that is still
          // waiting.
          responseTimer_.reset();
        }
        sendPendingMessageThreadCall();
      });
}

bool DQService::responseCheckArmed() const {
  std::lock_guard lock(responseMu_);
  return responseTimer_ != nullptr;
}

void DQService::releaseResponseCheck() {
  std::lock_guard lock(responseMu_);
  if (responseTimer_) responseTimer_->cancel();
  responseTimer_.reset();
}

// The scheduler's entry: the pass runs on a worker of its own, so that leaving the service stops
// its waits.
void DQService::sendPendingMessageThread() { sendPendingMessageThreadCall(); }

void DQService::sendPendingMessageThreadCall() {
  spawnTask("sendPendingMessageThread",
            [this](std::stop_token stop) { sendPendingMessageThread(stop, std::nullopt); });
}

void DQService::sendPendingMessageThread(std::stop_token stop, std::optional<DQMsg> handed) {
  ZLOGI(kTag) << "isSendingPending " << int(gSendingPending.load());
  // exchange tests and claims the flag in one step, so two callers cannot both enter. Each later
  // return has to clear it, or no further pass could run in this process.
  if (gSendingPending.exchange(true)) return;
  auto& h = hooks();
  const bool online = h.internetAvailable ? h.internetAvailable() : DQNetInfo::InternetAvailable();
  if (!online) {
    gSendingPending.store(false);
    return;
  }
  auto& db = DBManager::sharedService();
  std::vector<DQMsg> list;
  // A handed message skips the database and the pending test, so it is sent whatever its flag
  // says.
  if (handed) {
    list.push_back(*handed);
  } else {
    const auto rows = db.msgDB_getPendingMsg();
    if (rows.empty()) {
      gSendingPending.store(false);
      return;
    }
    ZLOGI(kTag) << "sendPendingMessageThread " << rows.size();
    auto fail = [&](const MsgRecord& r) {
      ZLOGI(kTag) << "PENDING updated status to 2";
      const auto id = static_cast<int32_t>(r._id.value_or(0));
      // A NULL date reads as 1970, as a date that is no number does.
      db.msgDB_updateStatusWithValAndDate(id, 2, r.date.value_or(DbDate{}));
      platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 1);
    };
    for (const auto& r : rows) {
      // A flag of 1 or more shows that an earlier pass already resent the row. For a single text
      // whose flag goes from 0 to 1, the resend comes about 6 s after the send and the failure at
      // about 6 + 2 + 7 = 15 s.
      if (r.pending.value_or(0) >= 1) {
        fail(r);
        continue;
      }
      DQMsg m = dqmsg::fromRecord(r);
      if (m.attachment != 0 && !m.remote) {
        ZLOGI(kTag) << "m.remote is null";
        // Left alone while an upload for its kind is in flight; failed once none is.
        if (!checkIfStillUploading(m.attachment)) fail(r);
        continue;
      }
      list.push_back(std::move(m));
    }
  }
  if (!list.empty()) {
    const std::string serverHex = Preference::readString("myLocalPhpServerHex").value_or("");
    for (auto& t : list) {
      if (stop.stop_requested()) break;
      const std::string content = t.content.value_or("");
      if (t.attachment == 0) {
        if (t.groupid <= 0) {
          if (h.sendMessage200) h.sendMessage200(t.idx, text200(content, t._id));
        } else if (h.sendMessage850) {
          h.sendMessage850(t.groupid, t._id,
                           dictionary850(content, "", 0, t.pending == -1 ? "groupUpdate" : "", ""));
        }
      } else if (t.remote) {
        if (t.groupid > 0 && h.sendMessage850) {
          h.sendMessage850(t.groupid, t._id,
                           dictionary850(content, t.url.value_or(""), t.attachment, "", *t.remote));
        }
        if (t.groupid <= 0 && h.sendMessage200) {
          // A stored file message ends in "\n" + its name; the first send did not carry that line,
          // so neither does a resend (the receiver adds it back).
          std::string text = content;
          if (t.attachment == 8 && t.attachPath) {
            auto slash = t.attachPath->rfind('/');
            std::string line =
                "\n" +
                (slash == std::string::npos ? *t.attachPath : t.attachPath->substr(slash + 1));
            if (text.size() >= line.size() &&
                text.compare(text.size() - line.size(), line.size(), line) == 0) {
              text.resize(text.size() - line.size());
            }
          }
          h.sendMessage200(t.idx, attachedText(text, t.attachment, *t.remote, serverHex, t._id));
        }
      } else {
        // Only a handed message gets here: the loop over stored rows drops attachments that have
        // no remote.
        sendAttachedMessage(t);
      }
      // Raised after the attempt whether or not a hook was there to take it; the next pass judges
      // the row by this flag.
      db.msgDB_increaseMsgPendingFlag(t._id);
      sleep(stop, 2.0);
    }
    list.clear();
  }
  // Released before the follow-up is scheduled, since that pass has to claim it again, and before
  // the stop test, so a stopped pass gives it back too.
  gSendingPending.store(false);
  if (stop.stop_requested()) return;
  spawnTask("sendPendingMessageThread", [this](std::stop_token s) {
    sleep(s, 7.0);
    if (!s.stop_requested()) sendPendingMessageThread(s, std::nullopt);
  });
}
