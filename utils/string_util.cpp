// StringUtil: protocol hexadecimal forms, address forms, text cleaning and the web-call cipher.
#include "utils/string_util.h"

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "utils/ns_strings.h"

namespace {

std::string dotted(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a, b, c, d);
  return buf;
}

// Only the first octet goes without padding; the others need two digits each so that their places
// stay fixed from the right. The octets 1, 0, 0, 10 give "100000a".
std::string reversedHex(uint32_t first, uint32_t second, uint32_t third, uint32_t fourth) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%x%02x%02x%02x", first, second, third, fourth);
  return buf;
}

}  // namespace

std::string StringUtil::DecToHex(int32_t value) { return nsstr::hex32(value); }

// The cast to unsigned makes negative values print as their bit pattern: -1 gives sixteen "f".
std::string StringUtil::LongLongToHex(int64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRIx64, static_cast<uint64_t>(value));
  return buf;
}

uint32_t StringUtil::HexToDec(std::string_view text) {
  // Wider than the result, so that one digit too many still fits before the check below:
  // 0xffffffff * 16 + 15 cannot wrap in 64 bits.
  uint64_t v = 0;
  for (char c : text) {
    int d = hexDigit(c);
    if (d < 0) break;
    v = v * 16 + d;
    if (v > 0xffffffffu) return 0xffffffffu;
  }
  return static_cast<uint32_t>(v);
}

