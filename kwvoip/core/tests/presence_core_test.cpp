// Friends, subscribers and chat rooms of the call core: the friend sections of the configuration
// store, rooms filed by sender with their cap, and real SUBSCRIBE/NOTIFY exchanges with sipp both
// ways through tovo_voip_core_iterate.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "kwvoip/core/address.h"
#include "kwvoip/core/config_store.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/presence.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/core/sig_presence.h"
#include "kwvoip/sipua/sipua.h"
#include "sipua_test_support.h"
#include "kwvoip/core/tests/presence_test_support.h"

namespace {

using Core = coretest::BareCore;
using coretest::IterateUntil;

TEST(CorePresence, ThreeFriendsWriteThreeSectionsAndRemoveTheNext) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  KWVoipConfig* cfg = tovo_voip_core_get_config(c.core);
  tovo_voip_config_set_string(cfg, "friend_3", "url", "sip:stale@example.org");
  const char* urls[] = {"sip:a@example.org", "\"Bee\" <sip:b@example.org;transport=tcp>;tag=x", "sip:c@example.org"};
  for (int i = 0; i < 3; ++i) {
    SipFriend* fr = tovo_voip_friend_new_with_address(urls[i]);
    ASSERT_NE(fr, nullptr);
    fr->policy = i;
    if (i == 2) fr->refkey = strdup("key-2");
    ASSERT_EQ(tovo_voip_core_add_friend(c.core, fr), 0);
  }
  tovo_voip_core_write_friends_config(c.core);
  EXPECT_STREQ(tovo_voip_config_get_string(cfg, "friend_0", "url", ""), "<sip:a@example.org>");
  EXPECT_STREQ(tovo_voip_config_get_string(cfg, "friend_0", "pol", ""), "wait");
  EXPECT_STREQ(tovo_voip_config_get_string(cfg, "friend_1", "url", ""), "\"Bee\" <sip:b@example.org>");
  EXPECT_STREQ(tovo_voip_config_get_string(cfg, "friend_1", "pol", ""), "deny");
  EXPECT_STREQ(tovo_voip_config_get_string(cfg, "friend_2", "pol", ""), "accept");
  EXPECT_EQ(tovo_voip_config_get_int(cfg, "friend_2", "subscribe", -1), 1);
  EXPECT_STREQ(tovo_voip_config_get_string(cfg, "friend_2", "refkey", ""), "key-2");
  EXPECT_FALSE(tovo_voip_config_has_section(cfg, "friend_3"));
  EXPECT_EQ(tovo_voip_friend_new_with_address("not an address <"), nullptr);
}

TEST(CorePresence, MessagesAreFiledByTheSendersUser) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  tovo_voip_core_text_received(c.core, "<sip:bob@a.example>;tag=1", "hi");
  ASSERT_EQ(ms_list_size(c.core->chat_rooms), 1);
  EXPECT_STREQ(static_cast<ChatRoom*>(c.core->chat_rooms->data)->peer, "<sip:bob@a.example>");
  tovo_voip_core_text_received(c.core, "sip:bob@b.example:5070", "again");  // other host: same room
  EXPECT_EQ(ms_list_size(c.core->chat_rooms), 1);
  tovo_voip_core_text_received(c.core, "sip:b.example", "no user");
  tovo_voip_core_text_received(c.core, "sip:b.example", "no user");
  EXPECT_EQ(ms_list_size(c.core->chat_rooms), 3);  // a sender without user part matches no room
  tovo_voip_core_text_received(c.core, "garbage <", "dropped");
  tovo_voip_core_text_received(c.core, "sip:1234@e164.example", "no ENUM for rooms");
  EXPECT_EQ(ms_list_size(c.core->chat_rooms), 4);
}

TEST(CorePresence, RoomsStayAtTheCapAndTheLongestIdleGoesFirst) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  c.UseManualClock(1000);
  for (int i = 0; i < TOVO_MAX_CHAT_ROOMS; ++i) {
    ++coretest::g_manual_now;
    tovo_voip_core_text_received(c.core, ("sip:user" + std::to_string(i) + "@example.org").c_str(), "x");
  }
  ++coretest::g_manual_now;
  tovo_voip_core_text_received(c.core, "sip:user0@example.org", "user0 is active again");
  ++coretest::g_manual_now;
  tovo_voip_core_text_received(c.core, "sip:newcomer@example.org", "x");
  EXPECT_EQ(ms_list_size(c.core->chat_rooms), TOVO_MAX_CHAT_ROOMS);
  bool has_user0 = false, has_user1 = false;
  for (MSList* e = c.core->chat_rooms; e != nullptr; e = e->next) {
    std::string peer = static_cast<ChatRoom*>(e->data)->peer;
    has_user0 |= peer == "<sip:user0@example.org>";
    has_user1 |= peer == "<sip:user1@example.org>";
  }
  EXPECT_TRUE(has_user0);
  EXPECT_FALSE(has_user1);
}

