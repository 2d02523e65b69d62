// The core object without SIP peers: start-up and shut-down reports, the transports record, the
// SIP port draws (a taken port is drawn again), the primary contact, the network check (manual
// clock, injected address probe) and the 5 s rule of removed proxy configurations.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "kwvoip/core/address.h"
#include "kwvoip/core/auth_info.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/core_internal.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_log.h"
#include "sipua_test_support.h"
#include "cmake/testing/test_peer.h"

namespace {

struct Seen {
  std::vector<std::string> lines;
};
// The callbacks are captureless lambdas and cannot carry an object, so their lines reach the
// living Core through this pointer. It holds one Core at a time: a second one would take over the
// lines, and the first to be destroyed would set it to null.
Seen* g_seen = nullptr;

// A line that comes while no Core is alive is dropped.
void Record(const std::string& line) {
  if (g_seen != nullptr) g_seen->lines.push_back(line);
}

// The leading number tells the callbacks apart: 0 global state, 1 registration state, 9 status, 11
// warning. All lines share one vector, so a test can also check the order between different
// callbacks. State 2 with the text "Ready" becomes "0 2 Ready".
KWVoipCallbacks RecordingCallbacks() {
  KWVoipCallbacks cb{};
  cb.global_state_changed = [](KWVoip*, int s, const char* t) { Record("0 " + std::to_string(s) + " " + t); };
  // A null text is turned into an empty one here, because appending a null char pointer to a
  // std::string is undefined.
  cb.registration_state_changed = [](KWVoip*, ProxyConfig*, int s, const char* t) {
    Record("1 " + std::to_string(s) + " " + (t ? t : ""));
  };
  cb.display_status = [](KWVoip*, const char* t) { Record(std::string("9 ") + t); };
  cb.display_warning = [](KWVoip*, const char* t) { Record(std::string("11 ") + t); };
  return cb;
}

// A core with the recording callbacks; destroyed with the object.
class Core {
 public:
  // g_seen has to be set before the core is created, because the start-up reports arrive while
  // tovo_voip_core_new is still running.
  explicit Core(int transport = 0, bool record = true) {
    g_seen = &seen;
    KWVoipCallbacks cb = RecordingCallbacks();
    KWVoipInitParams params{};
    // With record false the core gets no callback table whatever, which is a different case from a
    // table full of null members.
    params.callbacks = record ? &cb : nullptr;
    params.sip_transport = transport;
    params.video_level = 10;
    core = tovo_voip_core_new(&params);
  }
  // The core goes first and the pointer after it, so that the shut-down reports still find a place
  // to be written to. After Destroy() the core is null and is not destroyed twice.
  ~Core() {
    if (core != nullptr) tovo_voip_core_destroy(core);
    g_seen = nullptr;
  }
  // Ends the core early, while seen is still there to be read; a test cannot look at the shut-down
  // lines once the destructor has run.
  void Destroy() {
    tovo_voip_core_destroy(core);
    core = nullptr;
  }
  KWVoip* core;
  Seen seen;
};

// Time for a core that was given ManualClock moves when a test assigns this value, so a limit such
// as 5 s can be met exactly and without waiting.
time_t g_now = 1000;
time_t ManualClock() { return g_now; }

int g_probe_calls = 0;
const char* g_probe_answer = "127.0.0.1";
// Gives the same answer for whatever address family and destination is asked, and counts the calls
// so that a test can prove that no look-up took place. The answer is copied without a length, so
// it must fit the caller's buffer.
int Probe(int, const char*, char* out) {
  ++g_probe_calls;
  strcpy(out, g_probe_answer);
  return 0;
}

std::vector<int> g_draws;
size_t g_draw_at = 0;
// Hands out g_draws in order and then repeats the last entry. The counter runs on past the end, so
// afterwards g_draw_at is the number of draws made: with one entry and ten draws it is 10. The
// list must not be empty, and a test sets the counter back to 0 before use.
int ScriptedDraw() {
  size_t at = g_draw_at++;
  return at < g_draws.size() ? g_draws[at] : g_draws.back();
}

}  // namespace

