// The message codes of smileys, markers and stickers.
#include "messaging/emoji.h"

#include <cstdio>

namespace {

// Several codes end with a full stop and have no closing parenthesis: they are written so.
constexpr const char* kSmileys[66] = {
    ":-)",   ":-D",   ":-[",   ";-)",   ":-p",   ":-*",   "o_O",   ":-$",   ":-(",   "*^*",   "`:|",
    ":'(",   "(d)",   ":-O",   ":-o",   "@_@",   "B-|",   "B-}",   "(H)",   "(F)",   "(Sk)",  "$_$",
    "(W)",   "(u)",   "A--",   "(Sl.",  "(B)",   "(Ju.",  "@-}--", "(fa.",  "(Sn.",  "(Ca.",  "(Sc.",
    "(Sp.",  "(Ri.",  "(Y)",   "(Pr.",  "(L)",   "(Al.",  "(De.",  "(Co.",  "(Mi.",  "(Fl.",  "Dog",
    "Owl",   "(Xm.",  "(Pi.",  "(ok.",  "(Bo.",  "(No.",  "(Ho.",  "(Re.",  "(Sn2.", "(Sa.",  "@O@",
    "Pig",   "(Te.",  "(Pe.",  "(Bc.",  "(Bu.",  "(Tb.",  "(k)",   "(?)",   "(Dr.",  "(Ya.",  ":[]"};

constexpr const char* kMarkers[9] = {"(Vm)", "(fl)", "(COt)", "(ICc)", "(MdC)", "(PDF)", "(WORD)", "(MP3)", "(PPT)"};

// The push order fixes each code's index, and other code counts on it: sticker number n must land
// at n + 74, so "(g.f001)" is entry 75. A code added to either array shifts what follows it, and
// kCount, kFirstMarker and kFirstSticker must then change too.
std::vector<std::string> buildTable() {
  std::vector<std::string> all;
  all.reserve(Emoji::kCount);
  for (const char* s : kSmileys) all.emplace_back(s);
  for (const char* s : kMarkers) all.emplace_back(s);
  for (int n = 1; n <= 100; ++n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "(g.f%03d)", n);
    all.emplace_back(buf);
  }
  return all;
}

}  // namespace

const std::vector<std::string>& Emoji::allEmoji() {
  // The static local is built once, even if two threads make the first call together, and the
  // reference stays valid afterwards.
  static const std::vector<std::string> table = buildTable();
  return table;
}

std::string Emoji::emojiWithIndex(int index) {
  // kCount must equal the table's size, since this check alone guards the unchecked subscript
  // below.
  if (index < 0 || index >= kCount) return {};
  return allEmoji()[static_cast<size_t>(index)];
}
