// Calls that wait before their first message, against real peers: dnsmasq answering the ENUM
// look-up of the destination, a STUN responder of the test that answers only when the test lets
// it (or never), a UDP socket standing in for the callee (it only reads what arrives) and sipp
// calling us.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "dnsmasq_peer.h"
#include "kwvoip/core/address.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/call_video.h"
#include "kwvoip/core/config_store.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/rtp/stun.h"
#include "sipua_test_support.h"

using coretest::Dnsmasq;

namespace {

constexpr int kWait = 20000;

struct Report {
  int state;
  std::string text;
};

class Core {
 public:
  Core() {
    g_self = this;
    KWVoipCallbacks cb{};
    cb.call_state_changed = [](KWVoip*, tovoCall*, int s, const char* t) {
      g_self->reports.push_back({s, t != nullptr ? t : ""});
    };
    cb.display_status = [](KWVoip*, const char* t) { g_self->status.push_back(t); };
    cb.display_warning = [](KWVoip*, const char* t) { g_self->status.push_back(std::string("warning ") + t); };
    KWVoipInitParams params{};
    params.callbacks = &cb;
    core = tovo_voip_core_new(&params);
    tovo_voip_core_set_audio_port(core, sipua_test::FreeRtpPort());
    // One port pair for audio is enough: the STUN test maps the video port only with video on.
    tovo_voip_core_enable_video(core, false, false);
  }
  ~Core() {
    tovo_voip_core_destroy(core);
    g_self = nullptr;
  }
  bool IterateUntil(const std::function<bool()>& done, int timeout_ms) {
    return coretest::IterateCoreUntil(core, done, timeout_ms);
  }
  // The STUN server on 127.0.0.1:|port| (a call's ICE transport gathers there).
  void UseStunServer(int port) {
    tovo_voip_core_set_stun_server(core, ("127.0.0.1:" + std::to_string(port)).c_str());
  }
  // Firewall policy 2 with the STUN server on 127.0.0.1:|port|.
  void UseStun(int port) {
    UseStunServer(port);
    tovo_voip_core_set_firewall_policy(core, 2);
  }
  bool Reported(int state, const std::string& text = "") const {
    for (const auto& r : reports)
      if (r.state == state && (text.empty() || r.text == text)) return true;
    return false;
  }
  bool Said(const std::string& text) const {
    for (const auto& s : status)
      if (s == text) return true;
    return false;
  }
  std::string Dump() const {
    std::string out;
    for (const auto& r : reports) out += std::to_string(r.state) + " " + r.text + "\n";
    for (const auto& s : status) out += "9 " + s + "\n";
    return out;
  }
  KWVoip* core;
  std::vector<Report> reports;
  std::vector<std::string> status;
  static Core* g_self;
};
Core* Core::g_self = nullptr;

// A UDP socket on 127.0.0.1 standing in for the callee: it reads what arrives and answers nothing.
class Callee {
 public:
  int port() const { return sock_.port(); }
  std::string uri() const { return "sip:bob@127.0.0.1:" + std::to_string(port()); }
  // The first INVITE received so far, or "".
  std::string Invite() {
    for (;;) {
      pollfd p{sock_.fd(), POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return invite_;
      char buf[8192];
      ssize_t n = recv(sock_.fd(), buf, sizeof buf - 1, 0);
      if (n <= 0) return invite_;
      std::string msg(buf, static_cast<size_t>(n));
      if (invite_.empty() && msg.rfind("INVITE ", 0) == 0) invite_ = msg;
    }
  }

 private:
  coretest::UdpSocket sock_;
  std::string invite_;
};

// A STUN responder that holds every Binding request until the test opens it, then answers each
// with XOR-MAPPED-ADDRESS 203.0.113.7:40000 (documentation address; nothing is ever sent there).
class GatedStun {
 public:
  GatedStun() : thread_([this] { Run(); }) {}
  ~GatedStun() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return sock_.port(); }
  int requests() const { return requests_; }
  void Open() { open_ = true; }

