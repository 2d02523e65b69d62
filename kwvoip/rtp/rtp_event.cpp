// Session signals, pointer lists, events and event queues.
#include "kwvoip/rtp/rtp_event.h"

#include <cstring>

#include "kwvoip/rtp/rtp_port.h"

// Provides the means by which a session reports what happens: signals call their registered
// callbacks directly on the emitting thread, while queues carry events to another thread under a
// mutex. Events are message blocks that own a packet and an endpoint, released with the last
// reference. The pointer lists hold borrowed data, and functions that add or remove return the
// head, which the caller must store.
ptr_list* ptr_list_append(ptr_list* head, void* data) {
  auto* node = static_cast<ptr_list*>(rtp_mem_alloc_zeroed(sizeof(ptr_list)));
  node->data = data;
  if (head == nullptr) return node;
  ptr_list* tail = head;
  while (tail->next != nullptr) tail = tail->next;
  tail->next = node;
  node->prev = tail;
  return head;
}

// node must belong to this list. Only the node is freed, not its data, and the returned head
// differs from the old one when the first node goes.
ptr_list* ptr_list_remove_node(ptr_list* head, ptr_list* node) {
  if (node->prev != nullptr) node->prev->next = node->next; else head = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  rtp_mem_free(node);
  return head;
}

// Removes just the first match and returns at once, since the node the loop stands on has been
// freed. Without a match the list is unchanged.
ptr_list* ptr_list_remove(ptr_list* head, void* data) {
  for (ptr_list* n = head; n != nullptr; n = n->next)
    if (n->data == data) return ptr_list_remove_node(head, n);
  return head;
}

void ptr_list_free(ptr_list* list) {
  RTP_RETURN_IF_FAIL(list);
  while (list != nullptr) {
    // Read before the node is freed, because the link lives inside it.
    ptr_list* next = list->next;
    rtp_mem_free(list);
    list = next;
  }
}

// Must run before session_signal_add, as it wipes registered callbacks. The list and the signal
// keep the given pointers, so sig must stay in place while listed and name must outlive it.
void session_signal_init(session_signal* sig, rtp_session* session, const char* name, ptr_list** list) {
  memset(sig, 0, sizeof(*sig));
  sig->session = session;
  sig->name = name;
  if (list != nullptr) *list = ptr_list_append(*list, sig);
}

// Doesn't look for duplicates: a callback added twice runs twice.
int session_signal_add(session_signal* sig, rtp_signal_cb cb, void* user_data) {
  if (sig->count >= RTP_SIGNAL_MAX_CALLBACKS) return -1;
  sig->callbacks[sig->count] = cb;
  sig->user_data[sig->count] = user_data;
  sig->count++;
  return 0;
}

// Runs callbacks in the order they were added. The count is read on each pass, so one added by a
// running callback is still called in this round.
void session_signal_emit2(session_signal* sig, uintptr_t arg1, uintptr_t arg2) {
  for (int i = 0; i < sig->count; ++i) sig->callbacks[i](sig->session, arg1, arg2, sig->user_data[i]);
}
void session_signal_emit1(session_signal* sig, uintptr_t arg) { session_signal_emit2(sig, arg, 0); }
void session_signal_emit(session_signal* sig) { session_signal_emit2(sig, 0, 0); }

// A null addr with a valid len gives an endpoint of that length whose address is all zero.
rtp_endpoint* rtp_endpoint_new(const struct sockaddr* addr, socklen_t len) {
  if (len > sizeof(sockaddr_storage)) return nullptr;
  auto* ep = static_cast<rtp_endpoint*>(rtp_mem_alloc_zeroed(sizeof(rtp_endpoint)));
  ep->addrlen = len;
  if (addr != nullptr && len > 0) memcpy(&ep->addr, addr, len);
  return ep;
}

rtp_endpoint* rtp_endpoint_dup(const rtp_endpoint* ep) {
  if (ep == nullptr) return nullptr;
  auto* d = static_cast<rtp_endpoint*>(rtp_mem_alloc(sizeof(rtp_endpoint)));
  // The record holds no pointers, so a flat copy is fully independent.
  memcpy(d, ep, sizeof(*d));
  return d;
}

