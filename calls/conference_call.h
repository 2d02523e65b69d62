// The multi-party side of the call screen: a conference room of the conference server that the
// host joins as a SIP call, the chat texts that invite friends and answer invitations, the
// waiting timers, the roster the screen polls from the conference back end and shows in its
// roster view, and the members and phone legs the host adds.
//
// Thread rule: state, views and timers belong to the main loop. The message parser's reports
// may come from the thread that parses; they are carried to the main loop first. Invitations
// go out on threads of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/dq_multi_users_view.h"
#include "contacts/mq_pickup_user_delegate.h"
#include "platform/run_loop.h"
#include "service/sms_parse.h"
#include "ui/controls.h"
#include "ui/view.h"

class DQCallingBoard;
class MQUserPickUpBoard;

// The room's participants as the conference back end lists them.
struct ConferenceRoster {
  std::vector<std::string> members;         // user indexes (text) of the program's members
  std::vector<std::string> memberChannels;  // their channel ids, in order
  std::vector<std::string> phones;          // the phone legs' numbers
  std::vector<std::string> phoneChannels;
  size_t participants() const { return members.size() + phones.size(); }
};

// Reads the back end's roster text: ";"-separated lines, each a member ("sofia/internal/**<idx>@…"),
// a phone leg ("sofia/external/00<number>@…") or the channel id (a line with "-") of the one
// before it. A member or phone line no longer than its 17-character head, without "@" or with
// nothing between the head and "@" is skipped with the channel line that follows it; a phone number is the last 11 characters of its part.
ConferenceRoster parseConferenceRoster(std::string_view reply);

// The texts of a conference, with the server written in hexadecimal (StringUtil::IPToHex) and
// the room's host in lower-case hexadecimal.
enum class ConferenceText { Invite, InviteBroadcast, Accept, Reject, Timeout, Leave };
std::string conferenceText(ConferenceText kind, const std::string& serverHex, int32_t host);

// AES-256-CBC with an all-zero initialisation vector and PKCS#7 padding over |text|, keyed with
// the 32 characters of |key|, in standard Base64; empty when the key is not 32 characters.
std::string encipherConferenceField(const std::string& text, const std::string& key);

// What the conference needs of the channel, the back end and the network. Unset hooks reach the
// program's own (DQConnection, HttpTool, the resolver).
struct DQConferenceHooks {
  // A one-to-one text (DQConnection::sendMessage200WithContent; dropped while not logged in).
  std::function<void(int32_t peer, const std::string& text)> send200;
  // A form POST to the conference back end; |done| gets the reply or, on failure, none and the
  // error text. Called on the main loop.
  std::function<void(const std::string& url, const std::vector<std::pair<std::string, std::string>>& form,
                     std::function<void(std::optional<std::string> reply, std::string error)> done)>
      post;
  // The dotted IPv4 address of a host name or address; none when it has none.
  std::function<std::optional<std::string>(const std::string& host)> resolveIPv4;
};

