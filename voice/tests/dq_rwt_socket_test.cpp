// The walkie-talkie client: its frames, and its behaviour against the development server on
// loopback, time on the manual clock.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio/connect.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devserver/signal/codec.h"
#include "devserver/walkie/frames.h"
#include "devserver/walkie/server.h"
#include "platform/notification_center.h"
#include "voice/dq_rwt_socket.h"
#include "voice/rwt_frames.h"

namespace {

using namespace std::chrono_literals;

// Client and server must hold the same three words, or neither could open the commands the other
// seals. The server has its own key type, so the words are copied one by one.
const XteaKeyWords kRwtKeys{0x0badf00d, 0x13572468, 0x2468ace0};
const signal_server::KeyWords kServerKeys{kRwtKeys.k0, kRwtKeys.k1, kRwtKeys.k3};

std::string hexOf(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // Two characters per byte, the high half first: 0xE9 gives "e9".
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

// ---- frames

TEST(RwtFrames, ChannelWordsAndAudioHeaders) {
  // The two letters fill the upper 16 bits and the channel number the lower: 'e' is 0x65 and 'n'
  // 0x6E, so channel 1 in "en" is 0x656E0001. A language that does not have two letters leaves the
  // bare number.
  struct Word {
    int channel;
    const char* lang;
    uint32_t word;
  } words[] = {{1, "en", 0x656E0001}, {3, "de", 0x64650003}, {10, "zh", 0x7A68000A}, {2, "", 2}, {7, "x", 7}};
  for (const auto& w : words) EXPECT_EQ(rwt::composeChannel(w.channel, w.lang), w.word) << w.lang << w.channel;

  // Length, marker, sender, receiver, channel, 70, 185, the batch counter's low byte, payload.
  const std::vector<uint8_t> payload{0xaa, 0xbb};
  // Numbers are little-endian. 1900 is 25, the 23 header bytes and 2 of payload; e9030000 is
  // sender 1001. With a receiver given, the channel field is 0 even though a channel was passed
  // in; with receiver 0 the channel word goes out. Of the counter 0x105 only 05 is sent.
  struct Frame {
    int32_t receiver;
    uint32_t channel;
    int32_t seq;
    const char* hex;
  } frames[] = {
      {1002, 0x656E0001, 0x105, "1900ffffffffe9030000ea030000000000004600b90005aabb"},
      {0, 0x656E0001, 0, "1900ffffffffe903000000000000" "0100" "6e65" "4600b90000aabb"},
  };
  for (const auto& f : frames)
    EXPECT_EQ(hexOf(rwt::buildAudioFrame(payload, 1001, f.receiver, f.channel, f.seq)), f.hex) << f.receiver;
  // 1500 bytes is the largest payload, 1523 with the header. One byte more gives an empty result,
  // not a cut frame.
  EXPECT_EQ(rwt::buildAudioFrame(std::vector<uint8_t>(1500), 1, 2, 0, 0).size(), 1523u);
  EXPECT_TRUE(rwt::buildAudioFrame(std::vector<uint8_t>(1501), 1, 2, 0, 0).empty());
}

// Frames made by the server's own code, walked out of the client's buffer.
struct Walked {
  std::vector<std::string> texts;
  std::vector<std::pair<int32_t, std::string>> audio;  // sender, payload
};

Walked walkAll(rwt::FrameWalker& w) {
  Walked out;
  // One call handles at most one frame and returns 0 or less when no whole frame is left, which
  // ends the loop. The text comes as a view and is copied into the list.
  while (w.walk([&](const rwt::AudioFrame& f) {
           out.audio.push_back({f.sender, std::string(f.payload.begin(), f.payload.end())});
         },
                [&](std::string_view t) { out.texts.emplace_back(t); }) > 0) {
  }
  return out;
}

TEST(RwtFrames, WalkerJoinsSplitFramesAndKeepsBounds) {
  const std::string stream = *signal_server::sealFrame("410/3", kServerKeys, 0x11) +
                             walkie_server::audioFrame({40, 1001, 0, 0}, std::string(1000, 'v')) +
                             *signal_server::sealFrame("460/21", kServerKeys, 0x22);
  // Single bytes split every length field and header, 7 cuts at changing places, 1800 is the most
  // the walker may hold, and the last size delivers all frames at once.
  for (size_t chunk : {size_t(1), size_t(7), size_t(1800), stream.size()}) {
    rwt::FrameWalker w(kRwtKeys);
    Walked got;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      const std::string part = stream.substr(at, chunk);
      w.append(reinterpret_cast<const uint8_t*>(part.data()), part.size());
      // Walking after each piece is part of the contract: it takes the finished frames out and
      // makes room, so that what is held stays within 1800 bytes.
      auto more = walkAll(w);
      got.texts.insert(got.texts.end(), more.texts.begin(), more.texts.end());
      got.audio.insert(got.audio.end(), more.audio.begin(), more.audio.end());
      EXPECT_LE(w.held(), 1800u);
    }
    EXPECT_EQ(got.texts, (std::vector<std::string>{"410/3", "460/21"})) << chunk;
    ASSERT_EQ(got.audio.size(), 1u) << chunk;
    EXPECT_EQ(got.audio[0].first, 40);
    EXPECT_EQ(got.audio[0].second, std::string(1000, 'v'));
    EXPECT_EQ(w.held(), 0u);
  }

  const std::string good = *signal_server::sealFrame("110", kServerKeys, 0x33);
  struct Bad {
    const char* name;
    std::string bytes;
    // A length outside the allowed range (5, or 1801 as the bytes 09 07) leaves no way to tell
    // where the next frame starts, so all that is held goes, |good| included. When the length is
    // possible but the content is not, only that frame is skipped and "110" is still read. Either
    // way it counts as one drop.
    std::vector<std::string> texts;  // what is read when |good| follows in the same buffer
  } bad[] = {
      {"length 5", std::string("\x05\x00zzz", 5), {}},
      {"length 1801", std::string("\x09\x07", 2), {}},
      {"command over 63 bytes", *signal_server::sealFrame(std::string(58, 'a'), kServerKeys, 1), {"110"}},
      {"audio of 22 bytes", walkie_server::audioFrame({1, 2, 0, 0}, "").substr(0, 22).replace(0, 1, "\x16"), {"110"}},
      {"audio of 1524 bytes", walkie_server::audioFrame({1, 2, 0, 0}, std::string(1501, 'a')), {"110"}},
  };
  for (const auto& b : bad) {
    rwt::FrameWalker w(kRwtKeys);
    const std::string all = b.bytes + good;
    w.append(reinterpret_cast<const uint8_t*>(all.data()), all.size());
    auto got = walkAll(w);
    EXPECT_EQ(got.texts, b.texts) << b.name;
    EXPECT_TRUE(got.audio.empty()) << b.name;
    EXPECT_EQ(w.dropped(), 1u) << b.name;
  }
}

// ---- the client against the server

struct Client {
  // What the hooks below report to and read from, so a test sets the flags and inspects the lists
  // directly. |settings| stands before |socket| and so is destroyed after it; the socket goes on
  // reading from it after construction. The hooks hold a plain pointer to this object, which is
  // why it lives on the heap and is not moved.
  MemoryChannelSettings settings;
  std::unique_ptr<DQRWTSocket> socket;
  std::map<int32_t, int> status;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int32_t> directStreams;
  int channelStreams = 0;
  bool playing = false;
  bool screenOpen = false;
};

// Counts, because the tests ask for exactly one call per login.
struct Finished : FinishConnectDelegate {
  int count = 0;
  void loginFinished() override { ++count; }
};

// Traffic is real, over loopback, but time is not: delays and polls pass only when a test calls
// loop.advance. Waits for traffic use runUntil, and the exact limits tested below rely on its
// leaving the manual clock alone. The loop is declared after the clock it is built on. Users 1001
// to 1003 exist on the server, with "pw" and their number as password.
class RwtClient : public ::testing::Test {
 protected:
  platform::ManualClock clock;
  platform::RunLoop loop{clock};
  std::unique_ptr<walkie_server::Server> server;

