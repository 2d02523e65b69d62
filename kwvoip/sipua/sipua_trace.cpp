// The trace bridge: the user agent's and libosip2's trace lines into the library log handler.
#include "kwvoip/sipua/sipua_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "kwvoip/sipua/sipua_rtp_services.h"

// Carries trace lines from the user agent and from libosip2 to the library log, and blanks
// credentials in message text. Levels are folded into the log's mask bits: 2 becomes an error, 3 a
// warning, 7 a message and 8 debug. Both sources end in trace_v, libosip2's only after
// sipua_trace_bridge_install has run.
int sipua_trace_level_to_log_level(int level) {
  if (level <= 0) return SIPUA_LOG_FATAL;
  if (level <= 2) return SIPUA_LOG_ERROR;
  if (level == 3) return SIPUA_LOG_WARNING;
  if (level <= 7) return SIPUA_LOG_MESSAGE;
  return SIPUA_LOG_DEBUG;
}

bool sipua_trace_enabled(int level) { return (sipua_rtp_log_mask() & sipua_trace_level_to_log_level(level)) != 0; }

namespace {

void trace_v(const char *file, int line, int level, const char *fmt, va_list ap) {
  int log_level = sipua_trace_level_to_log_level(level);
  // Tested before formatting, so a masked line costs almost nothing.
  if ((sipua_rtp_log_mask() & log_level) == 0) return;
  // The line is formatted once, bounded, and handed on as a plain text.
  char text[4200];
  vsnprintf(text, sizeof text, fmt, ap);
  const char *base = file != nullptr ? strrchr(file, '/') : nullptr;
  // "/a/b/x.cpp" is shown as "x.cpp", a name without a slash as it is, and a null one as "?".
  base = base != nullptr ? base + 1 : (file != nullptr ? file : "?");
  sipua_rtp_log(log_level, "|%s:%d| %s", base, line, text);
}

void osip_bridge(const char *fi, int li, osip_trace_level_t level, const char *chfr, va_list ap) {
  trace_v(fi, li, static_cast<int>(level), chfr, ap);
}

}  // namespace

void sipua_trace(const char *file, int line, int level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  trace_v(file, line, level, fmt, ap);
  va_end(ap);
}

void sipua_trace_bridge_install() {
  // Asks libosip2 for every level; the log mask in trace_v does the filtering.
  osip_trace_initialize_func(static_cast<osip_trace_level_t>(END_TRACE_LEVEL - 1), osip_bridge);
}

std::string sipua_redact_message(const char *text, size_t len) {
  std::string out;
  out.reserve(len);
  size_t pos = 0;
  while (pos < len) {
    size_t eol = pos;
    while (eol < len && text[eol] != '\n') ++eol;
    std::string line(text + pos, eol - pos);
    auto starts = [&](const char *prefix) {
      size_t n = strlen(prefix);
      return line.size() >= n && strncasecmp(line.c_str(), prefix, n) == 0;
    };
    // Remembered because the replaced text would otherwise lose the CR of a CRLF line end.
    bool cr = !line.empty() && line.back() == '\r';
    if (starts("authorization:") || starts("proxy-authorization:")) {
      line = line.substr(0, line.find(':') + 1) + " <redacted>" + (cr ? "\r" : "");
    } else if (starts("a=ice-pwd:")) {
      line = std::string("a=ice-pwd:<redacted>") + (cr ? "\r" : "");
    }
    out += line;
    if (eol < len) out += '\n';
    // Without a final newline this passes len and ends the loop, and none is added to the copy.
    pos = eol + 1;
  }
  return out;
}
