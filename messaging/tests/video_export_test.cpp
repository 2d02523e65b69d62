// The chat page's videos: movies made by GStreamer are exported within 640 x 480 as H.264 and
// AAC, named once each, given a thumbnail, and a damaged movie stores nothing.
#include "messaging/msg_page_board.h"
#include "messaging/video_export.h"

#include <cstdlib>
#include <fstream>
#include <set>

extern "C" {
#include <libavformat/avformat.h>
}

#include "service/tests/receive_test_support.h"

namespace {

// Builds short movies with gst-launch-1.0 and checks what the chat page's video export makes of
// them. The size rule is tested by itself; then real exports are read back through probe, so the
// result is judged by a demuxer and not by the exporter's own report. The thumbnail is compared
// with GStreamer's decoded frames by meanDifference. The last test goes through the chat page,
// where workers must be joined and the main loop run before rows and files are counted.
constexpr int32_t kVideoPeer = 1002;

// What a movie file holds, read with libavformat's demuxer alone.
struct Probe {
  std::string video, audio;
  int width = 0, height = 0;
  double seconds = 0;
};
// Gives nullopt when the file can't be opened; a file that opens but lacks a kind of stream leaves
// that codec name empty. With several streams of one kind the last one wins.
std::optional<Probe> probe(const std::filesystem::path& file) {
  AVFormatContext* c = nullptr;
  // On failure avformat_open_input frees the context itself, so this return has nothing to close.
  if (avformat_open_input(&c, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  Probe p;
  if (avformat_find_stream_info(c, nullptr) >= 0) {
    for (unsigned i = 0; i < c->nb_streams; ++i) {
      const AVCodecParameters* par = c->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        p.video = avcodec_get_name(par->codec_id);
        p.width = par->width;
        p.height = par->height;
      } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        p.audio = avcodec_get_name(par->codec_id);
      }
    }
    // The duration counts in units of AV_TIME_BASE, a millionth of a second; an unknown duration
    // is negative and becomes 0.
    p.seconds = c->duration > 0 ? double(c->duration) / AV_TIME_BASE : 0;
  }
  avformat_close_input(&c);
  return p;
}

class ChatVideo : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    movies = home / "movies";
    std::filesystem::create_directories(movies);
  }
  void TearDown() override {
    // An export may still be running on a worker, so the workers are joined before the base
    // fixture is torn down.
    DQService::sharedService().joinWorkers();
    ReceiveTest::TearDown();
  }
  // A movie of |frames| frames at 30 per second and as much sound, made by GStreamer.
  std::filesystem::path movie(const std::string& name, int width, int height, int frames) {
    const auto out = movies / name;
    // Sound comes in buffers of 1024 samples, so the count is taken past the end of the picture:
    // 45 frames need 66150 samples, which is 64 whole buffers and a rest, and the extra one makes
    // 65, about 1.51 s against 1.5 s.
    const int buffers = frames * 44100 / 30 / 1024 + 1;
    const std::string cmd =
        "timeout 120 gst-launch-1.0 -q videotestsrc num-buffers=" + std::to_string(frames) +
        " pattern=ball ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
        ",framerate=30/1 ! x264enc speed-preset=ultrafast ! h264parse ! mp4mux name=m ! filesink location=" +
        out.string() + " audiotestsrc num-buffers=" + std::to_string(buffers) +
        " samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! avenc_aac ! aacparse ! m. "
        ">/dev/null 2>&1";
    // ADD_FAILURE marks the test failed without stopping it, so the path is returned even when no
    // movie was made.
    if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(out)) {
      ADD_FAILURE() << "GStreamer could not make " << name;
    }
    return out;
  }

  std::filesystem::path movies;
};

