// Registration and call records, the look-ups of a dialog's last transactions, CANCEL matching
// and formatted texts.
#include "kwvoip/sipua/sipua.h"

#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <osipparser2/osip_md5.h>

#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

// The last id handed out. sipua_registration_init adds one before using it, so from 0 the first
// registration gets id 1, the lowest one sipua_registration_find_by_id accepts.
int g_registration_counter = 0;

// The returned text belongs to the transaction's request, so callers must use it before they park
// or free that transaction. Null means that the transaction, its request or its Call-ID is absent.
const char *request_call_id(osip_transaction_t *tr) {
  if (tr == nullptr || tr->orig_request == nullptr || tr->orig_request->call_id == nullptr) return nullptr;
  return tr->orig_request->call_id->number;
}

// Walks from the head, where the newest transaction stands, so the first hit is also the latest
// one with that method. Entries without a CSeq method are skipped. With exact set the case must
// match: "invite" is then no match for "INVITE".
osip_transaction_t *first_with_method(osip_list_t *list, const char *method, bool exact) {
  if (list == nullptr) return nullptr;
  for (int pos = 0; pos < osip_list_size(list); ++pos) {
    auto *tr = static_cast<osip_transaction_t *>(osip_list_get(list, pos));
    if (tr->cseq == nullptr || tr->cseq->method == nullptr) continue;
    if (exact ? strcmp(tr->cseq->method, method) == 0 : osip_strcasecmp(tr->cseq->method, method) == 0) return tr;
  }
  return nullptr;
}

time_t created(osip_transaction_t *tr) { return tr->birth_time; }

}  // namespace

// The value set here is the id before the next one: after a call with 10, the next registration
// gets 11.
void sipua_registration_counter_set(int value) { g_registration_counter = value; }

// Builds a record that is not yet in any list; the caller links it into sipua_ctx.registrations
// and owns it until then. On failure *out stays null and the partly filled record is released
// here.
int sipua_registration_init(sipua_registration **out, const char *aor, const char *registrar, const char *contact) {
  *out = nullptr;
  auto *reg = static_cast<sipua_registration *>(sipua_rtp_mem_alloc_zeroed(sizeof(sipua_registration)));
  if (reg == nullptr) return SIPUA_NOMEM;
  // Wraps the counter so that ids stay in 1 to 32767 when it starts in that range: after 32767 it
  // drops to 0 and the increment below gives 1 again.
  if (g_registration_counter == 0x7fff) g_registration_counter = 0;
  reg->id = ++g_registration_counter;
  reg->period = 3600;
  reg->aor = sipua_rtp_strdup(aor);
  reg->registrar = sipua_rtp_strdup(registrar);
  reg->contact = sipua_rtp_strdup(contact);
  // The contact is optional. A null copy counts as lack of memory just when the caller did pass a
  // contact.
  if (reg->aor == nullptr || reg->registrar == nullptr || (contact != nullptr && reg->contact == nullptr)) {
    sipua_rtp_mem_free(reg->aor);
    sipua_rtp_mem_free(reg->registrar);
    sipua_rtp_mem_free(reg->contact);
    sipua_rtp_mem_free(reg);
    return SIPUA_NOMEM;
  }
  char random[17];
  // The random part makes two registrations of the same address at the same registrar hash to
  // different line values.
  sipua_random_number_fill(random, sizeof random);
  // The buffer starts zeroed and one byte less than its size is offered, so the last byte stays a
  // terminator.
  char local[129] = {0};
  sipua_local_ip_guess(AF_INET, local, 128);
  char mhost[65] = {0};
  char mport[10] = {0};
  // Without a masquerade address both texts stay empty, and the hash input merely has empty fields
  // between its colons.
  if (sipua_ctx.transport != nullptr && sipua_ctx.transport->get_masquerade != nullptr) {
    sipua_ctx.transport->get_masquerade(mhost, sizeof mhost, mport, sizeof mport);
  }
  std::string input = std::string(aor) + ":" + registrar + ":" + local + ":" + mhost + ":" + mport + ":" + random;
  osip_MD5_CTX ctx;
  unsigned char digest[16];
  osip_MD5Init(&ctx);
  osip_MD5Update(&ctx, reinterpret_cast<unsigned char *>(input.data()), static_cast<unsigned int>(input.size()));
  osip_MD5Final(digest, &ctx);
  char hex[33];
  // Each byte gives two digits plus a terminator, which the next round overwrites. The last one, i
  // = 15, writes at offsets 30 to 32 and so exactly fills the 33 bytes.
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  // Keeps the first 15 of the 32 hex digits and closes them with a terminator at index 15.
  memcpy(reg->line, hex, 15);
  reg->line[15] = '\0';
  *out = reg;
  return SIPUA_OK;
}