std::string StringUtil::HexToIPAddress(std::string_view hex) {
  uint32_t v = HexToDec(hex);
  return dotted(v >> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

std::string StringUtil::HexToIPAddressReverse(std::string_view hex) {
  uint32_t v = HexToDec(hex);
  return dotted(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
}

// Swapping the byte order is its own inverse, so one method serves both directions: "a000001"
// becomes "100000a", and that becomes "a000001" again.
std::string StringUtil::ReverseHexIP(std::string_view hex) {
  uint32_t v = HexToDec(hex);
  return reversedHex(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
}

std::string StringUtil::IPToHex(std::string_view text) {
  bool ascii = text.size() <= 31;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  int o[4] = {0, 0, 0, 0};
  if (ascii) {
    // sscanf needs a terminated text, which a string_view does not promise. Numbers it does not
    // reach keep their 0, so "10.0" is read as 10.0.0.0.
    std::string copy(text);
    std::sscanf(copy.c_str(), "%d.%d.%d.%d", &o[0], &o[1], &o[2], &o[3]);
  }
  return reversedHex(static_cast<uint32_t>(o[3]), static_cast<uint32_t>(o[2]),
                     static_cast<uint32_t>(o[1]), static_cast<uint32_t>(o[0]));
}

void StringUtil::CreateInboxPath() {
  std::filesystem::path inbox = platform::Paths::library() / "inbox";
  // The error_code overloads report file-system failures here instead of throwing; the result is
  // then dropped, so the caller is not told.
  std::error_code ec;
  if (!std::filesystem::exists(inbox, ec)) std::filesystem::create_directories(inbox, ec);
}

std::string StringUtil::randomFilename() {
  auto since = platform::Clock::current().now().time_since_epoch();
  double micros = static_cast<double>(
      std::chrono::duration_cast<std::chrono::microseconds>(since).count());
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.0f", micros);
  return buf;
}

// Each step reads at least one byte and writes exactly one, so the output never outgrows the
// input. "a%20b+c" gives the five bytes "a b c".
size_t StringUtil::urldecodeInto(std::string_view text, char* out) {
  const char* const d = text.data();
  const size_t size = text.size();
  size_t n = 0;
  for (size_t i = 0; i < size; ++i) {
    const char c = d[i];
    if (c == '+') {
      out[n++] = ' ';
      continue;
    }
    // Both digits must lie inside the text; a "%" or "%4" at the very end is copied as it stands.
    if (c == '%' && i + 2 < size) {
      const int hi = hexDigit(d[i + 1]), lo = hexDigit(d[i + 2]);
      // hexDigit answers -1 for other characters, and OR with -1 is negative, so one sign test
      // covers both digits.
      if ((hi | lo) >= 0) {
        out[n++] = static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out[n++] = c;
  }
  return n;
}

std::string StringUtil::urldecode(std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(urldecodeInto(text, out.data()));
  return out;
}

// Escapes already written with "%" are decoded too: "*41%42" gives "AB".
std::string StringUtil::urldecodeWithStar(std::string_view text) {
  std::string starred(text);
  for (char& c : starred) {
    if (c == '*') c = '%';
  }
  return urldecode(starred);
}

std::string StringUtil::getPurePhoneNums(std::string_view text) {
  static constexpr auto kKept = [] {
    std::array<uint8_t, 256> kept{};
    kept.fill(1);
    for (unsigned char c : std::string_view("() -*#")) kept[c] = 0;
    return kept;
  }();
  // Each byte written, the kept ones counted.
  return throughBuffer(
      text.size(),
      [&](char* out) {
        // A dropped byte is written but does not move n, so the next byte overwrites it: "(02) 1"
        // leaves "021". n never passes the number of bytes read, so text.size() bytes are enough.
        size_t n = 0;
        for (char c : text) {
          out[n] = c;
          n += kKept[static_cast<unsigned char>(c)];
        }
        return n;
      },
      [](std::string_view kept) { return std::string(kept); });
}

std::string StringUtil::translate(std::string_view content, const Localizer& localize) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"(iMG)", "PicMsg"},        {"(Vm)", "Voice"},          {"(fl)", "FileTransfer"},
      {"(iPh)", "WalkieTalkie"},  {"here I am", "Location"},  {"[<MISSEDREMIND>]", "MissedCall"},
  };
  for (const auto& [prefix, key] : kLabels) {
    // Only the beginning is compared, and the label replaces the whole content: "(Vm)123" gives
    // the label for "Voice".
    if (nsstr::hasPrefix(content, prefix)) return localize ? localize(key) : std::string(key);
  }
  return std::string(content);
}

// Long division by 16 on the decimal digits, so no integer type limits the length. Each pass
// leaves one remainder, the next hexadecimal digit from the right. "255" leaves 15 with quotient
// 15, then 15 with an empty quotient: "FF".
std::string StringUtil::googleIDToHex(std::string_view decimal) {
  std::vector<int> q;
  for (char c : decimal) {
    if (c >= '0' && c <= '9') q.push_back(c - '0');
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string h;
  while (!q.empty()) {
    std::vector<int> quotient;
    int r = 0;
    for (int d : q) {
      int t = 10 * r + d;
      int digit = t / 16;
      r = t % 16;
      // Leading zeros of the quotient are left out; otherwise q would never become empty and the
      // loop would not end.
      if (!quotient.empty() || digit != 0) quotient.push_back(digit);
    }
    h.insert(h.begin(), kDigits[r]);
    q = std::move(quotient);
  }
  return h;
}

// The frame is a two-byte length, the enciphered body and a last four-byte word that replaces the
// third key word. With a length of 22, the key word starts at offset 18 and the 16 bytes from
// offset 2 are returned.
std::string StringUtil::decryptXTEA(std::string_view data, const XteaKeyWords& words) {
  if (data.size() < 2) return {};
  auto bytes = reinterpret_cast<const uint8_t*>(data.data());
  // Low byte first, and the length counts the whole frame, its own two bytes included. Bytes after
  // it in the data are ignored.
  size_t len = size_t(bytes[0]) | size_t(bytes[1]) << 8;
  // The lower bound also keeps the unsigned len - 4 and len - 6 below from wrapping round.
  if (len < 6 || len > 2560 || data.size() < len) return {};
  // Decryption works in place, so it needs bytes of its own; the caller's data stays as it was.
  std::vector<uint8_t> copy(bytes, bytes + len);
  uint32_t key[4] = {words.k0, words.k1, xtea_load_le32(copy.data() + len - 4), words.k3};
  xtea_decrypt_buffer(copy.data(), 2, len - 4, key);
  return std::string(reinterpret_cast<const char*>(copy.data()) + 2, len - 6);
}