TEST(VideoSize, FitsSixFortyByFourEightyKeepingTheAspect) {
  // The smaller of the two ratios scales both sides: 720 x 1280 takes 480/1280 = 0.375 and becomes
  // 270 x 480. Smaller pictures aren't enlarged, and an empty size gives 2 x 2 rather than zero.
  struct Case { int w, h, fw, fh; } cases[] = {
      {1920, 1080, 640, 360}, {720, 1280, 270, 480}, {640, 480, 640, 480}, {320, 240, 320, 240},
      {4000, 3000, 640, 480}, {1000, 100, 640, 64}, {0, 0, 2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(DQVideoExport::fittedSize(c.w, c.h), std::make_pair(c.fw, c.fh)) << c.w << "x" << c.h;
  }
}

TEST_F(ChatVideo, ExportsAreH264AndAacWithinSixFortyByFourEighty) {
  struct Case { const char* name; int w, h, frames; int ew, eh; } cases[] = {
      {"wide.mp4", 1920, 1080, 45, 640, 360}, {"tall.mp4", 720, 1280, 30, 270, 480}};
  for (const auto& c : cases) {
    const auto src = movie(c.name, c.w, c.h, c.frames);
    const auto out = movies / (std::string("out-") + c.name);
    auto r = DQVideoExport::exportLowQuality(src, out);
    ASSERT_TRUE(r.ok) << r.error;
    auto in = probe(src);
    auto p = probe(out);
    ASSERT_TRUE(p && in);
    EXPECT_EQ(p->video, "h264");
    EXPECT_EQ(p->audio, "aac");
    EXPECT_EQ(p->width, c.ew);
    EXPECT_EQ(p->height, c.eh);
    EXPECT_NEAR(p->seconds, c.frames / 30.0, 0.1) << c.name;
    EXPECT_NEAR(p->seconds, in->seconds, 0.1) << c.name;
    const auto thumb = movies / (std::string(c.name) + ".jpg");
    ASSERT_TRUE(DQVideoExport::writeThumbnail(src, thumb).ok);
    auto image = DQImage::imageWithContentsOfFile(thumb);
    EXPECT_EQ(image.pixelWidth(), 240);
    EXPECT_EQ(image.pixelHeight(), 240);
  }
}

// Mean difference of the RGB values of two pictures of one size (255: nothing alike).
double meanDifference(const DQImage& a, const DQImage& b) {
  if (!a || !b || a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight()) return 255;
  double sum = 0;
  for (int y = 0; y < a.pixelHeight(); ++y) {
    for (int x = 0; x < a.pixelWidth(); ++x) {
      const uint32_t p = a.pixelAt(x, y), q = b.pixelAt(x, y);
      // The shifts pick red, green and blue and leave out the low byte; the casts to int let the
      // difference go negative before abs, where unsigned values would wrap.
      for (int shift : {24, 16, 8}) sum += std::abs(int((p >> shift) & 0xff) - int((q >> shift) & 0xff));
    }
  }
  return sum / (3.0 * a.pixelWidth() * a.pixelHeight());
}

TEST_F(ChatVideo, TheThumbnailIsTheFrameShownAtATenthOfASecond) {
  // The pattern moves 40 px a frame, so neighbouring frames differ clearly.
  const auto src = movies / "moving.mp4";
  const std::string make =
      "timeout 120 gst-launch-1.0 -q videotestsrc num-buffers=10 pattern=smpte horizontal-speed=40 ! "
      "video/x-raw,width=320,height=240,framerate=30/1 ! x264enc speed-preset=ultrafast ! h264parse ! mp4mux ! "
      "filesink location=" + src.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "GStreamer could not make the movie";
  // GStreamer's own decode of every frame, stretched to 240 x 240.
  const std::string decode =
      "timeout 120 gst-launch-1.0 -q filesrc location=" + src.string() +
      " ! qtdemux ! avdec_h264 ! videoconvert ! videoscale ! video/x-raw,width=240,height=240 ! pngenc ! "
      "multifilesink location=" + (movies / "frame%02d.png").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(decode.c_str()), 0) << "GStreamer could not decode the movie";
  const auto thumb = movies / "moving.jpg";
  ASSERT_TRUE(DQVideoExport::writeThumbnail(src, thumb).ok);
  const DQImage ours = DQImage::imageWithContentsOfFile(thumb);
  ASSERT_TRUE(ours);
  // multifilesink numbers its files from 0, so frame(3) is the fourth picture.
  auto frame = [&](int n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame%02d.png", n);
    return DQImage::imageWithContentsOfFile(movies / name);
  };
  // At 30 frames a second the frame shown at 0.1 s is the fourth (index 3).
  const double shown = meanDifference(ours, frame(3));
  EXPECT_LT(shown, 12.0);
  // Each neighbour must differ more than twice as much, so a thumbnail taken one frame early or
  // late fails.
  for (int other : {2, 4}) EXPECT_LT(shown * 2, meanDifference(ours, frame(other))) << other;
}

