// Server location: NAPTR and SRV answers (from a test hook and from dnsmasq), the cache rules,
// SRV ordering and rotation, and the host texts that name resolution accepts.
#include <gtest/gtest.h>

#include <optional>

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/sipua/sipua_internal.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {

std::string Name(const std::string &name) {
  std::string out;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out += static_cast<char>(dot - start);
    out += name.substr(start, dot - start);
    start = dot + 1;
  }
  out += '\0';
  return out;
}

std::string U16(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }

std::string CharString(const std::string &s) { return static_cast<char>(s.size()) + s; }

// A DNS answer with the question and the given records (type, rdata).
std::string Answer(const std::string &qname, int qtype, const std::vector<std::pair<int, std::string>> &records) {
  std::string out = U16(1) + U16(0x8180) + U16(1) + U16(static_cast<int>(records.size())) + U16(0) + U16(0);
  out += Name(qname) + U16(qtype) + U16(1);
  for (auto &[type, rdata] : records) {
    out += "\xc0\x0c";
    out += U16(type) + U16(1) + U16(0) + U16(300) + U16(static_cast<int>(rdata.size())) + rdata;
  }
  return out;
}

std::string Naptr(const std::string &service, const std::string &replacement) {
  return U16(10) + U16(50) + CharString("s") + CharString(service) + CharString("") + Name(replacement);
}

std::string Srv(int priority, int weight, int port, const std::string &target) {
  return U16(priority) + U16(weight) + U16(port) + Name(target);
}

std::map<std::string, std::string> g_answers;
// Counted where the queries run: on the look-up threads too.
std::atomic<int> g_queries{0};

int Hook(const char *name, int type, unsigned char *answer, int anslen) {
  ++g_queries;
  auto it = g_answers.find(std::string(name) + "/" + std::to_string(type));
  if (it == g_answers.end()) return -1;
  int n = static_cast<int>(it->second.size());
  if (n > anslen) n = anslen;
  memcpy(answer, it->second.data(), static_cast<size_t>(n));
  return n;
}

// A name server that does not answer queries for "held.example" while a test holds it (20 s at
// most, so a look-up made under the lock ends the test rather than hanging it).
std::mutex g_held_mutex;
std::condition_variable g_held_changed;
bool g_held = false;
int g_held_waiting = 0;

int HoldingHook(const char *name, int type, unsigned char *answer, int anslen) {
  if (strcmp(name, "held.example") != 0) return Hook(name, type, answer, anslen);
  std::unique_lock<std::mutex> lock(g_held_mutex);
  ++g_held_waiting;
  g_held_changed.notify_all();
  g_held_changed.wait_for(lock, std::chrono::seconds(20), [] { return !g_held; });
  --g_held_waiting;
  return -1;
}

void Hold(bool hold) {
  std::lock_guard<std::mutex> lock(g_held_mutex);
  g_held = hold;
  g_held_changed.notify_all();
}

int HeldWaiting() {
  std::lock_guard<std::mutex> lock(g_held_mutex);
  return g_held_waiting;
}

bool WaitForHeldQuery(int timeout_ms) {
  std::unique_lock<std::mutex> lock(g_held_mutex);
  return g_held_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_held_waiting > 0; });
}

// The record once the look-up of its domain, on a thread of its own, has answered.
bool Answered(sipua_naptr_record *rec) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rec->naptr_state == SIPUA_NAPTR_QUERYING && std::chrono::steady_clock::now() < deadline) {
    sipua_naptr_poll(rec, 0);
    std::this_thread::yield();
  }
  return rec->naptr_state != SIPUA_NAPTR_QUERYING;
}

class SipuaDns : public ::testing::Test {
 protected:
  void SetUp() override {
    g_answers.clear();
    g_queries = 0;
    sipua_dns_set_query_hook(Hook);
  }
  void TearDown() override {
    sipua_dns_set_query_hook(nullptr);
    sipua_dns_cache_clear();
  }
};

}  // namespace

TEST_F(SipuaDns, NaptrThenSrvSortedByPriorityInAnswerOrder) {
  g_answers["example.test/35"] =
      Answer("example.test", 35,
             {{35, Naptr("SIP+D2U", "_old._udp.example.test")}, {35, Naptr("SIP+D2U", "_sip._udp.example.test")},
              {35, Naptr("sip+d2t", "_sip._tcp.example.test")}});
  std::vector<std::pair<int, std::string>> srv = {{33, Srv(20, 0, 5062, "c.example.test")},
                                                  {33, Srv(10, 0, 5060, "a.example.test")},
                                                  {33, Srv(10, 0, 5061, "b.example.test")}};
  for (int i = 0; i < 9; ++i) srv.push_back({33, Srv(30, 0, 6000 + i, "x" + std::to_string(i) + ".example.test")});
  g_answers["_sip._udp.example.test/33"] = Answer("_sip._udp.example.test", 33, srv);
  sipua_naptr_record *rec = sipua_dnsutils_naptr("example.test", "sip", "UDP", 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->naptr_state, SIPUA_NAPTR_SRV_DONE);
  EXPECT_STREQ(rec->sipudp.name, "_sip._udp.example.test");  // the last answer for a service wins
  EXPECT_STREQ(rec->siptcp.name, "_sip._tcp.example.test");  // services compare in any case
  EXPECT_STREQ(rec->sipudp.entries[0].target, "a.example.test");
  EXPECT_STREQ(rec->sipudp.entries[1].target, "b.example.test");
  EXPECT_STREQ(rec->sipudp.entries[2].target, "c.example.test");
  EXPECT_STREQ(rec->sipudp.entries[9].target, "x6.example.test");  // the eleventh answer is ignored
  sipua_naptr_free(rec);
}

