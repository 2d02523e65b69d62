// Message blocks, queues, the pool, the ring and the allocator hooks.
#include "kwvoip/rtp/msgb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/rtp/rtp_port.h"

namespace {

// The block is exactly as large as the text, without the terminating zero, so nothing more fits
// behind it. Writing through b_wptr does not move it; the length stays 0 until the pointer is
// advanced.
msgb* filled(const char* text) {
  int n = static_cast<int>(strlen(text));
  msgb* m = msgb_alloc(n, 0);
  memcpy(m->b_wptr, text, static_cast<size_t>(n));
  m->b_wptr += n;
  return m;
}

int g_freed = 0;
// Serves as the release function of a wrapped buffer. It calls free, so that buffer has to come
// from malloc.
void countFree(void* p) {
  ++g_freed;
  free(p);
}

// A duplicate is a second block on the same buffer, with the reference count going from 1 to 2; it
// takes over the first five meta words but not the sixth. A copy has its own buffer and starts
// with cleared meta words, and msgb_copy_meta carries over the third word but not the fourth.
TEST(RtpMsgb, DupSharesTheBufferAndKeepsMetaOneToFive) {
  msgb* m = filled("abc");
  m->b_meta1 = 1; m->b_meta2 = 2; m->b_meta3 = 3; m->b_meta4 = 4; m->b_meta5 = 5; m->b_meta6 = -6;
  msgb* d = msgb_dup(m);
  EXPECT_EQ(d->b_datap, m->b_datap);
  EXPECT_EQ(m->b_datap->db_ref.load(), 2);
  EXPECT_EQ(d->b_rptr, m->b_rptr);
  EXPECT_EQ(d->b_wptr, m->b_wptr);
  EXPECT_EQ(d->b_meta1, 1u); EXPECT_EQ(d->b_meta2, 2u); EXPECT_EQ(d->b_meta3, 3u);
  EXPECT_EQ(d->b_meta4, 4u); EXPECT_EQ(d->b_meta5, 5u); EXPECT_EQ(d->b_meta6, 0);
  msgb* c = msgb_copy(m);
  EXPECT_NE(c->b_datap, m->b_datap);
  EXPECT_EQ(c->b_meta1, 0u);
  EXPECT_EQ(msgb_len(c), 3);
  EXPECT_EQ(memcmp(c->b_rptr, "abc", 3), 0);
  msgb* to = msgb_alloc(1, 0);
  msgb_copy_meta(m, to);
  EXPECT_EQ(to->b_meta3, 3u);
  EXPECT_EQ(to->b_meta4, 0u);
  msgb_free(to);
  msgb_free(m);
  EXPECT_EQ(d->b_datap->db_ref.load(), 1);
  EXPECT_EQ(memcmp(d->b_rptr, "abc", 3), 0);  // still alive for the duplicate
  msgb_free(d);
  msgb_free(c);
}

// Three blocks share one wrapped buffer. The first two frees take the count from 3 to 1 and must
// not touch the memory; the third reaches 0 and calls the release function once.
TEST(RtpMsgb, WrappedBufferIsFreedOnceWithTheLastReference) {
  g_freed = 0;
  auto* buf = static_cast<uint8_t*>(malloc(16));
  msgb* m = msgb_wrap_filled(buf, 16, 0, countFree);
  EXPECT_EQ(msgb_len(m), 16);
  msgb* d1 = msgb_dup(m);
  msgb* d2 = msgb_dup(d1);
  msgb_free(m);
  msgb_free(d1);
  EXPECT_EQ(g_freed, 0);
  msgb_free(d2);
  EXPECT_EQ(g_freed, 1);
}

// The block lives on the stack and has no buffer, so msgb_free must return before it releases
// anything; freeing the block itself would corrupt the heap. Both calls report on stdout, hence
// the capture before them, and the search text has no spaces because the message is printed that
// way.
TEST(RtpMsgb, FreeAndDupRefuseABlockWithoutBuffer) {
  msgb bad;
  msgb_reset(&bad);
  testing::internal::CaptureStdout();
  msgb_free(&bad);
  EXPECT_EQ(msgb_dup(&bad), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("- assertionmp->b_datap!=NULLfailed\n"), std::string::npos) << out;
}

TEST(RtpMsgb, PullupJoinsAChainAndLeavesASingleBlockAlone) {
  msgb* single = filled("hello");
  uint8_t* before = single->b_rptr;
  // A length of -1 means the whole chain. With a single block there is nothing to join, so the
  // read pointer must stay the same and pointers into the data remain valid.
  msgb_pullup(single, -1);
  EXPECT_EQ(single->b_rptr, before);
  msgb_free(single);

  msgb* m = filled("abc");
  m->b_meta1 = 77;
  msgb_concat(m, filled("defg"));
  // msgb_concat returns the block that is now last. The chain holds 3 + 4 + 5 = 12 bytes, and
  // after the pullup they lie in one buffer while the first block keeps its meta words.
  msgb* last = msgb_concat(m, filled("hijkl"));
  EXPECT_EQ(memcmp(last->b_rptr, "hijkl", 5), 0);
  EXPECT_EQ(msgb_chain_size(m), 12u);
  msgb_pullup(m, -1);
  EXPECT_EQ(m->b_cont, nullptr);
  EXPECT_EQ(msgb_len(m), 12);
  EXPECT_EQ(memcmp(m->b_rptr, "abcdefghijkl", 12), 0);
  EXPECT_EQ(m->b_meta1, 77u);
  msgb_free(m);

  msgb* p = filled("ab");
  msgb_concat(p, filled("cdef"));
  msgb_pullup(p, 4);  // copies the first block and part of the second
  EXPECT_EQ(msgb_len(p), 4);
  EXPECT_EQ(memcmp(p->b_rptr, "abcd", 4), 0);
  // With a limit of 4 the block takes "ab" and "cd" and the chain ends there: the remaining "ef"
  // is gone, so a caller who still needs the tail must not pull up only a part.
  EXPECT_EQ(p->b_cont, nullptr);
  msgb_free(p);
}

TEST(RtpMsgb, AppendPadsAndSpillsIntoAContinuation) {
  msgb* m = msgb_alloc(16, 0);
  // Padding fills up to a multiple of four with zero bytes, so 5 bytes take 8.
  msgb* w = msgb_append(m, "12345", 5, true);
  EXPECT_EQ(w, m);
  ASSERT_EQ(msgb_len(m), 8);
  EXPECT_EQ(memcmp(m->b_rptr, "12345\0\0\0", 8), 0);
  // The data is never split: as the 10 bytes do not fit in the 8 left, all of them go into a new
  // block behind the first. The return value is the block that was written to, and further appends
  // should go there.
  msgb* w2 = msgb_append(m, "0123456789", 10, false);  // 8 + 10 > 16
  EXPECT_NE(w2, m);
  EXPECT_EQ(m->b_cont, w2);
  EXPECT_EQ(msgb_len(m), 8);  // first block unchanged
  EXPECT_EQ(msgb_len(w2), 10);
  EXPECT_EQ(msgb_capacity(w2), 16);
  msgb* w3 = msgb_append(w2, "x", 0, false);
  EXPECT_EQ(w3, w2);
  msgb_free_chain(m);
}

TEST(RtpMsgb, DupChainAndCopyChainKeepOrder) {
  msgb* m = filled("ab");
  msgb_concat(m, filled("cd"));
  msgb* d = msgb_dup_chain(m);
  msgb* c = msgb_copy_chain(m);
  for (msgb* x : {d, c}) {
    ASSERT_NE(x->b_cont, nullptr);
    EXPECT_EQ(memcmp(x->b_rptr, "ab", 2), 0);
    EXPECT_EQ(memcmp(x->b_cont->b_rptr, "cd", 2), 0);
  }
  EXPECT_EQ(d->b_datap, m->b_datap);
  EXPECT_NE(c->b_datap, m->b_datap);
  // The original goes first on purpose: the duplicate chain holds its own references and the
  // copied one its own buffers, so each can still be freed afterwards.
  msgb_free_chain(m);
  msgb_free_chain(d);
  msgb_free_chain(c);
}

TEST(RtpQueue, FifoInsertRemoveAndEmptyGet) {
  _queue q;
  msgb_queue_init(&q);
  // Taking from an empty queue must leave the count at 0 and not push it below.
  EXPECT_EQ(msgb_queue_get(&q), nullptr);
  EXPECT_EQ(q.q_mcount, 0);
  msgb* a = filled("a");
  msgb* b = filled("b");
  msgb* c = filled("c");
  msgb_queue_put(&q, a);
  msgb_queue_insert_before(&q, nullptr, c);  // NULL position appends
  msgb_queue_insert_before(&q, c, b);
  EXPECT_EQ(q.q_mcount, 3);
  EXPECT_EQ(msgb_queue_first(&q), a);
  // Removing only unlinks the block and clears its link; the caller owns it again, which is why it
  // can be queued a second time below. Flushing frees what is still queued, so b needs no free at
  // the end, while a and c were taken out and do.
  msgb_queue_remove(&q, b);
  EXPECT_EQ(b->b_next, nullptr);
  EXPECT_EQ(msgb_queue_get(&q), a);
  EXPECT_EQ(msgb_queue_get(&q), c);
  EXPECT_EQ(q.q_mcount, 0);
  msgb_queue_put(&q, b);
  msgb_queue_flush(&q);
  EXPECT_EQ(q.q_mcount, 0);
  msgb_free(a);
  msgb_free(c);
}

// The pool keeps hold of its buffers, so freeing a block makes the buffer available again instead
// of releasing it. The request for 80 bytes therefore gets the 100-byte buffer back, with its
// pointers reset although 50 bytes had been written. The pool counts 3 at the end: two small
// buffers and the large one.
TEST(RtpPool, HandsOutEachBufferOnceAndReusesItAfterFree) {
  _queue pool;
  msgb_pool_init(&pool);
  msgb* a = msgb_pool_alloc(&pool, 100);
  msgb* b = msgb_pool_alloc(&pool, 100);
  EXPECT_NE(a->b_datap, b->b_datap);
  EXPECT_EQ(a->b_rptr, a->b_datap->db_base);
  a->b_wptr += 50;
  datab* abuf = a->b_datap;
  msgb_free(a);
  msgb* c = msgb_pool_alloc(&pool, 80);
  EXPECT_EQ(c->b_datap, abuf);
  EXPECT_EQ(c->b_wptr, c->b_rptr);  // starts empty
  msgb* big = msgb_pool_alloc(&pool, 2000);  // nothing large enough: a new buffer
  EXPECT_NE(big->b_datap, abuf);
  EXPECT_EQ(pool.q_mcount, 3);
  msgb_free(b);
  msgb_free(c);
  msgb_free(big);
  msgb_pool_release(&pool);
}

TEST(RtpPool, ABufferReleasedOnAnotherThreadIsFreedExactlyOnce) {
  // db_ref is atomic: duplicates freed on several threads at once neither leak nor double free.
  static std::atomic<int> freed{0};
  // The plus sign turns the lambda into the plain function pointer that the wrap call takes. Such
  // a lambda cannot capture, so the counter is static, and it keeps growing over the rounds.
  auto* countFreeAtomic = +[](void* p) {
    freed.fetch_add(1);
    free(p);
  };
  for (int round = 0; round < 50; ++round) {
    msgb* m = msgb_wrap_filled(static_cast<uint8_t*>(malloc(64)), 64, 0, countFreeAtomic);
    std::vector<msgb*> dups;
    // All eight duplicates exist before the first thread starts, so each thread gives up a
    // reference of its own. With the original there are nine, and whichever free comes last
    // releases the buffer.
    for (int i = 0; i < 8; ++i) dups.push_back(msgb_dup(m));
    std::vector<std::thread> ts;
    for (msgb* d : dups) ts.emplace_back([d] { msgb_free(d); });
    msgb_free(m);
    // Every thread is joined before the counter is read, as until then the last reference may
    // still be held.
    for (auto& t : ts) t.join();
    ASSERT_EQ(freed.load(), round + 1) << "round " << round;
  }
}

// Three slots hold two entries, so pushing 3 drops 1 and leaves 2 and 3. Positions count from the
// oldest entry, starting at 0: position 1 is the 3, and position 2 is past the end and returns 0.
TEST(RtpLoopQueue, HoldsSlotCountMinusOneAndDropsTheOldest) {
  loop_queue lq;
  ASSERT_EQ(loop_queue_init(&lq, 3, sizeof(int)), 0);
  int v = 1;
  loop_queue_push(&lq, &v);
  v = 2;
  loop_queue_push(&lq, &v);
  EXPECT_TRUE(loop_queue_is_full(&lq));
  EXPECT_EQ(loop_queue_count(&lq), 2);
  v = 3;
  loop_queue_push(&lq, &v);  // drops 1
  int out = 0;
  EXPECT_EQ(loop_queue_peek_at(&lq, &out, 2), 0);
  EXPECT_EQ(loop_queue_peek_at(&lq, &out, 1), 1);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(loop_queue_pop(&lq, &out), 1);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(loop_queue_peek_at(&lq, &out, 1), 0);  // only one entry left
  EXPECT_EQ(loop_queue_pop(&lq, &out), 1);
  EXPECT_EQ(loop_queue_pop(&lq, &out), 0);
  EXPECT_EQ(loop_queue_peek(&lq, &out), 0);
  loop_queue_uninit(&lq);
}

// Initialization reports the error and returns -1, so there is no ring to release here.
TEST(RtpLoopQueue, ZeroSizeIsRefused) {
  loop_queue lq;
  testing::internal::CaptureStdout();
  EXPECT_EQ(loop_queue_init(&lq, 0, 4), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("assertionbuf_size != 0failed"), std::string::npos);
}

int g_allocs = 0;
int g_frees = 0;
void* countingMalloc(size_t n) { ++g_allocs; return malloc(n); }
void* countingRealloc(void* p, size_t n) { return realloc(p, n); }
void countingFree(void* p) { ++g_frees; free(p); }

// Four allocations for a block, its duplicate and a string show that the data bytes share one
// allocation with their datab, and that duplicating allocates only a block. A null string yields
// null and allocates nothing.
TEST(RtpMemHooks, EveryBlockAllocationGoesThroughTheHooks) {
  rtp_mem_hooks hooks = {countingMalloc, countingRealloc, countingFree};
  rtp_set_memory_functions(&hooks);
  msgb* m = msgb_alloc(10, 0);
  msgb* d = msgb_dup(m);
  char* s = rtp_strdup("x");
  EXPECT_EQ(rtp_strdup(nullptr), nullptr);
  msgb_free(d);
  msgb_free(m);
  rtp_mem_free(s);
  // The hooks come out only after everything has been freed, so each release is counted and goes
  // to the partner of the function that allocated it.
  rtp_set_memory_functions(nullptr);
  EXPECT_EQ(g_allocs, 4);  // block + datab, dup block, text
  EXPECT_EQ(g_frees, g_allocs);
}

}  // namespace

namespace {
// The new block must take over the old continuation. If it were put at the end, the text would
// read "abcdwxyzef", and if it replaced the link, "wxyz" would be lost.
TEST(RtpMsgb, AppendInsideAChainKeepsTheBlocksBehind) {
  msgb* head = msgb_alloc(4, 0);
  msgb_append(head, "abcd", 4, false);
  msgb* tail = msgb_alloc(4, 0);
  msgb_append(tail, "wxyz", 4, false);
  msgb_concat(head, tail);
  msgb* w = msgb_append(head, "ef", 2, false);  // head is full: a block goes in between
  EXPECT_EQ(head->b_cont, w);
  EXPECT_EQ(w->b_cont, tail);
  msgb_pullup(head, -1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head->b_rptr), msgb_len(head)), "abcdefwxyz");
  msgb_free_chain(head);
}
}  // namespace
