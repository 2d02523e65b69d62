// Friends and subscribers of the call core: incoming subscriptions decided by policy, the core's
// SUBSCRIBEs to its friends, NOTIFYs of its own status, friends' statuses and their configuration
// sections.
#include "kwvoip/core/presence.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kwvoip/core/address.h"
#include "kwvoip/core/config_store.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/core/sig_presence.h"

namespace {

// The account that serves |addr|: the first proxy configuration whose domain is the address's.
ProxyConfig* known_proxy(KWVoip* core, const SipAddress* addr) {
  const char* host = tovo_voip_address_get_domain(addr);
  // An address without a host belongs to no account.
  if (host == nullptr) return nullptr;
  for (MSList* e = core->sip_conf.proxies; e != nullptr; e = e->next) {
    auto* cfg = static_cast<ProxyConfig*>(e->data);
    const char* domain = tovo_voip_proxy_config_get_domain(cfg);
    // Host names compare without regard to case, and the first match in list order wins.
    if (domain != nullptr && strcasecmp(domain, host) == 0) return cfg;
  }
  return nullptr;
}

// NULL when there is no account or it has no operation yet.
const char* registration_contact(const ProxyConfig* cfg) {
  return cfg != nullptr && cfg->op != nullptr ? sig_op_get_contact(cfg->op) : nullptr;
}

SipFriend* find_by_op(MSList* list, const SigOp* op, bool incoming) {
  // Without this check a NULL op would match the first friend that has no subscription.
  if (op == nullptr) return nullptr;
  for (MSList* e = list; e != nullptr; e = e->next) {
    auto* fr = static_cast<SipFriend*>(e->data);
    if ((incoming ? fr->in_subscription : fr->out_subscription) == op) return fr;
  }
  return nullptr;
}

// Answers an incoming subscription: a waiting one sees "pending", a denied one sees "offline", and
// an accepted one sees the core's own status. Clearing the pending flag keeps
// tovo_voip_friend_apply from answering it twice.
void notify_by_policy(SipFriend* fr) {
  int status = fr->policy == TOVO_POLICY_WAIT   ? TOVO_STATUS_PENDING
               : fr->policy == TOVO_POLICY_DENY ? TOVO_STATUS_OFFLINE
                                                : fr->core->presence_mode;
  tovo_voip_friend_notify(fr, status);
  fr->in_subscription_pending = 0;
}

// At the cap the longest idle subscriber goes: its live subscription is closed and its op freed.
void evict_oldest_subscriber(KWVoip* core) {
  SipFriend* oldest = nullptr;
  for (MSList* e = core->subscribers; e != nullptr; e = e->next) {
    auto* fr = static_cast<SipFriend*>(e->data);
    // The strict comparison lets the earlier list entry go when two were last active in the same
    // second.
    if (oldest == nullptr || fr->last_active < oldest->last_active) oldest = fr;
  }
  if (oldest == nullptr) return;
  // Must come before the destroy, which frees the record but does not release its operations.
  tovo_voip_friend_close_subscriptions(oldest);
  core->subscribers = ms_list_remove(core->subscribers, oldest);
  tovo_voip_friend_destroy(oldest);
}

// The signalling layer's user pointer is the core. The handlers below ignore events that arrive
// while it is NULL.
KWVoip* core_of(SigOp* op) { return static_cast<KWVoip*>(sig_layer_get_user_pointer(sig_op_get_layer(op))); }

void on_presence_notify(SigOp* op, int sub_state, int status, const char*) {
  KWVoip* core = core_of(op);
  if (core != nullptr) tovo_voip_core_on_presence_notify(core, op, sub_state, status);
}
void on_subscribe_request(SigOp* op, const char* from) {
  KWVoip* core = core_of(op);
  if (core != nullptr) tovo_voip_core_on_subscription_request(core, op, from);
}
void on_subscribe_closed(SigOp* op, const char*) {
  KWVoip* core = core_of(op);
  if (core != nullptr) tovo_voip_core_on_subscription_closed(core, op);
}
void on_message_received(sip_signalling_layer* layer, const char* from, const char* body) {
  auto* core = static_cast<KWVoip*>(sig_layer_get_user_pointer(layer));
  if (core != nullptr) tovo_voip_core_text_received(core, from, body);
}

}  // namespace

// Values from 0 to 9 pass unchanged, and anything else becomes 0.
int tovo_voip_status_to_sig(int core_status) { return core_status >= 0 && core_status <= 9 ? core_status : 0; }

