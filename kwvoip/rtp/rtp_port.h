// Portability layer of the RTP stack: allocator hooks, assertion lines, sockets, threads, random.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// The allocator hooks through which every allocation of the RTP stack goes. Process-wide;
// initialised to malloc, realloc and free. Replace them (rtp_set_memory_functions) only
// before the stack allocates anything, since a block must be freed by the hook that made it.
struct rtp_mem_hooks {
  void* (*malloc_fn)(size_t size);
  void* (*realloc_fn)(void* ptr, size_t size);
  void (*free_fn)(void* ptr);
};

void rtp_set_memory_functions(const rtp_mem_hooks* hooks);  // NULL restores the defaults
void* rtp_mem_alloc(size_t size);
void* rtp_mem_realloc(void* ptr, size_t size);
void rtp_mem_free(void* ptr);
void* rtp_mem_alloc_zeroed(size_t size);
char* rtp_strdup(const char* s);  // NULL gives NULL; free with rtp_mem_free

// Prints "<file>:<line>- assertion<cond>failed" on standard output, the stack's broken-precondition
// line; the caller then returns without effect.
void rtp_assert_failed(const char* file, int line, const char* cond);
#define RTP_RETURN_IF_FAIL(cond)                      \
  do {                                                \
    if (!(cond)) {                                    \
      rtp_assert_failed(__FILE__, __LINE__, #cond);   \
      return;                                         \
    }                                                 \
  } while (0)
#define RTP_RETURN_VAL_IF_FAIL(cond, val)             \
  do {                                                \
    if (!(cond)) {                                    \
      rtp_assert_failed(__FILE__, __LINE__, #cond);   \
      return (val);                                   \
    }                                                 \
  } while (0)

int rtp_socket_set_nonblocking(int fd);
int rtp_socket_close(int fd);
int rtp_thread_create(pthread_t* thread, const void* attr64, void* (*start)(void*), void* arg);
int rtp_thread_join(pthread_t thread, void** result);

// Uniform random words from the kernel's generator (SSRCs, ports); never time-seeded.
uint32_t rtp_random32();
