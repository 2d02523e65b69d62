// DQSmsParse: the receiver of the message language. It turns delivered 210 texts and the JSON
// commands 810, 860 and 890 into stored messages or actions, and downloads their attachments.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/clock.h"
#include "platform/threads.h"
#include "store/dqmsg.h"

namespace smslang {
struct Message210;
}

class ZunaUser;

// How one delivered text settled. Every result is final when the call returns, so a caller
// that deletes records on the server (the offline list) deletes only settled ones.
enum class DQParseResult {
  Stored,     // a new message row was written
  Duplicate,  // the same message was stored before; nothing written
  Dropped,    // ignored or refused by a rule (short text, stranger, block list, deleted group…)
  Consumed,   // a command that acted and is not stored as a message
  Failed,     // the store could not write the row
};
const char* toString(DQParseResult r);

// Told about control texts and download progress; every method is optional.
class DQsmsParseDelegate {
 public:
  virtual ~DQsmsParseDelegate() = default;
  virtual void updataProgress(float) {}
  virtual void someOneRejectYou(const std::shared_ptr<ZunaUser>&) {}
  virtual void someOneAgreeYou(const std::shared_ptr<ZunaUser>&) {}
  virtual void someOneTimeOut(const std::shared_ptr<ZunaUser>&) {}
  virtual void someOneBusyNow(const std::shared_ptr<ZunaUser>&) {}
  // ":-) Leave u? :-)" from |sender| (a conference member leaves the room).
  virtual void someOneLeaves(int32_t sender) { (void)sender; }
  // A "videoPtz" command from |sender| with its "msg" text ("request", "accept", anything else;
  // empty for a move command). By default "accept" shows the pan pad, a request or a move is no
  // answer, and any other text refuses.
  virtual void videoPtzFrom(int32_t sender, const std::string& msg) {
    (void)sender;
    if (msg == "accept") {
      showTheControlKeyboard();
    } else if (msg != "request" && !msg.empty()) {
      canNotShowTheControlKeyboard();
    }
  }
  virtual void showTheControlKeyboard() {}
  virtual void canNotShowTheControlKeyboard() {}
};

// What the parser asks of the channel, the call screens and the group service. Unset hooks
// answer as a foreground device with nothing running and log the call.
struct DQSmsParseHooks {
  std::function<bool()> applicationActive;
  std::function<bool()> callScreenLoaded;
  // DQConnection::sendMessage200: the busy answer to a conference invitation.
  std::function<bool(int32_t peer, const std::string& content)> send200;
  // What this device sent that answers are checked against (the channel's 200 writer keeps it).
  std::function<bool(int32_t peer)> sentHomeGuardCommandTo;
  std::function<std::optional<platform::WallTime>(int32_t peer)> lastLocationSharingRequestTo;
  // The call engine: join a conference room (number, display name, room).
  std::function<void(const std::string& number, const std::string& name, int32_t room)>
      joinConference;
  // The application delegate: take a call announced by a call notice.
  std::function<void(int32_t caller, const std::string& nickname)> startCallFromPush;
  // The command of the push that launched the application (700: a call).
  std::function<int()> launchPushCommand;
  // The application delegate: enter a conference announced by an invitation in the offline list.
  std::function<void(int32_t sender, const std::string& text)> startConferenceFromPush;
  // A chat page exists (MsgPageBoard::instance).
  std::function<bool()> chatPageExists;
  // GroupService: delete a group locally; reload a group (removed member indexes or none).
  std::function<void(int32_t groupId, const std::string& name)> deleteGroupFromDB;
  std::function<void(int32_t groupId, const std::optional<std::vector<int32_t>>& removed)>
      reloadGroup;
};

// A download request: the attachment's URL, its file name under Documents and the message.
struct DQDownloadRequest {
  std::string remoteURL;
  std::string asFile;
  DQMsg msg;
};

// Process-wide, created on first use. parse, parse800, parse850 and parse890 run on the caller's
// thread (the main thread for server commands) and settle their message before returning;
// downloads run on threads of their own, tracked so tests and shutdown can wait for them.
class DQSmsParse {
 public:
  static DQSmsParse& shareInstance();
  static void setHooks(DQSmsParseHooks hooks);
  // Waits for running downloads and forgets the object (tests).
  static void resetForTesting();

  void setDelegate(DQsmsParseDelegate* d) { delegate_.store(d); }
  DQsmsParseDelegate* delegate() const { return delegate_.load(); }

  // ---- 210 and the message language
  DQParseResult parse(const std::string& text);
  bool duplicateCheck(int32_t idx, int32_t rowid, const std::string& content);
  // Checks and stores in one facade operation: Stored, Duplicate or Failed (Dropped for none).
  DQParseResult storeDB(const DQMsg* m);
  // Marker commands; true when the text was consumed (see the table in the source).
  bool parseCommands(const std::string& text, int32_t sender);
  void parseCommandsNewUserJoins(const std::string& part1, const std::string& address,
                                 const std::string& nickname);
  static void updateGuardArrray(const nlohmann::json& status);
  // The application became active: joins a conference whose invitation arrived in the background.
  void enterChatroomFromBackground();
  bool activeCallConference() const { return activeCallConference_.load(); }
  static void updateSensorsArrray(const nlohmann::json& status);

