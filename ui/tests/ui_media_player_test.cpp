// The media file reader and the players: lengths, pictures by time, time on the manual clock,
// the end of play, and the full-screen movie page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "platform/notification_center.h"
#include "ui/driver.h"
#include "ui/media_file.h"
#include "ui/media_player.h"
#include "ui/tests/ui_media_test_support.h"

namespace {

using media_test::MediaTest;

// The mean difference per colour channel between |p| and frame |n| of GStreamer's decode.
double meanDifference(const ui::Picture& p, const std::string& frames, int w, int h, int n) {
  // Casting first makes the whole product a size_t. A 160 x 120 frame takes 76800 bytes, four for
  // each pixel.
  const size_t size = static_cast<size_t>(w) * h * 4;
  EXPECT_GE(frames.size(), size * (n + 1)) << "frame " << n;
  // EXPECT_GE only records the failure and goes on, so this return is what keeps the loop from
  // reading past the end of |frames|. The answer 1e9 lies far above 255, the largest mean there
  // can be, so a picture of the wrong size fails the caller's limit as well.
  if (frames.size() < size * (n + 1) || p.width() != w || p.height() != h) return 1e9;
  const auto* ref = reinterpret_cast<const unsigned char*>(frames.data()) + size * n;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The picture packs red into bits 16 to 23, green into 8 to 15 and blue into 0 to 7, while
      // the reference holds bytes in the order R, G, B, A. Alpha is left out of the sum, hence the
      // division by three channels below.
      const uint32_t v = p.argbAt(x, y);
      const unsigned char* r = ref + (static_cast<size_t>(y) * w + x) * 4;
      // The casts to int matter: |v| is unsigned, so 10 - 12 would wrap round to a huge number
      // instead of giving -2.
      sum += std::abs(int((v >> 16) & 0xFF) - r[0]) + std::abs(int((v >> 8) & 0xFF) - r[1]) +
             std::abs(int(v & 0xFF) - r[2]);
    }
  return sum / (3.0 * w * h);
}

// The reasons of the movie pages' finish notifications, in order.
struct FinishReasons {
  // The callback holds |this|, so an instance has to stay where it was built; a copy would leave
  // the callback writing into the first one.
  FinishReasons()
      : observer(platform::NotificationCenter::defaultCenter(),
                 platform::NotificationCenter::defaultCenter().addObserver(
                     ui::kMoviePlayerPlaybackDidFinishNotification, [this](const platform::Notification& n) {
                       // The default of -1 makes a notification without a reason show up as a
                       // wrong entry, since the tests expect only 0, 1 and 2.
                       reasons.push_back(n.userInfo.value(ui::kMoviePlayerFinishReasonKey, -1));
                     })) {}
  // Declared before |observer|, so the list exists before the callback is registered and is
  // destroyed after the observer.
  std::vector<int> reasons;
  platform::ScopedObserver observer;
};

TEST_F(MediaTest, AMovieTellsItsLengthAndSizeAndASoundItsLength) {
  const auto clip = movie("clip.mp4", 15);  // 15 frames at 30 a second: half a second
  std::string error;
  auto file = ui::MediaFile::open(clip.string(), &error);
  ASSERT_TRUE(file) << error;
  // The tolerance is a little more than one frame, 1/30 s or about 0.033 s.
  EXPECT_NEAR(file->duration(), 0.5, 0.04);
  EXPECT_TRUE(file->hasVideo());
  EXPECT_EQ(file->width(), 160);
  EXPECT_EQ(file->height(), 120);

  // 1.5 s at 8000 samples a second is exactly 15 buffers of 800 samples, so nothing is cut off and
  // the tolerance can be tight.
  auto tone = ui::MediaFile::open(sound("tone.wav", 1.5).string(), &error);
  ASSERT_TRUE(tone) << error;
  EXPECT_NEAR(tone->duration(), 1.5, 0.01);
  EXPECT_TRUE(tone->hasAudio());
  EXPECT_FALSE(tone->hasVideo());
  // Asking a file without video for a frame is allowed and gives an empty picture.
  EXPECT_TRUE(tone->frameAt(0).empty());
}

