// Console commands of the video path.
#include "cli/video_console.h"

#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "kwvoip/media/ms_camera.h"
#include "platform/run_loop.h"
#include "ui/page_registry.h"
#include "video/avvideo/av_video.h"
#include "video/wrtc_answer_page.h"

namespace cli {
namespace {

// The camera pattern at 24 pictures a second through the encoder into the layer, shown as
// it comes; the status line reads the stamp back from the newest shown picture.
struct AVVideoRun {
  // |picture| points into the three planes, so they are declared before it and must not be resized
  // while the run lives. The chroma planes are half the size each way: 320 by 240 for 640 by 480.
  AVVideo video{platform::RunLoop::main()};
  std::vector<uint8_t> y = std::vector<uint8_t>(640 * 480), u = std::vector<uint8_t>(320 * 240),
                       v = std::vector<uint8_t>(320 * 240);
  YuvPicture picture{640, 480, {y.data(), u.data(), v.data(), nullptr}, {640, 320, 320, 0}};
  platform::TimerPtr timer;
  int captured = 0;

  // The timer's callback holds a bare pointer to this run, so it has to be cancelled before the
  // members go.
  ~AVVideoRun() {
    if (timer) timer->cancel();
  }

  void tick() {
    // The picture is drawn and encoded under the same number, and |captured| moves on only
    // afterwards. Picture 48 thus gets the time 48 / 24.0 = 2 seconds.
    ms_camera_draw(&picture, captured, false, captured == 0);
    video.captureOutput(picture, captured / 24.0);
    ++captured;
    video.videoDisplayLayer()->display();
  }

  std::string status() {
    auto* layer = video.videoDisplayLayer();
    auto luma = layer->lumaPlane();
    // Before a picture has been shown the luma plane is empty, and the stamp is reported as -1
    // instead of being read.
    int stamp = luma.empty() ? -1 : ms_camera_read_stamp(luma.data(), layer->pictureWidth(), layer->pictureWidth(), layer->pictureHeight());
    return "avvideo: " + std::to_string(captured) + " pictures taken, " + std::to_string(layer->picturesShown()) + " shown at " +
           std::to_string(layer->pictureWidth()) + "x" + std::to_string(layer->pictureHeight()) + ", newest stamp " +
           std::to_string(stamp);
  }
};

std::unique_ptr<AVVideoRun>& avvideoRun() {
  static std::unique_ptr<AVVideoRun> run;
  return run;
}

std::string avvideo(const std::string& args) {
  auto& run = avvideoRun();
  if (args == "stop") {
    if (!run) return "avvideo: not running";
    // The text is taken before the reset, which destroys the layer it is read from.
    std::string last = run->status();
    run.reset();
    return last + " (stopped)";
  }
  if (!args.empty()) return "avvideo: avvideo [stop]";
  if (run) return run->status();
  // The run stays local until the encoder is made. On failure it is destroyed on return and the
  // slot remains empty, so the next "avvideo" starts afresh.
  auto fresh = std::make_unique<AVVideoRun>();
  fresh->video.viewDidLoad();
  if (!fresh->video.initEncoder()) return "avvideo: the H.264 encoder could not be made";
  // Moving the unique_ptr into the slot later does not move the object, so this pointer stays
  // valid for the timer.
  AVVideoRun* self = fresh.get();
  // Integer division gives 41666 microseconds, a hair under a 24th of a second.
  fresh->timer = platform::RunLoop::main().scheduleTimer(std::chrono::microseconds(1000000 / 24), true,
                                                         [self](platform::Timer&) { self->tick(); });
  run = std::move(fresh);
  return "avvideo: camera -> H.264 encoder -> display layer, 640x480 at 24 a second (avvideo: status, avvideo stop)";
}

}  // namespace

void addVideoCommands(Console& console) {
  // Registered first, because the command below opens the page by its name.
  registerAnswerPage();
  console.addCommand("answerpage", "answerpage [idx]     the video client's answer page for that caller",
                     [](const std::string& args) {
                       if (args.find(' ') != std::string::npos) return std::string("answerpage: answerpage [idx]");
                       std::vector<std::string> words;
                       if (!args.empty()) words.push_back(args);
                       return ui::PageRegistry::open("WRTC_AnswerPage", words);
                     });
  console.addCommand("avvideo", "avvideo [stop]       camera pictures through the H.264 encoder into a display layer",
                     [](const std::string& args) { return avvideo(args); });
}

}  // namespace cli
