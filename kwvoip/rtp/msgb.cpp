// Message blocks, queues, the buffer pool and the loop_queue ring.
#include "kwvoip/rtp/msgb.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "kwvoip/rtp/rtp_port.h"

// Carries packet bytes in reference-counted buffers with light msgb headers pointing into them, so
// several messages can share one buffer without copying. Headers link in two directions: b_cont
// chains the blocks of one message, while b_prev and b_next place a message in a queue around its
// stopper. Freeing a block drops one reference and the last one releases the bytes; the pool
// builds on this by keeping a reference itself and handing out duplicates. The ring at the end is
// separate and copies fixed-size items into slots. Only the reference count is atomic, so queues,
// pools and rings shared between threads need outside locking.
datab* datab_new(int size) {
  if (size < 0) size = 0;
  void* mem = rtp_mem_alloc(sizeof(datab) + static_cast<size_t>(size));
  datab* db = new (mem) datab;
  db->db_base = reinterpret_cast<uint8_t*>(db + 1);
  db->db_lim = db->db_base + size;
  db->db_freefn = nullptr;
  db->db_ref.store(1, std::memory_order_relaxed);
  return db;
}

// Puts a header around memory it did not allocate. With a null freefn the bytes are left alone on
// release, so the caller must keep them alive until the last reference is gone.
static datab* datab_wrap(uint8_t* buf, int size, void (*freefn)(void*)) {
  void* mem = rtp_mem_alloc(sizeof(datab));
  datab* db = new (mem) datab;
  db->db_base = buf;
  db->db_lim = buf + size;
  db->db_freefn = freefn;
  db->db_ref.store(1, std::memory_order_relaxed);
  return db;
}

// Relaxed order is enough because the caller must already hold a reference, so the count cannot
// reach zero meanwhile.
void datab_ref(datab* db) { db->db_ref.fetch_add(1, std::memory_order_relaxed); }

void datab_unref(datab* db) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes writes by other former holders visible before the memory goes
  // away.
  if (db->db_ref.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (db->db_freefn != nullptr) db->db_freefn(db->db_base);
    // The header was built with placement new, so its destructor is run by hand before the raw
    // memory is returned.
    db->~datab();
    rtp_mem_free(db);
  }
}

void msgb_reset(msgb* mp) { memset(mp, 0, sizeof(*mp)); }

static msgb* msgb_new_over(datab* db) {
  msgb* mp = static_cast<msgb*>(rtp_mem_alloc(sizeof(msgb)));
  msgb_reset(mp);
  mp->b_datap = db;
  // Equal pointers mean an empty message, also for wrapped memory that already holds data;
  // msgb_wrap_filled moves b_wptr to expose it.
  mp->b_rptr = mp->b_wptr = db->db_base;
  return mp;
}

msgb* msgb_alloc(int size, int /*priority*/) { return msgb_new_over(datab_new(size)); }

msgb* msgb_wrap(uint8_t* buf, int size, int /*priority*/, void (*freefn)(void*)) {
  return msgb_new_over(datab_wrap(buf, size, freefn));
}

msgb* msgb_wrap_filled(uint8_t* buf, int size, int priority, void (*freefn)(void*)) {
  msgb* mp = msgb_wrap(buf, size, priority, freefn);
  mp->b_wptr = buf + size;
  return mp;
}

void msgb_free(msgb* mp) {
  if (mp == nullptr) return;
  RTP_RETURN_IF_FAIL(mp->b_datap!=NULL);
  RTP_RETURN_IF_FAIL(mp->b_datap->db_base!=NULL);
  datab_unref(mp->b_datap);
  rtp_mem_free(mp);
}

void msgb_free_chain(msgb* mp) {
  while (mp != nullptr) {
    // The link is read first because the header is gone after msgb_free.
    msgb* next = mp->b_cont;
    msgb_free(mp);
    mp = next;
  }
}