TEST_F(MediaTest, FilesThatAreNoMediaOrMissingDoNotOpen) {
  std::string error;
  EXPECT_FALSE(ui::MediaFile::open(textFile("notes.mp4").string(), &error));
  EXPECT_FALSE(error.empty());
  // Emptied so that the next check proves the second call wrote its own message.
  error.clear();
  EXPECT_FALSE(ui::MediaFile::open((dir / "missing.mp4").string(), &error));
  EXPECT_FALSE(error.empty());
  // A name is read as a local file only, never fetched.
  EXPECT_FALSE(ui::MediaFile::open("http://127.0.0.1:9/clip.mp4", &error));
}

TEST_F(MediaTest, ThePictureAtATimeIsTheFrameShownThenForwardAndBack) {
  const auto clip = movie("moving.mp4", 12);
  // The reference is decoded from the same MP4, so the loss from encoding is in both pictures and
  // cancels out.
  const std::string frames = referenceFrames(clip);
  auto file = ui::MediaFile::open(clip.string());
  ASSERT_TRUE(file);
  // At 30 frames a second frame n is shown from n/30 s until (n+1)/30 s; past the end the last.
  struct Case { double at; int frame; } cases[] = {{0, 0}, {0.1, 3}, {0.25, 7}, {0.26, 7}, {0.05, 1}, {0, 0}, {5, 11}, {0.2, 6}};
  // One open file serves the whole list, so going from 0.26 to 0.05 has to step back. Times are
  // cut down to a frame, not rounded: 0.26 x 30 = 7.8 gives frame 7. The 12 frames end at 0.4 s,
  // so 5 gives frame 11.
  for (const auto& c : cases) {
    const ui::Picture p = file->frameAt(c.at);
    ASSERT_FALSE(p.empty()) << c.at;
    const double shown = meanDifference(p, frames, 160, 120, c.frame);
    // The limit leaves room for small differences in colour conversion between the two decoders.
    EXPECT_LT(shown, 12.0) << "at " << c.at;
    for (int other : {c.frame - 1, c.frame + 1}) {
      // Skipping -1 is needed for memory too: n + 1 would be 0, the size check would pass, and the
      // read would begin before the buffer.
      if (other < 0 || other > 11) continue;
      // The right frame must be at least twice as near as its neighbours; this is what catches a
      // picture that is off by one frame.
      EXPECT_LT(shown * 2, meanDifference(p, frames, 160, 120, other)) << "at " << c.at << " vs frame " << other;
    }
  }
}

TEST_F(MediaTest, PlaybackTimeTexts) {
  struct Case { double s; const char* text; } cases[] = {
      {0, "0:00.0"}, {7.55, "0:07.5"}, {59.99, "0:59.9"}, {60, "1:00.0"}, {754.3, "12:34.3"}, {-1, "0:00.0"}, {NAN, "0:00.0"}};
  // Tenths are cut, not rounded, so 59.99 stays 0:59.9 and never reads 0:60.0. 754.3 is 12 x 60 +
  // 34.3. Negative and NaN times read as zero.
  for (const auto& c : cases) EXPECT_EQ(ui::playbackTimeText(c.s), c.text) << c.s;
}

TEST_F(MediaTest, ThePlaybackClockRunsOnlyWhileStartedAndStopsAtTheEnd) {
  ui::PlaybackClock pc;
  pc.setDuration(1.0);
  int ended = 0;
  ASSERT_TRUE(pc.start([&] { ++ended; }));
  advanceMs(300);
  EXPECT_NEAR(pc.position(), 0.3, 1e-9);
  pc.stop();
  advanceMs(500);
  EXPECT_NEAR(pc.position(), 0.3, 1e-9);
  // Starting again goes on from 0.3, where stop() left the position.
  pc.start([&] { ++ended; });
  advanceMs(200);
  EXPECT_NEAR(pc.position(), 0.5, 1e-9);
  pc.seek(0.9);  // running on from there
  // 0.9 + 0.099 is one millisecond short of the end; the next 2 ms would reach 1.001, yet the
  // position is held at exactly 1.0.
  advanceMs(99);
  EXPECT_EQ(ended, 0);
  advanceMs(2);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(pc.running());
  EXPECT_DOUBLE_EQ(pc.position(), 1.0);
  // A start at the end is refused, and its callback must not be called later either.
  EXPECT_FALSE(pc.start([&] { ++ended; }));  // already at the end
  advanceMs(2000);
  EXPECT_EQ(ended, 1);
}

