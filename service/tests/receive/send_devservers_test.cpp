// The send path end to end: one client's messages go out through the development signalling
// server to a second client, which acknowledges them; the sender sees them delivered, and a
// message the server never answers is resent once, then failed.
#include "service/tests/receive/two_clients_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace receive_test;

class SendDevServers : public TwoClientsTest {
 protected:
  SendDevServers() {
    send200Tap = [this](int32_t peer, const std::string& text) {
      if (socket && socket->isLogged()) socket->sendMsg200WithContent(peer, text);
    };
    send850Tap = [this](int32_t group, int32_t row, const std::string& json) {
      if (socket && socket->isLogged()) socket->send850MsgIDDictionary(group, row, json);
    };
  }
  int status(int32_t row) {
    for (int32_t idx : {kPeer, 100000000 + kGroup}) {
      for (auto& r : rowsOf(idx)) {
        if (r._id.value_or(0) == row) return int(r.status.value_or(-1));
      }
    }
    return -1;
  }
  int statusOf(int32_t idx, int32_t row) {
    for (auto& r : rowsOf(idx)) {
      if (r._id.value_or(0) == row) return int(r.status.value_or(-1));
    }
    return -1;
  }
  bool peerGotText(const std::string& text) {
    std::lock_guard lock(peer.mu);
    for (auto& t : peer.got) {
      if (t.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(SendDevServers, TextsReachThePeerAndAreMarkedDelivered) {
  auto& service = DQService::sharedService();
  auto one = service.sendTextMessage(kPeer, "hello peer");
  auto group = service.sendTextMessage(100000000 + kGroup, "hello team");
  std::string longText;
  while (longText.size() < 5000) longText += "añ€😀";
  auto pieces = service.sendTextMessage(kPeer, longText);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(group.size(), 1u);
  ASSERT_GE(pieces.size(), 3u);
  ASSERT_TRUE(pumpUntil([&] {
    DQServerDispatch::waitForAcks();
    bool all = status(one[0]) == 1 && status(group[0]) == 1;
    for (auto r : pieces) all = all && status(r) == 1;
    return all;
  }));
  EXPECT_TRUE(peerGotText("hello peer/`"));
  EXPECT_TRUE(peerGotText("\"ct\":\"hello team\""));
  // The peer received the long text as pieces that join back to it, in order.
  std::string joined;
  {
    std::lock_guard lock(peer.mu);
    for (auto& t : peer.got) {
      auto m = smslang::read210(t);
      if (!m) continue;
      const std::string body = m->text;
      if (body != "hello peer") joined += body;
    }
  }
  EXPECT_TRUE(joined == longText) << joined.size() << " of " << longText.size() << " bytes";
}

TEST_F(SendDevServers, AnUnansweredTextIsResentOnceThenFailed) {
  server->setSilent(true);
  auto rows = DQService::sharedService().sendTextMessage(kPeer, "anyone there");
  ASSERT_EQ(rows.size(), 1u);
  // The service's sleeps end at once: the passes run back to back until the row is failed.
  DQService::sharedService().sendPendingMessageThread(std::stop_token{}, std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return status(rows[0]) == 2; }));
  // Sent by the send step and once more by the pending sender, never a third time.
  ASSERT_TRUE(pumpUntil([&] {
    size_t n = 0;
    for (auto& t : server->received()) n += t.find("anyone there/`") != std::string::npos;
    return n == 2;
  }));
  EXPECT_EQ(rec.count("send 1002 anyone there/`" +
                      [&] {
                        char b[16];
                        std::snprintf(b, sizeof b, "%x", rows[0]);
                        return std::string(b);
                      }()),
            2u);
}

// A text and a file for a user number that nobody has: the server keeps and acknowledges
// neither, so the response check of the send step and the upload's send check start the
// pending sender, which sends each once more and then marks both failed, never delivered.
TEST_F(SendDevServers, TextsAndFilesForAnUnknownUserEndFailedNotDelivered) {
  constexpr int32_t kNobody = 0x7777;
  auto& service = DQService::sharedService();
  auto& loop = platform::RunLoop::main();
  std::filesystem::create_directories(home / "Documents");
  std::ofstream(home / "Documents" / "notes.txt") << "for nobody";
  const int32_t file = service.sendAttachmentMessage(kNobody, 8, "notes.txt", "(fl) 0.00KB ");
  ASSERT_GT(file, 0);
  // The upload completes and the file's text goes out.
  ASSERT_TRUE(pumpUntil([&] {
    for (auto& t : server->received()) {
      if (t.rfind("200/3e9/7777/(fl) 0.00KB <Z>8<Z>notes.txt_", 0) == 0) return true;
    }
    return false;
  }));
  auto rows = service.sendTextMessage(kNobody, "hello nobody");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(service.responseCheckArmed());
  // 5 s later: nothing has started yet.
  loop.advance(5s);
  EXPECT_EQ(loggedCount("isSendingPending"), 0u);
  // 6 s after the text, and past the file's 15 s send check: the passes resend and fail.
  loop.advance(10s);
  ASSERT_TRUE(pumpUntil([&] { return statusOf(kNobody, rows[0]) == 2 && statusOf(kNobody, file) == 2; }));
  // Sent by the send step and once more by the pending sender (the failed row is never sent
  // again).
  ASSERT_TRUE(pumpUntil([&] {
    size_t texts = 0;
    for (auto& t : server->received()) texts += t.find("hello nobody/`") != std::string::npos;
    return texts == 2;
  }));
  // No receipt ever came: no push either.
  EXPECT_EQ(rec.count("push " + std::to_string(kNobody) + " 200"), 0u);
  EXPECT_EQ(server->storedFor(kNobody), 0u);
}

}  // namespace