TEST_F(SipuaDns, RotationWalksTheStoredEntries) {
  sipua_srv_record srv{};
  EXPECT_EQ(sipua_srv_rotate(&srv), -1);
  for (int i = 0; i < 3; ++i) snprintf(srv.entries[i].target, sizeof srv.entries[i].target, "h%d", i);
  int seen[4];
  for (int &s : seen) {
    EXPECT_EQ(sipua_srv_rotate(&srv), 2);
    s = srv.index;
  }
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[1], 2);
  EXPECT_EQ(seen[2], 0);
}

TEST_F(SipuaDns, CacheRulesByMessageKind) {
  StartedAgent agent;
  const char reg_text[] =
      "REGISTER sip:nodata.example SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
      "From: <sip:a@nodata.example>;tag=1\r\nTo: <sip:a@nodata.example>\r\nCall-ID: 1\r\nCSeq: 1 REGISTER\r\n\r\n";
  osip_message_t *reg = nullptr;
  osip_message_init(&reg);
  ASSERT_EQ(osip_message_parse(reg, reg_text, sizeof reg_text - 1), 0);
  SipMessagePtr owner(reg);
  sipua_naptr_record *rec = nullptr;
  ASSERT_EQ(sipua_dns_lookup_for_message(reg, &rec), 0);
  ASSERT_NE(rec, nullptr);
  ASSERT_TRUE(Answered(rec));
  EXPECT_EQ(rec->naptr_state, SIPUA_NAPTR_NOT_SUPPORTED);
  EXPECT_EQ(rec->keep_in_cache, 1);
  int queries = g_queries;
  sipua_naptr_record *again = nullptr;
  ASSERT_EQ(sipua_dns_lookup_for_message(reg, &again), 0);
  EXPECT_EQ(again, rec);
  EXPECT_EQ(g_queries, queries);  // a domain without NAPTR is not asked again

  // Inside a dialog only the cache is read.
  osip_to_set_tag(reg->to, osip_strdup("x"));
  osip_free(reg->req_uri->host);
  reg->req_uri->host = osip_strdup("uncached.example");
  sipua_naptr_record *cached_only = nullptr;
  ASSERT_EQ(sipua_dns_lookup_for_message(reg, &cached_only), 0);
  EXPECT_EQ(cached_only, nullptr);
  EXPECT_EQ(g_queries, queries);

  // Literals and explicit ports need no DNS.
  struct Case {
    const char *host;
    const char *port;
  } cases[] = {{"192.0.2.1", nullptr}, {"::1", nullptr}, {"example.org", "5070"}};
  for (auto c : cases) {
    osip_free(reg->req_uri->host);
    reg->req_uri->host = osip_strdup(c.host);
    osip_free(reg->req_uri->port);
    reg->req_uri->port = c.port != nullptr ? osip_strdup(c.port) : nullptr;
    sipua_naptr_record *none = nullptr;
    EXPECT_EQ(sipua_dns_lookup_for_message(reg, &none), -1) << c.host;
  }
}

TEST_F(SipuaDns, HostTextsAreResolvedWithoutCuttingThemToAnotherName) {
  struct addrinfo *ai = nullptr;
  EXPECT_EQ(sipua_get_addrinfo(&ai, "127.0.0.1:5070", 5060, IPPROTO_UDP), 0);
  ASSERT_NE(ai, nullptr);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_port), 5060);
  freeaddrinfo(ai);
  EXPECT_EQ(sipua_get_addrinfo(&ai, "127.0.0.1", -1, IPPROTO_UDP), -1);
  std::string long_name(60, 'a');
  EXPECT_EQ(sipua_get_addrinfo(&ai, (long_name + ".example").c_str(), 5060, IPPROTO_UDP), SIPUA_BADPARAMETER);
  EXPECT_EQ(ai, nullptr);
  sipua_ipv6_enable(1);
  EXPECT_EQ(sipua_get_addrinfo(&ai, "::1", 5060, IPPROTO_UDP), 0);  // the colons stay
  ASSERT_NE(ai, nullptr);
  EXPECT_EQ(ai->ai_family, AF_INET6);
  freeaddrinfo(ai);
  EXPECT_EQ(sipua_get_addrinfo(&ai, "[::1]:5070", 5060, IPPROTO_UDP), 0);
  freeaddrinfo(ai);
  sipua_ipv6_enable(0);
}

