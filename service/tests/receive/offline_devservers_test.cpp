// Messages for an absent user through both development servers: the signalling server keeps
// them in the shared offline table, the HTTP API lists them (olm_new.php) and deletes what the
// client settled (olm_del.php); the sender's push waits for the absent user's device token.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <cstdio>
#include <thread>

#include "channel/dq_socket.h"
#include "devserver/http/onair_server_process.h"
#include "devserver/signal/server.h"
#include "http/http_tool.h"
#include "service/server_dispatch.h"
#include "service/tests/receive_test_support.h"

namespace {

using receive_test::ReceiveTest;

const XteaKeyWords kWords{0x5a554e41, 0x8d444556, 0xcb455953};
constexpr int32_t kA = 0x4d2;  // this device's user (ReceiveTest::kMe), absent at first
constexpr int32_t kB = 0x4d3;

class OfflineDevServers : public ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    onair = std::make_unique<devserver::OnAirServerProcess>(devserver::OnAirServerProcess::Options{false, ""});
    useHosts(onair->httpHost(), onair->httpHost(), "http.api.plain.secrets = on\n");
    onair->addUsers(nlohmann::json::array({
        {{"idx", kA}, {"id", "usera"}, {"password", "pw-a"}, {"nickname", "A"}},
        {{"idx", kB}, {"id", "userb"}, {"password", "pw-b"}, {"nickname", "Bee"}},
    }));
    Preference::writeStringWithVal("myUsername", std::string("usera"));
    Preference::writeStringWithVal("myPassword", std::string("pw-a"));
    signal_server::Options o;
    o.keyWords = {kWords.k0, kWords.k1, kWords.k3};
    o.userTable = onair->userTable();
    server = std::make_unique<signal_server::Server>(o);
    ASSERT_TRUE(server->start());
    addUser(kB, "Bee");
  }
  void TearDown() override {
    DQSmsParse::shareInstance().waitForDownloads();
    DQServerDispatch::waitForAcks();
    if (b) b->disconnect();
    pumpUntil([] { return true; }, 1);
    b.reset();
    dispatcher.reset();
    if (server) server->stop();
    onair.reset();
    ReceiveTest::TearDown();
  }
  // B's channel, logged in; its 240 (A absent) pushes to A through the service.
  void startB() {
    bSettings.writeBool("Registered", true);
    bSettings.writeInt("myIDX", kB);
    bSettings.writeString("myPassword", "pw-b");
    bSettings.writeString("TovoServerIP", "127.0.0.1");
    bSettings.writeInt("TovoServerPort", server->port());
    DQSocketHooks h;
    h.internetAvailable = [] { return true; };
    h.netType = [] { return 3; };
    h.sleep = [](platform::Duration) {};
    h.dispatch = [this](const std::string& t) { dispatcher->dispatch(t); };
    ChannelConfig c;
    c.keyWords = kWords;
    b = std::make_unique<DQSocket>(platform::RunLoop::main(), bSettings, c, h);
    DQServerDispatchHooks dh;
    dh.appPush = [](int32_t peer, int cmd, const std::string& message) { DQService::appPush(peer, cmd, message); };
    dispatcher = std::make_unique<DQServerDispatch>(*b, DQSmsParse::shareInstance(), dh);
    b->login();
    ASSERT_TRUE(pumpUntil([&] { return b->isLogged(); }));
  }
  // B sends |content| to A as a stored row of its own (this test's two users share one store), so
  // that the 240 of an absent A names a row B can push. False when the row or the send fails.
  bool sendStoredTextToA(const std::string& content) {
    DQMsg sent;
    sent.idx = kA;
    sent.type = 2;
    sent.content = content;
    DBManager::sharedService().msgDB_insertDQMsg(sent);  // row ids of pushed messages start at 2
    const int64_t row = DBManager::sharedService().msgDB_insertDQMsg(sent);
    if (row <= 1) return false;
    char id[32];
    std::snprintf(id, sizeof id, "/`%llx", static_cast<unsigned long long>(row));
    return b->sendMsg200WithContent(kA, content + id);
  }
  size_t requestsTo(const std::string& script) {
    size_t n = 0;
    for (const auto& r : onair->requests()) n += r.path == "/onair/" + script ? 1 : 0;
    return n;
  }
  // The pushes queued for |token| (the development poller's path), taken.
  nlohmann::json takePushes(const std::string& token) {
    HttpResult r;
    std::thread([&] { r = HttpTool::fetchSync("http://" + onair->httpHost() + "/_dev/pushes?token=" + token); }).join();
    return nlohmann::json::parse(r.body, nullptr, false);
  }

  // The records the servers keep for A.
  int offlineRecords() {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(onair->userTable().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      const std::string q = "SELECT COUNT(*) FROM offline WHERE owner = " + std::to_string(kA);
      if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }

  std::unique_ptr<devserver::OnAirServerProcess> onair;
  std::unique_ptr<signal_server::Server> server;
  MemoryChannelSettings bSettings;
  std::unique_ptr<DQSocket> b;
  std::unique_ptr<DQServerDispatch> dispatcher;
};

