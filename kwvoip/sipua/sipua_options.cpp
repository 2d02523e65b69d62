// OPTIONS outside dialogs: building, sending, and answering received ones; the SDP of a message.
#include "kwvoip/sipua/sipua.h"

#include "kwvoip/sipua/sipua_internal.h"

#include <cstring>
#include <string>

int sipua_options_build(osip_message_t **out, const char *to, const char *from, const char *route) {
  *out = nullptr;
  // Only empty strings are refused here; a null address is passed on to the builder. An empty
  // route counts as no route.
  if ((to != nullptr && to[0] == '\0') || (from != nullptr && from[0] == '\0')) return SIPUA_BADPARAMETER;
  if (route != nullptr && route[0] == '\0') route = nullptr;
  return sipua_request_build_out_of_dialog(out, "OPTIONS", to, "UDP", from, route);
}

// Takes over the request in either case: it is freed when no transaction can be made, and
// otherwise handed to the transaction's queue.
int sipua_options_send(osip_message_t *request) {
  osip_transaction_t *tr = nullptr;
  int i = sipua_transaction_init(&tr, NICT, sipua_ctx.engine, request);
  if (i != 0) {
    osip_message_free(request);
    return i;
  }
  sipua_park_transaction(tr);
  sipua_transaction_queue(tr, request);
  // A link with four null fields: this OPTIONS belongs to no call or dialog.
  osip_transaction_set_your_instance(tr, sipua_link_new(nullptr, nullptr, nullptr, nullptr));
  sipua_worker_wakeup();
  return SIPUA_OK;
}

int sipua_options_build_answer(int tid, int status, osip_message_t **out) {
  *out = nullptr;
  // Only final answers, 200 to 699, can be built here.
  if (tid <= 0 || status < 200 || status > 699) return SIPUA_BADPARAMETER;
  osip_transaction_t *tr = nullptr;
  if (sipua_transaction_find(tid, &tr) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: No call here?");
    return SIPUA_NOTFOUND;
  }
  // Tested after the lookup, so an unknown tid gives SIPUA_NOTFOUND even with status 300.
  if (status == 300) return SIPUA_UNDEFINED_ERROR;
  return sipua_response_build_default(out, nullptr, status, tr->orig_request);
}

int sipua_options_send_answer(int tid, int status, osip_message_t *answer) {
  return sipua_unrelated_answer_send(tid, status, answer, "sipua: No OPTIONS transaction found");
}

// Returns a newly parsed description that the caller must free, or null when the message has none.
sdp_message_t *sipua_message_sdp_get(osip_message_t *sip) {
  if (sip == nullptr || sip->content_type == nullptr || sip->content_type->type == nullptr ||
      sip->content_type->subtype == nullptr) {
    return nullptr;
  }
  bool multipart = osip_strcasecmp(sip->content_type->type, "multipart") == 0;
  bool sdp = osip_strcasecmp(sip->content_type->type, "application") == 0 &&
             osip_strcasecmp(sip->content_type->subtype, "sdp") == 0;
  // Any multipart subtype is let through, because one of its parts may be SDP; the loop then finds
  // out by parsing.
  if (!multipart && !sdp) return nullptr;
  for (int pos = 0; pos < osip_list_size(&sip->bodies); ++pos) {
    auto *body = static_cast<osip_body_t *>(osip_list_get(&sip->bodies, pos));
    if (body == nullptr || body->body == nullptr) continue;
    sdp_message_t *parsed = sipua_sdp_parse(body->body, body->length);
    // The first body that parses wins; parts that fail are passed over.
    if (parsed != nullptr) return parsed;
  }
  return nullptr;
}

sdp_message_t *sipua_sdp_parse(const char *text, size_t len) {
  if (text == nullptr) return nullptr;
  // libosip2's SDP reader can step a few bytes beyond the terminating zero of a text cut inside a
  // line; it reads a copy with room to spare, never the caller's buffer.
  constexpr size_t kPadding = 16;
  // Stops at len or at the first zero, whichever comes first: with len 200 and a zero at 120, 120
  // bytes are copied and the padding makes 136.
  std::string padded(text, strnlen(text, len));
  padded.append(kPadding, '\0');
  sdp_message_t *sdp = nullptr;
  if (sdp_message_init(&sdp) != 0) return nullptr;
  if (sdp_message_parse(sdp, padded.c_str()) != 0) {
    sdp_message_free(sdp);
    return nullptr;
  }
  return sdp;
}
