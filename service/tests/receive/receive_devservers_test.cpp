// The receive path end to end: a peer's messages relayed by the development signalling server
// are acknowledged, stored once and their attachments fetched from the development HTTP server;
// acknowledgements of our own messages mark them delivered.
#include "service/tests/receive/two_clients_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace receive_test;

class ReceiveDevServers : public TwoClientsTest {};

TEST_F(ReceiveDevServers, MessagesAreAcknowledgedStoredOnceAndAttachmentsFetched) {
  onair->putFile("mms", "p.jpg", "JPEGDATA");
  onair->putFile("vmemo", "v.amr", "#!AMR\n");
  onair->putFile("ulfiles", "doc_1", "first file");
  onair->putFile("ulfiles", "doc_2", "second file");
  // The own attachment server, as the signalling server's login reply names it (no port: the
  // configured attachment port applies); its hexadecimal form 0 means "the receiver's own".
  Preference::writeStringWithVal("myLocalPhpServer", "127.0.0.1");

  auto& p = *peer.socket;
  ASSERT_TRUE(p.sendMsg200WithContent(kMine, "hello/`1a"));
  ASSERT_TRUE(p.sendMsg200WithContent(kMine, "hello/`1a"));  // a resend: stored once
  ASSERT_TRUE(p.sendMsg200WithContent(kMine, "(iMG)<Z>2<Z><Z>p.jpg<Z>0<Z>/`1b"));
  ASSERT_TRUE(p.sendMsg200WithContent(kMine, "(Vm)3<Z>1<Z>v.amr<Z><Z>0<Z>/`1c"));
  ASSERT_TRUE(p.sendMsg200WithContent(kMine, "first<Z>8<Z>doc_1<Z><Z>0<Z>/`1d"));
  ASSERT_TRUE(p.sendMsg200WithContent(kMine, "second<Z>8<Z>doc_2<Z><Z>0<Z>/`1e"));
  ASSERT_TRUE(p.sendGroupMsgWithGroupIDWithContent({kMine}, kGroup, "to the team/`1f"));
  ASSERT_TRUE(
      p.send800MsgIDDictionary(kMine, 0x20, R"({"content":"json hello","attachmentURL":""})"));
  ASSERT_TRUE(p.send850MsgIDDictionary(kGroup, 0x21, R"({"ct":"group json"})"));

  ASSERT_TRUE(waitRows(kPeer, 6));
  ASSERT_TRUE(waitRows(100000000 + kGroup, 2));
  // Every delivery was acknowledged back to the peer.
  ASSERT_TRUE(pumpUntil([&] {
    return peer.received("230/3e9/1a/") && peer.received("230/3e9/1f/") && peer.received("830/") &&
           peer.received("880/");
  }));
  // Downloads finish on their own threads.
  ASSERT_TRUE(pumpUntil([&] {
    auto rows = rowsOf(kPeer);
    return std::all_of(rows.begin(), rows.end(),
                       [](const MsgRecord& r) { return r.attachment.value_or(0) < 20; });
  }));
  DQSmsParse::shareInstance().waitForDownloads();

  auto rows = rowsOf(kPeer);
  ASSERT_EQ(rows.size(), 6u);
  std::map<std::string, MsgRecord> byContent;
  for (auto& r : rows) byContent[contentOf(r)] = r;
  EXPECT_TRUE(byContent.count("hello"));
  EXPECT_TRUE(byContent.count("json hello"));
  EXPECT_EQ(dbRowInt(byContent["(iMG)"], "attachment"), 2);
  EXPECT_EQ(dbRowInt(byContent["(Vm)3"], "attachment"), 1);
  EXPECT_EQ(dbRowInt(byContent["first\ndoc"], "attachment"), 8);
  EXPECT_EQ(dbRowInt(byContent["second\ndoc"], "attachment"), 8);
  EXPECT_EQ(fileText("p.jpg"), "JPEGDATA");
  EXPECT_EQ(fileText("v.amr"), "#!AMR\n");
  // Both files keep the sender's name; the second, meeting the first, gets its stored name's
  // unique part.
  EXPECT_EQ(dbRowText(byContent["first\ndoc"], "attachpath").value_or(""), "doc");
  EXPECT_EQ(dbRowText(byContent["second\ndoc"], "attachpath").value_or(""), "doc-2");
  EXPECT_EQ(fileText("doc"), "first file");
  EXPECT_EQ(fileText("doc-2"), "second file");
  auto group = rowsOf(100000000 + kGroup);
  ASSERT_EQ(group.size(), 2u);
  std::set<std::string> groupTexts = {contentOf(group[0]), contentOf(group[1])};
  EXPECT_EQ(groupTexts, (std::set<std::string>{"to the team", "group json"}));
  EXPECT_GE(loggedCount("handleIncomingMessage (Foreground)"), 7u);
}