TEST(CoreStartup, ReportsAndDefaults) {
  Core c;
  // Guards the index arithmetic below. The start-up may report other things in between, so the
  // test pins the first line and the last two.
  ASSERT_GE(c.seen.lines.size(), 3u);
  EXPECT_EQ(c.seen.lines.front(), "0 1 Starting up");
  EXPECT_EQ(c.seen.lines[c.seen.lines.size() - 2], "9 Ready");
  EXPECT_EQ(c.seen.lines.back(), "0 2 Ready");
  KWVoip* core = c.core;
  EXPECT_EQ(tovo_voip_core_get_upload_bandwidth(core), 512);
  EXPECT_EQ(tovo_voip_core_get_download_bandwidth(core), 0);
  EXPECT_EQ(tovo_voip_core_get_audio_port(core), 7076);
  EXPECT_EQ(tovo_voip_core_get_video_port(core), 9078);
  EXPECT_EQ(tovo_voip_core_get_nortp_timeout(core), 15);
  EXPECT_EQ(tovo_voip_core_get_mtu(core), 1480);
  EXPECT_EQ(tovo_voip_core_get_stun_server(core), nullptr);  // no own-service flag
  EXPECT_TRUE(tovo_voip_core_echo_cancellation_enabled(core));
  EXPECT_FALSE(tovo_voip_core_echo_limiter_enabled(core));
  EXPECT_EQ(tovo_voip_core_get_sip_socket(core), -1);
  EXPECT_EQ(core->sip_conf.keep_alive_period, 15000);
  // The clock rate of payload type 115 is not fixed: the next test, which passes
  // own_service_codecs, finds 16000 under the same number.
  EXPECT_EQ(payload_profile_get(core->profile, 115)->clock_rate, 48000);
  // A text that does not parse is refused with -1 and the stored contact stays as it was, here the
  // default one.
  EXPECT_EQ(tovo_voip_core_set_primary_contact(core, "not <an address"), -1);
  EXPECT_STREQ(core->sip_conf.contact, "sip:toto@unknown-host");
  // Drops the start-up lines, so that the exact count below covers the shut-down alone.
  c.seen.lines.clear();
  c.Destroy();
  ASSERT_EQ(c.seen.lines.size(), 2u);
  EXPECT_EQ(c.seen.lines[0], "0 3 Shutting down");
  EXPECT_EQ(c.seen.lines[1], "0 0 Off");
}

TEST(CoreStartup, AllNullCallbackTableAndOwnServiceSet) {
  // Every member is null, so the core has to test each callback before it calls it, during
  // start-up, in one iterate pass and at shut-down.
  KWVoipCallbacks none{};
  KWVoipInitParams params{};
  params.callbacks = &none;
  params.own_service_codecs = "1";
  params.stun_server = "127.0.0.1:3478";
  params.video_level = 11;
  KWVoip* core = tovo_voip_core_new(&params);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->state, KWVoipGlobalOn);
  EXPECT_STREQ(tovo_voip_core_get_stun_server(core), "127.0.0.1:3478");
  EXPECT_EQ(payload_profile_get(core->profile, 115)->clock_rate, 16000);
  EXPECT_NE(payload_profile_get(core->profile, 113), nullptr);
  tovo_voip_core_iterate(core);
  // This core is not held by the Core class, so the test destroys it itself.
  tovo_voip_core_destroy(core);
}

