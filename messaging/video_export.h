// The chat page's movie work: a picked movie exported as a small MP4 (H.264 and AAC within
// 640 x 480, the source's aspect kept) and the still frame shown for a video.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

// Blocking and thread-safe; run on a worker.
class DQVideoExport {
 public:
  struct Result {
    bool ok = false;
    std::string error;  // why not, when not ok
  };
  // Reads any movie libavformat can open and writes |output| as MP4: H.264 (libx264) fitting
  // 640 x 480 with the source's aspect, and its first sound track as AAC. Gives up (and removes
  // |output|) when the source cannot be read, is cut short, or the work takes longer than
  // |limit| of real time.
  static Result exportLowQuality(const std::filesystem::path& input, const std::filesystem::path& output,
                                 std::chrono::seconds limit = std::chrono::seconds(120));
  // The size the export gives a picture of |width| x |height| (even sides, at least 2).
  static std::pair<int, int> fittedSize(int width, int height);
  // Writes the frame shown at exactly 0.1 s, stretched to 240 x 240, as JPEG of quality 0.6.
  static Result writeThumbnail(const std::filesystem::path& movie, const std::filesystem::path& jpeg);
};
