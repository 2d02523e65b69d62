// Registration API: the first REGISTER of a registration, the next ones rebuilt from the last
// (same Call-ID, tags and Contact, CSeq one higher), sending, the Date header and forced refreshes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_internal.h"

namespace {

// A null transaction is not in progress, so a registration that has sent nothing yet may build and
// send.
bool in_progress(osip_transaction_t *tr) { return tr != nullptr && !sipua_transaction_finished(tr); }

// Ignores case. Two null texts are equal, but a null and an empty one are not.
bool same_text(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return a == b;
  return osip_strcasecmp(a, b) == 0;
}

// Nothing shorter than 30 seconds is requested: 10 becomes 30 and 120 stays. Zero or less gives 0,
// the period that stands for unregistering.
int period_from_expires(int expires) {
  if (expires <= 0) return 0;
  return expires < 30 ? 30 : expires;
}

// A live registration of the same address of record at the same registrar is replaced by a new
// one: it stops refreshing now, and unless both share one Contact (where an Expires 0 under the
// old Call-ID would remove the new binding too) it is unregistered before the new REGISTER leaves.
void replace_live_registrations(sipua_registration *fresh) {
  for (sipua_registration *old = sipua_ctx.registrations, *next = nullptr; old != nullptr; old = next) {
    // Read before anything else, since the old record may be freed in this round.
    next = old->next;
    // A period of 0 means that the old registration is already on its way out.
    if (old == fresh || old->id < 1 || old->period == 0) continue;
    if (!same_text(old->aor, fresh->aor) || !same_text(old->registrar, fresh->registrar)) continue;
    SIPUA_TRACE(SIPUA_TRACE_INFO1, "sipua: registration %i replaced by %i\n", old->id, fresh->id);
    // No REGISTER was ever handed to a transaction, so there is no binding to remove and the
    // record can go at once.
    if (old->last_transaction == nullptr) {
      sipua_list_unlink(sipua_ctx.registrations, old);
      sipua_registration_free(old);
      continue;
    }
    bool shared_contact = old->contact != nullptr && fresh->contact != nullptr && same_text(old->contact, fresh->contact);
    bool was_bound = old->last_transaction->last_response != nullptr &&
                     MSG_IS_STATUS_2XX(old->last_transaction->last_response);
    // The old REGISTER is still running and a second one may not overtake it. The pending flag
    // asks for the unregistration later and keeps sipua_release_terminated_registrations from
    // taking the record before that.
    if (!shared_contact && in_progress(old->last_transaction)) {
      old->period = 0;
      old->unregister_pending = 1;
      continue;
    }
    // With period 0 and no pending flag the release pass frees the record, and no REGISTER with
    // Expires 0 is sent.
    if (shared_contact || !was_bound) {
      old->period = 0;
      continue;
    }
    osip_message_t *req = nullptr;
    // The send must not run after a failed build: given a null request, sipua_register_send would
    // build one itself. Once called, it owns req whatever it returns.
    if (sipua_register_build_refresh(old->id, 0, &req) != 0 || sipua_register_send(old->id, req) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: could not unregister replaced registration %i\n", old->id);
      old->period = 0;
    }
  }
}

}  // namespace

// Finished means that the final answer is there, which comes earlier than terminated: the
// completed states count too, although the engine still keeps such a transaction. Null gives
// false, which is why in_progress tests for it separately.
bool sipua_transaction_finished(osip_transaction_t *tr) {
  if (tr == nullptr) return false;
  return tr->state == ICT_COMPLETED || tr->state == ICT_TERMINATED || tr->state == NICT_COMPLETED ||
         tr->state == NICT_TERMINATED || tr->state == IST_COMPLETED || tr->state == IST_CONFIRMED ||
         tr->state == IST_TERMINATED || tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED;
}

sipua_registration *sipua_registration_find(int id) {
  sipua_registration *reg = nullptr;
  sipua_registration_find_by_id(&reg, id);
  return reg;
}

// The names come from fixed English tables, as SIP requires, and not from the locale. tm_year
// counts from 1900, so 125 is printed as 2025.
int sipua_date_header_add(osip_message_t *request) {
  static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Wall-clock time: the transactions' clock counts from an arbitrary start.
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  char text[256];
  snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday, kMonths[t.tm_mon],
           t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return osip_message_set_header(request, "Date", text);
}

