// The send step and the pending sender on a manual clock: what is stored, what goes out, when a
// row is resent and when it is failed.
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "channel/dq_socket.h"
#include "platform/notification_center.h"
#include "service/tests/receive_test_support.h"

namespace {

// The two conversations of these tests. A group is stored under 100000000 plus its id, so group 12
// has idx 100000012.
constexpr int32_t kPeer = 1002;
constexpr int32_t kGroup = 12;

// Fixture that replaces the sender's sleeps with a gate. Sleeps of 7 s block until a test releases
// them, 2-s sleeps can be held on demand, and other lengths return at once, so whole chains of
// passes run without real waiting.
class SendPath : public receive_test::ReceiveTest {
 protected:
  SendPath() {
    // The 7-s wait between passes is the manual clock: it ends when the test advances it.
    sleepGate = [this](std::stop_token stop, double s) {
      // Counting the test thread's own 2-s sleeps lets a test prove that a trigger made there
      // returned without working through the rows.
      if (std::this_thread::get_id() == testThread && s == 2.0) ++testThreadTwoSecondSleeps;
      // Sleeps on the test thread are exempt, since it is the one that has to clear holdTwo.
      if (s == 2.0 && holdTwo && std::this_thread::get_id() != testThread) {
        heldInTwo = true;
        while (holdTwo && !stop.stop_requested()) std::this_thread::yield();
      }
      if (s != 7.0) return;
      std::unique_lock lock(gateMu);
      ++waitingPasses;
      gateCv.notify_all();
      // The wait also ends on a stop request, with released possibly still 0; hence the check
      // before the decrement.
      gateCv.wait(lock, stop, [&] { return released > 0; });
      if (released > 0) --released;
      --waitingPasses;
    };
  }

  // Advances the clock past one 7-s wait and waits until that pass has run and the next is
  // waiting (or the chain ended).
  void advanceOnePass() {
    // Read before the release: the pass may log at once, and a count taken later would already
    // include it, leaving the wait below without an increase to see.
    const size_t passes = loggedCount("isSendingPending");
    {
      std::lock_guard lock(gateMu);
      // A count and not a flag, so a release made before the pass reaches its wait is kept for it.
      ++released;
    }
    gateCv.notify_all();
    ASSERT_TRUE(pumpUntil([&] { return loggedCount("isSendingPending") > passes; }));
    // The pass has started; it ends by waiting again or by stopping the chain.
    ASSERT_TRUE(pumpUntil([&] {
      std::lock_guard lock(gateMu);
      return waitingPasses == 1 || passFinishedWithoutChain();
    }));
  }
  // Two signs are needed together: the store holds no pending row, and the first log text has
  // appeared more often than the second. An empty store alone could be seen while a pass is still
  // handing over to the next.
  bool passFinishedWithoutChain() {
    return logged("isSendingPending") && DBManager::sharedService().msgDB_getPendingMsg().empty() &&
           loggedCount("isSendingPending") > loggedCount("sendPendingMessageThread ");
  }
  // Looks in the kPeer and kGroup conversations; a row stored under another idx comes back as an
  // empty record.
  MsgRecord rowById(int32_t row) {
    for (int32_t idx : {kPeer, 100000000 + kGroup}) {
      for (auto& r : rowsOf(idx)) {
        if (dbRowInt(r, "_id") == row) return r;
      }
    }
    return {};
  }
  // A missing row or column gives -1, which differs from the statuses checked here: 0 waiting, 1
  // sent, 2 failed.
  int status(int32_t row) { return int(dbRowInt(rowById(row), "status", -1)); }
  // Inserts an outgoing row (type 2) without sending it. The group id is derived from idx, so
  // 100000012 gives 12 and 1002 gives 0. The pending count is raised by one store call per step,
  // after the insert.
  int32_t storeSent(int32_t idx, const std::string& content, int attachment = 0, int pending = 0,
                    std::optional<std::string> remote = std::nullopt) {
    DQMsg m;
    m.idx = idx;
    m.type = 2;
    m.content = content;
    m.attachment = attachment;
    m.remote = remote;
    m.groupid = idx > 100000000 ? idx - 100000000 : 0;
    auto row = int32_t(DBManager::sharedService().msgDB_insertDQMsg(m));
    for (int i = 0; i < pending; ++i) DBManager::sharedService().msgDB_increaseMsgPendingFlag(row);
    return row;
  }
  // Lower case without prefix or padding, as the row id appears at the end of an outgoing text: 26
  // becomes "1a".
  std::string hex(int32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
  }
  // Runs one pass on the calling thread with a token that never stops. It returns once the rows
  // are handled; the 7-s wait for the next pass happens on another thread, which is why tests pump
  // until waitingPasses is 1.
  void runPass() {
    DQService::sharedService().sendPendingMessageThread(std::stop_token{}, std::nullopt);
  }