// sipp subscribes to us: 202 and a NOTIFY "open"; its refresh gets 202 without reaching the core;
// its Expires 0 gets 202 and a NOTIFY "terminated", and the subscriber's op is released.
TEST(CorePeerPresence, WatcherSubscribesRefreshesAndUnsubscribes) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  int port = tovo_voip_core_get_sip_port(c.core);
  ASSERT_GT(port, 0);
  sipua_test::PeerProcess sipp(sipua_test::SippArgs("presence_subscriber.xml", sipua_test::FreeUdpPort(),
                                                    {"127.0.0.1:" + std::to_string(port), "-m", "1"}));
  ASSERT_TRUE(sipp.started()) << "sipp could not start";
  int rc = -1;
  ASSERT_TRUE(IterateUntil(c.core, [&] { return (rc = sipp.Wait(0)) != -1; })) << "sipp did not finish";
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(ms_list_size(c.core->subscribers), 1);
  auto* sub = static_cast<SipFriend*>(c.core->subscribers->data);
  EXPECT_EQ(sub->in_subscription, nullptr);
  EXPECT_TRUE(c.core->sig->in_subscriptions.empty());
}

// The same watcher subscribes again with a new Call-ID after its subscription ended: a new
// subscription, decided again by the subscriber's policy (202 and a NOTIFY), one subscriber.
TEST(CorePeerPresence, KnownSubscriberWithANewCallIdIsAnsweredAgain) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  int port = tovo_voip_core_get_sip_port(c.core);
  sipua_test::PeerProcess sipp(sipua_test::SippArgs("presence_subscriber.xml", sipua_test::FreeUdpPort(),
                                                    {"127.0.0.1:" + std::to_string(port), "-m", "2", "-l", "1"}));
  ASSERT_TRUE(sipp.started()) << "sipp could not start";
  int rc = -1;
  ASSERT_TRUE(IterateUntil(c.core, [&] { return (rc = sipp.Wait(0)) != -1; })) << "sipp did not finish";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ms_list_size(c.core->subscribers), 1);
  EXPECT_TRUE(c.core->sig->in_subscriptions.empty());
}

// Our SUBSCRIBE to a friend served by sipp: 200, NOTIFY busy gives status 2, the terminated
// NOTIFY releases the op.
TEST(CorePeerPresence, FriendNotifiesBusyThenTerminates) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  sipua_test::SippServer sipp("presence_notifier.xml", {"-m", "1"});
  ASSERT_TRUE(sipp.ready()) << "sipp could not start";
  SipFriend* fr = tovo_voip_friend_new_with_address(("sip:friend@127.0.0.1:" + std::to_string(sipp.port())).c_str());
  ASSERT_NE(fr, nullptr);
  fr->policy = TOVO_POLICY_ACCEPT;
  ASSERT_EQ(tovo_voip_core_add_friend(c.core, fr), 0);
  tovo_voip_core_update_friends(c.core);
  ASSERT_NE(fr->out_subscription, nullptr);
  EXPECT_EQ(c.core->sig->out_subscriptions.size(), 1u);
  int rc = -1;
  ASSERT_TRUE(IterateUntil(c.core, [&] { return fr->out_subscription == nullptr; })) << "no terminated NOTIFY";
  EXPECT_EQ(fr->status, TOVO_STATUS_BUSY);
  EXPECT_EQ(fr->subscription_active, 0);
  EXPECT_TRUE(c.core->sig->out_subscriptions.empty());
  ASSERT_TRUE(IterateUntil(c.core, [&] { return (rc = sipp.Wait(0)) != -1; }));
  EXPECT_EQ(rc, 0);
}