// The duplicate has its own read and write positions, but bytes changed through either header are
// seen by both. Only this one block is duplicated, not its b_cont chain.
msgb* msgb_dup(msgb* mp) {
  RTP_RETURN_VAL_IF_FAIL(mp->b_datap!=NULL, nullptr);
  RTP_RETURN_VAL_IF_FAIL(mp->b_datap->db_base!=NULL, nullptr);
  msgb* d = static_cast<msgb*>(rtp_mem_alloc(sizeof(msgb)));
  msgb_reset(d);
  datab_ref(mp->b_datap);
  d->b_datap = mp->b_datap;
  d->b_rptr = mp->b_rptr;
  d->b_wptr = mp->b_wptr;
  d->b_meta1 = mp->b_meta1;
  d->b_meta2 = mp->b_meta2;
  d->b_meta3 = mp->b_meta3;
  d->b_meta4 = mp->b_meta4;
  d->b_meta5 = mp->b_meta5;
  return d;
}

msgb* msgb_dup_chain(msgb* mp) {
  msgb* head = nullptr;
  msgb* tail = nullptr;
  for (; mp != nullptr; mp = mp->b_cont) {
    msgb* d = msgb_dup(mp);
    if (d == nullptr) break;
    if (head == nullptr) head = d; else tail->b_cont = d;
    tail = d;
  }
  return head;
}

void msgb_copy_meta(const msgb* from, msgb* to) {
  to->b_meta1 = from->b_meta1;
  to->b_meta2 = from->b_meta2;
  to->b_meta3 = from->b_meta3;
}

msgb* msgb_copy(const msgb* mp) {
  // Only the unread bytes are copied, into a buffer of exactly that size, so the copy has no spare
  // room for an append.
  int len = msgb_len(mp);
  msgb* c = msgb_alloc(len, 0);
  if (len > 0) memcpy(c->b_wptr, mp->b_rptr, static_cast<size_t>(len));
  c->b_wptr += len;
  return c;
}

msgb* msgb_copy_chain(const msgb* mp) {
  msgb* head = nullptr;
  msgb* tail = nullptr;
  for (; mp != nullptr; mp = mp->b_cont) {
    msgb* c = msgb_copy(mp);
    if (head == nullptr) head = c; else tail->b_cont = c;
    tail = c;
  }
  return head;
}

uint32_t msgb_chain_size(const msgb* mp) {
  uint32_t n = 0;
  for (; mp != nullptr; mp = mp->b_cont) n += static_cast<uint32_t>(msgb_len(mp));
  return n;
}

// Flattens the chain into one new buffer and keeps the mp header, so its queue links stay valid.
// With blocks of 10 and 20 bytes, len 25 takes 10 and then 15, and the last 5 are dropped; len 40
// copies 30 and leaves 10 bytes of room.
void msgb_pullup(msgb* mp, int len) {
  if (mp->b_cont == nullptr && len == -1) return;
  if (len == -1) len = static_cast<int>(msgb_chain_size(mp));
  if (len < 0) len = 0;
  datab* db = datab_new(len);
  int copied = 0;
  for (msgb* m = mp; m != nullptr && copied < len; m = m->b_cont) {
    int n = msgb_len(m);
    if (n > len - copied) n = len - copied;
    if (n > 0) memcpy(db->db_base + copied, m->b_rptr, static_cast<size_t>(n));
    copied += n;
  }
  msgb_free_chain(mp->b_cont);
  mp->b_cont = nullptr;
  // Dropped only after the copy, which reads from it. Duplicates may still hold the old buffer, so
  // it is unreferenced rather than freed.
  datab_unref(mp->b_datap);
  mp->b_datap = db;
  mp->b_rptr = db->db_base;
  mp->b_wptr = db->db_base + copied;
}

