// Presence of the call core: friends (whose presence the core watches and who are told its own),
// subscribers (who subscribed without being friends), and chat rooms that file incoming
// MESSAGEs by sender.
//
// Runs on the core's thread, inside the public functions and tovo_voip_core_iterate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "kwvoip/core/sig_address.h"
#include "kwvoip/media/ms_list.h"

struct KWVoip;
struct KWVoipConfig;
struct SigOp;

// Answers to a friend's subscriptions.
enum { TOVO_POLICY_WAIT = 0, TOVO_POLICY_DENY = 1, TOVO_POLICY_ACCEPT = 2 };
// Core presence statuses (10: pending).
enum {
  TOVO_STATUS_OFFLINE = 0,
  TOVO_STATUS_ONLINE = 1,
  TOVO_STATUS_BUSY = 2,
  TOVO_STATUS_BE_RIGHT_BACK = 3,
  TOVO_STATUS_AWAY = 4,
  TOVO_STATUS_ON_THE_PHONE = 5,
  TOVO_STATUS_OUT_TO_LUNCH = 6,
  TOVO_STATUS_PENDING = 10,
};

// Caps of the lists that outside peers grow: at the cap the longest idle entry goes first.
constexpr int TOVO_MAX_SUBSCRIBERS = 64;
constexpr int TOVO_MAX_CHAT_ROOMS = 64;

struct SipFriend {
  SipAddress* address;  // owned, without header or URI parameters
  SigOp* in_subscription;
  SigOp* out_subscription;
  int32_t policy;
  int32_t status;
  KWVoip* core;
  char* refkey;  // owned, or none
  uint8_t subscribe;
  uint8_t subscription_active;
  uint8_t in_subscription_pending;
  uint8_t commit;
  time_t last_active;  // last SUBSCRIBE or refresh of this peer (core clock): the cap's idle order
};

struct ChatRoom {
  KWVoip* core;
  char* peer;             // owned
  SipAddress* peer_address;  // owned
  time_t last_active;     // last MESSAGE filed (core clock)
};

// Status conversions between the core and the signalling layer.
int tovo_voip_status_to_sig(int core_status);
int tovo_voip_status_from_sig(int sig_status);
// "wait", "deny", "accept" (any other value: "wait").
const char* tovo_voip_policy_name(int policy);

SipFriend* tovo_voip_friend_new();
SipFriend* tovo_voip_friend_new_with_address(const char* address);
int tovo_voip_friend_set_address(SipFriend* fr, const SipAddress* address);
const SipAddress* tovo_voip_friend_get_address(const SipFriend* fr);
const char* tovo_voip_friend_get_refkey(const SipFriend* fr);
int tovo_voip_friend_set_policy(SipFriend* fr, int policy);
void tovo_voip_friend_destroy(SipFriend* fr);
SipFriend* tovo_voip_find_friend(MSList* list, const SipAddress* address, SipFriend** out);
SipFriend* tovo_voip_find_friend_by_in_subscription(MSList* list, const SigOp* op);
SipFriend* tovo_voip_find_friend_by_out_subscription(MSList* list, const SigOp* op);
void tovo_voip_friend_apply(SipFriend* fr, KWVoip* core);
void tovo_voip_friend_done(SipFriend* fr);
void tovo_voip_friend_send_subscribe(SipFriend* fr);
void tovo_voip_friend_notify(SipFriend* fr, int core_status);
void tovo_voip_friend_unsubscribe(SipFriend* fr);
void tovo_voip_friend_close_subscriptions(SipFriend* fr);

// Adds |fr| to the core's friends (marked for the next update); 0, or -1 without address.
int tovo_voip_core_add_friend(KWVoip* core, SipFriend* fr);
void tovo_voip_core_notify_all_friends(KWVoip* core, int core_status);
void tovo_voip_core_add_subscriber(KWVoip* core, const char* address, SigOp* op);
void tovo_voip_core_on_subscription_request(KWVoip* core, SigOp* op, const char* from);
void tovo_voip_core_on_presence_notify(KWVoip* core, SigOp* op, int terminated, int sig_status);
void tovo_voip_core_on_subscription_closed(KWVoip* core, SigOp* op);
// A refresh of |op|'s incoming subscription: its friend or subscriber was active now (the caps'
// idle order); the subscription itself goes on unchanged.
void tovo_voip_core_on_subscription_refreshed(SigOp* op);
void tovo_voip_core_write_friends_config(KWVoip* core);
void tovo_voip_friend_write_config(KWVoipConfig* store, const SipFriend* fr, int index);
// Core destruction: closes every friend's and subscriber's subscriptions (while the layer still
// pumps), then frees friends, subscribers and rooms.
void tovo_voip_core_presence_shutdown(KWVoip* core);
void tovo_voip_core_presence_free(KWVoip* core);

// Publishes |core_status| with the configuration's identity as from and to; the new operation
// replaces (and releases) the previous one. The result of sig_publish.
struct ProxyConfig;
int tovo_voip_proxy_config_send_publish(ProxyConfig* cfg, int core_status);
void tovo_voip_proxy_config_enable_publish(ProxyConfig* cfg, uint8_t on);

// ---- Chat rooms ----
ChatRoom* tovo_voip_core_create_chat_room(KWVoip* core, const char* destination);
bool tovo_voip_chat_room_matches(const ChatRoom* room, const SipAddress* address);
void tovo_voip_chat_room_text_received(ChatRoom* room, const char* from, const char* text);
void tovo_voip_core_text_received(KWVoip* core, const char* from, const char* text);
void tovo_voip_chat_room_destroy(ChatRoom* room);

struct SigCallbacks;
// Puts the presence and message slots of the core into |cb|.
void tovo_voip_core_fill_presence_callbacks(SigCallbacks* cb);