  void SetUp() override {
    walkie_server::Options o;
    o.keyWords = kServerKeys;
    server = std::make_unique<walkie_server::Server>(o);
    for (int32_t i : {1001, 1002, 1003}) server->addUser(i, "pw" + std::to_string(i));
    ASSERT_TRUE(server->start());
  }

  std::unique_ptr<Client> client(int32_t idx, bool login = true, const std::string& password = "") {
    auto c = std::make_unique<Client>();
    c->settings.writeInt("myIDX", idx);
    // An empty |password| stands for the right one, so a wrong password has to be passed in words.
    c->settings.writeString("myPassword", password.empty() ? "pw" + std::to_string(idx) : password);
    c->settings.writeString("RWTServerIP", "127.0.0.1");
    c->settings.writeInt("RWTServerPort", server->port());
    DQRWTSocketHooks h;
    Client* raw = c.get();
    h.internetAvailable = [] { return true; };
    h.netType = [] { return 3; };
    h.clipRecording = [] { return false; };
    h.livePlaying = [raw] { return raw->playing; };
    h.livePacket = [raw](std::vector<uint8_t> p) { raw->packets.push_back(std::move(p)); };
    h.directStream = [raw](int32_t s) { raw->directStreams.push_back(s); };
    h.channelStream = [raw] { ++raw->channelStreams; };
    h.walkieScreenOpen = [raw] { return raw->screenOpen; };
    // No value means that the user is not on the list, which differs from a stored 0.
    h.rwtstatusOf = [raw](int32_t i) -> std::optional<int> {
      auto it = raw->status.find(i);
      if (it == raw->status.end()) return std::nullopt;
      return it->second;
    };
    h.setRwtstatus = [raw](int32_t i, int s) {
      // Changes only users a test has put in the map, so a status for a stranger cannot appear
      // unnoticed as a new entry.
      if (raw->status.count(i)) raw->status[i] = s;
    };
    RWTConfig config;
    config.keyWords = kRwtKeys;
    c->socket = std::make_unique<DQRWTSocket>(loop, c->settings, config, h);
    if (login) {
      c->socket->login();
      EXPECT_TRUE(loop.runUntil([&] { return c->socket->isLogged(); }, 5s)) << idx;
    }
    return c;
  }

