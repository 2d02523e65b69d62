// Received 210 messages: storing, duplicates, attachments, groups, markers and the safety rules.
#include <thread>

#include "platform/notification_center.h"
#include "service/tests/receive_test_support.h"
#include "ui/application.h"

namespace {

using receive_test::ReceiveTest;

// Passes complete 210 texts to the shared parser and compares its result with what it left behind:
// rows, log lines, preferences, posted notifications and the calls recorded in rec. The parser
// acts through hooks, and the fixture's fields, such as appActive, callScreen and
// guardCommandSentTo, decide what those hooks answer. Tests set the fields first and then parse.
// Preferences and rows last for a whole test, so later cases see what earlier ones changed.
class SmsParseTest : public ReceiveTest {
 protected:
  // The test clock's time in seconds, in hexadecimal: the time field of a fresh 210.
  std::string hexNow() const {
    char b[16];
    // The width of the seconds count differs between platforms, so it is cast to the type %llx
    // expects.
    std::snprintf(b, sizeof b, "%llx",
                  static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                      clock->now().time_since_epoch())
                                                      .count()));
    return b;
  }
};

// A repeat is recognised by sender, row id and content together. The same text under `1a is a
// duplicate, while "other" under `1a is a new message, so a sender whose row ids start again loses
// nothing.
TEST_F(SmsParseTest, ATextFromAFriendIsStoredOnceWithTheSendersRowId) {
  addUser(5, "Bob");
  const std::string text = "210/5/6553f100/<Z>hello there/`1a";
  EXPECT_EQ(DQSmsParse::shareInstance().parse(text), DQParseResult::Stored);
  EXPECT_EQ(DQSmsParse::shareInstance().parse(text), DQParseResult::Duplicate);
  auto rows = rowsOf(5);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(contentOf(rows[0]), "hello there");
  // r2 holds the sender's row id, 1a or 26, and not the id of the local row.
  EXPECT_EQ(rows[0].r2.value_or(0), 0x1a);
  EXPECT_EQ(rows[0].type.value_or(0), 1);
  EXPECT_EQ(rows[0].attachment.value_or(0), 0);
  // Another text under the same row id is another message.
  EXPECT_EQ(DQSmsParse::shareInstance().parse("210/5/6553f100/<Z>other/`1a"),
            DQParseResult::Stored);
}

// Looking for an existing row and inserting the new one must be one step. If two threads could
// both look before either inserted, more than one of the eight would store the message.
TEST_F(SmsParseTest, ConcurrentDeliveriesOfOneMessageLeaveOneRow) {
  addUser(5, "Bob");
  std::atomic<int> stored{0}, duplicates{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = DQSmsParse::shareInstance().parse("210/5/6553f100/<Z>once/`2b");
      if (r == DQParseResult::Stored) ++stored;
      if (r == DQParseResult::Duplicate) ++duplicates;
    });
  }
  // Joining first makes sure that all eight results are counted before they are compared.
  for (auto& t : threads) t.join();
  EXPECT_EQ(stored.load(), 1);
  // One stored and seven duplicates make eight, so no delivery ended in another result.
  EXPECT_EQ(duplicates.load(), 7);
  EXPECT_EQ(rowsOf(5).size(), 1u);
}

// A write error has a result of its own: reported as Stored or Duplicate, the message would count
// as received although no row exists.
TEST_F(SmsParseTest, AFailedStoreIsReportedAsFailed) {
  addUser(5, "Bob");
  breakMessageStore();
  EXPECT_EQ(DQSmsParse::shareInstance().parse("210/5/6553f100/<Z>lost?/`3"), DQParseResult::Failed);
  // A null record is turned away before it is used, and is not reported as a store error.
  EXPECT_EQ(DQSmsParse::shareInstance().storeDB(nullptr), DQParseResult::Dropped);
}