TEST_F(MediaTest, AMoviePlayerPlaysOnTheClockAndStopsAtTheEndTellingItOnce) {
  const auto clip = movie("second.mp4", 30);  // one second
  auto player = ui::MoviePlayer::playerWithPath(clip.string());
  int ends = 0;
  auto& center = platform::NotificationCenter::defaultCenter();
  // Registered for this player's item alone, so the end of another item would not be counted.
  platform::ScopedObserver end(center, center.addObserver(ui::kPlayerItemDidPlayToEndTimeNotification,
                                                          [&](const platform::Notification&) { ++ends; },
                                                          player->currentItem().get()));
  // Asked to play before the file is open: it starts once the item is ready.
  player->play();
  EXPECT_EQ(player->currentItem()->status(), ui::PlayerItem::Status::Unknown);
  EXPECT_TRUE(player->currentPicture().empty());
  // The file is opened off the manual clock, so this waits in real time; advanceMs would not be
  // the way to wait for it.
  ASSERT_TRUE(waitFor([&] { return player->currentItem()->status() != ui::PlayerItem::Status::Unknown; }));
  ASSERT_EQ(player->currentItem()->status(), ui::PlayerItem::Status::ReadyToPlay);
  EXPECT_NEAR(player->currentItem()->duration(), 1.0, 0.04);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_FALSE(player->currentPicture().empty());
  advanceMs(400);
  EXPECT_NEAR(player->currentTime(), 0.4, 1e-6);
  player->pause();
  advanceMs(5000);
  EXPECT_NEAR(player->currentTime(), 0.4, 1e-6);
  EXPECT_EQ(ends, 0);
  player->play();
  // Only about 0.6 s is left, so this runs well past the end; the time must still stop exactly at
  // the duration and the end be told once.
  advanceMs(2000);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->rate(), 0);
  EXPECT_DOUBLE_EQ(player->currentTime(), player->currentItem()->duration());
  player->seekToTime(0);
  EXPECT_EQ(player->currentTime(), 0);
  // Seeking back does not start play again. Had it done so, two seconds would have brought a
  // second end.
  advanceMs(2000);
  EXPECT_EQ(ends, 1);
}

TEST_F(MediaTest, AnItemThatCannotBePlayedFails) {
  auto player = ui::MoviePlayer::playerWithPath(textFile("notes.mov").string());
  std::vector<ui::PlayerItem::Status> seen;
  // The last argument asks for a first call straight away with the present status, which is why
  // Unknown leads the list below.
  player->currentItem()->addStatusObserver([&](ui::PlayerItem& i) { seen.push_back(i.status()); }, true);
  ASSERT_TRUE(waitFor([&] { return player->currentItem()->status() != ui::PlayerItem::Status::Unknown; }));
  EXPECT_EQ(seen, (std::vector<ui::PlayerItem::Status>{ui::PlayerItem::Status::Unknown, ui::PlayerItem::Status::Failed}));
  EXPECT_FALSE(player->currentItem()->error().empty());
  // Playing a failed item is harmless: the time stays at 0.
  player->play();
  advanceMs(1000);
  EXPECT_EQ(player->currentTime(), 0);
}

TEST_F(MediaTest, TheMoviePagePlaysAtOnceAndClosesAtTheEndOrOnDone) {
  const auto clip = movie("page.mp4", 15);
  auto root = std::make_shared<ui::ViewController>();
  window->setRootViewController(root);
  ui::Driver driver;
  FinishReasons finished;
  const std::vector<int>& reasons = finished.reasons;
  // The first round lets the movie run out, the second taps Done halfway.
  for (bool done : {false, true}) {
    auto page = std::make_shared<ui::MoviePlayerViewController>(clip.string());
    root->present(page, true);
    driver.settle();
    // Nobody calls play() here; the page starts its player by itself once the file is ready.
    ASSERT_TRUE(waitFor([&] { return page->moviePlayer()->isPlaying(); })) << done;
    driver.settle();
    auto view = driver.findAs<ui::PlayerView>("movie");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->stateWords(), (std::vector<std::string>{"playing", "0:00.0/" + ui::playbackTimeText(page->moviePlayer()->currentItem()->duration())}));
    EXPECT_FALSE(view->shownPicture().empty());
    advanceMs(200);
    // The first six characters are the time played, before the slash and the length.
    EXPECT_EQ(view->stateWords()[1].substr(0, 6), "0:00.2");
    if (done) {
      ASSERT_TRUE(driver.tap("done"));
    } else {
      // The movie lasts half a second and 0.2 s are gone, so this passes the end.
      advanceMs(1000);
    }
    driver.settle();
    EXPECT_EQ(root->presentedViewController(), nullptr) << done;
  }
  // 0 is the reason for reaching the end and 2 the one for Done. Two entries for two rounds also
  // show that closing does not post twice.
  EXPECT_EQ(reasons, (std::vector<int>{0, 2}));
}

