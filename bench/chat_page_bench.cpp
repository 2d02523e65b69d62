// The chat page's pictures: three 12-megapixel pictures saved at 1920 px as JPEG of quality 0.5
// through DQImageUtil, beside libvips's own thumbnail and JPEG writer on the same pixels in the
// same run (the anchor).
#include "photos/image_util.h"

#include <benchmark/benchmark.h>

#include "bench/ratios.h"
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Three pictures with some detail (a gradient and a pattern), as RGBA.
const std::vector<std::string>& pictures() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int n = 0; n < 3; ++n) {
      std::string rgba(size_t(kWidth) * kHeight * 4, '\0');
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          char* p = &rgba[(size_t(y) * kWidth + x) * 4];
          p[0] = char((x + n * 40) & 0xff);
          p[1] = char((y * 3) & 0xff);
          p[2] = char(((x ^ y) + n) & 0xff);
          p[3] = char(0xff);
        }
      }
      out.push_back(std::move(rgba));
    }
    return out;
  }();
  return all;
}

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("zuna-chat-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void BM_ThreePicturesThroughTheChatPageSave(benchmark::State& state) {
  std::vector<DQImage> images;
  for (const auto& rgba : pictures()) images.push_back(DQImage::fromRGBA(kWidth, kHeight, rgba));
  for (auto _ : state) {
    for (size_t i = 0; i < images.size(); ++i) {
      if (!DQImageUtil::saveInSizeToFile(images[i], 1920, scratch() / ("page" + std::to_string(i) + ".jpg")))
        state.SkipWithError("save failed");
    }
  }
}
BENCHMARK(BM_ThreePicturesThroughTheChatPageSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: libvips's thumbnail of the same pixels to 1920 px, then its JPEG writer at Q 50.
void BM_ThreePicturesThroughLibvipsAlone(benchmark::State& state) {
  for (auto _ : state) {
    for (size_t i = 0; i < pictures().size(); ++i) {
      const auto& rgba = pictures()[i];
      VipsImage* in = vips_image_new_from_memory(rgba.data(), rgba.size(), kWidth, kHeight, 4, VIPS_FORMAT_UCHAR);
      VipsImage* thumb = nullptr;
      if (!in || vips_thumbnail_image(in, &thumb, 1920, "size", VIPS_SIZE_BOTH, nullptr) != 0 ||
          vips_jpegsave(thumb, (scratch() / ("vips" + std::to_string(i) + ".jpg")).c_str(), "Q", 50, nullptr) != 0) {
        state.SkipWithError("libvips failed");
      }
      if (thumb) g_object_unref(thumb);
      if (in) g_object_unref(in);
    }
  }
}
BENCHMARK(BM_ThreePicturesThroughLibvipsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  DQImage::filled(1, 1, 0);  // starts libvips as the program does
  const int status = zunabench::runWithRatios(
      argc, argv,
      {{"three pictures through the chat page / libvips alone", "BM_ThreePicturesThroughTheChatPageSave",
        "BM_ThreePicturesThroughLibvipsAlone", 1.2}});
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
  return status;
}
