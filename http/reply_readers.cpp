// DQXMLAgent on pugixml: user lists and SIP accounts from the HTTP API's XML replies.
#include "http/reply_readers.h"

#include "http/app_settings.h"
#include "platform/log.h"
#include "utils/string_util.h"

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* kTag = "DQXMLAgent";
constexpr int32_t kMaxUserIdx = 4999999;

std::atomic<ReplySettings*> g_shared{nullptr};

// The integer value of a text as the settings store reads it: leading blanks, a sign, digits;
// anything else stops it; no digits give 0; values beyond 32 bits are clamped.
int32_t intValue(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT32_MAX) {
      v = static_cast<int64_t>(INT32_MAX) + 1;
      break;
    }
  }
  v = negative ? -v : v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The offset of the first byte that breaks UTF-8 (overlong forms, surrogates and values past
// U+10FFFF included), or npos when the whole text is UTF-8.
size_t firstInvalidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return i;
    uint32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xc0) != 0x80) return i;
      cp = (cp << 6) | (d & 0x3f);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return i;
    i += len;
  }
  return std::string::npos;
}

// The nickname of a user element: URL-decoded, or empty when the decoded bytes are not UTF-8.
std::string decodeNickname(const char* s) {
  std::string out = StringUtil::urldecode(s);
  if (firstInvalidUtf8(out) != std::string::npos) return std::string();
  return out;
}

// Walks the (possibly partial) tree in the order the elements start.
template <typename Fn>
void eachElement(const pugi::xml_node& root, Fn&& fn) {
  for (pugi::xml_node n = root.first_child(); n;) {
    if (n.type() == pugi::node_element) fn(n);
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling() && n != root) n = n.parent();
    if (!n || n == root) break;
    n = n.next_sibling();
  }
}

}  // namespace

ReplySettings& ReplySettings::shared() {
  if (ReplySettings* s = g_shared.load()) return *s;
  return appReplySettings();
}

void ReplySettings::setShared(ReplySettings* settings) { g_shared.store(settings); }

void DQXMLAgent::initXMLParser(std::string bytes) {
  bytes_ = std::move(bytes);
  result_ = std::vector<DQXMLUser>{};
}

std::optional<std::vector<DQXMLUser>> DQXMLAgent::parse() {
  read(bytes_);
  return result_;
}

void DQXMLAgent::read(std::string_view bytes) {
  std::vector<DQXMLUser> users;
  if (readUsers(bytes, [&users](DQXMLUser&& u) { users.push_back(std::move(u)); })) {
    result_ = std::move(users);
  } else {
    result_.reset();
  }
}

bool DQXMLAgent::readUsers(std::string_view bytes, const std::function<void(DQXMLUser&&)>& onUser) {
  pugi::xml_document doc;
  // No DTD or entity expansion beyond the five built-in ones: a hostile document cannot grow.
  const unsigned flags = pugi::parse_default & ~pugi::parse_doctype;
  pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_utf8);
  bool wellFormed = static_cast<bool>(parsed);
  ptrdiff_t errorAt = wellFormed ? PTRDIFF_MAX : parsed.offset;
  // Replies are UTF-8: a byte that breaks it ends the document there, as a parse error would.
  if (const size_t bad = firstInvalidUtf8(bytes); bad != std::string::npos) {
    wellFormed = false;
    errorAt = std::min(errorAt, static_cast<ptrdiff_t>(bad));
  }
  // A document has one root element; what follows a first one is an error at its start.
  int roots = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && ++roots == 2) {
      wellFormed = false;
      errorAt = std::min(errorAt, n.offset_debug());
      break;
    }
  }
  // Read once: a reply's thousand elements need not read the setting a thousand times.
  const int32_t myIdx = settings_.myIDX();
  eachElement(doc, [&](const pugi::xml_node& e) {
    if (!wellFormed) {
      // An element counts as started only when its start tag was complete before the error.
      const ptrdiff_t at = e.offset_debug();
      const size_t close = at >= 0 ? bytes.find('>', static_cast<size_t>(at)) : std::string::npos;
      if (close == std::string::npos || static_cast<ptrdiff_t>(close) >= errorAt) return;
    }
    const char* name = e.name();
    if (std::strcmp(name, "f") == 0) {
      const int32_t idx = intValue(e.attribute("idx").value());
      if (idx < 1 || idx > kMaxUserIdx || idx == myIdx) return;
      DQXMLUser u;
      u.idx = idx;
      u.address = e.attribute("id").value();
      u.nickname = decodeNickname(e.attribute("nn").value());
      u.joint = intValue(e.attribute("jf").value());
      onUser(std::move(u));
    } else if (std::strcmp(name, "s") == 0) {
      std::vector<std::string> fields;
      for (const char* a : {"u", "p", "ip"}) {
        pugi::xml_attribute attr = e.attribute(a);
        if (!attr) break;
        fields.emplace_back(attr.value());
      }
      settings_.writeSipAccount(std::string("sip_") + e.attribute("id").value(), fields);
    }
  });
  if (!wellFormed) {
    ZLOGW(kTag) << "reply is not well-formed XML (" << (parsed ? "not UTF-8 or a second root" : parsed.description())
                << ") at " << errorAt;
  }
  return wellFormed;
}

std::optional<ZunaUserList> DQXMLAgent::parseUsers() {
  read(bytes_);
  if (!result_) return std::nullopt;
  ZunaUserList out;
  out.reserve(result_->size());
  for (const auto& u : *result_) out.push_back(toZunaUser(u));
  return out;
}

std::optional<ZunaUserList> DQXMLAgent::parseUsersOf(std::string_view bytes) {
  ZunaUserList out;
  // Each user's texts move straight into its in-memory user: no list of read fields in between.
  if (!readUsers(bytes, [&out](DQXMLUser&& u) { out.push_back(toZunaUser(std::move(u))); })) return std::nullopt;
  return out;
}

std::shared_ptr<ZunaUser> DQXMLAgent::toZunaUser(const DQXMLUser& user) { return toZunaUser(DQXMLUser(user)); }

std::shared_ptr<ZunaUser> DQXMLAgent::toZunaUser(DQXMLUser&& user) {
  auto u = std::make_shared<ZunaUser>();
  u->setIdx(user.idx);
  u->setAddress(std::move(user.address));
  u->setNickname(std::move(user.nickname));
  u->setJoint(user.joint);
  return u;
}
