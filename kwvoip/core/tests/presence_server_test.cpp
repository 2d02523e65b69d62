// Presence against real peers at scale and through a presence server: kamailio's presence modules
// take the core's PUBLISH and serve its SUBSCRIBE (one core, and two zuna-core programs watching
// each other); sipp watchers past the subscriber cap, sipp MESSAGE senders past the room cap, the
// proxy configurations' publish pass, and refreshes counting as activity.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kamailio_peer.h"
#include "kwvoip/core/address.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/presence.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/core/sig_presence.h"
#include "kwvoip/sipua/sipua.h"
#include "sipua_test_support.h"
#include "kwvoip/core/tests/presence_test_support.h"
#include "kwvoip/core/tests/tool_test_support.h"

namespace {

using coretest::ReadFile;

using Core = coretest::BareCore;
using coretest::IterateUntil;

// The SIP messages of a sipp message trace that contain |needle|, as whole messages.
std::vector<std::string> TracedMessages(const std::string& trace, const std::string& needle) {
  std::vector<std::string> out;
  const std::string sep = "----------------------------------------------";
  size_t pos = 0;
  while ((pos = trace.find(sep, pos)) != std::string::npos) {
    size_t next = trace.find(sep, pos + sep.size());
    std::string msg = trace.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (msg.find(needle) != std::string::npos) out.push_back(msg);
    pos = next == std::string::npos ? trace.size() : next;
  }
  return out;
}

// An account at kamailio that registers (its binding's contact then serves the friends'
// SUBSCRIBEs, so kamailio's NOTIFYs come back over loopback) and publishes.
ProxyConfig* PublishingAccount(KWVoip* core, const std::string& identity, int kamailio_port) {
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  EXPECT_EQ(tovo_voip_proxy_config_set_identity(cfg, identity.c_str()), 0);
  EXPECT_EQ(tovo_voip_proxy_config_set_server_addr(cfg, ("sip:127.0.0.1:" + std::to_string(kamailio_port)).c_str()), 0);
  tovo_voip_proxy_config_enable_register(cfg, 1);
  tovo_voip_proxy_config_enable_publish(cfg, 1);
  EXPECT_EQ(tovo_voip_core_add_proxy_config(core, cfg), 0);
  return cfg;
}

bool HasEntityTag(const std::string& aor) {
  return sipua_test::Locked([&] {
           sipua_publication* pub = nullptr;
           return sipua_publication_find_by_aor(&pub, aor.c_str()) == 0 && pub != nullptr && pub->etag[0] != 0 ? 1 : 0;
         }) == 1;
}

// The core publishes through its account at kamailio's presence server and watches its own
// address there: kamailio NOTIFYs the published status (busy, 2); a new status published with
// the entity tag reaches the watcher too (away, 4).
TEST(CorePeerPresenceServer, PublishedStatusReachesTheWatcherThroughKamailio) {
  coretest::Kamailio kamailio(coretest::KamailioRole::Presence);
  ASSERT_TRUE(kamailio.ready()) << "kamailio presence server could not start\n" << kamailio.log();
  Core c;
  ASSERT_NE(c.core, nullptr);
  std::string aor = "sip:alice@127.0.0.1:" + std::to_string(kamailio.port());
  c.core->presence_mode = TOVO_STATUS_BUSY;
  ProxyConfig* cfg = PublishingAccount(c.core, aor, kamailio.port());
  SipFriend* me = tovo_voip_friend_new_with_address(aor.c_str());
  ASSERT_NE(me, nullptr);
  ASSERT_EQ(tovo_voip_core_add_friend(c.core, me), 0);
  // The first iteration runs the publish pass; the friend then subscribes through the account.
  tovo_voip_core_iterate(c.core);
  ASSERT_NE(cfg->publish_op, nullptr) << "no PUBLISH in the update pass";
  ASSERT_TRUE(IterateUntil(c.core, [&] { return HasEntityTag(aor) && tovo_voip_proxy_config_is_registered(cfg); }))
      << "PUBLISH or REGISTER not accepted\n" << kamailio.log();
  tovo_voip_core_update_friends(c.core);
  ASSERT_NE(me->out_subscription, nullptr);
  EXPECT_TRUE(IterateUntil(c.core, [&] { return me->status == TOVO_STATUS_BUSY; }))
      << "status " << me->status << "\n" << kamailio.log();
  EXPECT_EQ(me->subscription_active, 1);
  ASSERT_EQ(tovo_voip_proxy_config_send_publish(cfg, TOVO_STATUS_AWAY), 0);
  EXPECT_TRUE(IterateUntil(c.core, [&] { return me->status == TOVO_STATUS_AWAY; }))
      << "status " << me->status << "\n" << kamailio.log();
  // The friend's SUBSCRIBE carried the contact of the account's registration.
  std::string log = kamailio.log();
  ASSERT_NE(cfg->op, nullptr);
  ASSERT_NE(sig_op_get_contact(cfg->op), nullptr);
  EXPECT_NE(log.find("SUBSCRIBE from " + aor + " to " + aor + " contact " + sig_op_get_contact(cfg->op)), std::string::npos)
      << sig_op_get_contact(cfg->op) << "\n" << log;
  // The friend's unsubscribe at the core's end names its event package: kamailio takes it.
  tovo_voip_core_destroy(c.core);
  c.core = nullptr;
  auto count = [](const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count(log = kamailio.log(), "presence peer: SUBSCRIBE") < 2 && std::chrono::steady_clock::now() < deadline)
    usleep(20 * 1000);
  ASSERT_EQ(count(log, "presence peer: SUBSCRIBE"), 2u) << log;
  // Kamailio logs the request before handling it: its answer shows in its own next lines.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count(log = kamailio.log(), "NOTIFY sip:alice@") < 3 && log.find("ERROR") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    usleep(20 * 1000);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_EQ(count(log, "NOTIFY sip:alice@"), 3u) << log;  // busy, away, and the final one
}

// Two zuna-core programs, alice (busy) and bob (on the phone), publish at kamailio's presence
// server and subscribe to each other through it: each ends seeing the other's status.
TEST(CorePeerPresenceServer, TwoProgramsSeeEachOthersStatus) {
  coretest::Kamailio kamailio(coretest::KamailioRole::Presence);
  ASSERT_TRUE(kamailio.ready()) << "kamailio presence server could not start\n" << kamailio.log();
  std::string host = "127.0.0.1:" + std::to_string(kamailio.port());
  auto start = [&](const std::string& me, int status, const std::string& other, int expected) {
    std::string cmd = std::string("timeout 90 ") + ZUNA_CORE_BIN + " status " + std::to_string(status) +
                      " --identity sip:" + me + "@" + host + " --proxy sip:" + host + " --subscribe sip:" + other +
                      "@" + host + " --until-status " + std::to_string(expected) +
                      " --duration 60 2>/dev/null";
    return popen(cmd.c_str(), "r");
  };
  FILE* alice = start("alice", TOVO_STATUS_BUSY, "bob", TOVO_STATUS_ON_THE_PHONE);
  FILE* bob = start("bob", TOVO_STATUS_ON_THE_PHONE, "alice", TOVO_STATUS_BUSY);
  ASSERT_NE(alice, nullptr);
  ASSERT_NE(bob, nullptr);
  auto drain = [](FILE* p, std::string* out) {
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) *out += buf;
    return pclose(p);
  };
  std::string alice_out, bob_out;
  int alice_rc = drain(alice, &alice_out);
  int bob_rc = drain(bob, &bob_out);
  EXPECT_EQ(alice_rc, 0) << alice_out << kamailio.log();
  EXPECT_EQ(bob_rc, 0) << bob_out << kamailio.log();
  EXPECT_NE(alice_out.find("friend sip:bob@" + host + " status 5 [on the phone]\n"), std::string::npos) << alice_out;
  EXPECT_NE(bob_out.find("friend sip:alice@" + host + " status 2 [busy]\n"), std::string::npos) << bob_out;
  // Both registered before subscribing, and published.
  std::string log = kamailio.log();
  for (const char* who : {"alice", "bob"}) {
    std::string from = std::string("from sip:") + who + "@" + host;
    EXPECT_LT(log.find("REGISTER " + from), log.find("SUBSCRIBE " + from)) << log;
    EXPECT_NE(log.find("PUBLISH " + from), std::string::npos) << log;
  }
}