// Subscribers past the cap: the list stays at the cap and the longest idle one goes (its op is
// released, so the layer's list shrinks with it).
TEST(CorePresence, SubscribersStayAtTheCapAndTheLongestIdleGoesFirst) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  c.UseManualClock(5000);
  auto subscribe = [&](const std::string& user) {
    ++coretest::g_manual_now;
    SigOp* op = sig_op_new(c.core->sig);
    c.core->sig->in_subscriptions.push_back(op);  // as the layer lists a new incoming subscription
    tovo_voip_core_on_subscription_request(c.core, op, ("<sip:" + user + "@example.org>;tag=7").c_str());
  };
  for (int i = 0; i < TOVO_MAX_SUBSCRIBERS; ++i) subscribe("w" + std::to_string(i));
  subscribe("w0");  // w0 subscribes again: no longer the longest idle
  subscribe("late");
  EXPECT_EQ(ms_list_size(c.core->subscribers), TOVO_MAX_SUBSCRIBERS);
  EXPECT_EQ(c.core->sig->in_subscriptions.size(), static_cast<size_t>(TOVO_MAX_SUBSCRIBERS));
  SipAddress* w0 = tovo_voip_address_new("sip:w0@example.org");
  SipAddress* w1 = tovo_voip_address_new("sip:w1@example.org");
  SipAddress* late = tovo_voip_address_new("sip:late@example.org");
  EXPECT_NE(tovo_voip_find_friend(c.core->subscribers, w0, nullptr), nullptr);
  EXPECT_EQ(tovo_voip_find_friend(c.core->subscribers, w1, nullptr), nullptr);
  EXPECT_NE(tovo_voip_find_friend(c.core->subscribers, late, nullptr), nullptr);
  tovo_voip_address_destroy(w0);
  tovo_voip_address_destroy(w1);
  tovo_voip_address_destroy(late);
}

// PUBLISH: Event "presence", Expires 300 and the document; the entity tag of the 200 is kept and
// the next PUBLISH of the same address, and only that one, carries it in SIP-If-Match.
TEST(CorePeerPresence, PublishKeepsTheEntityTagForTheRefresh) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  std::string msg_log = testing::TempDir() + "presence_publish_msgs.log";
  std::remove(msg_log.c_str());
  sipua_test::SippServer sipp("presence_publish_uas.xml", {"-m", "2", "-trace_msg", "-message_file", msg_log});
  ASSERT_TRUE(sipp.ready()) << "sipp could not start";
  std::string aor = "sip:me@127.0.0.1:" + std::to_string(sipp.port());
  SigOp* first = sig_op_new(c.core->sig);
  ASSERT_EQ(sig_publish(first, aor.c_str(), aor.c_str(), 1), 0);
  auto etag = [&] {
    return sipua_test::Locked([&] {
      sipua_publication* pub = nullptr;
      return sipua_publication_find_by_aor(&pub, aor.c_str()) == 0 && pub != nullptr && pub->etag[0] != 0 ? 1 : 0;
    });
  };
  ASSERT_TRUE(IterateUntil(c.core, [&] { return etag() == 1; })) << "no entity tag stored";
  SigOp* second = sig_op_new(c.core->sig);
  ASSERT_EQ(sig_publish(second, aor.c_str(), aor.c_str(), 2), 0);
  int rc = -1;
  ASSERT_TRUE(IterateUntil(c.core, [&] { return (rc = sipp.Wait(0)) != -1; }));
  EXPECT_EQ(rc, 0);
  std::ifstream in(msg_log);
  std::stringstream seen;
  seen << in.rdbuf();
  std::string text = seen.str();
  size_t second_publish = text.find("PUBLISH sip:", text.find("PUBLISH sip:") + 1);
  ASSERT_NE(second_publish, std::string::npos) << text;
  EXPECT_EQ(text.find("SIP-If-Match"), text.find("SIP-If-Match: etag-zuna-1", second_publish)) << text;
  EXPECT_NE(text.find("SIP-If-Match: etag-zuna-1", second_publish), std::string::npos) << text;
  sig_op_release(first);
  sig_op_release(second);
}