// Not an exact inverse of the mapping above: 8 and 9 both come back as 8, so a status sent as 9 is
// read as 8.
int tovo_voip_status_from_sig(int sig_status) {
  if (sig_status >= 1 && sig_status <= 7) return sig_status;
  if (sig_status == 8 || sig_status == 9) return 8;
  return 0;
}

// An unknown policy is written as "wait", so it never reads as an acceptance.
const char* tovo_voip_policy_name(int policy) {
  switch (policy) {
    case TOVO_POLICY_DENY: return "deny";
    case TOVO_POLICY_ACCEPT: return "accept";
    default: return "wait";
  }
}

// New friends are accepted and subscribed to by default. The other fields are zero, so there is no
// address, core or operation until they are set.
SipFriend* tovo_voip_friend_new() {
  auto* fr = static_cast<SipFriend*>(calloc(1, sizeof(SipFriend)));
  fr->policy = TOVO_POLICY_ACCEPT;
  fr->status = TOVO_STATUS_OFFLINE;
  fr->subscribe = 1;
  return fr;
}

// Returns NULL when the text is missing or gives no address. The friend keeps its own copy, so the
// parsed address is destroyed here.
SipFriend* tovo_voip_friend_new_with_address(const char* address) {
  SipAddress* addr = address != nullptr ? tovo_voip_address_new(address) : nullptr;
  if (addr == nullptr) return nullptr;
  SipFriend* fr = tovo_voip_friend_new();
  int rc = tovo_voip_friend_set_address(fr, addr);
  tovo_voip_address_destroy(addr);
  if (rc != 0) {
    tovo_voip_friend_destroy(fr);
    return nullptr;
  }
  return fr;
}

int tovo_voip_friend_set_address(SipFriend* fr, const SipAddress* address) {
  // Cloning before the old address is freed leaves the friend unchanged on failure, and lets a
  // caller pass in the friend's own address.
  SipAddress* copy = address != nullptr ? tovo_voip_address_clone(address) : nullptr;
  if (copy == nullptr) return -1;
  // Incoming requests have their parameters stripped before the look-up too, so both sides compare
  // in the same form.
  tovo_voip_address_strip_params(copy);
  if (fr->address != nullptr) tovo_voip_address_destroy(fr->address);
  fr->address = copy;
  return 0;
}

const SipAddress* tovo_voip_friend_get_address(const SipFriend* fr) { return fr->address; }
const char* tovo_voip_friend_get_refkey(const SipFriend* fr) { return fr->refkey; }

// Only stores the value: a subscriber already answered hears nothing until its subscription is
// decided again.
int tovo_voip_friend_set_policy(SipFriend* fr, int policy) {
  fr->policy = policy;
  return 0;
}

// Neither takes the friend off a list nor releases its operations, so the caller must unlink it
// and close its subscriptions first.
void tovo_voip_friend_destroy(SipFriend* fr) {
  if (fr == nullptr) return;
  if (fr->address != nullptr) tovo_voip_address_destroy(fr->address);
  free(fr->refkey);
  free(fr);
}

// Returns the first friend whose address matches. |out| is optional and is set to NULL when
// nothing is found.
SipFriend* tovo_voip_find_friend(MSList* list, const SipAddress* address, SipFriend** out) {
  SipFriend* found = nullptr;
  for (MSList* e = list; e != nullptr && found == nullptr; e = e->next) {
    auto* fr = static_cast<SipFriend*>(e->data);
    if (fr->address != nullptr && tovo_voip_address_matches(fr->address, address)) found = fr;
  }
  if (out != nullptr) *out = found;
  return found;
}

SipFriend* tovo_voip_find_friend_by_in_subscription(MSList* list, const SigOp* op) { return find_by_op(list, op, true); }
SipFriend* tovo_voip_find_friend_by_out_subscription(MSList* list, const SigOp* op) { return find_by_op(list, op, false); }

void tovo_voip_friend_apply(SipFriend* fr, KWVoip* core) {
  // A friend without an address keeps its commit flag and is tried again at the next update.
  if (fr->address == nullptr) return;
  // Set before the steps below, since both the policy answer and the SUBSCRIBE read the core from
  // the friend.
  fr->core = core;
  tovo_voip_core_write_friends_config(core);
  if (fr->in_subscription != nullptr && fr->in_subscription_pending) notify_by_policy(fr);
  // The active flag stops an edited friend from being subscribed to a second time.
  if (fr->subscribe && !fr->subscription_active) tovo_voip_friend_send_subscribe(fr);
  fr->commit = 0;
}

