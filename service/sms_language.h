// The in-band message language as a receiver reads it: parts, row-id markers, attachment
// layouts, group headers and server names. Pure functions on texts; no store, no network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smslang {

inline constexpr std::string_view kSeparator = "<Z>";
inline constexpr std::string_view kRowIdMarker = "/`";
inline constexpr std::string_view kOfflineSeparator = "<U>";
inline constexpr int32_t kGroupBase = 100000000;

// Splits |text| at every |sep| (an empty text gives one empty part).
std::vector<std::string> split(std::string_view text, std::string_view sep);

// The command code of a server text: the decimal number before the first "/", or, for a text
// without "/", its leading digits; 0 when there are none.
int leadingCode(std::string_view text);

// Lower-case or upper-case hexadecimal of at most 8 digits, nothing else; nullopt otherwise.
std::optional<uint32_t> strictHex(std::string_view text);

// A text with its trailing row-id marker taken off: "hello/`1a" gives "hello" and 0x1a. Only a
// marker followed by hexadecimal digits up to the end counts; anything else stays text.
struct RowIdSplit {
  std::string text;
  uint32_t rowId = 0;
  bool hasMarker = false;
};
RowIdSplit splitRowId(std::string_view text);

// A delivered 210 read the safe way: the sender and time from the header, and the message as
// either the exact 7-part attachment layout with a listed kind (or the application's own
// announcement layout, which has no row id), or plain text (everything after the header) whose
// row id comes from its end.
struct Message210 {
  uint32_t sender = 0;
  std::optional<uint32_t> time;  // the server's time of the message
  std::string text;              // without the row-id marker
  uint32_t rowId = 0;
  int kind = 0;                    // 0: no attachment
  std::vector<std::string> parts;  // the parts as split at "<Z>" (part 0 is the header)
};
// nullopt when the text has no "<Z>" after a "210/<hex>/" header.
std::optional<Message210> read210(std::string_view text);

// Attachment kinds that the language lists (1, 2, 4, 8, 16).
bool isListedKind(int kind);
// Kind → code while not downloaded (1→20, 2→21, 4→22, 8→23, 16→24, else 0), and back (20→1 …,
// other values unchanged).
int undownloadedCode(int kind);
int downloadedKind(int code);
// "vmemo" (1, 4), "mms" (2), "ulfiles" (8), "" for others.
std::string_view attachmentFolder(int kind);

// The group header at the start of a text: "`[" decimal "]\n". Its group id and where the body
// starts; nullopt without a well-formed header ("]" and line feed at position 4 or later, digits
// only, at most 9 of them).
struct GroupHeader {
  int32_t groupId = 0;
  size_t bodyStart = 0;
};
std::optional<GroupHeader> groupHeader(std::string_view text);

// The check used wherever a user enters text (chat, nickname): false for a text holding "<Z>",
// "<U>" or "/`", or starting with "`[", which a receiver would read as language.
bool userTextAllowed(std::string_view text);

// The host:port of an attachment server named in part 5: the default host name as it is, an
// IPv4 address as hexadecimal with the highest octet first (0.0.0.0: |ownServer|). A server named
// by bare address gets |port| unless it is "80" or empty. nullopt for an unreadable name.
std::optional<std::string> attachmentServer(std::string_view part, std::string_view defaultHost,
                                            std::string_view ownServer, std::string_view port);

}  // namespace smslang
