// The dispatch of server commands: acknowledgements written, deliveries parsed, sent messages
// marked delivered, call progress posted; short and unknown commands ignored.
#include "service/server_dispatch.h"

#include "channel/dq_socket.h"
#include "platform/notification_center.h"
#include "ui/application.h"
#include "utils/ns_strings.h"
#include "service/tests/receive_test_support.h"

namespace {

// Feeds command texts to a dispatcher built over a channel with in-memory settings and looks at
// the effects from outside: answers waiting in the channel's pending list, rows in the message
// store, and notifications and hook calls written to rec. The channel is created first because the
// dispatcher is constructed over it, and TearDown releases the two in the opposite order.
// Acknowledgements can outlast the dispatch that brought them, so waitForAcks comes before their
// rows are read.
class DispatchTest : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    settings.writeBool("Registered", false);  // written texts wait in the pending list
    ChannelConfig c;
    c.keyWords = {1, 2, 3};
    socket = std::make_unique<DQSocket>(platform::RunLoop::main(), settings, c);
    DQServerDispatchHooks h;
    // Read at the moment of the call, so a test can raise or drop the call screen between two
    // dispatches.
    h.callScreenLoaded = [this] { return callScreen.load(); };
    h.appPush = [this](int32_t peer, int cmd, const std::string& msg) {
      rec.add("push " + std::to_string(peer) + " " + std::to_string(cmd) + " " + msg);
    };
    dispatcher = std::make_unique<DQServerDispatch>(*socket, DQSmsParse::shareInstance(), h);
    for (const char* name :
         {"LINE_NOTIF", "LINE_STATUS", "LINE_END", "LINE_BUSY", "NOTI_MSGRECVED"}) {
      tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
          name, [this](const platform::Notification& n) {
            // A payload is appended only when it is a JSON string, since get<std::string>() throws
            // on other types. A notification without one is recorded by its bare name, as
            // "LINE_BUSY" is.
            rec.add(n.name +
                    (n.userInfo.is_string() ? " " + n.userInfo.get<std::string>() : std::string()));
          }));
    }
  }
  void TearDown() override {
    // The observers capture this and write to rec, so they go before anything they use is torn
    // down.
    for (auto t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
    DQServerDispatch::waitForAcks();
    dispatcher.reset();
    socket.reset();
    ReceiveTest::TearDown();
  }
  std::vector<std::string> written() {
    std::vector<std::string> out;
    for (auto& t : socket->pendingListForTesting()) out.push_back(t);
    return out;
  }
  // A sent message (type 2) in the store; its local row id.
  int32_t sentRow(int32_t peer, const std::string& content) {
    DQMsg m;
    m.idx = peer;
    m.type = 2;
    m.content = content;
    return int32_t(DBManager::sharedService().msgDB_insertDQMsg(m));
  }

  // A missing row is reported with ADD_FAILURE because the ASSERT macros cannot be used in a
  // function that returns a value. The caller goes on with an empty record.
  MsgRecord rowWithId(int32_t idx, int32_t id) {
    for (auto& r : rowsOf(idx)) {
      if (dbRowInt(r, "_id") == id) return r;
    }
    ADD_FAILURE() << "no row " << id;
    return MsgRecord{};
  }

  MemoryChannelSettings settings;
  // Declared before the dispatcher, so that member destruction also takes the dispatcher first.
  std::unique_ptr<DQSocket> socket;
  std::unique_ptr<DQServerDispatch> dispatcher;
  std::vector<platform::NotificationCenter::Token> tokens;
};

// The cases share one store and run in order, so the row counts build on each other: conversation
// 5 holds 1 row after the text, still 1 after the clip and the new-user notice, and 2 after the
// 810.
TEST_F(DispatchTest, DeliveriesAreAcknowledgedAndHandedToTheParser) {
  addUser(5, "Bob");
  addGroup(12, "G", {5, kMe}, 5);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> acks;
    int32_t idx;
    // Total rows in conversation idx after the case, not the number the case adds.
    size_t rows;
  };
  // The answer repeats the sender and the sender's row id: "/`1f" at the end of the 210 comes back
  // as "220/5/0/1f". The 860 also names its group, c, which is 12 and is stored as conversation
  // 100000012.
  const Case cases[] = {
      {"text", "210/5/6553f100/<Z>hi/`1f", {"220/5/0/1f"}, 5, 1},
      {"clip is handed on, not acknowledged",
       "210/5/6553f100/<Z>(iPh)<Z>4<Z>c.amr<Z><Z>7f000001<Z>/`20",
       {},
       5,
       1},
      {"new-user notice not acknowledged",
       "210/5/6553f100/<Z>[<NEWUSERJOINS>]5<Z>a<Z>b/`21",
       {},
       5,
       1},
      {"810", "810/5/4d2/1a/6553f100/{\"content\":\"a/b c\"}", {"820/5/0/1a"}, 5, 2},
      {"860", "860/5/0/c/1b/6553f100/{\"ct\":\"to all\"}", {"870/5/0/c/1b"}, 100000012, 1},
      {"active-call notice goes nowhere", "210/5/6553f100/<Z>[<activeCall>]", {}, 5, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = written().size();
    dispatcher->dispatch(c.text);
    auto after = written();
    // The pending list keeps growing over the cases; only the tail past the old size belongs to
    // this one.
    std::vector<std::string> acks(after.begin() + long(before), after.end());
    EXPECT_EQ(acks, c.acks);
    EXPECT_EQ(rowsOf(c.idx).size(), c.rows);
  }
  // The 810's JSON holds a slash of its own, so a parser that cut at each "/" would lose " b c" or
  // part of it.
  EXPECT_EQ(contentOf(rowsOf(5).front()), "a/b c");
}