// zuna-core status 1 serves a sipp watcher: 202 and NOTIFY "open", the refresh, the unsubscribe
// with its NOTIFY "terminated"; the program prints the subscriber subscribed, then ended.
TEST(CorePeerPresence, ToolStatusServesAWatcher) {
  std::string out_log = testing::TempDir() + "presence_tool_status.log";
  std::remove(out_log.c_str());
  sipua_test::PeerProcess tool({ZUNA_CORE_BIN, "status", "1", "--duration", "90"}, out_log);
  ASSERT_TRUE(tool.started());
  auto wait_for = [&](const std::string& needle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ReadFile(out_log).find(needle) != std::string::npos) return true;
      usleep(20 * 1000);
    }
    return false;
  };
  ASSERT_TRUE(wait_for("port ")) << ReadFile(out_log);
  std::string text = ReadFile(out_log);
  int port = atoi(text.c_str() + text.find("port ") + 5);
  ASSERT_GT(port, 0) << text;
  int sipp_port = sipua_test::FreeUdpPort();
  sipua_test::PeerProcess sipp(
      sipua_test::SippArgs("presence_subscriber.xml", sipp_port, {"127.0.0.1:" + std::to_string(port), "-m", "1"}));
  ASSERT_TRUE(sipp.started()) << "sipp could not start";
  EXPECT_EQ(sipp.Wait(60000), 0);
  std::string watcher = "subscriber <sip:watcher@127.0.0.1:" + std::to_string(sipp_port) + "> ";
  EXPECT_TRUE(wait_for(watcher + "ended\n")) << ReadFile(out_log);
  text = ReadFile(out_log);
  EXPECT_LT(text.find(watcher + "subscribed\n"), text.find(watcher + "ended\n")) << text;
}

