// The SIP user agent of the VoIP library: one context, its records, events and operations.
//
// Thread: every operation below runs with the UA lock held (sipua_context_lock), except the lock,
// wake-up and pipe functions, sipua_context_init, sipua_transport_listen, sipua_context_quit and
// sipua_event_wait/sipua_event_free. The worker thread (started by the first listen) runs the
// libosip2 transaction engine, the transaction callbacks, the dispatch and the release passes
// under the same lock. Records are plain C records owned by the context until released.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>

// Result codes shared by every operation.
enum {
  SIPUA_OK = 0,
  SIPUA_UNDEFINED_ERROR = -1,
  SIPUA_BADPARAMETER = -2,
  SIPUA_WRONG_STATE = -3,
  SIPUA_NOMEM = -4,
  SIPUA_SYNTAXERROR = -5,
  SIPUA_NOTFOUND = -6,
  SIPUA_NO_NETWORK = -10,
  SIPUA_UNKNOWN_HOST = -12,
  SIPUA_NETWORK_FATAL = -2000,
};

// Event types (numbers are fixed; the reserved ones are never raised).
enum sipua_event_type {
  SIPUA_EVENT_REG_OK = 1,
  SIPUA_EVENT_REG_FAILED = 2,
  SIPUA_EVENT_CALL_NEW = 5,
  SIPUA_EVENT_CALL_INVITE_IN_CALL = 6,
  SIPUA_EVENT_CALL_NO_ANSWER = 7,
  SIPUA_EVENT_CALL_PROCESSING = 8,
  SIPUA_EVENT_CALL_RINGING = 9,
  SIPUA_EVENT_CALL_ANSWERED = 10,
  SIPUA_EVENT_CALL_REDIRECTED = 11,
  SIPUA_EVENT_CALL_4XX = 12,
  SIPUA_EVENT_CALL_5XX = 13,
  SIPUA_EVENT_CALL_6XX = 14,
  SIPUA_EVENT_CALL_ACK = 15,
  SIPUA_EVENT_CALL_CANCELLED = 16,
  SIPUA_EVENT_CALL_GAVE_UP = 17,
  SIPUA_EVENT_INCALL_REQUEST = 18,
  SIPUA_EVENT_INCALL_PROCESSING = 19,
  SIPUA_EVENT_INCALL_2XX = 20,
  SIPUA_EVENT_INCALL_3XX = 21,
  SIPUA_EVENT_INCALL_4XX = 22,
  SIPUA_EVENT_INCALL_5XX = 23,
  SIPUA_EVENT_INCALL_6XX = 24,
  SIPUA_EVENT_CALL_BYE = 25,
  SIPUA_EVENT_CALL_RELEASED = 26,
  SIPUA_EVENT_OUTCALL_REQUEST = 27,
  SIPUA_EVENT_OUTCALL_PROCESSING = 28,
  SIPUA_EVENT_OUTCALL_2XX = 29,
  SIPUA_EVENT_OUTCALL_3XX = 30,
  SIPUA_EVENT_OUTCALL_4XX = 31,
  SIPUA_EVENT_OUTCALL_5XX = 32,
  SIPUA_EVENT_OUTCALL_6XX = 33,
  SIPUA_EVENT_SUBSCRIBE_NO_ANSWER = 36,
  SIPUA_EVENT_SUBSCRIBE_PROCESSING = 37,
  SIPUA_EVENT_SUBSCRIBE_2XX = 38,
  SIPUA_EVENT_SUBSCRIBE_3XX = 39,
  SIPUA_EVENT_SUBSCRIBE_4XX = 40,
  SIPUA_EVENT_SUBSCRIBE_5XX = 41,
  SIPUA_EVENT_SUBSCRIBE_6XX = 42,
  SIPUA_EVENT_SUBSCRIPTION_NOTIFY = 43,
  SIPUA_EVENT_SUBSCRIPTION_ENDED = 44,
  SIPUA_EVENT_INSUB_NEW = 45,
  SIPUA_EVENT_INSUB_ENDED = 46,
  SIPUA_EVENT_NOTIFY_2XX = 49,
  SIPUA_EVENT_NOTIFY_3XX = 50,
  SIPUA_EVENT_NOTIFY_4XX = 51,
  SIPUA_EVENT_NOTIFY_5XX = 52,
  SIPUA_EVENT_NOTIFY_6XX = 53,
  SIPUA_EVENT_COUNT = 54,
};