// Does not unlink the record: the caller takes it out of sipua_ctx.registrations first, or the
// list would keep a dangling pointer.
void sipua_registration_free(sipua_registration *reg) {
  if (reg == nullptr) return;
  sipua_rtp_mem_free(reg->aor);
  sipua_rtp_mem_free(reg->contact);
  sipua_rtp_mem_free(reg->registrar);
  if (reg->last_transaction != nullptr) {
    osip_transaction_t *tr = reg->last_transaction;
    // Must come before the transaction is parked, because the Call-ID text is read from its
    // request.
    sipua_challenge_remove(request_call_id(tr));
    SIPUA_TRACE(SIPUA_TRACE_INFO1, sipua_transaction_terminated(tr) ? "Release a terminated transaction\n"
                                                                    : "Release a non-terminated transaction\n");
    sipua_link_free(tr);
    sipua_park_transaction(tr);
  }
  sipua_rtp_mem_free(reg);
}

// Compares pointers, so it finds just the registration whose latest REGISTER is this transaction.
// Once a newer one has replaced it, the old transaction is no longer found.
int sipua_registration_find_by_transaction(sipua_registration **out, osip_transaction_t *tr) {
  *out = nullptr;
  if (tr == nullptr) return SIPUA_BADPARAMETER;
  for (sipua_registration *r = sipua_ctx.registrations; r != nullptr; r = r->next) {
    if (r->last_transaction == tr) {
      *out = r;
      return SIPUA_OK;
    }
  }
  return SIPUA_NOTFOUND;
}

int sipua_registration_find_by_id(sipua_registration **out, int id) {
  *out = nullptr;
  if (id <= 0) return SIPUA_BADPARAMETER;
  for (sipua_registration *r = sipua_ctx.registrations; r != nullptr; r = r->next) {
    if (r->id == id) {
      *out = r;
      return SIPUA_OK;
    }
  }
  return SIPUA_NOTFOUND;
}

// The new call has id -1, and sipua_call_find rejects ids of 0 or less, so it cannot be looked up
// by number until it gets a real id.
int sipua_call_init(sipua_call **out) {
  *out = static_cast<sipua_call *>(sipua_rtp_mem_alloc_zeroed(sizeof(sipua_call)));
  if (*out == nullptr) return SIPUA_NOMEM;
  (*out)->id = -1;
  return SIPUA_OK;
}

int sipua_call_find(int id, sipua_call **out) {
  *out = nullptr;
  if (id <= 0) return SIPUA_BADPARAMETER;
  for (sipua_call *c = sipua_ctx.calls; c != nullptr; c = c->next) {
    if (c->id == id) {
      *out = c;
      return SIPUA_OK;
    }
  }
  return SIPUA_NOTFOUND;
}

// Gives the call 180 more seconds from now. While its last outgoing INVITE is unfinished,
// dialog_pending_transaction keeps the dialog until this moment, whatever the INVITE's own age.
void sipua_call_set_expiry(sipua_call *call) { call->expiry = sipua_now() + 180; }

