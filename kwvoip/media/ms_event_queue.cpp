// The event ring. Records are never split at the ring's end: a record that does not fit before
// the end starts again at the ring's start and the tail it leaves behind counts as taken until
// the reader passes it, so a wrapped writer can never reach records still unread.
#include "kwvoip/media/ms_event_queue.h"

#include <atomic>
#include <cstring>

#include "kwvoip/media/ms_filter.h"

namespace {
std::atomic<MSEventQueue*> g_global{nullptr};

int record_size(uint32_t id) { return MS_EVENT_HEADER_SIZE + static_cast<int>(id & 0xFF); }

// Records start on 8-byte boundaries so the header words are read aligned.
int padded(int n) { return (n + 7) & ~7; }

void reset(MSEventQueue* q) {
  q->rptr = q->wptr = q->buffer;
  q->endptr = q->lim = q->buffer + MS_EVENT_QUEUE_SIZE;
  q->size = MS_EVENT_QUEUE_SIZE;
  q->freeroom = q->size;
}
}  // namespace

MSEventQueue* ms_event_queue_new() {
  auto* q = new MSEventQueue{};
  reset(q);
  return q;
}

void ms_event_queue_destroy(MSEventQueue* q) {
  if (q == nullptr) return;
  MSEventQueue* expected = q;
  g_global.compare_exchange_strong(expected, nullptr);
  delete q;
}

void ms_set_global_event_queue(MSEventQueue* q) { g_global.store(q); }
MSEventQueue* ms_get_global_event_queue() { return g_global.load(); }

void ms_event_queue_write(MSEventQueue* q, MSFilter* f, uint32_t id, const void* arg) {
  int argsize = static_cast<int>(id & 0xFF);
  int need = padded(record_size(id));
  std::lock_guard<std::mutex> g(q->lock);
  int wasted = q->wptr + need > q->lim ? static_cast<int>(q->lim - q->wptr) : 0;
  if (q->freeroom < need + wasted) return;  // dropped
  if (wasted > 0 || q->wptr == q->lim) {
    q->endptr = q->wptr;
    q->wptr = q->buffer;
    q->freeroom -= wasted;
  }
  uint64_t fp = reinterpret_cast<uintptr_t>(f);
  uint64_t wid = id;
  memcpy(q->wptr, &fp, 8);
  memcpy(q->wptr + 8, &wid, 8);
  if (argsize > 0) {
    if (arg != nullptr) {
      memcpy(q->wptr + MS_EVENT_HEADER_SIZE, arg, static_cast<size_t>(argsize));
    } else {
      memset(q->wptr + MS_EVENT_HEADER_SIZE, 0, static_cast<size_t>(argsize));
    }
  }
  q->wptr += need;
  q->freeroom -= need;
}

void ms_event_queue_pump(MSEventQueue* q) {
  for (;;) {
    uint8_t* rec;
    {
      std::lock_guard<std::mutex> g(q->lock);
      if (q->freeroom >= q->size) return;
      if (q->rptr == q->endptr) {
        q->freeroom += static_cast<int>(q->lim - q->endptr);
        q->rptr = q->buffer;
        q->endptr = q->lim;
        if (q->freeroom >= q->size) return;
      }
      rec = q->rptr;
    }
    uint64_t fp = 0, wid = 0;
    memcpy(&fp, rec, 8);
    memcpy(&wid, rec + 8, 8);
    auto* f = reinterpret_cast<MSFilter*>(static_cast<uintptr_t>(fp));
    auto id = static_cast<uint32_t>(wid);
    int len = padded(record_size(id));
    if (f->notify != nullptr) f->notify(f->notify_ud, f, id, (id & 0xFF) != 0 ? rec + MS_EVENT_HEADER_SIZE : nullptr);
    std::lock_guard<std::mutex> g(q->lock);
    q->rptr += len;
    q->freeroom += len;
  }
}

void ms_event_queue_skip(MSEventQueue* q) {
  std::lock_guard<std::mutex> g(q->lock);
  reset(q);
}