TEST_F(ChatVideo, TwoVideosInOneSecondGetTwoNamesAndADamagedMovieStoresNothing) {
  const auto src = movie("clip.mp4", 320, 240, 15);
  auto page = std::make_shared<MsgPageBoard>();
  page->setCurrentUserIdx(kVideoPeer);
  page->loadViewIfNeeded();
  // The clock stands still: both exports finish in the same second.
  page->imagePickerControllerDidFinishPickingMediaWithInfo({"public.movie", {}, src});
  page->imagePickerControllerDidFinishPickingMediaWithInfo({"public.movie", {}, src});
  // The workers are joined first, then the main loop runs what they handed back; the other way
  // round the rows could still be missing.
  DQService::sharedService().joinWorkers();
  platform::RunLoop::main().runPending();
  auto rows = rowsOf(kVideoPeer);
  ASSERT_EQ(rows.size(), 2u);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count();
  char first[32];
  // The name is the clock's second in eight upper-case hex digits; the other video of that second
  // gets _2, so neither overwrites the other.
  std::snprintf(first, sizeof first, "IMG_%08X", unsigned(secs));
  std::set<std::string> names;
  for (auto& r : rows) {
    const std::string name = dbRowText(r, "attachpath").value_or("");
    names.insert(name);
    EXPECT_EQ(dbRowInt(r, "attachment"), 8);
    const auto size = std::filesystem::file_size(platform::Paths::documents() / name);
    EXPECT_EQ(contentOf(r), "(fl)" + std::to_string(size / 1024) + "KB");
    EXPECT_TRUE(std::filesystem::exists(platform::Paths::documents() / (name + ".jpg"))) << name;
  }
  EXPECT_EQ(names, (std::set<std::string>{std::string(first) + ".mp4", std::string(first) + "_2.mp4"}));

  // A movie cut short: a clear line, nothing stored, no file left.
  const auto whole = std::filesystem::file_size(src);
  std::filesystem::copy_file(src, movies / "cut.mp4");
  // mp4mux writes its index at the end by default, so the first half of the file lacks what a
  // reader needs to find the frames.
  std::filesystem::resize_file(movies / "cut.mp4", whole / 2);
  std::ofstream(movies / "noise.mp4") << "not a movie at all";
  for (const char* bad : {"cut.mp4", "noise.mp4", "missing.mp4"}) {
    page->imagePickerControllerDidFinishPickingMediaWithInfo({"public.movie", {}, movies / bad});
    DQService::sharedService().joinWorkers();
    platform::RunLoop::main().runPending();
    EXPECT_FALSE(page->lastAlert().empty()) << bad;
  }
  EXPECT_EQ(rowsOf(kVideoPeer).size(), 2u);
  // Counting the files as well as the rows catches a half-written export left behind.
  size_t mp4s = 0;
  for (auto& e : std::filesystem::directory_iterator(platform::Paths::documents()))
    mp4s += e.path().extension() == ".mp4";
  EXPECT_EQ(mp4s, 2u);
}

}  // namespace
