// The character-class check.
#include "account/xd_tool.h"

#include "utils/ns_strings.h"

int32_t XDTool::checkIsHaveNumAndLetter(const std::string& text) {
  // Lengths are counted in characters as the text shows them (UTF-16 units); a non-ASCII
  // character is neither a digit nor a letter, so it always leads to 4.
  size_t digits = 0, letters = 0;
  for (unsigned char c : text) {
    if (c >= '0' && c <= '9') ++digits;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++letters;
  }
  const size_t length = nsstr::utf16Length(text);
  if (digits == length) return 1;
  if (letters == length) return 2;
  if (digits + letters == length) return 3;
  return 4;
}