// The call's two first INVITEs can outlive a dialog. Their links must lose the pointer before the
// dialog is freed, or they would lead to released memory.
void sipua_call_forget_dialog(sipua_call *call, sipua_dialog *dialog) {
  if (call == nullptr || dialog == nullptr) return;
  for (osip_transaction_t *tr : {call->in_invite, call->out_invite}) {
    sipua_link *link = sipua_transaction_link(tr);
    if (link != nullptr && link->dialog == dialog) link->dialog = nullptr;
  }
}

// The caller unlinks the call from sipua_ctx.calls beforehand, as call_remove does. The dialogs go
// first and the two first INVITEs after them, and the call's own memory last, since both steps
// read it.
void sipua_call_free(sipua_call *call) {
  if (call == nullptr) return;
  sipua_callindex_remove(call);
  // Looks up the Call-ID while the INVITEs are still held. The incoming one is preferred, and the
  // outgoing one is used when there is none.
  sipua_challenge_remove(request_call_id(call->in_invite != nullptr ? call->in_invite : call->out_invite));
  while (call->dialogs != nullptr) {
    sipua_dialog *d = call->dialogs;
    // Unlinking moves the head on to the next dialog, which is what ends this loop.
    sipua_list_unlink(call->dialogs, d);
    sipua_dialog_free(d);
  }
  for (osip_transaction_t *tr : {call->in_invite, call->out_invite}) {
    if (tr == nullptr) continue;
    sipua_link_free(tr);
    sipua_park_transaction(tr);
  }
  sipua_rtp_mem_free(call);
}

// Detaches the transaction from the call or from the one dialog list that holds it, and frees
// nothing. The caller still owns it and has to drop its link and park it, as force_out does.
int sipua_call_remove_transaction(osip_transaction_t *tr, sipua_call *call) {
  if (call->in_invite == tr) {
    call->in_invite = nullptr;
    return SIPUA_OK;
  }
  for (sipua_dialog *d = call->dialogs; d != nullptr; d = d->next) {
    if (sipua_transaction_list_remove(d->in_transactions, tr)) return SIPUA_OK;
  }
  if (call->out_invite == tr) {
    call->out_invite = nullptr;
    return SIPUA_OK;
  }
  for (sipua_dialog *d = call->dialogs; d != nullptr; d = d->next) {
    if (sipua_transaction_list_remove(d->out_transactions, tr)) return SIPUA_OK;
  }
  SIPUA_TRACE(SIPUA_TRACE_INFO1, "sipua: No information.");
  return SIPUA_NOTFOUND;
}

// Null when there is no dialog or the method is empty. The call's own first INVITE is not
// considered here; sipua_find_last_in_invite does that.
osip_transaction_t *sipua_find_last_in_transaction(sipua_call *, sipua_dialog *dialog, const char *method) {
  if (method == nullptr || method[0] == '\0' || dialog == nullptr) return nullptr;
  return first_with_method(dialog->in_transactions, method, false);
}

// True while the peer's BYE is still in the dialog's list, and also after
// sipua_call_let_go_answered has taken it out, because the dialog then remembers its transaction
// id. An id of 0 means that none was noted.
bool sipua_dialog_bye_received(sipua_call *call, sipua_dialog *dialog) {
  return dialog != nullptr &&
         (dialog->bye_answered_tid != 0 || sipua_find_last_in_transaction(call, dialog, "BYE") != nullptr);
}

// Lets go of an incoming non-INVITE transaction early. True means that it has left its dialog and
// been parked, so the caller must not go on using it. False means that nothing was changed.
bool sipua_call_let_go_answered(osip_transaction_t *tr) {
  sipua_link *link = sipua_transaction_link(tr);
  if (tr->ctx_type != NIST || link == nullptr || link->call == nullptr) return false;
  // A REFER holds its dialog by itself until it ends.
  if (sipua_transaction_is_method(tr, "REFER")) return false;
  for (sipua_dialog *d = link->call->dialogs; d != nullptr; d = d->next) {
    // The list removal doubles as the search: it fails for each dialog that does not hold the
    // transaction, and the loop tries the next.
    if (!sipua_transaction_list_remove(d->in_transactions, tr)) continue;
    // Noted before the transaction goes, since the release pass later needs this id to tell that
    // the dialog was ended by the peer.
    if (sipua_transaction_is_method(tr, "BYE")) d->bye_answered_tid = tr->transactionid;
    sipua_link_free(tr);
    sipua_park_transaction(tr);
    return true;
  }
  return false;
}