  std::thread::id testThread = std::this_thread::get_id();
  std::atomic<int> testThreadTwoSecondSleeps{0};
  std::atomic<bool> holdTwo{false}, heldInTwo{false};
  std::mutex gateMu;
  // The _any variant is required: std::condition_variable has no wait that takes a stop token.
  std::condition_variable_any gateCv;
  // Both counters are guarded by gateMu.
  int released = 0;
  int waitingPasses = 0;
};

TEST_F(SendPath, TheSendStepStoresPendingRowsAndSendsThemAtOnce) {
  auto rows = DQService::sharedService().sendTextMessage(kPeer, "hello there");
  ASSERT_EQ(rows.size(), 1u);
  const MsgRecord m = rowById(rows[0]);
  EXPECT_EQ(dbRowInt(m, "type"), 2);
  EXPECT_EQ(dbRowInt(m, "status", -1), 0);
  EXPECT_EQ(dbRowInt(m, "pending", -1), 0);
  EXPECT_EQ(contentOf(m), "hello there");
  // On the wire the text is followed by "/`" and the row id in hex. There is no pumping before
  // this check, so the send has to happen inside sendTextMessage.
  EXPECT_EQ(rec.count("send 1002 hello there/`" + hex(rows[0])), 1u);
  // The text never reaches the log.
  EXPECT_FALSE(logged("hello there"));

  // Refused texts: nothing stored, nothing sent.
  const size_t before = rec.snapshot().size();
  // The refused texts are an empty one, ones holding the markers "<Z>", "/`", "`[" or "<U>", and
  // one that ends in a UTF-8 lead byte without its continuation. "<Z>" and "/`" separate the
  // fields of an outgoing text, so user text containing them could not be told from the structure.
  for (const std::string& bad :
       std::vector<std::string>{"", "a<Z>b", "a/`1", "`[x]", "a<U>b", std::string("bad\xC3", 4)}) {
    EXPECT_TRUE(DQService::sharedService().sendTextMessage(kPeer, bad).empty()) << bad;
  }
  EXPECT_EQ(rec.snapshot().size(), before);
  EXPECT_EQ(rowsOf(kPeer).size(), 1u);
}

TEST_F(SendPath, ALongMultibyteTextBecomesRowsThatFitAFrameAndJoinBack) {
  std::string text;
  while (text.size() < 5000) text += "añ€😀";  // 1-, 2-, 3- and 4-byte characters
  // The text is exactly 5000 bytes, because each repeat adds 1 + 2 + 3 + 4 = 10, and it has to be
  // cut into at least three rows.
  auto rows = DQService::sharedService().sendTextMessage(kPeer, text);
  ASSERT_GE(rows.size(), 3u);
  std::string joined;
  for (auto row : rows) {
    const std::string piece =
        DBManager::sharedService().msgDB_getMsgFromID(row).content.value_or("");
    // The limit is checked with the row id suffix included, since the suffix takes up room in the
    // same frame.
    EXPECT_LE(DQSocket::relayedLength200(piece + "/`" + hex(row)), DQSocket::kMaxRelayedText);
    EXPECT_EQ(rec.count("send 1002 " + piece + "/`" + hex(row)), 1u);
    joined += piece;
  }
  EXPECT_EQ(joined, text);
  // Group form: each dictionary fits too.
  for (const std::string& piece : DQService::splitForFrames(text, true)) {
    // The JSON keys and quotes count against the limit too, so it is the finished dictionary that
    // is measured and not the bare piece.
    EXPECT_LE(DQSocket::relayedLength850(DQService::dictionary850(piece, "", 0, "", "")),
              DQSocket::kMaxRelayedText);
  }
}

// Follows one row per case through its whole chain: a first pass that may send it, an optional
// acknowledgement, then further passes until nothing is pending. A fresh row goes out once and
// fails on the next pass; a row with pending 1 fails without being sent, and so does an attachment
// that has no remote name.
TEST_F(SendPath, PendingPassesResendOnceThenFail) {
  struct Case {
    const char* name;
    int32_t idx;
    int attachment;
    int pending;
    std::optional<std::string> remote;
    bool acknowledged;                   // a 230 marks it sent between the passes
    std::vector<std::string> firstPass;  // what the first pass sends
    int finalStatus;
  };
  int notices = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "NOTI_MSGRECVED", [&](const platform::Notification&) { ++notices; });
  std::vector<Case> cases = {
      {"text failed", kPeer, 0, 0, std::nullopt, false, {"send 1002 t/`%x"}, 2},
      {"text acknowledged", kPeer, 0, 0, std::nullopt, true, {"send 1002 t/`%x"}, 1},
      {"resent once already", kPeer, 0, 1, std::nullopt, false, {}, 2},
      {"upload never done", kPeer, 2, 0, std::nullopt, false, {}, 2},
      {"picture uploaded",
       kPeer,
       2,
       0,
       "n.jpg",
       false,
       {"send 1002 t<Z>2<Z><Z>n.jpg<Z>1020304<Z>/`%x"},
       2},
  };
  // This value becomes the fifth field of the attachment text expected in the picture case.
  Preference::writeStringWithVal("myLocalPhpServerHex", "1020304");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t row = storeSent(c.idx, "t", c.attachment, c.pending, c.remote);
    const size_t sendsBefore = rec.snapshot().size();
    const int noticesBefore = notices;
    runPass();
    auto calls = rec.snapshot();
    // Just the calls added by this pass, since rec keeps those of the earlier cases.
    std::vector<std::string> sends(calls.begin() + sendsBefore, calls.end());
    std::vector<std::string> want;
    for (auto w : c.firstPass) {
      auto p = w.find("%x");
      // Each expected send must contain "%x": replace would throw if find returned npos.
      want.push_back(w.replace(p, 2, hex(row)));
    }
    EXPECT_EQ(sends, want);
    // Status 1 takes the row out of the pending set, so the following passes neither resend nor
    // fail it.
    if (c.acknowledged)
      DBManager::sharedService().msgDB_updateStatusWithValAndDate(row, 1,
                                                                  std::chrono::system_clock::now());
    // The next pass is waiting 7 s; the ones after it end the chain.
    ASSERT_TRUE(pumpUntil([&] {
      std::lock_guard lock(gateMu);
      return waitingPasses == 1;
    }));
    while (!DBManager::sharedService().msgDB_getPendingMsg().empty()) advanceOnePass();
    advanceOnePass();  // the pass that finds nothing
    EXPECT_EQ(status(row), c.finalStatus);
    // A failure posts one notice, while an acknowledged row posts none.
    EXPECT_EQ(notices - noticesBefore, c.finalStatus == 2 ? 1 : 0);
    // Nothing was sent a second time.
    EXPECT_EQ(rec.snapshot().size(), sendsBefore + want.size());
    // The next case gets a new service object, so the state of this chain does not carry over.
    DQService::resetForTesting();
    DQService::sharedService();
  }
  // The observer holds a reference to the local notices counter and has to go before the function
  // returns.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(SendPath, ThreeMessagesTakeSixSecondsAndASecondTriggerReturnsAtOnce) {
  const int32_t a = storeSent(kPeer, "a");
  const int32_t b = storeSent(kPeer, "b");
  const int32_t c = storeSent(kPeer, "c");
  // A pass on another thread is held in its first 2-s wait; a trigger meanwhile returns at once.
  holdTwo = true;
  std::thread other([this] { runPass(); });
  // The trigger below must come while the other pass is surely inside its wait; otherwise the test
  // thread could become the one that does the sending.
  ASSERT_TRUE(pumpUntil([&] { return heldInTwo.load(); }));
  runPass();
  EXPECT_TRUE(logged("isSendingPending 1"));
  // No 2-s sleep on this thread shows that the second trigger left before handling a row.
  EXPECT_EQ(testThreadTwoSecondSleeps.load(), 0);
  // The other thread spins until this is cleared, so join would never return without it.
  holdTwo = false;
  other.join();
  // One send per row shows that the refused trigger caused no duplicates.
  EXPECT_EQ(rec.count("send 1002 a/`" + hex(a)), 1u);
  EXPECT_EQ(rec.count("send 1002 b/`" + hex(b)), 1u);
  EXPECT_EQ(rec.count("send 1002 c/`" + hex(c)), 1u);
  // Three waits of 2 s before the pass handed over to the next one.
  size_t twos = 0;
  {
    // Later passes may still be adding sleeps from another thread, so the list is read under its
    // lock.
    std::lock_guard lock(rec.mu);
    for (double s : rec.sleeps) twos += s == 2.0;
  }
  // A lower bound: each of the three rows costs one 2-s wait, which makes the 6 seconds.
  EXPECT_GE(twos, 3u);
  // The pass raised the count from 0 to 1, the value at which the next pass fails a row instead of
  // sending it.
  EXPECT_EQ(dbRowInt(rowById(a), "pending"), 1);
}