// A refused SUBSCRIBE closes the friend's outgoing subscription: the op is released.
TEST(CorePeerPresence, RefusedSubscribeClosesTheSubscription) {
  for (const char* code : {"403", "500"}) {
    Core c;
    ASSERT_NE(c.core, nullptr);
    sipua_test::SippServer sipp(std::string("presence_notifier_") + code + ".xml", {"-m", "1"});
    ASSERT_TRUE(sipp.ready()) << "sipp could not start";
    SipFriend* fr = tovo_voip_friend_new_with_address(("sip:friend@127.0.0.1:" + std::to_string(sipp.port())).c_str());
    ASSERT_NE(fr, nullptr);
    ASSERT_EQ(tovo_voip_core_add_friend(c.core, fr), 0);
    tovo_voip_core_update_friends(c.core);
    ASSERT_NE(fr->out_subscription, nullptr);
    EXPECT_TRUE(IterateUntil(c.core, [&] { return fr->out_subscription == nullptr; })) << code;
    EXPECT_EQ(fr->subscription_active, 0) << code;
    EXPECT_EQ(fr->status, TOVO_STATUS_OFFLINE) << code;
    EXPECT_TRUE(c.core->sig->out_subscriptions.empty()) << code;
    EXPECT_EQ(sipp.Wait(20000), 0) << code;
  }
}

// A subscriber whose policy is deny gets 403 and leaves no op behind.
TEST(CorePeerPresence, DeniedSubscriberIsRefused) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  int sipp_port = sipua_test::FreeUdpPort();
  SipFriend* denied = tovo_voip_friend_new_with_address(("sip:denied@127.0.0.1:" + std::to_string(sipp_port)).c_str());
  ASSERT_NE(denied, nullptr);
  denied->policy = TOVO_POLICY_DENY;
  c.core->subscribers = ms_list_append(c.core->subscribers, denied);
  sipua_test::PeerProcess sipp(sipua_test::SippArgs(
      "presence_subscriber_denied.xml", sipp_port, {"127.0.0.1:" + std::to_string(tovo_voip_core_get_sip_port(c.core)), "-m", "1"}));
  ASSERT_TRUE(sipp.started()) << "sipp could not start";
  int rc = -1;
  ASSERT_TRUE(IterateUntil(c.core, [&] { return (rc = sipp.Wait(0)) != -1; }));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ms_list_size(c.core->subscribers), 1);
  EXPECT_EQ(denied->in_subscription, nullptr);
  EXPECT_TRUE(c.core->sig->in_subscriptions.empty());
}

// A call start tells every subscriber "on the phone" (status 5).
TEST(CorePeerPresence, NotifyAllSendsOnThePhoneToEverySubscriber) {
  Core c;
  ASSERT_NE(c.core, nullptr);
  sipua_test::PeerProcess sipp(sipua_test::SippArgs(
      "presence_subscriber_short.xml", sipua_test::FreeUdpPort(),
      {"127.0.0.1:" + std::to_string(tovo_voip_core_get_sip_port(c.core)), "-m", "2"}));
  ASSERT_TRUE(sipp.started()) << "sipp could not start";
  ASSERT_TRUE(IterateUntil(c.core, [&] { return ms_list_size(c.core->subscribers) == 2; }));
  // The status goes out again until sipp has its NOTIFYs: a NOTIFY waits while the previous one
  // of its dialog is unanswered.
  int rc = -1;
  auto next = std::chrono::steady_clock::now();
  ASSERT_TRUE(IterateUntil(c.core, [&] {
    if (std::chrono::steady_clock::now() >= next) {
      tovo_voip_core_notify_all_friends(c.core, TOVO_STATUS_ON_THE_PHONE);
      next = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    }
    return (rc = sipp.Wait(0)) != -1;
  }));
  EXPECT_EQ(rc, 0);
}

// zuna-core subscribe URI against a sipp presence server prints the friend's statuses.
TEST(CorePeerPresence, ToolSubscribePrintsTheFriendsStatus) {
  sipua_test::SippServer sipp("presence_notifier.xml", {"-m", "1"});
  ASSERT_TRUE(sipp.ready()) << "sipp could not start";
  std::string cmd = std::string("timeout 60 ") + ZUNA_CORE_BIN + " subscribe sip:friend@127.0.0.1:" +
                    std::to_string(sipp.port()) + " --duration 5 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  EXPECT_EQ(pclose(p), 0);
  EXPECT_NE(out.find("friend sip:friend@127.0.0.1:" + std::to_string(sipp.port()) + " status 2 [busy]\n"), std::string::npos) << out;
  EXPECT_EQ(sipp.Wait(20000), 0);
}

}  // namespace
