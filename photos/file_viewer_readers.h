// What the file viewer reads from a file before showing it: a picture's size, a GIF's frames, a
// PDF's pages, a video's length, size and first picture, a text's characters. Every reader is
// bounded, so a damaged, cut or hostile file gives a notice instead of a crash or a hang.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "photos/image_util.h"

// The bounds of the readers.
struct FileReaderBounds {
  static constexpr int64_t kMaxPixels = 40'000'000;           // a picture or a GIF frame
  static constexpr int kMaxVideoSide = 8192;                   // either side of a video
  static constexpr int64_t kProbeBytes = 5'000'000;            // what is read to find the streams
  static constexpr int kPacketBudget = 300;                    // packets read for the first picture
  static constexpr int kInterruptSeconds = 5;                  // a video read stops after this
  static constexpr double kMaxVideoSeconds = 24 * 3600;        // longer lengths are not believed
  static constexpr size_t kMaxTextBytes = 1 << 20;             // a text shows its first MB
  static constexpr size_t kMaxFileBytes = 64 * 1024 * 1024;    // pictures, GIFs and PDFs
  static constexpr int kPreviewSide = 512;                     // the preview picture's longer side
};

// What one reader found. |notice| is set, and nothing else is trusted, when the file cannot be
// shown.
struct FileReading {
  std::string notice;
  int width = 0, height = 0;   // pictures, GIFs (one frame), videos, PDFs (first page)
  int frames = 0;              // GIFs
  int pages = 0;               // PDFs
  double duration = 0;         // videos, seconds
  std::string text;            // texts, as UTF-8
  bool cut = false;            // a text longer than kMaxTextBytes: only its start was read
  DQImage preview;             // a small picture of what is shown (none for texts)
  bool ok() const { return notice.empty(); }
};

// Thread-safe: each call reads on its own.
namespace file_readers {

FileReading readPicture(const std::string& bytes);
FileReading readGif(const std::string& bytes);
FileReading readPdf(const std::string& bytes);
// GB 18030 text converted to UTF-8 (the first kMaxTextBytes bytes).
FileReading readText(const std::string& bytes);
FileReading readVideoFile(const std::filesystem::path& path);
FileReading readVideoData(const std::string& bytes);

// The first |limit| bytes of a file, and whether there were more; none when it cannot be read.
std::optional<std::string> readFileStart(const std::filesystem::path& path, size_t limit, bool* more = nullptr);

// The picture file |picture| with |canvasPng| (a PNG of any size, stretched over the whole
// picture) drawn over it, as PNG bytes of the picture's own size; none when the picture or the
// canvas cannot be read (or the picture is over kMaxPixels).
std::optional<std::string> composeDoodle(const std::filesystem::path& picture, const std::string& canvasPng);

// "0:03", "1:02:03": a length in whole seconds, rounded.
std::string durationText(double seconds);

}  // namespace file_readers
