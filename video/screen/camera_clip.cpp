// The camera stand-in's pictures as a Y4M clip.
#include "video/screen/camera_clip.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "kwvoip/media/ms_camera.h"

// Writes a text header, then for each picture a FRAME line and the three planes from one reused
// buffer: at 640 × 480 that is 307200 bytes of luma and 76800 for each chroma plane.
bool writeCameraClip(const std::string& path, int w, int h, int frames, bool back) {
  if (w <= 0 || h <= 0 || w % 2 || h % 2 || frames <= 0 || frames > 32768) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f) return false;
  const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<uint8_t> picture(luma * 3 / 2);
  YuvPicture pic{w, h, {picture.data(), picture.data() + luma, picture.data() + luma + luma / 4, nullptr}, {w, w / 2, w / 2, 0}};
  bool ok = std::fprintf(f.get(), "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n", w, h) > 0;
  for (int n = 0; ok && n < frames; ++n) {
    ms_camera_draw(&pic, n, back, n == 0);
    ok = std::fputs("FRAME\n", f.get()) >= 0 && std::fwrite(picture.data(), 1, picture.size(), f.get()) == picture.size();
  }
  // Closing flushes what is still buffered, so its result counts too; release keeps the deleter
  // from closing the file a second time.
  return std::fclose(f.release()) == 0 && ok;
}