osip_transaction_t *sipua_find_last_out_transaction(sipua_call *, sipua_dialog *dialog, const char *method) {
  if (method == nullptr || method[0] == '\0' || dialog == nullptr) return nullptr;
  return first_with_method(dialog->out_transactions, method, false);
}

// Picks the younger of the two directions by creation time. On a tie the outgoing one wins: with
// both created at 100, out is returned.
osip_transaction_t *sipua_find_last_transaction(sipua_call *call, sipua_dialog *dialog, const char *method) {
  osip_transaction_t *in = sipua_find_last_in_transaction(call, dialog, method);
  osip_transaction_t *out = sipua_find_last_out_transaction(call, dialog, method);
  if (in != nullptr && (out == nullptr || created(in) > created(out))) return in;
  return out;
}

// An INVITE inside the dialog comes before the one that opened the call, which serves as the
// fallback. With a null dialog the result is the call's first incoming INVITE, or null.
osip_transaction_t *sipua_find_last_in_invite(sipua_call *call, sipua_dialog *dialog) {
  osip_transaction_t *tr = dialog != nullptr ? first_with_method(dialog->in_transactions, "INVITE", true) : nullptr;
  if (tr == nullptr && call != nullptr) tr = call->in_invite;
  return tr;
}

osip_transaction_t *sipua_find_last_out_invite(sipua_call *call, sipua_dialog *dialog) {
  if (call == nullptr && dialog == nullptr) return nullptr;
  osip_transaction_t *tr = dialog != nullptr ? first_with_method(dialog->out_transactions, "INVITE", true) : nullptr;
  if (tr == nullptr && call != nullptr) tr = call->out_invite;
  return tr;
}

// When both directions were created in the same second the outgoing INVITE is returned, as in
// sipua_find_last_transaction.
osip_transaction_t *sipua_find_last_invite(sipua_call *call, sipua_dialog *dialog) {
  osip_transaction_t *in = sipua_find_last_in_invite(call, dialog);
  osip_transaction_t *out = sipua_find_last_out_invite(call, dialog);
  if (in != nullptr && (out == nullptr || created(out) < created(in))) return in;
  return out;
}

// Decides by the Via branch when both sides have one. When neither has, it falls back to comparing
// Call-ID, To tag, From tag and the Via itself, the way requests were matched before branches
// identified transactions.
int sipua_cancel_matches_invite(osip_transaction_t *tr, osip_message_t *cancel) {
  auto *via = static_cast<osip_via_t *>(osip_list_get(&cancel->vias, 0));
  if (via == nullptr) return SIPUA_SYNTAXERROR;
  osip_generic_param_t *b1 = nullptr;
  osip_generic_param_t *b2 = nullptr;
  if (tr->topvia != nullptr) osip_via_param_get_byname(tr->topvia, const_cast<char *>("branch"), &b1);
  osip_via_param_get_byname(via, const_cast<char *>("branch"), &b2);
  // A branch on one side alone is a mismatch and does not lead to the field comparison below.
  if ((b1 == nullptr) != (b2 == nullptr)) return SIPUA_UNDEFINED_ERROR;
  if (b1 != nullptr) {
    if (b1->gvalue == nullptr || b2->gvalue == nullptr) return SIPUA_UNDEFINED_ERROR;
    return strcmp(b1->gvalue, b2->gvalue) == 0 ? SIPUA_OK : SIPUA_UNDEFINED_ERROR;
  }
  if (osip_call_id_match(tr->callid, cancel->call_id) != 0) return SIPUA_UNDEFINED_ERROR;
  if (osip_to_tag_match(tr->to, cancel->to) != 0) return SIPUA_UNDEFINED_ERROR;
  if (osip_from_tag_match(tr->from, cancel->from) != 0) return SIPUA_UNDEFINED_ERROR;
  if (osip_via_match(tr->topvia, via) != 0) return SIPUA_UNDEFINED_ERROR;
  return SIPUA_OK;
}