TEST(CoreStartup, TransportsRecordPerTransportValue) {
  // Transport values 0, 1 and 7 lead to UDP, 3 to TCP and 2 to TLS. The slot is an index into the
  // ports array below; slot 2, DTLS, is expected to be 0 in each row.
  struct Case {
    int transport;
    int slot;  // 0 UDP, 1 TCP, 3 TLS
  } cases[] = {{0, 0}, {1, 0}, {7, 0}, {3, 1}, {2, 3}};
  for (const Case& cs : cases) {
    Core c(cs.transport, false);
    KWVoipSipTransports tr{};
    ASSERT_EQ(tovo_voip_core_get_sip_transports(c.core, &tr), 0);
    // The order must agree with the slot numbers of the table.
    int ports[4] = {tr.udp_port, tr.tcp_port, tr.dtls_port, tr.tls_port};
    for (int i = 0; i < 4; ++i) {
      if (i == cs.slot) {
        // The port is drawn at random, so the test can check no more than the range, 10240 to
        // 64999 with both ends included.
        EXPECT_GE(ports[i], 10240) << cs.transport;
        EXPECT_LE(ports[i], 64999) << cs.transport;
      } else {
        EXPECT_EQ(ports[i], 0) << cs.transport << " slot " << i;
      }
    }
    // The single-port getter gives the port of whichever transport is in use, not that of UDP
    // alone.
    EXPECT_EQ(tovo_voip_core_get_sip_port(c.core), ports[cs.slot]);
  }
}

TEST(CoreStartup, ATakenPortIsDrawnAgain) {
  coretest::UdpSocket taken("0.0.0.0");  // all interfaces, as the SIP transport binds
  int free_port = sipua_test::FreeUdpPort();
  // The first draw hits the port held by the socket above and the second one a free port, so the
  // core should need exactly two draws.
  g_draws = {taken.port(), free_port};
  g_draw_at = 0;
  // The script must be in place before the Core is built, since the port is drawn during
  // construction. It is taken out right afterwards so that later tests do not draw from it.
  tovo_voip_set_port_source(ScriptedDraw);
  Core c;
  tovo_voip_set_port_source(nullptr);
  EXPECT_EQ(g_draw_at, 2u);
  KWVoipSipTransports tr{};
  tovo_voip_core_get_sip_transports(c.core, &tr);
  EXPECT_EQ(tr.udp_port, free_port);
  EXPECT_EQ(c.seen.lines.back(), "0 2 Ready");
  // A draw that fails but is followed by a good one is no matter for the user: no line may start
  // with "11 ", the mark of a warning.
  for (const std::string& l : c.seen.lines) EXPECT_EQ(l.rfind("11 ", 0), std::string::npos) << l;
  EXPECT_TRUE(zuna_testing::HoldsPort(getpid(), free_port));  // the core itself holds it
}

// Without a SIP listening point the core still becomes "Ready" after its one warning.
TEST(CoreStartup, AllDrawsTakenWarnOnceAndRegistrationsFailAtOnce) {
  coretest::UdpSocket taken("0.0.0.0");  // all interfaces, as the SIP transport binds
  // ScriptedDraw repeats its last entry, so with this single one each draw gives the taken port.
  g_draws = {taken.port()};
  g_draw_at = 0;
  tovo_voip_set_port_source(ScriptedDraw);
  Core c;
  tovo_voip_set_port_source(nullptr);
  // The core gives up after ten draws instead of trying for ever.
  EXPECT_EQ(g_draw_at, 10u);
  int warnings = 0;
  for (const std::string& l : c.seen.lines) {
    if (l.rfind("11 ", 0) == 0) {
      ++warnings;
      // One warning stands for all ten attempts. As the script gives the same port each time, the
      // port in the text is known here.
      EXPECT_EQ(l, "11 Could not start UDP transport on port " + std::to_string(taken.port()) +
                       ", maybe this port is already used.");
    }
  }
  EXPECT_EQ(warnings, 1);
  ASSERT_GE(c.seen.lines.size(), 2u);
  EXPECT_EQ(c.seen.lines[c.seen.lines.size() - 2], "9 Ready");
  EXPECT_EQ(c.seen.lines.back(), "0 2 Ready");
  EXPECT_EQ(c.core->state, KWVoipGlobalOn);
  KWVoipSipTransports tr{};
  tovo_voip_core_get_sip_transports(c.core, &tr);
  // Port numbers are not negative, so a sum of 0 means that each of the four is 0.
  EXPECT_EQ(tr.udp_port + tr.tcp_port + tr.dtls_port + tr.tls_port, 0);

  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  tovo_voip_proxy_config_set_server_addr(cfg, "sip:127.0.0.1:9");
  tovo_voip_proxy_config_set_identity(cfg, "sip:alice@zuna.test");
  // Registration has to be on, otherwise the pass below would have nothing to send and would
  // report no state.
  tovo_voip_proxy_config_enable_register(cfg, 1);
  ASSERT_EQ(tovo_voip_core_add_proxy_config(c.core, cfg), 0);
  c.seen.lines.clear();
  // A single pass is enough for the failure: without a listening point the REGISTER cannot leave,
  // and the core does not wait for an answer to time out.
  tovo_voip_core_iterate(c.core);
  ASSERT_EQ(c.seen.lines.size(), 1u);
  EXPECT_EQ(c.seen.lines[0], "1 4 Registration failed");
  EXPECT_EQ(tovo_voip_proxy_config_get_error(cfg), 1);
}

