// The message model's rules: kinds, markers, time flags and the row reader.
#include "store/dqmsg.h"

#include <cstdio>

#include "store/row_records.h"

namespace dqmsg {

// Only for kinds in their downloaded form. A value that is already 20 to 24 falls to the default
// and becomes 0, so applying this twice loses the kind.
int32_t notDownloadedKind(int32_t kind) {
  switch (kind) {
    case kVoice: return 20;
    case kPicture: return 21;
    case kWalkieTalkie: return 22;
    case kFile: return 23;
    case kTextWithPicture: return 24;
    default: return 0;
  }
}

// Can be applied to any kind and more than once: 21 becomes 2, and 2 stays 2.
int32_t downloadedKind(int32_t kind) {
  switch (kind) {
    case 20: return kVoice;
    case 21: return kPicture;
    case 22: return kWalkieTalkie;
    case 23: return kFile;
    case 24: return kTextWithPicture;
    default: return kind;
  }
}

// The length test comes first, so the fixed offsets below are valid: four characters of prefix,
// three digits, one bracket. "(g.f007)" gives n = 7 and passes; "(g.f000)" and "(g.f101)" have the
// right shape but fall outside 1 to 100.
bool isSticker(std::string_view c) {
  if (c.size() != 8 || c.substr(0, 4) != "(g.f" || c.back() != ')') return false;
  int n = 0;
  for (char d : c.substr(4, 3)) {
    if (d < '0' || d > '9') return false;
    n = n * 10 + (d - '0');
  }
  return n >= 1 && n <= 100;
}

Marker markerOf(std::string_view c) {
  // No prefix here begins another one, so the order of the entries does not affect the result. A
  // new marker that extends an existing one would have to stand before it.
  static constexpr std::pair<std::string_view, Marker> kPrefixes[] = {
      {kVoiceMarker, Marker::Voice},       {kPictureMarker, Marker::Picture},
      {kFileMarker, Marker::File},         {kPdfMarker, Marker::Pdf},
      {kMp3Marker, Marker::Mp3},           {kWordMarker, Marker::Word},
      {kPptMarker, Marker::Ppt},           {kLocationMarker, Marker::Location},
      {kWalkieTalkieMarker, Marker::WalkieTalkie}, {kCallOutMarker, Marker::CallOut},
      {kCallInMarker, Marker::CallIn},     {kMissedCallMarker, Marker::MissedCall},
  };
  if (isSticker(c)) return Marker::Sticker;
  for (const auto& [prefix, marker] : kPrefixes) {
    // substr stops at the end of the content, so a text shorter than the prefix compares unequal
    // instead of reading past its end.
    if (c.substr(0, prefix.size()) == prefix) return marker;
  }
  return Marker::None;
}

std::string rowIdSuffix(int32_t rowId) {
  char buf[16];
  // %x needs an unsigned value. Eight digits are the most it can print, so the buffer is large
  // enough; row id 255 gives "/`ff".
  std::snprintf(buf, sizeof buf, "%x", static_cast<uint32_t>(rowId));
  return std::string("/`") + buf;
}

void computeTimeFlags(std::vector<DQMsg>& oldestFirst) {
  using std::chrono::system_clock;
  double reference = 0;
  for (auto& m : oldestFirst) {
    const double t = m.date ? std::chrono::duration<double>(m.date->time_since_epoch()).count() : 0;
    // With a reference of 0, a first message dated today gets 1. Later ones 30, 50 and 70 seconds
    // after it get -1, -1 and 0: the -1 messages leave the reference alone, so a steady stream
    // still gets a 0 once a full minute has passed.
    if (t - reference > 86400) {
      m.timeFlag = 1;
      reference = t;
    } else if (t - reference < 60) {
      // A message without a date counts as time 0, and one older than the reference gives a
      // negative difference; both end here.
      m.timeFlag = -1;
    } else {
      m.timeFlag = 0;
      reference = t;
    }
  }
}

DQMsg outgoing(int32_t idx, std::string content, int32_t kind, std::optional<std::string> path,
               int32_t groupId, std::chrono::system_clock::time_point date) {
  DQMsg m;
  m.idx = idx;
  m.content = std::move(content);
  m.date = date;
  m.localDate = date;
  m.attachment = kind;
  m.read = 1;
  m.type = 2;
  m.attachPath = std::move(path);
  m.groupid = groupId;
  m.status = 0;
  return m;
}

DQMsg fromRecord(const MsgRecord& r) {
  // Absent numbers become 0, while file name, remote name and url stay absent, so callers can
  // still tell "none" from "empty". The display hints keep their defaults.
  DQMsg m;
  m._id = static_cast<int32_t>(r._id.value_or(0));
  m.idx = static_cast<int32_t>(r.idx.value_or(0));
  m.content = r.content.value_or("");
  m.type = static_cast<int32_t>(r.type.value_or(0));
  m.read = static_cast<int32_t>(r.read.value_or(0));
  m.status = static_cast<int32_t>(r.status.value_or(0));
  m.attachment = static_cast<int32_t>(r.attachment.value_or(0));
  m.attachPath = r.attachpath;
  m.remote = r.remote;
  m.url = r.url;
  m.member_idx = static_cast<int32_t>(r.memberid.value_or(0));
  m.groupid = static_cast<int32_t>(r.r3.value_or(0));
  m.pending = static_cast<int32_t>(r.pending.value_or(0));
  m.date = r.date;
  m.localDate = r.r1;
  return m;
}

// read, pending, localDate, remote and groupid are left out: two messages that differ only there
// count as the same.
bool sameShown(const DQMsg& a, const DQMsg& b) {
  return a._id == b._id && a.idx == b.idx && a.type == b.type && a.status == b.status && a.attachment == b.attachment &&
         a.attachPath == b.attachPath && a.content == b.content && a.url == b.url && a.member_idx == b.member_idx &&
         a.date == b.date;
}

}  // namespace dqmsg
