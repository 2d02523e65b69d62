// Message blocks (msgb over a shared, reference-counted datab), FIFO queues, the buffer pool
// and the loop_queue ring of the RTP stack and the media engine.
#pragma once

#include <atomic>
#include <cstdint>

// The shared data buffer. db_ref is atomic: duplicates of one buffer are released on several
// threads (ticker, ICE poll, paced sender).
struct datab {
  uint8_t* db_base;
  uint8_t* db_lim;
  void (*db_freefn)(void*);
  std::atomic<int32_t> db_ref;
};

struct msgb {
  msgb* b_prev;
  msgb* b_next;
  msgb* b_cont;
  datab* b_datap;
  uint8_t* b_rptr;
  uint8_t* b_wptr;
  uint32_t b_meta1;
  uint32_t b_meta2;
  uint32_t b_meta3;
  uint32_t b_meta4;
  uint32_t b_meta5;
  int32_t b_meta6;
};

// A FIFO of messages: a circular list around an embedded stopper. Not locked.
struct _queue {
  msgb _q_stopper;
  int32_t q_mcount;
  void* q_reserved;
};

datab* datab_new(int size);
void datab_ref(datab* db);
void datab_unref(datab* db);

void msgb_reset(msgb* mp);
msgb* msgb_alloc(int size, int priority);
msgb* msgb_wrap(uint8_t* buf, int size, int priority, void (*freefn)(void*));
msgb* msgb_wrap_filled(uint8_t* buf, int size, int priority, void (*freefn)(void*));
void msgb_free(msgb* mp);
void msgb_free_chain(msgb* mp);
msgb* msgb_dup(msgb* mp);        // shares the buffer; meta1-5 kept, meta6 and links cleared
msgb* msgb_dup_chain(msgb* mp);
void msgb_copy_meta(const msgb* from, msgb* to);  // meta1-3
msgb* msgb_copy(const msgb* mp);                  // deep copy of one block, no metadata
msgb* msgb_copy_chain(const msgb* mp);
uint32_t msgb_chain_size(const msgb* mp);
void msgb_pullup(msgb* mp, int len);              // len -1: the whole message
msgb* msgb_append(msgb* mp, const void* data, int size, bool pad);
msgb* msgb_concat(msgb* mp, msgb* newm);

inline int msgb_len(const msgb* mp) { return static_cast<int>(mp->b_wptr - mp->b_rptr); }
inline int msgb_capacity(const msgb* mp) {
  return static_cast<int>(mp->b_datap->db_lim - mp->b_datap->db_base);
}

void msgb_queue_init(_queue* q);
void msgb_queue_put(_queue* q, msgb* mp);
msgb* msgb_queue_get(_queue* q);
msgb* msgb_queue_first(_queue* q);
msgb* msgb_queue_last(_queue* q);
void msgb_queue_insert_before(_queue* q, msgb* emp, msgb* mp);
void msgb_queue_remove(_queue* q, msgb* mp);
void msgb_queue_flush(_queue* q);
inline bool msgb_queue_empty(const _queue* q) { return q->q_mcount == 0; }
inline bool msgb_queue_is_end(const _queue* q, const msgb* mp) { return mp == &q->_q_stopper; }

// The buffer pool: pooled blocks stay owned by the pool; callers get duplicates.
void msgb_pool_init(_queue* pool);
msgb* msgb_pool_alloc(_queue* pool, int size);
void msgb_pool_release(_queue* pool);

// A ring of equal-sized slots holding at most slot_count - 1 entries; a push on a full ring
// drops the oldest entry. Not locked.
struct loop_queue {
  uint8_t* buffer;
  uint32_t slot_count;
  uint32_t slot_size;
  int32_t write_index;
  int32_t read_index;
};

int loop_queue_init(loop_queue* lq, uint32_t slot_count, uint32_t slot_size);
void loop_queue_uninit(loop_queue* lq);
void loop_queue_push(loop_queue* lq, const void* item);
int loop_queue_pop(loop_queue* lq, void* out);
int loop_queue_peek(loop_queue* lq, void* out);
int loop_queue_peek_at(loop_queue* lq, void* out, uint32_t i);
int loop_queue_count(const loop_queue* lq);
bool loop_queue_is_full(const loop_queue* lq);
