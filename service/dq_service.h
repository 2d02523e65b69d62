// DQService: the service singleton of a registered user: its initialisation run, the HTTP API
// calls of the account and the server settings, and the 15 s job scheduler.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "http/http_tool.h"
#include "platform/run_loop.h"
#include "store/dqmsg.h"

namespace ui {
class Window;
}

class DQWheelWaitView;

// The friend map page as the service asks for it: the settings its opener gives it.
struct DQMapRequest {
  int32_t showNumPins = 2;
  bool tracking = true;
  int32_t currentUserIdx = 0;
  // Degrees, in the map's datum (GCJ-02).
  float lat = 0, lon = 0;
};

// What the service asks of the parts above it (the channel, the call screens, the delegate, the
// message parser). Each hook is optional; an unset hook answers as a device with nothing running
// and logs nothing. The program installs them in startServices(); tests install their own.
struct DQServiceHooks {
  // The signalling channel: DQSocket::login, DQSocket::isLogged, DQConnection::queryStatus.
  std::function<void()> channelLogin;
  std::function<bool()> channelLogged;
  std::function<void()> queryStatus;
  // DQNetInfo::InternetAvailable by default.
  std::function<bool()> internetAvailable;
  // DQCallingBoard::viewLoaded: a call screen exists.
  std::function<bool()> callScreenLoaded;
  // TovoManager::getVoip answers a handle: the VoIP library runs.
  std::function<bool()> voipRunning;
  // The push command that launched the application (0: not launched by a push).
  std::function<int()> launchPushCommand;
  // DQSmsParse::parse: a 210 text handed to the message parser.
  std::function<void(const std::string& text)> parseMessage;
  // The application's short version ("1.4"); "CFBundleShortVersionString".
  std::function<std::string()> appVersion;
  // The application is active (DQAppDelegate::isAppInactive answers NO); default: active.
  std::function<bool()> applicationActive;
  // The conversation of the chat page when one is on screen (MsgPageBoard::instance,
  // isInMsgPageBoard, currentUserIdx).
  std::function<std::optional<int32_t>()> chatOnScreen;
  // Opens the chat page of a user or group conversation (MsgPageBoard through the shell).
  std::function<void(int32_t idx)> openChatPage;
  // The tablet's left-hand tab page: LeftTabbarViewController::refreshWhenNewMsgCome.
  std::function<void()> refreshLeftPane;
  // The walkie-talkie clip queue (DQWTQueue push and pushIDX) and the floating voice player.
  std::function<void(const DQMsg& m, int32_t idx)> queueWalkieTalkieClip;
  // A clip queued while the program is active plays now: the open pop-up plays the queue, or
  // one opens for the clip's sender (DQWTTalkView::clipQueued).
  std::function<void(int32_t idx)> playWalkieTalkieClip;
  std::function<void(const std::string& file)> playVoice;
  // The first of the user's preferred languages ("en").
  std::function<std::string()> preferredLanguage;
  // The radio page or the walkie-talkie pop-up exists; the walkie-talkie client's disconnect.
  std::function<bool()> walkieTalkiePagesOpen;
  std::function<void()> walkieTalkieDisconnect;
  // RateBoard::updateCredit when the credit page exists.
  std::function<void()> creditPageUpdate;
  // Sleeps of the initialisation run and the announcement retries. Must return early when
  // |stop| is requested. The default waits on the real time.
  std::function<void(std::stop_token stop, double seconds)> sleep;
  // DQConnection::sendMessage200:withContent: (the channel sends only while logged in).
  std::function<void(int32_t peer, const std::string& text)> sendMessage200;
  // DQConnection::sendMessage850:msgID:withContent: (group id, row id, dictionary text).
  std::function<void(int32_t groupId, int32_t rowId, const std::string& json)> sendMessage850;
  // Shows the friend map a sharing agreement opens, built by the messaging pages (on the
  // tablet's right-hand navigation). Unset: a phone posts "showTheMapView"; a tablet without a
  // shell logs.
  std::function<void(const DQMapRequest& map)> showMap;
  // Called on the worker that copies a file for an upload, before it copies (tests hold it).
  std::function<void()> fileCopyGate;
  // DQCurrency::getCurrencyFromUSD (the periodic currency job; main thread).
  std::function<void()> currencyFromUSD;
};