class DQConferenceCall : public DQsmsParseDelegate,
                         public MQPickupUserDelegate,
                         public std::enable_shared_from_this<DQConferenceCall> {
 public:
  static constexpr platform::Duration kCallerWait = std::chrono::seconds(90);
  static constexpr platform::Duration kCalleeWait = std::chrono::seconds(60);
  static constexpr platform::Duration kInviteGap = std::chrono::milliseconds(250);
  static constexpr platform::Duration kFirstRosterPoll = std::chrono::seconds(15);
  static constexpr platform::Duration kRosterPoll = std::chrono::seconds(10);
  static constexpr platform::Duration kNoticeFade = std::chrono::seconds(2);
  static constexpr size_t kPickLimit = 3;

  static void setHooks(DQConferenceHooks hooks);
  static void resetForTesting();

  explicit DQConferenceCall(std::weak_ptr<DQCallingBoard> board);
  ~DQConferenceCall() override;

  // The server address the texts and requests name: "joinChatroomServer" for an invited device,
  // else "myConferenceServerAddress", else the configured conference host; without its port,
  // resolved once to IPv4 (none when it does not resolve).
  std::optional<std::string> serverAddress();

  // The waiting timer of a caller (90 s, then the caller gives up) or of a callee (60 s, then the
  // timeout text goes to the inviter); none when the call is one-to-one.
  void startWaitingTimer(bool caller);
  void cancelCallerTimer();
  bool callerTimerRunning() const { return firstTimer_ != nullptr; }
  bool calleeTimerRunning() const { return calleeTimer_ && !*calleeTimer_->done; }

  // Invitations: one per user, kInviteGap apart, each sent on a thread of its own; the users
  // become the invitees awaited.
  void inviteUsers(const std::vector<int32_t>& users);
  void sendJoinCall(int32_t user);
  const std::vector<int32_t>& awaited() const { return allMutiCallUser_; }
  void setAwaited(std::vector<int32_t> users) { allMutiCallUser_ = std::move(users); }

  // The invitee's answers to "someOneMutiCallYou".
  void agreeMutiCall();
  void rejectMutiCall();
  void timeOutMutiCall();
  // The leave text to every member of the last roster but this user.
  void sendLeaveTexts();

  // The message parser's reports.
  void someOneAgreeYou(const std::shared_ptr<ZunaUser>& user) override;
  void someOneRejectYou(const std::shared_ptr<ZunaUser>& user) override;
  void someOneTimeOut(const std::shared_ptr<ZunaUser>& user) override;
  void someOneBusyNow(const std::shared_ptr<ZunaUser>& user) override;
  void someOneLeaves(int32_t sender) override;
  // The pan pad's answers belong to the screen's video side.
  void videoPtzFrom(int32_t sender, const std::string& msg) override;

  // The roster poll and its reply.
  void startRosterPoll();
  void getChatroomMembers();
  void handleConferenceUsers(const std::string& reply);
  void arrageChatroomMembers(const ConferenceRoster& roster);
  const std::vector<std::string>& conferenceUsers() const { return conferenceUsers_; }
  uint64_t usersInChat() const { return usersInChat_; }
  bool rosterPolling() const { return polling_; }

  // Adding members: the member picker (MQUserPickUpBoard, up to kPickLimit friends, with its
  // contact and pad segments; this conference is its delegate), presented in a navigation
  // controller of its own on a phone, sliding in over the screen's right part on a tablet.
  void openMemberPicker();
  std::shared_ptr<MQUserPickUpBoard> memberPicker() const { return picker_; }
  // The screen is back after the picker (phone): the picker is done with.
  void memberPickerClosed();
  bool addingMember() const { return addingMember_; }
  void setAddingMember(bool v) { addingMember_ = v; }
  // The picker's answer, once with the friends and once with the entries: friends picked are
  // invited; entries alone (no friend list given) become phone legs. Either closes the tablet's
  // picker.
  void returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& users,
                                    const std::optional<std::vector<nlohmann::json>>& addressBook) override;
  // Entries ({"phonenum"}, maybe "name") name the legs in the roster view and are dialled.
  void addPhoneLegs(const std::vector<nlohmann::json>& entries);
  void sendJoinCallPSTN(const std::vector<std::string>& numbers);
  // The number a phone leg dials for an address-book entry.
  static std::string phoneLegNumber(const std::string& entry);

  // The roster view (in the screen) and the notice shown last.
  std::shared_ptr<DQMultiUsersView> rosterView() const { return members_; }
  // The roster view, its requests sent through this conference's back end.
  void setRosterView(std::shared_ptr<DQMultiUsersView> v);
  const std::string& lastNotice() const { return lastNotice_; }
  ui::Label* notice() const { return notice_.get(); }
  ui::View* addContactBoard() const { return addContactBoard_.get(); }

  // The end of the host's conference: the roster view hangs up every channel of the room.
  void hangUpAllUser();
  // The screen is torn down: the caller's timer and the poll end with it; a callee's timer may
  // still send its timeout text; the host's room closes (hangUpAllUser).
  void stop();

 private:
  struct CalleeTimer {
    platform::TimerPtr timer;
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
  };
  static const DQConferenceHooks& hooks();
  void send(int32_t peer, ConferenceText kind);
  void answerInviter(ConferenceText kind);
  void onMain(std::function<void(DQConferenceCall&)> fn);
  void invitationAnswered(int32_t idx, const std::string& nickname, const char* noticeFormat, bool leaveWhenNone);
  void showNotice(const std::string& text);
  void closeTabletPicker();
  std::shared_ptr<DQCallingBoard> board() const { return board_.lock(); }

  std::weak_ptr<DQCallingBoard> board_;
  std::optional<std::optional<std::string>> server_;  // resolved once
  std::vector<int32_t> allMutiCallUser_;
  std::vector<std::string> conferenceUsers_;
  bool rosterSeen_ = false, polling_ = false, stopped_ = false, addingMember_ = false;
  uint64_t usersInChat_ = 0, previousUsersInChat_ = 0;
  platform::TimerPtr firstTimer_, pollTimer_, noticeTimer_;
  std::unique_ptr<CalleeTimer> calleeTimer_;
  std::vector<platform::TimerPtr> inviteTimers_;
  std::shared_ptr<DQMultiUsersView> members_;
  std::shared_ptr<ui::Label> notice_;
  std::shared_ptr<ui::View> addContactBoard_;
  std::shared_ptr<MQUserPickUpBoard> picker_;
  std::string lastNotice_;
};
