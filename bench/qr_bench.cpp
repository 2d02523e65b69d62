// Add-friend QR codes. Targets, each ratio from one run:
//  - BM_ScanCameraPicture (a 1920 x 1080 JPEG with a code: load, shrink, grey, zbar, the payload
//    decoded and the friend's index taken) at most 1.0 x BM_ZbarimgOnFile (the zbarimg program
//    reading QR codes from the same file);
//  - BM_MyQrPng (the add-friend text of a 60-character nickname scrambled, libqrencode, the
//    raster at 8 pixels a module and a PNG written) at most 1.0 x BM_QrencodeProgram (qrencode
//    -o writing the same payload at the same size and margin). Release, fastest of 5 on a loaded
//    shared machine, pinned to 2 cores or not: 0.5 with the PNG written one bit a pixel by libpng;
//    written by libvips (8 bits a pixel, its worker threads woken per picture) it was 1.0-2.3.
//    Both sides pay the file system's truncation of the file they write over.
// The programs run as they would for a person: started, waited for, their output read.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vips/vips.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratios.h"
#include "contacts/qr_code.h"
#include "contacts/qr_pages.h"
#include "platform/log.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kNickname = "Maximiliane Adelheid Konstanze von Hohenzollern-Sigmaringen2";  // 60 characters
constexpr int32_t kIdx = 1234567;
const std::string kAccount = "maximiliane.hohenzollern";

fs::path workDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("zuna-qr-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The payload My QR shows for the user above.
std::string myPayload() {
  return *QRCodeViewController::encodeIDXEncode(qrcode::addFriendText(kAccount, kIdx, kNickname), true);
}

// Runs |argv| (no shell), waits for it and returns what it wrote on its standard output, or
// nothing when it could not start or failed.
std::optional<std::string> runProgram(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  }
  close(out[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// A camera's view of a code held up before it: 1920 x 1080, a shaded background with some
// texture, the code (10 pixels a module, its quiet zone) in the middle; saved as a JPEG.
fs::path cameraPicture() {
  static const fs::path file = [] {
    const fs::path f = workDir() / "camera-1080p.jpg";
    const auto code = qrcode::render(*qrcode::encode(myPayload()), 10, 4);
    const int W = 1920, H = 1080;
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        seed = seed * 1103515245 + 12345;
        const int noise = int((seed >> 16) % 24);
        uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
        p[0] = uint8_t(60 + x * 120 / W + noise);
        p[1] = uint8_t(90 + y * 100 / H + noise);
        p[2] = uint8_t(140 - x * 60 / W + noise);
      }
    const int ox = (W - code.width) / 2, oy = (H - code.height) / 2;
    for (int y = 0; y < code.height; ++y)
      for (int x = 0; x < code.width; ++x) {
        uint8_t* p = &rgb[(size_t(y + oy) * W + size_t(x + ox)) * 3];
        p[0] = p[1] = p[2] = uint8_t(code.pixels[size_t(y) * code.width + x] ? 235 : 25);
      }
    VipsImage* im = vips_image_new_from_memory(rgb.data(), rgb.size(), W, H, 3, VIPS_FORMAT_UCHAR);
    if (!im || vips_jpegsave(im, f.c_str(), "Q", 90, nullptr) != 0) {
      std::fprintf(stderr, "cannot write %s: %s\n", f.c_str(), vips_error_buffer());
      std::abort();
    }
    g_object_unref(im);
    return f;
  }();
  return file;
}

void BM_ScanCameraPicture(benchmark::State& state) {
  platform::Log::setLevel(platform::LogLevel::Warning);
  const fs::path picture = cameraPicture();
  for (auto _ : state) {
    const auto read = qrcode::readPicture(picture);
    const auto plain = read.text ? QRCodeViewController::encodeIDXEncode(*read.text, false) : std::nullopt;
    const auto idx = plain ? ScanViewController::friendIndexOf(*plain) : std::nullopt;
    if (idx != kIdx) {
      state.SkipWithError("the code was not read");
      break;
    }
  }
}
BENCHMARK(BM_ScanCameraPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of the scan that zbar does: the same view as a grey picture already in memory.
void BM_ScanPartZbarOnly(benchmark::State& state) {
  VipsImage* loaded = vips_image_new_from_file(cameraPicture().c_str(), nullptr);
  VipsImage* grey = nullptr;
  if (!loaded || vips_colourspace(loaded, &grey, VIPS_INTERPRETATION_B_W, nullptr) != 0) std::abort();
  size_t size = 0;
  void* mem = vips_image_write_to_memory(grey, &size);
  qrcode::GreyPicture picture;
  picture.width = vips_image_get_width(grey);
  picture.height = vips_image_get_height(grey);
  picture.pixels.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
  g_free(mem);
  g_object_unref(grey);
  g_object_unref(loaded);
  for (auto _ : state)
    if (!qrcode::readGrey(picture)) state.SkipWithError("no code");
}
BENCHMARK(BM_ScanPartZbarOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZbarimgOnFile(benchmark::State& state) {
  const fs::path picture = cameraPicture();
  const std::string expected = myPayload() + "\n";
  for (auto _ : state) {
    const auto out = runProgram({"zbarimg", "-q", "--raw", "-Sdisable", "-Sqrcode.enable", picture.string()});
    if (!out) {
      state.SkipWithError("zbarimg did not run (Debian zbar-tools)");
      break;
    }
    if (*out != expected) {
      state.SkipWithError("zbarimg read something else");
      break;
    }
  }
}
BENCHMARK(BM_ZbarimgOnFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MyQrPng(benchmark::State& state) {
  const fs::path png = workDir() / "my-qr.png";
  for (auto _ : state) {
    const auto payload = QRCodeViewController::encodeIDXEncode(qrcode::addFriendText(kAccount, kIdx, kNickname), true);
    const auto modules = qrcode::encode(*payload);
    if (!modules || !qrcode::writePng(qrcode::render(*modules, 8, 3), png).empty()) {
      state.SkipWithError("no code written");
      break;
    }
  }
  state.counters["bytes"] = double(fs::file_size(png));
}
BENCHMARK(BM_MyQrPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QrencodeProgram(benchmark::State& state) {
  const fs::path png = workDir() / "qrencode.png";
  const std::string payload = myPayload();
  for (auto _ : state) {
    if (!runProgram({"qrencode", "-o", png.string(), "-l", "L", "-8", "-s", "8", "-m", "3", payload})) {
      state.SkipWithError("qrencode did not run (Debian qrencode)");
      break;
    }
  }
  state.counters["bytes"] = double(fs::file_size(png));
}
BENCHMARK(BM_QrencodeProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  const int rc = zunabench::runWithRatios(
      argc, argv,
      {
          {"scanner on a 1080p picture / zbarimg on the file", "BM_ScanCameraPicture", "BM_ZbarimgOnFile", 1.0},
          {"My QR for a 60-character nickname / qrencode -o", "BM_MyQrPng", "BM_QrencodeProgram", 1.0},
      });
  std::error_code ec;
  fs::remove_all(workDir(), ec);
  return rc;
}