class DQService;
class DQStrangerCard;
class ZunaUser;

// What the service asks of the Facebook agent (filled by the third-party sign-in code). Unset:
// the hooks log and do nothing.
class DQFacebookAgentLink {
 public:
  virtual ~DQFacebookAgentLink() = default;
  // FacebookAgent::setRegisterDelegate: (the service hears facebookRequestFinished).
  virtual void setRegisterDelegate(DQService* service) = 0;
  // FacebookAgent::readFriendList: reads the friends' ids and hands them, blank-separated, to
  // DQService::facebookRequestGetFriendsIDs.
  virtual void readFriendList() = 0;
  // FacebookAgent::loginFB:type:.
  virtual void loginFB(DQService* service, int type) = 0;
};

// The page delegate (the friends and recent-conversation pages while they show).
class DQServiceDelegate {
 public:
  virtual ~DQServiceDelegate() = default;
  virtual void invalidateData() {}
  virtual void reloadData() {}
  virtual void deleteOrBlock(int32_t) {}
  virtual void cancelDeleteOrBlock() {}
  virtual void processHeadLine() {}
  virtual void reloadRecents() {}
  virtual void popupWTView(int32_t) {}
};

// Created once per process on first request; never destroyed (resetForTesting aside).
// Thread: the HTTP API calls, the scheduler and the wait view run on the main run loop's thread;
// the initialisation run and the reconnections run on worker threads of their own and reach the
// main thread through runOnMain. Shared fields are atomics.
class DQService {
 public:
  // ---- creation (1.140)
  static DQService& sharedService();
  static bool exists();
  // Installs the hooks; call before the first sharedService() (they are read by the init run).
  static void setHooks(DQServiceHooks hooks);
  static DQServiceHooks& hooks();
  // Stops the timer and the worker threads (pumping the main loop while they finish) and
  // forgets the object. Main loop's thread; tests and the end of the program.
  static void resetForTesting();
  static void shutdown() { resetForTesting(); }

  // ---- initialisation (1.140)
  void callInitializationThread();
  void initializationThread(std::stop_token stop);
  bool isInitializing() const { return initializing_.load(); }
  void popupWaitingView();
  void dismissWaitingView();
  void reconnect();
  void reconnectThread(std::stop_token stop);
  void moveUserToFront(int32_t idx);
  void forceReloadUsers();
  void getUnreadCounts();
  // {"<idx>": "<count>"} (numbers or decimal texts).
  void handleUnreadCounts(const nlohmann::json& counts);
  void deleteFriend(int32_t idx);
  void cancelDeleteFriend();
  void logoutRWTServerLater() { shouldLogoutRWT_.store(1); }
  // The nickname order of the user list: locale-aware, case-insensitive; a null on either side
  // compares equal. <0, 0, >0.
  static int compareNicknames(const nlohmann::json& a, const nlohmann::json& b);
  void setUIDelegate(DQServiceDelegate* d) { uiDelegate_ = d; }
  DQServiceDelegate* uiDelegate() const { return uiDelegate_; }
  void reloadData();
  void invalidateData();
  // Raised by each buddy-list reply.
  void buddyListArrived() { ++firstEntering_; }

  // ---- conventions (1.141)
  // The form of an ordered list of (value, name) pairs: an absent value ends the list.
  static HttpParams buildForm(const std::vector<std::pair<std::optional<std::string>, std::string>>& pairs);
  // "http://<HTTP API host>/onair/<script>".
  static std::string apiUrl(const std::string& script);
  // The address of a call that carries a secret: "https://<TLS host>/onair/<script>", or the
  // plain address (with a warning) when the configuration allows secrets without TLS.
  static std::string secretApiUrl(const std::string& script);
  // The API's host over TLS for the plain API host |apiHost| ("host" or "host:port"): the
  // configured TLS host, else |apiHost| on the standard https port.
  static std::string tlsHostFor(std::string apiHost);

