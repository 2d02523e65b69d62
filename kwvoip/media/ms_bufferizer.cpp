// Bufferizer reads across message and block boundaries.
#include "kwvoip/media/ms_bufferizer.h"

#include <cstring>

#include "kwvoip/media/ms_filter.h"

MSBufferizer* ms_bufferizer_new() {
  auto* b = new MSBufferizer{};
  ms_bufferizer_init(b);
  return b;
}

void ms_bufferizer_init(MSBufferizer* b) {
  msgb_queue_init(&b->q);
  b->size = 0;
}

void ms_bufferizer_put(MSBufferizer* b, msgb* m) {
  b->size += static_cast<int>(msgb_chain_size(m));
  msgb_queue_put(&b->q, m);
}

void ms_bufferizer_put_from_queue(MSBufferizer* b, MSQueue* q) {
  while (msgb* m = ms_queue_get(q)) ms_bufferizer_put(b, m);
}

int ms_bufferizer_read(MSBufferizer* b, uint8_t* data, int n) {
  if (n <= 0 || b->size < n) return 0;
  int done = 0;
  while (done < n) {
    msgb* m = msgb_queue_first(&b->q);
    if (m == nullptr || msgb_queue_is_end(&b->q, m)) break;  // cannot happen while size is right
    msgb* blk = m;
    // Empty blocks (and blocks already used up) are passed over.
    while (blk != nullptr && msgb_len(blk) == 0) blk = blk->b_cont;
    if (blk == nullptr) {
      msgb_queue_remove(&b->q, m);
      msgb_free_chain(m);
      continue;
    }
    int take = msgb_len(blk);
    if (take > n - done) take = n - done;
    memcpy(data + done, blk->b_rptr, static_cast<size_t>(take));
    blk->b_rptr += take;
    done += take;
  }
  // A message used up exactly at the end of the read leaves now rather than at the next read.
  for (;;) {
    msgb* m = msgb_queue_first(&b->q);
    if (m == nullptr || msgb_queue_is_end(&b->q, m)) break;
    if (msgb_chain_size(m) != 0) break;
    msgb_queue_remove(&b->q, m);
    msgb_free_chain(m);
  }
  b->size -= n;
  return n;
}

int ms_bufferizer_get_avail(const MSBufferizer* b) { return b->size; }

void ms_bufferizer_flush(MSBufferizer* b) {
  msgb_queue_flush(&b->q);
  b->size = 0;
}

void ms_bufferizer_uninit(MSBufferizer* b) { ms_bufferizer_flush(b); }

void ms_bufferizer_destroy(MSBufferizer* b) {
  if (b == nullptr) return;
  ms_bufferizer_uninit(b);
  delete b;
}