  // Commands the server received that begin with |prefix|.
  std::vector<std::string> seen(const std::string& prefix) {
    std::vector<std::string> out;
    // rfind with position 0 tests the beginning only, so "400/" does not match inside another
    // command.
    for (const auto& t : server->received())
      if (t.rfind(prefix, 0) == 0) out.push_back(t);
    return out;
  }
  // Runs the loop until the server has received |n| commands beginning with |prefix|.
  bool serverSaw(const std::string& prefix, size_t n) {
    return loop.runUntil([&] { return seen(prefix).size() >= n; }, 5s);
  }
  // Writes the bytes straight to the user's connection, past the server's own rules, which lets a
  // test send frames the server would not produce.
  void toClient(int32_t idx, const std::string& bytes) { ASSERT_TRUE(server->sendRawTo(idx, bytes)); }
  std::string command(const std::string& text) { return *signal_server::sealFrame(text, kServerKeys, 0x4242); }
  // Sends a last frame and runs the loop until the client saw it: what came before was walked.
  void settle(int32_t idx) {
    // Used to show that something did not happen. A connection keeps its order, so once the member
    // count 777 is announced, all that was sent before it has been handled. The tests use 777 for
    // nothing else.
    bool seenIt = false;
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::ScopedObserver o(center, center.addObserver("refreshRoomMemberCount", [&](const platform::Notification& n) {
                                 if (n.userInfo.get<int>() == 777) seenIt = true;
                               }));
    toClient(idx, command("410/777"));
    ASSERT_TRUE(loop.runUntil([&] { return seenIt; }, 5s));
  }
};

TEST_F(RwtClient, LoginsTellTheDelegateHalfASecondLaterAndRefusalsDisconnect) {
  Finished finished;
  // Not logged in by the helper, so that the delegate is in place before the login it should hear
  // of.
  auto a = client(1001, false);
  a->socket->setDelegate(&finished);
  a->socket->login();
  ASSERT_TRUE(loop.runUntil([&] { return a->socket->isLogged(); }, 5s));
  // Numbers in commands are hexadecimal: 3e9 is user 1001.
  EXPECT_EQ(seen("101/"), (std::vector<std::string>{"101/3e9/*/3/i/390"}));
  EXPECT_FALSE(a->socket->logging());
  // One millisecond short of the half second and then the last one, which pins the delay from both
  // sides.
  loop.advance(499ms);
  EXPECT_EQ(finished.count, 0);
  loop.advance(1ms);
  EXPECT_EQ(finished.count, 1);

  auto b = client(1002, false, "wrong");
  b->socket->login();
  // A refused login shows as the end of the attempt, so the wait is for logging() to fall;
  // isLogged() would not change.
  ASSERT_TRUE(loop.runUntil([&] { return !b->socket->logging(); }, 5s));
  EXPECT_FALSE(b->socket->isLogged());
  EXPECT_FALSE(b->socket->bConnecting());
  // Not stuck: the next screen action logs in again.
  b->settings.writeString("myPassword", "pw1002");
  b->socket->login();
  EXPECT_TRUE(loop.runUntil([&] { return b->socket->isLogged(); }, 5s));
}

TEST_F(RwtClient, ServerChosenByRadioLanguage) {
  auto a = client(1001, false);
  RWTConfig config;
  config.keyWords = kRwtKeys;
  config.generalHost = "general.example";
  config.asiaHost = "asia.example";
  config.europeHost = "europe.example";
  DQRWTSocket s(loop, a->settings, config);
  // Written after the socket was made: the host is worked out from the settings at each call. For
  // "pt" and "en" the stored address is used although a general host is configured, while the
  // Asian and European languages pass it over.
  a->settings.writeString("RWTServerIP", "stored.example");
  struct Case {
    const char* lang;
    const char* host;
  } cases[] = {{"pt", "stored.example"}, {"en", "stored.example"}, {"ko", "asia.example"}, {"my", "asia.example"},
               {"de", "europe.example"}, {"ro", "europe.example"}};
  for (const auto& c : cases) {
    a->settings.writeString("StudioLanguage", c.lang);
    EXPECT_EQ(s.serverHost(), c.host) << c.lang;
  }
}

TEST_F(RwtClient, ChannelSwitchLeavesWaitsAQuarterSecondAndJoins) {
  auto a = client(1001);
  a->socket->switchChannel(1, "en");
  ASSERT_TRUE(serverSaw("400/", 1));
  EXPECT_EQ(a->socket->chFlag(), 0x656E0001u);
  a->socket->switchChannel(1, "en");  // the channel already joined: nothing
  // Leaving goes out at once, but the join waits 250 ms.
  a->socket->switchChannel(3, "de");
  ASSERT_TRUE(serverSaw("420/", 1));
  loop.advance(249ms);
  // The query serves as a marker. It is sent after 249 ms on the same connection, so when the
  // server has it and still counts one "400/", the second join had not been sent.
  a->socket->queryOnlineStatus(1001);
  ASSERT_TRUE(serverSaw("450/", 1));
  EXPECT_EQ(seen("400/").size(), 1u);
  loop.advance(1ms);
  ASSERT_TRUE(serverSaw("400/", 2));
  // The prefix "4" catches joins, leaves and queries together, so this checks their order too and
  // that the repeated switch to channel 1 sent nothing.
  EXPECT_EQ(seen("4"), (std::vector<std::string>{"400/3e9/656e0001", "420/3e9/656e0001", "450/3e9/3e9",
                                                 "400/3e9/64650003"}));
  EXPECT_EQ(a->socket->chFlag(), 0x64650003u);
  a->socket->leaveChannel();
  ASSERT_TRUE(serverSaw("420/", 2));
  EXPECT_EQ(a->socket->chFlag(), 0u);
}

TEST_F(RwtClient, MemberCountsAndPresenceDigits) {
  auto a = client(1001);
  std::vector<int> counts;
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::ScopedObserver o(center, center.addObserver("refreshRoomMemberCount", [&](const platform::Notification& n) {
                               counts.push_back(n.userInfo.get<int>());
                             }));
  // A count of 0, a missing one and one that is not a number are all announced as 1; 5 and 12 pass
  // as they are.
  for (const char* t : {"410/0", "410/1", "410/5", "410", "410/x", "410/12"}) toClient(1001, command(t));
  ASSERT_TRUE(loop.runUntil([&] { return counts.size() == 6; }, 5s));
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 5, 1, 1, 12}));

  struct Case {
    const char* reply;
    // The digits of a reply belong to the queried users in order. One user was asked for, so in
    // "460/21" the 2 is his and the 1 has no owner. An 'x' stores nothing, and the 3 behind it
    // does not move up to user 7.
    int stored;  // for user 7, queried alone; user 8 is never touched
  } cases[] = {{"460/21", 2}, {"460/0", 0}, {"460/x3", -1}, {"460/", -1}};
  // Otherwise the server would answer the queries itself and its reply could be taken for the one
  // under test.
  server->setSilent(true);  // only the replies written here
  for (const auto& c : cases) {
    a->status = {{7, -1}, {8, -1}};
    a->socket->queryOnlineStatus(7);
    // The query sets the mark to 0 and a reply sets it to 1, even a reply that stores no status,
    // so it can be waited for in each case.
    EXPECT_EQ(a->socket->obj450(), 0);
    toClient(1001, command(c.reply));
    ASSERT_TRUE(loop.runUntil([&] { return a->socket->obj450() == 1; }, 5s)) << c.reply;
    EXPECT_EQ(a->status[7], c.stored) << c.reply;
    EXPECT_EQ(a->status[8], -1) << c.reply;
  }
  a->status = {{7, 2}, {8, 0}};
  EXPECT_TRUE(a->socket->isUserOnline(7));
  // Stored 0 counts as offline, and so does user 9, who is not on the list at all.
  EXPECT_FALSE(a->socket->isUserOnline(8));
  EXPECT_FALSE(a->socket->isUserOnline(9));
}

