// XDTool: the character-class check of the account forms.
#pragma once

#include <cstdint>
#include <string>

class XDTool {
 public:
  XDTool() = delete;
  // 1: only ASCII digits (an empty text too); 2: only ASCII letters; 3: only digits and letters,
  // both present; 4: anything else (punctuation, a blank, "@", a non-ASCII character).
  static int32_t checkIsHaveNumAndLetter(const std::string& text);
};