TEST_F(SmsParseTest, AttachmentLayouts) {
  addUser(7, "Ann");
  struct Case {
    const char* name;
    std::string text;
    // The code for an attachment not yet downloaded: kind 1 gives 20, kind 2 gives 21, kind 8
    // gives 23 and kind 16 gives 24. 0 means that there is none.
    int attachment;
    // The name on disk, which can differ from the one in url: doc_77 is fetched under its stored
    // name and saved as doc.
    std::string attachPath;
    // For a file, the sender's name for it goes on a line of its own, unless the text already ends
    // with it: "take this" becomes "take this\ndoc", while "take\ndoc" stays as it is.
    std::string content;
    // Built from the server, the folder of the kind and the stored name. A link keeps the address
    // it came with.
    std::string url;
  };
  // The HTTP API host of the fixture is 127.0.0.1:1; 7f000001 names 127.0.0.1 (own server).
  const Case cases[] = {
      {"picture", "210/7/0/<Z>(iMG)<Z>2<Z><Z>n.jpg<Z>7f000001<Z>/`1", 21, "n.jpg", "(iMG)",
       "http://127.0.0.1/onair/mms/n.jpg"},
      {"voice memo", "210/7/0/<Z>(Vm)5<Z>1<Z>v.amr<Z><Z>127.0.0.1:1<Z>/`2", 20, "v.amr", "(Vm)5",
       "http://127.0.0.1:1/onair/vmemo/v.amr"},
      {"file keeps the sender's name on disk", "210/7/0/<Z>take this<Z>8<Z>doc_77<Z><Z>7f000001<Z>/`3",
       23, "doc", "take this\ndoc", "http://127.0.0.1/onair/ulfiles/doc_77"},
      {"a second file of that name gets the stored name's unique part",
       "210/7/0/<Z>take\ndoc<Z>8<Z>doc_78<Z><Z>7f000001<Z>/`4", 23, "doc-78", "take\ndoc",
       "http://127.0.0.1/onair/ulfiles/doc_78"},
      {"file keeps its extension", "210/7/0/<Z>(fl) 1.00KB <Z>8<Z>notes.txt_1002abc<Z><Z>7f000001<Z>/`6",
       23, "notes.txt", "(fl) 1.00KB \nnotes.txt", "http://127.0.0.1/onair/ulfiles/notes.txt_1002abc"},
      {"a second file of that name keeps its extension too",
       "210/7/0/<Z>(fl) 2.00KB <Z>8<Z>notes.txt_1002abd<Z><Z>7f000001<Z>/`7", 23, "notes-1002abd.txt",
       "(fl) 2.00KB \nnotes.txt", "http://127.0.0.1/onair/ulfiles/notes.txt_1002abd"},
      {"a name the cut would turn into a folder keeps the stored name",
       "210/7/0/<Z>x<Z>8<Z>.._9<Z><Z>7f000001<Z>/`8", 23, ".._9", "x\n..",
       "http://127.0.0.1/onair/ulfiles/.._9"},
      {"link", "210/7/0/<Z>see<Z>16<Z><Z>page.html<Z>https://example.test/p<Z>/`5", 24, "page.html",
       "see", "https://example.test/p"},
      // An announcement as the service builds it: no row id, the picture's server last.
      {"announcement", "210/7/0/<Z>Welcome<Z>2<Z><Z>img_7_1.jpg<Z>7f000001<Z>", 21, "img_7_1.jpg",
       "Welcome", "http://127.0.0.1/onair/mms/img_7_1.jpg"},
      {"announcement whose picture was not fetched", "210/7/0/<Z>Hello<Z>0<Z><Z>img_7_2.jpg<Z>", 0, "",
       "Hello", ""},
  };
  // The order matters: doc_78 becomes doc-78 only because the case before it has already taken the
  // name doc.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be Stored before the newest row is looked at, or the row of the previous case would
    // be compared.
    ASSERT_EQ(DQSmsParse::shareInstance().parse(c.text), DQParseResult::Stored);
    auto rows = rowsOf(7);
    ASSERT_FALSE(rows.empty());
    const auto& row = rows.front();  // newest first
    EXPECT_EQ(row.attachment.value_or(0), c.attachment);
    EXPECT_EQ(row.attachpath.value_or(""), c.attachPath);
    EXPECT_EQ(contentOf(row), c.content);
    EXPECT_EQ(row.url.value_or(""), c.url);
  }
}