  // ---- account and device (1.141)
  void updateProfileData();
  void shouldUpdateProfile();
  void uploadProfilePhoto();
  void updateToken();
  // 200 pushes go without the message text (an invitation's control text aside).
  static void appPush(int32_t idx, int cmd, const std::string& message);
  static HttpParams appPushParams(int32_t idx, int32_t sender, int cmd, const std::string& message);
  void updateClassInServer();
  void checkVersionUpdate();
  void getAnnouceMessage();
  // Compares dotted versions part by part as integers; nullopt when either is unreadable.
  static std::optional<int> compareVersions(const std::string& a, const std::string& b);
  // Removes the separators "<Z>" and "/`" from a server text pasted into a 210 text.
  static std::string pasteSafe(std::string text);

  // ---- credit, servers, SIP accounts, offline messages (1.144)
  void getZunaCallCredit();
  void getZunaCallFreeCredit();
  void getFreeSwitchServerAddress();
  void getChatroomServerAddress();
  void getMutiCallServer();
  void getRWTServerIP();
  void getSipCallAccount();
  void getOfflineMessages();
  void delOfflineMessages(const std::vector<int64_t>& ids);
  void delOfflineMessagesMainThread(const std::vector<int64_t>& ids);
  void refreshZunaCallCredit(int32_t row);
  void storePreviousCredit();
  // Reports every pending payment of the payment history again, oldest first: a store purchase
  // with its receipt to "iapPurchase_New.php", a card payment to ".paypal/paybycard.php", a
  // payment-service one to ".paypal/paybypaypal.php"; each "Done" confirms its row, then the
  // credit is asked for.
  void resendPendingPayment();
  void updateCurrency();
  static std::string getDeviceID();

  // ---- job scheduler (1.160)
  void doZunaJobs();
  void releaseTimer();
  void mTimerTask();
  bool checkTimePointTimeInterval(const std::string& key, double interval);
  void setCheckTimePoint(const std::string& key);
  bool hasTimer() const { return static_cast<bool>(timer_); }
  int32_t timerTick() const { return timerTick_.load(); }
  int32_t shouldLogoutRWT() const { return shouldLogoutRWT_.load(); }
  void setNewLocationUpdated(bool v) { newLocationUpdated_.store(v); }
  bool newLocationUpdated() const { return newLocationUpdated_.load(); }

  // ---- message notices (1.167)
  void popupSuedoMessageFromSupport(const std::string& text);
  // Tells the user of a message the parser stored (badge and local notification in the
  // background; a list refresh, or only "NOTI_MSGRECVED" with that chat open, in the foreground).
  // Any thread; screen work goes to the main thread.
  void handleIncomingMessage(const DQMsg& m);
  void backgroundParseSMS(const std::string& text, int32_t idx);
  void launchMsgPage(int32_t idx, bool animated);
  void playVoiceMsg(const DQMsg& m);
  void finishPlaying();

  // ---- own location, upload and sharing (1.145); main loop unless said otherwise
  // Called by the location agent after each stored fix (any thread; the upload and the agent's
  // release run on the main loop, and a worker waits for them).
  void updateLocation(std::stop_token stop = {});
  void stopLocationAgent();
  // A friend asks to see my position (message parser, "[<LOCATIONSHARING>]").
  void receiveLocationSharing(int32_t idx);
  // A friend agreed and sent a position (message parser, "[<AGREESHARE>]"). The text must name
  // my index, else nothing is written.
  void receiveAgreeLocationSharing(int32_t idx, const std::string& content);
  // Asks the server for the friend's position; the reply is written for that friend.
  void getUserLocation(int32_t idx);
  int32_t LocFriendIdx() const { return locFriendIdx_.load(); }
  // The sharing popups' answers (the service's alert handler): "LocationSharing" acts on the
  // first button, "HasAgreed" on the second.
  void onLocationAlert(const std::string& info, int32_t idx, int buttonIndex);
  // Opens the friend map on |idx| with the position converted to the map's datum; false when
  // the agreement with |idx| is not running.
  bool showSharedLocationMap(int32_t idx);
  // Starts |body| on a tracked worker thread of the service (joinWorkers waits for it).
  void spawnWorker(const char* name, std::function<void(std::stop_token)> body) {
    spawnTask(name, std::move(body));
  }