 private:
  struct Held {
    stun_msg req;
    sockaddr_in from;
  };
  void Run() {
    std::vector<Held> held;
    while (!stop_) {
      pollfd p{sock_.fd(), POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        uint8_t buf[2048];
        Held h{};
        socklen_t len = sizeof h.from;
        ssize_t n = recvfrom(sock_.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&h.from), &len);
        if (n > 0 && stun_msg_parse(buf, static_cast<size_t>(n), &h.req)) {
          held.push_back(h);
          ++requests_;
        }
      }
      if (!open_) continue;
      for (const Held& h : held) Answer(h);
      held.clear();
    }
  }
  void Answer(const Held& h) {
    stun_msg resp{};
    resp.header = h.req.header;
    resp.header.msg_type = STUN_BINDING_SUCCESS;
    resp.has_xor_mapped_addr = true;
    resp.xor_mapped_addr.family = 1;
    // The encoder writes the value as held: XOR it here.
    resp.xor_mapped_addr.port = static_cast<uint16_t>(40000 ^ (kStunMagicCookie >> 16));
    resp.xor_mapped_addr.addr = ((203u << 24) | (0u << 16) | (113u << 8) | 7u) ^ kStunMagicCookie;
    uint8_t out[2048];
    size_t size = stun_msg_encode(&resp, out, sizeof out, nullptr);
    sendto(sock_.fd(), out, size, 0, reinterpret_cast<const sockaddr*>(&h.from), sizeof h.from);
  }
  coretest::UdpSocket sock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> open_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;  // last: it runs on the members above
};

// sipp running |scenario|: it calls |c| from a free media port, echoes our audio and hangs up
// after a second.
sipua_test::SippServer CallingSipp(const Core& c, const char* scenario) {
  std::string target = "127.0.0.1:" + std::to_string(tovo_voip_core_get_sip_port(c.core));
  return sipua_test::SippServer(scenario, {"-mi", "127.0.0.1", "-mp", std::to_string(sipua_test::FreeRtpPort()),
                                           "-rtp_echo", "-m", "1", "-d", "1000", "-s", "zuna", target});
}

// sipp calls |c| with |scenario| while |stun| holds its answers: once the call rang and the server
// saw |requests| requests (|ringing| looks at the call then, when given), the application's answer
// waits (five more steps connect nothing) until the server answers; the call then runs and ends,
// and sipp's checks of our 200 OK pass.
void AnswerWaitsForTheServer(Core& c, GatedStun& stun, const char* scenario, int requests,
                             const std::function<void(tovoCall*)>& ringing) {
  tovo_voip_set_call_audio_files(nullptr, "/dev/null");
  {
    sipua_test::SippServer sipp = CallingSipp(c, scenario);
    ASSERT_TRUE(sipp.ready()) << "sipp did not start";
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_INCOMING_RECEIVED); }, kWait)) << c.Dump();
    ASSERT_TRUE(c.IterateUntil([&] { return stun.requests() >= requests; }, kWait));
    ASSERT_NE(c.core->calls, nullptr);
    if (ringing) ringing(static_cast<tovoCall*>(c.core->calls->data));
    EXPECT_EQ(tovo_voip_core_accept_call(c.core, nullptr), 0);
    for (int i = 0; i < 5; ++i) tovo_voip_core_iterate(c.core);
    EXPECT_FALSE(c.Reported(TOVO_CALL_CONNECTED)) << c.Dump();
    stun.Open();
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_STREAMS_RUNNING); }, kWait)) << c.Dump();
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_END); }, kWait)) << c.Dump();
    EXPECT_EQ(sipp.Wait(kWait), 0) << "sipp did not see what the server mapped in our 200 OK";
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
}

// The test's own reference to a call: what the test reads stays there even when the core
// released the call earlier than the test expected (a failing test then fails, never reads freed
// memory). Declared after the core, so it lets go first.
class HeldCall {
 public:
  explicit HeldCall(tovoCall* call) : call_(call != nullptr ? tovo_voip_call_ref(call) : nullptr) {}
  ~HeldCall() {
    if (call_ != nullptr) tovo_voip_call_unref(call_);
  }
  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;
  tovoCall* get() const { return call_; }

 private:
  tovoCall* call_;
};

}  // namespace

