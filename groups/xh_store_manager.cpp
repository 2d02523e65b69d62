// The timeline reply reader.
#include "groups/xh_store_manager.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The reply's markers ("<Z>", "<W>", "<R>", "<X>", "<F>"), found in one pass, post by post: the
// posts are the pieces between "<Z>" markers; of each, where its other markers start and their
// letters, in text order. Two markers never overlap, so the markers of one kind inside any piece
// are exactly the ones a search of that piece alone finds.
class Markers {
 public:
  // A stretch of the text and the markers of the current post inside it, [first, last).
  struct Span {
    size_t begin = 0, end = 0;
    size_t first = 0, last = 0;
  };

  explicit Markers(std::string_view text) : text_(text) {}

  // The next post's piece (empty ones too), or none after the last.
  std::optional<Span> nextPost() {
    if (done_) return std::nullopt;
    marks_.clear();
    const size_t begin = cursor_;
    const char* data = text_.data();
    const size_t size = text_.size();
    // Sixteen characters at a time: a bit for each '<' among them, then each such '<' checked.
    // Two markers never overlap and a marker holds one '<', so each '<' is checked alone.
    for (size_t at = cursor_; at + 3 <= size; at += 16) {
      uint32_t lts = 0;
#if defined(__SSE2__)
      if (at + 16 <= size) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        lts = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('<'))));
      } else
#endif
      {
        for (size_t i = 0; i < 16 && at + i < size; ++i) lts |= uint32_t{data[at + i] == '<'} << i;
      }
      for (; lts != 0; lts &= lts - 1) {
        const size_t lt = at + static_cast<size_t>(__builtin_ctz(lts));
        if (lt + 3 > size) break;
        const char kind = data[lt + 1];
        if (data[lt + 2] != '>' || !(kind == 'Z' || kind == 'W' || kind == 'R' || kind == 'X' || kind == 'F')) continue;
        if (kind == 'Z') {
          cursor_ = lt + 3;
          return Span{begin, lt, 0, marks_.size()};
        }
        marks_.push_back(uint64_t{lt} << 8 | static_cast<unsigned char>(kind));
      }
    }
    done_ = true;
    return Span{begin, size, 0, marks_.size()};
  }

  std::string_view text(const Span& s) const { return text_.substr(s.begin, s.end - s.begin); }
  size_t at(size_t marker) const { return static_cast<size_t>(marks_[marker] >> 8); }
  // The first marker of |kind| in [from, last), or |last|.
  size_t next(size_t from, size_t last, char kind) const {
    // Markers of a kind lie a few apart: a plain walk beats a library search here.
    while (from < last && static_cast<char>(marks_[from] & 0xFF) != kind) ++from;
    return from;
  }
  bool has(const Span& s, char kind) const { return next(s.first, s.last, kind) != s.last; }
  size_t count(const Span& s, char kind) const {
    size_t n = 0;
    for (size_t m = next(s.first, s.last, kind); m != s.last; m = next(m + 1, s.last, kind)) ++n;
    return n;
  }
  // Calls |each| with every piece of |s| between its markers of |kind| (empty pieces too).
  template <typename F>
  void forEachPiece(const Span& s, char kind, F&& each) const {
    Span piece{s.begin, s.end, s.first, s.last};
    for (size_t m = next(s.first, s.last, kind); m != s.last; m = next(m + 1, s.last, kind)) {
      piece.end = at(m);
      piece.last = m;
      each(piece);
      piece.begin = at(m) + 3;
      piece.first = m + 1;
    }
    piece.end = s.end;
    piece.last = s.last;
    each(piece);
  }

 private:
  std::string_view text_;
  size_t cursor_ = 0;
  bool done_ = false;
  std::vector<uint64_t> marks_;  // where each starts, times 256, plus its letter
};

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
  double v = 0;
  // The usual form, digits with perhaps a fraction, read without a copy; both readers round
  // alike.
  const size_t dot = text.find('.');
  const auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (text.size() <= 64 && digits(text.substr(0, dot)) && (dot == std::string_view::npos || digits(text.substr(dot + 1)))) {
    std::from_chars(text.data(), text.data() + text.size(), v);
  } else {
    std::string copy(text.substr(0, 64));
    char* end = nullptr;
    v = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str()) return 0;
  }
  if (!std::isfinite(v)) return 0;
  // Far outside any real date: kept within what a time point holds.
  constexpr double kLimit = 9e9;
  return std::fmax(-kLimit, std::fmin(kLimit, v));
}

