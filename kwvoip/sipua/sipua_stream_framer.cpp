// Framing of SIP messages on a byte stream by their Content-Length, with keep-alives and bounds.
#include "kwvoip/sipua/sipua_stream.h"

#include <strings.h>

#include <cstring>

#include "kwvoip/sipua/sipua_internal.h"

namespace {

// The header names the length may come under, each with "\r\n" before it (the start line comes
// first, so every header line follows a line end).
constexpr const char *kLengthNames[] = {"\r\ncontent-length", "\r\nl"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Finds the Content-Length value in the header block [0, len). 1 found (value in *value), 0 none,
// -1 present but negative or not a number, -2 larger than the bound.
int content_length(const char *head, size_t len, size_t *value) {
  for (const char *name : kLengthNames) {
    size_t nlen = strlen(name);
    for (size_t pos = 0; pos + nlen <= len; ++pos) {
      if (strncasecmp(head + pos, name, nlen) != 0) continue;
      size_t p = pos + nlen;
      while (p < len && is_blank(head[p])) ++p;
      if (p >= len || head[p] != ':') continue;  // another header that starts the same way
      ++p;
      while (p < len && is_blank(head[p])) ++p;
      size_t digits = 0;
      size_t v = 0;
      while (p < len && head[p] >= '0' && head[p] <= '9') {
        v = v * 10 + static_cast<size_t>(head[p] - '0');
        if (v > kSipuaStreamMaxMessage) return -2;
        ++p;
        ++digits;
      }
      while (p < len && is_blank(head[p])) ++p;
      if (digits == 0 || (p < len && head[p] != '\r')) return -1;
      *value = v;
      return 1;
    }
  }
  return 0;
}

}  // namespace

const char *sipua_find_bytes(const char *buf, size_t len, const char *text) {
  size_t tlen = strlen(text);
  if (tlen == 0 || len < tlen) return nullptr;
  for (size_t i = 0; i + tlen <= len; ++i) {
    if (buf[i] == text[0] && memcmp(buf + i, text, tlen) == 0) return buf + i;
  }
  return nullptr;
}

int sipua_stream_frame(const char *buf, size_t len, const char *host, int port, std::vector<sipua_frame> *frames,
                       size_t *consumed) {
  size_t pos = 0;
  int result = SIPUA_FRAME_OK;
  while (pos < len) {
    const char *rest = buf + pos;
    size_t left = len - pos;
    if (left >= 4 && memcmp(rest, "\r\n\r\n", 4) == 0) {
      SIPUA_TRACE(SIPUA_TRACE_INFO4, "socket %s:%i: standard keep alive received (CRLFCRLF)\n", host, port);
      pos += 4;
      continue;
    }
    // A lone CRLF before a start line is a keep-alive answer (RFC 5626 pong): skip it.
    if (left >= 2 && rest[0] == '\r' && rest[1] == '\n' && (left < 4 || memcmp(rest, "\r\n\r\n", 4) != 0)) {
      if (left == 3 && rest[2] == '\r') break;  // maybe the start of a CRLFCRLF: wait
      pos += 2;
      continue;
    }
    const char *end = sipua_find_bytes(rest, left, "\r\n\r\n");
    if (end == nullptr) {
      if (left >= kSipuaStreamMaxMessage) {
        SIPUA_TRACE(SIPUA_TRACE_ERROR, "socket %s:%i: no end of headers within %u bytes: closing\n", host, port,
                    static_cast<unsigned>(kSipuaStreamMaxMessage));
        result = SIPUA_FRAME_TOO_LARGE;
      }
      break;
    }
    size_t head = static_cast<size_t>(end - rest);
    size_t body = 0;
    int found = content_length(rest, head, &body);
    if (found == -1) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "socket %s:%i: bad content-length: closing\n", host, port);
      result = SIPUA_FRAME_BAD_LENGTH;
      break;
    }
    if (found == 0) {
      std::string headers(rest, head);
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "socket %s:%i: message has no content-length: <%s>\n", host, port,
                  sipua_redact_message(headers.c_str(), headers.size()).c_str());
    }
    size_t total = head + 4 + body;
    if (found == -2 || total > kSipuaStreamMaxMessage) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "socket %s:%i: message over %u bytes: closing\n", host, port,
                  static_cast<unsigned>(kSipuaStreamMaxMessage));
      result = SIPUA_FRAME_TOO_LARGE;
      break;
    }
    if (left < total) break;
    frames->push_back({pos, total});
    pos += total;
  }
  *consumed = pos;
  return result;
}
