// The chat page's movie: a 10 s 1080p clip (H.264 and AAC, made by GStreamer) exported as the
// small MP4 and its 0.1 s thumbnail written, beside the ffmpeg program doing the same with the
// same settings (libx264 veryfast, CRF 26, 640 x 360 bilinear, two threads each way, AAC 96 kb/s
// at 44.1 kHz; the frame at 0.1 s scaled to 240 x 240 as JPEG), in the same run. Target: at most
// 1.1 times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/ratios.h"
#include "messaging/video_export.h"

namespace {

std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    auto d = std::filesystem::path(base && *base ? base : "/tmp") / ("zuna-movie-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// 300 frames at 30 per second of 1920 x 1080 with 10 s of stereo sound.
const std::filesystem::path& clip() {
  static const std::filesystem::path file = [] {
    const auto out = scratch() / "clip1080.mp4";
    const std::string cmd =
        "timeout 300 gst-launch-1.0 -q videotestsrc num-buffers=300 pattern=ball ! "
        "video/x-raw,width=1920,height=1080,framerate=30/1 ! x264enc speed-preset=veryfast ! h264parse ! "
        "mp4mux name=m ! filesink location=" + out.string() +
        " audiotestsrc num-buffers=431 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! "
        "audioconvert ! avenc_aac ! aacparse ! m. >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(out)) return std::filesystem::path();
    return out;
  }();
  return file;
}

void BM_MovieExportAndThumbnail(benchmark::State& state) {
  if (clip().empty()) return state.SkipWithError("GStreamer could not make the clip");
  for (auto _ : state) {
    const auto movie = scratch() / "export.mp4";
    const auto thumb = scratch() / "thumb.jpg";
    auto r = DQVideoExport::exportLowQuality(clip(), movie);
    if (r.ok) r = DQVideoExport::writeThumbnail(clip(), thumb);
    if (!r.ok) return state.SkipWithError(r.error.c_str());
  }
}
BENCHMARK(BM_MovieExportAndThumbnail)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The anchor: the ffmpeg program, the export and then the thumbnail.
void BM_FfmpegProgram(benchmark::State& state) {
  if (clip().empty()) return state.SkipWithError("GStreamer could not make the clip");
  const std::string in = clip().string();
  const std::string exportCmd = "ffmpeg -nostdin -loglevel error -y -threads 2 -i " + in +
                                " -vf scale=640:360:flags=bilinear -c:v libx264 -preset veryfast -crf 26 "
                                "-pix_fmt yuv420p -threads 2 -c:a aac -b:a 96k -ar 44100 -ac 2 " +
                                (scratch() / "ffmpeg.mp4").string();
  const std::string thumbCmd = "ffmpeg -nostdin -loglevel error -y -threads 2 -i " + in +
                               " -ss 0.1 -frames:v 1 -vf scale=240:240:flags=bilinear -q:v 5 " +
                               (scratch() / "ffmpeg.jpg").string();
  for (auto _ : state) {
    if (std::system(exportCmd.c_str()) != 0 || std::system(thumbCmd.c_str()) != 0)
      return state.SkipWithError("the ffmpeg program failed (is it installed?)");
  }
}
BENCHMARK(BM_FfmpegProgram)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int status = zunabench::runWithRatios(
      argc, argv,
      {{"movie export and thumbnail / the ffmpeg program", "BM_MovieExportAndThumbnail", "BM_FfmpegProgram", 1.1}});
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
  return status;
}