TEST(CorePrimaryContact, LoopbackGuessIsRebuiltAndAGoodOneKept) {
  // Installed before the core exists, so that look-ups made during start-up also get the scripted
  // answer.
  tovo_voip_set_local_ip_probe(Probe);
  g_probe_answer = "127.0.0.1";
  Core c;
  KWVoip* core = c.core;
  std::string port = std::to_string(tovo_voip_core_get_sip_port(core));
  EXPECT_EQ(std::string(tovo_voip_core_get_primary_contact(core)), "<sip:toto@127.0.0.1:" + port + ">");
  // The contact built on a loopback address counts as provisional, so the next get probes again
  // and takes the new answer.
  g_probe_answer = "192.0.2.20";
  EXPECT_EQ(std::string(tovo_voip_core_get_primary_contact(core)), "<sip:toto@192.0.2.20:" + port + ">");
  // The counter shows that a usable address is kept without a look-up; comparing the text alone
  // would not tell this from a probe whose answer was ignored.
  int calls = g_probe_calls;
  g_probe_answer = "192.0.2.21";
  EXPECT_EQ(std::string(tovo_voip_core_get_primary_contact(core)), "<sip:toto@192.0.2.20:" + port + ">");
  EXPECT_EQ(g_probe_calls, calls);
  // No proxy configuration was added, so the identity falls back to the primary contact.
  EXPECT_EQ(std::string(tovo_voip_core_get_identity(core)), "<sip:toto@192.0.2.20:" + port + ">");
  // With guessing off the stored contact comes back as it is, without angle brackets, port or a
  // probed host.
  tovo_voip_core_set_guess_hostname(core, false);
  EXPECT_STREQ(tovo_voip_core_get_primary_contact(core), "sip:toto@unknown-host");
  tovo_voip_set_local_ip_probe(nullptr);
}

TEST(CoreNetworkCheck, TableWithManualClockAndProbe) {
  tovo_voip_set_local_ip_probe(Probe);
  // The call takes no core, so the state it clears is shared by all cores of the process; without
  // it, the time of a check in an earlier test could hold back the first look-up here.
  tovo_voip_network_check_reset();
  g_probe_answer = "127.0.0.1";
  Core c;
  KWVoip* core = c.core;
  // The rows run in order on one core and build on each other. Look-ups are 5 s apart, counted
  // from the last look-up and not from the last call: 105 probes although the call at 104 was a
  // second earlier, because 105 - 100 = 5. In the last row the IPv6 loopback takes the network
  // down, and network_up_time records that change too.
  struct Step {
    time_t at;
    const char* address;
    bool probed;
    bool reachable;
    time_t up_time;
  } steps[] = {
      {100, "127.0.0.1", true, false, 0},  // loopback first: nothing applied
      {104, "192.0.2.5", false, false, 0},  // 4 s later: no look-up
      {105, "192.0.2.5", true, true, 105},  // usable: applied
      {110, "192.0.2.5", true, true, 105},  // same result: not applied again
      {115, "::1", true, false, 115},
  };
  for (const Step& s : steps) {
    g_probe_answer = s.address;
    int before = g_probe_calls;
    tovo_voip_core_network_check(core, s.at);
    // Asks whether the counter grew and not by how much, so the number of probes in one look-up is
    // left open.
    EXPECT_EQ(g_probe_calls > before, s.probed) << s.at;
    EXPECT_EQ(core->network_reachable, s.reachable) << s.at;
    EXPECT_EQ(core->network_up_time, s.up_time) << s.at;
  }
  // The application's verdict switches the automatic check off for good.
  tovo_voip_core_set_clock(core, ManualClock);
  // The application's call carries no time of its own, so network_up_time is taken from the core's
  // clock and must become 200.
  g_now = 200;
  tovo_voip_core_set_network_reachable(core, true);
  EXPECT_FALSE(core->sip_conf.auto_net_check);
  EXPECT_EQ(core->network_up_time, 200);
  // If the automatic check still ran, the pass at 300 would be due for a look-up, would get
  // loopback and would take the network down; both expectations below would then fail.
  g_probe_answer = "127.0.0.1";
  int before = g_probe_calls;
  g_now = 300;
  tovo_voip_core_iterate(core);
  EXPECT_EQ(g_probe_calls, before);
  EXPECT_TRUE(core->network_reachable);
  tovo_voip_set_local_ip_probe(nullptr);
}

