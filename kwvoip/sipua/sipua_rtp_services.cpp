// Forwarding point from the user agent to the RTP stack's log handler and allocator.
#include "kwvoip/sipua/sipua_rtp_services.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// When kwvoip/rtp lands (kwvoip/rtp/rtp_log.h and rtp_port.h), each body below becomes a plain
// call: sipua_rtp_set_log_handler -> rtp_set_log_handler (its NULL silences rather than restores
// the default: pass rtp_default_log_handler for NULL), sipua_rtp_set_log_mask -> rtp_set_log_mask,
// sipua_rtp_log_mask -> rtp_get_log_mask, sipua_rtp_logv -> rtp_logv, sipua_rtp_mem_alloc ->
// rtp_mem_alloc, sipua_rtp_mem_alloc_zeroed -> rtp_mem_alloc_zeroed, sipua_rtp_mem_free ->
// rtp_mem_free, sipua_rtp_strdup -> rtp_strdup, sipua_rtp_format_alloc -> rtp_vformat_alloc.
// Nothing else in the user agent changes.

namespace {

void default_handler(int level, const char *fmt, va_list args) {
  const char *tag = level >= SIPUA_LOG_FATAL     ? "fatal"
                    : level >= SIPUA_LOG_ERROR   ? "error"
                    : level >= SIPUA_LOG_WARNING ? "warning"
                    : level >= SIPUA_LOG_MESSAGE ? "message"
                                                 : "debug";
  char line[4096];
  vsnprintf(line, sizeof line, fmt, args);
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  fprintf(stderr, "sipua %s: %s\n", tag, line);
}

std::atomic<sipua_log_handler> g_handler{default_handler};
std::atomic<int> g_mask{SIPUA_LOG_MESSAGE | SIPUA_LOG_WARNING | SIPUA_LOG_ERROR | SIPUA_LOG_FATAL};

}  // namespace

void sipua_rtp_set_log_handler(sipua_log_handler handler) {
  g_handler.store(handler != nullptr ? handler : default_handler);
}

void sipua_rtp_set_log_mask(int mask) { g_mask.store(mask); }

int sipua_rtp_log_mask() { return g_mask.load(); }

void sipua_rtp_logv(int level, const char *fmt, va_list args) {
  if ((g_mask.load() & level) == 0) return;
  g_handler.load()(level, fmt, args);
}

void sipua_rtp_log(int level, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  sipua_rtp_logv(level, fmt, args);
  va_end(args);
}

void *sipua_rtp_mem_alloc(size_t size) { return malloc(size == 0 ? 1 : size); }

void *sipua_rtp_mem_alloc_zeroed(size_t size) { return calloc(1, size == 0 ? 1 : size); }

void sipua_rtp_mem_free(void *ptr) { free(ptr); }

char *sipua_rtp_strdup(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text) + 1;
  char *copy = static_cast<char *>(sipua_rtp_mem_alloc(n));
  if (copy != nullptr) memcpy(copy, text, n);
  return copy;
}

char *sipua_rtp_format_alloc(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int len = vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  char *out = nullptr;
  if (len >= 0) {
    out = static_cast<char *>(sipua_rtp_mem_alloc(static_cast<size_t>(len) + 1));
    if (out != nullptr) vsnprintf(out, static_cast<size_t>(len) + 1, fmt, again);
  }
  va_end(again);
  return out;
}
