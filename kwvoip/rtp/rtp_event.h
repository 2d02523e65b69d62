// Session signals, pointer lists, rtp_event records and the thread-safe rtp_event_queue.
#pragma once

#include <pthread.h>
#include <sys/socket.h>

#include <cstdint>

#include "kwvoip/rtp/msgb.h"

struct rtp_session;

struct ptr_list {
  ptr_list* next;
  ptr_list* prev;
  void* data;
};

ptr_list* ptr_list_append(ptr_list* head, void* data);
ptr_list* ptr_list_remove(ptr_list* head, void* data);
ptr_list* ptr_list_remove_node(ptr_list* head, ptr_list* node);
void ptr_list_free(ptr_list* head);

// A signal callback: the owning session, the emitted arguments (0 when not given) and the
// user data given at connection. Runs on the emitting thread.
typedef void (*rtp_signal_cb)(rtp_session* session, uintptr_t arg1, uintptr_t arg2, void* user_data);

constexpr int RTP_SIGNAL_MAX_CALLBACKS = 5;

struct session_signal {
  rtp_session* session;
  const char* name;
  rtp_signal_cb callbacks[RTP_SIGNAL_MAX_CALLBACKS];
  void* user_data[RTP_SIGNAL_MAX_CALLBACKS];
  int count;
};

// Clears the signal, names it and appends it to *list.
void session_signal_init(session_signal* sig, rtp_session* session, const char* name, ptr_list** list);
int session_signal_add(session_signal* sig, rtp_signal_cb cb, void* user_data);  // -1 when full
void session_signal_emit(session_signal* sig);
void session_signal_emit1(session_signal* sig, uintptr_t arg);
void session_signal_emit2(session_signal* sig, uintptr_t arg1, uintptr_t arg2);

enum {
  RTP_EVENT_STUN_PACKET_RECEIVED = 1,
  RTP_EVENT_TELEPHONE_EVENT = 3,
  RTP_EVENT_RTCP_PACKET_RECEIVED = 4,
};

struct rtp_endpoint {
  socklen_t addrlen;
  struct sockaddr_storage addr;
};

rtp_endpoint* rtp_endpoint_new(const struct sockaddr* addr, socklen_t len);  // NULL above 128 bytes
rtp_endpoint* rtp_endpoint_dup(const rtp_endpoint* ep);
void rtp_endpoint_free(rtp_endpoint* ep);

struct rtp_event_data {
  msgb* packet;
  rtp_endpoint* ep;
  int info;  // telephone-event number for type 3
};

// An event is a message block holding the type word followed by rtp_event_data.
typedef msgb rtp_event;
rtp_event* rtp_event_new(int type);
int rtp_event_type(const rtp_event* ev);
rtp_event_data* rtp_event_data_of(rtp_event* ev);
rtp_event* rtp_event_dup(rtp_event* ev);
void rtp_event_free(rtp_event* ev);

// A queue of events filled by receive paths and emptied on the consumer's thread; its mutex
// guards only put and get.
struct rtp_event_queue {
  _queue q;
  pthread_mutex_t mutex;
};

rtp_event_queue* rtp_event_queue_new();
void rtp_event_queue_put(rtp_event_queue* q, rtp_event* ev);
rtp_event* rtp_event_queue_get(rtp_event_queue* q);
void rtp_event_queue_flush(rtp_event_queue* q);
void rtp_event_queue_free(rtp_event_queue* q);