void tovo_voip_friend_done(SipFriend* fr) {
  // Does nothing for a friend that has not been given a core, for example by
  // tovo_voip_core_add_friend.
  if (fr->core != nullptr) tovo_voip_friend_apply(fr, fr->core);
}

// Sends a SUBSCRIBE on a fresh operation. If an account serves the friend's domain, its route,
// identity and contact are used; otherwise the core's primary contact is the sender and no route
// is set.
void tovo_voip_friend_send_subscribe(SipFriend* fr) {
  KWVoip* core = fr->core;
  if (core == nullptr || fr->address == nullptr) return;
  char* to = tovo_voip_address_as_string(fr->address);
  if (to == nullptr) return;
  ProxyConfig* cfg = known_proxy(core, fr->address);
  const char* route = cfg != nullptr ? tovo_voip_proxy_config_get_route(cfg) : nullptr;
  const char* from = cfg != nullptr ? tovo_voip_proxy_config_get_identity(cfg) : tovo_voip_core_get_primary_contact(core);
  const char* contact = registration_contact(cfg);
  // Replacing an earlier subscription keeps the last known status. Only a first one, or one after
  // the operation was dropped, starts as offline.
  if (fr->out_subscription != nullptr) {
    sig_op_release(fr->out_subscription);
    fr->out_subscription = nullptr;
  } else {
    fr->status = TOVO_STATUS_OFFLINE;
  }
  SigOp* op = sig_op_new(core->sig);
  sig_op_set_route(op, route);
  sig_op_set_contact(op, contact);
  // Stored on the friend because incoming NOTIFYs are matched to it by this pointer.
  fr->out_subscription = op;
  sig_subscribe_presence(op, from, to);
  // Set as soon as the request is sent, without waiting for an answer. A terminating NOTIFY clears
  // it again.
  fr->subscription_active = 1;
  free(to);
}

void tovo_voip_friend_notify(SipFriend* fr, int core_status) {
  // Nobody is watching without an incoming subscription, so callers may pass any friend.
  if (fr->in_subscription != nullptr)
    sig_notify_presence(fr->in_subscription, tovo_voip_status_to_sig(core_status), nullptr);
}

void tovo_voip_friend_unsubscribe(SipFriend* fr) {
  if (fr->out_subscription == nullptr) return;
  // The request needs the operation, so it is released only afterwards.
  sig_unsubscribe(fr->out_subscription);
  sig_op_release(fr->out_subscription);
  fr->out_subscription = nullptr;
  fr->subscription_active = 0;
}

// Ends both directions. The pointers are cleared as they are released, so a second call does
// nothing.
void tovo_voip_friend_close_subscriptions(SipFriend* fr) {
  tovo_voip_friend_unsubscribe(fr);
  if (fr->in_subscription != nullptr) {
    sig_notify_presence_close(fr->in_subscription);
    sig_op_release(fr->in_subscription);
    fr->in_subscription = nullptr;
  }
}

// The list takes the friend over, and tovo_voip_core_presence_free destroys it. Nothing is sent or
// saved yet: the commit flag leaves that to tovo_voip_core_update_friends. Duplicates are not
// looked for.
int tovo_voip_core_add_friend(KWVoip* core, SipFriend* fr) {
  if (fr->address == nullptr) return -1;
  core->friends = ms_list_append(core->friends, fr);
  fr->core = core;
  fr->commit = 1;
  return 0;
}

void tovo_voip_core_notify_all_friends(KWVoip* core, int core_status) {
  for (MSList* e = core->friends; e != nullptr; e = e->next) tovo_voip_friend_notify(static_cast<SipFriend*>(e->data), core_status);
  // Subscribers hold incoming subscriptions too: they hear the same status.
  for (MSList* e = core->subscribers; e != nullptr; e = e->next)
    tovo_voip_friend_notify(static_cast<SipFriend*>(e->data), core_status);
}

void tovo_voip_core_update_friends(KWVoip* core) {
  for (MSList* e = core->friends; e != nullptr; e = e->next) {
    auto* fr = static_cast<SipFriend*>(e->data);
    if (fr->commit) tovo_voip_friend_apply(fr, core);
  }
}