namespace {

// Reads what the tool sends the watcher |w| until the final answer to |cseq| and a NOTIFY have both
// come (in either order; each NOTIFY is answered 200): the answer in |answer|, the NOTIFY in
// |notify|. False after |timeout_ms|.
bool TakeAnswerAndNotify(sipua_test::RawPeer& w, int tool_port, const std::string& cseq, std::string* answer,
                         std::string* notify, int timeout_ms) {
  answer->clear();
  notify->clear();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (answer->empty() || notify->empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::string m = w.Receive(static_cast<int>(left.count()));
    if (m.rfind("SIP/2.0 ", 0) == 0 && atoi(m.c_str() + 8) >= 200 && sipua_test::HeaderOf(m, "CSeq") == cseq) {
      *answer = m;
    } else if (m.rfind("NOTIFY ", 0) == 0) {
      *notify = m;
      std::vector<std::string> headers;
      for (const char* h : {"Via", "From", "To", "Call-ID", "CSeq"})
        headers.push_back(std::string(h) + ": " + sipua_test::HeaderOf(m, h));
      w.SendTo(tool_port, sipua_test::Msg("SIP/2.0 200 OK", headers));
    }
  }
  return true;
}

}  // namespace

// The tool's watcher lines follow the watcher's own requests, driven here one at a time: after our
// SUBSCRIBE was answered "subscribed" is printed (and no "ended"), and "ended" only after our
// unsubscribing SUBSCRIBE. Each line once.
TEST(CorePeerPresence, ToolReportsAWatcherAsItsRequestsArrive) {
  std::string out_log = testing::TempDir() + "presence_tool_watcher_steps.log";
  std::remove(out_log.c_str());
  sipua_test::PeerProcess tool({ZUNA_CORE_BIN, "status", "1", "--duration", "90"}, out_log);
  ASSERT_TRUE(tool.started());
  ASSERT_TRUE(coretest::WaitFileHas(out_log, "port ", 30000)) << ReadFile(out_log);
  std::string text = ReadFile(out_log);
  int port = atoi(text.c_str() + text.find("port ") + 5);
  ASSERT_GT(port, 0) << text;
  sipua_test::RawPeer w;
  const std::string me = "sip:me@127.0.0.1:" + std::to_string(port);
  const std::string watcher = "<sip:watcher@127.0.0.1:" + std::to_string(w.port()) + ">";
  const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(w.port()) + ";branch=z9hG4bK-watch";
  const std::string call_id = "Call-ID: watch-" + std::to_string(getpid()) + "@127.0.0.1";
  w.SendTo(port, sipua_test::Msg("SUBSCRIBE " + me + " SIP/2.0",
                                 {via + "1", "From: " + watcher + ";tag=w1", "To: <" + me + ">", call_id,
                                  "CSeq: 1 SUBSCRIBE", "Contact: " + watcher, "Max-Forwards: 70", "Event: presence",
                                  "Expires: 600"}));
  std::string answer, notify;
  ASSERT_TRUE(TakeAnswerAndNotify(w, port, "1 SUBSCRIBE", &answer, &notify, 30000)) << answer << notify;
  EXPECT_EQ(answer.rfind("SIP/2.0 202 ", 0), 0u) << answer;
  EXPECT_NE(notify.find("<basic>open</basic>"), std::string::npos) << notify;
  const std::string subscribed = "subscriber " + watcher + " subscribed\n";
  const std::string ended = "subscriber " + watcher + " ended\n";
  ASSERT_TRUE(coretest::WaitFileHas(out_log, subscribed, 30000)) << ReadFile(out_log);
  EXPECT_EQ(ReadFile(out_log).find(ended), std::string::npos) << "ended while the subscription runs\n"
                                                              << ReadFile(out_log);
  w.SendTo(port, sipua_test::Msg("SUBSCRIBE " + me + " SIP/2.0",
                                 {via + "2", "From: " + watcher + ";tag=w1", "To: " + sipua_test::HeaderOf(answer, "To"),
                                  call_id, "CSeq: 2 SUBSCRIBE", "Contact: " + watcher, "Max-Forwards: 70",
                                  "Event: presence", "Expires: 0"}));
  ASSERT_TRUE(TakeAnswerAndNotify(w, port, "2 SUBSCRIBE", &answer, &notify, 30000)) << answer << notify;
  EXPECT_NE(sipua_test::HeaderOf(notify, "Subscription-State").find("terminated"), std::string::npos) << notify;
  ASSERT_TRUE(coretest::WaitFileHas(out_log, ended, 30000)) << ReadFile(out_log);
  text = ReadFile(out_log);
  EXPECT_LT(text.find(subscribed), text.find(ended)) << text;
  EXPECT_EQ(text.find(subscribed, text.find(subscribed) + 1), std::string::npos) << text;
}

