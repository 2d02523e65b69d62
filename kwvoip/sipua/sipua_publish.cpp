// PUBLISH (RFC 3903): building and sending, and the publication records that keep the entity
// tag and the last PUBLISH of each published address of record.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

// The last identifier given out. Identifiers run from 1 to 32767: at 32767 the counter is set to 0
// and the increment yields 1, so 0 is not handed out.
int g_publication_counter = 0;

}  // namespace

int sipua_publication_new(sipua_publication **out, const char *aor, const char *expires) {
  *out = nullptr;
  // Zeroed memory means the record starts with no entity tag, no last transaction and no successor
  // in the list.
  auto *pub = static_cast<sipua_publication *>(sipua_rtp_mem_alloc_zeroed(sizeof(sipua_publication)));
  if (pub == nullptr) return SIPUA_NOMEM;
  if (g_publication_counter == 32767) g_publication_counter = 0;
  pub->id = ++g_publication_counter;
  snprintf(pub->aor, sizeof pub->aor, "%s", aor != nullptr ? aor : "");
  pub->period = expires != nullptr ? atoi(expires) : 0;
  *out = pub;
  return SIPUA_OK;
}

// Besides finding the record, this stores the entity tag of a 2xx answer in it, for the next
// PUBLISH to refer to. Pass a null answer for a plain lookup.
int sipua_publication_find_by_transaction(sipua_publication **out, osip_transaction_t *tr, osip_message_t *answer) {
  *out = nullptr;
  for (sipua_publication *p = sipua_ctx.publications; p != nullptr; p = p->next) {
    if (p->last_transaction != tr) continue;
    *out = p;
    if (answer != nullptr && MSG_IS_STATUS_2XX(answer)) {
      osip_header_t *etag = nullptr;
      osip_message_header_get_byname(answer, "sip-etag", 0, &etag);
      // A 2xx without the header leaves the earlier tag in place.
      if (etag != nullptr && etag->hvalue != nullptr) snprintf(p->etag, sizeof p->etag, "%s", etag->hvalue);
    }
    return SIPUA_OK;
  }
  return SIPUA_NOTFOUND;
}

int sipua_publication_find_by_aor(sipua_publication **out, const char *aor) {
  *out = nullptr;
  if (aor == nullptr) return SIPUA_NOTFOUND;
  for (sipua_publication *p = sipua_ctx.publications; p != nullptr; p = p->next) {
    if (osip_strcasecmp(p->aor, aor) == 0) {
      *out = p;
      return SIPUA_OK;
    }
  }
  return SIPUA_NOTFOUND;
}

int sipua_publication_find_by_tid(sipua_publication **out, int tid) {
  *out = nullptr;
  for (sipua_publication *p = sipua_ctx.publications; p != nullptr; p = p->next) {
    // Only the latest PUBLISH of each record is compared, so the tid of one that was since
    // replaced is not found.
    if (p->last_transaction != nullptr && p->last_transaction->transactionid == tid) {
      *out = p;
      return SIPUA_OK;
    }
  }
  return SIPUA_NOTFOUND;
}

int sipua_publish_build(osip_message_t **out, const char *to, const char *from, const char *route, const char *event,
                        const char *expires, const char *content_type, const char *body) {
  *out = nullptr;
  auto empty = [](const char *t) { return t == nullptr || t[0] == '\0'; };
  if (empty(to) || empty(from) || empty(event)) return SIPUA_BADPARAMETER;
  // Content type and body come together or not at all; one without the other is refused.
  if (empty(content_type) != empty(body)) return SIPUA_BADPARAMETER;
  osip_message_t *raw = nullptr;
  int i = sipua_request_build_publish(&raw, to, from, route);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: cannot send message (cannot build PUBLISH)! ");
    return i;
  }
  if (!empty(body)) {
    osip_message_set_content_type(raw, content_type);
    osip_message_set_body(raw, body, strlen(body));
  }
  // An Expires header is set in every case, because sipua_publish_send refuses a request without
  // one.
  osip_message_set_expires(raw, empty(expires) ? "3600" : expires);
  osip_message_set_header(raw, "Event", event);
  *out = raw;
  return SIPUA_OK;
}

// Takes ownership of the request, on failure too, so the caller must not use it after the call.
// The first PUBLISH for an address creates a record; later ones reuse it, adding the stored entity
// tag and continuing the CSeq numbering.
int sipua_publish_send(osip_message_t *request, const char *aor) {
  if (request == nullptr) return SIPUA_BADPARAMETER;
  SipMessagePtr owned(request);
  if (request->cseq == nullptr || request->cseq->number == nullptr) return SIPUA_SYNTAXERROR;
  if (aor == nullptr) return SIPUA_BADPARAMETER;
  sipua_publication *pub = nullptr;
  sipua_publication_find_by_aor(&pub, aor);
  osip_header_t *expires = nullptr;
  bool created = false;
  if (pub == nullptr) {
    osip_message_get_expires(request, 0, &expires);
    if (expires == nullptr || expires->hvalue == nullptr) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: missing expires header in PUBLISH!\n");
      return SIPUA_SYNTAXERROR;
    }
    // The new record stays out of the context's list until the transaction exists, so a failure
    // before that can simply free it.
    int i = sipua_publication_new(&pub, aor, expires->hvalue);
    if (i != 0) return i;
    created = true;
  } else {
    // Tells the server which published state this request refreshes or changes; without the tag it
    // would count as a new publication.
    if (pub->etag[0] != '\0') osip_message_set_header(request, "SIP-If-Match", pub->etag);
    osip_message_get_expires(request, 0, &expires);
    if (expires == nullptr || expires->hvalue == nullptr) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: missing expires header in PUBLISH!\n");
      return SIPUA_SYNTAXERROR;
    }
    pub->period = atoi(expires->hvalue);
    osip_transaction_t *last = pub->last_transaction;
    if (last != nullptr && last->cseq != nullptr && last->cseq->number != nullptr) {
      // Continues from the previous PUBLISH of this record: if that had CSeq 7, this one gets 8 in
      // place of the number the builder chose. The new text is allocated before the old one is
      // freed, so the header keeps a valid number if memory runs out.
      char *number = sipua_strdup_printf("%i", atoi(last->cseq->number) + 1);
      if (number == nullptr) return SIPUA_NOMEM;
      osip_free(request->cseq->number);
      request->cseq->number = number;
    }
  }
  osip_transaction_t *tr = nullptr;
  int i = sipua_transaction_init(&tr, NICT, sipua_ctx.engine, request);
  if (i != 0) {
    // Only a record made in this call is freed; an existing one is still in the list.
    if (created) sipua_rtp_mem_free(pub);
    return i;
  }
  if (created) sipua_list_add_head(sipua_ctx.publications, pub);
  // Must happen before last_transaction is overwritten. The replaced transaction loses its link
  // and is parked, so that it still has a holder until it can be released.
  if (pub->last_transaction != nullptr) {
    sipua_link_free(pub->last_transaction);
    sipua_park_transaction(pub->last_transaction);
  }
  pub->last_transaction = tr;
  // Headers were changed after the message was built; this makes libosip2 write the text anew
  // instead of reusing a cached one.
  osip_message_force_update(request);
  // From here the transaction owns the message, so the smart pointer lets go of it.
  sipua_transaction_queue(tr, owned.release());
  osip_transaction_set_your_instance(tr, sipua_link_new(nullptr, nullptr, nullptr, nullptr));
  sipua_worker_wakeup();
  return SIPUA_OK;
}