void tovo_voip_core_add_subscriber(KWVoip* core, const char* address, SigOp* op) {
  // Built before anyone is evicted, so an address that cannot be parsed costs no existing
  // subscriber its place.
  SipFriend* fr = tovo_voip_friend_new_with_address(address);
  if (fr == nullptr) return;
  while (ms_list_size(core->subscribers) >= TOVO_MAX_SUBSCRIBERS) evict_oldest_subscriber(core);
  fr->in_subscription = op;
  fr->policy = TOVO_POLICY_ACCEPT;
  // The caller clears this by answering through notify_by_policy.
  fr->in_subscription_pending = 1;
  fr->core = core;
  fr->last_active = tovo_voip_core_now(core);
  core->subscribers = ms_list_append(core->subscribers, fr);
}

// Looks for the sender among the friends first, then among the known subscribers, and otherwise
// adds a new subscriber. The 202 always goes out before the NOTIFY that carries the decision.
void tovo_voip_core_on_subscription_request(KWVoip* core, SigOp* op, const char* from) {
  SipAddress* addr = from != nullptr ? tovo_voip_address_new(from) : nullptr;
  char* text = nullptr;
  if (addr != nullptr) {
    tovo_voip_address_strip_params(addr);
    text = tovo_voip_address_as_string(addr);
    const char* contact = registration_contact(known_proxy(core, addr));
    // When the core has an account in the sender's domain, the answer carries the contact that
    // account registered with.
    if (contact != nullptr) sig_op_set_contact(op, contact);
  }
  SipFriend* fr = addr != nullptr ? tovo_voip_find_friend(core->friends, addr, nullptr) : nullptr;
  SipFriend* sub = addr != nullptr && fr == nullptr ? tovo_voip_find_friend(core->subscribers, addr, nullptr) : nullptr;
  if (fr != nullptr) {
    // A request on the operation already held must not release it, as it stays in use below.
    if (fr->in_subscription != nullptr && fr->in_subscription != op) sig_op_release(fr->in_subscription);
    fr->in_subscription = op;
    // The flag makes tovo_voip_friend_done send the policy's NOTIFY. That call also saves the
    // friends and subscribes back when that is wanted and not yet active.
    fr->in_subscription_pending = 1;
    fr->last_active = tovo_voip_core_now(core);
    sig_subscribe_accept(op);
    tovo_voip_friend_done(fr);
  } else if (sub != nullptr) {
    sub->last_active = tovo_voip_core_now(core);
    if (sub->policy == TOVO_POLICY_DENY) {
      sig_subscribe_decline(op);
      // The declined operation is not stored on the subscriber, so it is released here.
      sig_op_release(op);
    } else {
      // A known subscriber subscribing again is decided again by its policy: 202 and a NOTIFY.
      if (sub->in_subscription != nullptr && sub->in_subscription != op) sig_op_release(sub->in_subscription);
      sub->in_subscription = op;
      sig_subscribe_accept(op);
      notify_by_policy(sub);
    }
  } else {
    sig_subscribe_accept(op);
    if (text != nullptr) {
      tovo_voip_core_add_subscriber(core, text, op);
      // tovo_voip_core_add_subscriber returns nothing, so finding the operation in the list shows
      // whether it was added.
      SipFriend* added = tovo_voip_find_friend_by_in_subscription(core->subscribers, op);
      if (added != nullptr) notify_by_policy(added);
    }
  }
  free(text);
  if (addr != nullptr) tovo_voip_address_destroy(addr);
}

void tovo_voip_core_on_presence_notify(KWVoip* core, SigOp* op, int terminated, int sig_status) {
  // Only friends are searched, because the core sends no SUBSCRIBE to mere subscribers.
  SipFriend* fr = tovo_voip_find_friend_by_out_subscription(core->friends, op);
  if (fr != nullptr) {
    fr->status = tovo_voip_status_from_sig(sig_status);
    // A terminating NOTIFY still updates the status, but its branch below sets this flag back to
    // 0.
    fr->subscription_active = 1;
  }
  if (terminated) {
    if (fr != nullptr) {
      // Cleared before the release so that the friend does not keep a dangling operation. A later
      // apply can then subscribe again.
      fr->out_subscription = nullptr;
      fr->subscription_active = 0;
    }
    sig_op_release(op);
  }
}

void tovo_voip_core_on_subscription_closed(KWVoip* core, SigOp* op) {
  SipFriend* fr = tovo_voip_find_friend_by_in_subscription(core->friends, op);
  if (fr == nullptr) fr = tovo_voip_find_friend_by_in_subscription(core->subscribers, op);
  // Only the operation goes: a subscriber stays in the list, where its next request finds it with
  // its policy. Clearing the pointer also stops status changes from being sent on the released
  // operation.
  if (fr != nullptr) fr->in_subscription = nullptr;
  sig_op_release(op);
}