TEST_F(RwtClient, TalkReachesTheFriendAndItsFirstBatchOpensHisScreen) {
  auto a = client(1001);
  auto b = client(1002);
  b->status[1001] = 0;
  const std::vector<uint8_t> batch(400, 0x5a);
  for (int seq = 0; seq < 3; ++seq) a->socket->sendRWT(batch.data(), seq, 1002, int32_t(batch.size()));
  ASSERT_TRUE(loop.runUntil([&] { return b->packets.size() == 3; }, 5s));
  EXPECT_EQ(b->packets[0], batch);
  // The screen is told through the loop, later than the packet arrives, so the loop is turned
  // before counting. Three batches of one talk give a single call.
  loop.runPending();
  EXPECT_EQ(b->directStreams, (std::vector<int32_t>{1001}));
  EXPECT_EQ(b->status[1001], 3);
  EXPECT_EQ(b->socket->currentRecvIdx(), 1001);

  // A radio channel: frames reach the tuned member, whose page is told once while nothing plays.
  a->socket->switchChannel(1, "en");
  b->socket->switchChannel(1, "en");
  ASSERT_TRUE(serverSaw("400/", 2));
  // Seeing the join command is not enough: a frame sent before both are members would not be
  // passed on to the second.
  ASSERT_TRUE(loop.runUntil([&] { return server->membersOf(0x656E0001) == 2; }, 5s));
  // Receiver 0 makes this a channel talk, as in the frame test above.
  a->socket->sendRWT(batch.data(), 0, 0, int32_t(batch.size()));
  ASSERT_TRUE(loop.runUntil([&] { return b->packets.size() == 4; }, 5s));
  loop.runPending();
  EXPECT_EQ(b->channelStreams, 1);
}