TEST(CoreNetworkCheck, ReachabilityMarksRegisteringConfigurations) {
  Core c;
  ProxyConfig* on = tovo_voip_proxy_config_new();
  ProxyConfig* off = tovo_voip_proxy_config_new();
  for (ProxyConfig* cfg : {on, off}) {
    tovo_voip_proxy_config_set_server_addr(cfg, "sip:127.0.0.1:9");
    tovo_voip_proxy_config_set_identity(cfg, "sip:alice@zuna.test");
    ASSERT_EQ(tovo_voip_core_add_proxy_config(c.core, cfg), 0);
    // Adding a configuration marks it for registration. Clearing commit and pretending to be
    // registered gives both records the same known start, so that later differences come from the
    // network change.
    cfg->commit = 0;
    cfg->registered = 1;
  }
  tovo_voip_proxy_config_enable_register(on, 1);
  tovo_voip_core_set_network_reachable_internal(c.core, false, 50);
  // Losing the network ends the registration of the registering configuration alone. Its commit
  // stays 0, as there is no use in sending while the network is down.
  EXPECT_EQ(on->registered, 0);
  EXPECT_EQ(off->registered, 1);
  EXPECT_EQ(on->commit, 0);
  tovo_voip_core_set_network_reachable_internal(c.core, true, 60);
  // The return of the network sets commit, which makes a later iterate pass register again.
  EXPECT_EQ(on->commit, 1);
  EXPECT_EQ(off->commit, 0);
}

TEST(CoreProxyRemoval, FreedOnTheFirstPassMoreThanFiveSecondsLater) {
  Core c;
  tovo_voip_core_set_clock(c.core, ManualClock);
  g_now = 1000;
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  tovo_voip_proxy_config_set_server_addr(cfg, "sip:127.0.0.1:9");
  tovo_voip_proxy_config_set_identity(cfg, "sip:alice@zuna.test");
  ASSERT_EQ(tovo_voip_core_add_proxy_config(c.core, cfg), 0);
  c.seen.lines.clear();
  tovo_voip_core_iterate(c.core);  // registration off: no REGISTER, no state
  EXPECT_TRUE(c.seen.lines.empty());
  // Clearing moves the configuration to deleted_proxies at time 1000 instead of freeing it. From
  // here on the core decides when it goes, so the test does not touch cfg again.
  tovo_voip_core_clear_proxy_configs(c.core);
  EXPECT_EQ(ms_list_size(c.core->sip_conf.deleted_proxies), 1);
  // At 1005 exactly 5 s have passed and the record is still held, since the rule asks for more
  // than 5.
  for (time_t t : {1001, 1004, 1005}) {
    g_now = t;
    tovo_voip_core_iterate(c.core);
    EXPECT_EQ(ms_list_size(c.core->sip_conf.deleted_proxies), 1) << t;
  }
  // 1006 - 1000 = 6 is over the limit, so this pass frees the record and leaves the list empty.
  g_now = 1006;
  tovo_voip_core_iterate(c.core);
  EXPECT_EQ(c.core->sip_conf.deleted_proxies, nullptr);
}