// A refresh counts as activity, which moves the subscriber away from the front of the eviction
// order.
void tovo_voip_core_on_subscription_refreshed(SigOp* op) {
  KWVoip* core = core_of(op);
  if (core == nullptr) return;
  SipFriend* fr = tovo_voip_find_friend_by_in_subscription(core->friends, op);
  if (fr == nullptr) fr = tovo_voip_find_friend_by_in_subscription(core->subscribers, op);
  if (fr != nullptr) fr->last_active = tovo_voip_core_now(core);
}

// Writes one friend to section "friend_<index>". A NULL friend empties that section instead.
void tovo_voip_friend_write_config(KWVoipConfig* store, const SipFriend* fr, int index) {
  char section[32];
  snprintf(section, sizeof section, "friend_%i", index);
  if (fr == nullptr) {
    tovo_voip_config_clean_section(store, section);
    return;
  }
  char* url = fr->address != nullptr ? tovo_voip_address_as_string(fr->address) : nullptr;
  // A friend without a printable address leaves its section as it was.
  if (url == nullptr) return;
  tovo_voip_config_set_string(store, section, "url", url);
  free(url);
  tovo_voip_config_set_string(store, section, "pol", tovo_voip_policy_name(fr->policy));
  tovo_voip_config_set_int(store, section, "subscribe", fr->subscribe);
  // A missing key is not written, so a value already in the section stays.
  if (fr->refkey != nullptr) tovo_voip_config_set_string(store, section, "refkey", fr->refkey);
}

void tovo_voip_core_write_friends_config(KWVoip* core) {
  // Nothing is saved during global start-up or without a store, though friends may be applied
  // then.
  if (core->state == KWVoipGlobalStartup || core->config == nullptr) return;
  int i = 0;
  for (MSList* e = core->friends; e != nullptr; e = e->next, ++i)
    tovo_voip_friend_write_config(core->config, static_cast<SipFriend*>(e->data), i);
  // Empties the section just after the last friend: with three friends, 0 to 2 are written and 3
  // is cleaned. Sections further on are not touched.
  tovo_voip_friend_write_config(core->config, nullptr, i);
}

// Sends the closing requests while keeping the records. It has to run before
// tovo_voip_core_presence_free, which releases no operations, and while the signalling layer still
// exists.
void tovo_voip_core_presence_shutdown(KWVoip* core) {
  for (MSList* list : {core->friends, core->subscribers}) {
    for (MSList* e = list; e != nullptr; e = e->next) tovo_voip_friend_close_subscriptions(static_cast<SipFriend*>(e->data));
  }
}

// Each list is emptied before its head is reset, so the core is left without pointers to destroyed
// entries.
void tovo_voip_core_presence_free(KWVoip* core) {
  for (MSList* e = core->friends; e != nullptr; e = e->next) tovo_voip_friend_destroy(static_cast<SipFriend*>(e->data));
  core->friends = ms_list_free(core->friends);
  for (MSList* e = core->subscribers; e != nullptr; e = e->next)
    tovo_voip_friend_destroy(static_cast<SipFriend*>(e->data));
  core->subscribers = ms_list_free(core->subscribers);
  for (MSList* e = core->chat_rooms; e != nullptr; e = e->next) tovo_voip_chat_room_destroy(static_cast<ChatRoom*>(e->data));
  core->chat_rooms = ms_list_free(core->chat_rooms);
}

// Publishes on a new operation, then releases the previous one and keeps the new one even when
// sending fails. The account's identity is both sender and target. Returns -1 for an account
// without a core.
int tovo_voip_proxy_config_send_publish(ProxyConfig* cfg, int core_status) {
  if (cfg->core == nullptr) return -1;
  const char* identity = tovo_voip_proxy_config_get_identity(cfg);
  SigOp* op = sig_op_new(cfg->core->sig);
  int rc = sig_publish(op, identity, identity, tovo_voip_status_to_sig(core_status));
  if (cfg->publish_op != nullptr) sig_op_release(cfg->publish_op);
  cfg->publish_op = op;
  return rc;
}

void tovo_voip_proxy_config_enable_publish(ProxyConfig* cfg, uint8_t on) { cfg->publish = on; }

// Sets just the presence and message handlers. The other slots of |cb| keep what they held.
void tovo_voip_core_fill_presence_callbacks(SigCallbacks* cb) {
  cb->on_presence_notify = on_presence_notify;
  cb->on_subscribe_request = on_subscribe_request;
  cb->on_subscribe_closed = on_subscribe_closed;
  cb->on_message_received = on_message_received;
}