TEST_F(SendPath, GroupTextsGoOutAsDictionariesInKeyOrder) {
  // Whole strings are compared because parsing the JSON would hide a change in key order.
  EXPECT_EQ(DQService::dictionary850("hi", "", 0, "groupUpdate", ""),
            R"x({"ct":"hi","url":"","at":0,"cmd":"groupUpdate","path":""})x");
  // The x in the raw string delimiter is needed: the text contains )" after (iMG, which would end
  // a plain raw string early.
  EXPECT_EQ(DQService::dictionary850("(iMG)", "http://h/onair/mms/n.jpg", 2, "", "n.jpg"),
            R"x({"ct":"(iMG)","url":"http://h/onair/mms/n.jpg","at":2,"cmd":"","path":"n.jpg"})x");
}

TEST_F(SendPath, UploadScriptsAndAttachmentTextsFollowTheKind) {
  struct Script {
    int kind;
    const char* path;
    const char* script;
  };
  // The path matters for kind 1, where the ending "mp3" picks the script even without a dot
  // ("vmp3"). Kinds 4 and 8 keep their script in spite of an mp3 path, and kinds 0 and 16 have no
  // upload, so the script is empty.
  for (const Script& c : std::vector<Script>{{1, "v.mp3", "uploadvmemo_mp3.php"},
                                             {1, "v.amr", "uploadvmemo_zuna.php"},
                                             {1, "vmp3", "uploadvmemo_mp3.php"},
                                             {2, "p.jpg", "uploadimage_zuna.php"},
                                             {4, "c.mp3", "uploadvmemo_zuna.php"},
                                             {8, "f.mp3", "uploadfiles_zuna.php"},
                                             {0, "t", ""},
                                             {16, "l", ""}}) {
    EXPECT_EQ(DQService::uploadScript(c.kind, c.path), c.script) << c.kind << " " << c.path;
  }
  // A picture's remote name goes in the fourth field and a voice memo's in the third, with the
  // other one left empty. Row 26 ends the text as 1a.
  EXPECT_EQ(DQService::attachedText("(iMG)", 2, "n.jpg", "1020304", 26),
            "(iMG)<Z>2<Z><Z>n.jpg<Z>1020304<Z>/`1a");
  EXPECT_EQ(DQService::attachedText("(Vm)5", 1, "n.amr", "1020304", 26),
            "(Vm)5<Z>1<Z>n.amr<Z><Z>1020304<Z>/`1a");
}

TEST_F(SendPath, OnlyAPlainStoredNameForThisMessageCompletesAnUpload) {
  struct Case {
    const char* script;
    const char* reply;
    int32_t idx;
    std::optional<std::string> name;
  };
  const std::string image = "uploadimage_zuna.php", files = "uploadfiles_zuna.php";
  // For the image and voice scripts the name has to end in an underscore and this idx, optionally
  // followed by x, before its extension: with idx 123, a_b_123x.jpg passes while a_b_124.jpg and
  // a_b_x123.jpg do not. The files script has no idx to match, yet still refuses an empty name,
  // ".." and a slash. "Done=" is case-sensitive, and a trailing newline is not trimmed but
  // refused.
  for (const Case& c : std::vector<Case>{
           {"uploadimage_zuna.php", "Done=a_b_123x.jpg", 123, "a_b_123x.jpg"},
           {"uploadvmemo_mp3.php", "Done=1001_77_1002.mp3", 1002, "1001_77_1002.mp3"},
           {"uploadvmemo_zuna.php", "Done=1001_77_100000012.amr", 100000012, "1001_77_100000012.amr"},
           {"uploadimage_zuna.php", "Done=abc", 123, std::nullopt},
           {"uploadimage_zuna.php", "Done=a_b_124.jpg", 123, std::nullopt},
           {"uploadimage_zuna.php", "Done=a_b_x123.jpg", 123, std::nullopt},
           {"uploadimage_zuna.php", "done=a_b_123.jpg", 123, std::nullopt},
           {"uploadimage_zuna.php", "fail,nofile", 123, std::nullopt},
           {"uploadimage_zuna.php", "Done=../a_b_123.jpg", 123, std::nullopt},
           {"uploadimage_zuna.php", "Done=a_b_123<Z>.jpg", 123, std::nullopt},
           {"uploadimage_zuna.php", "Done=a_b_123/`1.jpg", 123, std::nullopt},
           {"uploadimage_zuna.php", "Done=a_b_123.jpg\n", 123, std::nullopt},
           {"uploadfiles_zuna.php", "Done=notes.pdf_10011", 5, "notes.pdf_10011"},
           {"uploadfiles_zuna.php", "Done=", 5, std::nullopt},
           {"uploadfiles_zuna.php", "Done=..", 5, std::nullopt},
           {"uploadfiles_zuna.php", "Done=x/y", 5, std::nullopt},
       }) {
    EXPECT_EQ(DQService::uploadReplyName(c.script, c.reply, c.idx), c.name) << c.script << " " << c.reply;
  }
}

// Passes a finished upload's remote name to the service and checks the one send and the row that
// result. A one-to-one message carries the name inside the text; a group message carries a
// dictionary, with a full URL except for clips.
TEST_F(SendPath, ACompletedUploadStoresAndSendsItsMessage) {
  // The hex form goes into one-to-one texts and the dotted form into the URLs of group
  // dictionaries, so both are set.
  Preference::writeStringWithVal("myLocalPhpServerHex", "1020304");
  Preference::writeStringWithVal("myLocalPhpServer", "1.2.3.4");
  struct Case {
    const char* name;
    int32_t idx;
    int kind;
    const char* content;
    const char* attachPath;
    const char* remote;
    std::string sent;           // %x: the row id in hex, %d: in decimal
    const char* storedContent;  // what the row holds afterwards
    bool rewritten;             // the row got its remote name
  };
  const int32_t group = 100000000 + kGroup;
  // For files, the stored content gains a newline and the local file name. A group send uses that
  // longer content, while a one-to-one send keeps the original text. Clips are sent with their
  // remote name, but it is not written to the row.
  std::vector<Case> cases = {
      {"picture", kPeer, 2, "(iMG)", "p.jpg", "n.jpg",
       "send 1002 (iMG)<Z>2<Z><Z>n.jpg<Z>1020304<Z>/`%x", "(iMG)", true},
      {"voice memo", kPeer, 1, "(Vm)5", "v.amr", "n.amr",
       "send 1002 (Vm)5<Z>1<Z>n.amr<Z><Z>1020304<Z>/`%x", "(Vm)5", true},
      {"clip", kPeer, 4, "(iPh)", "c.amr", "n.amr",
       "send 1002 (iPh)<Z>4<Z>n.amr<Z><Z>1020304<Z>/`%x", "(iPh)", false},
      {"file", kPeer, 8, "(fl) 1.00KB ", "doc.pdf", "doc.pdf_1001x",
       "send 1002 (fl) 1.00KB <Z>8<Z>doc.pdf_1001x<Z><Z>1020304<Z>/`%x", "(fl) 1.00KB \ndoc.pdf",
       true},
      {"group picture", group, 2, "(iMG)", "p.jpg", "n.jpg",
       R"x(send850 12 %d {"ct":"(iMG)","url":"http://1.2.3.4/onair/mms/n.jpg","at":2,"cmd":"","path":"n.jpg"})x",
       "(iMG)", true},
      {"group file", group, 8, "(fl)", "d.txt", "d.txt_1",
       R"x(send850 12 %d {"ct":"(fl)\nd.txt","url":"http://1.2.3.4/onair/ulfiles/d.txt_1","at":8,"cmd":"","path":"d.txt_1"})x",
       "(fl)\nd.txt", true},
      {"group clip", group, 4, "(iPh)", "c.amr", "n.amr",
       R"x(send850 12 %d {"ct":"(iPh)","url":"","at":4,"cmd":"","path":"n.amr"})x", "(iPh)", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    DQMsg m;
    m.idx = c.idx;
    m.type = 2;
    m.content = c.content;
    m.attachment = c.kind;
    m.attachPath = c.attachPath;
    m.groupid = c.idx > 100000000 ? c.idx - 100000000 : 0;
    m._id = int32_t(DBManager::sharedService().msgDB_insertDQMsg(m));
    const size_t before = rec.snapshot().size();
    DQService::sharedService().storeAndTriggerWithResponse(m, c.remote);
    std::string want = c.sent;
    // Each expected text holds one of the two placeholders, so either search may find nothing and
    // must be checked before replacing.
    if (auto p = want.find("%x"); p != std::string::npos) want.replace(p, 2, hex(m._id));
    if (auto p = want.find("%d"); p != std::string::npos) want.replace(p, 2, std::to_string(m._id));
    auto calls = rec.snapshot();
    // Asserted, not just expected, because calls.back() below needs the new call to exist.
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), want);
    const MsgRecord row = rowById(m._id);
    EXPECT_EQ(contentOf(row), c.storedContent);
    // For clips the column has to read as empty, although the name went out in the message.
    EXPECT_EQ(dbRowText(row, "remote").value_or(""), c.rewritten ? c.remote : "");
    EXPECT_TRUE(DQService::sharedService().sendCheckArmed());
  }
  // Message texts never reach the log.
  EXPECT_FALSE(logged("(fl) 1.00KB"));
  EXPECT_FALSE(logged("(iMG)"));
}