TEST_F(RwtClient, WhichStreamPlays) {
  auto b = client(1002);
  b->status = {{40, 0}, {500, 0}, {600, 0}};
  // Frames are written by the test as a server that does not check senders would relay them.
  toClient(1002, walkie_server::audioFrame({500, 1002, 0, 0}, "a"));
  ASSERT_TRUE(loop.runUntil([&] { return b->packets.size() == 1; }, 5s));
  // Set only after "a" has made 500 the current sender; from here on, other senders have to
  // compete with a stream that plays.
  b->playing = true;
  toClient(1002, walkie_server::audioFrame({40, 1002, 0, 0}, "b"));   // 49 or below takes over
  toClient(1002, walkie_server::audioFrame({600, 1002, 0, 1}, "c"));  // another stream plays
  // Sender 40 is the current stream by now, so his next frame passes, while 600 was turned away in
  // between.
  toClient(1002, walkie_server::audioFrame({40, 1002, 0, 2}, "d"));
  settle(1002);
  std::vector<std::string> got;
  for (const auto& p : b->packets) got.emplace_back(p.begin(), p.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(b->socket->currentRecvIdx(), 40);
  // A channel frame of a channel not joined is dropped.
  b->playing = false;
  // Nothing plays any more and this client has joined no channel, so only the channel check can be
  // what keeps the frame out.
  toClient(1002, walkie_server::audioFrame({600, 0, 0x656E0002, 3}, "e"));
  settle(1002);
  EXPECT_EQ(b->packets.size(), 3u);
  EXPECT_EQ(b->channelStreams, 0);
}

TEST_F(RwtClient, TheEleventhRepeatDisconnects) {
  auto b = client(1002);
  auto frame = [](uint8_t seq) { return walkie_server::audioFrame({1001, 1002, 0, seq}, "p"); };
  // Sequence 0 is never a repeat.
  toClient(1002, frame(0));
  toClient(1002, frame(0));
  toClient(1002, frame(5));
  // Ten repeats of 5 are dropped and counted, but the connection holds. Delivered are both frames
  // numbered 0 and the first 5, which makes three. The next repeat is the eleventh.
  for (int i = 0; i < 10; ++i) toClient(1002, frame(5));
  settle(1002);
  EXPECT_EQ(b->packets.size(), 3u);
  EXPECT_EQ(b->socket->error(), 10);
  EXPECT_TRUE(b->socket->isLogged());
  toClient(1002, frame(5));
  ASSERT_TRUE(loop.runUntil([&] { return !b->socket->isLogged(); }, 5s));
  // The client says goodbye on its way out: 3ea is 1002.
  EXPECT_TRUE(serverSaw("300/3ea", 1));
}

TEST_F(RwtClient, AConnectThatHangsEndsAfterThirtyOnePolls) {
  // A listener whose backlog is full: the kernel leaves further connects unanswered.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nobody accepts on this socket. The filler connection below takes the one place in the queue,
  // so the client's own connect is neither accepted nor refused. No port was set before bind, so
  // getsockname tells which one the system chose.
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const uint16_t port = ntohs(addr.sin_port);
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> fillers;
  fillers.push_back(std::make_unique<asio::ip::tcp::socket>(io));
  fillers.back()->connect({asio::ip::make_address("127.0.0.1"), port});
  auto a = client(1001, false);
  // Replaces the server's port that client() stored, before login reads it.
  a->settings.writeInt("RWTServerPort", port);
  a->socket->login();
  loop.runPending();
  EXPECT_TRUE(a->socket->logging());
  // The attempt is given up at the 31st poll and not before, checked from one millisecond on each
  // side.
  loop.advance(DQRWTSocket::kConnectPoll * 31 - 1ms);
  EXPECT_TRUE(a->socket->logging());
  loop.advance(1ms);
  EXPECT_FALSE(a->socket->logging());
  EXPECT_FALSE(a->socket->isLogged());
  ::close(fd);
}

TEST_F(RwtClient, ADroppedConnectionComesBackWhileAScreenIsOpen) {
  Finished finished;
  auto a = client(1001);
  a->screenOpen = true;
  // Lets the pending half second run out before the delegate is set. Otherwise the first login
  // would be counted too and the final count would be 2.
  loop.advance(500ms);  // the first login's word to a delegate is out
  a->socket->setDelegate(&finished);
  server->stop();
  ASSERT_TRUE(loop.runUntil([&] { return !a->socket->isLogged() && !a->socket->bConnecting(); }, 5s));
  ASSERT_TRUE(server->start());
  // The server is back already, so only the 3 s delay keeps the client away.
  loop.advance(2999ms);
  EXPECT_FALSE(server->isOnline(1001));
  loop.advance(1ms);
  ASSERT_TRUE(loop.runUntil([&] { return a->socket->isLogged(); }, 5s));
  // A successful login clears the count of attempts.
  EXPECT_EQ(a->socket->loginTryCount(), 0);
  loop.advance(500ms);
  EXPECT_EQ(finished.count, 1) << "the radio page is told to join again";

  // Without a screen the client stays off.
  a->screenOpen = false;
  server->stop();
  ASSERT_TRUE(loop.runUntil([&] { return !a->socket->bConnecting(); }, 5s));
  ASSERT_TRUE(server->start());
  // Well beyond the 3 s after which an open screen would have brought it back.
  loop.advance(10s);
  loop.runPending();
  EXPECT_FALSE(a->socket->logging());
  EXPECT_FALSE(a->socket->isLogged());
}

TEST_F(RwtClient, APresenceQueryWithoutAnswerEndsTheConnection) {
  auto a = client(1001);
  a->screenOpen = true;
  // Answered: the watch ends.
  a->socket->queryOnlineStatus(1002);
  ASSERT_TRUE(loop.runUntil([&] { return a->socket->obj450() == 1; }, 5s));
  // The next poll finds the reply and puts the mark back to 0. That ends the watch, so the 400
  // polls that follow, more than the limit, do no harm.
  loop.advance(DQRWTSocket::kHealthPoll);
  EXPECT_EQ(a->socket->obj450(), 0);
  loop.advance(DQRWTSocket::kHealthPoll * 400);
  EXPECT_TRUE(a->socket->isLogged());

  server->setSilent(true);
  a->socket->queryOnlineStatus(1002);
  // The query did reach the server, so what follows comes from the missing answer and not from a
  // lost command.
  ASSERT_TRUE(serverSaw("450/", 2));
  // 298 polls without an answer are tolerated, and the 299th ends the connection.
  loop.advance(DQRWTSocket::kHealthPoll * 298);
  EXPECT_TRUE(a->socket->isLogged());
  loop.advance(DQRWTSocket::kHealthPoll);
  EXPECT_FALSE(a->socket->isLogged());
  EXPECT_EQ(a->socket->loginTryCount(), 1);
  ASSERT_TRUE(serverSaw("300/", 1));
  // The server speaks again before the reconnect delay is over, so the new login can be answered.
  // It is tried at all because the screen is open.
  server->setSilent(false);
  loop.advance(DQRWTSocket::kReconnectDelay);
  EXPECT_TRUE(loop.runUntil([&] { return a->socket->isLogged(); }, 5s));
}

}  // namespace