TEST(CoreNetworkCheck, InitialFriendUpdateOnceMoreThanThreeSecondsAfterNetworkUp) {
  Core c;
  tovo_voip_core_set_clock(c.core, ManualClock);
  g_now = 2000;
  // Besides setting the up time to 2000, this switches the automatic check off, so the addresses
  // of the machine running the test cannot disturb the count.
  tovo_voip_core_set_network_reachable(c.core, true);
  for (time_t t : {2000, 2001, 2003}) {
    g_now = t;
    tovo_voip_core_iterate(c.core);
    EXPECT_FALSE(c.core->initial_subscribes_sent) << t;
  }
  // 2003 - 2000 = 3 was not yet enough; 4 s is more than 3, so the update goes out in this pass.
  g_now = 2004;
  tovo_voip_core_iterate(c.core);
  EXPECT_TRUE(c.core->initial_subscribes_sent);
  // A later network change does not bring a second initial update.
  tovo_voip_core_set_network_reachable(c.core, false);
  tovo_voip_core_set_network_reachable(c.core, true);
  EXPECT_TRUE(c.core->initial_subscribes_sent);
}

TEST(CoreLog, HandlerAndMaskThirty) {
  // Static, because the handler is a plain function pointer and its lambda can capture nothing.
  static std::vector<int> levels;
  tovo_voip_set_log_handler([](int level, const char*, va_list) { levels.push_back(level); });
  rtp_log(RTP_DEBUG, "hidden");
  rtp_log(RTP_MESSAGE, "shown");
  rtp_log(RTP_ERROR, "shown");
  // With this mask RTP_DEBUG is dropped before it reaches the handler, while RTP_MESSAGE and
  // RTP_ERROR pass.
  EXPECT_EQ(rtp_get_log_mask(), 30);
  EXPECT_EQ(levels, (std::vector<int>{RTP_MESSAGE, RTP_ERROR}));
  tovo_voip_set_log_handler(nullptr);
}

TEST(CoreCredentials, RealmLessEntryOnlyForTheAccountsOwnServers) {
  Core c;
  static int asked = 0;
  // Written straight into the core's table, as the Core class offers no way to add a callback. The
  // counter is static because the lambda cannot capture it.
  c.core->vtable.auth_info_requested = [](KWVoip*, const char*, const char*) { ++asked; };
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  tovo_voip_proxy_config_set_server_addr(cfg, "sip:127.0.0.1:5999");
  tovo_voip_proxy_config_set_identity(cfg, "sip:alice@zuna.test");
  ASSERT_EQ(tovo_voip_core_add_proxy_config(c.core, cfg), 0);
  AuthInfo* ai = tovo_voip_auth_info_new("alice", nullptr, "secret", nullptr, nullptr);
  tovo_voip_core_add_auth_info(c.core, ai);
  tovo_voip_auth_info_destroy(ai);
  // The local ai is already destroyed; the entry whose use is counted is the one in the core's own
  // list.
  auto* entry = static_cast<AuthInfo*>(c.core->auth_info->data);
  struct Case {
    const char* route;  // where the challenged request went
    bool handed_out;
  } cases[] = {
      {"<sip:198.51.100.7:5060;lr>", false},  // a peer or redirect target: never
      {nullptr, false},
      {"<sip:127.0.0.1:5999;lr>", true},  // the account's outbound proxy
  };
  for (const Case& cs : cases) {
    SigOp* op = sig_op_new(c.core->sig);
    sig_op_set_route(op, cs.route);
    // A challenge ends in one of two ways: the entry is used, or the application is asked. Both
    // counters are compared, so a row that did both or neither would fail.
    int before_use = entry->usecount;
    int before_asked = asked;
    // No entry has the realm "other.realm", so the realm-less one is the sole candidate and the
    // route decides whether it may be used.
    tovo_voip_core_answer_challenge(c.core, op, "other.realm", "alice", true);
    EXPECT_EQ(entry->usecount - before_use, cs.handed_out ? 1 : 0) << (cs.route ? cs.route : "none");
    EXPECT_EQ(asked - before_asked, cs.handed_out ? 0 : 1) << (cs.route ? cs.route : "none");
    sig_op_release(op);
  }
  // A REGISTER of the account itself went to its registrar.
  SigOp* reg = sig_op_new(c.core->sig);
  // The non-zero rid and the user pointer tie this op to the account. It has no route, like the
  // null row above, yet here the entry is handed out.
  reg->rid = 7;
  sig_op_set_user_pointer(reg, cfg);
  tovo_voip_core_answer_challenge(c.core, reg, "zuna.test", "alice", true);
  // One use comes from the last row of the table and one from this REGISTER.
  EXPECT_EQ(entry->usecount, 2);
  sig_op_release(reg);
}