// Dialog record states.
enum {
  SIPUA_DIALOG_EMPTY = 0,
  SIPUA_DIALOG_TRYING = 2,
  SIPUA_DIALOG_QUEUED = 3,
  SIPUA_DIALOG_RINGING = 4,
  SIPUA_DIALOG_ESTABLISHED = 5,
  SIPUA_DIALOG_REDIRECTED = 6,
  SIPUA_DIALOG_AUTH_REQUIRED = 7,
  SIPUA_DIALOG_CLIENT_ERROR = 8,
  SIPUA_DIALOG_SERVER_ERROR = 9,
  SIPUA_DIALOG_GLOBAL_FAILURE = 10,
  SIPUA_DIALOG_TERMINATED = 11,
};

struct sipua_subscription;
struct sipua_notification;
struct sipua_publication;
struct sipua_auth_info;

// A dialog of a call or subscription; owned by its owner's dialog list.
struct sipua_dialog {
  int id;
  int state;
  osip_dialog_t *dialog;
  time_t session_timer_start;
  int session_timer_length;
  int refresher;
  time_t ok_retransmit_time;
  int ok_retransmit_count;
  osip_message_t *stored_200ok;
  osip_message_t *stored_ack;
  osip_list_t *in_transactions;
  osip_list_t *out_transactions;
  // The peer's BYE once answered over UDP: its transaction is gone and only its answer is kept
  // (by this identifier) until timer J; until then the dialog stands as with the transaction.
  int bye_answered_tid;
  int retry_count;
  sipua_dialog *next;
  sipua_dialog *prev;
};

// An INVITE-initiated call; owned by the context's list of calls.
struct sipua_call {
  int id;
  sipua_dialog *dialogs;
  osip_transaction_t *in_invite;
  osip_transaction_t *out_invite;
  int retry_count;
  void *app_ref;
  time_t expiry;
  sipua_call *next;
  sipua_call *prev;
  // Set when the call was ended before any provisional answer: a CANCEL leaves with the first
  // provisional answer, and a 2xx that arrives anyway is acknowledged and ended with a BYE.
  int hangup_pending;
  // Redirections followed for this call; a call redirected more often fails on its 3xx.
  int redirect_count;
};

// The user data of every transaction that belongs to a record.
struct sipua_link {
  sipua_dialog *dialog;
  sipua_call *call;
  sipua_subscription *subscription;
  sipua_notification *notification;
  // On a server transaction: the status of the final answer the agent queued to it (0 while none
  // is). Set when the answer is queued, before the engine sends it, so a CANCEL or a second answer
  // that comes in between sees the decision already taken.
  int final_status;
};

// Outgoing subscription: we sent SUBSCRIBE and receive NOTIFY. Owned by the context's list of
// subscriptions; zeroed at creation.
struct sipua_subscription {
  int id;
  int state;   // 1 pending, 2 active, 3 terminated (from the received NOTIFYs)
  int reason;  // reason of a terminated state
  int period;  // refresh period in seconds
  sipua_dialog *dialogs;
  int retry_count;
  osip_transaction_t *in_tr;
  osip_transaction_t *out_tr;  // the initial SUBSCRIBE
  sipua_subscription *next;
  sipua_subscription *prev;
};

// Incoming subscription: the peer subscribed, we answer and send NOTIFY. Owned by the
// context's list of incoming subscriptions; zeroed at creation.
struct sipua_notification {
  int id;
  int online_status;
  int state;   // 1 pending, 2 active, 3 terminated
  int reason;  // reason of a terminated state
  time_t expiry;
  sipua_dialog *dialogs;
  osip_transaction_t *in_tr;  // the initial SUBSCRIBE
  osip_transaction_t *out_tr;
  sipua_notification *next;
  sipua_notification *prev;
};

struct sipua_publication {
  int id;
  int period;
  char aor[256];
  char etag[64];
  osip_transaction_t *last_transaction;
  int retry_count;
  sipua_publication *next;
  sipua_publication *prev;
};

struct sipua_registration {
  int id;
  int period;
  char *aor;
  char *registrar;
  char *contact;
  char line[16];
  char qvalue[16];
  osip_transaction_t *last_transaction;
  int retry_count;
  struct sockaddr_storage dest_addr;
  int dest_addr_len;
  // Replaced while its REGISTER was in progress: unregistered once that REGISTER is bound.
  int unregister_pending;
  sipua_registration *next;
  sipua_registration *prev;
};

