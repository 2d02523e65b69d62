// The RTP stack's library-wide log handler and allocation functions, as the user agent uses them.
//
// The user agent writes its log lines and allocates its texts and records only through these
// functions. They keep the contracts of the RTP stack's own `rtp_set_log_handler`,
// `rtp_set_log_mask`, `rtp_mem_alloc`, `rtp_mem_alloc_zeroed`, `rtp_mem_free`, `rtp_strdup` and
// `rtp_format_alloc` and forward to them (sipua_rtp_services.cpp is the one place that does), so
// the handler, mask and allocator hooks are shared with the RTP stack. One difference: a NULL
// handler here restores the stack's default writer instead of silencing it. Thread-safe: callable
// from the worker and the API thread.
#pragma once

#include <cstdarg>
#include <cstddef>

// Log levels of the library-wide handler (bit values, filtered by the mask).
enum {
  SIPUA_LOG_DEBUG = 1,
  SIPUA_LOG_MESSAGE = 2,
  SIPUA_LOG_WARNING = 4,
  SIPUA_LOG_ERROR = 8,
  SIPUA_LOG_FATAL = 16,
};

using sipua_log_handler = void (*)(int level, const char *fmt, va_list args);

// Installs the library-wide handler (NULL restores the RTP stack's default, which writes to stderr).
void sipua_rtp_set_log_handler(sipua_log_handler handler);
// Sets the enabled levels; lines of other levels are dropped before formatting.
void sipua_rtp_set_log_mask(int mask);
int sipua_rtp_log_mask();
// Writes one line through the handler when the level is in the mask.
void sipua_rtp_logv(int level, const char *fmt, va_list args);
void sipua_rtp_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void *sipua_rtp_mem_alloc(size_t size);
void *sipua_rtp_mem_alloc_zeroed(size_t size);
void sipua_rtp_mem_free(void *ptr);
// NULL stays NULL.
char *sipua_rtp_strdup(const char *text);
// printf into a newly allocated text, freed with sipua_rtp_mem_free; NULL when out of memory.
char *sipua_rtp_format_alloc(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