// Returns the block that received the data, which is a new one when mp had no room. Pass that
// result to the next append to carry on at the end.
msgb* msgb_append(msgb* mp, const void* data, int size, bool pad) {
  if (size < 0) size = 0;
  int padding = 0;
  if (pad) {
    uintptr_t end = reinterpret_cast<uintptr_t>(mp->b_wptr) + static_cast<uintptr_t>(size);
    // The outer modulo turns 4 into 0 for an aligned end: a remainder of 1 gives 3 bytes of
    // padding, a remainder of 0 gives none.
    padding = static_cast<int>((4 - (end % 4)) % 4);
  }
  if (mp->b_wptr + size + padding > mp->b_datap->db_lim) {
    // The new block is at least as large as the old one, so a run of small appends does not
    // allocate a block each time.
    int cap = msgb_capacity(mp);
    if (cap < size + padding) cap = size + padding;
    msgb* next = msgb_alloc(cap, 0);
    // Appending inside a chain keeps the blocks behind: the new block goes in between.
    next->b_cont = mp->b_cont;
    mp->b_cont = next;
    mp = next;
    if (pad) {
      uintptr_t end = reinterpret_cast<uintptr_t>(mp->b_wptr) + static_cast<uintptr_t>(size);
      int p2 = static_cast<int>((4 - (end % 4)) % 4);
      // A fresh buffer is at least as aligned as the old write position, so it never needs more.
      if (p2 <= padding) padding = p2;
    }
  }
  if (size > 0) memcpy(mp->b_wptr, data, static_cast<size_t>(size));
  mp->b_wptr += size;
  if (padding > 0) {
    memset(mp->b_wptr, 0, static_cast<size_t>(padding));
    mp->b_wptr += padding;
  }
  return mp;
}

// Walks to the end of mp's chain before linking, and returns the last block of the added chain so
// that the next call can start there.
msgb* msgb_concat(msgb* mp, msgb* newm) {
  while (mp->b_cont != nullptr) mp = mp->b_cont;
  mp->b_cont = newm;
  while (newm != nullptr && newm->b_cont != nullptr) newm = newm->b_cont;
  return newm;
}

void msgb_queue_init(_queue* q) {
  msgb_reset(&q->_q_stopper);
  // A stopper linked to itself is the empty queue, so inserting and removing need no null checks
  // on neighbours.
  q->_q_stopper.b_next = &q->_q_stopper;
  q->_q_stopper.b_prev = &q->_q_stopper;
  q->q_mcount = 0;
  q->q_reserved = nullptr;
}

void msgb_queue_insert_before(_queue* q, msgb* emp, msgb* mp) {
  // The stopper follows the last entry, so inserting before it appends at the tail.
  if (emp == nullptr) emp = &q->_q_stopper;
  emp->b_prev->b_next = mp;
  mp->b_prev = emp->b_prev;
  mp->b_next = emp;
  emp->b_prev = mp;
  q->q_mcount++;
}

void msgb_queue_put(_queue* q, msgb* mp) { msgb_queue_insert_before(q, nullptr, mp); }

// mp must be linked in this very queue, since the count is lowered without checking membership.
void msgb_queue_remove(_queue* q, msgb* mp) {
  mp->b_prev->b_next = mp->b_next;
  mp->b_next->b_prev = mp->b_prev;
  mp->b_prev = mp->b_next = nullptr;
  q->q_mcount--;
}

msgb* msgb_queue_get(_queue* q) {
  // Without this test an empty queue would unlink and hand out its own stopper.
  if (q->q_mcount == 0) return nullptr;
  msgb* mp = q->_q_stopper.b_next;
  msgb_queue_remove(q, mp);
  return mp;
}

msgb* msgb_queue_first(_queue* q) { return q->q_mcount == 0 ? nullptr : q->_q_stopper.b_next; }
msgb* msgb_queue_last(_queue* q) { return q->q_mcount == 0 ? nullptr : q->_q_stopper.b_prev; }

void msgb_queue_flush(_queue* q) {
  msgb* mp;
  while ((mp = msgb_queue_get(q)) != nullptr) msgb_free_chain(mp);
}

void msgb_pool_init(_queue* pool) { msgb_queue_init(pool); }