struct sipua_event {
  int type;
  char text[256];
  void *app_ref;
  osip_message_t *request;
  osip_message_t *response;
  osip_message_t *ack;
  int tr_id;
  int did;
  int reg_id;
  int cid;
  int sub_id;
  int insub_id;
  int sub_state;
  int sub_reason;
};

// DNS (RFC 3263 / RFC 2782) records.
struct sipua_srv_entry {
  char target[512];
  int priority;
  int weight;
  int weight_draw;
  int port;
};

struct sipua_srv_record {
  char name[512];
  int srv_state;
  int index;
  sipua_srv_entry entries[10];
};

enum {
  SIPUA_NAPTR_NONE = 0,
  SIPUA_NAPTR_QUERYING = 1,
  SIPUA_NAPTR_NAPTR_DONE = 2,
  SIPUA_NAPTR_SRV_QUERYING = 3,
  SIPUA_NAPTR_SRV_DONE = 4,
  SIPUA_NAPTR_RETRY_LATER = 5,
  SIPUA_NAPTR_NOT_SUPPORTED = 6,
};

struct sipua_naptr_record {
  char domain[512];
  int naptr_state;
  int keep_in_cache;
  sipua_srv_record sipudp;
  sipua_srv_record siptcp;
  sipua_srv_record siptls;
  sipua_srv_record sipdtls;
  sipua_srv_record sipsctp;
};

struct sipua_dns_cache_entry {
  char host[1024];
  char ip[256];
};

struct sipua_account_info {
  char proxy[1024];
  char nat_ip[256];
  int nat_port;
};

// One credentials record of the context's list. Texts hold at most 49 characters.
struct sipua_auth_info {
  char username[50];
  char userid[50];
  char passwd[50];
  char ha1[50];
  char realm[50];
  sipua_auth_info *next;
  sipua_auth_info *prev;
};

struct sipua_challenge_entry {
  char call_id[64];
  osip_www_authenticate_t *challenge;
  char cnonce[64];
  int nc;
  int answer_code;
};

struct sipua_pipe {
  int pipes[2];
};

// A transport: settings and a table of eleven operations.
struct sipua_transport {
  int enabled;
  int port;
  char name[10];
  char interface[20];
  int protocol;
  int family;
  int secure;
  int reliable;
  int (*init)();
  int (*release)();
  int (*open)();
  int (*add_to_sets)(fd_set *rd, fd_set *wr, int *max_fd);
  int (*read_messages)(fd_set *rd, fd_set *wr);
  int (*send_message)(osip_transaction_t *tr, osip_message_t *sip, const char *host, int port, int out_socket);
  int (*keep_alive)();
  int (*set_socket)(int sock);
  int (*set_masquerade)(const char *host, int port);
  int (*get_masquerade)(char *host, int hsize, char *port, int psize);
  int (*invalidate_connections)();
};

extern sipua_transport sipua_udp;
extern sipua_transport sipua_tcp;
extern sipua_transport sipua_tls;

typedef void (*sipua_message_hook)(osip_message_t *sip, int incoming);

// The process-wide context record.
struct sipua_context {
  sipua_transport *transport;
  char transport_name[10];
  char *user_agent;
  sipua_call *calls;
  sipua_subscription *subscriptions;
  sipua_notification *insubscriptions;
  osip_list_t unrelated;
  sipua_registration *registrations;
  sipua_publication *publications;
  pthread_cond_t *condition;
  pthread_mutex_t *lock;
  osip_t *engine;
  volatile int stop;
  pthread_t *worker;
  sipua_pipe *worker_pipe;
  sipua_pipe *event_pipe;
  osip_fifo_t *events;
  sipua_auth_info *credentials;
  int keepalive_period;
  int learn_port;
  int http_port;
  char http_proxy[256];
  char http_outbound_proxy[256];
  int dont_send_101;
  int use_rport;
  int dns_capabilities;
  int dscp;
  int register_with_date;
  char ipv4_for_gateway[256];
  char ipv6_for_gateway[256];
  char event_package[256];
  sipua_dns_cache_entry dns_entries[10];
  sipua_account_info account_entries[10];
  sipua_challenge_entry challenges[100];
  // Operator value OP of AKA (option 16); AKA challenges are refused while it is unset.
  unsigned char aka_op[16];
  int aka_op_set;
  sipua_message_hook hook;
};

extern sipua_context sipua_ctx;