// Each case checks who may cause what: the result, the rows kept, and a log line that must or must
// not appear. Settings made by a case stay on for those after it, so strangers are blocked from
// the third case onwards, and the guard set to 77 is still expected at the end.
TEST_F(SmsParseTest, SafetyRules) {
  addUser(5, "Friend");
  // The third argument makes 6 a possible friend, whose new-user notice is followed up, while a
  // stranger's is not.
  addUser(6, "Possible", 1);
  addUser(8, "Blocked");
  DBManager::sharedService().evdbm_block(8);
  // 9 is a member of the group but is not added as a user, so his group message can be accepted
  // only through his membership.
  addGroup(12, "G12", {5, 9, kMe}, 9);
  struct Case {
    const char* name;
    // Runs just before the text is parsed; {} leaves the function empty.
    std::function<void()> setup;
    std::string text;
    DQParseResult result;
    int32_t idx;            // conversation to look at
    // Rows in the conversation by then. For peer 5 they grow over the cases: 1, 2, still 2 after
    // the location answer, 3 and 4.
    size_t rows;            // rows stored there
    std::string logLine;    // a line the case must log ("" for none)
    std::string notLogged;  // a line it must not log
  };
  // Senders and group members in the texts are hexadecimal, so 63 is user 99, the number the log
  // shows. Group numbers in a header are decimal: `[12] goes to conversation 100000012.
  const Case cases[] = {
      {"stranger becomes a friend request; his text is kept",
       {},
       "210/63/0/<Z>hi/`1",
       DQParseResult::Stored,
       0x63,
       1,
       "handleNewFriendRequest\n[99]",
       ""},
      {"stranger's marker command does nothing and is not kept",
       {},
       "210/67/0/<Z>[<NEWPHOTO>]/`1",
       DQParseResult::Dropped,
       0x67,
       0,
       "handleNewFriendRequest",
       "forceDownloadUserPhoto"},
      {"stranger with strangers blocked: no request, the text kept",
       [] { Preference::writeBoolWithVal("BlockStrangers", true); }, "210/64/0/<Z>hi/`1",
       DQParseResult::Stored, 0x64, 1, "", "handleNewFriendRequest"},
      {"blocked user", {}, "210/8/0/<Z>hi/`1", DQParseResult::Dropped, 8, 0, "blocked user", ""},
      {"new-user notice naming someone else (0x63 holds the first case's text only)",
       {},
       "210/5/0/<Z>[<NEWUSERJOINS>]63<Z>acc<Z>Eve/`1",
       DQParseResult::Dropped,
       0x63,
       1,
       "",
       "querystranger "},
      {"new-user notice from a stranger",
       {},
       "210/65/0/<Z>[<NEWUSERJOINS>]65<Z>acc<Z>Eve/`1",
       DQParseResult::Dropped,
       0x65,
       0,
       "",
       "querystranger "},
      {"new-user notice from a possible friend",
       {},
       "210/6/0/<Z>[<NEWUSERJOINS>]6<Z>acc6<Z>Pos/`1",
       DQParseResult::Consumed,
       6,
       0,
       "querystranger 6",
       ""},
      {"group header from a stranger who is no member",
       {},
       "210/66/0/<Z>`[12]\nhi all/`1",
       DQParseResult::Dropped,
       100000012,
       0,
       "",
       ""},
      {"group header from a member",
       {},
       "210/9/0/<Z>`[12]\nhi all/`1",
       DQParseResult::Stored,
       100000012,
       1,
       "",
       "querystranger_group 9"},
      {"group header from a friend who is no member: read again, not added",
       {},
       "210/5/0/<Z>`[34]\nhello/`1",
       DQParseResult::Stored,
       100000034,
       1,
       "getGroupFromServer 34",
       ""},
      {"guard claim without our command",
       {},
       "210/5/0/<Z>I am your GUARD/`2",
       DQParseResult::Stored,
       5,
       1,
       "without a home-guard command",
       ""},
      {"guard withdrawal from someone else", [] { Preference::writeIntWithVal("IHaveAGuard", 77); },
       "210/5/0/<Z>I am NOT your GUARD/`3", DQParseResult::Stored, 5, 2, "not our guard", ""},
      {"location answer without our request",
       {},
       "210/5/0/<Z>[<AGREESHARE>],1,2,3/`4",
       DQParseResult::Consumed,
       5,
       2,
       "without a request of ours",
       "receiveAgreeLocationSharing"},
      {"hostile file name: attachment dropped, text kept",
       {},
       "210/5/0/<Z>look<Z>2<Z><Z>../../etc/passwd<Z>7f000001<Z>/`5",
       DQParseResult::Stored,
       5,
       3,
       "not a plain file name",
       ""},
      {"file from a foreign server is not fetched",
       {},
       "210/5/0/<Z>pic<Z>2<Z><Z>p.jpg<Z>a0b0c0d<Z>/`6",
       DQParseResult::Stored,
       5,
       4,
       "foreign server",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a line logged by an earlier case could satisfy this one, or fail its notLogged
    // check.
    logText.clear();
    // Calling an empty std::function throws, so cases without a setup are skipped here.
    if (c.setup) c.setup();
    EXPECT_EQ(DQSmsParse::shareInstance().parse(c.text), c.result);
    EXPECT_EQ(rowsOf(c.idx).size(), c.rows);
    if (!c.logLine.empty()) {
      EXPECT_TRUE(logged(c.logLine)) << logText;
    }
    if (!c.notLogged.empty()) {
      EXPECT_FALSE(logged(c.notLogged)) << logText;
    }
  }
  // User 5's withdrawal came while 77 was the guard and must not have cleared it.
  EXPECT_EQ(Preference::readIntWithDefault("IHaveAGuard", 0), 77);
  // Nobody joined a group unchecked.
  auto members = DBManager::sharedService().groupDB_fetchMembers(34);
  // The message from friend 5 was stored and the group asked for again, but his word alone must
  // not make him a member.
  EXPECT_TRUE(members.empty());
  // The foreign server's attachment is stored undownloaded and without an address.
  auto rows = rowsOf(5);
  EXPECT_EQ(rows.front().attachment.value_or(0), 21);
  EXPECT_FALSE(rows.front().url.has_value());
}

// A stranger's picture is kept as an attachment not yet downloaded, with its address, and
// nothing is fetched from a stranger unasked.
TEST_F(SmsParseTest, AStrangersPictureIsKeptButNotFetched) {
  // 68 is hexadecimal, so the conversation is 0x68. That user is not added before, which makes him
  // a stranger.
  ASSERT_EQ(DQSmsParse::shareInstance().parse("210/68/0/<Z>(iMG)<Z>2<Z><Z>s.jpg<Z>7f000001<Z>/`9"),
            DQParseResult::Stored);
  // A download started by mistake gets time to register its name, so the check below cannot pass
  // merely by being early.
  DQSmsParse::shareInstance().waitForDownloads();
  auto rows = rowsOf(0x68);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(contentOf(rows[0]), "(iMG)");
  EXPECT_EQ(rows[0].r2.value_or(0), 9);  // the sender's row id
  EXPECT_EQ(rows[0].attachment.value_or(0), 21);
  EXPECT_EQ(rows[0].attachpath.value_or(""), "s.jpg");
  EXPECT_EQ(rows[0].url.value_or(""), "http://127.0.0.1/onair/mms/s.jpg");
  // No download registered the name (2: it was not in the list, and is added now).
  EXPECT_EQ(DQSmsParse::shareInstance().downloadManagerDuplicateCheckRemove("s.jpg", true, false), 2);
  // The same delivery again is not kept twice.
  EXPECT_EQ(DQSmsParse::shareInstance().parse("210/68/0/<Z>(iMG)<Z>2<Z><Z>s.jpg<Z>7f000001<Z>/`9"),
            DQParseResult::Duplicate);
  EXPECT_EQ(rowsOf(0x68).size(), 1u);
}

// The same texts as in the refused cases, now with a request of this user's behind them. The
// guard's claim sets "IHaveAGuard" to 5 and his withdrawal sets it back to 0; both texts are also
// kept as messages.
TEST_F(SmsParseTest, GuardAndLocationAnswersActOnlyAfterOurOwnRequest) {
  addUser(5, "Guard");
  guardCommandSentTo = 5;
  EXPECT_EQ(DQSmsParse::shareInstance().parse("210/5/0/<Z>I am your GUARD/`1"),
            DQParseResult::Stored);
  EXPECT_EQ(Preference::readIntWithDefault("IHaveAGuard", 0), 5);
  EXPECT_EQ(DQSmsParse::shareInstance().parse("210/5/0/<Z>I am NOT your GUARD/`2"),
            DQParseResult::Stored);
  EXPECT_EQ(Preference::readIntWithDefault("IHaveAGuard", 0), 0);

  // A request 23 hours old still lets the answer through and one 25 hours old does not, so the
  // limit lies between the two.
  locationAsked = clock->now() - std::chrono::hours(23);
  EXPECT_EQ(DQSmsParse::shareInstance().parse("210/5/0/<Z>[<AGREESHARE>],1,2,3/`3"),
            DQParseResult::Consumed);
  // The service reads it (too few parts: it writes nothing).
  EXPECT_TRUE(logged("agreement from 5 unreadable"));
  // The first answer logged a line with the same beginning, which would break the check below.
  logText.clear();
  locationAsked = clock->now() - std::chrono::hours(25);
  DQSmsParse::shareInstance().parse("210/5/0/<Z>[<AGREESHARE>],1,2,3/`4");
  EXPECT_FALSE(logged("agreement from 5"));
}

TEST_F(SmsParseTest, ConferenceInvitationsJoinOnlyFromAFriendToTheConfiguredHost) {
  addUser(5, "Friend");
  // conference.host of the built-in configuration is 127.0.0.1, written with its octets reversed
  // (100007f); room 2a.
  auto invite = [&](int32_t from, const char* server) {
    // The sender's number goes into the command in hexadecimal.
    char id[16];
    std::snprintf(id, sizeof id, "%x", from);
    // Carries the test clock's present time, so the invitation is not old when it is parsed.
    // Server and room follow the greeting, each after an empty line.
    return "210/" + std::string(id) + "/" + hexNow() + "/<Z>:-) Call u? :-)\n\n" + server +
           "\n\n2a/`0";
  };
  EXPECT_EQ(DQSmsParse::shareInstance().parse(invite(5, "100007f")), DQParseResult::Consumed);
  // Room 2a is 42, the last digits of the number joined.
  EXPECT_EQ(rec.count("join 10070000042"), 1u);
  // An invitation to another host is used up as well, but the join count stays at 1.
  EXPECT_EQ(DQSmsParse::shareInstance().parse(invite(5, "a0b0c0d")), DQParseResult::Consumed);
  EXPECT_EQ(rec.count("join 10070000042"), 1u);
  // The octets in the order of the dotted text name 1.0.0.127, another host.
  EXPECT_EQ(DQSmsParse::shareInstance().parse(invite(5, "7f000001")), DQParseResult::Consumed);
  EXPECT_EQ(rec.count("join 10070000042"), 1u);
  // Each invitation leaves its note in the room's conversation.
  EXPECT_EQ(rowsOf(0x2a).size(), 3u);
  // In the background: a notice of type 6 now, the join when the application becomes active.
  appActive = false;
  // Clears notifications presented earlier, so that the wait below can look for exactly one.
  ui::Application::resetForTesting();
  EXPECT_EQ(DQSmsParse::shareInstance().parse(invite(5, "100007f")), DQParseResult::Consumed);
  // Still 1: in the background the join is only remembered, and activeCallConference tells that
  // one is waiting.
  EXPECT_EQ(rec.count("join 10070000042"), 1u);
  EXPECT_TRUE(DQSmsParse::shareInstance().activeCallConference());
  // The notice is presented by way of the main loop, so the loop has to run first. The assertion
  // also protects front() below.
  ASSERT_TRUE(pumpUntil(
      [] { return ui::Application::shared().presentedLocalNotifications().size() == 1; }));
  auto note = ui::Application::shared().presentedLocalNotifications().front();
  EXPECT_EQ(note["userInfo"]["type"], "6");
  EXPECT_EQ(note["userInfo"]["roomnumber"], "10070000042");
  appActive = true;
  // Carries out the remembered join and clears it, which is why a second call adds nothing.
  DQSmsParse::shareInstance().enterChatroomFromBackground();
  EXPECT_EQ(rec.count("join 10070000042"), 2u);
  EXPECT_FALSE(DQSmsParse::shareInstance().activeCallConference());
  DQSmsParse::shareInstance().enterChatroomFromBackground();  // joins once
  EXPECT_EQ(rec.count("join 10070000042"), 2u);
  // While a call screen is up for another conference the answer is busy.
  callScreen = true;
  // 7 is not room 42, so the call screen belongs to another conference and the inviter is told
  // that the callee is busy.
  Preference::writeIntWithVal("ChatroomHost", 7);
  DQSmsParse::shareInstance().parse(invite(5, "100007f"));
  EXPECT_EQ(rec.count("send200 5 :-) CalleeBusy u? :-)/`0"), 1u);
}

// An invitation to the conference the call screen is already in (the first one, or the host's
// repeat of it 10 s later) changes nothing; another conference while on a call is answered busy.
TEST_F(SmsParseTest, InvitationToTheConferenceOnTheCallScreenIsIgnored) {
  addUser(5, "Friend");
  // From user 5 to room 2a (42) on the configured host 127.0.0.1 (100007f).
  const std::string invite =
      "210/5/" + hexNow() + "/<Z>:-) Call u? :-)\n\n100007f\n\n2a/`0";
  const std::string busy = "send200 5 :-) CalleeBusy u? :-)/`0";
  struct Case {
    const char* what;
    bool screen;
    int64_t host;  // "ChatroomHost" before the invitation
    // How much each count may grow in the case: busy answers, joins, and notes in the room's
    // conversation.
    size_t busy, joins, notes;
  };
  // Room 42 equals "ChatroomHost" in the first and third cases, but only the call screen makes it
  // count as already joined: without the screen the same invitation joins and leaves a note.
  const Case cases[] = {
      {"same conference on the call screen", true, 42, 0, 0, 0},
      {"another conference on the call screen", true, 7, 1, 0, 0},
      {"no call screen", false, 42, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the notes of the previous case, so the row count can be compared directly.
    DBManager::sharedService().msgDB_deleteAll(0x2a);
    // rec cannot be emptied the same way, so its counts are compared as differences.
    const size_t busyBefore = rec.count(busy), joinsBefore = rec.count("join 10070000042");
    callScreen = c.screen;
    Preference::writeIntWithVal("ChatroomHost", c.host);
    // A known value that the parser would replace if it took up the invitation.
    Preference::writeStringWithVal("someOneCallYouServer", "kept:8443");
    DQSmsParse::shareInstance().parse(invite);
    EXPECT_EQ(rec.count(busy) - busyBefore, c.busy);
    EXPECT_EQ(rec.count("join 10070000042") - joinsBefore, c.joins);
    EXPECT_EQ(rowsOf(0x2a).size(), c.notes);
    // True only for the case that is ignored, where the server and the host must both be as they
    // were before.
    if (c.busy + c.joins == 0) {
      EXPECT_EQ(Preference::readString("someOneCallYouServer"),
                std::optional<std::string>("kept:8443"));
      EXPECT_EQ(Preference::readInt("ChatroomHost"), c.host);
      EXPECT_TRUE(logged("already on the call screen; ignored"));
    }
  }
}

TEST_F(SmsParseTest, MarkerCommandsAreConsumedAndNotStored) {
  addUser(5, "Friend");
  // The second text is a line the marker must log; an empty one means that none is checked.
  const std::pair<const char*, const char*> cases[] = {
      {"[<LOCATIONSHARING>]", "location sharing asked by 5"},
      {"[<NEWPHOTO>]", "forceDownloadUserPhoto 5"},
      {"[<ZunaNinja>] x", ""},
      {"[<PINGALIVE>]", ""},
      {"Hi (802", ""},
      {"`[12]\n:)(Y)", ""},
  };
  // Each text gets a row id of its own, so none can be taken for a repeat of the one before.
  int row = 1;
  for (const auto& [marker, line] : cases) {
    SCOPED_TRACE(marker);
    logText.clear();
    char text[128];
    std::snprintf(text, sizeof text, "210/5/0/<Z>%s/`%x", marker, row++);
    // Only Stored is ruled out, because a marker may be consumed or dropped. The empty
    // conversation after the loop confirms it for all of them.
    EXPECT_NE(DQSmsParse::shareInstance().parse(text), DQParseResult::Stored);
    if (*line) {
      EXPECT_TRUE(logged(line)) << logText;
    }
  }
  EXPECT_TRUE(rowsOf(5).empty());
  // A mood from a known user is set on him.
  DQSmsParse::shareInstance().parse("210/5/0/<Z>[<NEWMOOD>]Happy/`20");
  platform::RunLoop::main().runPending();  // the list takes it on the main loop
  DQLock::lockUsers().lock();
  auto u = AllUsers::getUser(5);
  DQLock::lockUsers().unlock();
  EXPECT_EQ(u->mood(), "Happy");
}

// Device 7 opens, 9 opens, then 7 closes. The third text must change 7's entry in its place and
// not add another, which leaves two entries with 7 still first.
TEST_F(SmsParseTest, GuardStatusListsKeepOneEntryPerDevice) {
  addUser(7, "Cam7");
  addUser(9, "Cam9");
  // Both devices were sent a guard command.
  parseHooks.sentHomeGuardCommandTo = [](int32_t peer) { return peer == 7 || peer == 9; };
  // This test needs two devices that were sent a command, so the hook is replaced with one that
  // accepts both 7 and 9.
  DQSmsParse::setHooks(parseHooks);
  DQSmsParse::shareInstance().parse("210/7/0/<Z>安全监控模式已开启!  (监视)/`1");
  DQSmsParse::shareInstance().parse("210/9/0/<Z>安全监控模式已开启!  (监视)/`1");
  DQSmsParse::shareInstance().parse("210/7/0/<Z>安全监控模式关闭  (监视)/`2");
  // A missing list becomes an empty one, so the size check fails properly and no empty optional is
  // read.
  auto list = Preference::readArray("Guard").value_or(nlohmann::json::array());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["num"], "7");
  EXPECT_EQ(list[0]["state"], "close");
  EXPECT_EQ(list[1]["state"], "open");
  // The status texts are kept as messages too.
  EXPECT_EQ(rowsOf(7).size(), 2u);
}

// A guard status text counts only from a device this user sent a guard command to; from anyone
// else it is a plain message: nothing stored under "Guard"/"Sensors", nothing told.
TEST_F(SmsParseTest, GuardStatusFromADeviceNeverCommandedStaysAMessage) {
  // 8 is a known user, so his texts are refused for lack of a command and not because he is a
  // stranger.
  addUser(7, "Cam7");
  addUser(8, "Stranger's cam");
  guardCommandSentTo = 7;
  std::vector<std::string> told;
  auto& center = platform::NotificationCenter::defaultCenter();
  // Declared after told, so the observers are taken off before the vector they write to is
  // destroyed.
  std::vector<platform::ScopedObserver> observers;
  for (const char* name : {"openGuard", "closeGuard", "openSensors", "closeSensors"})
    observers.emplace_back(center, center.addObserver(name, [&told](const platform::Notification& n) {
      // value() gives an empty string for a missing key, so an incomplete notice shows up as a
      // difference in the comparison.
      told.push_back(n.name + " " + n.userInfo.value("num", "") + " " + n.userInfo.value("state", ""));
    }));
  DQSmsParse::shareInstance().parse("210/8/0/<Z>安全监控模式已开启!  (监视)/`1");
  DQSmsParse::shareInstance().parse("210/8/0/<Z>安全监控模式已开启!  (家庭传感器)/`2");
  EXPECT_TRUE(told.empty());
  // The key must not exist at all; an empty list would mean that the text had been acted on.
  EXPECT_FALSE(Preference::readArray("Guard").has_value());
  EXPECT_FALSE(Preference::readArray("Sensors").has_value());
  EXPECT_EQ(rowsOf(8).size(), 2u);
  // The commanded device sends the same kind of text and it takes effect, which shows that the
  // sender made the difference. The words in parentheses choose the list: (监视) goes to "Guard" and
  // (家庭传感器) to "Sensors".
  DQSmsParse::shareInstance().parse("210/7/0/<Z>安全监控模式关闭  (家庭传感器)/`3");
  EXPECT_EQ(told, (std::vector<std::string>{"closeSensors 7 close"}));
  auto sensors = Preference::readArray("Sensors").value_or(nlohmann::json::array());
  EXPECT_EQ(sensors, nlohmann::json::parse(R"([{"num": "7", "state": "close"}])"));
}

// While the application is active, a clip and a callee's answer are used up on arrival and leave
// no row. Once it is inactive, the same answer is stored as a message, so the user can still find
// it later.
TEST_F(SmsParseTest, WalkieTalkieClipsAndCalleeAnswersAreNotStoredWhileActive) {
  addUser(5, "Friend");
  EXPECT_EQ(DQSmsParse::shareInstance().parse("210/5/0/<Z>(iPh)<Z>4<Z>c.amr<Z><Z>7f000001<Z>/`1"),
            DQParseResult::Consumed);
  EXPECT_EQ(DQSmsParse::shareInstance().parse("210/5/0/<Z>:-) CalleeReject u? :-)/`2"),
            DQParseResult::Consumed);
  EXPECT_TRUE(rowsOf(5).empty());
  // The second answer has a new row id, 3, so its result cannot come from the duplicate check.
  appActive = false;
  EXPECT_EQ(DQSmsParse::shareInstance().parse("210/5/0/<Z>:-) CalleeReject u? :-)/`3"),
            DQParseResult::Stored);
}

}  // namespace
