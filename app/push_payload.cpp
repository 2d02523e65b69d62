// The payload and link readers.
#include "app/push_payload.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>

std::optional<int64_t> pushInteger(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // bounds lie just inside the int64_t range of about 9.22e18, beyond which the cast would be
    // undefined. A fraction is cut toward zero, so 1.9 gives 1.
    if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    int64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be consumed: "12a" stops at the letter and gives nothing, as do a
    // leading space, a plus sign and a number too large for 64 bits.
    if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return n;
  }
  return std::nullopt;
}

std::optional<PushPayload> readPushPayload(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto acme = payload.find("acme1");
  if (acme == payload.end() || !acme->is_array() || acme->size() < 2) return std::nullopt;
  PushPayload p;
  p.elements = acme->size();
  auto sender = pushInteger((*acme)[0]);
  auto command = pushInteger((*acme)[1]);
  if (!sender || !command) return std::nullopt;
  p.sender = *sender;
  p.command = *command;
  // Unlike the sender and the command, an unreadable time does not refuse the payload; it becomes
  // 0.
  if (acme->size() > 2) p.time = pushInteger((*acme)[2]).value_or(0);
  if (acme->size() > 3) {
    const auto& c = (*acme)[3];
    // An element that is not a string is kept as its JSON text.
    p.conference = c.is_string() ? c.get<std::string>() : c.dump();
  }
  auto aps = payload.find("aps");
  if (aps != payload.end() && aps->is_object()) {
    auto alert = aps->find("alert");
    if (alert != aps->end() && alert->is_object()) {
      auto args = alert->find("loc-args");
      if (args != alert->end() && args->is_array() && !args->empty() && (*args)[0].is_string()) {
        p.alertName = (*args)[0].get<std::string>();
      }
    }
  }
  return p;
}

std::optional<std::string> decodeBase64Url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character left over carries 6 bits, too few for a byte, so such a length cannot be valid.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    // For "TWE" the values are 19, 22 and 4. After W, 12 bits hold 1238, and 1238 >> 4 is 77, "M";
    // after E, the low byte of 79236 >> 2 is 97, "a". The 2 bits left at the end are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xff));
    }
  }
  return out;
}

namespace {
// Empty fields are kept, so "a//b" gives three. Empty text gives one empty field, so the caller
// can read field 0 without a check.
std::vector<std::string> splitSlash(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find('/', start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// Letters, digits, "+", "-", "_" and "." (not only dots): a name that stays in its folder.
bool plainBaseName(const std::string& s) {
  if (s.empty() || s.size() > 64 || s == "." || s == "..") return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '_' || c == '.')) return false;
  }
  return s.find_first_not_of('.') != std::string::npos;
}
}  // namespace

std::optional<WebCallLink> readWebCallLink(const std::string& text) {
  if (text.size() < 10) return std::nullopt;
  auto f = splitSlash(text);
  if (f.size() < 6 || f[0].size() < 2) return std::nullopt;
  WebCallLink link;
  link.number = f[0].substr(1);
  if (!plainBaseName(link.number)) return std::nullopt;
  link.sip = f[1] == "sip";
  if (!link.sip) {
    int32_t idx = 0;
    auto [p, ec] = std::from_chars(f[1].data(), f[1].data() + f[1].size(), idx);
    if (ec != std::errc() || p != f[1].data() + f[1].size() || idx <= 0) return std::nullopt;
    link.index = idx;
  }
  link.name = f[2];
  link.sipAccount = f[4];
  link.returnPage = f[5];
  return link;
}
