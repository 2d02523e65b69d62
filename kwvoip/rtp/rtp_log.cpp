// The RTP stack's logger, text formatting and wall-clock helper.
#include "kwvoip/rtp/rtp_log.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "kwvoip/rtp/rtp_port.h"

namespace {
// Filters log lines by a level bitmask and passes the survivors to one replaceable handler.
// Handler and mask are separate atomics, so either can change while other threads log. The default
// handler formats the text into an allocated buffer, prefixes local time and level, and frees the
// buffer after writing; the same growing formatter also serves callers who want the text itself.
std::atomic<rtp_log_handler> g_handler{rtp_default_log_handler};
std::atomic<int> g_mask{RTP_MESSAGE | RTP_WARNING | RTP_ERROR | RTP_FATAL};

const char* level_name(int level) {
  switch (level) {
    case RTP_DEBUG: return "debug";
    case RTP_MESSAGE: return "message";
    case RTP_WARNING: return "warning";
    case RTP_ERROR: return "error";
    case RTP_FATAL: return "fatal";
    default: return "undef";
  }
}
}  // namespace

void rtp_set_log_handler(rtp_log_handler handler) { g_handler.store(handler); }
rtp_log_handler rtp_get_log_handler() { return g_handler.load(); }
void rtp_set_log_mask(int mask) { g_mask.store(mask); }
int rtp_get_log_mask() { return g_mask.load(); }
bool rtp_log_level_enabled(int level) {
  return g_handler.load() != nullptr && (g_mask.load() & level) != 0;
}

void rtp_logv(int level, const char* fmt, va_list args) {
  // Loaded once, so a handler cleared by another thread after the check is not called through
  // null.
  rtp_log_handler h = g_handler.load();
  if (h != nullptr && (g_mask.load() & level) != 0) h(level, fmt, args);
}

void rtp_log(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  rtp_logv(level, fmt, args);
  va_end(args);
}

void rtp_default_log_handler(int level, const char* fmt, va_list args) {
  char* msg = rtp_vformat_alloc(fmt, args);
  // When memory runs out the line is dropped without a trace.
  if (msg == nullptr) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm lt;
  localtime_r(&secs, &lt);
  char when[150];
  strftime(when, sizeof(when), "%Y%m%d-%H:%M:%S", &lt);
  fprintf(stderr, "[%s.%d] rtp-%s-%s\n", when, static_cast<int>(tv.tv_usec), level_name(level), msg);
  fflush(stderr);
  rtp_mem_free(msg);
}

char* rtp_vformat_alloc(const char* fmt, va_list args) {
  int size = 200;
  char* buf = static_cast<char*>(rtp_mem_alloc(static_cast<size_t>(size)));
  if (buf == nullptr) return nullptr;
  for (;;) {
    // vsnprintf uses up its argument list, so each retry needs a fresh copy of the untouched
    // original.
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(buf, static_cast<size_t>(size), fmt, copy);
    va_end(copy);
    if (n >= 0 && n < size) return buf;
    // The returned length leaves out the terminator: a text of 250 characters fails at 200, then
    // fits in 251.
    size = n < 0 ? size * 2 : n + 1;
    char* grown = static_cast<char*>(rtp_mem_realloc(buf, static_cast<size_t>(size)));
    if (grown == nullptr) {
      // A failed realloc leaves the old block allocated, so it is freed here.
      rtp_mem_free(buf);
      return nullptr;
    }
    buf = grown;
  }
}

char* rtp_format_alloc(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char* r = rtp_vformat_alloc(fmt, args);
  va_end(args);
  return r;
}

void rtp_time_now(long* seconds, long* microseconds) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  if (seconds != nullptr) *seconds = tv.tv_sec;
  if (microseconds != nullptr) *microseconds = tv.tv_usec;
}