// The update pass of a publishing account sends one PUBLISH of the core's status (Event
// "presence", Expires 300, the PIDF of the identity) and no second one while it exists.
TEST(CorePeerPresence, PublishPassSendsTheCoresStatusOnce) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  std::string msg_log = testing::TempDir() + "presence_publish_pass_msgs.log";
  std::remove(msg_log.c_str());
  sipua_test::SippServer sipp("presence_publish_uas.xml", {"-m", "1", "-trace_msg", "-message_file", msg_log});
  ASSERT_TRUE(sipp.ready()) << "sipp could not start";
  std::string aor = "sip:me@127.0.0.1:" + std::to_string(sipp.port());
  c.core->presence_mode = TOVO_STATUS_OUT_TO_LUNCH;
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  ASSERT_EQ(tovo_voip_proxy_config_set_identity(cfg, aor.c_str()), 0);
  ASSERT_EQ(tovo_voip_proxy_config_set_server_addr(cfg, ("sip:127.0.0.1:" + std::to_string(sipp.port())).c_str()), 0);
  ASSERT_EQ(tovo_voip_core_add_proxy_config(c.core, cfg), 0);
  tovo_voip_core_iterate(c.core);
  EXPECT_EQ(cfg->publish_op, nullptr) << "publishing is off by default";
  tovo_voip_proxy_config_enable_publish(cfg, 1);
  ASSERT_EQ(tovo_voip_proxy_config_done(cfg), 0);
  tovo_voip_core_iterate(c.core);
  SigOp* first = cfg->publish_op;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(tovo_voip_proxy_config_done(cfg), 0);  // committed again: the existing PUBLISH stays
  tovo_voip_core_iterate(c.core);
  EXPECT_EQ(cfg->publish_op, first);
  int rc = -1;
  ASSERT_TRUE(IterateUntil(c.core, [&] { return (rc = sipp.Wait(0)) != -1; }));
  EXPECT_EQ(rc, 0);
  std::vector<std::string> publishes = TracedMessages(ReadFile(msg_log), "PUBLISH sip:");
  ASSERT_EQ(publishes.size(), 1u) << ReadFile(msg_log);
  const std::string& p = publishes[0];
  EXPECT_NE(p.find("Event: presence"), std::string::npos) << p;
  EXPECT_NE(p.find("Expires: 300"), std::string::npos) << p;
  EXPECT_NE(p.find("application/pidf+xml"), std::string::npos) << p;
  EXPECT_NE(p.find("entity=\"" + aor + "\""), std::string::npos) << p;
  EXPECT_NE(p.find("<rpid:meal/>"), std::string::npos) << p;
}