TEST_F(SendPath, TheSendCheckStartsAPass15SecondsAfterTheLatestSend) {
  auto& service = DQService::sharedService();
  auto& loop = platform::RunLoop::main();
  DQMsg m;
  m.idx = kPeer;
  m.type = 2;
  m.content = "(iMG)";
  m.attachment = 2;
  m.attachPath = "p.jpg";
  m._id = int32_t(DBManager::sharedService().msgDB_insertDQMsg(m));
  // Completing an upload arms the check. The same row is used twice here, as the timing and not
  // the content is under test.
  service.storeAndTriggerWithResponse(m, "a.jpg");
  loop.advance(std::chrono::seconds(10));
  EXPECT_TRUE(service.sendCheckArmed());
  // Sent at 10 s, this moves the check from 15 s to 25 s. The steps below stop at 24 s, where
  // nothing may have started, and then at 25 s.
  service.storeAndTriggerWithResponse(m, "b.jpg");
  // 15 s after the first send: nothing starts.
  loop.advance(std::chrono::seconds(14));
  EXPECT_TRUE(service.sendCheckArmed());
  EXPECT_EQ(loggedCount("isSendingPending"), 0u);
  // 15 s after the second: one pass.
  loop.advance(std::chrono::seconds(1));
  EXPECT_FALSE(service.sendCheckArmed());
  ASSERT_TRUE(pumpUntil([&] { return loggedCount("isSendingPending") == 1; }));
  // One more minute on the run loop starts no second pass, because the check is no longer armed
  // and the follow-up pass waits on the gate, which this clock does not move.
  loop.advance(std::chrono::seconds(60));
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard lock(gateMu);
    return waitingPasses == 1;
  }));
  EXPECT_EQ(loggedCount("isSendingPending"), 1u);
}