TEST_F(ReceiveDevServers, OwnMessagesAreMarkedDeliveredByEachAcknowledgement) {
  auto sent = [](int32_t idx, const std::string& content) {
    DQMsg m;
    m.idx = idx;
    m.type = 2;
    m.content = content;
    return int32_t(DBManager::sharedService().msgDB_insertDQMsg(m));
  };
  server->addUser({1003, "absent", "pw-absent"});  // a user, but not logged in
  const int32_t delivered = sent(kPeer, "to peer");
  const int32_t stored = sent(1003, "to absent");
  const int32_t json = sent(kPeer, "json");
  const int32_t group = sent(100000000 + kGroup, "group");
  char buf[64];
  std::snprintf(buf, sizeof buf, "to peer/`%x", delivered);
  ASSERT_TRUE(socket->sendMsg200WithContent(kPeer, buf));
  std::snprintf(buf, sizeof buf, "to absent/`%x", stored);
  ASSERT_TRUE(socket->sendMsg200WithContent(1003, buf));  // the server keeps it: 240
  ASSERT_TRUE(socket->send800MsgIDDictionary(kPeer, json, R"({"content":"json"})"));
  ASSERT_TRUE(socket->send850MsgIDDictionary(kGroup, group, R"({"ct":"group"})"));
  auto status = [this](int32_t row) {
    for (int32_t idx : {kPeer, 1003, 100000000 + kGroup}) {
      for (auto& r : rowsOf(idx)) {
        if (r._id.value_or(0) == row) return int(r.status.value_or(0));
      }
    }
    return -1;
  };
  ASSERT_TRUE(pumpUntil([&] {
    DQServerDispatch::waitForAcks();
    return status(delivered) == 1 && status(stored) == 1 && status(json) == 1 && status(group) == 1;
  }));
  // The peer's application stored nothing of ours: its acknowledgements came from its own side.
  EXPECT_TRUE(peer.received("210/3e9/"));
  EXPECT_TRUE(peer.received("810/3e9/"));
  EXPECT_TRUE(peer.received("860/3e9/"));
}