TEST_F(DispatchTest, ShortAndUnknownCommandsAreIgnored) {
  for (const char* text :
       {"210", "210/5", "230", "230/1", "240/i", "810/5/4d2", "830/1/2/3", "860/1/2", "890/1",
        "160", "750", "790", "730", "12345", "abc", "", "999999/1/2", "880"}) {
    dispatcher->dispatch(text);
  }
  // One check after the loop is enough because nothing empties the list in between. The streamed
  // w.front() is evaluated only on failure, when w has an element.
  auto w = written();
  // Only the bare 730 is read: without a call screen it would hang up a named peer; it names none.
  EXPECT_TRUE(w.empty()) << w.front();
}

// The three acknowledgement forms carry the row id in different places: third part in 230, fourth
// in 830 and 880. In an 880 the part before it is the group, here 12 written as c.
TEST_F(DispatchTest, AcknowledgementsMarkOnlyOwnSentMessagesDelivered) {
  addUser(5, "Bob");
  const int32_t a = sentRow(5, "one");
  const int32_t b = sentRow(5, "two");
  const int32_t c = sentRow(100000012, "three");
  // Gives a row that exists but was not sent by this user, so a 230 naming its id tests the type
  // check and not a missing row.
  ASSERT_EQ(DQSmsParse::shareInstance().parse("210/5/0/<Z>received/`9"), DQParseResult::Stored);
  const int32_t received = int32_t(dbRowInt(rowsOf(5).front(), "_id"));
  char buf[4][64];
  std::snprintf(buf[0], sizeof buf[0], "230/5/%x/6553f100", a);
  std::snprintf(buf[1], sizeof buf[1], "830/5/4d2/%x/6553f100", b);
  std::snprintf(buf[2], sizeof buf[2], "880/5/%x/%x/6553f100", 12, c);
  std::snprintf(buf[3], sizeof buf[3], "230/5/%x/6553f100", received);
  for (auto* t : buf) dispatcher->dispatch(t);
  DQServerDispatch::waitForAcks();
  for (auto [idx, row] : {std::pair{5, a}, std::pair{5, b}, std::pair{100000012, c}}) {
    auto r = rowWithId(idx, row);
    EXPECT_EQ(dbRowInt(r, "status"), 1) << row;
    // The last part of the command becomes the row's date: 6553f100 is 1700000000.
    EXPECT_EQ(dbRowInt(r, "date"), 0x6553f100) << row;
  }
  // The received row keeps its own date and state.
  auto r = rowWithId(5, received);
  EXPECT_EQ(dbRowInt(r, "type"), 1);
  EXPECT_NE(dbRowInt(r, "date"), 0x6553f100);
  // The observer has been on since SetUp, so this total covers the 210 parsed above as well as the
  // four commands.
  EXPECT_EQ(rec.count("NOTI_MSGRECVED"), 4u);
}

TEST_F(DispatchTest, StoredForAnAbsentPeerIsAlsoPushedToAPeerOnThisPlatform) {
  sentRow(7, "first");                      // row ids below 2 are never pushed
  const int32_t row = sentRow(0, "hello");  // bufferedIdx of a fresh channel is 0
  ASSERT_GE(row, 2);
  char text[64];
  std::snprintf(text, sizeof text, "240/i/%x/6553f100", row);
  // The two commands name the same row and differ only in the letter, and exactly one push may
  // result. The command carries no text: "hello" has to come from the stored row.
  dispatcher->dispatch(text);
  std::snprintf(text, sizeof text, "240/a/%x/6553f100", row);
  dispatcher->dispatch(text);
  EXPECT_EQ(rec.count("push 0 200 hello"), 1u);
}

TEST_F(DispatchTest, CallProgress) {
  dispatcher->dispatch("160/10.1.2.3");
  EXPECT_EQ(socket->getRemoteSipServer(), "10.1.2.3");
  // With no call screen the call is refused at once by a 740 naming peer 5. With the screen up,
  // the next 730 queues nothing and marks the callee ready instead.
  dispatcher->dispatch("730/5");
  EXPECT_EQ(written(), std::vector<std::string>{"740/0/5"});
  callScreen = true;
  dispatcher->dispatch("730/6");
  EXPECT_EQ(written().size(), 1u);
  EXPECT_TRUE(socket->calleeReady());
  dispatcher->dispatch("780/5");
  dispatcher->dispatch("750/9");  // not the current caller: only "13"
  auto calls = rec.snapshot();
  std::vector<std::string> lines;
  for (auto& c : calls) {
    // rfind with position 0 is a prefix test; it leaves out pushes and message notices.
    if (c.rfind("LINE_", 0) == 0) lines.push_back(c);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"LINE_NOTIF 2", "LINE_NOTIF 3", "LINE_STATUS 3",
                                             "LINE_NOTIF 9", "LINE_NOTIF 3", "LINE_STATUS 3",
                                             "LINE_BUSY", "LINE_NOTIF 13"}));
}