size_t countOf(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The number a form-encoded field holds: its leading digits once decoded; 0 when it does not
// decode.
int32_t decodedInt(std::string_view field) {
  // Plain digits (the usual case) decode to themselves.
  if (std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return XHStoreManager::leadingInt(field);
  auto decoded = XHStoreManager::Decode(field);
  return decoded ? XHStoreManager::leadingInt(*decoded) : 0;
}

// Decode into |out| (its room kept); false when the text does not decode.
template <typename Text>
bool decodeTo(std::string_view text, Text& out) {
  // Never longer than the text: written in place in one pass, then cut to length. Only bytes
  // above 0x7F (as sent or escaped) need the UTF-8 check.
  out.resize(text.size());
  char* to = out.data();
  unsigned char seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      *to++ = ' ';
    } else if (c == '%') {
      int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      const auto byte = static_cast<unsigned char>(hi * 16 + lo);
      seen |= byte;
      *to++ = static_cast<char>(byte);
      i += 2;
    } else {
      seen |= static_cast<unsigned char>(c);
      *to++ = c;
    }
  }
  out.resize(static_cast<size_t>(to - out.data()));
  return seen < 0x80 || isValidUtf8(out);
}

// The posts of one read and the store of their texts, which goes with the last post handed out.
struct ReadPosts {
  explicit ReadPosts(size_t size) : store(size) {}
  ReadPosts(const ReadPosts&) = delete;
  ReadPosts& operator=(const ReadPosts&) = delete;
  ~ReadPosts() {
    for (XHAlbum* p : posts) p->~XHAlbum();
  }
  // A new post kept in the store.
  XHAlbum* add() {
    if (posts.size() == posts.capacity()) posts.reserve(posts.size() * 2 + 16);  // room first: no post left unlisted
    posts.push_back(new (store.allocate(sizeof(XHAlbum), alignof(XHAlbum))) XHAlbum(&store));
    return posts.back();
  }
  // Drops the post add() gave last.
  void dropLast() {
    posts.back()->~XHAlbum();
    posts.pop_back();
  }
  std::pmr::monotonic_buffer_resource store;
  std::vector<XHAlbum*> posts;
};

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
  if (!decodeInto(text, out)) return std::nullopt;
  return out;
}

bool XHStoreManager::decodeInto(std::string_view text, std::string& out) { return decodeTo(text, out); }

bool XHStoreManager::decodeInto(std::string_view text, TimelineText& out) { return decodeTo(text, out); }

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
  auto base = photoBase(host);
  if (!base || !plainName(name)) return std::nullopt;
  return *base + std::string(name);
}

std::optional<std::string> XHStoreManager::photoBase(const std::string& host) {
  if (host.empty() || !DQSmsParse::attachmentHostAllowed(host)) return std::nullopt;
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
  if (config->timelineTls()) return "https://" + bare + ":" + config->attachmentTlsPort() + "/onair/timeline/";
  const std::string hostPort =
      hasPort ? host : host + ":" + (config->attachmentPort().empty() ? "80" : config->attachmentPort());
  return "http://" + hostPort + "/onair/timeline/";
}