TEST_F(OfflineDevServers, AbsentUserFetchesStoresDeletesAndTheSecondFetchIsEmpty) {
  // A's device token reaches the server first.
  Preference::writeStringWithVal("myNewToken", std::string("feedc0de"));
  DQService::sharedService().updateToken();
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("updatetoken_new.php") == 1 && Preference::readString("myToken"); }));

  platform::Log::setLevel(platform::LogLevel::Debug);
  startB();
  ASSERT_TRUE(sendStoredTextToA("a secret while away"));
  // A is absent: B hears 240 and pushes (200, no text), which waits for A's token.
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("apns.php") == 1; }));
  nlohmann::json pushes;
  // (taken pushes are gone: the first non-empty answer is kept)
  ASSERT_TRUE(pumpUntil([&] {
    if (pushes.is_array() && !pushes.empty()) return true;
    pushes = takePushes("feedc0de");
    return pushes.is_array() && !pushes.empty();
  }));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["acme1"][1], 200);
  EXPECT_EQ(pushes[0].dump().find("secret"), std::string::npos);
  for (const auto& r : onair->requests()) {
    if (r.path == "/onair/apns.php") {
      EXPECT_EQ(r.field("msg"), "");
    }
  }

  // A fetches: the message is stored, then its record deleted. (The server notes a request as it
  // comes in, before it answers: the delete is done once the record is gone.)
  DQService::sharedService().getOfflineMessages();
  ASSERT_TRUE(pumpUntil(
      [&] { return rowsOf(kB).size() == 1 && requestsTo("olm_del.php") == 1 && offlineRecords() == 0; }));
  platform::Log::setLevel(platform::LogLevel::Info);
  EXPECT_EQ(contentOf(rowsOf(kB)[0]), "a secret while away");
  std::string deleted;
  for (const auto& r : onair->requests()) {
    if (r.path == "/onair/olm_del.php") deleted = r.field("msgList");
  }
  EXPECT_FALSE(deleted.empty());
  // The second fetch finds nothing: nothing stored twice, nothing more deleted.
  DQService::sharedService().getOfflineMessages();
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("olm_new.php") == 2; }));
  pumpUntil([] { return false; }, 1);
  EXPECT_EQ(rowsOf(kB).size(), 1u);
  EXPECT_EQ(requestsTo("olm_del.php"), 1u);
  // No log line of this road holds the text, the token or the password.
  for (const char* secret : {"a secret while away", "feedc0de", "pw-a", "pw-b"}) {
    EXPECT_FALSE(logged(secret)) << secret;
  }
}

}  // namespace

