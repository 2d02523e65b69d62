// The call core against real peers started by the tests: kamailio as digest registrar driven only
// through tovo_voip_core_iterate, dnsmasq answering ENUM NAPTR queries, coturn and an in-test
// responder answering the STUN test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "dnsmasq_peer.h"
#include "kamailio_peer.h"
#include "kwvoip/core/address.h"
#include "kwvoip/core/auth_info.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/local_ip.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/core/sig_data.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/rtp/stun.h"
#include "kwvoip/sipua/sipua.h"
#include "sipua_test_support.h"

using coretest::Dnsmasq;
using coretest::Kamailio;

namespace {

// What the callbacks of one Core have reported. Each entry of lines starts with the callback's
// slot number, and on_auth, when a test sets it, runs inside the credentials callback, so it can
// act on the core before that callback returns.
struct Seen {
  std::vector<std::string> lines;
  std::function<void(KWVoip*, const char*, const char*)> on_auth;
  int auth_requests = 0;
};
// The callbacks are lambdas without captures, so they find their record through this pointer. It
// has room for one Core at a time: a second one alive would take over the recording, and the end
// of either would stop it.
Seen* g_seen = nullptr;

// Drops the line when no Core exists.
void Record(const std::string& line) {
  if (g_seen != nullptr) g_seen->lines.push_back(line);
}

// Owns one call core and the record of its callbacks. Nothing here runs in the background on the
// test's behalf: a test sets up, then drives the core with IterateUntil and compares the recorded
// lines.
class Core {
 public:
  Core() {
    // Set before the core is created, so that a callback made during creation finds the record.
    g_seen = &seen;
    KWVoipCallbacks cb{};
    // The format the tests compare with is slot, state, text: state 2 with the text "Registration
    // sucessful" in slot 1 is recorded as "1 2 Registration sucessful".
    cb.global_state_changed = [](KWVoip*, int s, const char* t) { Record("0 " + std::to_string(s) + " " + t); };
    cb.registration_state_changed = [](KWVoip*, ProxyConfig*, int s, const char* t) {
      // A null text becomes an empty one, because appending a null pointer to a std::string is
      // undefined. The line then ends in a space.
      Record("1 " + std::to_string(s) + " " + (t ? t : ""));
    };
    cb.display_status = [](KWVoip*, const char* t) { Record(std::string("9 ") + t); };
    cb.display_warning = [](KWVoip*, const char* t) { Record(std::string("11 ") + t); };
    cb.auth_info_requested = [](KWVoip* core, const char* realm, const char* user) {
      Record(std::string("3 ") + (realm ? realm : "") + " " + (user ? user : ""));
      // Counted before the hook runs, so the count includes the request the hook is serving.
      g_seen->auth_requests++;
      if (g_seen->on_auth) g_seen->on_auth(core, realm, user);
    };
    KWVoipInitParams params{};
    params.callbacks = &cb;
    params.video_level = 10;
    core = tovo_voip_core_new(&params);
  }
  ~Core() {
    // The core goes first and the pointer after it, so callbacks made while the core shuts down
    // are still recorded. The member seen is destroyed only after this body.
    tovo_voip_core_destroy(core);
    g_seen = nullptr;
  }
  // Iterates every 0.1 s until |done| holds; false after |timeout_ms|.
  bool IterateUntil(const std::function<bool()>& done, int timeout_ms) {
    return coretest::IterateCoreUntil(core, done, timeout_ms, 100);
  }
  // Compares whole lines, not parts, so the spelling and punctuation of an expected text must
  // match the core's output exactly.
  bool Saw(const std::string& line) const {
    for (const auto& l : seen.lines)
      if (l == line) return true;
    return false;
  }
  std::string Dump() const {
    std::string out;
    for (const auto& l : seen.lines) out += l + "\n";
    return out;
  }
  // With the default null realm the entry names no realm, and the registration tests rely on it
  // still serving a challenge for zuna.test.
  void AddAuth(const char* user, const char* password, const char* realm = nullptr) {
    AuthInfo* ai = tovo_voip_auth_info_new(user, nullptr, password, nullptr, realm);
    tovo_voip_core_add_auth_info(core, ai);
    tovo_voip_auth_info_destroy(ai);
  }
  // alice@zuna.test registering at 127.0.0.1:|port|, the default account; with |password|, her
  // credentials are given first.
  ProxyConfig* Account(int port, const char* password = nullptr) {
    if (password != nullptr) AddAuth("alice", password);
    ProxyConfig* cfg = tovo_voip_proxy_config_new();
    EXPECT_EQ(tovo_voip_proxy_config_set_server_addr(cfg, ("127.0.0.1:" + std::to_string(port)).c_str()), 0);
    EXPECT_EQ(tovo_voip_proxy_config_set_identity(cfg, "sip:alice@zuna.test"), 0);
    tovo_voip_proxy_config_enable_register(cfg, 1);
    // Server, identity and the register flag are set before the account is added, so the core
    // takes over a complete one. The tests keep the returned pointer to read its state but do not
    // destroy it.
    EXPECT_EQ(tovo_voip_core_add_proxy_config(core, cfg), 0);
    tovo_voip_core_set_default_proxy(core, cfg);
    return cfg;
  }
  KWVoip* core;
  Seen seen;
};

// Upper bound in milliseconds for one wait. IterateUntil ends as soon as its condition holds, so
// only a failing test spends all of it.
constexpr int kWait = 20000;

// The registrar of the registration tests: kamailio on loopback.
class CorePeerKamailio : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use kam.port() without
  // asking again.
  void SetUp() override { ASSERT_TRUE(kam.ready()) << "kamailio did not start"; }
  Kamailio kam;
};

