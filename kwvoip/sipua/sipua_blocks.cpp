// Blocks of the size of a libosip2 transaction kept for reuse. A transaction takes some 15 KB in
// one piece; from the C allocator each such block comes off the top of the heap (after merging
// every small free chunk, as a request that large makes it do), is zeroed through fresh pages and
// goes back on free, so a call costs several page faults. A few freed blocks kept aside serve the
// next transactions instead.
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

constexpr size_t kBlockSize = sizeof(osip_transaction_t);
// Enough for the transactions that end within one release pass under load.
constexpr size_t kKept = 256;

std::mutex g_mutex;
void *g_kept[kKept];   // guarded by g_mutex
size_t g_count = 0;    // guarded by g_mutex
size_t g_usable = 0;   // the usable size of a block of kBlockSize, set before the allocators
std::once_flag g_installed;

// A kept block is out of bounds to every reader until it is handed out again.
void hide(void *p) {
#ifdef SIPUA_BLOCKS_ASAN
  ASAN_POISON_MEMORY_REGION(p, g_usable);
#else
  (void)p;
#endif
}
void show(void *p) {
#ifdef SIPUA_BLOCKS_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, g_usable);
#else
  (void)p;
#endif
}

void *blocks_malloc(size_t size) {
  if (size == kBlockSize) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_count > 0) {
      void *p = g_kept[--g_count];
      show(p);
      return p;
    }
  }
  return malloc(size);
}

void blocks_free(void *p) {
  if (p == nullptr) return;
  if (malloc_usable_size(p) == g_usable) {
    std::lock_guard<std::mutex> lock(g_mutex);
#ifndef NDEBUG
    for (size_t k = 0; k < g_count; ++k) assert(g_kept[k] != p && "a transaction block freed twice");
#endif
    if (g_count < kKept) {
      hide(p);
      g_kept[g_count++] = p;
      return;
    }
  }
  free(p);
}

}  // namespace

void sipua_blocks_install() {
  std::call_once(g_installed, [] {
    void *probe = malloc(kBlockSize);
    g_usable = probe != nullptr ? malloc_usable_size(probe) : 0;
    free(probe);
    if (g_usable != 0) osip_set_allocators(blocks_malloc, nullptr, blocks_free);
  });
}

void sipua_blocks_release() {
  std::lock_guard<std::mutex> lock(g_mutex);
  while (g_count > 0) {
    void *p = g_kept[--g_count];
    show(p);
    free(p);
  }
}

size_t sipua_blocks_kept() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_count;
}