// A call this core places straight to its account's server (no route) answers that server's
// challenge with the realm-less entry; a call elsewhere, an untrusted destination or an incoming
// call does not.
TEST(CoreCredentials, RealmLessEntryForACallAddressedToTheAccountsServer) {
  Core c;
  c.core->vtable.auth_info_requested = [](KWVoip*, const char*, const char*) {};
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  tovo_voip_proxy_config_set_server_addr(cfg, "sip:127.0.0.1:5999");
  tovo_voip_proxy_config_set_identity(cfg, "sip:alice@zuna.test");
  ASSERT_EQ(tovo_voip_core_add_proxy_config(c.core, cfg), 0);
  AuthInfo* ai = tovo_voip_auth_info_new("alice", nullptr, "secret", nullptr, nullptr);
  tovo_voip_core_add_auth_info(c.core, ai);
  tovo_voip_auth_info_destroy(ai);
  auto* entry = static_cast<AuthInfo*>(c.core->auth_info->data);
  // The first row is the good case. Each later row changes one thing in it: the host, the port,
  // the trust flag or the direction.
  struct Case {
    const char* to;
    bool untrusted;
    int dir;
    bool handed_out;
  } cases[] = {
      {"sip:bob@127.0.0.1:5999", false, 0, true},
      {"sip:bob@198.51.100.7:5999", false, 0, false},  // another host
      {"sip:bob@127.0.0.1:5998", false, 0, false},     // another port
      {"sip:bob@127.0.0.1:5999", true, 0, false},      // from ENUM, a REFER or a redirect
      {"sip:bob@127.0.0.1:5999", false, 1, false},     // an incoming call
  };
  for (const Case& cs : cases) {
    SipAddress* from = tovo_voip_address_new("sip:alice@zuna.test");
    SipAddress* to = tovo_voip_address_new(cs.to);
    tovoCall* call = tovo_voip_call_new_outgoing(c.core, from, to, nullptr);
    // The call is created as an outgoing one and then turned round, so that the direction is all
    // that differs from the first row.
    call->dir = cs.dir;
    ASSERT_EQ(tovo_voip_core_add_call(c.core, call), 0);
    sig_op_set_to(call->op, cs.to);
    call->op->dest_untrusted = cs.untrusted ? 1 : 0;
    const int before = entry->usecount;
    // The realm "zuna.dev" is not the account's domain "zuna.test", so a hit must come from the
    // host and port of the destination.
    tovo_voip_core_answer_challenge(c.core, call->op, "zuna.dev", "alice", true);
    EXPECT_EQ(entry->usecount - before, cs.handed_out ? 1 : 0) << cs.to << " dir " << cs.dir;
    // Takes the call out again so that the next row does not find it in the core. The entry's
    // usecount does go on growing, which is why differences are compared.
    tovo_voip_core_del_call(c.core, call);
    tovo_voip_call_unref(call);
  }
}