// An ENUM destination: the call starts in 2 with nothing sent, the look-up runs on a worker, and
// the INVITE leaves for the callee the NAPTR record names once the iteration hands the result back.
TEST(CorePeerEnumCall, InviteLeavesWhenTheLookupNamesTheCallee) {
  Callee callee;
  std::string target = callee.uri();
  Dnsmasq dns({"2.1.9.4.e164.arpa,100,10,u,E2U+sip,!^.*$!" + target + "!,"});
  ASSERT_TRUE(dns.ready()) << "dnsmasq did not start";
  ASSERT_EQ(tovo_voip_resolver_set_server("127.0.0.1", dns.port()), 0);
  Core c;
  tovoCall* call = tovo_voip_core_invite(c.core, "sip:4912");
  ASSERT_NE(call, nullptr) << c.Dump();
  EXPECT_TRUE(c.Said("Looking for telephone number destination...")) << c.Dump();
  EXPECT_EQ(tovo_voip_call_get_state(call), TOVO_CALL_OUTGOING_INIT);
  EXPECT_EQ(tovo_voip_core_get_current_call(c.core), call);
  EXPECT_EQ(call->op->dest_untrusted, 1);  // the look-up's answer is not the application's text
  EXPECT_EQ(callee.Invite(), "");           // results only come back inside the iteration
  ASSERT_TRUE(c.IterateUntil([&] { return !callee.Invite().empty(); }, kWait)) << c.Dump();
  EXPECT_EQ(callee.Invite().rfind("INVITE " + target + " SIP/2.0\r\n", 0), 0u) << callee.Invite();
  EXPECT_TRUE(c.Reported(TOVO_CALL_OUTGOING_PROGRESS)) << c.Dump();
  char* remote = tovo_voip_address_uri_as_string(tovo_voip_call_get_remote_address(call));
  EXPECT_EQ(std::string(remote), target);
  free(remote);
  EXPECT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
}

// A number without records ends its call in 12 with the text the user sees, and the call is
// released at once; a call hung up while its look-up runs is only freed when the result comes.
TEST(CorePeerEnumCall, FailedLookupEndsInErrorAndAHungUpCallSendsNothing) {
  Callee callee;
  Dnsmasq dns({"2.1.9.4.e164.arpa,100,10,u,E2U+sip,!^.*$!" + callee.uri() + "!,"});
  ASSERT_TRUE(dns.ready()) << "dnsmasq did not start";
  ASSERT_EQ(tovo_voip_resolver_set_server("127.0.0.1", dns.port()), 0);
  Core c;
  tovoCall* call = tovo_voip_core_invite(c.core, "sip:777");
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_RELEASED); }, kWait)) << c.Dump();
  EXPECT_TRUE(c.Reported(TOVO_CALL_ERROR, "Could not resolve this number.")) << c.Dump();
  EXPECT_TRUE(c.Said("Could not resolve this number.")) << c.Dump();
  EXPECT_FALSE(c.Reported(TOVO_CALL_OUTGOING_PROGRESS));
  EXPECT_EQ(tovo_voip_core_get_call_count(c.core), 0);
  EXPECT_EQ(tovo_voip_core_get_current_call(c.core), nullptr);

  c.reports.clear();
  call = tovo_voip_core_invite(c.core, "sip:4912");
  ASSERT_NE(call, nullptr);
  tovo_voip_call_ref(call);
  EXPECT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
  EXPECT_TRUE(c.Reported(TOVO_CALL_END)) << c.Dump();
  EXPECT_TRUE(c.Reported(TOVO_CALL_RELEASED)) << c.Dump();
  // The look-up still holds the call; it lets go when its result comes back.
  ASSERT_TRUE(c.IterateUntil([&] { return call->refcount == 1; }, kWait));
  EXPECT_EQ(callee.Invite(), "");
  EXPECT_FALSE(c.Reported(TOVO_CALL_OUTGOING_PROGRESS)) << c.Dump();
  EXPECT_EQ(tovo_voip_call_unref(call), nullptr);
}