// ---- Context, start-up and worker thread ----
int sipua_context_init();
void sipua_context_quit();
int sipua_transport_listen(int protocol, const char *addr, int port, int family, int secure);
int sipua_option_set(int option, const void *value);
int sipua_context_lock();
int sipua_context_unlock();
int sipua_context_trylock();
int sipua_worker_wakeup();
int sipua_event_wakeup();
// A descriptor that turns readable when an event is queued (-1 before the context starts): a
// program's own loop can wait on it beside its other inputs instead of polling on a period.
int sipua_event_fd();
void sipua_user_agent_set(const char *text);
void sipua_ipv6_enable(int flag);
int sipua_ipv6_enabled();
int sipua_local_ip_guess(int family, char *buf, int size);
int sipua_socket_set_ipv6_only(int sock);
int sipua_transaction_init(osip_transaction_t **out, osip_fsm_type_t kind, osip_t *engine, osip_message_t *sip);
int sipua_transaction_find(int tid, osip_transaction_t **out);
// Identifiers: a record (call, subscription, incoming subscription) without one gets the next, and
// so do its dialogs; a dialog whose SIP dialog has ended gets -1. Each event updates the records it
// touches; the no-argument form passes over every record.
void sipua_ids_update(sipua_call *call);
void sipua_ids_update(sipua_subscription *sub);
void sipua_ids_update(sipua_notification *notif);
void sipua_ids_update(sipua_dialog *dialog);
void sipua_ids_update();
void sipua_transaction_list_kill(osip_list_t *list);
int sipua_worker_step();
void sipua_keepalive_tick();
// Test seam: the identifier counter of calls, subscriptions and dialogs.
int sipua_ids_counter();
void sipua_ids_counter_set(int value);

sipua_pipe *sipua_pipe_new();
int sipua_pipe_close(sipua_pipe *p);
int sipua_pipe_write(sipua_pipe *p, const void *buf, int len);
int sipua_pipe_read(sipua_pipe *p, void *buf, int size);
int sipua_pipe_read_fd(sipua_pipe *p);

// ---- Events ----
int sipua_event_init(sipua_event **out, int type);
int sipua_event_copy_messages(sipua_event *je, osip_transaction_t *tr);
sipua_event *sipua_event_new_for_call(int type, sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr);
sipua_event *sipua_event_new_for_subscription(int type, sipua_subscription *sub, sipua_dialog *dialog,
                                              osip_transaction_t *tr);
sipua_event *sipua_event_new_for_notification(int type, sipua_notification *notif, sipua_dialog *dialog,
                                              osip_transaction_t *tr);
sipua_event *sipua_event_new_for_registration(int type, sipua_registration *reg, osip_transaction_t *tr);
sipua_event *sipua_event_new(int type, osip_transaction_t *tr);
void sipua_event_report(sipua_event *je);
int sipua_event_enqueue(sipua_event *je);
void sipua_event_report_call(int type, sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr);
sipua_event *sipua_event_wait(int seconds, int milliseconds);
void sipua_event_free(sipua_event *je);
const char *sipua_event_text(int type);
// Automatic actions: resend a 2xx whose ACK has not arrived (one pass).
void sipua_lost_200ok_retransmit();

// ---- Local address and DNS ----
int get_output_if(char *buf, int size);
int get_output_if_v6(char *buf, int size);
int _sipua_default_gateway_with_getifaddrs(int family, char *buf, int size);
int sipua_local_ip_find(int family, char *buf, int size);
int sipua_get_addrinfo(struct addrinfo **out, const char *host, int port, int protocol);
// As sipua_get_addrinfo, but a name is never looked up on the calling thread: its answer comes from
// a look-up run on a thread of its own. 1 while the first look-up of the name is under way (the
// caller tries again later), SIPUA_UNKNOWN_HOST when the name has no address.
int sipua_get_addrinfo_nowait(struct addrinfo **out, const char *host, int port, int protocol);
int sipua_dns_lookup_for_message(osip_message_t *sip, sipua_naptr_record **out);
sipua_naptr_record *sipua_dnsutils_naptr(const char *domain, const char *service, const char *transport,
                                         int cache_mode);
