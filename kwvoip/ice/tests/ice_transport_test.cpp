// Two ICE agents on loopback: gathering, negotiation, media on both components, failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/ice_rtp_glue.h"
#include "kwvoip/ice/pj_helper.h"
#include "kwvoip/ice/tests/harness/ice_peer.h"
#include "kwvoip/ice/tests/ice_test_util.h"

namespace {

using namespace std::chrono_literals;
using icetest::IcePeer;
using icetest::LogCapture;
using icetest::PeerOptions;
using icetest::TestPacket;

// A UDP socket on 127.0.0.1 that never answers: a black hole for STUN or checks.
class SilentSocket {
 public:
  // Holding the port open matters: a closed UDP port on loopback is answered with an ICMP
  // port-unreachable error, whereas datagrams sent here just sit unread, so the sender has to run
  // into its own timeout.
  SilentSocket() { fd_ = icetest::BindLoopbackUdp(&port_); }
  ~SilentSocket() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

PeerOptions Loopback(bool incoming) {
  PeerOptions o;
  o.local_addr = "127.0.0.1";
  o.incoming = incoming;
  return o;
}

// Fixture with a caller and a callee in one process. Once SetUp has passed, both hold a local
// description, so a test can exchange SDP at once, either through Connect() or by hand.
class TwoAgents : public ::testing::Test {
 protected:
  // The capture is installed a second time after InitICELibrary, so log lines reach LogCapture
  // whatever callback that call set. A failed ASSERT here skips the test body, but TearDown still
  // runs.
  void SetUp() override {
    LogCapture::Install();
    InitICELibrary(nullptr);
    PJHelper::SetLogCallback(&LogCapture::Write);
    PJHelper::Shutdown();
    PJHelper::Init(3);
    caller_ = std::make_unique<IcePeer>(Loopback(false));
    callee_ = std::make_unique<IcePeer>(Loopback(true));
    ASSERT_NE(caller_->local_desc(), nullptr);
    ASSERT_NE(callee_->local_desc(), nullptr);
  }
  // The peers go before the library, so no transport of the fixture outlives ShutdownICELibrary.
  void TearDown() override {
    caller_.reset();
    callee_.reset();
    ShutdownICELibrary();
  }
  // Signalling is done in memory: each side gets the other's SDP text, the callee first, as if it
  // had received the offer. Status 4 is awaited on both sides because each agent reports its own
  // result, and only then is the state read.
  void Connect() {
    ASSERT_EQ(callee_->Start(caller_->LocalSdp(), true), 0);
    ASSERT_EQ(caller_->Start(callee_->LocalSdp(), false), 0);
    ASSERT_TRUE(caller_->WaitStatus(4, 10s));
    ASSERT_TRUE(callee_->WaitStatus(4, 10s));
    ASSERT_EQ(GetICEState(caller_->transport()), 4);
    ASSERT_EQ(GetICEState(callee_->transport()), 4);
  }
  std::unique_ptr<IcePeer> caller_;
  std::unique_ptr<IcePeer> callee_;
};

TEST_F(TwoAgents, GatheringReadiesTheSessionAndHandsOverTheDescription) {
  // Reported statuses and the polled state are separate number sets: after gathering the callback
  // has delivered 1 while GetICEState returns 2. Comparing the whole vector also catches a status
  // that is reported twice.
  EXPECT_EQ(caller_->statuses(), std::vector<int>{1});
  EXPECT_EQ(GetICEState(caller_->transport()), 2);
  ICEDesc* d = caller_->local_desc();
  EXPECT_EQ(d->comp_cnt, 2);
  EXPECT_FALSE(d->ufrag.empty());
  EXPECT_FALSE(d->pwd.empty());
  ASSERT_EQ(d->candidates.size(), 2u);  // one host address, two components
  for (const ICECandidate& c : d->candidates) {
    EXPECT_EQ(c.type, ICE_CAND_HOST);
    EXPECT_EQ(c.address, "127.0.0.1");
    EXPECT_NE(c.port, 0);
  }
  // Gathered descriptions record ports only once written or assigned.
  uint16_t host = 7, srflx = 7;
  // The outputs start at 7 so that a written 0 can be told from an untouched variable. The last
  // argument picks the component counting from 0, so 1 is compared with candidates[1] below; srflx
  // becomes 0 because only host candidates were gathered.
  GetICELocalPorts(caller_->transport(), &host, &srflx, 0);
  EXPECT_EQ(host, 0);
  SetICELocalDesc(caller_->transport(), d);
  GetICELocalPorts(caller_->transport(), &host, &srflx, 1);
  EXPECT_EQ(host, d->candidates[1].port);
  EXPECT_EQ(srflx, 0);
}

TEST_F(TwoAgents, NegotiateAndCarryAudioAndVideoBothWays) {
  // Before negotiation nothing is sent and the send reports 0.
  const auto early = TestPacket(1, 0, 100);
  // The same 0 is returned for packets that are sent after Connect(), so the return value does not
  // prove a transmission. Delivery is shown by the receive counters further down.
  EXPECT_EQ(SendICEData(caller_->transport(), 1, early.data(), static_cast<int>(early.size())), 0);
  Connect();
  EXPECT_EQ(caller_->statuses(), (std::vector<int>{1, 4}));
  constexpr int kPackets = 200;
  for (int i = 0; i < kPackets; ++i) {
    for (unsigned comp = 1; comp <= 2; ++comp) {
      // The two components get different sizes, and the component number goes into the payload,
      // which lets the receiver count a packet that came in on the wrong one. Each round sends
      // four datagrams, two per direction, 800 in total.
      const auto p = TestPacket(comp, static_cast<uint32_t>(i), comp == 1 ? 172 : 1200);
      ASSERT_EQ(SendICEData(caller_->transport(), static_cast<int>(comp), p.data(), static_cast<int>(p.size())), 0);
      ASSERT_EQ(SendICEData(callee_->transport(), static_cast<int>(comp), p.data(), static_cast<int>(p.size())), 0);
    }
  }
  for (IcePeer* p : {caller_.get(), callee_.get()}) {
    EXPECT_TRUE(p->WaitReceived(1, kPackets, 5s)) << p->received[1].load();
    EXPECT_TRUE(p->WaitReceived(2, kPackets, 5s)) << p->received[2].load();
    EXPECT_EQ(p->bad_payload.load(), 0);  // audio arrived on 1, video on 2
    // The selected remote address is a component-1 candidate of the peer: known on both.
    EXPECT_EQ(p->known_source[1].load(), 1);
    EXPECT_EQ(p->known_source[2].load(), 1);
  }
  EXPECT_EQ(IsICECallee(callee_->transport()), 1);
  EXPECT_EQ(IsICECallee(caller_->transport()), 0);
  // The remote ports come from the first remote candidates: audio (second, first).
  uint16_t a = 0, b = 0;
  // The outputs are in the reverse order of the candidates: b is the port of candidates[0] and a
  // that of candidates[1].
  GetICERemotePorts(caller_->transport(), 0, &a, &b);
  EXPECT_EQ(b, callee_->local_desc()->candidates[0].port);
  EXPECT_EQ(a, callee_->local_desc()->candidates[1].port);
}

TEST_F(TwoAgents, DatagramLargerThanASendItemIsRefused) {
  Connect();
  // The limit is inclusive: 1501 bytes give -1 and 1500 pass. The callee's total of exactly 1500
  // bytes then shows that the larger packet was not sent in a shortened form and that the full one
  // arrived whole.
  const auto big = TestPacket(1, 1, 1501);
  EXPECT_EQ(SendICEData(caller_->transport(), 1, big.data(), static_cast<int>(big.size())), -1);
  const auto full = TestPacket(1, 2, 1500);
  EXPECT_EQ(SendICEData(caller_->transport(), 1, full.data(), static_cast<int>(full.size())), 0);
  EXPECT_TRUE(callee_->WaitReceived(1, 1, 5s));
  EXPECT_EQ(callee_->bytes.load(), 1500);
}

// The known-source flag is taken from the selected pair: that holds because libnice hands over
// only packets from addresses its checks validated; a stranger's datagrams never arrive.
TEST_F(TwoAgents, PacketsFromAnUnvalidatedAddressNeverReachTheCall) {
  Connect();
  int port = 0;
  const int fd = icetest::BindLoopbackUdp(&port);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The stranger aims at the callee's real component-1 port, so its datagrams do reach the agent's
  // socket and it is the source address that keeps them out.
  to.sin_port = htons(callee_->local_desc()->candidates[0].port);
  const auto stranger = TestPacket(1, 1, 100);
  for (int i = 0; i < 5; ++i)
    sendto(fd, stranger.data(), stranger.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  close(fd);
  // A packet of the peer sent afterwards arrives; the stranger's before it did not.
  const auto p = TestPacket(1, 2, 100);
  ASSERT_EQ(SendICEData(caller_->transport(), 1, p.data(), static_cast<int>(p.size())), 0);
  ASSERT_TRUE(callee_->WaitReceived(1, 1, 5s));
  // A second packet is expected not to come. Had the five stranger datagrams been delivered, the
  // counter would go to 6; the 300 ms leave time for late ones.
  EXPECT_FALSE(callee_->WaitReceived(1, 2, 300ms));
  EXPECT_EQ(callee_->known_source[1].load(), 1);
}

TEST_F(TwoAgents, PacketForAThirdComponentIsDroppedBySender) {
  Connect();
  const auto p = TestPacket(1, 1, 100);
  // The call returns 0 because the component is checked later, on the send thread. The refusal
  // shows up only in the log, hence a wait for the line and not an immediate look. The next send
  // proves that the thread carries on after dropping a packet.
  EXPECT_EQ(SendICEData(caller_->transport(), 3, p.data(), static_cast<int>(p.size())), 0);
  EXPECT_TRUE(LogCapture::WaitFor("Error: invalid component ID", 5s));
  EXPECT_EQ(SendICEData(caller_->transport(), 1, p.data(), static_cast<int>(p.size())), 0);
  EXPECT_TRUE(callee_->WaitReceived(1, 1, 5s));
  EXPECT_EQ(callee_->received[2].load(), 0);
}

TEST_F(TwoAgents, RtpOperationsSendOnlyWhenNegotiated) {
  const auto p = TestPacket(2, 7, 900);
  // The result differs from SendICEData: 0 means nothing was sent, -1 a null transport, and a
  // successful send returns the byte count, 900 below.
  EXPECT_EQ(ice_rtp_send_data(caller_->transport(), 2, p.data(), static_cast<int>(p.size())), 0);
  EXPECT_EQ(ice_rtp_send_data(nullptr, 2, p.data(), static_cast<int>(p.size())), -1);
  EXPECT_EQ(ice_rtp_send_probe(caller_->transport(), "tovo", 4), 0);
  Connect();
  EXPECT_EQ(ice_rtp_get_state(caller_->transport()), 4);
  EXPECT_EQ(ice_rtp_send_data(caller_->transport(), 2, p.data(), static_cast<int>(p.size())), 900);
  EXPECT_TRUE(callee_->WaitReceived(2, 1, 5s));
  EXPECT_EQ(callee_->received[1].load(), 0);
  // Without a call (user) or without hooks nothing is delivered and nothing breaks.
  ice_set_call_hooks(nullptr);
  EXPECT_EQ(ice_rtp_send_data(caller_->transport(), 1, p.data(), static_cast<int>(p.size())), 900);
  unsigned comp = 1;
  size_t size = p.size();
  uint16_t known = 1;
  // The callbacks are called directly here, with a null user in place of a call, and need only
  // return without crashing.
  ice_call_rx(&comp, const_cast<uint8_t*>(p.data()), &size, &known, nullptr);
  rtpsess_ice_status(4, nullptr);
  rtpsess_ice_local_desc(nullptr, nullptr);
  // With a call but no hooks: the packet and the status reach nobody.
  const auto statuses = callee_->statuses();
  // The user is now a real peer, so the missing hooks alone must stop delivery. The status list
  // was copied beforehand, and an unchanged list shows that the 5 was not recorded.
  ice_call_rx(&comp, const_cast<uint8_t*>(p.data()), &size, &known, callee_.get());
  rtpsess_ice_status(5, callee_.get());
  EXPECT_EQ(callee_->received[1].load(), 0);
  EXPECT_EQ(callee_->statuses(), statuses);
}

TEST_F(TwoAgents, PeerSdpCarryingAPrflxLineStillConnects) {
  std::string sdp = caller_->LocalSdp();
  // The line is added to otherwise valid host candidates, which still provide a working path.
  // SetRemoteInfo refuses a candidate of this type with -2 (see OperationsBeforeTheirTime), yet
  // the same type in SDP text must not make Start fail.
  sdp += "a=candidate:99 1 UDP 1845501695 198.51.100.7 4000 typ prflx\r\n";
  ASSERT_EQ(callee_->Start(sdp, true), 0);
  ASSERT_EQ(caller_->Start(callee_->LocalSdp(), false), 0);
  EXPECT_TRUE(callee_->WaitStatus(4, 10s));
  EXPECT_TRUE(caller_->WaitStatus(4, 10s));
}

TEST_F(TwoAgents, StartICEWithOneComponentIsRefused) {
  ICEDesc one;
  one.comp_cnt = 1;
  one.ufrag = "u";
  one.pwd = "p";
  // A refused start leaves the session as it was after gathering: the state is still 2, not 3 or
  // 0.
  EXPECT_EQ(StartICE(caller_->transport(), &one), -1);
  EXPECT_TRUE(LogCapture::Contains("StartICE, Some Error Definitely happened"));
  EXPECT_EQ(GetICEState(caller_->transport()), 2);
}

TEST_F(TwoAgents, NoCallbackReachesTheCallAfterDestroy) {
  Connect();
  std::atomic<bool> stop{false};
  // The callee keeps sending while the caller is destroyed, so packets are in flight at that
  // moment. Keep to EXPECT until the join: an ASSERT would leave the body with a joinable
  // std::thread, which terminates the process.
  std::thread sender([&] {
    const auto p = TestPacket(1, 0, 160);
    while (!stop.load()) {
      SendICEData(callee_->transport(), 1, p.data(), static_cast<int>(p.size()));
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(caller_->WaitReceived(1, 50, 5s));
  caller_->Destroy();  // joins the transport's threads
  // Read after Destroy() has joined the threads, so the count must be final. Any later increase,
  // or a nonzero after_destroy, means a callback outlived the transport.
  const int after = caller_->received[1].load();
  EXPECT_TRUE(callee_->WaitStatus(4, 1s));
  stop.store(true);
  // The thread uses the callee's transport, so it has to end before TearDown resets callee_.
  sender.join();
  EXPECT_EQ(caller_->after_destroy.load(), 0);
  EXPECT_EQ(caller_->received[1].load(), after);
}

TEST(ICETransport, FailedNegotiationReportsFiveThenStateZero) {
  InitICELibrary(nullptr);
  SilentSocket hole;
  PeerOptions o = Loopback(false);
  // Fewer retransmissions make the unanswered checks fail sooner, well within the 20 s wait below.
  o.stun_max_retransmissions = 1;
  IcePeer peer(o);
  ASSERT_NE(peer.local_desc(), nullptr);
  // A hand-written peer whose two components both point at the silent port. The ufrag of 4 and the
  // password of 22 characters are the shortest ICE allows. The priorities follow its formula for
  // host candidates: 126 * 2^24 + 65535 * 2^8 + (256 - component) gives 2130706431 for component 1
  // and 2130706430 for component 2.
  const std::string sdp = std::string("v=0\r\nc=IN IP4 127.0.0.1\r\nm=audio ") + std::to_string(hole.port()) +
                          " RTP/AVP 0\r\nm=video " + std::to_string(hole.port()) +
                          " RTP/AVP 102\r\na=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\n" +
                          "a=candidate:1 1 UDP 2130706431 127.0.0.1 " + std::to_string(hole.port()) +
                          " typ host\r\na=candidate:2 2 UDP 2130706430 127.0.0.1 " +
                          std::to_string(hole.port()) + " typ host\r\n";
  ASSERT_EQ(peer.Start(sdp, false), 0);
  // State 3 holds while the checks are running. After the failure the callback reports 5, but the
  // polled state falls back to 0, and a send returns 0 in both phases.
  EXPECT_EQ(GetICEState(peer.transport()), 3);
  const auto p = TestPacket(1, 0, 100);
  EXPECT_EQ(SendICEData(peer.transport(), 1, p.data(), static_cast<int>(p.size())), 0);
  ASSERT_TRUE(peer.WaitStatus(5, 20s));
  EXPECT_EQ(peer.statuses(), (std::vector<int>{1, 5}));
  EXPECT_EQ(GetICEState(peer.transport()), 0);
  EXPECT_EQ(SendICEData(peer.transport(), 1, p.data(), static_cast<int>(p.size())), 0);
  peer.Destroy();
  ShutdownICELibrary();
}

TEST(ICETransport, BlackHoledStunServerLeavesADeadTransport) {
  InitICELibrary(nullptr);
  SilentSocket hole;
  PeerOptions o = Loopback(false);
  o.stun_server = "127.0.0.1:" + std::to_string(hole.port());
  IcePeer peer(o);  // gives up after 50 turns of 50 ms (timed in bench/ice_bench.cpp)
  // No description and no status at all: giving up on gathering is not reported through the
  // callback, so a caller notices it by the null description or by state 0.
  EXPECT_EQ(peer.local_desc(), nullptr);
  EXPECT_TRUE(peer.statuses().empty());
  EXPECT_EQ(GetICEState(peer.transport()), 0);
  const auto p = TestPacket(1, 0, 100);
  EXPECT_EQ(SendICEData(peer.transport(), 1, p.data(), static_cast<int>(p.size())), 0);
  // Nothing pumps it any more: it stays dead.
  EXPECT_FALSE(peer.WaitStatus(1, 300ms));
  EXPECT_EQ(GetICEState(peer.transport()), 0);
  peer.Destroy();
  ShutdownICELibrary();
}

// Drives the transport object without IcePeer, so the test itself must pump HandleEvents until
// gathering ends. The error codes tell the stages apart: StartNegotiation gives -1 before
// Initialize and -3 when only the remote description is missing.
TEST(ICETransportObject, OperationsBeforeTheirTime) {
  LogCapture::Install();
  ICETransportImplement t(nullptr);
  EXPECT_EQ(t.SetRemoteInfo(ICEDesc()), -1);
  EXPECT_EQ(t.StartNegotiation(), -1);
  SilentSocket hole;
  ICEConfig cfg;
  cfg.comp_cnt = 2;
  cfg.local_addr = "127.0.0.1";
  cfg.stun_server = "127.0.0.1:" + std::to_string(hole.port());
  cfg.stun_max_retransmissions = 1;
  t.Initialize(cfg);
  const auto p = TestPacket(1, 0, 10);
  EXPECT_EQ(t.SendData(1, p.data(), p.size()), -1);  // gathering not finished
  // At most 100 turns of 50 ms, about 5 s. The STUN server stays silent, so gathering ends only
  // when its retransmissions, cut to 1 above, run out.
  for (int i = 0; i < 100 && !t.ThreadsRunning(); ++i) t.HandleEvents(50);
  ASSERT_TRUE(t.ThreadsRunning());
  EXPECT_EQ(t.HandleEvents(50), 0);  // returns at once once the threads run
  EXPECT_EQ(t.StartNegotiation(), -3);
  EXPECT_TRUE(LogCapture::Contains("Error: No remote info, input remote info first"));

  ICEDesc remote;
  remote.comp_cnt = 2;
  ICECandidate c;
  c.component = 1;
  c.address = "127.0.0.1";
  c.port = 5000;
  c.type = ICE_CAND_PRFLX;
  remote.candidates.push_back(c);
  // The description is refused as a whole and nothing of it is stored, so the corrected one can be
  // set on the same object below.
  EXPECT_EQ(t.SetRemoteInfo(remote), -2);
  EXPECT_TRUE(LogCapture::Contains("Error: invalid candidate type '3'"));
  EXPECT_EQ(t.RemoteInfo().cand_cnt, 0u);

  // One candidate sets only the second output of the audio pair.
  remote.candidates[0].type = ICE_CAND_HOST;
  uint16_t a = 11, b = 22;
  EXPECT_EQ(t.SetRemoteInfo(remote), 0);
  t.GetRemotePorts(false, &a, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 5000);
  // A packet for a third component is queued, then dropped by the send thread (nothing is
  // negotiated yet; after negotiation see PacketForAThirdComponentIsDroppedBySender).
  EXPECT_EQ(t.SendData(3, p.data(), p.size()), 0);
  // The packet for component 3 meets the negotiation check before the component check, so this
  // message is logged and not the one about an invalid component.
  EXPECT_TRUE(LogCapture::WaitFor("Error: ICE negotiation has not been started or is in progress", 5s));
  EXPECT_EQ(t.Uninitialize(), 0);
  EXPECT_EQ(t.GetState(), 0);
  ShutdownICELibrary();
}

TEST(ICEInterface, NullArgumentsGetNeutralResults) {
  EXPECT_EQ(GetICEState(nullptr), 0);
  EXPECT_EQ(SendICEData(nullptr, 1, "x", 1), -1);
  EXPECT_EQ(SendICEProbe(nullptr, "tovo", 4), 0);
  EXPECT_EQ(StartICE(nullptr, nullptr), -1);
  EXPECT_EQ(SetICECallee(nullptr, 1), 0);
  EXPECT_EQ(IsICECallee(nullptr), 0);
  EXPECT_EQ(SetICEPeerAddr(nullptr, "192.0.2.1", 1, 1), 0);
  EXPECT_EQ(SetRemInfo(nullptr, nullptr), 1);
  EXPECT_EQ(FinishRemInfo(nullptr), nullptr);
  EXPECT_EQ(CreateICETransport(nullptr, nullptr, 0, 0), nullptr);
  // With a null transport the outputs stay as they were, 3 and 4, while a valid transport without
  // recorded ports overwrites them with 0.
  uint16_t a = 3, b = 4;
  GetICELocalPorts(nullptr, &a, &b, 0);
  GetICERemotePorts(nullptr, 0, &a, &b);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  DestroyICETransport(nullptr);
  SetICELocalDesc(nullptr, nullptr);
}

TEST(ICEInterface, ConfigRolesAndPeerAddress) {
  struct {
    // An incoming call gives role 1 and an outgoing one role 2. The caller owns the returned
    // config and deletes it.
    int incoming;
    int role;
  } const cases[] = {{1, 1}, {0, 2}};
  for (const auto& c : cases) {
    ICEConfig* cfg = NewICEConfig("192.0.2.1", 2, c.incoming);
    EXPECT_EQ(cfg->role, c.role);
    EXPECT_EQ(cfg->max_host_cands, 1);
    EXPECT_EQ(cfg->comp_cnt, 2);
    EXPECT_EQ(cfg->stun_server, "192.0.2.1");
    delete cfg;
  }
  ICETransportImplement t(nullptr);
  // The result is 1 even for text that is no address: the address stays 0 while port and tag are
  // stored, so the return value does not tell whether the text could be parsed. A later call
  // replaces the address.
  EXPECT_EQ(SetICEPeerAddr(&t, "not an address", 7078, 9), 1);
  EXPECT_EQ(t.PeerAddr().sin_addr.s_addr, 0u);
  EXPECT_EQ(ntohs(t.PeerAddr().sin_port), 7078);
  EXPECT_EQ(t.PeerTag(), 9u);
  EXPECT_EQ(SetICEPeerAddr(&t, "192.0.2.4", 1, 1), 1);
  EXPECT_EQ(t.PeerAddr().sin_addr.s_addr, inet_addr("192.0.2.4"));
  ShutdownICELibrary();
}

}  // namespace