TEST(CoreSoundCards, ChoiceByNameCapabilityAndDefault) {
  Core c;
  // The manager belongs to the whole process and not to this core, so its list has to be put back
  // at the end.
  MSSoundCardManager* m = ms_sound_card_manager_get();
  // Only the cards of this test: whatever the start-up detected is set aside for the test.
  MSList* detected = m->cards;
  m->cards = nullptr;
  static MSSoundCardDesc desc{};
  // The driver type is the part before the colon in the names used below: card "mic" is looked up
  // as "Test: mic".
  desc.driver_type = "Test";
  MSSoundCard* mic = ms_sound_card_new(&desc, "mic");
  // Each card can do just one thing, so a choice that ignored the capability would show up as the
  // other card.
  mic->capabilities = MS_SND_CARD_CAP_CAPTURE;
  MSSoundCard* speaker = ms_sound_card_new(&desc, "speaker");
  speaker->capabilities = MS_SND_CARD_CAP_PLAYBACK;
  ms_sound_card_manager_add_card(m, mic);
  ms_sound_card_manager_add_card(m, speaker);
  struct Case {
    const char* name;
    int which;  // 0 ringer, 1 playback, 2 capture
    MSSoundCard* chosen;
  } cases[] = {
      {"Test: speaker", 1, speaker}, {"Test: mic", 2, mic},  {"Test: mic", 1, speaker},  // no playback: first that has it
      {nullptr, 0, speaker},         {"absent", 2, mic},
  };
  // The ringer is treated like playback: with no name given it gets the first card that can play.
  for (const Case& cs : cases) {
    MSSoundCard* got = nullptr;
    if (cs.which == 0) tovo_voip_core_set_ringer_device(c.core, cs.name), got = c.core->sound_conf.ring_sndcard;
    if (cs.which == 1) tovo_voip_core_set_playback_device(c.core, cs.name), got = c.core->sound_conf.play_sndcard;
    if (cs.which == 2) tovo_voip_core_set_capture_device(c.core, cs.name), got = c.core->sound_conf.capt_sndcard;
    EXPECT_EQ(got, cs.chosen) << (cs.name ? cs.name : "none") << " " << cs.which;
  }
  // A card with both capabilities is the default: it wins over a named card that cannot play.
  MSSoundCard* both = ms_sound_card_new(&desc, "both");
  // This card is added last and still wins over the speaker, so the default is the card with both
  // capabilities and not the first one that can play.
  ms_sound_card_manager_add_card(m, both);
  tovo_voip_core_set_playback_device(c.core, "Test: mic");
  EXPECT_EQ(c.core->sound_conf.play_sndcard, both);
  // The cards are destroyed one by one because ms_list_free releases just the list nodes; after
  // that the detected cards go back in.
  for (MSSoundCard* card : {mic, speaker, both}) ms_sound_card_destroy(card);
  ms_list_free(m->cards);
  m->cards = detected;
  // Without any card: none.
  MSList* saved = m->cards;
  m->cards = nullptr;
  tovo_voip_core_set_capture_device(c.core, nullptr);
  EXPECT_EQ(c.core->sound_conf.capt_sndcard, nullptr);
  m->cards = saved;
}

TEST(CoreSettings, MtuClampAndKeepAlive) {
  Core c;
  // 1480 gives 1420, which is 60 less. 100 gives 440, which is what 500 would give, so smaller
  // values are raised to 500 first. Zero and negative values select the default.
  struct Case {
    int mtu;
    int payload_max;  // what the media engine makes of the value the core hands it (0: its default)
  } cases[] = {{1480, 1420}, {100, 440}, {0, MS_DEFAULT_MAX_PAYLOAD_SIZE}, {-5, MS_DEFAULT_MAX_PAYLOAD_SIZE}};
  for (const Case& cs : cases) {
    tovo_voip_core_set_mtu(c.core, cs.mtu);
    // The getter returns the value as it was set, even where the media engine works with a raised
    // or default one.
    EXPECT_EQ(tovo_voip_core_get_mtu(c.core), cs.mtu);
    EXPECT_EQ(ms_get_payload_max_size(), cs.payload_max) << cs.mtu;
  }
  tovo_voip_core_enable_keep_alive(c.core, false);
  EXPECT_EQ(c.core->sig->keep_alive_period, 0);
  // The period is not lost by switching off: the signalling layer goes to 0 and then back to
  // 15000.
  tovo_voip_core_enable_keep_alive(c.core, true);
  EXPECT_EQ(c.core->sig->keep_alive_period, 15000);
}
