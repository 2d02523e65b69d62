// Forwarding point from the user agent to the RTP stack's log handler and allocator.
#include "kwvoip/sipua/sipua_rtp_services.h"

#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_port.h"

#include <type_traits>

// The user agent's levels are the RTP stack's levels, so lines keep their level on the way.
static_assert(int{SIPUA_LOG_DEBUG} == int{RTP_DEBUG} && int{SIPUA_LOG_MESSAGE} == int{RTP_MESSAGE} &&
              int{SIPUA_LOG_WARNING} == int{RTP_WARNING} && int{SIPUA_LOG_ERROR} == int{RTP_ERROR} &&
              int{SIPUA_LOG_FATAL} == int{RTP_FATAL});
static_assert(std::is_same_v<sipua_log_handler, rtp_log_handler>);

// The RTP stack's NULL handler silences every line; the user agent's NULL restores the default
// writer, so a caller that removes its handler never loses the stack's errors by accident.
void sipua_rtp_set_log_handler(sipua_log_handler handler) {
  rtp_set_log_handler(handler != nullptr ? handler : rtp_default_log_handler);
}

void sipua_rtp_set_log_mask(int mask) { rtp_set_log_mask(mask); }

int sipua_rtp_log_mask() { return rtp_get_log_mask(); }

void sipua_rtp_logv(int level, const char *fmt, va_list args) { rtp_logv(level, fmt, args); }

void sipua_rtp_log(int level, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  rtp_logv(level, fmt, args);
  va_end(args);
}

// A zero-size request still gets its own block, so NULL always means out of memory.
void *sipua_rtp_mem_alloc(size_t size) { return rtp_mem_alloc(size == 0 ? 1 : size); }

void *sipua_rtp_mem_alloc_zeroed(size_t size) { return rtp_mem_alloc_zeroed(size == 0 ? 1 : size); }

void sipua_rtp_mem_free(void *ptr) { rtp_mem_free(ptr); }

char *sipua_rtp_strdup(const char *text) { return rtp_strdup(text); }

char *sipua_rtp_format_alloc(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char *out = rtp_vformat_alloc(fmt, args);
  va_end(args);
  return out;
}