std::vector<XHAlbumPtr> XHStoreManager::getCommentConfigureArray(const std::optional<std::string>& text) const {
  std::vector<XHAlbumPtr> result;
  if (!text) return result;
  const int32_t own = myIDX();
  const double offset = static_cast<double>(Preference::readInt("serverOffset"));
  Markers markers(*text);
  // Decoded texts are never longer than the reply; the lists and the posts themselves take about
  // as much again.
  auto read = std::make_shared<ReadPosts>(std::max<size_t>(text->size() * 2, 1024));
  std::vector<std::string_view> fields;
  // Photo hosts repeat from post to post: each is checked once per reply.
  std::map<std::string_view, std::optional<std::string>> bases;
  std::string names;  // the photo names of the post being read
  while (auto post = markers.nextPost()) {
    const Markers::Span& piece = *post;
    // Room for as many posts as the reply holds if the others are as long as the first; growing
    // the list on the way costs more than the whole read of a post.
    if (piece.begin == 0) result.reserve(std::min<size_t>(text->size() / (piece.end + 3) + 1, 1 << 16));
    if (!markers.has(piece, 'W')) continue;
    XHAlbum* album = read->add();
    bool live = false;
    int part = 0;
    markers.forEachPiece(piece, 'W', [&](const Markers::Span& span) {
      const int index = part++;
      if (span.begin == span.end || index > 2) return;
      if (index == 0) {
        fields.clear();
        markers.forEachPiece(span, 'R', [&](const Markers::Span& f) { fields.push_back(markers.text(f)); });
        if (fields.size() < 10) return;
        const double seconds = serverSeconds(fields[6]) - offset;
        album->timestamp = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
        album->postid = decodedInt(fields[0]);
        album->userid = decodedInt(fields[2]);
        if (!decodeInto(fields[9], album->userName)) album->userName.clear();
        // The own photo goes with the own index; two users may share a display name.
        album->userImageIdx = album->userid == own ? 0 : album->userid;
        if (!decodeInto(fields[3], album->albumShareContent) || album->albumShareContent.empty())
          album->albumShareContent.assign(1, ' ');
        if (decodeInto(fields[5], names) && !names.empty()) {
          // Keyed by the field as sent: the same text always decodes alike.
          auto base = bases.find(fields[8]);
          if (base == bases.end()) base = bases.emplace(fields[8], photoBase(Decode(fields[8]).value_or(""))).first;
          if (base->second) {
            const std::string& folder = *base->second;
            album->albumSharePhotos.reserve(1 + countOf(names, "<P>"));
            forEachPiece(names, "<P>", [&](std::string_view name) {
              if (!plainName(name)) return;
              auto& url = album->albumSharePhotos.emplace_back();
              url.reserve(folder.size() + name.size());
              url.append(folder).append(name);
            });
          }
        }
        live = leadingInt(fields[7]) == 0;
      } else if (index == 1) {
        auto& kept = album->albumShareComments.emplace(&read->store);
        kept.reserve(markers.count(span, 'X') + 1);
        markers.forEachPiece(span, 'X', [&](const Markers::Span& c) {
          // Field 7 starts after the seventh "<F>"; it must read 0.
          int seen = 0;
          size_t from = 0, to = c.end;
          for (size_t m = markers.next(c.first, c.last, 'F'); m != c.last; m = markers.next(m + 1, c.last, 'F')) {
            if (++seen == 7) {
              from = markers.at(m) + 3;
            } else if (seen == 8) {
              to = markers.at(m);
              break;
            }
          }
          if (seen < 7) return;
          if (leadingInt(std::string_view(*text).substr(from, to - from)) == 0) kept.emplace_back(markers.text(c));
        });
      } else {
        const std::string_view p = markers.text(span);
        auto& likes = album->albumShareLikes.emplace(&read->store);
        likes.reserve(static_cast<size_t>(std::count(p.begin(), p.end(), ';')) + 1);
        size_t start = 0;
        for (size_t at = 0; at < p.size(); ++at) {
          if (p[at] != ';') continue;
          likes.emplace_back(p.substr(start, at - start));
          start = at + 1;
        }
        likes.emplace_back(p.substr(start));
        album->likeCount = static_cast<int32_t>(likes.size());
      }
    });
    if (live) {
      result.emplace_back(read, album);  // shares the read: the store stays while any post does
    } else {
      read->dropLast();
    }
  }
  return result;
}