// Without an earlier transaction it builds a first REGISTER. Otherwise it clones the last request
// and renews what must differ: credentials, Via branch, CSeq and Expires. The caller owns *out and
// has to send it, because the old transaction has been given up by then.
int sipua_register_build(sipua_registration *reg, osip_message_t **out) {
  *out = nullptr;
  osip_transaction_t *last = reg->last_transaction;
  if (last == nullptr) {
    int i = sipua_request_build_register(reg, out, sipua_ctx.transport_name, reg->aor, reg->registrar, reg->contact,
                                         reg->period);
    if (i != 0) return i;
    if (sipua_ctx.register_with_date) sipua_date_header_add(*out);
    return SIPUA_OK;
  }
  // The next REGISTER depends on the answer to the last one, so it cannot be built before that
  // answer is there.
  if (in_progress(last)) return SIPUA_WRONG_STATE;
  osip_message_t *answer = last->last_response;
  int status = answer != nullptr ? answer->status_code : 0;
  // A challenge no credential answers is not sent again unanswered: the registration stays failed
  // until credentials come or it is rebuilt.
  if ((status == 401 || status == 407) && !sipua_auth_can_answer(last->orig_request, answer)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: no credentials for the registrar's challenge\n");
    return SIPUA_NOTFOUND;
  }
  osip_message_t *raw = nullptr;
  int i = osip_message_clone(last->orig_request, &raw);
  if (i != 0) return i;
  SipMessagePtr copy(raw);
  // Both clones are made before the old transaction is parked, because its request and answer
  // belong to it. The smart pointers free them on each early return below.
  SipMessagePtr response;
  if (answer != nullptr) {
    osip_message_t *r = nullptr;
    if ((i = osip_message_clone(answer, &r)) != 0) return i;
    response.reset(r);
  }
  // From here on the registration holds no transaction. If a later step fails, the next build
  // starts again with a first REGISTER.
  sipua_link_free(last);
  sipua_park_transaction(last);
  reg->last_transaction = nullptr;

  // The old credentials were computed for the previous request. They are removed so that the ones
  // added below do not stand beside them.
  osip_list_special_free(&raw->authorizations, reinterpret_cast<void (*)(void *)>(&osip_authorization_free));
  osip_list_special_free(&raw->proxy_authorizations, reinterpret_cast<void (*)(void *)>(&osip_authorization_free));
  // A new transaction needs a branch of its own; with the old one the registrar would take the
  // request for a retransmission.
  if ((i = sipua_via_branch_renew(raw)) != 0) return i;
  if (raw->cseq == nullptr || raw->cseq->number == nullptr) return SIPUA_SYNTAXERROR;
  // Within one Call-ID the registrar expects a rising CSeq, so "7" becomes "8".
  char *number = sipua_strdup_printf("%i", atoi(raw->cseq->number) + 1);
  if (number == nullptr) return SIPUA_NOMEM;
  osip_free(raw->cseq->number);
  raw->cseq->number = number;

  osip_header_t *expires = nullptr;
  osip_message_get_expires(raw, 0, &expires);
  // 423 means that the interval was too short. The registrar's Min-Expires replaces the Expires
  // value and becomes the period: 600 refused with a minimum of 1800 gives 1800 for both.
  if (status == 423) {
    osip_header_t *min = nullptr;
    osip_message_header_get_byname(response.get(), "min-expires", 0, &min);
    if (min == nullptr || min->hvalue == nullptr || expires == nullptr || expires->hvalue == nullptr) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: missing Min-Expires or Expires in REGISTER\n");
      return SIPUA_SYNTAXERROR;
    }
    char *value = osip_strdup(min->hvalue);
    if (value == nullptr) return SIPUA_NOMEM;
    osip_free(expires->hvalue);
    expires->hvalue = value;
    reg->period = atoi(value);
  } else if (expires != nullptr) {
    char *value = sipua_strdup_printf("%i", reg->period);
    if (value == nullptr) return SIPUA_NOMEM;
    osip_free(expires->hvalue);
    expires->hvalue = value;
  }
  // oSIP keeps the serialized text of a message, so the edits above would not be sent unless it is
  // marked as changed.
  osip_message_force_update(raw);
  if (response != nullptr) {
    // The challenge is passed on just for 401 and 407. After another answer, such as 200 or 423,
    // there is none to respond to, hence the null.
    if (status == 401 || status == 407) sipua_auth_credentials_add(raw, response.get());
    else sipua_auth_credentials_add(raw, nullptr);
  }
  if (sipua_ctx.register_with_date) sipua_date_header_add(raw);
  *out = copy.release();
  return SIPUA_OK;
}