TEST_F(ReceiveDevServers, DownloadsRunOnceAndSucceedOnlyByTheirOwnTransfer) {
  Preference::writeStringWithVal("myLocalPhpServer", "127.0.0.1");
  int refreshes = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "NOTI_REFRESH", [&](const platform::Notification&) { ++refreshes; });
  auto& parser = DQSmsParse::shareInstance();
  auto countGets = [&](const std::string& path) {
    size_t n = 0;
    for (const auto& r : onair->requests()) n += (r.method == "GET" && r.path == path);
    return n;
  };
  // A stale file of the same name lies in Documents; the server does not have the picture yet.
  std::filesystem::create_directories(home / "Documents");
  std::ofstream(home / "Documents" / "late.jpg") << "stale";
  ASSERT_EQ(parser.parse("210/3ea/0/<Z>(iMG)<Z>2<Z><Z>late.jpg<Z>0<Z>/`31"), DQParseResult::Stored);
  parser.waitForDownloads();
  auto row = rowsOf(kPeer).front();
  EXPECT_EQ(row.attachment.value_or(0), 21);  // a file that was there proves nothing
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(countGets("/onair/mms/late.jpg"), 1u);
  // The failed transfer cleared its mark: the bubble's new attempt runs and completes.
  onair->putFile("mms", "late.jpg", "fresh");
  DQMsg m;
  m.idx = kPeer;
  m.attachment = 21;
  m.attachPath = "late.jpg";
  parser.downloadAttachThreadCall(
      {"http://" + onair->httpHost() + "/onair/mms/late.jpg", "late.jpg", m});
  parser.waitForDownloads();
  EXPECT_EQ(rowsOf(kPeer).front().attachment.value_or(0), 2);
  EXPECT_EQ(fileText("late.jpg"), "fresh");
  EXPECT_EQ(refreshes, 1);
  // A completed download is not repeated by the parser: the same attachment again is refused.
  parser.startDownload({"http://" + onair->httpHost() + "/onair/mms/late.jpg", "late.jpg", m});
  parser.waitForDownloads();
  EXPECT_EQ(countGets("/onair/mms/late.jpg"), 2u);
  EXPECT_TRUE(loggedCount("REJECT DUPLICATE DOWNLOAD") == 1u);
  // In the background a completed download posts no refresh.
  appActive = false;
  onair->putFile("vmemo", "bg.amr", "#!AMR\n");
  ASSERT_EQ(parser.parse("210/3ea/0/<Z>(Vm)1<Z>1<Z>bg.amr<Z><Z>0<Z>/`32"), DQParseResult::Stored);
  parser.waitForDownloads();
  EXPECT_EQ(fileText("bg.amr"), "#!AMR\n");
  EXPECT_EQ(refreshes, 1);
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ReceiveDevServers, AClipArrivingWhileActiveIsQueuedAndPlayedOnceItsFileIsHere) {
  Preference::writeStringWithVal("myLocalPhpServer", "127.0.0.1");
  onair->putFile("vmemo", "c1.amr", "#!AMR\n1");
  onair->putFile("vmemo", "c2.amr", "#!AMR\n2");
  onair->putFile("vmemo", "c3.amr", "#!AMR\n3");
  auto& h = DQService::hooks();
  h.queueWalkieTalkieClip = [this](const DQMsg& m, int32_t idx) {
    rec.add("queue " + std::to_string(idx) + " " + m.attachPath.value_or(""));
  };
  // Each play as the pop-up would start it: its sender and the clip file's bytes at that moment.
  std::vector<std::string> played;
  h.playWalkieTalkieClip = [&](int32_t idx) { played.push_back(std::to_string(idx) + " " + fileText("c1.amr") + fileText("c3.amr")); };
  auto& parser = DQSmsParse::shareInstance();
  auto clip = [&](const std::string& name, int row) {
    char text[96];
    std::snprintf(text, sizeof text, "210/3ea/0/<Z>(iPh)<Z>4<Z>%s<Z><Z>0<Z>/`%x", name.c_str(), row);
    EXPECT_EQ(parser.parse(text), DQParseResult::Consumed) << name;
    EXPECT_EQ(rec.count("queue 1002 " + name), 1u) << name;
  };
  clip("c1.amr", 0x41);
  ASSERT_TRUE(pumpUntil([&] { return played.size() == 1; }));
  EXPECT_EQ(played[0], "1002 #!AMR\n1");
  // Under a call screen the clip waits in the queue; a clip whose file never comes is not played.
  callScreen = true;
  clip("c2.amr", 0x42);
  callScreen = false;
  clip("missing.amr", 0x43);
  parser.waitForDownloads();
  EXPECT_EQ(fileText("c2.amr"), "#!AMR\n2");
  clip("c3.amr", 0x44);
  ASSERT_TRUE(pumpUntil([&] { return played.size() == 2; }));
  EXPECT_EQ(played[1], "1002 #!AMR\n1#!AMR\n3");
  parser.waitForDownloads();
  platform::RunLoop::main().runPending();
  EXPECT_EQ(played.size(), 2u);
  // In the background the clip is queued for the notice's tap, not played.
  appActive = false;
  inactive = true;
  clip("c4.amr", 0x45);
  parser.waitForDownloads();
  platform::RunLoop::main().runPending();
  EXPECT_EQ(played.size(), 2u);
}

TEST_F(ReceiveDevServers, ADeletedGroupIsDeletedLocally) {
  ASSERT_TRUE(server->sendTo(kMine, "890/0/c/0"));
  ASSERT_TRUE(pumpUntil([&] { return rec.count("deleteGroup 12 Team") == 1; }));
}

}  // namespace