TEST_F(MediaTest, TheMoviePageOfAFileThatCannotBePlayedSaysWhyAndFinishesWithAnError) {
  auto root = std::make_shared<ui::ViewController>();
  window->setRootViewController(root);
  ui::Driver driver;
  FinishReasons finished;
  const std::vector<int>& reasons = finished.reasons;
  auto page = std::make_shared<ui::MoviePlayerViewController>(textFile("broken.mp4").string());
  root->present(page, false);
  ASSERT_TRUE(waitFor([&] { return page->moviePlayer()->currentItem()->status() == ui::PlayerItem::Status::Failed; }));
  driver.settle();
  // Reason 1 is posted as soon as the file fails, while the page stays open to show its message
  // until Done is tapped.
  EXPECT_EQ(reasons, std::vector<int>{1});
  EXPECT_EQ(driver.findAs<ui::PlayerView>("movie")->stateWords(), std::vector<std::string>{"failed"});
  EXPECT_FALSE(driver.findAs<ui::Label>("moviestatus")->text().empty());
  ASSERT_TRUE(driver.tap("done"));
  driver.settle();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // Done after a failure closes the page without posting a second reason.
  EXPECT_EQ(reasons, std::vector<int>{1});
}

class Finished : public ui::AudioPlayerDelegate {
 public:
  void audioPlayerDidFinishPlaying(ui::AudioPlayer& p, bool ok) override {
    ++count;
    // Read inside the callback, to show that the player is back at the start before it tells its
    // delegate. The initial -1 cannot be mistaken for that 0.
    atFinish = p.currentTime();
    success = ok;
  }
  int count = 0;
  double atFinish = -1;
  bool success = false;
};

TEST_F(MediaTest, TheSoundPlayerTellsItsDelegateAtTheEndAndGoesBackToTheStart) {
  std::string error;
  auto player = ui::AudioPlayer::playerWithContentsOfFile(sound("memo.wav", 2.0).string(), &error);
  ASSERT_TRUE(player) << error;
  Finished delegate;
  player->setDelegate(&delegate);
  EXPECT_NEAR(player->duration(), 2.0, 0.01);
  ASSERT_TRUE(player->play());
  advanceMs(500);
  EXPECT_NEAR(player->currentTime(), 0.5, 1e-6);
  player->stop();
  advanceMs(3000);
  EXPECT_EQ(delegate.count, 0);
  EXPECT_TRUE(player->play());  // on from where it stood
  // 500 + 1400 = 1900 ms, short of the 2 s; the next 200 ms cross the end. The 3 s spent stopped
  // do not count.
  advanceMs(1400);
  EXPECT_EQ(delegate.count, 0);
  advanceMs(200);
  EXPECT_EQ(delegate.count, 1);
  EXPECT_TRUE(delegate.success);
  EXPECT_EQ(delegate.atFinish, 0);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_TRUE(player->play());  // from the start again
  // A second finish after a full 2.1 s shows that play began at 0 and that the delegate is told on
  // each run.
  advanceMs(2100);
  EXPECT_EQ(delegate.count, 2);
}

TEST_F(MediaTest, TheSoundPlayerRefusesFilesWithoutSound) {
  std::string error;
  EXPECT_FALSE(ui::AudioPlayer::playerWithContentsOfFile(textFile("memo.amr").string(), &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  // This file is a sound movie file with no audio track, so the message is checked to tell this
  // refusal from that of an unreadable file.
  EXPECT_FALSE(ui::AudioPlayer::playerWithContentsOfFile(movie("silent.mp4", 5).string(), &error));
  EXPECT_NE(error.find("no sound"), std::string::npos) << error;
}

}  // namespace