  // ---- user list reload and nickname refresh (1.161)
  // Main thread (or the initialisation run).
  void reloadZunaUsers();
  void getContactNameFromAddressBookThread();
  // Stores an XML user list: type 1 friends, type 0 possible friends; mode 1 tells new users.
  void parseXMLnStoreDBTypeAndMode(const std::string& data, int type, int mode);
  void sendNewUserJoins(int32_t idx);
  // |queried|: the numbers of the nickname request this reply answers, in request order.
  void updateAllUserNicknameThread(const std::string& reply, std::vector<int32_t> queried);
  void dealWithDataMainThread(int32_t idx);
  void popupWalkieTalkieView(int32_t idx);
  // The nickname order as a byte string (same order as compareNicknames on texts).
  static std::string nicknameSortKey(const std::string& nickname);
  // YES once a reload has read the friends table (the photo clean-up waits for it).
  bool usersLoaded() const { return usersLoaded_.load(); }

  // ---- friends, groups, moods, nicknames and photos (1.142)
  void loadUsersFromServer();
  void loadGroupsFromServer();
  void getGroupFromServer(int32_t groupId);
  // A group id as a message carries it: decimal digits only, else it is logged and dropped.
  void getGroupFromServer(const std::string& groupId);
  void loadUserMoodFromServer();
  void getAllUserNicknames();
  void loadPossibleFriendsFromServer();
  void uploadAllBuddyList();
  void downloadUserPhotos();
  void facebookRequestGetFriendsIDs(const std::string& fblist);
  void queryFacebookFriends();
  void loginAndQueryFacebookFriends();
  void facebookRequestFinished();
  // |agent| must outlive its use; nullptr: no agent.
  static void setFacebookAgent(DQFacebookAgentLink* agent);
  int32_t unknownGroupIDX() const { return unknownGroupIDX_.load(); }
  int32_t numToReach() const { return numToReach_.load(); }
  std::vector<int32_t> idxsList() const;
  std::vector<int32_t> QueryIdxList() const;

  // ---- strangers and friend requests (1.143); any thread, the list work runs on the main loop
  void handleNewFriendRequest(int32_t idx);
  void handleStranger(int32_t idx);
  void newUserJoins(int32_t idx);
  void removeFriendRequest(int32_t idx);
  void removeFromStrangersInHand(int32_t idx);
  // |fromNewUserNotice|: the origin the reply is applied with (the field newUserJoins otherwise).
  void queryStranger(int32_t idx);
  void queryStrangerFrom(int32_t idx, bool fromNewUserNotice);
  void queryStranger_group(int32_t idx);
  std::vector<int32_t> strangersInHand() const;
  bool newUserJoinsFlag() const { return newUserJoins_.load(); }
  int32_t unknownIDX() const { return unknownIDX_.load(); }

  // ---- stranger alerts and buddy requests (1.165); main thread
  void showStrangerAlertViewWithType(std::shared_ptr<ZunaUser> user, int kind);
  void showStrangerPhotoAlertViewWithType(std::shared_ptr<ZunaUser> user, int kind);
  void onStrangerAlertClickWithUserWithFunc(DQStrangerCard* alert, std::shared_ptr<ZunaUser> user, int func);
  void addNewFriend(std::shared_ptr<ZunaUser> user);
  void addAsFriendThread(std::shared_ptr<ZunaUser> user);
  void onBlackListAlertClick(std::shared_ptr<ZunaUser> user);
  void addBuddy(int32_t idx);
  // The greeting of a new friendship: "Hi" stored as a sent text, then sent as a 200 ending in
  // "/`" and its row id in hexadecimal. The row id.
  int64_t sendGreeting(int32_t idx);
  void removeBuddy(int32_t idx);
  // The overlay window (created on first use).
  std::shared_ptr<ui::Window> window();
  bool overlayShown() const;

