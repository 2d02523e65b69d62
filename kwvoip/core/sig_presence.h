// Presence in the signalling layer: SUBSCRIBE, NOTIFY and PUBLISH of the "presence" event package,
// the presence documents it writes (PIDF, XPIDF, the Microsoft XPIDF dialect) and the keyword
// reader of received ones.
//
// Runs on the core's thread; every call into the user agent is made under its lock.
#pragma once

#include <cstddef>

struct SigOp;
struct osip_message;
typedef struct osip_message osip_message_t;

// Document dialects: the process-wide one follows the last NOTIFY body that named a dialect.
enum SigPresenceDialect { SigDialectPidf = 0, SigDialectXpidf = 1, SigDialectMsXpidf = 2 };
// The system identifier that marks the Microsoft dialect (the published Microsoft SIP presence
// namespace URI).
extern const char* const SIG_MS_PRESENCE_URI;

int sig_presence_get_dialect();
void sig_presence_set_dialect(int dialect);

// Sizes of the documents of a NOTIFY and of a PUBLISH.
constexpr size_t SIG_NOTIFY_BODY_SIZE = 1000;
constexpr size_t SIG_PUBLISH_BODY_SIZE = 1024;

// Writes the document of |status| (signalling status) for |entity| in |dialect|, truncated to
// |size| (always terminated when size > 0). '&', '<' and '"' of the entity are escaped.
void sig_make_presence_body(int status, const char* entity, char* buf, size_t size, int dialect);
// The document of |status| (process-wide dialect) with the request's From URI as entity, set as
// the body with "application/pidf+xml" (PIDF) or "application/xpidf+xml".
void sig_add_presence_body(osip_message_t* request, int status);

// Reader: the status of a received body by keyword search (first hit wins); stays inside |len|.
int sig_presence_status_from_body(const char* body, size_t len);
// The dialect a received body names (1 XPIDF, 2 Microsoft), or |current| when it names none.
int sig_presence_dialect_from_body(const char* body, size_t len, int current);

// Outgoing operations (0, or -1 on failure).
int sig_subscribe_presence(SigOp* op, const char* from, const char* to);
int sig_unsubscribe(SigOp* op);
int sig_subscribe_accept(SigOp* op);
// Refuses the op's SUBSCRIBE with 403 (a 401 would need a challenge).
int sig_subscribe_decline(SigOp* op);
int sig_notify_presence(SigOp* op, int status, const char* message);
int sig_notify_presence_close(SigOp* op);
int sig_publish(SigOp* op, const char* from, const char* to, int status);

// Lists of the layer (first match in list order).
struct sip_signalling_layer;
SigOp* sig_find_out_subscription(sip_signalling_layer* layer, int sid);
SigOp* sig_find_in_subscription(sip_signalling_layer* layer, int nid);
SigOp* sig_find_in_subscription_by_call_id(sip_signalling_layer* layer, osip_message_t* request);
void sig_add_out_subscription(sip_signalling_layer* layer, SigOp* op);
void sig_add_in_subscription(sip_signalling_layer* layer, SigOp* op, osip_message_t* request);
void sig_remove_out_subscription(sip_signalling_layer* layer, SigOp* op);
void sig_remove_in_subscription(sip_signalling_layer* layer, SigOp* op);