TEST_F(SendPath, AGroupUpdateIsSentTwiceThenFailed) {
  DQMsg m;
  m.idx = 100000000 + kGroup;
  m.type = 2;
  m.content = "joined";
  m.groupid = kGroup;
  // Starting at -1 instead of 0 gives the row one extra send: the first pass sends it at -1, the
  // second at 0, and the third finds 1 and fails it.
  m.pending = -1;
  const int32_t row = int32_t(DBManager::sharedService().msgDB_insertDQMsg(m));
  const std::string dict = "send850 12 " + std::to_string(row) + " ";
  const size_t before = rec.snapshot().size();
  runPass();
  // The command "groupUpdate" goes out with the first send; the resend below has an empty cmd and
  // is otherwise the same.
  EXPECT_EQ(rec.count(dict + R"({"ct":"joined","url":"","at":0,"cmd":"groupUpdate","path":""})"), 1u);
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard lock(gateMu);
    return waitingPasses == 1;
  }));
  advanceOnePass();
  EXPECT_EQ(rec.count(dict + R"({"ct":"joined","url":"","at":0,"cmd":"","path":""})"), 1u);
  // Still waiting after the second send, since failing takes another pass.
  EXPECT_EQ(status(row), 0);
  advanceOnePass();
  EXPECT_EQ(status(row), 2);
  // Two sends in total, so the pass that failed the row sent nothing.
  EXPECT_EQ(rec.snapshot().size(), before + 2);
}

}  // namespace