int sipua_dnsutils_naptr_lookup(sipua_naptr_record *rec, const char *domain);
int sipua_naptr_resolve_srv(sipua_naptr_record *rec);
int sipua_srv_query(sipua_srv_record *srv);
void sipua_srv_sort(sipua_srv_record *srv, int count);
int sipua_srv_rotate(sipua_srv_record *srv);
void sipua_naptr_free(sipua_naptr_record *rec);
int sipua_naptr_poll(sipua_naptr_record *rec, int force);
ssize_t sipua_sendto(int s, const void *buf, size_t len, int flags, const struct sockaddr *to, socklen_t tolen);
ssize_t sipua_recvfrom(int s, void *buf, size_t len, int flags, struct sockaddr *from, socklen_t *fromlen);
int sipua_select(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, struct timeval *tv);
// Test seams: answer DNS queries from a function instead of the network, or ask one server.
typedef int (*sipua_dns_query_fn)(const char *name, int type, unsigned char *answer, int anslen);
void sipua_dns_set_query_hook(sipua_dns_query_fn fn);
int sipua_dns_set_server(const char *ipv4, int port);
// Empties the NAPTR cache (records made for the cache are freed). For tests and restart.
void sipua_dns_cache_clear();

// ---- Transports ----
int sipua_udp_learn_port_from_via(osip_message_t *sip);
int sipua_udp_fix_contacts(osip_message_t *sip);
// Test seam: the UDP socket (or -1).
int sipua_udp_socket();

// ---- TLS settings (the client and server certificate files and the trusted roots) ----
struct sipua_tls_context {
  char spare_file[1024];
  char dh_param[1024];
  char root_ca[1024];
  char client_key[1024];
  char client_passwd[1024];
  char client_cert[1024];
  char server_key[1024];
  char server_passwd[1024];
  char server_cert[1024];
};
// Stores the settings every later connection uses: 0; -5 for a certificate without its key or a
// key without its certificate; -3 for a key without its password.
int sipua_tls_set_context(const sipua_tls_context *ctx);
// Chain verification and host-name check of servers; both on from the start.
int sipua_tls_set_verify(int on);
int sipua_tls_set_verify_host(int on);

// ---- Request building ----
int sipua_request_build_out_of_dialog(osip_message_t **out, const char *method, const char *to,
                                      const char *transport, const char *from, const char *proxy);
int sipua_request_build_register(sipua_registration *reg, osip_message_t **out, const char *transport,
                                 const char *from, const char *proxy, const char *contact, int expires);
int sipua_request_build_publish(osip_message_t **out, const char *to, const char *from, const char *route);
int sipua_request_build_in_dialog(osip_message_t **out, const char *method, osip_dialog_t *dialog,
                                  const char *transport);
int sipua_request_build_bye(osip_message_t **out, osip_dialog_t *dialog, const char *transport);
int sipua_request_build_cancel(osip_message_t **out, osip_message_t *invite);
int sipua_dialog_fill_route_set(osip_dialog_t *dialog, osip_message_t *request);
int sipua_request_add_via(osip_message_t *request, const char *transport, const char *local_ip);
int sipua_request_add_contact(osip_message_t *request);
const char *sipua_message_transport_protocol(osip_message_t *sip);
char *sipua_random_number_text();
char *sipua_from_tag_new();
char *sipua_to_tag_new();
unsigned int sipua_via_branch_new();
int sipua_random_number_fill(char *buf, int size);

// ---- Responses and sending ----
int sipua_response_build_default(osip_message_t **out, osip_dialog_t *dialog, int status, osip_message_t *request);
int sipua_response_complete_dialog(osip_message_t *response, osip_message_t *request);
int sipua_call_answer_invite(sipua_call *call, sipua_dialog *dialog, int status, osip_message_t **answer, int send);
int sipua_message_send_answer(int tid, int status, osip_message_t *answer);
int sipua_send_message(osip_transaction_t *tr, osip_message_t *sip, char *host, int port, int out_socket);
void sipua_transaction_queue(osip_transaction_t *tr, osip_message_t *sip);