namespace {

// A first login: A's device token is still on its way when B's text for him is pushed. The push
// waits for the token, so A fetches the text at once instead of at his next scheduled fetch.
TEST_F(OfflineDevServers, APushBeforeTheDeviceTokenWaitsForIt) {
  startB();
  ASSERT_TRUE(sendStoredTextToA("before your token"));
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("apns.php") == 1; }));
  EXPECT_EQ(takePushes("beadfeed"), nlohmann::json::array());  // no device known yet

  Preference::writeStringWithVal("myNewToken", std::string("beadfeed"));
  DQService::sharedService().updateToken();
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("updatetoken_new.php") == 1; }));
  nlohmann::json pushes;
  ASSERT_TRUE(pumpUntil([&] {
    if (pushes.is_array() && !pushes.empty()) return true;
    pushes = takePushes("beadfeed");
    return pushes.is_array() && !pushes.empty();
  }));
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["acme1"][1], 200);
  // Handed over once: the token's queue is empty again.
  EXPECT_EQ(takePushes("beadfeed"), nlohmann::json::array());
}

// Texts and a picture sent while A is away come back from the offline list as the conversation
// was written (oldest first) and the picture as an attachment, not as its wire text.
TEST_F(OfflineDevServers, AwayTextsAndPictureAreStoredInOrderWithThePictureAsAttachment) {
  startB();
  for (const char* body : {"first while away/`51", "second while away/`52",
                           "(iMG)<Z>2<Z><Z>1235_17975116520001_1234.png<Z>7f000001<Z>/`53"}) {
    ASSERT_TRUE(b->sendMsg200WithContent(kA, body));
  }
  // The server keeps all three (A absent) before A asks.
  ASSERT_TRUE(pumpUntil([&] { return offlineRecords() == 3; }));
  DQService::sharedService().getOfflineMessages();
  ASSERT_TRUE(pumpUntil([&] { return rowsOf(kB).size() == 3 && requestsTo("olm_del.php") == 1; }));
  auto rows = rowsOf(kB);  // newest first
  EXPECT_EQ(contentOf(rows[2]), "first while away");
  EXPECT_EQ(contentOf(rows[1]), "second while away");
  EXPECT_EQ(contentOf(rows[0]), "(iMG)");
  EXPECT_NE(rows[0].attachment.value_or(0), 0);
  EXPECT_EQ(rows[0].attachpath.value_or(""), "1235_17975116520001_1234.png");
}

}  // namespace

namespace {

// Texts sent to A while he is away by B, who is not yet his friend: A's first fetch stores them
// all before their records are deleted on the server; when A accepts B, they are still all in his
// conversation with B, next to the greeting.
TEST_F(OfflineDevServers, AStrangersAwayTextsAreKeptThroughTheFetchAndTheAdd) {
  // B is nobody to A yet.
  DQLock::lockUsers().lock();
  AllUsers::getList().clear();
  DQLock::lockUsers().unlock();
  DBManager::sharedService().evdbm_deleteUser(kB);
  startB();
  for (const char* body : {"Hi/`61", "are you there?/`62", "it's Bee/`63"}) {
    ASSERT_TRUE(b->sendMsg200WithContent(kA, body));
  }
  ASSERT_TRUE(pumpUntil([&] { return offlineRecords() == 3; }));
  DQService::sharedService().getOfflineMessages();
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("olm_del.php") == 1 && offlineRecords() == 0; }));
  auto contents = [&] {
    std::vector<std::string> out;
    for (const auto& row : rowsOf(kB)) out.push_back(contentOf(row));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> away = {"Hi", "are you there?", "it's Bee"};
  EXPECT_EQ(contents(), away);
  // A accepts B (the request list's Accept: the same steps as the alert's Add).
  auto bee = std::make_shared<ZunaUser>();
  bee->setIdx(kB);
  bee->setAddress("userb");
  bee->setNickname("Bee");
  DQService::sharedService().addNewFriend(bee);
  ASSERT_TRUE(pumpUntil([&] {
    auto row = DBManager::sharedService().evdbm_getUser(kB);
    return row && row->possible.value_or(-1) == 0 && requestsTo("addbuddy_zuna.php") == 1;
  }));
  // The three away texts and A's own greeting.
  auto all = contents();
  std::vector<std::string> want = away;
  want.push_back("Hi");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(all, want);
  size_t received = 0;
  for (const auto& row : rowsOf(kB)) received += row.type.value_or(0) == 1;
  EXPECT_EQ(received, 3u);
}

}  // namespace
