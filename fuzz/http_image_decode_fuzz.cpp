// Fuzzes photo decoding: any bytes give an empty image or a well-formed one, never a crash.
#include "photos/image_util.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DQImage img = DQImage::imageWithData(std::string(reinterpret_cast<const char*>(data), size));
  if (img) {
    if (img.pixelWidth() <= 0 || img.pixelHeight() <= 0) abort();
    (void)img.pixelAt(img.pixelWidth() - 1, img.pixelHeight() - 1);
    (void)DQImageUtil::cropImageWithImage(img);
  }
  return 0;
}
