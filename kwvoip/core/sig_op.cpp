// The signalling operation record: release (off the layer's lists first), setters and getters.
#include <osipparser2/sdp_message.h>

#include <cstdlib>
#include <cstring>

#include "kwvoip/core/sig_data.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/sipua/sipua.h"

namespace {

// Releases the op record and gives access to its fields. The text setters store their own copy and
// free the previous one, while the getters return the op's own pointers, which last only until the
// next set or the release.
void replace_text(char** slot, const char* text) {
  free(*slot);
  *slot = text == nullptr ? nullptr : strdup(text);
}

}  // namespace

void sig_op_release(SigOp* op) {
  if (op == nullptr) return;
  // Leaving the lists comes first, so that no lookup by id can return an op whose memory is going
  // away.
  if (op->layer != nullptr) sig_layer_forget_op(op->layer, op);
  if (op->sdp_answer != nullptr) sdp_message_free(op->sdp_answer);
  if (op->pending_auth != nullptr) sipua_event_free(op->pending_auth);
  // This drops only the op's own reference; a description that another holder still references
  // survives the op.
  sig_media_desc_unref(op->final_media);
  free(op->call_id);
  free(op->replaces);
  free(op->referred_by);
  sig_auth_info_free(op->auth_info);
  sig_media_desc_unref(op->local_media);
  sig_media_desc_unref(op->remote_media);
  free(op->route);
  free(op->contact);
  free(op->from);
  free(op->to);
  free(op->origin);
  free(op->peer_user_agent);
  free(op);
}

void sig_op_set_route(SigOp* op, const char* route) { replace_text(&op->route, route); }
void sig_op_set_contact(SigOp* op, const char* contact) { replace_text(&op->contact, contact); }
void sig_op_set_from(SigOp* op, const char* from) { replace_text(&op->from, from); }
void sig_op_set_to(SigOp* op, const char* to) { replace_text(&op->to, to); }
void sig_op_set_origin(SigOp* op, const char* origin) { replace_text(&op->origin, origin); }
// The pointer is stored as given, and releasing the op does not free it.
void sig_op_set_user_pointer(SigOp* op, void* user) { op->user_pointer = user; }
sip_signalling_layer* sig_op_get_layer(const SigOp* op) { return op->layer; }
const char* sig_op_get_route(const SigOp* op) { return op->route; }
// Proxy and route are the same field, so setting the route changes both answers.
const char* sig_op_get_proxy(const SigOp* op) { return op->route; }
const char* sig_op_get_contact(const SigOp* op) { return op->contact; }
const char* sig_op_get_from(const SigOp* op) { return op->from; }
const char* sig_op_get_to(const SigOp* op) { return op->to; }
const char* sig_op_get_origin(const SigOp* op) { return op->origin; }
void* sig_op_get_user_pointer(const SigOp* op) { return op->user_pointer; }
bool sig_op_auto_answer_asked(const SigOp* op) { return op->auto_answer_asked != 0; }