// Firewall policy 2: the INVITE waits in state 2 while the STUN server holds its answer, the
// iteration goes on meanwhile, and the INVITE that leaves afterwards announces the mapped address.
TEST(CorePeerStunCall, InviteWaitsForTheStunAnswerAndAnnouncesTheMappedAddress) {
  GatedStun stun;
  Callee callee;
  Core c;
  c.UseStun(stun.port());
  HeldCall held(tovo_voip_core_invite(c.core, callee.uri().c_str()));
  tovoCall* call = held.get();
  ASSERT_NE(call, nullptr) << c.Dump();
  EXPECT_TRUE(c.Said("Stun lookup in progress...")) << c.Dump();
  ASSERT_TRUE(c.IterateUntil([&] { return stun.requests() >= 2; }, kWait));
  for (int i = 0; i < 5; ++i) tovo_voip_core_iterate(c.core);
  EXPECT_EQ(tovo_voip_call_get_state(call), TOVO_CALL_OUTGOING_INIT);
  EXPECT_EQ(callee.Invite(), "");
  stun.Open();
  ASSERT_TRUE(c.IterateUntil([&] { return !callee.Invite().empty(); }, kWait)) << c.Dump();
  std::string invite = callee.Invite();
  EXPECT_NE(invite.find("c=IN IP4 203.0.113.7\r\n"), std::string::npos) << invite;
  EXPECT_NE(invite.find("m=audio 40000 RTP/AVP"), std::string::npos) << invite;
  EXPECT_TRUE(c.Reported(TOVO_CALL_OUTGOING_PROGRESS)) << c.Dump();
  EXPECT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
}

// Policy 2 on an incoming call: the application's answer waits for the STUN answer; sipp checks
// that the 200 OK carries the mapped address and port, and the call then runs and ends.
TEST(CorePeerStunCall, AnswerWaitsForTheStunAnswer) {
  GatedStun stun;
  Core c;
  c.UseStun(stun.port());
  AnswerWaitsForTheServer(c, stun, "../callcore/call_uac_mapped.xml", 2, nullptr);
}

// A core destroyed while its call waits for the STUN answer lets go of the call (the sanitizer
// finds any leak).
TEST(CorePeerStunCall, DestroyWhileWaitingFreesTheCall) {
  GatedStun stun;
  Callee callee;
  Core c;
  c.UseStun(stun.port());
  ASSERT_NE(tovo_voip_core_invite(c.core, callee.uri().c_str()), nullptr);
}

// Incoming early media with policy 2: the streams wait for the STUN test (which holds the ports)
// and start when it ends; the answer then connects the call.
TEST(CorePeerStunCall, IncomingEarlyMediaStartsItsStreamsAfterTheStunAnswer) {
  GatedStun stun;
  tovo_voip_set_call_audio_files(nullptr, "/dev/null");
  {
    Core c;
    c.UseStun(stun.port());
    tovo_voip_config_set_int(tovo_voip_core_get_config(c.core), "sip", "incoming_calls_early_media", 1);
    sipua_test::SippServer sipp = CallingSipp(c, "../callcore/call_uac.xml");
    ASSERT_TRUE(sipp.ready()) << "sipp did not start";
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_INCOMING_EARLY_MEDIA); }, kWait)) << c.Dump();
    tovoCall* call = tovo_voip_core_get_current_call(c.core);
    if (call == nullptr) call = static_cast<tovoCall*>(c.core->calls->data);
    EXPECT_EQ(call->audiostream, nullptr);  // the ports are the STUN test's for now
    stun.Open();
    ASSERT_TRUE(c.IterateUntil([&] { return call->audiostream != nullptr; }, kWait)) << c.Dump();
    EXPECT_EQ(tovo_voip_core_accept_call(c.core, call), 0);
    EXPECT_TRUE(c.Reported(TOVO_CALL_STREAMS_RUNNING)) << c.Dump();
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_END); }, kWait)) << c.Dump();
    EXPECT_EQ(sipp.Wait(kWait), 0);
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
}

