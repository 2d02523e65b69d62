// The RTP stack's process-wide, level-filtered logger and printf-style text allocation.
#pragma once

#include <cstdarg>

enum {
  RTP_DEBUG = 1,
  RTP_MESSAGE = 2,
  RTP_WARNING = 4,
  RTP_ERROR = 8,
  RTP_FATAL = 16,
};

// A printf-style log handler: level, format and its argument list. The handler and the mask
// are process-wide; the default handler writes "[YYYYMMDD-HH:MM:SS.usec] rtp-<level>-<text>"
// lines to standard error and the default mask is 30 (debug off). The SIP user agent and the
// call engine hand their own lines to the same handler.
typedef void (*rtp_log_handler)(int level, const char* fmt, va_list args);

void rtp_set_log_handler(rtp_log_handler handler);  // NULL silences the stack
rtp_log_handler rtp_get_log_handler();
void rtp_set_log_mask(int mask);
int rtp_get_log_mask();
bool rtp_log_level_enabled(int level);
void rtp_logv(int level, const char* fmt, va_list args);
void rtp_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void rtp_default_log_handler(int level, const char* fmt, va_list args);

#define rtp_debug(...) rtp_log(RTP_DEBUG, __VA_ARGS__)
#define rtp_message(...) rtp_log(RTP_MESSAGE, __VA_ARGS__)
#define rtp_warning(...) rtp_log(RTP_WARNING, __VA_ARGS__)
#define rtp_error(...) rtp_log(RTP_ERROR, __VA_ARGS__)

// A newly allocated formatted text (free with rtp_mem_free), or NULL when memory runs out.
char* rtp_vformat_alloc(const char* fmt, va_list args);
char* rtp_format_alloc(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void rtp_time_now(long* seconds, long* microseconds);
