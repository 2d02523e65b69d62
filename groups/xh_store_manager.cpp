// The timeline reply reader.
#include "groups/xh_store_manager.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/config.h"
#include "service/sms_parse.h"
#include "settings/widgets/request_classes.h"
#include "store/preference.h"

namespace {

// Calls |each| with every piece of |text| between occurrences of |sep| (empty pieces too).
template <typename F>
void forEachPiece(std::string_view text, std::string_view sep, F&& each) {
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      each(text.substr(start));
      return;
    }
    each(text.substr(start, at - start));
    start = at + sep.size();
  }
}

std::vector<std::string_view> pieces(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  forEachPiece(text, sep, [&](std::string_view p) { out.push_back(p); });
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool plainName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '%' || u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

// Seconds of field 6 (a decimal number, a fraction allowed); 0 when it does not read as one.
double serverSeconds(std::string_view text) {
  std::string copy(text.substr(0, 64));
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str() || !std::isfinite(v)) return 0;
  // Far outside any real date: kept within what a time point holds.
  constexpr double kLimit = 9e9;
  return std::fmax(-kLimit, std::fmin(kLimit, v));
}

}  // namespace

std::string XHAlbum::photoName(int64_t idx) {
  std::error_code ec;
  auto file = DQImageUtil::photoFile(idx);
  return std::filesystem::exists(file, ec) ? file.string() : std::string("avatar@2x");
}

XHStoreManager& XHStoreManager::shareStoreManager() {
  static XHStoreManager* shared = new XHStoreManager();
  return *shared;
}

int32_t XHStoreManager::myIDX() const {
  return myIDX_ ? *myIDX_ : static_cast<int32_t>(Preference::readInt("myIDX"));
}

std::optional<std::string> XHStoreManager::Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

int32_t XHStoreManager::leadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    if (value <= int64_t{INT32_MAX} + 1) value = value * 10 + (text[i] - '0');
  }
  if (!any) return 0;
  if (negative) return value > int64_t{INT32_MAX} + 1 ? INT32_MIN : static_cast<int32_t>(-value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

std::optional<std::string> XHStoreManager::photoUrl(const std::string& host, std::string_view name) {
  if (host.empty() || !plainName(name) || !DQSmsParse::attachmentHostAllowed(host)) return std::nullopt;
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '@' || c == '?' || c == '#' || c == '\\' || u <= 0x20 || u >= 0x7F) return std::nullopt;
  }
  auto config = platform::Config::current();
  // "host" or "host:port"; an IPv6 literal comes in brackets.
  std::string bare = host;
  size_t colon = host.rfind(':');
  bool hasPort = colon != std::string::npos && host.find(']', colon) == std::string::npos;
  if (hasPort) bare = host.substr(0, colon);
  std::string hostPort;
  if (config->timelineTls()) {
    hostPort = bare + ":" + config->attachmentTlsPort();
    return "https://" + hostPort + "/onair/timeline/" + std::string(name);
  }
  hostPort = hasPort ? host : host + ":" + (config->attachmentPort().empty() ? "80" : config->attachmentPort());
  return "http://" + hostPort + "/onair/timeline/" + std::string(name);
}

std::vector<XHAlbumPtr> XHStoreManager::getCommentConfigureArray(const std::optional<std::string>& text) const {
  std::vector<XHAlbumPtr> result;
  if (!text) return result;
  const int32_t own = myIDX();
  const double offset = static_cast<double>(Preference::readInt("serverOffset"));
  std::vector<std::string_view> fields;
  forEachPiece(*text, "<Z>", [&](std::string_view piece) {
    if (piece.find("<W>") == std::string_view::npos) return;
    auto album = std::make_shared<XHAlbum>();
    bool live = false;
    int part = 0;
    forEachPiece(piece, "<W>", [&](std::string_view p) {
      const int index = part++;
      if (p.empty() || index > 2) return;
      if (index == 0) {
        fields.clear();
        forEachPiece(p, "<R>", [&](std::string_view f) { fields.push_back(f); });
        if (fields.size() < 10) return;
        const double seconds = serverSeconds(fields[6]) - offset;
        album->timestamp = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
        album->postid = leadingInt(Decode(fields[0]).value_or(""));
        album->userid = leadingInt(Decode(fields[2]).value_or(""));
        album->userName = Decode(fields[9]).value_or("");
        // The own photo goes with the own index; two users may share a display name.
        album->userImageIdx = album->userid == own ? 0 : album->userid;
        album->albumShareContent = Decode(fields[3]).value_or("");
        if (album->albumShareContent.empty()) album->albumShareContent.assign(1, ' ');
        auto names = Decode(fields[5]);
        if (names && !names->empty()) {
          const std::string host = Decode(fields[8]).value_or("");
          forEachPiece(*names, "<P>", [&](std::string_view name) {
            if (auto url = photoUrl(host, name)) album->albumSharePhotos.push_back(std::move(*url));
          });
        }
        live = leadingInt(fields[7]) == 0;
      } else if (index == 1) {
        std::vector<std::string> kept;
        forEachPiece(p, "<X>", [&](std::string_view c) {
          auto f = pieces(c, "<F>");
          if (f.size() >= 8 && leadingInt(f[7]) == 0) kept.emplace_back(c);
        });
        album->albumShareComments = std::move(kept);
      } else {
        std::vector<std::string> likes;
        forEachPiece(p, ";", [&](std::string_view l) { likes.emplace_back(l); });
        album->likeCount = static_cast<int32_t>(likes.size());
        album->albumShareLikes = std::move(likes);
      }
    });
    if (live) result.push_back(std::move(album));
  });
  return result;
}
