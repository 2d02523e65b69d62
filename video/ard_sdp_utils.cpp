// The video codec preference.
#include "video/ard_sdp_utils.h"

#include <optional>
#include <vector>

#include "video/convert/ard_utilities.h"

namespace {

// Empty parts are kept, so joining with the same separator gives back the exact text: "a\n\nb\n"
// splits into "a", "", "b" and "". Even an empty text yields one empty part, so the result always
// has an element.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Tests the half-open range from..to for ASCII digits. An empty range fails, which is how a line
// with no payload number, or with nothing after a slash, gets rejected.
bool digits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The payload number of "a=rtpmap:<pt> <codec>/<digits>[/<digits>...][\r]", or none.
std::optional<std::string> rtpmapPayload(const std::string& line, const std::string& codec) {
  static const std::string prefix = "a=rtpmap:";
  if (line.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  size_t space = line.find(' ', prefix.size());
  if (space == std::string::npos || !digits(line, prefix.size(), space)) return std::nullopt;
  size_t i = space + 1;
  // The codec name is matched case-sensitively and only as a prefix; the loop below then insists
  // on a slash right after it, so "H264" does not accept "H264X/90000".
  if (line.compare(i, codec.size(), codec) != 0) return std::nullopt;
  i += codec.size();
  size_t end = line.size();
  if (end > i && line[end - 1] == '\r') --end;
  int groups = 0;
  // Each turn consumes one "/digits" group: "opus/48000/2" has two, while "VP8/" fails on the
  // empty group.
  while (i < end) {
    if (line[i] != '/') return std::nullopt;
    size_t next = line.find('/', i + 1);
    if (next == std::string::npos || next > end) next = end;
    if (!digits(line, i + 1, next)) return std::nullopt;
    ++groups;
    i = next;
  }
  if (groups == 0) return std::nullopt;
  return line.substr(prefix.size(), space - prefix.size());
}

}  // namespace

RTCSessionDescription ARDSDPUtils::descriptionForDescriptionPreferredVideoCodec(const RTCSessionDescription& description,
                                                                                const std::string& codec) {
  std::vector<std::string> lines = split(description.sdp, '\n');
  std::optional<size_t> mLine;
  std::optional<std::string> payload;
  // The scan ends once both are known. With the m=video line ahead of its rtpmap lines, the first
  // matching payload after it is taken, and further payload numbers of the same codec stay where
  // they are.
  for (size_t i = 0; i < lines.size() && (!mLine || !payload); ++i) {
    if (lines[i].rfind("m=video", 0) == 0) {
      mLine = i;
      continue;
    }
    if (auto pt = rtpmapPayload(lines[i], codec)) payload = pt;
  }
  if (!mLine) {
    RTCLogInfo("No m=video line, so can't prefer " + codec);
    return description;
  }
  if (!payload) {
    RTCLogInfo("No rtpmap for " + codec);
    return description;
  }
  // A reference into |lines|, so assigning to it at the end changes what the final join writes
  // out.
  std::string& line = lines[*mLine];
  // The line keeps its carriage return at its end; parts are compared without it.
  bool cr = !line.empty() && line.back() == '\r';
  std::vector<std::string> parts = split(cr ? line.substr(0, line.size() - 1) : line, ' ');
  if (parts.size() < 4) {
    RTCLogError("Wrong SDP media description format: " + std::to_string(line.size()) + " bytes");
    return RTCSessionDescription(description.type, join(lines, "\n"));
  }
  // Media, port and protocol stay in place and the wanted payload follows them: "m=video 9
  // RTP/SAVPF 96 97 98" with payload 98 becomes "m=video 9 RTP/SAVPF 98 96 97". The loop skips the
  // old occurrence so the number is not listed twice.
  std::vector<std::string> out(parts.begin(), parts.begin() + 3);
  out.push_back(*payload);
  for (size_t i = 3; i < parts.size(); ++i)
    if (parts[i] != *payload) out.push_back(parts[i]);
  line = join(out, " ") + (cr ? "\r" : "");
  return RTCSessionDescription(description.type, join(lines, "\n"));
}