// A call to a domain whose NAPTR query never gets an answer: the query runs away from the UA lock
// and the worker, so a call placed after it still leaves while that query waits.
TEST_F(SipuaDns, AnUnansweredNaptrQueryHoldsUpNeitherTheLockNorACallPlacedAfterIt) {
  sipua_dns_set_query_hook(HoldingHook);
  StartedAgent agent;
  RawPeer peer;
  Hold(true);
  int stuck_call = Locked([&] {
    osip_message_t *inv = nullptr;
    int i = sipua_call_build_initial_invite(&inv, "<sip:bob@held.example>", "<sip:alice@127.0.0.1>", nullptr, nullptr);
    return i != 0 ? i : sipua_call_send_initial_invite(inv);
  });
  EXPECT_GT(stuck_call, 0);
  const bool asked = WaitForHeldQuery(10000);
  std::atomic<int> cid{0};
  std::thread later;
  std::string invite;
  if (asked) {
    // Placed from another thread: were the query under the lock, this call would wait for it.
    later = std::thread([&] { cid = SendInvite(peer.port()); });
    invite = peer.ReceiveMatching("INVITE ", 10000);
    EXPECT_EQ(HeldWaiting(), 1) << "the query ended before the second call left";
  }
  Hold(false);
  if (later.joinable()) later.join();
  ASSERT_TRUE(asked) << "the INVITE's domain was never asked for its NAPTR records (or not away from the lock)";
  EXPECT_FALSE(invite.empty()) << "the call placed after the unanswered query did not leave";
  EXPECT_NE(invite.find("sip:peer@127.0.0.1:" + std::to_string(peer.port())), std::string::npos) << invite;
  EXPECT_GT(cid.load(), 0);
}

TEST(SipuaDnsmasq, NaptrAndSrvFromARealServer) {
  // dnsmasq also listens on TCP at its port: a port another test holds there makes it exit, so
  // a start that does not bind is tried again on another free port.
  int port = 0;
  std::optional<PeerProcess> dnsmasq;
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = FreeUdpPort();
    dnsmasq.emplace(std::vector<std::string>{
        "dnsmasq", "--no-daemon", "--port=" + std::to_string(port), "--listen-address=127.0.0.1",
        "--bind-interfaces", "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--pid-file=",
        "--user=root", "--local=/zuna.test/", "--naptr-record=zuna.test,10,50,s,SIP+D2U,,_sip._udp.zuna.test",
        "--srv-host=_sip._udp.zuna.test,sip2.zuna.test,5071,20,5",
        "--srv-host=_sip._udp.zuna.test,sip1.zuna.test,5070,10,5", "--host-record=sip1.zuna.test,127.0.0.1"});
    ASSERT_TRUE(dnsmasq->started());
    if (WaitUdpBound(*dnsmasq, port, zuna_testing::kPeerStartMs)) break;
    dnsmasq.reset();
  }
  ASSERT_TRUE(dnsmasq.has_value()) << "dnsmasq did not start";
  ASSERT_EQ(sipua_dns_set_server("127.0.0.1", port), 0);
  sipua_naptr_record *rec = sipua_dnsutils_naptr("zuna.test", "sip", "UDP", 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->naptr_state, SIPUA_NAPTR_SRV_DONE);
  EXPECT_STREQ(rec->sipudp.name, "_sip._udp.zuna.test");
  EXPECT_STREQ(rec->sipudp.entries[0].target, "sip1.zuna.test");
  EXPECT_EQ(rec->sipudp.entries[0].port, 5070);
  EXPECT_STREQ(rec->sipudp.entries[1].target, "sip2.zuna.test");
  EXPECT_EQ(rec->sipudp.entries[1].priority, 20);
  sipua_naptr_free(rec);
  // A name without NAPTR records and a name that does not exist: not supported.
  for (const char *name : {"sip1.zuna.test", "absent.zuna.test"}) {
    sipua_naptr_record *none = sipua_dnsutils_naptr(name, "sip", "UDP", 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->naptr_state, SIPUA_NAPTR_NOT_SUPPORTED) << name;
    sipua_naptr_free(none);
  }
}

TEST_F(SipuaDns, RequestsToADomainGoToItsSrvTarget) {
  StartedAgent agent;
  RawPeer server;
  g_answers["zuna.test/35"] = Answer("zuna.test", 35, {{35, Naptr("SIP+D2U", "_sip._udp.zuna.test")}});
  g_answers["_sip._udp.zuna.test/33"] =
      Answer("_sip._udp.zuna.test", 33, {{33, Srv(10, 0, server.port(), "127.0.0.1")}});
  ASSERT_EQ(Locked([] {
              osip_message_t *req = nullptr;
              int i = sipua_options_build(&req, "<sip:bob@zuna.test>", "<sip:alice@127.0.0.1>", nullptr);
              if (i != 0) return i;
              return sipua_options_send(req);
            }),
            0);
  std::string options = server.ReceiveMatching("OPTIONS sip:bob@zuna.test", 5000);
  EXPECT_FALSE(options.empty());
}
