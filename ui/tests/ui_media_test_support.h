// Movie and sound files made by GStreamer for the player tests, and a manual clock fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/run_loop.h"
#include "ui/application.h"
#include "ui/window.h"

namespace media_test {

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    ui::Application::resetForTesting();
    ui::Screen::main().setBounds(ui::Rect(0, 0, 375, 667));
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    window->makeKeyAndVisible();
    dir = std::filesystem::temp_directory_path() /
          ("zuna-media-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    window.reset();
    platform::RunLoop::main().runPending();
    ui::Application::resetForTesting();
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void advanceMs(int64_t ms) { platform::RunLoop::main().advance(std::chrono::milliseconds(ms)); }
  // Turns the loop (real time, for work on the worker threads) until |done|.
  bool waitFor(const std::function<bool()>& done) {
    return platform::RunLoop::main().runUntil(done, std::chrono::seconds(30));
  }

  static bool run(const std::string& cmd) { return std::system(("timeout 120 " + cmd + " >/dev/null 2>&1").c_str()) == 0; }

  // An H.264 MP4 of |frames| frames at 30 a second, 160 x 120, whose picture moves 40 pixels a
  // frame (neighbouring frames differ clearly), made by GStreamer.
  std::filesystem::path movie(const std::string& name, int frames) {
    const auto out = dir / name;
    const bool ok = run("gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(frames) +
                        " pattern=smpte horizontal-speed=40 ! video/x-raw,width=160,height=120,framerate=30/1 ! "
                        "x264enc speed-preset=ultrafast ! h264parse ! mp4mux ! filesink location=" + out.string());
    if (!ok || !std::filesystem::exists(out)) ADD_FAILURE() << "GStreamer could not make " << name;
    return out;
  }
  // A WAV of |seconds| of a tone (8 kHz mono), made by GStreamer.
  std::filesystem::path sound(const std::string& name, double seconds) {
    const auto out = dir / name;
    const int buffers = static_cast<int>(seconds * 8000 / 800);
    const bool ok = run("gst-launch-1.0 -q audiotestsrc num-buffers=" + std::to_string(buffers) +
                        " samplesperbuffer=800 ! audio/x-raw,rate=8000,channels=1 ! wavenc ! filesink location=" +
                        out.string());
    if (!ok || !std::filesystem::exists(out)) ADD_FAILURE() << "GStreamer could not make " << name;
    return out;
  }
  // GStreamer's own decode of |movie|: every frame as RGBA bytes, one after another.
  std::string referenceFrames(const std::filesystem::path& movie) {
    const auto raw = dir / (movie.filename().string() + ".rgba");
    const bool ok = run("gst-launch-1.0 -q filesrc location=" + movie.string() +
                        " ! qtdemux ! avdec_h264 ! videoconvert ! video/x-raw,format=RGBA ! filesink location=" +
                        raw.string());
    if (!ok) ADD_FAILURE() << "GStreamer could not decode " << movie;
    std::ifstream in(raw, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path textFile(const std::string& name) {
    const auto out = dir / name;
    std::ofstream(out) << "this is no movie\n";
    return out;
  }

  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<ui::Window> window;
  std::filesystem::path dir;
};

}  // namespace media_test
