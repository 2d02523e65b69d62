// Allocator hooks, assertion lines and the socket, thread and random helpers of the RTP stack.
#include "kwvoip/rtp/rtp_port.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {
// Sends the stack's allocations through one replaceable table of three functions and wraps a few
// system calls for descriptors, threads and random numbers. The zeroing and string-copy helpers
// build on rtp_mem_alloc, so their blocks come from the same hooks and must go back through
// rtp_mem_free. The table has no lock.
rtp_mem_hooks g_hooks = {malloc, realloc, free};
}

void rtp_set_memory_functions(const rtp_mem_hooks* hooks) {
  // One missing hook restores all three defaults, so blocks are never made by one allocator and
  // freed by another.
  if (hooks == nullptr || hooks->malloc_fn == nullptr || hooks->realloc_fn == nullptr ||
      hooks->free_fn == nullptr) {
    g_hooks = {malloc, realloc, free};
  } else {
    g_hooks = *hooks;
  }
}

void* rtp_mem_alloc(size_t size) { return g_hooks.malloc_fn(size); }
void* rtp_mem_realloc(void* ptr, size_t size) { return g_hooks.realloc_fn(ptr, size); }
void rtp_mem_free(void* ptr) {
  if (ptr != nullptr) g_hooks.free_fn(ptr);
}
void* rtp_mem_alloc_zeroed(size_t size) {
  void* p = rtp_mem_alloc(size);
  if (p != nullptr) memset(p, 0, size);
  return p;
}
char* rtp_strdup(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = strlen(s) + 1;
  char* d = static_cast<char*>(rtp_mem_alloc(n));
  if (d != nullptr) memcpy(d, s, n);
  return d;
}

void rtp_assert_failed(const char* file, int line, const char* cond) {
  printf("%s:%i- assertion%sfailed\n", file, line, cond);
  fflush(stdout);
}

int rtp_socket_set_nonblocking(int fd) { return fcntl(fd, F_SETFL, O_NONBLOCK); }
int rtp_socket_close(int fd) { return close(fd); }

int rtp_thread_create(pthread_t* thread, const void* attr64, void* (*start)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (attr64 != nullptr) memcpy(&attr, attr64, sizeof(attr) < 64 ? sizeof(attr) : 64);
  int r = pthread_create(thread, &attr, start, arg);
  // Attributes passed in are copied byte for byte and remain the caller's to destroy; only the set
  // initialised here is released.
  if (attr64 == nullptr) pthread_attr_destroy(&attr);
  return r;
}
int rtp_thread_join(pthread_t thread, void** result) { return pthread_join(thread, result); }

uint32_t rtp_random32() {
  uint32_t v = 0;
  // A short or failed read is not used; the fallback supplies the whole word.
  if (getrandom(&v, sizeof(v), 0) == static_cast<ssize_t>(sizeof(v))) return v;
  // The kernel generator is always there on Linux; random_device is only a fallback.
  static std::random_device rd;
  return rd();
}