// sipp watchers past the cap: the list stays at the cap, the two first (longest idle) get NOTIFY
// "terminated" and their ops are released; the core's shutdown ends the rest.
TEST(CorePeerPresence, WatchersPastTheCapEndTheOldest) {
  const int extra = 2;
  const int total = TOVO_MAX_SUBSCRIBERS + extra;
  std::string msg_log = testing::TempDir() + "presence_capped_msgs.log";
  std::remove(msg_log.c_str());
  int sipp_rc = -1;
  {
    Core c;
    ASSERT_NE(c.core, nullptr);
    c.UseManualClock(1000);
    int port = tovo_voip_core_get_sip_port(c.core);
    // Every watcher's call stays open until its NOTIFY "terminated" (-l above the total: sipp
    // caps open calls otherwise); new watchers come in their call number's order.
    sipua_test::PeerProcess sipp(sipua_test::SippArgs(
        "presence_subscriber_capped.xml", sipua_test::FreeUdpPort(),
        {"127.0.0.1:" + std::to_string(port), "-m", std::to_string(total), "-l", std::to_string(total + 10), "-r",
         "20", "-trace_msg", "-message_file", msg_log}));
    ASSERT_TRUE(sipp.started()) << "sipp could not start";
    std::string last = "sip:w" + std::to_string(total) + "@";
    auto has_user = [&](const std::string& user) {
      for (MSList* e = c.core->subscribers; e != nullptr; e = e->next) {
        char* text = tovo_voip_address_as_string(static_cast<SipFriend*>(e->data)->address);
        bool hit = text != nullptr && std::string(text).find("sip:" + user + "@") != std::string::npos;
        free(text);
        if (hit) return true;
      }
      return false;
    };
    // Each SUBSCRIBE comes at a later tick of the manual clock.
    ASSERT_TRUE(IterateUntil(c.core, [&] {
      ++coretest::g_manual_now;
      return has_user("w" + std::to_string(total));
    })) << "the last watcher never subscribed";
    EXPECT_EQ(ms_list_size(c.core->subscribers), TOVO_MAX_SUBSCRIBERS);
    EXPECT_EQ(c.core->sig->in_subscriptions.size(), static_cast<size_t>(TOVO_MAX_SUBSCRIBERS));
    EXPECT_FALSE(has_user("w1"));
    EXPECT_FALSE(has_user("w2"));
    EXPECT_TRUE(has_user("w3"));
    // The evicted watchers hear "terminated" while the core still runs.
    ASSERT_TRUE(IterateUntil(c.core, [&] {
      return TracedMessages(ReadFile(msg_log), "Subscription-State: terminated").size() >= static_cast<size_t>(extra);
    })) << "no NOTIFY terminated for the evicted watchers";
    std::set<std::string> ended;
    for (const std::string& m : TracedMessages(ReadFile(msg_log), "Subscription-State: terminated")) {
      for (int i = 1; i <= total; ++i) {
        if (m.find("To: <sip:w" + std::to_string(i) + "@") != std::string::npos) ended.insert("w" + std::to_string(i));
      }
    }
    EXPECT_EQ(ended, (std::set<std::string>{"w1", "w2"}));
    // The core's destruction ends every other subscription: sipp then completes all its calls.
    tovo_voip_core_destroy(c.core);
    c.core = nullptr;
    sipp_rc = sipp.Wait(60000);
  }
  EXPECT_EQ(sipp_rc, 0);
}