// On success it returns the new registration's id, which is above 0, and not SIPUA_OK. The caller
// needs that id to send the request with sipua_register_send.
int sipua_register_build_initial_qvalue(const char *aor, const char *registrar, const char *contact, int expires,
                                        const char *qvalue, osip_message_t **out) {
  *out = nullptr;
  if (aor == nullptr || registrar == nullptr) return SIPUA_BADPARAMETER;
  sipua_registration *reg = nullptr;
  int i = sipua_registration_init(&reg, aor, registrar, contact);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot register! ");
    return i;
  }
  sipua_list_add_head(sipua_ctx.registrations, reg);
  // Replaces the default of 3600 set by the initialisation. Period and qvalue must be in place
  // before the build, which reads the record.
  reg->period = period_from_expires(expires);
  if (qvalue != nullptr) snprintf(reg->qvalue, sizeof reg->qvalue, "%s", qvalue);
  // Runs before the new REGISTER is built, so that the unregistrations of older records are queued
  // ahead of it.
  replace_live_registrations(reg);
  i = sipua_register_build(reg, out);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot build REGISTER!");
    *out = nullptr;
    return i;
  }
  return reg->id;
}

int sipua_register_build_initial(const char *aor, const char *registrar, const char *contact, int expires,
                                 osip_message_t **out) {
  return sipua_register_build_initial_qvalue(aor, registrar, contact, expires, nullptr, out);
}

// An expires of 0 builds the unregistration, and 1 to 29 are raised to 30.
int sipua_register_build_refresh(int id, int expires, osip_message_t **out) {
  *out = nullptr;
  if (id <= 0) return SIPUA_BADPARAMETER;
  sipua_registration *reg = sipua_registration_find(id);
  if (reg == nullptr) return SIPUA_NOTFOUND;
  // Stored ahead of the busy check, so the new period stays in the record even when the call
  // returns SIPUA_WRONG_STATE, and a later build uses it.
  reg->period = expires != 0 && expires < 30 ? 30 : expires;
  if (in_progress(reg->last_transaction)) return SIPUA_WRONG_STATE;
  int i = sipua_register_build(reg, out);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot build REGISTER!");
    *out = nullptr;
  }
  return i;
}

// Takes ownership of request in each case, including the error returns, so the caller must not
// free it or use it again. With a null request it builds the next REGISTER from the record.
int sipua_register_send(int id, osip_message_t *request) {
  SipMessagePtr given(request);
  if (id <= 0) return SIPUA_BADPARAMETER;
  sipua_registration *reg = sipua_registration_find(id);
  if (reg == nullptr) return SIPUA_NOTFOUND;
  if (in_progress(reg->last_transaction)) return SIPUA_WRONG_STATE;
  if (given == nullptr) {
    osip_message_t *built = nullptr;
    int i = sipua_register_build(reg, &built);
    if (i != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot build REGISTER!");
      return i;
    }
    given.reset(built);
  }
  osip_transaction_t *tr = nullptr;
  // Should this fail, the request is still held by given and freed there, and the registration
  // keeps what it had.
  int i = sipua_transaction_init(&tr, NICT, sipua_ctx.engine, given.get());
  if (i != 0) return i;
  if (reg->last_transaction != nullptr) {
    // A request given by the caller for a registration that still holds a finished transaction.
    sipua_link_free(reg->last_transaction);
    sipua_park_transaction(reg->last_transaction);
  }
  reg->last_transaction = tr;
  // The unregistration that was owed is now on its way, so the release pass may judge the record
  // by this transaction.
  if (reg->period == 0) reg->unregister_pending = 0;
  // Ownership passes to the queue here, as no step after this one can fail.
  osip_message_t *sip = given.release();
  osip_message_force_update(sip);
  sipua_transaction_queue(tr, sip);
  sipua_worker_wakeup();
  return SIPUA_OK;
}

// Moves each last REGISTER back by one period, so that it looks due for a refresh: created at 5000
// with a period of 3600, it now counts as created at 1400. A period of 0 shifts nothing, so
// registrations on their way out keep their age.
void sipua_registrations_expire_all() {
  bool moved = false;
  for (sipua_registration *reg = sipua_ctx.registrations; reg != nullptr; reg = reg->next) {
    if (reg->id > 0 && reg->last_transaction != nullptr) {
      reg->last_transaction->birth_time -= reg->period;
      moved = true;
    }
  }
  if (moved) sipua_worker_wakeup();
}
