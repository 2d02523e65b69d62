// Console commands of the video path: "avvideo" runs camera pictures through the H.264 encoder
// into the display layer; "answerpage" opens the answer page.
#pragma once

namespace cli {
class Console;

// Adds "avvideo" and "answerpage" (the page is also "page WRTC_AnswerPage [idx]") to |console|.
void addVideoCommands(Console& console);
}  // namespace cli
