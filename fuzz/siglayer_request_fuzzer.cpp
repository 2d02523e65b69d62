// The signalling layer's readers of a received message on arbitrary text: the public address of
// the top Via, the local-request test, the origin, the peer's User-Agent and Replaces, the +86
// flag, the challenge realm of an event, the contact update and the SDP of the body.
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kwvoip/core/sig_layer.h"
#include "kwvoip/sipua/sipua.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    parser_init();
    return true;
  }();
  (void)init;
  std::string text(reinterpret_cast<const char*>(data), size);
  osip_message_t* msg = nullptr;
  osip_message_init(&msg);
  if (osip_message_parse(msg, text.c_str(), text.size()) != 0) {
    osip_message_free(msg);
    return 0;
  }
  char* host = nullptr;
  int port = 0, transport = 0;
  if (sig_via_public_address(msg, &host, &port, &transport) == 0) free(host);
  sig_request_is_local(msg);
  sig_is_plus86(msg);
  SigOp* op = sig_op_new(nullptr);
  sig_op_set_contact(op, "<sip:us@127.0.0.1:5060>");
  sig_op_take_origin(op, msg);
  sig_op_take_user_agent(op, msg);
  sig_op_take_replaces(op, msg);
  sig_op_update_contact(op, msg);
  sipua_event ev{};
  ev.response = MSG_IS_RESPONSE(msg) ? msg : nullptr;
  ev.request = MSG_IS_REQUEST(msg) ? msg : nullptr;
  char* realm = nullptr;
  char* user = nullptr;
  if (sig_event_get_auth_realm(&ev, &realm, &user) == 0) {
    free(realm);
    free(user);
  }
  if (sdp_message_t* sdp = sipua_message_sdp_get(msg)) sdp_message_free(sdp);
  sig_op_release(op);
  osip_message_free(msg);
  return 0;
}
