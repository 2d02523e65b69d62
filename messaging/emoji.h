// Emoji: the table of message codes for smileys, markers and stickers that the whole message
// language uses.
#pragma once

#include <string>
#include <vector>

// 175 codes in a fixed order: 0–65 the smileys (drawn with "sm%02d.png" of index + 1), 66–74
// the markers "(Vm)" … "(PPT)", 75–174 the stickers "(g.f001)" … "(g.f100)" (drawn with the
// animated "em%03d.gif"). Thread: any.
class Emoji {
 public:
  static constexpr int kCount = 175;
  static constexpr int kFirstMarker = 66;
  static constexpr int kFirstSticker = 75;
  // The code at |index|; "" outside 0–174.
  static std::string emojiWithIndex(int index);
  // The 175 codes, built on first call and kept.
  static const std::vector<std::string>& allEmoji();
};
