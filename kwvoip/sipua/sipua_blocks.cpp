// Blocks of two sizes libosip2 asks for again and again, kept for reuse. A transaction takes some
// 15 KB in one piece, and each message written out goes into a buffer of 8000 bytes. From the C
// allocator each such block comes after merging every small free chunk (as a request that large
// makes it do), often off the top of the heap, zeroed or written through fresh pages. A few freed
// blocks kept aside serve the next requests of the same size instead.
#include "kwvoip/sipua/sipua_internal.h"

#include <malloc.h>

#include <cassert>
#include <cstdlib>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define SIPUA_BLOCKS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIPUA_BLOCKS_ASAN 1
#endif
#endif
#ifdef SIPUA_BLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The blocks of one size: up to kKept freed ones, guarded by g_blocks_mutex.
struct KeptBlocks {
  static constexpr size_t kKept = 256;
  KeptBlocks(size_t block_size, size_t most) : size(block_size), limit(most) {}
  size_t size;
  size_t limit;        // how many are kept at most
  size_t usable = 0;   // the usable size of a block of |size|, set before the allocators
  void *blocks[kKept] = {};
  size_t count = 0;
};

std::mutex g_blocks_mutex;
// Enough transactions for those that end within one release pass under load; message buffers
// live only while a message is written.
KeptBlocks g_kept_transactions{sizeof(osip_transaction_t), KeptBlocks::kKept};
// The buffer osip_message_to_str writes a message in.
KeptBlocks g_kept_texts{8000, 16};
std::once_flag g_blocks_installed;

// A kept block is out of bounds to every reader until it is handed out again.
void kept_mark(const KeptBlocks &k, void *p, bool out_of_bounds) {
#ifdef SIPUA_BLOCKS_ASAN
  if (out_of_bounds) ASAN_POISON_MEMORY_REGION(p, k.usable);
  else ASAN_UNPOISON_MEMORY_REGION(p, k.usable);
#else
  (void)k;
  (void)p;
  (void)out_of_bounds;
#endif
}

void *kept_take(KeptBlocks &k) {
  std::lock_guard<std::mutex> lock(g_blocks_mutex);
  if (k.count == 0) return nullptr;
  void *p = k.blocks[--k.count];
  kept_mark(k, p, false);
  return p;
}

// True when the block was kept.
bool kept_put(KeptBlocks &k, void *p) {
  std::lock_guard<std::mutex> lock(g_blocks_mutex);
#ifndef NDEBUG
  for (size_t n = 0; n < k.count; ++n) assert(k.blocks[n] != p && "a block freed twice");
#endif
  if (k.count >= k.limit) return false;
  kept_mark(k, p, true);
  k.blocks[k.count++] = p;
  return true;
}

KeptBlocks *kept_for_block(void *p) {
  size_t usable = malloc_usable_size(p);
  if (usable == g_kept_transactions.usable) return &g_kept_transactions;
  if (usable == g_kept_texts.usable) return &g_kept_texts;
  return nullptr;
}

void *blocks_malloc(size_t size) {
  for (KeptBlocks *k : {&g_kept_transactions, &g_kept_texts}) {
    if (size != k->size) continue;
    if (void *p = kept_take(*k)) return p;
  }
  return malloc(size);
}

void blocks_free(void *p) {
  if (p == nullptr) return;
  KeptBlocks *k = kept_for_block(p);
  if (k != nullptr && kept_put(*k, p)) return;
  free(p);
}

size_t kept_usable_of(size_t size) {
  void *probe = malloc(size);
  size_t usable = probe != nullptr ? malloc_usable_size(probe) : 0;
  free(probe);
  return usable;
}

}  // namespace

void sipua_blocks_install() {
  std::call_once(g_blocks_installed, [] {
    g_kept_transactions.usable = kept_usable_of(g_kept_transactions.size);
    g_kept_texts.usable = kept_usable_of(g_kept_texts.size);
    // Two sizes that round to the same usable size would mix their blocks.
    if (g_kept_transactions.usable == 0 || g_kept_texts.usable == 0 || g_kept_transactions.usable == g_kept_texts.usable) return;
    osip_set_allocators(blocks_malloc, nullptr, blocks_free);
  });
}

void sipua_blocks_release() {
  std::lock_guard<std::mutex> lock(g_blocks_mutex);
  for (KeptBlocks *k : {&g_kept_transactions, &g_kept_texts}) {
    while (k->count > 0) {
      void *p = k->blocks[--k->count];
      kept_mark(*k, p, false);
      free(p);
    }
  }
}

size_t sipua_blocks_kept() {
  std::lock_guard<std::mutex> lock(g_blocks_mutex);
  return g_kept_transactions.count;
}

size_t sipua_blocks_kept_texts() {
  std::lock_guard<std::mutex> lock(g_blocks_mutex);
  return g_kept_texts.count;
}
