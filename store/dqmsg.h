// DQMsg: one chat message as the message store reads and fills it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MsgRecord;

// A plain value: every number starts at 0, every text and date absent. Not thread-safe: a
// message is written by one thread at a time (the page, a sender, or the store queue).
struct DQMsg {
  // Local row id once stored; on a received message not yet stored, the sender's own row id.
  int32_t _id = 0;
  int32_t idx = 0;         // conversation: peer's user number, or group id + 100000000
  int32_t type = 0;        // 1 received, 2 sent
  int32_t status = 0;      // 0 not yet acknowledged, 1 acknowledged or received, 2 failed
  int32_t read = 0;        // 0 unread, 1 read
  int32_t attachment = 0;  // 1 voice memo, 2 picture, 4 walkie-talkie clip, 8 file, 16 link, 20–24 not downloaded
  std::optional<std::string> attachPath;  // file name in Documents
  std::optional<std::string> content;
  std::optional<std::string> remote;      // server file name after the upload
  std::optional<std::string> url;         // download address of a received attachment
  int32_t member_idx = 0;  // writer in a group conversation
  int32_t groupid = 0;     // group of a sent group message, 0 otherwise
  int32_t pending = 0;     // resend counter
  std::optional<std::chrono::system_clock::time_point> date;       // message time
  std::optional<std::chrono::system_clock::time_point> localDate;  // local creation time
  // Display hints of the chat pages; never stored.
  int32_t timeFlag = 0;
  bool hasRichText = false;
};

// The message model's rules: conversations, attachment kinds, content markers and time flags.
namespace dqmsg {

// A group conversation is 100000000 + its group id; 100000000 itself is a person's.
inline constexpr int32_t kGroupBase = 100000000;
inline bool isGroup(int32_t idx) { return idx > kGroupBase; }
// The group id of a group conversation, 0 for a person's.
inline int32_t groupIdOf(int32_t idx) { return isGroup(idx) ? idx - kGroupBase : 0; }

// Attachment kinds and their not-yet-downloaded forms.
inline constexpr int32_t kText = 0, kVoice = 1, kPicture = 2, kWalkieTalkie = 4, kFile = 8,
                         kTextWithPicture = 16;
// 1 → 20, 2 → 21, 4 → 22, 8 → 23, 16 → 24; any other kind → 0.
int32_t notDownloadedKind(int32_t kind);
// 20 → 1, 21 → 2, 22 → 4, 23 → 8, 24 → 16; any other value unchanged.
int32_t downloadedKind(int32_t kind);

// The start of a content that names its kind; readers match by prefix.
inline constexpr std::string_view kVoiceMarker = "(Vm)";
inline constexpr std::string_view kPictureMarker = "(iMG)";
inline constexpr std::string_view kFileMarker = "(fl)";
inline constexpr std::string_view kPdfMarker = "(PDF)";
inline constexpr std::string_view kMp3Marker = "(MP3)";
inline constexpr std::string_view kWordMarker = "(WORD)";
inline constexpr std::string_view kPptMarker = "(PPT)";
inline constexpr std::string_view kLocationMarker = "here I am";
inline constexpr std::string_view kWalkieTalkieMarker = "(iPh)";
inline constexpr std::string_view kCallOutMarker = "(COt)";
inline constexpr std::string_view kCallInMarker = "(ICc)";
inline constexpr std::string_view kMissedCallMarker = "(MdC)";

enum class Marker { None, Voice, Picture, File, Pdf, Mp3, Word, Ppt, Location, WalkieTalkie,
                    Sticker, CallOut, CallIn, MissedCall };
// The marker a content starts with (a sticker is exactly "(g.f001)" … "(g.f100)").
Marker markerOf(std::string_view content);
bool isSticker(std::string_view content);

// The row-id mark a one-to-one text carries on the wire: "/`" + the row id in lower-case hex.
std::string rowIdSuffix(int32_t rowId);

// Sets timeFlag on messages given oldest first: 1 when more than a day after the reference
// time (which starts at 1970), -1 within a minute of it, 0 otherwise; 1 and 0 move the reference.
void computeTimeFlags(std::vector<DQMsg>& oldestFirst);

// A new sent message as the pages build it: read, type 2, status 0, pending 0, both dates |date|.
DQMsg outgoing(int32_t idx, std::string content, int32_t kind, std::optional<std::string> path,
               int32_t groupId, std::chrono::system_clock::time_point date);

// The two messages show alike: the same row, sides, state, kind, texts, file, link, writer and
// date (what a bubble is made and laid out from).
bool sameShown(const DQMsg& a, const DQMsg& b);

// A stored row as a message: every column, a missing text content as "", r1 as localDate,
// r3 as groupid, memberid as member_idx.
DQMsg fromRecord(const MsgRecord& row);

}  // namespace dqmsg