// Seconds shown to a core that was given ManualClock. Time stands still until a test assigns a new
// value.
time_t g_now = 0;
time_t ManualClock() { return g_now; }

}  // namespace

TEST_F(CorePeerKamailio, RegistersThroughIterateAndRemovalUnregisters) {
  Core c;
  ProxyConfig* cfg = c.Account(kam.port(), "alice-secret-1");
  // The account is given the address without a scheme, but the status texts carry it with "sip:"
  // in front, so the expected text adds it.
  std::string proxy = "sip:127.0.0.1:" + std::to_string(kam.port());
  ASSERT_TRUE(c.IterateUntil([&] { return cfg->state == TOVO_REG_OK; }, kWait)) << c.Dump() << kam.log();
  EXPECT_TRUE(c.Saw("1 1 Registration in progress")) << c.Dump();
  EXPECT_TRUE(c.Saw("1 2 Registration sucessful")) << c.Dump();
  EXPECT_TRUE(c.Saw("9 Registration on " + proxy + " successful.")) << c.Dump();
  EXPECT_TRUE(tovo_voip_proxy_config_is_registered(cfg));
  EXPECT_EQ(tovo_voip_proxy_config_get_error(cfg), 0);
  // The credentials were there before the challenge came, so the application must not have been
  // asked.
  EXPECT_EQ(c.seen.auth_requests, 0);
  // Account added a single entry, so the head of the list is alice's.
  auto* ai = static_cast<AuthInfo*>(c.core->auth_info->data);
  EXPECT_TRUE(ai->works);

  // Removal: the unregistration's answer is 3, and the record goes on the first pass more than
  // 5 s after the removal.
  tovo_voip_core_set_clock(c.core, ManualClock);
  // The registration above ran on the core's own clock. The manual one starts at 5000 before the
  // removal, which makes that the moment the 5 s are counted from.
  g_now = 5000;
  tovo_voip_core_clear_proxy_configs(c.core);
  // cfg can still be read here because the removed account stays in deleted_proxies while its
  // unregistration is under way. After the pass at 5006 has emptied that list, cfg must not be
  // touched.
  ASSERT_TRUE(c.IterateUntil([&] { return cfg->state == TOVO_REG_CLEARED; }, kWait)) << c.Dump();
  EXPECT_TRUE(c.Saw("1 3 Unregistration done"));
  EXPECT_TRUE(c.Saw("9 Unregistration on " + proxy + " done."));
  // 5005 - 5000 is 5, which is not more than 5, so the record stays. At 5006 the difference is 6
  // and it goes.
  g_now = 5005;
  tovo_voip_core_iterate(c.core);
  EXPECT_EQ(ms_list_size(c.core->sip_conf.deleted_proxies), 1);
  g_now = 5006;
  tovo_voip_core_iterate(c.core);
  EXPECT_EQ(c.core->sip_conf.deleted_proxies, nullptr);
}