// A hang-up (750) while the application is inactive and the call still rings in the background:
// the ringing notice is replaced by a missed-call notice and the background call is over.
TEST_F(DispatchTest, AHangUpWhileInactiveTurnsTheRingingNoticeIntoAMissedCall) {
  addUser(5, "Bob");
  struct Case {
    const char* name;
    bool active;
    bool ringing;  // a 710 from 5 came while inactive
    const char* hangup;
    bool cancelled;
    // Without a value, the case must present no new notification at all.
    std::optional<nlohmann::json> notice;
    bool backgroundCallAfter;
    std::vector<std::string> lines;
  };
  const nlohmann::json missed = {{"alertBody", "You missed a call from Bob"},
                                 {"alertAction", "View"},
                                 {"soundName", "default"},
                                 {"userInfo", {{"idx", 5}, {"type", "0"}}}};
  // The 710 always comes while inactive; only the hang-up differs. Inactive and ringing, the ring
  // is cancelled, but a bare 750 names nobody and so gives no missed-call notice. Active again, or
  // with nothing ringing, the hang-up takes the in-application path with LINE_END and LINE_NOTIF
  // 15, and leaves the background call flag as it was.
  const Case cases[] = {
      {"inactive, ringing", false, true, "750/5", true, missed, false, {"LINE_NOTIF 13"}},
      {"inactive, ringing, no caller named", false, true, "750", true, std::nullopt, false,
       {"LINE_NOTIF 13"}},
      {"active again, ringing: the caller's hang-up", true, true, "750/5", false, std::nullopt,
       true, {"LINE_NOTIF 13", "LINE_END", "LINE_NOTIF 15"}},
      {"inactive, nothing ringing", false, false, "750/5", false, std::nullopt, false,
       {"LINE_NOTIF 13", "LINE_END", "LINE_NOTIF 15"}},
  };
  // Outlive the loop: the last channel and dispatcher use them until the end of the test.
  bool active = false;
  std::vector<int32_t> cancels;
  // The channel's hook needs the dispatcher and the dispatcher needs the channel. This pointer
  // breaks the circle and is set once both exist, so no signal may be parsed before that.
  DQServerDispatch* route = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    active = false;
    cancels.clear();
    DQSocketHooks sh;
    sh.applicationActive = [&] { return active; };
    sh.isFriend = [](int32_t) { return true; };
    sh.sipRegistered = [] { return true; };
    sh.startVoipService = [] {};
    sh.dispatch = [&](const std::string& t) { route->dispatch(t); };
    ChannelConfig config;
    config.keyWords = {1, 2, 3};
    // Released before the channel is replaced, since it was built over the old one.
    dispatcher.reset();
    socket = std::make_unique<DQSocket>(platform::RunLoop::main(), settings, config, sh);
    DQServerDispatchHooks h;
    h.applicationActive = [&] { return active; };
    h.cancelRingingNotification = [&](int32_t caller) { cancels.push_back(caller); };
    dispatcher = std::make_unique<DQServerDispatch>(*socket, DQSmsParse::shareInstance(), h);
    route = dispatcher.get();
    if (c.ringing) {
      socket->parseSignal("710/5/" + nsstr::hex32(kMe));
      ASSERT_EQ(socket->getCurrentCallNotification(), 5);
      ASSERT_TRUE(socket->isBackgroundCall());
    } else {
      // Makes 5 the current caller without any ringing, so that "750/5" ends a call and is not
      // taken for a different peer's hang-up.
      socket->setOriginalCaller(5);
    }
    active = c.active;
    // Recorded calls and presented notifications pile up over the cases, so both are compared from
    // these starting points.
    const size_t from = rec.snapshot().size();
    const size_t shown = ui::Application::shared().presentedLocalNotifications().size();
    socket->parseSignal(c.hangup);

    EXPECT_EQ(cancels, c.cancelled ? std::vector<int32_t>{5} : std::vector<int32_t>{});
    const auto& presented = ui::Application::shared().presentedLocalNotifications();
    ASSERT_EQ(presented.size(), shown + (c.notice ? 1 : 0));
    if (c.notice) {
      EXPECT_EQ(presented.back(), *c.notice);
    }
    EXPECT_EQ(socket->isBackgroundCall(), c.backgroundCallAfter);
    EXPECT_EQ(socket->getCurrentCallNotification(), 0);  // forgotten in every case
    std::vector<std::string> lines;
    const auto all = rec.snapshot();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].rfind("LINE_", 0) == 0) lines.push_back(all[i]);
    }
    EXPECT_EQ(lines, c.lines);
  }
  // The hooks hold references to active and cancels, which end with this function; TearDown would
  // release these objects too late.
  dispatcher.reset();
  socket.reset();
}

}  // namespace