// MESSAGE senders past the room cap: the rooms stay at the cap and the first senders' rooms go;
// one user writing from two hosts has one room.
TEST(CorePeerPresence, MessageSendersPastTheCapAndOneUserAtTwoHosts) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  c.UseManualClock(1000);
  int port = tovo_voip_core_get_sip_port(c.core);
  const int total = TOVO_MAX_CHAT_ROOMS + 3;
  {
    sipua_test::PeerProcess sipp(sipua_test::SippArgs(
        "message_senders.xml", sipua_test::FreeUdpPort(),
        {"127.0.0.1:" + std::to_string(port), "-m", std::to_string(total), "-r", "20"}));
    ASSERT_TRUE(sipp.started()) << "sipp could not start";
    int rc = -1;
    ASSERT_TRUE(IterateUntil(c.core, [&] {
      ++coretest::g_manual_now;
      return (rc = sipp.Wait(0)) != -1;
    }));
    EXPECT_EQ(rc, 0);
  }
  EXPECT_EQ(ms_list_size(c.core->chat_rooms), TOVO_MAX_CHAT_ROOMS);
  std::set<std::string> users;
  for (MSList* e = c.core->chat_rooms; e != nullptr; e = e->next) {
    const char* user = tovo_voip_address_get_username(static_cast<ChatRoom*>(e->data)->peer_address);
    users.insert(user != nullptr ? user : "");
  }
  EXPECT_EQ(users.count("u1") + users.count("u2") + users.count("u3"), 0u);
  EXPECT_EQ(users.count("u4"), 1u);
  EXPECT_EQ(users.count("u" + std::to_string(total)), 1u);
  EXPECT_EQ(users.size(), static_cast<size_t>(TOVO_MAX_CHAT_ROOMS));

  sipua_test::PeerProcess two(sipua_test::SippArgs("message_two_hosts.xml", sipua_test::FreeUdpPort(),
                                                   {"127.0.0.1:" + std::to_string(port), "-m", "1"}));
  ASSERT_TRUE(two.started()) << "sipp could not start";
  int rc = -1;
  ASSERT_TRUE(IterateUntil(c.core, [&] {
    ++coretest::g_manual_now;
    return (rc = two.Wait(0)) != -1;
  }));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ms_list_size(c.core->chat_rooms), TOVO_MAX_CHAT_ROOMS);
  int traveller = 0;
  for (MSList* e = c.core->chat_rooms; e != nullptr; e = e->next) {
    const char* user = tovo_voip_address_get_username(static_cast<ChatRoom*>(e->data)->peer_address);
    traveller += user != nullptr && std::string(user) == "traveller";
  }
  EXPECT_EQ(traveller, 1);
}

// A refreshing SUBSCRIBE from sipp is activity: the subscriber's idle time restarts.
TEST(CorePeerPresence, RefreshRestartsTheSubscribersIdleTime) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  c.UseManualClock(1000);
  int port = tovo_voip_core_get_sip_port(c.core);
  sipua_test::PeerProcess sipp(sipua_test::SippArgs("presence_subscriber.xml", sipua_test::FreeUdpPort(),
                                                    {"127.0.0.1:" + std::to_string(port), "-m", "1"}));
  ASSERT_TRUE(sipp.started()) << "sipp could not start";
  time_t subscribed_at = 0;
  int rc = -1;
  ASSERT_TRUE(IterateUntil(c.core, [&] {
    ++coretest::g_manual_now;
    if (subscribed_at == 0 && c.core->subscribers != nullptr)
      subscribed_at = static_cast<SipFriend*>(c.core->subscribers->data)->last_active;
    return (rc = sipp.Wait(0)) != -1;
  }));
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(ms_list_size(c.core->subscribers), 1);
  EXPECT_GT(static_cast<SipFriend*>(c.core->subscribers->data)->last_active, subscribed_at);
}

// At the cap a refreshed subscriber stays and the longest idle one goes instead.
TEST(CorePresence, RefreshedSubscriberOutlivesTheLongestIdle) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  c.UseManualClock(5000);
  ASSERT_NE(c.core->sig->hooks.subscription_refreshed, nullptr);
  SigOp* w0 = nullptr;
  auto subscribe = [&](const std::string& user) {
    ++coretest::g_manual_now;
    SigOp* op = sig_op_new(c.core->sig);
    c.core->sig->in_subscriptions.push_back(op);
    tovo_voip_core_on_subscription_request(c.core, op, ("<sip:" + user + "@example.org>;tag=7").c_str());
    return op;
  };
  for (int i = 0; i < TOVO_MAX_SUBSCRIBERS; ++i) {
    SigOp* op = subscribe("w" + std::to_string(i));
    if (i == 0) w0 = op;
  }
  ++coretest::g_manual_now;
  c.core->sig->hooks.subscription_refreshed(w0);  // as the layer does after answering a refresh
  subscribe("late");
  EXPECT_EQ(ms_list_size(c.core->subscribers), TOVO_MAX_SUBSCRIBERS);
  SipAddress* a0 = tovo_voip_address_new("sip:w0@example.org");
  SipAddress* a1 = tovo_voip_address_new("sip:w1@example.org");
  EXPECT_NE(tovo_voip_find_friend(c.core->subscribers, a0, nullptr), nullptr);
  EXPECT_EQ(tovo_voip_find_friend(c.core->subscribers, a1, nullptr), nullptr);
  tovo_voip_address_destroy(a0);
  tovo_voip_address_destroy(a1);
}

}  // namespace