TEST_F(CorePeerKamailio, WrongPasswordEndsInStateFourWithErrorTwo) {
  Core c;
  ProxyConfig* cfg = c.Account(kam.port(), "not-the-password");
  ASSERT_TRUE(c.IterateUntil([&] { return cfg->state == TOVO_REG_FAILED; }, kWait)) << c.Dump();
  EXPECT_EQ(tovo_voip_proxy_config_get_error(cfg), 2);
  EXPECT_TRUE(c.Saw("1 4 Authentication failure")) << c.Dump();
  // Shows that the account did not pass through the registered state on its way to failure.
  EXPECT_FALSE(c.Saw("1 2 Registration sucessful"));
  // Handed out three times, then the application is asked.
  auto* ai = static_cast<AuthInfo*>(c.core->auth_info->data);
  EXPECT_EQ(ai->usecount, 3);
  EXPECT_FALSE(ai->works);
  EXPECT_EQ(c.seen.auth_requests, 1);
}

// The two cases sit in scopes of their own because both use g_seen: the first Core must be gone,
// and the pointer cleared, before the second sets it.
TEST_F(CorePeerKamailio, ChallengeWithoutCredentialsAsksTheApplication) {
  {
    // Nothing comes from slot 3: the registration fails at once instead of waiting in state 1.
    Core c;
    ProxyConfig* cfg = c.Account(kam.port());
    ASSERT_TRUE(c.IterateUntil([&] { return cfg->state == TOVO_REG_FAILED; }, kWait)) << c.Dump();
    // The line holds the realm of the challenge and then the user, here taken from the account's
    // identity since no credentials exist.
    EXPECT_TRUE(c.Saw("3 zuna.test alice")) << c.Dump();
    EXPECT_EQ(tovo_voip_proxy_config_get_error(cfg), 2);
    EXPECT_TRUE(c.Saw("1 4 Authentication failure"));
    // The request that waited for credentials must not stay queued once the registration has
    // failed.
    EXPECT_TRUE(c.core->sig->pending_auths.empty());
  }
  {
    // Credentials added inside slot 3 serve the waiting REGISTER.
    Core c;
    // Set before the first pass, since the challenge only reaches the callback while the core
    // iterates. The hook lives in c.seen, so its reference to c cannot outlast c.
    c.seen.on_auth = [&c](KWVoip*, const char*, const char*) { c.AddAuth("alice", "alice-secret-1"); };
    ProxyConfig* cfg = c.Account(kam.port());
    // Waits for either end, so a failed registration is reported by the check below at once and
    // not after the full 20 s.
    ASSERT_TRUE(c.IterateUntil([&] { return cfg->state == TOVO_REG_OK || cfg->state == TOVO_REG_FAILED; }, kWait))
        << c.Dump();
    EXPECT_EQ(cfg->state, TOVO_REG_OK) << c.Dump();
    EXPECT_EQ(c.seen.auth_requests, 1);
  }
}

