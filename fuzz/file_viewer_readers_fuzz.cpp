// Fuzzes the file viewer's readers: any bytes give a notice or a well-formed reading, never a
// crash or a hang. FILE_VIEWER_READER picks the reader (0 picture, 1 GIF, 2 PDF, 3 text, 4 video).
#include "photos/file_viewer_readers.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  FileReading r;
  switch (FILE_VIEWER_READER) {
    case 0: r = file_readers::readPicture(bytes); break;
    case 1: r = file_readers::readGif(bytes); break;
    case 2: r = file_readers::readPdf(bytes); break;
    case 3: r = file_readers::readText(bytes); break;
    default: r = file_readers::readVideoData(bytes); break;
  }
  if (r.ok()) {
    if (r.text.size() > 4 * FileReaderBounds::kMaxTextBytes) abort();
    if (r.width < 0 || r.height < 0 || int64_t{r.width} * r.height > FileReaderBounds::kMaxPixels) abort();
    if (r.preview && (r.preview.pixelWidth() > FileReaderBounds::kPreviewSide ||
                      r.preview.pixelHeight() > FileReaderBounds::kPreviewSide))
      abort();
  }
  return 0;
}