  // ---- photo downloads, user files and clean-up (1.164)
  void downloadPhotoThread(int32_t idx);
  void forceDownloadUserPhoto(int32_t idx);
  void sendingNewPhotoThread(std::stop_token stop);
  void clearUnusedPhotos();
  // The Documents path of a handed-over file, or nothing when its name is not a plain base name.
  std::optional<std::string> copyFileToFile(const std::string& address);
  static int32_t finishedPhotoDownloads();
  static void resetFinishedPhotoDownloads();

  // Waits for every worker thread started so far (and those they start) to finish. Must not be
  // called from a worker. On the main loop's thread the loop runs meanwhile. Tests.
  void joinWorkers();

  // ---- calls into parts that come later: each logs "<name> not built yet"
  // Starts a pass on a worker (scheduler row 3).
  void sendPendingMessageThread();
  // ---- send path
  // The send step of the chat pages and the console: stores |text| for conversation |idx| (a peer,
  // or a group as 100000000 + group id) as sent rows (status 0, pending 0) and sends each at once.
  // A text too long for one frame becomes several rows, split at character boundaries. Returns
  // the new row ids; empty when the text is refused (it holds the message language's marks, is
  // empty or is not UTF-8).
  // Every text sent re-arms the response check: 6 s after the latest one a pass of the pending
  // sender starts, which resends what the server has not acknowledged and fails it on the pass
  // after.
  std::vector<int32_t> sendTextMessage(int32_t idx, const std::string& text);
  // The two halves of the send step, for pages that show the stored row before it goes out: the
  // check a text passes before it is stored (UTF-8, not empty, free of the message language's
  // marks), and the send of one stored text row (the 200 text with its row mark, or the 850
  // dictionary when the row has a group id). The send runs on any thread.
  static bool textAllowed(const std::string& text);
  void sendStoredText(const DQMsg& m);
  // The response check (any thread); armed while it waits.
  void armResponseCheck();
  bool responseCheckArmed() const;
  // One pass of the pending sender on the caller's thread: resends what is unacknowledged once,
  // fails what stays so; with |m|, sends that message alone (the bubble's resend). While rows
  // remain, the next pass runs 7 s later on a worker thread. Returns at once while a pass runs.
  void sendPendingMessageThread(std::stop_token stop, std::optional<DQMsg> m);
  // Starts a pass with no message on a worker thread.
  void sendPendingMessageThreadCall();
  // The texts a stored text row goes out as (tests and the resend share them).
  static std::string text200(const std::string& content, int32_t rowId);
  static std::string dictionary850(const std::string& content, const std::string& url, int kind,
                                   const std::string& cmd, const std::string& path);
  // Pieces of |text| each of which, with its row mark, fits one relayed frame.
  static std::vector<std::string> splitForFrames(const std::string& text, bool group);