namespace {

// Digest authentication hashes the hex text of earlier hashes, not their raw bytes, and wants
// lower-case digits. Each byte gives the high half first: 0x4f becomes "4f", and the 16 bytes of
// MD5 become 32 characters.
std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Reads a quoted parameter only; a missing or unquoted one gives an empty string. For
// realm="zuna.test" the position moves on by 5 + 2 characters, past the name, the equals sign and
// the opening quote, and the value runs to the next quote.
std::string ParamOf(const std::string& header, const std::string& name) {
  size_t at = header.find(name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  return header.substr(at, header.find('"', at) - at);
}

// The number of alice's bindings at the registrar: a REGISTER without Contact (a query) from a
// socket of the test, answered to its digest challenge.
int BindingCount(int registrar_port) {
  sipua_test::RawPeer peer;
  std::string ruri = "sip:127.0.0.1:" + std::to_string(registrar_port);
  // Both requests share Call-ID and From tag, so the second continues the first with a higher
  // CSeq. The branch contains the CSeq, which makes each a transaction of its own. The auth
  // argument is either empty or a complete header line with its line end.
  auto request = [&](int cseq, const std::string& auth) {
    return "REGISTER " + ruri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
           ";branch=z9hG4bKq" + std::to_string(cseq) + std::to_string(peer.port()) +
           ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:alice@zuna.test>;tag=q1\r\nTo: <sip:alice@zuna.test>\r\n"
           "Call-ID: query-" + std::to_string(peer.port()) + "\r\nCSeq: " + std::to_string(cseq) +
           " REGISTER\r\n" + auth + "Content-Length: 0\r\n\r\n";
  };
  peer.SendTo(registrar_port, request(1, ""));
  std::string challenge = peer.ReceiveMatching("SIP/2.0 401", 5000);
  std::string www = sipua_test::HeaderOf(challenge, "WWW-Authenticate");
  if (www.empty()) return -1;
  std::string realm = ParamOf(www, "realm");
  std::string nonce = ParamOf(www, "nonce");
  std::string ha1 = Md5Hex("alice:" + realm + ":alice-secret-1");
  // The URI hashed here has to equal the one in the request line and in the uri parameter, or the
  // registrar computes another response.
  std::string ha2 = Md5Hex("REGISTER:" + ruri);
  bool qop = www.find("qop") != std::string::npos;
  // With qop the count 00000001 and the client nonce enter the hash, and the same two values must
  // appear in the header below. Without qop the older form, which leaves them out, is used.
  std::string response = qop ? Md5Hex(ha1 + ":" + nonce + ":00000001:0a4f113b:auth:" + ha2)
                             : Md5Hex(ha1 + ":" + nonce + ":" + ha2);
  std::string auth = "Authorization: Digest username=\"alice\", realm=\"" + realm + "\", nonce=\"" + nonce +
                     "\", uri=\"" + ruri + "\", response=\"" + response + "\", algorithm=MD5" +
                     (qop ? ", qop=auth, nc=00000001, cnonce=\"0a4f113b\"" : "") + "\r\n";
  peer.SendTo(registrar_port, request(2, auth));
  std::string ok = peer.ReceiveMatching("SIP/2.0 200", 5000);
  if (ok.empty()) return -1;
  int count = 0;
  // Bindings may come as several Contact lines or as one line with commas, so each line counts as
  // one plus its commas: two contacts on one line give 1 + 1 = 2. An answer without Contact gives
  // 0.
  for (size_t at = ok.find("\r\nContact:"); at != std::string::npos; at = ok.find("\r\nContact:", at + 1)) {
    std::string line = ok.substr(at + 2, ok.find("\r\n", at + 2) - at - 2);
    count += 1 + static_cast<int>(std::count(line.begin(), line.end(), ','));
  }
  return count;
}

}  // namespace

TEST_F(CorePeerKamailio, ReachableFlipsRegisterAgain) {
  Core c;
  ProxyConfig* cfg = c.Account(kam.port(), "alice-secret-1");
  tovo_voip_core_set_network_reachable(c.core, true);
  ASSERT_TRUE(c.IterateUntil([&] { return cfg->state == TOVO_REG_OK; }, kWait)) << c.Dump();
  for (int round = 0; round < 3; ++round) {
    tovo_voip_core_set_network_reachable(c.core, false);
    // Checked before any iteration: losing the network must end the registered status at once.
    EXPECT_FALSE(tovo_voip_proxy_config_is_registered(cfg));
    tovo_voip_core_iterate(c.core);
    tovo_voip_core_set_network_reachable(c.core, true);
    // Cleared once the network is back, so the "in progress" line checked below can only come from
    // this round.
    c.seen.lines.clear();
    // The state alone could still be OK from the round before. The registered status was seen
    // false after the drop, so requiring both proves a new registration.
    ASSERT_TRUE(c.IterateUntil([&] { return cfg->state == TOVO_REG_OK && tovo_voip_proxy_config_is_registered(cfg); },
                               kWait))
        << round << "\n"
        << c.Dump();
    EXPECT_TRUE(c.Saw("1 1 Registration in progress")) << round;
  }
  // Each fresh REGISTER replaced the previous registration: one binding at the registrar and one
  // registration in the user agent.
  auto ua_registrations = [] {
    int n = 0;
    // The list belongs to the user agent and is shared, so it is walked under the context lock.
    sipua_context_lock();
    for (sipua_registration* r = sipua_ctx.registrations; r != nullptr; r = r->next) ++n;
    sipua_context_unlock();
    return n;
  };
  // The replaced registrations unregister and are released by the user agent.
  EXPECT_TRUE(c.IterateUntil([&] { return ua_registrations() == 1; }, kWait)) << ua_registrations();
  // Asked only after the user agent is down to one registration, since an earlier query could
  // still meet bindings about to be removed.
  EXPECT_EQ(BindingCount(kam.port()), 1);
}

// No server on the port: timer F of the REGISTER transaction runs out (32 s of libosip2's clock,
// aged by the test rather than waited for).
TEST(CorePeerSlow, NoResponseEndsInStateFourWithErrorOne) {
  int silent = sipua_test::FreeUdpPort();
  Core c;
  ProxyConfig* cfg = c.Account(silent, "alice-secret-1");
  std::string proxy = "sip:127.0.0.1:" + std::to_string(silent);
  // The condition runs once per pass and expires the timers each time, including those started
  // since the last pass. The bound of 90000 ms is real time.
  ASSERT_TRUE(c.IterateUntil(
      [&] {
        sipua_test::ExpireTransactionTimers(sipua_test::TransactionTimers::All);
        return cfg->state == TOVO_REG_FAILED;
      },
      90000))
      << c.Dump();
  EXPECT_EQ(tovo_voip_proxy_config_get_error(cfg), 1);
  EXPECT_TRUE(c.Saw("1 4 no response timeout")) << c.Dump();
  EXPECT_TRUE(c.Saw("9 Registration on " + proxy + " failed: no response timeout")) << c.Dump();
}

namespace {

// Handed to the lookup as its user pointer and filled by the callback. It has to stay alive until
// done is set.
struct EnumOutcome {
  bool done = false;
  int count = 0;
  std::vector<std::string> uris;
};

}  // namespace

TEST(CorePeerDnsmasq, EnumLookupOnAWorkerDeliveredByIterate) {
  // The owner name is the number's digits in reverse, so 4912 becomes 2.1.9.4.e164.arpa. The
  // expression matches the whole number and replaces it with the URI. The second record adds a
  // header part, which must be cut off.
  Dnsmasq dns({"2.1.9.4.e164.arpa,100,10,u,E2U+sip,!^.*$!sip:alice@zuna.test!,",
               "2.1.9.4.e164.arpa,100,20,u,E2U+sip,!^.*$!sip:bob@zuna.test?Subject=hi!,"});
  ASSERT_TRUE(dns.ready()) << "dnsmasq did not start";
  ASSERT_EQ(tovo_voip_resolver_set_server("127.0.0.1", dns.port()), 0);
  Core c;
  char* domain = nullptr;
  ASSERT_TRUE(tovo_voip_enum_is_number("sip:4912", &domain));
  EnumOutcome out;
  std::thread::id core_thread = std::this_thread::get_id();
  // Static so that the callback can write to it without a capture; a capturing lambda would not
  // convert to a plain function pointer.
  static std::thread::id seen_thread;
  tovo_voip_core_enum_lookup(
      c.core, domain,
      [](KWVoip*, int count, tovo_enum_result* res, void* user) {
        seen_thread = std::this_thread::get_id();
        auto* o = static_cast<EnumOutcome*>(user);
        o->done = true;
        o->count = count;
        for (int i = 0; i < count; ++i) o->uris.push_back(res->sip_address[i]);
        // The callback owns the result and frees it, after the addresses have been copied into
        // strings.
        tovo_voip_enum_result_free(res);
      },
      &out);
  free(domain);
  ASSERT_TRUE(c.IterateUntil([&] { return out.done; }, kWait));
  // The callback must run on the thread that iterates, so an application needs no locking of its
  // own for it.
  EXPECT_EQ(seen_thread, core_thread);
  ASSERT_EQ(out.count, 2);
  // dnsmasq orders by order and preference; the header part never comes through.
  std::vector<std::string> expected = {"sip:alice@zuna.test", "sip:bob@zuna.test"};
  // Sorted so that the check covers which addresses arrive, not their order.
  std::sort(out.uris.begin(), out.uris.end());
  EXPECT_EQ(out.uris, expected);

  // A number without records fails.
  tovo_enum_result* res = nullptr;
  // This form answers on the calling thread, so it needs neither a Core nor an iteration.
  EXPECT_EQ(tovo_voip_enum_lookup("9.9.9.e164.arpa", &res), -1);
  EXPECT_EQ(res, nullptr);
}

namespace {

// A STUN responder of the test on 127.0.0.1: answers Binding requests with an XOR-MAPPED-ADDRESS
// chosen per request source port (audio and video mapped to different addresses), or stays silent.
class StunResponder {
 public:
  // |garbled_first|: each answer is preceded by a copy with one byte too many (its length field no
  // longer matches the datagram).
  explicit StunResponder(std::function<bool(int src_port, stun_addr4* mapped)> map, bool garbled_first = false)
      : map_(std::move(map)), garbled_first_(garbled_first), thread_([this] { Run(); }) {}
  ~StunResponder() {
    // The thread sees the flag after at most one poll of 50 ms without traffic, and is joined
    // before the members it uses are destroyed.
    stop_ = true;
    thread_.join();
  }
  int port() const { return sock_.port(); }
  int requests() const { return requests_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{sock_.fd(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(sock_.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      stun_msg req;
      // Datagrams that do not parse as STUN are neither answered nor counted. A request is counted
      // before the map decides, so a silent responder counts too.
      if (n <= 0 || !stun_msg_parse(buf, static_cast<size_t>(n), &req)) continue;
      ++requests_;
      stun_msg resp{};
      // Copying the header carries the transaction ID over, by which the client matches the answer
      // to its request.
      resp.header = req.header;
      resp.header.msg_type = STUN_BINDING_SUCCESS;
      if (!map_(ntohs(from.sin_port), &resp.xor_mapped_addr)) continue;
      resp.has_xor_mapped_addr = true;
      resp.xor_mapped_addr.family = 1;
      // The encoder writes the value as held: XOR it here.
      resp.xor_mapped_addr.port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
      resp.xor_mapped_addr.addr ^= kStunMagicCookie;
      uint8_t out[2048];
      size_t size = stun_msg_encode(&resp, out, sizeof out, nullptr);
      if (garbled_first_) {
        // One byte larger than out, so the extra byte fits even after a full buffer.
        uint8_t bad[2049];
        memcpy(bad, out, size);
        bad[size] = 0;
        sendto(sock_.fd(), bad, size + 1, 0, reinterpret_cast<sockaddr*>(&from), len);
      }
      sendto(sock_.fd(), out, size, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  std::function<bool(int, stun_addr4*)> map_;
  bool garbled_first_ = false;
  coretest::UdpSocket sock_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;  // last: it runs on the members above
};

struct StunOutcome {
  bool done = false;
};

// Starts the test and returns; the outcome arrives during later iterations. Both md and out must
// therefore live until done is set.
void RunStun(Core& c, int server_port, int audio, int video, SigMediaDesc* md, StunOutcome* out) {
  tovo_voip_core_set_stun_server(c.core, ("127.0.0.1:" + std::to_string(server_port)).c_str());
  tovo_voip_core_run_stun_tests(c.core, audio, video, md,
                                [](KWVoip*, SigMediaDesc*, void* user) { static_cast<StunOutcome*>(user)->done = true; },
                                out);
}

}  // namespace

TEST(CorePeerStun, AudioAndVideoMappedApartLeaveTheAddress) {
  int audio = sipua_test::FreeUdpPort();
  int video = sipua_test::FreeUdpPort();
  StunResponder server([&](int src, stun_addr4* m) {
    m->addr = src == audio ? 0xCB007101u : 0xCB007102u;  // 203.0.113.1 / .2
    // Shifted by 1000 so that a mapped port cannot be mistaken for the local one: 40000 is
    // reported as 41000.
    m->port = static_cast<uint16_t>(src + 1000);
    return true;
  });
  Core c;
  SigMediaDesc* md = sig_media_desc_new();
  md->nstreams = 2;
  // A start value the server never returns, so the test can tell whether the core replaced it.
  strcpy(md->addr, "192.0.2.50");
  StunOutcome out;
  RunStun(c, server.port(), audio, video, md, &out);
  EXPECT_TRUE(c.Saw("9 Stun lookup in progress..."));
  ASSERT_TRUE(c.IterateUntil([&] { return out.done; }, kWait));
  EXPECT_STREQ(md->streams[0].public_addr, "203.0.113.1");
  EXPECT_EQ(md->streams[0].public_port, audio + 1000);
  EXPECT_STREQ(md->streams[1].public_addr, "203.0.113.2");
  EXPECT_EQ(md->streams[1].public_port, video + 1000);
  // Audio was mapped to .1 and video to .2. With no single address for both, the session address
  // stays as it was and only the streams carry the mapped ones.
  EXPECT_STREQ(md->addr, "192.0.2.50");
  // Two requests for each of the two ports.
  EXPECT_EQ(server.requests(), 4);
  sig_media_desc_unref(md);
}

TEST(CorePeerStun, SilentServerEndsAfterThreeSecondsWhileIterationsGoOn) {
  StunResponder server([](int, stun_addr4*) { return false; });
  Core c;
  SigMediaDesc* md = sig_media_desc_new();
  strcpy(md->addr, "192.0.2.50");
  StunOutcome out;
  RunStun(c, server.port(), sipua_test::FreeUdpPort(), sipua_test::FreeUdpPort(), md, &out);
  int iterations = 0;
  auto start = std::chrono::steady_clock::now();
  // The condition is evaluated once per pass, so counting in it counts the passes.
  ASSERT_TRUE(c.IterateUntil([&] { return ++iterations, out.done; }, kWait));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(3000));  // the test's own bound, never shorter
  // Passes 100 ms apart make about 30 in 3 s. Ten leaves room for a slow machine, yet a core that
  // blocked on the server could not reach it.
  EXPECT_GE(iterations, 10);                          // the core kept iterating meanwhile
  EXPECT_EQ(md->streams[0].public_addr[0], '\0');
  EXPECT_STREQ(md->addr, "192.0.2.50");
  sig_media_desc_unref(md);
}

namespace {

// coturn on 127.0.0.1 and a free port, STUN only.
class Coturn {
 public:
  Coturn() : port_(sipua_test::FreeUdpPort()) {
    char tmpl[] = "/tmp/callcore-coturn-XXXXXX";
    char* d = mkdtemp(tmpl);
    // If no directory could be made, the files go straight into /tmp. The destructor recognises
    // its own directory by the prefix, so that fallback is not deleted.
    dir_ = d != nullptr ? d : "/tmp";
    process_.emplace(std::vector<std::string>{"turnserver", "-n", "--stun-only", "-L", "127.0.0.1", "-p",
                                              std::to_string(port_), "--no-tls", "--no-dtls", "--no-tcp", "--no-cli",
                                              "--log-file=stdout", "--simple-log", "--pidfile=" + dir_ + "/pid"},
                     dir_ + "/coturn.log");
    // A started process may not be listening yet, so the port must also be bound before a test
    // sends to it.
    ready_ = process_->started() && sipua_test::WaitUdpBound(*process_, port_, 10000);
  }
  ~Coturn() {
    // The process goes before the directory that holds its log and pid file.
    process_.reset();
    if (dir_.rfind("/tmp/callcore-coturn-", 0) == 0) (void)system(("rm -rf '" + dir_ + "'").c_str());
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  int port_;
  std::string dir_;
  std::optional<sipua_test::PeerProcess> process_;
  bool ready_ = false;
};

}  // namespace

TEST(CorePeerStun, CoturnOnLoopbackMapsBothPorts) {
  Coturn coturn;
  ASSERT_TRUE(coturn.ready()) << "coturn did not start";
  int audio = sipua_test::FreeUdpPort();
  int video = sipua_test::FreeUdpPort();
  Core c;
  SigMediaDesc* md = sig_media_desc_new();
  md->nstreams = 2;
  strcpy(md->addr, "192.0.2.50");
  StunOutcome out;
  RunStun(c, coturn.port(), audio, video, md, &out);
  ASSERT_TRUE(c.IterateUntil([&] { return out.done; }, kWait));
  EXPECT_STREQ(md->streams[0].public_addr, "127.0.0.1");
  // Nothing translates addresses on loopback, so the mapped port equals the local one.
  EXPECT_EQ(md->streams[0].public_port, audio);
  EXPECT_STREQ(md->streams[1].public_addr, "127.0.0.1");
  EXPECT_EQ(md->streams[1].public_port, video);
  EXPECT_STREQ(md->addr, "127.0.0.1");  // audio and video agree
  sig_media_desc_unref(md);
}

TEST(CorePeerStun, AudioOnlyAnswerPastAGarbledDatagramSetsTheAddress) {
  int audio = sipua_test::FreeUdpPort();
  StunResponder server(
      [&](int, stun_addr4* m) {
        m->addr = 0xCB007105u;  // 203.0.113.5
        m->port = 41000;
        return true;
      },
      true);
  Core c;
  // With capture and display both off the video port is not probed, although one is passed below.
  // That is why two requests are expected and not four.
  c.core->video_conf.capture = c.core->video_conf.display = false;
  SigMediaDesc* md = sig_media_desc_new();
  md->nstreams = 1;
  strcpy(md->addr, "192.0.2.50");
  StunOutcome out;
  RunStun(c, server.port(), audio, sipua_test::FreeUdpPort(), md, &out);
  ASSERT_TRUE(c.IterateUntil([&] { return out.done; }, kWait));
  EXPECT_EQ(server.requests(), 2);  // audio only
  EXPECT_STREQ(md->streams[0].public_addr, "203.0.113.5");
  EXPECT_EQ(md->streams[0].public_port, 41000);
  // With audio alone there is no second address to disagree, so the mapped one becomes the session
  // address.
  EXPECT_STREQ(md->addr, "203.0.113.5");
  sig_media_desc_unref(md);
}

TEST(CorePeerStun, NothingRunsWithIpv6OrWithoutServer) {
  Core c;
  SigMediaDesc* md = sig_media_desc_new();
  StunOutcome out;
  // The new core has no STUN server here. The second call has one, but IPv6 is on, so each call
  // checks one condition by itself.
  tovo_voip_core_run_stun_tests(c.core, sipua_test::FreeUdpPort(), 0, md,
                                [](KWVoip*, SigMediaDesc*, void* u) { static_cast<StunOutcome*>(u)->done = true; }, &out);
  tovo_voip_core_set_stun_server(c.core, "127.0.0.1:9");
  c.core->sip_conf.ipv6_enabled = true;
  tovo_voip_core_run_stun_tests(c.core, sipua_test::FreeUdpPort(), 0, md,
                                [](KWVoip*, SigMediaDesc*, void* u) { static_cast<StunOutcome*>(u)->done = true; }, &out);
  c.core->sip_conf.ipv6_enabled = false;
  EXPECT_FALSE(c.Saw("9 Stun lookup in progress..."));
  // Half a second of passes must go by without the callback: a test that did not start reports no
  // end either.
  EXPECT_FALSE(c.IterateUntil([&] { return out.done; }, 500));
  sig_media_desc_unref(md);
}