// ---- Records and lookups ----
int sipua_registration_init(sipua_registration **out, const char *aor, const char *registrar, const char *contact);
void sipua_registration_free(sipua_registration *reg);
int sipua_registration_find_by_transaction(sipua_registration **out, osip_transaction_t *tr);
int sipua_registration_find_by_id(sipua_registration **out, int id);
int sipua_call_init(sipua_call **out);
int sipua_call_find(int id, sipua_call **out);
void sipua_call_set_expiry(sipua_call *call);
void sipua_call_forget_dialog(sipua_call *call, sipua_dialog *dialog);
void sipua_call_free(sipua_call *call);
int sipua_call_remove_transaction(osip_transaction_t *tr, sipua_call *call);
osip_transaction_t *sipua_find_last_in_transaction(sipua_call *call, sipua_dialog *dialog, const char *method);
// Whether the peer's BYE reached the dialog (its transaction, or only its kept answer).
bool sipua_dialog_bye_received(sipua_call *call, sipua_dialog *dialog);
osip_transaction_t *sipua_find_last_out_transaction(sipua_call *call, sipua_dialog *dialog, const char *method);
osip_transaction_t *sipua_find_last_transaction(sipua_call *call, sipua_dialog *dialog, const char *method);
osip_transaction_t *sipua_find_last_in_invite(sipua_call *call, sipua_dialog *dialog);
osip_transaction_t *sipua_find_last_out_invite(sipua_call *call, sipua_dialog *dialog);
osip_transaction_t *sipua_find_last_invite(sipua_call *call, sipua_dialog *dialog);
int sipua_cancel_matches_invite(osip_transaction_t *tr, osip_message_t *cancel);
char *sipua_strdup_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Test seam: the registration identifier counter.
void sipua_registration_counter_set(int value);

// ---- Call and dialog records, transaction callbacks ----
sipua_link *sipua_link_new(sipua_call *call, sipua_dialog *dialog, sipua_subscription *sub,
                           sipua_notification *notif);
void sipua_link_free(osip_transaction_t *tr);
int sipua_dialog_new_as_uac(sipua_dialog **out, osip_message_t *sip);
int sipua_dialog_new_as_uas(sipua_dialog **out, osip_message_t *request, osip_message_t *answer);
void sipua_dialog_free(sipua_dialog *dialog);
void sipua_dialog_set_state(sipua_dialog *dialog, int state);
int sipua_dialog_store_200ok(sipua_dialog *dialog, osip_message_t *answer);
void sipua_dialog_delete_early(sipua_dialog *dialog);
int sipua_call_dialog_find(int did, sipua_call **call, sipua_dialog **dialog);
int sipua_notification_dialog_find(int did, sipua_notification **notif, sipua_dialog **dialog);
int sipua_subscription_dialog_find(int id, sipua_subscription **sub, sipua_dialog **dialog);
int sipua_callbacks_install(osip_t *engine);
void sipua_registration_report_failure(osip_transaction_t *tr, osip_message_t *response);
int sipua_registration_expires_from_contacts(sipua_registration *reg, osip_transaction_t *tr, osip_message_t *ok);
void sipua_invite_2xx_received(osip_transaction_t *tr, osip_message_t *ok);
void sipua_subscribe_2xx_received(osip_transaction_t *tr, osip_message_t *ok);

// ---- Subscriptions (ours) and incoming subscriptions ----
int sipua_subscription_new(sipua_subscription **out);
// Frees the record, its dialogs, and parks its first transactions; unlinking is the caller's.
void sipua_subscription_free(sipua_subscription *sub);
// -1 when the SUBSCRIBE has no Contact with a URI.
int sipua_notification_new(sipua_notification **out, osip_message_t *subscribe);
void sipua_notification_free(sipua_notification *notif);
int sipua_subscription_period_update(sipua_subscription *sub, osip_message_t *sip);
int sipua_notification_expires_update(sipua_notification *notif, osip_message_t *subscribe);
void sipua_notification_expires_header_add(sipua_notification *notif, osip_message_t *answer);
osip_transaction_t *sipua_subscription_last_subscribe(sipua_subscription *sub, sipua_dialog *dialog);
osip_transaction_t *sipua_notification_last_subscribe(sipua_notification *notif, sipua_dialog *dialog);
osip_transaction_t *sipua_notification_last_notify(sipua_notification *notif, sipua_dialog *dialog);
int sipua_subscription_find_by_tid(int tid, sipua_subscription **sub, sipua_dialog **dialog,
                                   osip_transaction_t **tr);
int sipua_insubscription_find_by_tid(int tid, sipua_notification **notif, sipua_dialog **dialog,
                                     osip_transaction_t **tr);
int sipua_subscribe_build_initial(osip_message_t **out, const char *to, const char *from, const char *route,
                                  const char *event, int expires);