// Returns a newly allocated text that the caller owns, or null when memory runs out. It tries 100
// bytes first and measures the need from the result: a text of 150 characters fails once, then
// fits in 151 bytes.
char *sipua_strdup_printf(const char *fmt, ...) {
  size_t size = 100;
  char *buf = static_cast<char *>(sipua_rtp_mem_alloc(size));
  while (buf != nullptr) {
    va_list ap;
    // The argument list is started anew in each round, because vsnprintf uses it up.
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < size) return buf;
    // A count that is not negative is the exact length without the terminator. A negative one
    // tells nothing about the length, so the size is doubled, for example from 100 to 200.
    size = n >= 0 ? static_cast<size_t>(n) + 1 : size * 2;
    sipua_rtp_mem_free(buf);
    buf = static_cast<char *>(sipua_rtp_mem_alloc(size));
  }
  return nullptr;
}

// ---- Subscription records ----

namespace {

// Serves subscriptions and notifications alike, as both have in_tr, out_tr and dialogs. It does
// not unlink the record from its list.
template <typename T>
void free_subscription_parts(T *rec) {
  const char *call_id = request_call_id(rec->in_tr != nullptr ? rec->in_tr : rec->out_tr);
  // The text belongs to one of the two transactions, so this has to run before they are parked
  // below.
  sipua_challenge_remove(call_id);
  while (rec->dialogs != nullptr) {
    sipua_dialog *d = rec->dialogs;
    sipua_list_unlink(rec->dialogs, d);
    sipua_dialog_free(d);
  }
  for (osip_transaction_t *tr : {rec->in_tr, rec->out_tr}) {
    if (tr == nullptr) continue;
    sipua_link_free(tr);
    sipua_park_transaction(tr);
  }
  rec->in_tr = nullptr;
  rec->out_tr = nullptr;
  sipua_rtp_mem_free(rec);
}

// The value of the message's first Expires header, or def when there is none.
int expires_of(osip_message_t *sip, int def) {
  osip_header_t *h = nullptr;
  osip_message_get_expires(sip, 0, &h);
  if (h == nullptr || h->hvalue == nullptr) return def;
  return osip_atoi(h->hvalue);
}

osip_transaction_t *first_of(osip_list_t *list, const char *method) {
  return first_with_method(list, method, true);
}

}  // namespace

int sipua_subscription_new(sipua_subscription **out) {
  *out = static_cast<sipua_subscription *>(sipua_rtp_mem_alloc_zeroed(sizeof(sipua_subscription)));
  return *out != nullptr ? SIPUA_OK : SIPUA_NOMEM;
}

void sipua_subscription_free(sipua_subscription *sub) {
  if (sub != nullptr) free_subscription_parts(sub);
}

// A SUBSCRIBE without a Contact address is refused, since that address is where the NOTIFYs of the
// dialog would go.
int sipua_notification_new(sipua_notification **out, osip_message_t *subscribe) {
  *out = nullptr;
  auto *contact = static_cast<osip_contact_t *>(osip_list_get(&subscribe->contacts, 0));
  if (contact == nullptr || contact->url == nullptr) return SIPUA_UNDEFINED_ERROR;
  *out = static_cast<sipua_notification *>(sipua_rtp_mem_alloc_zeroed(sizeof(sipua_notification)));
  return *out != nullptr ? SIPUA_OK : SIPUA_NOMEM;
}

void sipua_notification_free(sipua_notification *notif) {
  if (notif != nullptr) free_subscription_parts(notif);
}

