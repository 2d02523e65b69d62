// The movie player page that no screen opens: its log lines, the Play button once ready, the
// return to the start at the end; and the sound player's try-out page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/log.h"
#include "settings/widgets/player_controllers.h"
#include "settings/widgets/tests/widgets_test_support.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"

namespace {

class PlayerPages : public widgets_test::WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    ui::Screen::main().setBounds(ui::Rect(0, 0, 375, 667));
    dir = std::filesystem::temp_directory_path() / ("zuna-players-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // From here the log goes into the string, which tests search for the page's messages. TearDown
    // ends the capture while the string still exists.
    platform::Log::setCaptureForTesting(&logged);
  }
  void TearDown() override {
    platform::Log::setCaptureForTesting(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    WidgetTest::TearDown();
  }
  // |what| made by GStreamer into |name|.
  std::string make(const std::string& name, const std::string& what) {
    const auto out = dir / name;
    // The time limit stops a hanging GStreamer from blocking the run, and its output is dropped,
    // so a failure shows only in the exit status.
    const std::string cmd = "timeout 120 gst-launch-1.0 -q " + what + " ! filesink location=" + out.string() +
                            " >/dev/null 2>&1";
    // ASSERT cannot be used in a function that returns a value, so the failure is noted and the
    // path returned all the same.
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "GStreamer could not make " << name;
    return out.string();
  }
  // Returns the result instead of asserting, so a test can stop itself and print the log.
  bool waitFor(const std::function<bool()>& done) {
    return platform::RunLoop::main().runUntil(done, std::chrono::seconds(30));
  }
  // Settling after the page becomes the root lets it appear and start loading, so its first log
  // line can be checked straight away.
  std::shared_ptr<ui::NavigationController> shown(ui::ViewControllerPtr page) {
    auto nav = std::make_shared<ui::NavigationController>(page);
    window->setRootViewController(nav);
    driver.settle();
    return nav;
  }
  std::filesystem::path dir;
  std::string logged;
};

TEST_F(PlayerPages, LoadsThenEnablesPlayAndGoesBackToTheStartAtTheEnd) {
  // 15 frames at 30 a second: half a second.
  const std::string clip = make("clip.mp4",
                                "videotestsrc num-buffers=15 ! video/x-raw,width=160,height=120,framerate=30/1 ! "
                                "x264enc speed-preset=ultrafast ! h264parse ! mp4mux");
  auto page = std::make_shared<avPlayerViewController>(clip);
  shown(page);
  // Play is off at first and turns on only once the clip is ready, which the wait below observes.
  EXPECT_FALSE(page->playButton()->enabled());
  EXPECT_NE(logged.find("tempURL 1 " + clip), std::string::npos) << logged;
  ASSERT_TRUE(waitFor([&] { return page->playButton()->enabled(); })) << logged;
  const auto something = logged.find("something"), ready = logged.find("ready to play");
  ASSERT_NE(something, std::string::npos) << logged;
  ASSERT_NE(ready, std::string::npos) << logged;
  // Both lines must be there, and in this order: the tracks are handled before the player reports
  // ready.
  EXPECT_LT(something, ready);
  EXPECT_EQ(page->playbackLayer()->player(), page->player());
  // Being ready does not start the clip; that takes a tap on Play.
  EXPECT_FALSE(page->player()->isPlaying());

  ASSERT_TRUE(driver.tap("play"));
  // At 300 ms the clip of 500 ms is still playing. The next step brings the total to 600 ms, past
  // the end.
  advanceMs(300);
  EXPECT_NEAR(page->player()->currentTime(), 0.3, 1e-6);
  EXPECT_EQ(logged.find("playerItemDidReach end"), std::string::npos);
  advanceMs(300);
  EXPECT_NE(logged.find("playerItemDidReach end"), std::string::npos) << logged;
  // Back at the start, not playing on.
  EXPECT_EQ(page->player()->currentTime(), 0);
  EXPECT_FALSE(page->player()->isPlaying());
  // Another second changes nothing, which shows that the clip was stopped at the start and not
  // looped.
  advanceMs(1000);
  EXPECT_EQ(page->player()->currentTime(), 0);
}

TEST_F(PlayerPages, AMissingFileIsLoggedAndPlayStaysOff) {
  // Nothing creates this file, so the page logs 0 where the existing clip had 1.
  const std::string missing = (dir / "gone.mp4").string();
  auto page = std::make_shared<avPlayerViewController>(missing);
  shown(page);
  EXPECT_NE(logged.find("tempURL 0 " + missing), std::string::npos) << logged;
  // Loading fails some time after the page is shown, so the test waits for the log line. Only then
  // does a missing player mean anything.
  ASSERT_TRUE(waitFor([&] { return logged.find("The asset's tracks were not loaded:\n") != std::string::npos; }));
  EXPECT_EQ(page->player(), nullptr);
  EXPECT_FALSE(page->playButton()->enabled());
}

TEST_F(PlayerPages, TheSoundPageShowsThePositionAndTheEnd) {
  const std::string tone = make("tone.wav",
                                "audiotestsrc num-buffers=10 samplesperbuffer=800 ! audio/x-raw,rate=8000,channels=1 ! "
                                "wavenc");  // one second
  registerPlayerPages();
  // An empty page in a navigation controller comes first, so that the registry has something to
  // open the sound page from.
  shown(std::make_shared<ui::ViewController>());
  ASSERT_EQ(ui::PageRegistry::open("AudioPlayer", {tone}), "");
  driver.settle();
  EXPECT_EQ(driver.find("position")->visibleText(), "0:00.0/0:01.0 stopped");
  ASSERT_TRUE(driver.tap("Play"));
  advanceMs(250);
  // The label shows tenths of a second: 250 ms reads 0:00.2.
  EXPECT_EQ(driver.find("position")->visibleText(), "0:00.2/0:01.0 playing");
  // That makes 1050 ms in all, just past the tone's end, so the position is back at zero and the
  // page says finished.
  advanceMs(800);
  EXPECT_EQ(driver.find("position")->visibleText(), "0:00.0/0:01.0 stopped");
  EXPECT_EQ(driver.find("finished")->visibleText(), "finished");
  // A missing sound file is refused when the page is opened, with a text in place of the empty
  // string.
  EXPECT_NE(ui::PageRegistry::open("AudioPlayer", {(dir / "none.wav").string()}), "");
}

}  // namespace