// Policy 2 on an incoming call, whichever comes first: the 200 OK carries the address and port
// that the STUN test mapped (sipp checks them), also when a 183 already left with the local ones
// and when the STUN answer came before the application answered.
TEST(CorePeerStunCall, AnswerCarriesTheMappedAddressWhicheverEndsFirst) {
  struct Row {
    const char* name;
    bool early_media;
    bool answer_first;
  };
  const Row rows[] = {
      {"early media, STUN ends, then the answer", true, false},
      {"early media, the answer waits for STUN", true, true},
      {"ringing, STUN ends, then the answer", false, false},
  };
  tovo_voip_set_call_audio_files(nullptr, "/dev/null");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GatedStun stun;
    Core c;
    c.UseStun(stun.port());
    tovo_voip_config_set_int(tovo_voip_core_get_config(c.core), "sip", "incoming_calls_early_media",
                             row.early_media ? 1 : 0);
    sipua_test::SippServer sipp = CallingSipp(c, "../callcore/call_uac_mapped.xml");
    ASSERT_TRUE(sipp.ready()) << "sipp did not start";
    int ringing = row.early_media ? TOVO_CALL_INCOMING_EARLY_MEDIA : TOVO_CALL_INCOMING_RECEIVED;
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(ringing) && stun.requests() >= 2; }, kWait)) << c.Dump();
    ASSERT_NE(c.core->calls, nullptr);
    auto* call = static_cast<tovoCall*>(c.core->calls->data);
    EXPECT_EQ(call->audiostream, nullptr);  // the ports are the STUN test's for now
    if (row.answer_first) {
      EXPECT_EQ(tovo_voip_core_accept_call(c.core, call), 0);
      for (int i = 0; i < 5; ++i) tovo_voip_core_iterate(c.core);
      EXPECT_FALSE(c.Reported(TOVO_CALL_CONNECTED)) << c.Dump();
      stun.Open();
    } else {
      stun.Open();
      ASSERT_TRUE(c.IterateUntil([&] { return call->stun_pending == 0; }, kWait)) << c.Dump();
      // Early media runs on the mapped ports before the answer.
      EXPECT_EQ(call->audiostream != nullptr, row.early_media);
      EXPECT_EQ(tovo_voip_core_accept_call(c.core, call), 0);
    }
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_STREAMS_RUNNING); }, kWait)) << c.Dump();
    ASSERT_TRUE(c.IterateUntil([&] { return c.Reported(TOVO_CALL_END); }, kWait)) << c.Dump();
    EXPECT_EQ(sipp.Wait(kWait), 0) << "sipp did not see the mapped address in our 200 OK";
  }
  tovo_voip_set_call_audio_files(nullptr, nullptr);
}

// The calls of a test gather their host candidates on 127.0.0.1, where the test's STUN server
// listens (the core's own guess names the machine's outward address).
class LoopbackCalls {
 public:
  LoopbackCalls() {
    tovo_voip_set_local_ip_probe([](int, const char*, char* result) {
      snprintf(result, 64, "127.0.0.1");
      return 0;
    });
  }
  ~LoopbackCalls() { tovo_voip_set_local_ip_probe(nullptr); }
  LoopbackCalls(const LoopbackCalls&) = delete;
  LoopbackCalls& operator=(const LoopbackCalls&) = delete;
};