  // ---- JSON commands
  DQParseResult parse800(const std::string& text);
  bool parseJsonCommands(const nlohmann::json& dict, int32_t idx);
  DQParseResult parse850(const std::string& text);
  DQParseResult parse890(const std::string& text);

  // ---- the offline list (the reply of the offline-message request)
  // Handles the records last first and asks the service to delete the settled ones (handled,
  // or stored, duplicate or dropped); records whose store failed stay on the server. Returns the
  // identifiers sent for deletion, in that order.
  std::vector<int64_t> parseOfflineMsg(const std::string& text);

  static int undownloadedAttachments(int kind);
  static int downloadedAttachments(int code);

  // ---- attachment downloads
  // Starts downloadAttachThread on a tracked thread.
  void startDownload(DQDownloadRequest request);
  void downloadAttachThread(const DQDownloadRequest& request);
  // A new attempt from the chat bubble: clears the name's mark, then downloads.
  void downloadAttachThreadCall(DQDownloadRequest request);
  // 0: registered already (check set); 1: removed, or absent with remove set; 2: added.
  int downloadManagerDuplicateCheckRemove(const std::string& name, bool check, bool remove);
  bool updateAttachMsgDB(const DQMsg& m);
  // Blocking fetch of |url| written atomically to |path|; true only for a complete transfer.
  static bool downloadAttachAsFile(const std::string& url, const std::string& path);
  // Whether attachments may come from |hostPort| (the HTTP API host, the own attachment server
  // and the configured extra hosts).
  static bool attachmentHostAllowed(const std::string& hostPort);
  // Blocks until no download runs (tests, shutdown).
  void waitForDownloads();
  // Starts the download of |request| only when none is pending or done for its file in this
  // run; false when one is. The mark is taken before the thread starts, so repeated calls start
  // one download.
  bool downloadUnlessPending(DQDownloadRequest request);
  // Listeners of one file's finished download (beside the one delegate): |done| runs on the
  // download's thread with 1 when |file| has arrived. The token removes it; removing twice or
  // an unknown token does nothing.
  using ProgressToken = uint64_t;
  ProgressToken addProgressListener(std::string file, std::function<void(float)> done);
  void removeProgressListener(ProgressToken token);
  size_t progressListenerCount();
  // True once a download of |file| finished in this run (a listener added later hears nothing).
  bool downloadFinished(const std::string& file);

 private:
  DQSmsParse() = default;
  struct Parsed;
  DQParseResult finish210(Parsed& p);
  std::string missedRemindText(const std::string& text, int32_t idx, std::optional<uint32_t> time);
  bool strangerRule(int32_t sender, bool viaGroupHeader, int32_t groupId);
  // Stores a stranger's chat message as received, unshown and not fetched.
  DQParseResult keepFromStranger(const smslang::Message210& m);
  bool conferenceInvitation(const std::string& text, int32_t sender, std::optional<uint32_t> time);
  void callNotice(int32_t sender, std::optional<uint32_t> time);
  static bool applicationActive();
  void deleteGroup(int32_t groupId, const std::string& name);
  void reloadGroup(int32_t groupId, const std::optional<std::vector<int32_t>>& removed);
  bool prepareAttachment(DQMsg& m, int kind, const std::vector<std::string>& parts,
                         const std::string& text, std::optional<DQDownloadRequest>* download);

  std::atomic<DQsmsParseDelegate*> delegate_{nullptr};
  std::atomic<bool> activeCallConference_{false};
  std::mutex confMu_;
  std::optional<std::tuple<std::string, std::string, int32_t>> confCallDict_;  // number, name, room
  platform::SerialQueue downloadQueue_{"downloadQueue"};
  std::vector<std::string> inProgress_;  // downloadQueue_ only
  std::mutex threadsMu_;
  // Local names given to received files in this run (a file may not be on disk yet).
  std::mutex namesMu_;
  std::set<std::string> namesGiven_;
  // The local name of a received file stored as |stored|: the sender's name (up to the stored
  // name's last "_", extension kept) while no other file has it, else that name with the stored
  // name's unique part before the extension.
  std::string localFileName(const std::string& stored);
  std::condition_variable threadsCv_;
  int running_ = 0;
  // The download once the file's mark is held.
  void downloadMarked(const DQDownloadRequest& request);
  void startThread(DQDownloadRequest request, bool marked);
  std::mutex listenersMu_;
  ProgressToken nextListener_ = 1;
  std::vector<std::tuple<ProgressToken, std::string, std::function<void(float)>>> listeners_;
  std::set<std::string> finished_;  // listenersMu_
};