// The new subscription's identifier, or a negative code. The request belongs to the call.
int sipua_subscribe_send_initial(osip_message_t *request);
// A refresh (or, with Expires 0, the end) of our subscription in its dialog; the request belongs to
// the send call except when the dialog id is not positive.
int sipua_subscribe_build_refresh(int did, osip_message_t **out);
int sipua_subscribe_send_refresh(int did, osip_message_t *request);
int sipua_insubscription_build_answer(int tid, int status, osip_message_t **out);
int sipua_insubscription_send_answer(int tid, int status, osip_message_t *answer);
// A bare provisional (creating the dialog record when none exists) or final answer to the last
// incoming SUBSCRIBE of a subscription.
int sipua_insubscription_answer_provisional(sipua_notification *notif, sipua_dialog *dialog, int status);
int sipua_insubscription_answer_failure(sipua_notification *notif, sipua_dialog *dialog, int status);
int sipua_insubscription_build_notify(int did, int state, int reason, osip_message_t **out);
int sipua_insubscription_build_request(int did, const char *method, osip_message_t **out);
int sipua_insubscription_send_request(int did, osip_message_t *request);
void sipua_publication_free(sipua_publication *pub);

// ---- Registration API ----
sipua_registration *sipua_registration_find(int id);
int sipua_register_build_initial_qvalue(const char *aor, const char *registrar, const char *contact, int expires,
                                        const char *qvalue, osip_message_t **out);
int sipua_register_build_initial(const char *aor, const char *registrar, const char *contact, int expires,
                                 osip_message_t **out);
int sipua_register_build_refresh(int id, int expires, osip_message_t **out);
int sipua_register_send(int id, osip_message_t *request);
int sipua_register_build(sipua_registration *reg, osip_message_t **out);
int sipua_date_header_add(osip_message_t *request);
void sipua_registrations_expire_all();

// ---- Automatic actions and retries ----
enum { SIPUA_MAX_RETRIES = 3, SIPUA_MAX_REDIRECTS = 5 };
int sipua_default_action(sipua_event *je);
int sipua_event_retry_with_auth(sipua_event *je);
int sipua_event_redirect(sipua_event *je);
void sipua_automatic_refresh();
void sipua_automatic_action();
int sipua_transaction_retry_with_auth(sipua_dialog *dialog, osip_transaction_t **tr, int *retry);
int sipua_publication_retry(sipua_dialog *dialog, osip_transaction_t **tr, int *retry);
int sipua_via_branch_renew(osip_message_t *request);
int sipua_registration_retry_with_auth(sipua_event *je);
int sipua_call_retry_with_auth(sipua_event *je);
int sipua_subscribe_retry_by_tid(sipua_event *je);
int sipua_insubscription_retry_by_tid(sipua_event *je);
int sipua_publication_retry_by_tid(sipua_event *je);
int sipua_call_redirect(sipua_event *je);
int sipua_call_retry_request(sipua_call *call, sipua_dialog *dialog, osip_transaction_t *tr);
int sipua_subscribe_automatic_refresh(sipua_subscription *sub, sipua_dialog *dialog, osip_transaction_t *tr);
int sipua_subscribe_retry_with_auth(sipua_subscription *sub, sipua_dialog *dialog, osip_transaction_t *tr);
int sipua_insubscription_retry_with_auth(sipua_notification *notif, sipua_dialog *dialog, osip_transaction_t *tr);

// ---- PUBLISH and publications ----
int sipua_publish_build(osip_message_t **out, const char *to, const char *from, const char *route, const char *event,
                        const char *expires, const char *content_type, const char *body);
int sipua_publish_send(osip_message_t *request, const char *aor);
int sipua_publication_new(sipua_publication **out, const char *aor, const char *expires);
int sipua_publication_find_by_transaction(sipua_publication **out, osip_transaction_t *tr, osip_message_t *answer);
int sipua_publication_find_by_aor(sipua_publication **out, const char *aor);
int sipua_publication_find_by_tid(sipua_publication **out, int tid);

// ---- Credentials, digest and AKA authentication ----
enum { MAX_SIPUA_HTTP_AUTH = 100 };
int sipua_auth_info_add(const char *username, const char *userid, const char *passwd, const char *ha1,
                        const char *realm);
int sipua_auth_info_clear();
sipua_auth_info *sipua_auth_info_find(const char *username, const char *realm);
int sipua_auth_credentials_add(osip_message_t *request, osip_message_t *answer);
int sipua_auth_build_authorization(osip_www_authenticate_t *challenge, const char *uri, const char *username,
                                   const char *passwd, const char *ha1, osip_authorization_t **out,
                                   const char *method, const char *cnonce, int nonce_count);