  // ---- attachment uploads
  // The send step of a message with an attachment: stores the row (type 2, status 0, pending 0)
  // with the file Documents/|attachPath| and hands it to sendAttachedMessage. Returns the row id,
  // or 0 when the message was refused (no such plain file name, a kind that is not uploaded, a
  // content with the message language's marks) or not stored.
  int32_t sendAttachmentMessage(int32_t idx, int kind, const std::string& attachPath,
                                const std::string& content);
  // The send step of a file the user names anywhere (the console's sendfile): refuses a file the
  // attachment server would not take (larger than attachment.max.bytes) before anything is
  // copied; otherwise stores the row and queues its upload at once, copies the file into
  // Documents/|name| on a worker and then uploads it. That copy belongs to the message: it is
  // deleted when the copy or the upload fails. Main thread.
  struct FileSend {
    int32_t row = 0;      // 0: refused
    std::string refused;  // why, when refused
  };
  FileSend sendFileCopy(int32_t idx, int kind, const std::filesystem::path& source,
                        const std::string& name, const std::string& content);
  // Why a sent message failed, when its send step knows (a refused or failed upload). Any thread.
  static std::optional<std::string> sendFailureReason(int32_t row);
  // Queues the upload of a stored message's attachment (Documents/attachPath) and starts it on
  // the main loop without waiting; a message without attachPath is ignored. Any thread.
  void sendAttachedMessage(const DQMsg& m);
  // Starts the request of one queued upload (the id sendAttachedMessage gave it). Main thread.
  void uploadAttachedMessage(uint64_t upload);
  // The completion of one upload request: its reply completes the message that request carried,
  // and nothing else. |reply| is nullopt when the request failed. Main thread.
  void handleRequest(uint64_t upload, const std::optional<std::string>& reply);
  // Completes a one-to-one message with the stored file name and sends it (a group message goes
  // to the group form). Main thread.
  void storeAndTriggerWithResponse(DQMsg m, const std::string& name);
  void storeAndTriggerGroupWithResponse(DQMsg m, const std::string& name);
  // YES while an upload of this service for the kind is in flight (kinds 1 and 4: either voice
  // script, mp3 included; 2 pictures; 8 files; any other kind: any upload). Any thread.
  bool checkIfStillUploading(int kind) const;
  // The messages whose upload is in flight, in the order they were handed in. Any thread.
  std::vector<DQMsg> sendingQueue() const;
  // The stored name an upload script's reply gives for the message of conversation |idx|:
  // nullopt unless the reply begins "Done=", the voice and picture scripts name that peer in the
  // name's third "_" piece, and the name is a plain base name without the message language's
  // marks or control characters.
  static std::optional<std::string> uploadReplyName(const std::string& script,
                                                    const std::string& reply, int32_t idx);
  // The upload script of a message's kind ("" for kinds that are not uploaded).
  static std::string uploadScript(int kind, const std::string& attachPath);
  // "http://<attachment server>[:<attachment.port>]/onair/" + |path|.
  static std::string attachmentUrl(const std::string& path);
  // The text a completed one-to-one attachment goes out as.
  static std::string attachedText(const std::string& content, int kind, const std::string& name,
                                  const std::string& serverHex, int32_t rowId);
  // The send check: the pending sender starts 15 s after the latest completed send. Main thread.
  void armSendCheck();
  bool sendCheckArmed() const;
  void updateLocationToServer();
  void updateFirstLocation();
  void getNetLocation();
  void parseOfflineMsgThread(const std::string& text);
  void tellFriendsAboutNewPhoto();

  // ---- fields other parts read
  int32_t myIDX() const { return myIDX_.load(); }
  int32_t reconnections() const { return reconnections_.load(); }
  int32_t firstEntering() const { return firstEntering_.load(); }
  int32_t ZunaCallHistoryRowId() const { return ZunaCallHistoryRowId_.load(); }
  float PreviousCredit() const { return previousCredit_.load(); }
  // The in-progress flag of the initialisation run (process-wide).
  static bool initializationInProgress();
  bool waitingViewShown() const;
  // Requests the service's calls issued, and replies or failures handled (tests pace on them).
  size_t requestsIssued() const { return issued_.load(); }
  size_t repliesHandled() const { return handled_.load(); }
  // Worker threads started by the service that have not finished yet.
  size_t workersRunning() const;

 private:
  DQService();
  void init();
  // Runs |fn| on the main thread and waits; returns without waiting once |stop| is requested.
  void runOnMain(std::stop_token stop, std::function<void()> fn);
  void sleep(std::stop_token stop, double seconds);
  void spawn(const char* name, void (DQService::*body)(std::stop_token));
  void spawnTask(const char* name, std::function<void(std::stop_token)> body);
  // Runs |fn| on the main loop (now when already there).
  void onMain(std::function<void()> fn);
  void applyStrangerReply(int32_t idx, bool fromNewUserNotice, const std::string& reply);
  void handleStrangerOnMain(int32_t idx);
  void showAlert(std::shared_ptr<ZunaUser> user, int kind, bool photoForm);
  void startPhotoDownloads(const std::vector<int32_t>& sent, const std::string& reply);
  void notBuilt(const char* name) const;
  static void appPushAs(int32_t idx, int cmd, const std::string& message, int32_t myIdx);
  // Posts |form| and hands the body to |onReply| on the main thread; logs "Error: <script> ..."
  // on failure. |secret|: neither form nor reply is logged.
  void post(const std::string& url, const std::string& script, const HttpParams& form,
            std::function<void(const std::string&)> onReply, std::function<void()> onFailure = nullptr);
  void handleAnnouncement(std::string reply);
  int32_t refreshMyIDX();
  std::string lang() const;

