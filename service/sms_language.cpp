// The in-band message language: splitting, row-id markers, attachment layouts, group headers.
#include "service/sms_language.h"

#include <cstdio>

namespace smslang {

namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Empty text is refused, so a caller that passes the result on to std::stoi has at least one
// digit. The length is for the callers to bound.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool hasPort(std::string_view host) {
  return host.find(':') != std::string_view::npos;
}

// A host that already carries a port keeps it, and "80" is left out because it is the HTTP
// default: "host" with "8080" gives "host:8080", with "80" it stays "host".
std::string withPort(std::string_view host, std::string_view port) {
  std::string out(host);
  if (!hasPort(host) && !port.empty() && port != "80") {
    out += ':';
    out.append(port);
  }
  return out;
}

}  // namespace

// |sep| must not be empty, since |start| moves on by its length. A separator at the end yields a
// last empty part: "a<Z>b<Z>" gives "a", "b" and "".
std::vector<std::string> split(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

int leadingCode(std::string_view text) {
  int code = 0;
  // Stopping after 9 digits keeps the result at or below 999999999, inside an int.
  for (size_t i = 0; i < text.size() && i < 9; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') break;
    code = code * 10 + (c - '0');
  }
  return code;
}

std::optional<uint32_t> strictHex(std::string_view text) {
  // Eight digits fill the 32 bits exactly, so the shift below loses nothing.
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (!isHexDigit(c)) return std::nullopt;
    // OR with 0x20 turns an upper-case letter into its lower-case form, so "A" and "a" both give
    // 10. Digits sort below the letters, hence the first test.
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = (v << 4) | uint32_t(d);
  }
  return v;
}

RowIdSplit splitRowId(std::string_view text) {
  RowIdSplit out;
  // The last marker counts, so one inside the text survives: "a/`b/`1a" gives "a/`b" and 0x1a.
  size_t at = text.rfind(kRowIdMarker);
  if (at != std::string_view::npos) {
    if (auto id = strictHex(text.substr(at + kRowIdMarker.size()))) {
      out.text = std::string(text.substr(0, at));
      out.rowId = *id;
      out.hasMarker = true;
      return out;
    }
  }
  out.text = std::string(text);
  return out;
}

std::optional<Message210> read210(std::string_view text) {
  size_t sep = text.find(kSeparator);
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(0, sep);
  auto fields = split(header, "/");
  if (fields.size() < 2) return std::nullopt;
  auto sender = strictHex(fields[1]);
  if (!sender) return std::nullopt;
  Message210 m;
  m.sender = *sender;
  // Stays unset when the field is absent or unreadable; the message is read all the same.
  if (fields.size() >= 3) m.time = strictHex(fields[2]);
  m.parts = split(text, kSeparator);
  const auto& p = m.parts;
  // The attachment layout ends with the row-id part, which every sender writes. The texts the
  // application makes for itself (announcements) have none: they end with an empty part, after
  // the attachment server (7 parts) or in its place (6 parts), and their kind may be 0 (a picture
  // that could not be fetched).
  const bool numberedKind = p.size() >= 6 && allDigits(p[2]) && p[2].size() <= 2;
  // Two digits at most, so stoi cannot overflow.
  const int kind = numberedKind ? std::stoi(p[2]) : 0;
  if (numberedKind && isListedKind(kind) && p.size() == 7) {
    auto id = splitRowId(p[6]);
    // The last part must be a bare marker such as "/`1a"; with words in front of it the message is
    // read as plain text further down.
    if (id.hasMarker && id.text.empty()) {
      m.kind = kind;
      m.text = p[1];
      m.rowId = id.rowId;
      return m;
    }
  }
  const bool ownLayout = (p.size() == 7 && p[6].empty()) || (p.size() == 6 && p[5].empty());
  if (numberedKind && (isListedKind(kind) || kind == 0) && ownLayout) {
    m.kind = kind;
    m.text = p[1];
    return m;
  }
  // Cut at the first separator, so any later "<Z>" stays in the text: "210/1f/5e0<Z>hello/`1a"
  // gives sender 31, text "hello" and row id 26.
  auto id = splitRowId(text.substr(sep + kSeparator.size()));
  m.text = std::move(id.text);
  m.rowId = id.rowId;
  return m;
}

bool isListedKind(int kind) {
  return kind == 1 || kind == 2 || kind == 4 || kind == 8 || kind == 16;
}

int undownloadedCode(int kind) {
  switch (kind) {
    case 1:
      return 20;
    case 2:
      return 21;
    case 4:
      return 22;
    case 8:
      return 23;
    case 16:
      return 24;
    default:
      return 0;
  }
}

int downloadedKind(int code) {
  switch (code) {
    case 20:
      return 1;
    case 21:
      return 2;
    case 22:
      return 4;
    case 23:
      return 8;
    case 24:
      return 16;
    default:
      return code;
  }
}

std::string_view attachmentFolder(int kind) {
  switch (kind) {
    case 1:
    case 4:
      return "vmemo";
    case 2:
      return "mms";
    case 8:
      return "ulfiles";
    default:
      return "";
  }
}

std::optional<GroupHeader> groupHeader(std::string_view text) {
  if (text.size() < 5 || text[0] != '`' || text[1] != '[') return std::nullopt;
  size_t close = text.find("]\n", 2);
  // With |close| between 3 and 11 there are 1 to 9 digits, which fit an int32 and leave room for
  // kGroupBase to be added.
  if (close == std::string_view::npos || close < 3 || close > 11) return std::nullopt;
  std::string_view digits = text.substr(2, close - 2);
  if (!allDigits(digits)) return std::nullopt;
  GroupHeader h;
  h.groupId = std::stoi(std::string(digits));
  h.bodyStart = close + 2;
  return h;
}

bool userTextAllowed(std::string_view text) {
  if (text.find(kSeparator) != std::string_view::npos) return false;
  if (text.find(kOfflineSeparator) != std::string_view::npos) return false;
  if (text.find(kRowIdMarker) != std::string_view::npos) return false;
  // Only the start matters here, because groupHeader looks nowhere else.
  if (text.substr(0, 2) == "`[") return false;
  return true;
}

std::optional<std::string> attachmentServer(std::string_view part, std::string_view defaultHost,
                                            std::string_view ownServer, std::string_view port) {
  // The default host is compared before the hexadecimal reading and returned without a port.
  if (!defaultHost.empty() && part == defaultHost) return std::string(part);
  auto v = strictHex(part);
  if (!v) return std::nullopt;
  if (*v == 0) {
    if (ownServer.empty()) return std::nullopt;
    return withPort(ownServer, port);
  }
  char b[32];
  // The highest octet comes first: "0a000001" gives the octets 10, 0, 0 and 1.
  std::snprintf(b, sizeof b, "%u.%u.%u.%u", (*v >> 24) & 0xff, (*v >> 16) & 0xff, (*v >> 8) & 0xff,
                *v & 0xff);
  return withPort(b, port);
}

}  // namespace smslang