// With a STUN server the call's ICE transport gathers on a worker, and the core's thread is never
// held: the invite returns with nothing sent and the call in state 2, and the iteration goes on
// while the server's requests come in (libnice sends again after 100 ms and 300 ms). A server that
// answers once let gets the server-reflexive candidate it mapped into the INVITE; one that never
// answers holds only the call, whose INVITE leaves with a plain offer when the gathering gives up.
TEST(CorePeerIceCall, InviteWaitsForTheGatheringWhileTheCoreGoesOn) {
  struct Row {
    const char* name;
    bool answers;
    int requests_before;  // the server's requests seen while the INVITE waits
  };
  const Row rows[] = {{"the server answers when let", true, 1}, {"the server never answers", false, 3}};
  LoopbackCalls loopback;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GatedStun stun;
    Callee callee;
    Core c;
    c.UseStunServer(stun.port());
    HeldCall held(tovo_voip_core_invite(c.core, callee.uri().c_str()));
    tovoCall* call = held.get();
    ASSERT_NE(call, nullptr) << c.Dump();
    EXPECT_EQ(tovo_voip_call_get_state(call), TOVO_CALL_OUTGOING_INIT);
    EXPECT_EQ(call->ice_pending, 1);
    EXPECT_EQ(callee.Invite(), "");
    ASSERT_TRUE(c.IterateUntil(
        [&] { return stun.requests() >= row.requests_before || !callee.Invite().empty(); }, kWait));
    EXPECT_GE(stun.requests(), row.requests_before);
    EXPECT_EQ(tovo_voip_call_get_state(call), TOVO_CALL_OUTGOING_INIT);
    EXPECT_EQ(callee.Invite(), "") << "the INVITE waits for the gathering";
    if (row.answers) stun.Open();
    ASSERT_TRUE(c.IterateUntil([&] { return !callee.Invite().empty(); }, kWait)) << c.Dump();
    std::string invite = callee.Invite();
    EXPECT_EQ(call->ice_pending, 0);
    if (row.answers) {
      EXPECT_NE(invite.find("a=ice-ufrag:"), std::string::npos) << invite;
      EXPECT_NE(invite.find(" 203.0.113.7 "), std::string::npos) << invite;
      EXPECT_NE(invite.find(" typ srflx\r\n"), std::string::npos) << invite;
      EXPECT_NE(invite.find(" typ host\r\n"), std::string::npos) << invite;
      EXPECT_EQ(call->ice_in_use, 1);
    } else {
      EXPECT_EQ(invite.find("a=ice-ufrag:"), std::string::npos) << invite;
      EXPECT_EQ(invite.find("a=candidate:"), std::string::npos) << invite;
      EXPECT_NE(invite.find("m=audio "), std::string::npos) << invite;
    }
    EXPECT_TRUE(c.Reported(TOVO_CALL_OUTGOING_PROGRESS)) << c.Dump();
    EXPECT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
  }
}

// An incoming call whose offer carries ICE lines: it rings at once while its transport gathers,
// the application's answer waits for the gathering, and the 200 OK offers the server-reflexive
// candidate the STUN server mapped once it answered (sipp checks it); the call then runs and ends.
TEST(CorePeerIceCall, AnswerWaitsForTheGatheringAndOffersTheMappedCandidate) {
  LoopbackCalls loopback;
  GatedStun stun;
  Core c;
  c.UseStunServer(stun.port());
  AnswerWaitsForTheServer(c, stun, "../callcore/call_uac_ice.xml", 1,
                          [](tovoCall* call) { EXPECT_EQ(call->ice_pending, 1); });
}

// A call hung up, or a core destroyed, while the gathering waits for a silent server: nothing is
// sent, the gathering is told to stop, and its result only frees the transport and lets go of the
// call (the sanitizer finds any leak).
TEST(CorePeerIceCall, AHangUpOrADestroyDuringTheGatheringSendsNothingAndFreesIt) {
  LoopbackCalls loopback;
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "hang-up");
    GatedStun silent;
    Callee callee;
    tovoCall* call = nullptr;
    {
      Core c;
      c.UseStunServer(silent.port());
      call = tovo_voip_core_invite(c.core, callee.uri().c_str());
      ASSERT_NE(call, nullptr) << c.Dump();
      tovo_voip_call_ref(call);
      ASSERT_TRUE(c.IterateUntil([&] { return silent.requests() >= 1; }, kWait));
      if (!destroy) {
        EXPECT_EQ(tovo_voip_core_terminate_call(c.core, call), 0);
        EXPECT_TRUE(c.Reported(TOVO_CALL_RELEASED)) << c.Dump();
        ASSERT_TRUE(c.IterateUntil([&] { return call->refcount == 1; }, kWait));
        EXPECT_EQ(call->ice_pending, 0);
        EXPECT_EQ(tovo_voip_call_ice_transport(call), nullptr);
      }
    }
    EXPECT_EQ(callee.Invite(), "");
    EXPECT_EQ(call->refcount, 1);
    EXPECT_EQ(tovo_voip_call_unref(call), nullptr);
  }
}