  std::atomic<int32_t> myIDX_{0};
  std::atomic<bool> initializing_{false};
  std::atomic<int32_t> firstEntering_{0};
  std::atomic<int32_t> reconnections_{0};
  std::atomic<int32_t> ZunaCallHistoryRowId_{-1};
  std::atomic<float> previousCredit_{0};
  // The reports of resendPendingPayment, one after the other.
  std::shared_ptr<std::function<void(size_t)>> resendChain_;
  // Credit requests are numbered; the cost of a paid call goes with the first reply to a
  // request issued after refreshZunaCallCredit.
  std::atomic<uint64_t> creditRequests_{0};
  std::atomic<uint64_t> costAfterRequest_{0};
  std::atomic<int32_t> timerTick_{0};
  std::atomic<int32_t> shouldLogoutRWT_{0};
  std::atomic<bool> newLocationUpdated_{false};
  std::atomic<int32_t> locFriendIdx_{0};
  std::atomic<size_t> issued_{0}, handled_{0};
  platform::TimerPtr timer_;
  platform::TimerPtr offlineTimer_;
  std::shared_ptr<DQWheelWaitView> waiting_;
  DQServiceDelegate* uiDelegate_ = nullptr;
  std::vector<int32_t> strangersInHand_;  // main loop only
  std::atomic<bool> newUserJoins_{false};
  std::atomic<int32_t> unknownIDX_{0}, unknownGroupIDX_{0}, numToReach_{0};
  std::atomic<bool> usersLoaded_{false};
  std::atomic<bool> doingAddressbook_{false};
  mutable std::mutex listsMu_;  // idxsList_, queryIdxList_
  std::vector<int32_t> idxsList_, queryIdxList_;
  std::shared_ptr<ui::Window> window_;
  // Set false when the object goes (resetForTesting), so late replies do nothing.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  // The worker threads started so far; finished ones are joined and dropped as new ones start.
  struct Worker {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  mutable std::mutex threadsMu_;
  std::vector<Worker> threads_;
  // Announcements (id, sender) whose picture is being fetched: a second reply naming one waits
  // for nothing and shows nothing. Main thread only.
  std::set<std::pair<int32_t, int32_t>> announcementsInFlight_;
  // Uploads in flight: each request carries its own message and its own scratch copy.
  struct Upload {
    uint64_t id = 0;
    DQMsg msg;
    std::string script;
    std::filesystem::path scratch;
    bool ownsDocumentsCopy = false;  // Documents/attachPath was made for this message
    bool started = false;            // uploadAttachedMessage has taken it
  };
  uint64_t queueUpload(const DQMsg& m, bool ownsDocumentsCopy);
  // Takes the upload out of the queue; nothing when it is no longer there.
  std::optional<Upload> takeUpload(uint64_t upload);
  static void endFailedUpload(const Upload& u, const std::string& reason);
  // Ends a queued upload that cannot complete: the row is failed at once with |reason|, and a
  // Documents copy made for the message is deleted. Main thread.
  void failUpload(uint64_t upload, const std::string& reason);
  void startUploadRequest(uint64_t upload, const DQMsg& m, const std::string& script,
                          const HttpFilePart& part);
  DQMsg storeSentAttachment(int32_t idx, int kind, const std::string& attachPath,
                            const std::string& content);
  mutable std::mutex sendingMu_;
  std::vector<Upload> sendingQueue_;
  uint64_t uploadSeq_ = 0;
  platform::TimerPtr checkSendTimer_;  // main loop only
  void releaseSendCheck();
  mutable std::mutex responseMu_;
  platform::TimerPtr responseTimer_;  // guarded by responseMu_
  void releaseResponseCheck();
};