int sipua_auth_build_proxy_authorization(osip_proxy_authenticate_t *challenge, const char *uri,
                                         const char *username, const char *passwd, const char *ha1,
                                         osip_proxy_authorization_t **out, const char *method, const char *cnonce,
                                         int nonce_count);
int sipua_challenge_store(const char *call_id, osip_www_authenticate_t *challenge, int answer_code);
int sipua_challenge_remove(const char *call_id);
// A fresh client nonce: 16 lower-case hexadecimal digits from the system's CSPRNG (17 bytes with NUL).
int sipua_cnonce_new(char *out, size_t size);
void sipua_hex_digest(const unsigned char digest[16], char out[33]);
void sipua_digest_ha1(const char *username, const char *realm, const char *secret, char out[33]);
void sipua_digest_response(const char *ha1, const char *nonce, const char *nc, const char *cnonce, const char *qop,
                           int aka, const char *method, const char *uri, char out[33]);
// The AKA password for a nonce (RFC 3310); -1 when the network fails authentication, the nonce is too
// short, the key is over 16 bytes or no operator value is set. out holds at least 81 characters.
int sipua_aka_password(const char *passwd, const char *nonce, int version, char *out, size_t out_size);
unsigned char *sipua_base64_decode(const char *text, int len, int *out_len);
int sipua_aes_encrypt(const unsigned char key[16], const unsigned char in[16], unsigned char out[16]);
void sipua_milenage_opc(const unsigned char k[16], const unsigned char op[16], unsigned char opc[16]);
int sipua_milenage_f1(const unsigned char opc[16], const unsigned char k[16], const unsigned char rand[16],
                      const unsigned char sqn[6], const unsigned char amf[2], unsigned char mac_a[8]);
int sipua_milenage_f2345(const unsigned char opc[16], const unsigned char k[16], const unsigned char rand[16],
                         unsigned char res[8], unsigned char ck[16], unsigned char ik[16], unsigned char ak[6]);

// ---- OPTIONS and the SDP of a message ----
int sipua_options_build(osip_message_t **out, const char *to, const char *from, const char *route);
int sipua_options_send(osip_message_t *request);
int sipua_options_build_answer(int tid, int status, osip_message_t **out);
int sipua_options_send_answer(int tid, int status, osip_message_t *answer);
sdp_message_t *sipua_message_sdp_get(osip_message_t *sip);
// Parses at most len bytes of an SDP text (it may lack a terminating zero); nullptr when it is not SDP.
sdp_message_t *sipua_sdp_parse(const char *text, size_t len);

// ---- Call API ----
int sipua_call_build_initial_invite(osip_message_t **out, const char *to, const char *from, const char *route,
                                    const char *subject);
int sipua_call_send_initial_invite(osip_message_t *invite);
int sipua_call_build_ack(int did, osip_message_t **out);
int sipua_call_send_ack(int did, osip_message_t *ack);
int sipua_call_build_request(int did, const char *method, osip_message_t **out);
int sipua_call_build_info(int did, osip_message_t **out);
int sipua_call_build_update(int did, osip_message_t **out);
int sipua_call_build_notify(int did, int subscription_state, osip_message_t **out);
int sipua_call_send_request(int did, osip_message_t *request);
int sipua_call_build_answer(int tid, int status, osip_message_t **out);
int sipua_call_send_answer(int tid, int status, osip_message_t *answer);
int sipua_call_terminate(int cid, int did);
int sipua_call_find_by_replaces(const char *replaces);
int sipua_call_transaction_find(int tid, sipua_call **call, sipua_dialog **dialog, osip_transaction_t **tr);
// Test seam: seconds added to the clock of the release passes and record times.
void sipua_clock_advance_for_testing(int seconds);

// ---- Incoming messages ----
int sipua_network_read(int max_messages, int seconds, int useconds);
int _sipua_handle_incoming_message(const char *buf, size_t len, int sock, const char *host, int port);

// ---- Intrusive list helpers for the records above ----
template <typename T>
inline void sipua_list_add_head(T *&head, T *rec) {
  rec->prev = nullptr;
  rec->next = head;
  if (head != nullptr) head->prev = rec;
  head = rec;
}

template <typename T>
inline void sipua_list_unlink(T *&head, T *rec) {
  if (rec->prev != nullptr) rec->prev->next = rec->next;
  else if (head == rec) head = rec->next;
  if (rec->next != nullptr) rec->next->prev = rec->prev;
  rec->next = nullptr;
  rec->prev = nullptr;
}
