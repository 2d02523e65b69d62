// Helpers shared by the signalling layer's sources.
#pragma once

#include <osipparser2/osip_message.h>

#include <string>

#include "kwvoip/core/sig_layer.h"
#include "kwvoip/sipua/sipua.h"

namespace siglayer {

// Holds the user agent's lock for its scope; Unlock() releases it early.
class UaLock {
 public:
  UaLock() { sipua_context_lock(); }
  ~UaLock() { Unlock(); }
  void Unlock() {
    if (held_) sipua_context_unlock();
    held_ = false;
  }
  UaLock(const UaLock&) = delete;
  UaLock& operator=(const UaLock&) = delete;

 private:
  bool held_ = true;
};

// The value of the first header of that name (none when absent or empty).
const char* HeaderValue(osip_message_t* msg, const char* name);
// Text forms of the From and To headers ("" when absent).
std::string FromText(osip_message_t* msg);
std::string ToText(osip_message_t* msg);
// The first body's text ("" when none); has_body tells whether one exists.
std::string FirstBody(osip_message_t* msg, bool* has_body = nullptr);
// Replaces every Contact of the message by |contact|.
void ReplaceContacts(osip_message_t* msg, const char* contact);
// Sets a body with its Content-Type (text only, no terminating zero).
void SetBody(osip_message_t* msg, const char* content_type, const char* body);
// The core's values through the hooks ("" when unknown).
std::string NatAddress(sip_signalling_layer* layer);
std::string StunServer(sip_signalling_layer* layer);
// The ICE transport of the call is active: a transport and a non-empty local ICE description.
bool IceActive(const SigOp* op);
// The top Via's "received" equals the host of the first Contact.
bool ReceivedMatchesContact(osip_message_t* msg);
// The peer-address step: with exactly 2 remote streams and ICE active.
void IcePeerAddress(SigOp* op);
void FreeCallIce(SigOp* op);
// Answers a request of a call (in-dialog) on transaction |tid| with |status|.
void AnswerInCall(int tid, int status);

}  // namespace siglayer
