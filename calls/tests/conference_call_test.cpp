// Conferences on the call screen over the recording VoIP library on the manual clock: the roster
// text, the invitation and answer texts, the enciphered fields, the invitee's answers and the
// inviter's reactions (only to users it awaits), the waiting timers and the teardown, the roster
// poll and its view, the leave texts, adding members and phone legs.
#include <gtest/gtest.h>

#include "calls/tests/call_screen_fixture.h"
#include "contacts/qr_pages.h"
#include "paidcalls/mq_user_pick_up_board.h"
#include "settings/navigation_controller.h"
#include "utils/dq_telephony.h"

namespace {

using namespace std::chrono_literals;
using calltest::kKey;

// Drives conference calls through host(), where the local user 1234 owns the room, and invited(),
// where 1002 does. Both hand back the conference object, while the fixture's board is the screen
// whose buttons and ending are exercised. What comes out is read from the fixture: sent() for
// texts to peers, requests for web calls that a test may answer through done, dismissed and
// leftRoom() for the screen's fate. Timers move when a test calls advance(), so checks just before
// and on a deadline are exact. Tests that loop over cases end the screen and move the clock on, so
// that nothing left over reaches the next pass.
class ConferenceCallTest : public calltest::CallScreenFixture {};

// ---- texts, roster, cipher ----

TEST_F(ConferenceCallTest, RosterTextIsReadLineByLine) {
  struct Case {
    const char* name;
    const char* reply;
    std::vector<std::string> members, memberChannels, phones, phoneChannels;
  };
  // A channel line belongs to the kind of the last accepted leg, so a skipped leg has to take its
  // channel with it or the lists would shift against each other. Phone numbers lose their two
  // leading zeros and keep at most eleven digits from the end: 00886912345678 becomes 886912345678
  // and then 86912345678, while 0012345 becomes 12345.
  const std::vector<Case> cases = {
      {"two members with their channels", "sofia/internal/**1001@10.0.0.1;aa-1;sofia/internal/**1002@10.0.0.1;bb-2",
       {"1001", "1002"}, {"aa-1", "bb-2"}, {}, {}},
      {"a channel line before any member is ignored", "zz-0;sofia/internal/**1001@10.0.0.1;aa-1", {"1001"}, {"aa-1"}, {}, {}},
      {"a channel line after a phone leg is a phone channel",
       "sofia/internal/**1001@h;aa-1;sofia/external/00886912345678@10.0.0.2;pp-1", {"1001"}, {"aa-1"},
       {"86912345678"}, {"pp-1"}},
      {"a short phone number is kept whole", "sofia/external/0012345@h;pp-1", {}, {}, {"12345"}, {"pp-1"}},
      {"a line without @ is skipped with its channel", "sofia/internal/**1001;aa-1;sofia/internal/**1002@h;bb-2",
       {"1002"}, {"bb-2"}, {}, {}},
      {"a line no longer than the head is skipped", "sofia/external/0;pp-0;sofia/internal/**;aa-0", {}, {}, {}, {}},
      {"an empty index is skipped", "sofia/internal/**@h;aa-0", {}, {}, {}, {}},
      {"empty", "", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConferenceRoster r = parseConferenceRoster(c.reply);
    // The four lists are compared separately because a channel filed under the wrong kind would
    // still leave the members and phones right.
    EXPECT_EQ(r.members, c.members);
    EXPECT_EQ(r.memberChannels, c.memberChannels);
    EXPECT_EQ(r.phones, c.phones);
    EXPECT_EQ(r.phoneChannels, c.phoneChannels);
  }
}

TEST_F(ConferenceCallTest, TextsCarryTheServerAndTheHostInHexadecimal) {
  // 192.168.1.20: the fourth octet first, unpadded, then the others as two digits; 1234 is 4d2.
  struct Case {
    ConferenceText kind;
    const char* want;
  };
  // The host part reads 14, 01, a8, c0, that is 20, 1, 168 and 192 in hexadecimal. Since the first
  // of them is not padded, the text is seven characters long when the last octet is below 16. The
  // three answers end in a slash, a backquote and a zero; invitations and the leave text stop
  // after the room number.
  const std::vector<Case> cases = {
      {ConferenceText::Invite, ":-) Call u? :-)\n\n1401a8c0\n\n4d2"},
      {ConferenceText::InviteBroadcast, ":-) Call u? :-)broadcast!\n\n1401a8c0\n\n4d2"},
      {ConferenceText::Accept, ":-) CalleeAccept u? :-)\n\n1401a8c0\n\n4d2/`0"},
      {ConferenceText::Reject, ":-) CalleeReject u? :-)\n\n1401a8c0\n\n4d2/`0"},
      {ConferenceText::Timeout, ":-) CalleeTimeout u? :-)\n\n1401a8c0\n\n4d2/`0"},
      {ConferenceText::Leave, ":-) Leave u? :-)\n\n1401a8c0\n\n4d2"},
  };
  for (const auto& c : cases) EXPECT_EQ(conferenceText(c.kind, "1401a8c0", 1234), c.want);
}

TEST_F(ConferenceCallTest, FieldsAreEncipheredAsTheOpensslProgramDoes) {
  // openssl enc -aes-256-cbc -K <hex of kKey> -iv 0 -base64 -A
  struct Case {
    const char* text;
    const char* want;
  };
  // The lengths show the block padding at work. The empty text still fills one 16-byte block,
  // which is 24 Base64 characters, and the 16-character text needs a second block, giving 32 bytes
  // and 44 characters. The first two results are expected again in the phone leg tests, so
  // changing the key or these texts means changing them there too.
  const std::vector<Case> cases = {
      {"+886912345678", "mLvQTCiWNwfFPruYFu56Nw=="},
      {"Abc123456789x", "dPxHCzylYKj3EQrY68sEpQ=="},
      {"", "iqNiQf3o3wVNwyXGxpW4ng=="},
      {"0123456789abcdef", "+DyaYNwM25ghn3nW1dsWNRhWclz0EUq0zBE9AaMduUs="},
  };
  for (const auto& c : cases) EXPECT_EQ(encipherConferenceField(c.text, kKey), c.want) << c.text;
  // AES-256 needs a 32-byte key. With one of another length the function returns an empty string,
  // so a caller can tell that there is no cipher text to send.
  EXPECT_EQ(encipherConferenceField("x", "short key"), "");
}

// ---- invitations and answers ----

TEST_F(ConferenceCallTest, HostInvitesEachUserAQuarterSecondApart) {
  auto& conf = host();
  conf.inviteUsers({1002, 1003});
  const std::string invite = ":-) Call u? :-)\n\n1401a8c0\n\n4d2";
  // Compared before the clock moves: the first invitation goes at once, and the quarter second is
  // the gap before the next one.
  EXPECT_EQ(sent(), (std::vector<std::pair<int32_t, std::string>>{{1002, invite}}));
  advance(250ms);
  EXPECT_EQ(sent(), (std::vector<std::pair<int32_t, std::string>>{{1002, invite}, {1003, invite}}));
  // Both users are awaited once their invitations are out, in the order they were passed. The
  // answer handlers consult this list.
  EXPECT_EQ(conf.awaited(), (std::vector<int32_t>{1002, 1003}));
  EXPECT_EQ(resolved, std::vector<std::string>{"192.168.1.20"});  // looked up once
}

TEST_F(ConferenceCallTest, HostNameWithoutIPv4SendsNoInvitationAndFails) {
  // Written before host() builds the screen, so that its lookup of the server works from this
  // name.
  Preference::writeStringWithVal("myConferenceServerAddress", "nowhere.test");
  auto& conf = host();
  conf.inviteUsers({1002});
  EXPECT_TRUE(sent().empty());
  // The failure is shown at once, but the screen stays for kFailedEndDelay so that the user can
  // read it; the dismissal is counted after that delay.
  EXPECT_EQ(board->statusText(), ui::localizedText("CallFailed"));
  advance(DQCallingBoard::kFailedEndDelay);
  EXPECT_EQ(dismissed, 1);
}

TEST_F(ConferenceCallTest, InviteeAnswersItsInviter) {
  struct Case {
    const char* name;
    // Takes the test as an argument, so the lambdas need no capture and still reach the board and
    // the clock of the running test.
    std::function<void(ConferenceCallTest&)> act;
    std::vector<std::string> want;  // texts to 1002
  };
  // 3ea is 1002 in hexadecimal: an invitee names its inviter's room and not its own index, which
  // would be 4d2.
  const std::string tail = "\n\n1401a8c0\n\n3ea/`0";
  // The 59 s and 60 s cases hold the deadline from both sides. The last case runs to 61 s after an
  // accept, so a timer left running would show up as a second text.
  const std::vector<Case> cases = {
      {"Answer accepts", [](ConferenceCallTest& t) { t.board->buttonAnswer(); }, {":-) CalleeAccept u? :-)" + tail}},
      {"End rejects", [](ConferenceCallTest& t) { t.board->buttonHangup(); }, {":-) CalleeReject u? :-)" + tail}},
      {"no answer times out after 60 s", [](ConferenceCallTest& t) { t.advance(60s); },
       {":-) CalleeTimeout u? :-)" + tail}},
      {"59 s without an answer sends nothing", [](ConferenceCallTest& t) { t.advance(59s); }, {}},
      {"an accepted invitation does not time out",
       [](ConferenceCallTest& t) {
         t.board->buttonAnswer();
         t.advance(61s);
       },
       {":-) CalleeAccept u? :-)" + tail}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    invited();
    c.act(*this);
    std::vector<std::string> got;
    for (auto& [peer, text] : sent()) {
      EXPECT_EQ(peer, 1002);
      got.push_back(text);
    }
    // Comparing the whole list also catches a second answer, such as a timeout sent on top of a
    // reject.
    EXPECT_EQ(got, c.want);
    // The next case starts on a fresh screen.
    board->endCalling();
    // The waiting timer of an invitee outlives its screen, so the clock is taken past 60 s before
    // the texts are cleared. Otherwise the unanswered 59 s case would send its timeout during the
    // next case.
    advance(61s);
    // Texts can be recorded on sending threads, so the list is changed under the fixture's mutex.
    std::lock_guard lock(mu);
    texts.clear();
  }
}

TEST_F(ConferenceCallTest, OneToOneCallHasNoWaitingTimers) {
  // The preference has to be set before invited(), because the choice whether to start the waiting
  // timer is made while the screen comes up.
  Preference::writeBoolWithVal("oneByOne", true);
  auto& conf = invited();
  EXPECT_FALSE(conf.calleeTimerRunning());
  // One second past the 60 s after which a conference invitee would have sent its timeout.
  advance(61s);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ConferenceCallTest, InviterReactsOnlyToInviteesItAwaits) {
  auto& conf = host();
  conf.inviteUsers({1002, 1003});
  // A stranger to this invitation answers: nothing changes.
  conf.someOneRejectYou(user(1009));
  conf.someOneAgreeYou(user(1009));
  // User 1009 was not invited, so neither the reject nor the accept may alter the list, stop the
  // timer or raise a notice. An accept from a stranger that stopped the timer would leave the host
  // waiting without a limit.
  EXPECT_EQ(conf.awaited(), (std::vector<int32_t>{1002, 1003}));
  EXPECT_TRUE(conf.callerTimerRunning());
  EXPECT_EQ(conf.lastNotice(), "");
  // An accept keeps the invitee awaited and stops the caller's timer.
  conf.someOneAgreeYou(user(1002));
  EXPECT_EQ(conf.lastNotice(), "Bob 同意接入");
  // One accept is enough to stop the timer although 1003 has not answered: the 90 s limit is for
  // the case that nobody comes.
  EXPECT_FALSE(conf.callerTimerRunning());
  ASSERT_NE(conf.notice(), nullptr);
  // The notice keeps 40 points free on both sides, hence the screen width less 80, and sits at the
  // height of the button row.
  EXPECT_EQ(conf.notice()->frame(), ui::Rect(40, board->buttonRow()->frame().y(), Preference::screenWidth() - 80, 44));
  // The fade takes away the view but not the text, which lastNotice() still gives afterwards.
  advance(DQConferenceCall::kNoticeFade);
  EXPECT_EQ(conf.notice(), nullptr);
  conf.someOneBusyNow(user(1003));
  EXPECT_EQ(conf.lastNotice(), "Cleo 正在通话");
  // Busy counts as a refusal and takes 1003 off the list. With 1002 still on it the host stays in
  // the room.
  EXPECT_EQ(conf.awaited(), std::vector<int32_t>{1002});
  EXPECT_FALSE(leftRoom());
  // A second answer from one already removed is not counted again.
  conf.someOneTimeOut(user(1003));
  // The notice is still the busy one, which shows that the timeout from 1003 was dropped before it
  // reached the screen.
  EXPECT_EQ(conf.lastNotice(), "Cleo 正在通话");
  conf.someOneRejectYou(user(1002));
  EXPECT_EQ(conf.lastNotice(), "Bob 拒绝接入");
  EXPECT_TRUE(conf.awaited().empty());
  // The room is left when the last awaited user is gone. 1002 had accepted earlier, but an accept
  // does not take a user off the list, so its later reject still counts.
  EXPECT_TRUE(leftRoom());
}

TEST_F(ConferenceCallTest, AnswerOnTheParsingThreadReachesTheScreenOnTheMainLoop) {
  auto& conf = host();
  conf.inviteUsers({1002});
  auto bob = user(1002);
  // The thread is joined before anything is checked, so the call has returned by then and the next
  // check does not depend on timing.
  std::thread([&conf, bob] { conf.someOneTimeOut(bob); }).join();
  // Still awaited although the call has returned: off the main thread the handler may only queue
  // its work, because the list and the notice belong to the main loop.
  EXPECT_EQ(conf.awaited(), std::vector<int32_t>{1002});
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(conf.awaited().empty());
  EXPECT_EQ(conf.lastNotice(), "Bob 接入超时");
}

TEST_F(ConferenceCallTest, CallerGivesUpAfter90sUnlessTheCallConnects) {
  for (bool connects : {false, true}) {
    SCOPED_TRACE(connects ? "connects" : "nobody answers");
    host().inviteUsers({1002});
    advance(89s);
    EXPECT_FALSE(leftRoom());
    // The kernel message with the text "Streams running" is what marks the call as connected and
    // so cancels giving up.
    if (connects) board->kernelMessageForUserWithMessage(7, "1007001234", "Streams running");
    // Brings the clock to 90 s exactly. The check at 89 s has ruled out an early end, so together
    // they fix the limit.
    advance(1s);
    EXPECT_EQ(leftRoom(), !connects);
    board->endCalling();
    advance(2s);
  }
}

TEST_F(ConferenceCallTest, CallerTimerDiesWithItsScreenButTheCalleeTimeoutStillGoes) {
  host();
  // Ends the first screen with 60 s of its 90 s still to run, so a timer that survived would fire
  // while a later screen is up.
  advance(30s);
  board->endCalling();
  ASSERT_EQ(dismissed, 1);
  // A later screen is not touched by the first one's timer.
  Preference::writeIntWithVal("ChatroomHost", 1002);
  // Both preferences name 1002, so the second screen is a guest in that user's room and its
  // timeout text carries 3ea.
  Preference::writeIntWithVal("someOneMutiCallYou", 1002);
  invited();
  board->endCalling();
  ASSERT_EQ(dismissed, 2);
  auto& next = host();
  next.inviteUsers({1003});
  // Confirms that the third screen's own invitation is out before the list is cleared, so that it
  // cannot mix with the timeout expected below.
  EXPECT_EQ(sent().size(), 1u);
  {
    std::lock_guard lock(mu);
    texts.clear();
  }
  // Goes from 30 s to 90 s on the clock. That is the first screen's 90 s and also 60 s after the
  // guest screen came up, while the current screen, started at 30 s, would not give up before 120
  // s.
  advance(60s);
  EXPECT_EQ(sent(), (std::vector<std::pair<int32_t, std::string>>{{1002, ":-) CalleeTimeout u? :-)\n\n1401a8c0\n\n3ea/`0"}}));
  // The first screen's 90 s went by with them: the current screen is still in its room.
  EXPECT_FALSE(leftRoom());
}

// ---- the roster ----

TEST_F(ConferenceCallTest, RosterIsPolledAndShown) {
  auto& conf = host();
  advance(14s);
  // The first poll comes 15 s after the start, so at 14 s nothing may have been asked.
  EXPECT_TRUE(requests.empty());
  advance(1s);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "http://backend.test:8080/onair/conference/customer/conf1.php");
  // The room number is padded to seven digits, 1234 becoming 0001234, and the address is the
  // resolved one, not the configured host name.
  EXPECT_EQ(requests[0].form, (std::vector<std::pair<std::string, std::string>>{{"room", "0001234"}, {"ip", "192.168.1.20"}}));
  // The reply is handed in by the test at the same instant as the request, so the wait for the
  // next poll starts from here.
  requests[0].done(std::string("sofia/internal/**1234@10.0.0.1;aa-1;sofia/internal/**1002@10.0.0.1;bb-2;"
                               "sofia/external/00886912345678@10.0.0.2;pp-3"),
                   "");
  auto roster = conf.rosterView();
  ASSERT_NE(roster, nullptr);
  EXPECT_EQ(roster->users(), (std::vector<std::string>{"1234", "1002"}));
  // Channels of members and phone legs end up in one list, members first. This is the list the
  // host works through when it closes the room.
  EXPECT_EQ(roster->uuidList(), (std::vector<std::string>{"aa-1", "bb-2", "pp-3"}));
  EXPECT_EQ(roster->landline(), std::vector<std::string>{"86912345678"});
  EXPECT_EQ(roster->visibleText(), "members 1234,1002; phones 86912345678");
  EXPECT_EQ(roster->frame(), ui::Rect(0, 0, Preference::screenWidth(), 180));
  // Two members and one phone leg: phone legs count as people in the room, and so does the local
  // user.
  EXPECT_EQ(conf.usersInChat(), 3u);
  advance(9s);
  // The following polls are 10 s apart, unlike the first one: nothing at 9 s, the second request
  // at 10 s.
  EXPECT_EQ(requests.size(), 1u);
  advance(1s);
  ASSERT_EQ(requests.size(), 2u);
  // A failed request ends the poll; the view keeps its content.
  requests[1].done(std::nullopt, "connection refused");
  EXPECT_NE(logs.find("conf1 error:connection refused"), std::string::npos);
  // Long enough for six more polls, so an unchanged count means the polling has stopped and is not
  // merely slower.
  advance(60s);
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_EQ(roster->users(), (std::vector<std::string>{"1234", "1002"}));
}

TEST_F(ConferenceCallTest, RosterOutcomes) {
  struct Case {
    const char* name;
    bool host;
    std::vector<std::string> replies;
    // leaves is whether the screen has left the room, ends whether it was also dismissed at once,
    // without the clock moving.
    bool leaves, ends;
  };
  // What counts is who is left besides the local user, phone legs included. In the third case the
  // guest sees three members and then one, itself, and closes straight away. A host in the same
  // position leaves the room but is not dismissed yet.
  const std::vector<Case> cases = {
      {"only this user: the screen leaves the room", true, {"sofia/internal/**1234@h;aa-1"}, true, false},
      {"this user and a phone leg: it stays", true, {"sofia/internal/**1234@h;aa-1;sofia/external/0012345678901@h;pp-1"},
       false, false},
      {"a guest whose room goes from three to one ends at once", false,
       {"sofia/internal/**1002@h;sofia/internal/**1234@h;sofia/internal/**1003@h", "sofia/internal/**1234@h"}, true, true},
      {"the host whose room empties only leaves", true,
       {"sofia/internal/**1002@h;sofia/internal/**1234@h", "sofia/internal/**1234@h"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& conf = c.host ? host() : invited();
    // Rosters are fed in directly instead of through the poll, so an outcome depends on their
    // sequence alone and no time passes between them.
    for (const auto& r : c.replies) conf.handleConferenceUsers(r);
    EXPECT_EQ(leftRoom(), c.leaves);
    // Has to be read before endCalling(), which dismisses the screen by itself and would hide the
    // difference.
    EXPECT_EQ(dismissed, c.ends ? 1 : 0);
    board->endCalling();
    advance(2s);
    // The counter belongs to the fixture and not to a screen, so it is set back by hand for the
    // next case.
    dismissed = 0;
    DQCallingBoard::resetForTesting();
  }
}

TEST_F(ConferenceCallTest, LeaveCountsOnlyFromAMemberOfTheLastRoster) {
  auto& conf = host();
  conf.someOneLeaves(1002);  // before any roster
  // With no roster yet there is no member to take away. Were an empty list taken for an empty
  // room, a stray leave text would end a call that is still starting.
  EXPECT_FALSE(leftRoom());
  conf.handleConferenceUsers("sofia/internal/**1234@h;sofia/internal/**1002@h;sofia/internal/**1003@h");
  conf.someOneLeaves(1009);
  EXPECT_EQ(conf.conferenceUsers(), (std::vector<std::string>{"1234", "1002", "1003"}));
  // Takes 1002 off the list and leaves 1234 and 1003, so the room still has company and is kept.
  conf.someOneLeaves(1002);
  EXPECT_EQ(conf.conferenceUsers(), (std::vector<std::string>{"1234", "1003"}));
  EXPECT_FALSE(leftRoom());
  conf.someOneLeaves(1003);
  // With 1003 gone the list holds only the local user, the same condition as a roster that names
  // nobody else.
  EXPECT_TRUE(leftRoom());
}

TEST_F(ConferenceCallTest, EndSendsTheLeaveTextToTheOtherMembers) {
  auto& conf = host();
  // The local user stands in the middle of the list, so skipping it cannot work by leaving out the
  // first or the last entry.
  conf.handleConferenceUsers("sofia/internal/**1002@h;sofia/internal/**1234@h;sofia/internal/**1003@h");
  board->buttonOver();
  const std::string leave = ":-) Leave u? :-)\n\n1401a8c0\n\n4d2";
  // Both texts are there without the clock moving. Leave texts are not spaced out as invitations
  // are, since the screen that would keep the time is closing.
  EXPECT_EQ(sent(), (std::vector<std::pair<int32_t, std::string>>{{1002, leave}, {1003, leave}}));
}

// The host's end closes its room: each channel of the roster view goes to "hangup.php" over
// HTTPS, saying who asks (index and password); a guest's end, and a roster of one channel, drop
// nothing.
TEST_F(ConferenceCallTest, HostsEndDropsEveryChannelOfItsRoom) {
  struct Case {
    const char* name;
    bool host;
    const char* roster;
    std::vector<std::string> dropped;
  };
  // The last case has two participants but one channel, as no channel line follows the phone leg.
  // The rule goes by channels, so nothing is dropped although the caller is the host.
  const std::vector<Case> cases = {
      {"the host, two members and a phone leg", true,
       "sofia/internal/**1234@h;aa-1;sofia/internal/**1002@h;bb-2;sofia/external/0012025550104@h;pp-3",
       {"aa-1", "bb-2", "pp-3"}},
      {"a guest", false, "sofia/internal/**1002@h;aa-1;sofia/internal/**1234@h;bb-2;sofia/internal/**1003@h;cc-3", {}},
      {"the host with one channel", true, "sofia/internal/**1234@h;aa-1;sofia/external/0012025550104@h", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& conf = c.host ? host() : invited();
    conf.handleConferenceUsers(c.roster);
    // Forgets what was requested before the end, so the loop below sees just what ending the call
    // sends.
    requests.clear();
    board->endCalling();
    std::vector<std::string> dropped;
    for (const auto& r : requests) {
      if (r.url.find("hangup.php") == std::string::npos) continue;
      EXPECT_EQ(r.url, "https://backend.test:8080/onair/conference/customer/hangup.php");
      // Stops the test on a wrong number of fields, because the lines below index the form
      // directly.
      ASSERT_EQ(r.form.size(), 5u);
      EXPECT_EQ(r.form[0], (std::pair<std::string, std::string>{"room", c.host ? "0001234" : "0001002"}));
      EXPECT_EQ(r.form[1], (std::pair<std::string, std::string>{"ip", "192.168.1.20"}));
      EXPECT_EQ(r.form[2].first, "uuid");
      EXPECT_EQ(r.form[3], (std::pair<std::string, std::string>{"id", "1234"}));
      EXPECT_EQ(r.form[4], (std::pair<std::string, std::string>{"password", "pw-alice-1"}));
      dropped.push_back(r.form[2].second);
    }
    EXPECT_EQ(dropped, c.dropped);
    advance(2s);
    dismissed = 0;
    DQCallingBoard::resetForTesting();
  }
}

TEST_F(ConferenceCallTest, ParserHandsAnswersAndLeavesToTheConferenceScreen) {
  auto& conf = host();
  // The parser is a shared instance that outlives the screen. The screen registers itself and has
  // to withdraw when it ends, or a later answer would be handed to a call that is over.
  EXPECT_EQ(DQSmsParse::shareInstance().delegate(), &conf);
  board->endCalling();
  EXPECT_EQ(DQSmsParse::shareInstance().delegate(), nullptr);
}

// ---- adding members and phone legs ----

TEST_F(ConferenceCallTest, PickedUsersAreInvitedUpToThree) {
  auto& conf = host();
  // The last toggle is the add button. Pressing it puts the conference into its adding state,
  // which the picker's answer ends.
  board->onToggleFrom(true, *board->toggles().back());
  EXPECT_TRUE(conf.addingMember());
  // Four users and one phone entry are passed in. The first three users are invited in the order
  // given, 1010 falls to the limit, and the phone entry is passed over because users were picked.
  conf.returnPickedUsersAddressBook(std::vector<int32_t>{1002, 1003, 1009, 1010},
                                    std::vector<nlohmann::json>{{{"phonenum", "0912345678"}}});
  // With a quarter second between invitations the third goes at 500 ms, so one second covers them
  // all.
  advance(1s);
  std::vector<int32_t> to;
  for (auto& [peer, text] : sent()) to.push_back(peer);
  std::sort(to.begin(), to.end());  // each invitation goes on a thread of its own
  EXPECT_EQ(to, (std::vector<int32_t>{1002, 1003, 1009}));
  EXPECT_TRUE(requests.empty());  // address-book entries only when no user was picked
}

TEST_F(ConferenceCallTest, PickedNumbersBecomePhoneLegs) {
  // The country code turns a local number into an international one. The telephony object is
  // shared by the whole process, so the test sets the code back at the end.
  DQTelephony::sharedTelephony().setIsoCountryCode("tw");
  auto& conf = host();
  advance(1s);
  // An absent user list makes the address-book entries count. They carry separators on purpose, to
  // show that these are stripped for dialling.
  conf.returnPickedUsersAddressBook(std::nullopt, std::vector<nlohmann::json>{{{"phonenum", "0912-345 678"}},
                                                                           {{"phonenum", "(02) 2345 6789"}}});
  // The roster view keeps the numbers as the address book writes them; the international form is
  // used for the request alone.
  EXPECT_EQ(conf.rosterView()->addresses(), (std::vector<std::string>{"0912-345 678", "(02) 2345 6789"}));
  // Like invitations, phone legs go a quarter second apart, the first at once.
  ASSERT_EQ(requests.size(), 1u);
  advance(250ms);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, "https://backend.test:8080/onair/conference/customer/addcallios.php");
  // +886912345678 and Abc123456789x enciphered with the key (see the cipher case).
  EXPECT_EQ(requests[0].form, (std::vector<std::pair<std::string, std::string>>{{"room", "0001234"},
                                                                                 {"ip", "192.168.1.20"},
                                                                                 {"callee", "mLvQTCiWNwfFPruYFu56Nw=="},
                                                                                 {"user", "**1234"},
                                                                                 {"userpw", "pw-alice-1"},
                                                                                 {"pass", "dPxHCzylYKj3EQrY68sEpQ=="}}));
  // Separators and the leading zero go, then the country prefix is added: (02) 2345 6789 becomes
  // 0223456789, then 223456789, then +886223456789.
  EXPECT_EQ(DQConferenceCall::phoneLegNumber("(02) 2345 6789"), "+886223456789");
  DQTelephony::sharedTelephony().setIsoCountryCode("");
}

// Without the access password and key in the configuration no phone leg is requested: nothing
// built in stands in for them.
TEST_F(ConferenceCallTest, PhoneLegsNeedThePasswordAndKeyOfTheConfiguration) {
  EXPECT_FALSE(platform::Config().conferenceConfigured());
  struct Case {
    const char* lines;
    bool posted;
  };
  // Kept in a named string because a case below points into it through c_str(), which is valid
  // only as long as this string lives.
  const std::string key = std::string("conference.cipher.key = ") + kKey + "\n";
  const Case cases[] = {
      {"", false},
      {"conference.password = Abc123456789x\n", false},
      {key.c_str(), false},
      {"", true},  // both, as the fixture configures them
  };
  auto& conf = host();
  for (const auto& c : cases) {
    // A new configuration for each case, so that a password or key applied in an earlier one is
    // not still present.
    auto config = std::make_shared<platform::Config>();
    if (c.posted) {
      config->apply(key + "conference.password = Abc123456789x\nconference.backend.host = backend.test:8080\n");
    } else {
      // The backend host is given here too, so a missing request can be put down to the password
      // or key and not to an unknown server.
      config->apply(std::string(c.lines) + "conference.backend.host = backend.test:8080\n");
    }
    // Swapped while the conference is already running: the password and key are looked up when a
    // leg is requested, not when the screen is built.
    platform::Config::setCurrent(config);
    requests.clear();
    conf.sendJoinCallPSTN({"0912-345 678"});
    EXPECT_EQ(requests.size(), c.posted ? 1u : 0u) << c.lines;
  }
}

TEST_F(ConferenceCallTest, TabletPickerSlidesInAndGoesWithTheAnswer) {
  platform::Device::setState(platform::Device::tablet());
  auto& conf = host();
  board->onToggleFrom(true, *board->toggles().back());
  ASSERT_NE(conf.addContactBoard(), nullptr);
  const double w = Preference::screenWidth(), h = Preference::screenHeight();
  // The picker takes the part of the screen to the right of 320 points, so the left part of the
  // call screen remains visible.
  EXPECT_EQ(conf.addContactBoard()->frame(), ui::Rect(320, 0, w - 320, h));
  // An empty pick is still an answer: it takes the panel away and ends the adding state without
  // inviting anyone.
  conf.returnPickedUsersAddressBook(std::vector<int32_t>{}, std::nullopt);
  EXPECT_EQ(conf.addContactBoard(), nullptr);
  EXPECT_FALSE(conf.addingMember());
}

// The add button opens the member picker itself; what is ticked there and sent with Go is invited.
TEST_F(ConferenceCallTest, AddButtonPresentsTheMemberPickerAndItsFriendsAreInvited) {
  auto& conf = host();
  advance(1s);
  // Remembers how many texts there are so far, so the checks after Go look at the new ones only.
  const size_t before = sent().size();
  board->onToggleFrom(true, *board->toggles().back());
  auto nav = std::dynamic_pointer_cast<OrientationRespectfulNavigationController>(board->presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto picker = conf.memberPicker();
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(nav->viewControllers().front(), picker);
  EXPECT_EQ(picker->limit(), 3);
  EXPECT_EQ(picker->fromBoard(), 1);
  EXPECT_NE(picker->segment(), nullptr);  // friends, contacts and the pad
  EXPECT_TRUE(conf.addingMember());
  // On a phone the picker is presented in a navigation controller. The sliding panel belongs to
  // tablets and must not appear as well.
  EXPECT_EQ(conf.addContactBoard(), nullptr);

  picker->friendsVC()->toggleUser(1003);
  picker->friendsVC()->toggleUser(1002);
  picker->friendsVC()->toggleUser(1009);
  picker->friendsVC()->toggleUser(1010);  // a fourth: refused by the limit
  // The refused fourth user leaves the selection as it was, in the order of ticking and not of
  // index.
  EXPECT_EQ(picker->friendsVC()->selectArray(), (std::vector<int32_t>{1003, 1002, 1009}));
  // The limit alert, which the user closes.
  ASSERT_NE(nav->presentedViewController(), nullptr);
  nav->presentedViewController()->dismiss(false);
  // Toggling a ticked user takes the tick away, which leaves 1003 and 1002 for Go to send.
  picker->friendsVC()->toggleUser(1009);
  picker->goButtonAction();
  advance(1s);
  std::vector<int32_t> to;
  const auto all = sent();
  for (size_t i = before; i < all.size(); ++i) {
    to.push_back(all[i].first);
    EXPECT_EQ(all[i].second, ":-) Call u? :-)\n\n1401a8c0\n\n4d2");
  }
  // Sorted because the sending threads may finish in either order.
  std::sort(to.begin(), to.end());
  EXPECT_EQ(to, (std::vector<int32_t>{1002, 1003}));
  auto awaited = conf.awaited();
  std::sort(awaited.begin(), awaited.end());
  EXPECT_EQ(awaited, (std::vector<int32_t>{1002, 1003}));
  EXPECT_TRUE(requests.empty());
  // The picker went and the screen is back, no longer adding.
  EXPECT_EQ(board->presentedViewController(), nullptr);
  EXPECT_FALSE(conf.addingMember());
  EXPECT_FALSE(board->addingMember());
  advance(1s);
  EXPECT_EQ(conf.memberPicker(), nullptr);
}

// A number typed on the picker's pad becomes a phone leg, but only with the credit for a call.
TEST_F(ConferenceCallTest, PickersPadNumberBecomesAPhoneLegWhenTheCreditAllows) {
  DQTelephony::sharedTelephony().setIsoCountryCode("tw");
  struct Case {
    float credit;
    size_t requests;
  };
  // One credit that covers a call and one that does not, with the number of requests each should
  // lead to.
  const Case cases[] = {{5.0f, 1}, {0.01f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credit);
    Preference::writeFloatWithVal("Credit", c.credit);
    auto& conf = host();
    advance(1s);
    requests.clear();
    board->onToggleFrom(true, *board->toggles().back());
    auto picker = conf.memberPicker();
    ASSERT_NE(picker, nullptr);
    // Switches to the pad, the third of the friends, contacts and pad segments, counted from zero.
    picker->exchangeView(2);
    picker->callVCgobuttonAction("0912-345 678");
    // Stops here on a wrong count, since the branch below reads the first request.
    ASSERT_EQ(requests.size(), c.requests);
    if (c.requests) {
      EXPECT_EQ(requests[0].url, "https://backend.test:8080/onair/conference/customer/addcallios.php");
      // +886912345678 enciphered with the key (see the cipher case).
      EXPECT_EQ(requests[0].form[2], (std::pair<std::string, std::string>{"callee", "mLvQTCiWNwfFPruYFu56Nw=="}));
      EXPECT_EQ(conf.rosterView()->addresses(), (std::vector<std::string>{"0912-345 678"}));
      EXPECT_EQ(board->presentedViewController(), nullptr);
    } else {
      // The picker stays, telling the user the credit is short.
      EXPECT_NE(board->presentedViewController(), nullptr);
      // A refused number must not show up in the roster view either, as it was not dialled.
      EXPECT_TRUE(conf.rosterView()->addresses().empty());
    }
    board->endCalling();
    advance(5s);
    DQCallingBoard::resetForTesting();
  }
  DQTelephony::sharedTelephony().setIsoCountryCode("");
}

// On a tablet the picker's own view slides in over the screen and goes with its answer.
TEST_F(ConferenceCallTest, TabletPickerIsTheMemberPickerAndGoesWithItsGo) {
  platform::Device::setState(platform::Device::tablet());
  auto& conf = host();
  advance(1s);
  const size_t before = sent().size();
  board->onToggleFrom(true, *board->toggles().back());
  auto picker = conf.memberPicker();
  ASSERT_NE(picker, nullptr);
  // Unlike on a phone nothing is presented: the picker becomes a child controller and its view
  // lies directly in the screen's view.
  EXPECT_EQ(board->presentedViewController(), nullptr);
  EXPECT_EQ(picker->parentViewController(), board.get());
  ASSERT_EQ(conf.addContactBoard(), picker->view().get());
  EXPECT_EQ(conf.addContactBoard()->superview(), board->view().get());
  const double w = Preference::screenWidth(), h = Preference::screenHeight();
  EXPECT_EQ(conf.addContactBoard()->frame(), ui::Rect(320, 0, w - 320, h));
  EXPECT_EQ(picker->limit(), 3);
  EXPECT_EQ(picker->fromBoard(), 1);
  picker->friendsVC()->toggleUser(1009);
  picker->goButtonAction();
  // Checked before the clock moves. View, superview and parent controller must be undone together,
  // or the screen would keep a child that is no longer shown.
  EXPECT_EQ(conf.addContactBoard(), nullptr);
  EXPECT_EQ(picker->view()->superview(), nullptr);
  EXPECT_EQ(picker->parentViewController(), nullptr);
  EXPECT_FALSE(conf.addingMember());
  EXPECT_FALSE(board->addingMember());
  advance(1s);
  const auto all = sent();
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_EQ(all.back().first, 1009);
  EXPECT_EQ(conf.memberPicker(), nullptr);
}

}  // namespace
