// The records that the call core and its signalling layer share: transports, stream and media
// descriptions, credentials, the operation record, the callback table and the failure codes.
// Plain records on the core's thread; every text field is owned by its record.
#pragma once

#include <cstdint>

#include "kwvoip/media/ms_list.h"

struct payload_desc;
struct payload_profile;
class ICEDesc;
class ICETransport;
struct sipua_event;
struct sdp_message;
struct sip_signalling_layer;

// Transports and their texts "udp", "tcp", "tls", "dtls".
enum SigTransport { SigTransportUDP = 0, SigTransportTCP = 1, SigTransportTLS = 2, SigTransportDTLS = 3 };

enum SigDirection {
  SigDirectionSendRecv = 0,
  SigDirectionSendOnly = 1,
  SigDirectionRecvOnly = 2,
  SigDirectionInactive = 3,
};

enum SigProto { SigProtoOther = 0, SigProtoRtpAvp = 1, SigProtoRtpSavp = 2 };
enum SigStreamType { SigAudio = 0, SigVideo = 1, SigOther = 2 };

// The fixed text fields hold at most this many characters (plus the terminating zero).
constexpr int SIG_ADDRESS_MAX = 63;
constexpr int SIG_MEDIA_MAX_STREAMS = 4;

// One media stream (one m= section).
struct SigStreamDesc {
  int local_port;  // local RTP port (filled by the core for the video stream)
  int proto;       // SigProto
  int type;        // SigStreamType
  char addr[SIG_ADDRESS_MAX + 1];
  int port;            // 0: refused or absent
  MSList* payloads;    // payload_desc, each owned by the list
  int bandwidth;       // kbit/s ("AS"), 0 = none
  int ptime;           // ms, 0 = none
  char public_addr[SIG_ADDRESS_MAX + 1];  // empty = none; written instead of addr and port
  int public_port;
  int dir;  // SigDirection
};

// The media description of one side of a call; reference counted.
struct SigMediaDesc {
  int refcount;
  char addr[SIG_ADDRESS_MAX + 1];  // session c= address; ':' inside means IPv6
  char username[SIG_ADDRESS_MAX + 1];
  int nstreams;   // 0..4
  int bandwidth;  // kbit/s, session "AS"
  // A local description holds the call's ICE description, a remote one the peer's. Freed with the
  // record only when the record created or parsed it (see ice_desc_owned): a negotiated
  // description carries the local one's pointer without owning it.
  ICEDesc* ice_desc;
  ICETransport* ice_transport;  // the call's transport, never owned
  int* ice_in_use;              // points to the call's flag
  SigStreamDesc streams[SIG_MEDIA_MAX_STREAMS];
  bool ice_desc_owned;
};

// Digest credentials; every text owned. An empty userid means the username is the user id.
struct SigAuthInfo {
  char* username;
  char* userid;
  char* password;
  char* realm;
};

// One signalling operation (a call, a registration, a subscription, a ping, a message).
struct SigOp {
  sip_signalling_layer* layer;
  char* route;
  char* contact;
  char* from;
  char* to;
  char* origin;
  char* peer_user_agent;
  SigMediaDesc* local_media;   // one reference held
  SigMediaDesc* remote_media;  // one reference held
  void* user_pointer;
  int cid;
  int did;
  int tid;
  int rid;
  int sid;
  int nid;
  int expires;
  SigMediaDesc* final_media;
  sdp_message* sdp_answer;
  sipua_event* pending_auth;
  char* call_id;
  char* replaces;
  char* referred_by;
  uint8_t sdp_offering;
  uint8_t reinvite;
  uint8_t via_fix;
  uint8_t auto_answer_asked;
  SigAuthInfo* auth_info;  // the last credentials used, or none
  // The destination came from elsewhere than the application (ENUM, REFER target, redirect): the
  // header part of its URI is removed before the INVITE is built.
  uint8_t dest_untrusted;
};

// SIP failures reported to the core.
enum SigError { SigErrorNoResponse = 0, SigErrorProtocol = 1, SigErrorFailure = 2, SigErrorUnknown = 3 };
enum SigReason {
  SigReasonDeclined = 0,
  SigReasonBusy = 1,
  SigReasonRedirect = 2,
  SigReasonTemporarilyUnavailable = 3,
  SigReasonNotFound = 4,
  SigReasonDoNotDisturb = 5,
  SigReasonMedia = 6,
  SigReasonForbidden = 7,
  SigReasonUnknown = 8,
};