msgb* msgb_pool_alloc(_queue* pool, int size) {
  msgb* chosen = nullptr;
  for (msgb* m = pool->_q_stopper.b_next; m != &pool->_q_stopper; m = m->b_next) {
    // A count of 1 means only the pool still holds the buffer. The acquire load pairs with the
    // release in datab_unref, so the last user's accesses are finished before the buffer is
    // reused.
    if (m->b_datap->db_ref.load(std::memory_order_acquire) == 1 && msgb_capacity(m) >= size) {
      chosen = m;
      break;
    }
  }
  if (chosen == nullptr) {
    chosen = msgb_alloc(size, 0);
  } else {
    msgb_queue_remove(pool, chosen);
  }
  // Buffers in use gather at the tail, so the walk from the head finds a free one at once.
  msgb_queue_put(pool, chosen);
  // The pooled header keeps both positions at the buffer start, so the duplicate begins empty,
  // though bytes from earlier use remain in memory.
  return msgb_dup(chosen);
}

// Drops just the pool's references; buffers whose duplicates are still in use live until those are
// freed.
void msgb_pool_release(_queue* pool) { msgb_queue_flush(pool); }

int loop_queue_init(loop_queue* lq, uint32_t slot_count, uint32_t slot_size) {
  uint32_t buf_size = slot_count * slot_size;
  // Cleared before the checks, so after a failed init push does nothing and pop returns 0.
  lq->buffer = nullptr;
  lq->slot_count = lq->slot_size = 0;
  lq->write_index = lq->read_index = 0;
  RTP_RETURN_VAL_IF_FAIL(buf_size != 0, -1);
  lq->buffer = static_cast<uint8_t*>(calloc(slot_count, slot_size));
  if (lq->buffer == nullptr) return -1;
  lq->slot_count = slot_count;
  lq->slot_size = slot_size;
  return 0;
}

void loop_queue_uninit(loop_queue* lq) {
  free(lq->buffer);
  lq->buffer = nullptr;
  lq->slot_count = lq->slot_size = 0;
  lq->write_index = lq->read_index = 0;
}

void loop_queue_push(loop_queue* lq, const void* item) {
  if (lq->buffer == nullptr) return;
  int32_t n = static_cast<int32_t>(lq->slot_count);
  // One slot stays unused so that equal indexes can only mean empty. With 4 slots, read 0 and
  // write 3, the ring is full: read moves to 1, the item goes into slot 3 and write wraps to 0.
  if (lq->write_index == (lq->read_index + n - 1) % n) lq->read_index = (lq->read_index + 1) % n;
  memcpy(lq->buffer + static_cast<size_t>(lq->write_index) * lq->slot_size, item, lq->slot_size);
  lq->write_index = (lq->write_index + 1) % n;
}

int loop_queue_peek(loop_queue* lq, void* out) {
  if (lq->buffer == nullptr || lq->write_index == lq->read_index) return 0;
  memcpy(out, lq->buffer + static_cast<size_t>(lq->read_index) * lq->slot_size, lq->slot_size);
  return 1;
}

int loop_queue_pop(loop_queue* lq, void* out) {
  if (!loop_queue_peek(lq, out)) return 0;
  lq->read_index = (lq->read_index + 1) % static_cast<int32_t>(lq->slot_count);
  return 1;
}

// Index 0 is the oldest entry. With 5 slots, read 3 and i 2, the slot is (3 + 2) % 5 = 0.
int loop_queue_peek_at(loop_queue* lq, void* out, uint32_t i) {
  if (lq->buffer == nullptr || lq->write_index == lq->read_index) return 0;
  if (i >= lq->slot_count - 1) return 0;
  if (static_cast<int>(i) >= loop_queue_count(lq)) return 0;
  uint32_t slot = (static_cast<uint32_t>(lq->read_index) + i) % lq->slot_count;
  memcpy(out, lq->buffer + static_cast<size_t>(slot) * lq->slot_size, lq->slot_size);
  return 1;
}

int loop_queue_count(const loop_queue* lq) {
  int c = lq->write_index - lq->read_index;
  // A negative difference means write has wrapped: write 1 and read 3 in 4 slots give -2 + 4 = 2
  // entries.
  if (c < 0) c += static_cast<int>(lq->slot_count);
  return c;
}

bool loop_queue_is_full(const loop_queue* lq) {
  return lq->slot_count > 0 && loop_queue_count(lq) == static_cast<int>(lq->slot_count) - 1;
}