// Lets the peer shorten the period but not lengthen it. An answer without an Expires header
// changes nothing and still counts as success.
int sipua_subscription_period_update(sipua_subscription *sub, osip_message_t *sip) {
  if (sub == nullptr || sip == nullptr) return SIPUA_BADPARAMETER;
  osip_header_t *h = nullptr;
  osip_message_get_expires(sip, 0, &h);
  if (h == nullptr || h->hvalue == nullptr) return SIPUA_OK;
  int value = osip_atoi(h->hvalue);
  // Differences of up to 15 seconds are ignored. With a period of 3600, an Expires of 3590 or 3585
  // leaves it alone, while 3584 or 0 is taken over.
  if (value == 0 || value < sub->period - 15) sub->period = value;
  return SIPUA_OK;
}

int sipua_notification_expires_update(sipua_notification *notif, osip_message_t *subscribe) {
  if (notif == nullptr || subscribe == nullptr) return SIPUA_UNDEFINED_ERROR;
  // -1 marks a missing header, so that it gets the default of 600 seconds, while an Expires of 0
  // makes the notification expire at once.
  int value = expires_of(subscribe, -1);
  notif->expiry = sipua_now() + (value == -1 ? 600 : value);
  return SIPUA_OK;
}

// Must run after expiry has been set, because the remaining seconds are worked out from it. A time
// already past is sent as 0, not as a negative number.
void sipua_notification_expires_header_add(sipua_notification *notif, osip_message_t *answer) {
  long left = static_cast<long>(notif->expiry - sipua_now());
  char value[32];
  snprintf(value, sizeof value, "%ld", left > 0 ? left : 0L);
  // The default answer copies the SUBSCRIBE's Expires; the answer carries only the time granted.
  for (int pos = 0; pos < osip_list_size(&answer->headers);) {
    auto *h = static_cast<osip_header_t *>(osip_list_get(&answer->headers, pos));
    if (h->hname != nullptr && osip_strcasecmp(h->hname, "expires") == 0) {
      // Removal shifts the later headers down by one, so the position stays put here and moves on
      // just when a header is kept.
      osip_list_remove(&answer->headers, pos);
      osip_header_free(h);
    } else {
      ++pos;
    }
  }
  osip_message_set_expires(answer, value);
}

// The subscriber sends the SUBSCRIBE, so the outgoing list is searched; before a refresh exists in
// the dialog, the record's first one is returned.
osip_transaction_t *sipua_subscription_last_subscribe(sipua_subscription *sub, sipua_dialog *dialog) {
  osip_transaction_t *tr = dialog != nullptr ? first_of(dialog->out_transactions, "SUBSCRIBE") : nullptr;
  return tr != nullptr ? tr : (sub != nullptr ? sub->out_tr : nullptr);
}

// The mirror case of the subscriber's look-up: here the SUBSCRIBE came in, so the incoming side is
// searched.
osip_transaction_t *sipua_notification_last_subscribe(sipua_notification *notif, sipua_dialog *dialog) {
  osip_transaction_t *tr = dialog != nullptr ? first_of(dialog->in_transactions, "SUBSCRIBE") : nullptr;
  return tr != nullptr ? tr : (notif != nullptr ? notif->in_tr : nullptr);
}

// There is no fallback to the record, so without a dialog or without a NOTIFY in it the result is
// null.
osip_transaction_t *sipua_notification_last_notify(sipua_notification *, sipua_dialog *dialog) {
  return dialog != nullptr ? first_of(dialog->out_transactions, "NOTIFY") : nullptr;
}

// Like the other free functions, it expects the record to be out of its list already. The
// challenge is dropped first because its key is read from the transaction.
void sipua_publication_free(sipua_publication *pub) {
  if (pub == nullptr) return;
  if (pub->last_transaction != nullptr) {
    sipua_challenge_remove(request_call_id(pub->last_transaction));
    sipua_park_transaction(pub->last_transaction);
  }
  sipua_rtp_mem_free(pub);
}