// The 22 slots through which the layer reaches the core, in this fixed order.
struct SigCallbacks {
  void (*on_incoming_call)(SigOp* op);
  void (*on_call_ringing)(SigOp* op);
  void (*on_call_answered)(SigOp* op);
  void (*on_call_ack)(SigOp* op);
  void (*on_call_update)(SigOp* op);
  void (*on_call_ended)(SigOp* op, const char* from);
  void (*on_call_failed)(SigOp* op, SigError error, SigReason reason, const char* details, int code);
  void (*on_call_released)(SigOp* op);
  void (*on_auth_required)(SigOp* op, const char* realm, const char* username);
  void (*on_auth_ok)(SigOp* op, const char* realm, const char* username);
  void (*on_register_ok)(SigOp* op, uint8_t registered);
  void (*on_register_failed)(SigOp* op, SigError error, SigReason reason, const char* details);
  void (*on_picture_update_request)(SigOp* op);
  void (*on_dtmf)(SigOp* op, char digit);
  void (*on_refer)(sip_signalling_layer* layer, SigOp* op, const char* refer_to);
  void (*on_message_received)(sip_signalling_layer* layer, const char* from, const char* body);
  void (*on_notify_received)(SigOp* op, const char* from, const char* event);
  void (*on_presence_notify)(SigOp* op, int sub_state, int status, const char* text);
  void (*on_subscribe_request)(SigOp* op, const char* from);
  void (*on_subscribe_closed)(SigOp* op, const char* from);
  void (*on_wakeup)(sip_signalling_layer* layer, const char* text);
  void (*on_options_reply)(SigOp* op);
};

// ---- Media descriptions ----
// New description: one reference, no stream, no ICE.
SigMediaDesc* sig_media_desc_new();
void sig_media_desc_ref(SigMediaDesc* md);
// At zero references the payload lists of all 4 slots, the owned ICE description and the record
// are freed.
void sig_media_desc_unref(SigMediaDesc* md);
SigStreamDesc* sig_media_desc_find_stream(SigMediaDesc* md, int proto, int type);
bool sig_media_desc_is_empty(const SigMediaDesc* md);
// Every stream has |dir| or is inactive, and at least one has |dir|.
bool sig_media_desc_has_dir(const SigMediaDesc* md, int dir);
bool sig_media_desc_equal(const SigMediaDesc* a, const SigMediaDesc* b);
// Stores |desc| (freeing an owned older one unless it is the same). |owned|: the record frees
// it (it created or parsed it); a negotiated description shares the local one with false.
void sig_media_desc_set_ice_desc(SigMediaDesc* md, ICEDesc* desc, bool owned);
// Frees the payloads of a stream slot and zeroes it.
void sig_stream_desc_clear(SigStreamDesc* sd);
// Copies |text| into a fixed field of 64 bytes: 0, or -1 (field emptied) when it is longer
// than 63 characters; a text is never cut.
int sig_copy_address(char (&field)[SIG_ADDRESS_MAX + 1], const char* text);

// ---- Payload numbers (kept in the description's user word) ----
int sig_payload_number(const payload_desc* pt);
void sig_payload_set_number(payload_desc* pt, int number);

// ---- Credentials ----
SigAuthInfo* sig_auth_info_new(const char* username, const char* userid, const char* password,
                               const char* realm);
SigAuthInfo* sig_auth_info_clone(const SigAuthInfo* ai);
void sig_auth_info_free(SigAuthInfo* ai);

// ---- Operations ----
// A new operation of |layer|: identifiers -1, SDP-offering flag 1, everything else empty.
SigOp* sig_op_new(sip_signalling_layer* layer);
// Frees what the op owns (SDP answer, pending event, media references, texts, credentials) and
// the record. The layer takes the op off its lists before (it sends nothing).
void sig_op_release(SigOp* op);
void sig_op_set_route(SigOp* op, const char* route);
void sig_op_set_contact(SigOp* op, const char* contact);
void sig_op_set_from(SigOp* op, const char* from);
void sig_op_set_to(SigOp* op, const char* to);
void sig_op_set_origin(SigOp* op, const char* origin);
void sig_op_set_user_pointer(SigOp* op, void* user);
sip_signalling_layer* sig_op_get_layer(const SigOp* op);
const char* sig_op_get_route(const SigOp* op);
const char* sig_op_get_proxy(const SigOp* op);
const char* sig_op_get_contact(const SigOp* op);
const char* sig_op_get_from(const SigOp* op);
const char* sig_op_get_to(const SigOp* op);
const char* sig_op_get_origin(const SigOp* op);
void* sig_op_get_user_pointer(const SigOp* op);
bool sig_op_auto_answer_asked(const SigOp* op);

// ---- Transports ----
// "udp", "tcp", "tls", "dtls"; none for other values.
const char* sig_transport_to_string(int transport);
// Case-insensitive; udp for unknown or absent text.
int sig_transport_from_string(const char* text);