void rtp_endpoint_free(rtp_endpoint* ep) { rtp_mem_free(ep); }

namespace {
// Two 32-bit words precede the data: the type and one left zero. They place the pointers at offset
// 8, a multiple of their size.
constexpr int kEventSize = static_cast<int>(sizeof(int32_t) * 2 + sizeof(rtp_event_data));
rtp_event_data* data_part(rtp_event* ev) {
  // Counts from the buffer's base, so a moved read position does not matter.
  return reinterpret_cast<rtp_event_data*>(ev->b_datap->db_base + sizeof(int32_t) * 2);
}
}  // namespace

rtp_event* rtp_event_new(int type) {
  rtp_event* ev = msgb_alloc(kEventSize, 0);
  // Zeroing also sets packet and ep to null, so an event that was never filled can be duplicated
  // or freed.
  memset(ev->b_wptr, 0, kEventSize);
  auto type_word = static_cast<int32_t>(type);
  memcpy(ev->b_wptr, &type_word, sizeof(type_word));
  ev->b_wptr += kEventSize;
  return ev;
}

int rtp_event_type(const rtp_event* ev) {
  int32_t t;
  memcpy(&t, ev->b_datap->db_base, sizeof(t));
  return t;
}

rtp_event_data* rtp_event_data_of(rtp_event* ev) { return data_part(ev); }

// Copies the packet chain and the endpoint too, so original and copy can be freed independently
// and in either order.
rtp_event* rtp_event_dup(rtp_event* ev) {
  rtp_event* d = rtp_event_new(rtp_event_type(ev));
  rtp_event_data* from = data_part(ev);
  rtp_event_data* to = data_part(d);
  to->packet = from->packet != nullptr ? msgb_copy_chain(from->packet) : nullptr;
  to->ep = rtp_endpoint_dup(from->ep);
  to->info = from->info;
  return d;
}

void rtp_event_free(rtp_event* ev) {
  if (ev == nullptr) return;
  // Only the last holder of the shared buffer releases the packet and endpoint; an earlier release
  // would leave the others with dangling pointers.
  if (ev->b_datap->db_ref.load() == 1) {
    rtp_event_data* d = data_part(ev);
    if (d->packet != nullptr) msgb_free_chain(d->packet);
    rtp_endpoint_free(d->ep);
    d->packet = nullptr;
    d->ep = nullptr;
  }
  msgb_free(ev);
}

rtp_event_queue* rtp_event_queue_new() {
  auto* q = static_cast<rtp_event_queue*>(rtp_mem_alloc_zeroed(sizeof(rtp_event_queue)));
  msgb_queue_init(&q->q);
  pthread_mutex_init(&q->mutex, nullptr);
  return q;
}

void rtp_event_queue_put(rtp_event_queue* q, rtp_event* ev) {
  pthread_mutex_lock(&q->mutex);
  msgb_queue_put(&q->q, ev);
  pthread_mutex_unlock(&q->mutex);
}

// Doesn't wait: an empty queue gives null, which ends the flush loop. The caller must free the
// event it gets.
rtp_event* rtp_event_queue_get(rtp_event_queue* q) {
  pthread_mutex_lock(&q->mutex);
  rtp_event* ev = msgb_queue_get(&q->q);
  pthread_mutex_unlock(&q->mutex);
  return ev;
}

// Locks once per event, so events are freed outside the mutex and those added meanwhile are
// removed as well.
void rtp_event_queue_flush(rtp_event_queue* q) {
  rtp_event* ev;
  while ((ev = rtp_event_queue_get(q)) != nullptr) rtp_event_free(ev);
}

// No other thread may still use the queue, because its mutex is destroyed here. Events left in it
// are freed first.
void rtp_event_queue_free(rtp_event_queue* q) {
  if (q == nullptr) return;
  rtp_event_queue_flush(q);
  pthread_mutex_destroy(&q->mutex);
  rtp_mem_free(q);
}
