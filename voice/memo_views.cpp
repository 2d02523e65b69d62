/*
 * Builds and drives the memo recorder and player overlays, and supplies the rings, level pulse and
 * file-name check that the talk pop-up uses as well. A recording starts in initRecorderView,
 * counts down on a one-second timer and ends in onClick, which closes the engine and reports to
 * the delegate half a second later. A playback is prepared by initPlayerView, started by play and
 * ended by finishPlaying. Timers and handlers hold the views weakly through self(), so a view must
 * be owned by a shared_ptr before its init method is called.
 */
#include "voice/memo_views.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "ui/gesture.h"
#include "ui/image_resources.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "voice/mq_recorder.h"

namespace {

constexpr const char* kMemoTag = "DQRecorderView";
constexpr int kFirstSecond = 49;
// Kept outside the view because the static remainingSeconds() reads it without one. onClick sets
// it back to 49 for the next recording.
int gRemaining = kFirstSecond;

platform::Duration seconds(double s) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

// The rings that pulse at the engine's level: none below 100, then one more for each 2000, at
// most all five.
void pulseLevelRings(ui::View& owner, int firstTag, double from, double to) {
  const float amp = DQAudioMsg::instance()->avgAmp();
  if (amp < 100) return;
  // The division is cut to a whole number: a level of 100 gives k = 0 and one ring, 5000 gives k =
  // 2 and three rings, and from 8000 on the cap of 4 gives all five. The cap also keeps the tags
  // within one set, for example 100 to 104.
  const int k = std::min(static_cast<int>(amp / 2000), 4);
  for (int tag = firstTag; tag <= firstTag + k; ++tag) {
    if (auto ring = std::dynamic_pointer_cast<DQRingView>(owner.viewWithTag(tag))) ring->pulse(from, to, 0.25);
  }
}

// Callers join the name to the documents directory, so it must name an entry directly inside it.
// "memo.wav" passes, while "a/memo.wav", ".." and an empty name do not.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// ---- DQRingView

DQRingView::DQRingView(ui::Rect frame, double radius, double lineWidth, ui::Color stroke)
    : ui::View(frame), radius_(radius), lineWidth_(lineWidth), stroke_(stroke) {
  setBackgroundColor(ui::Color::clear());
  // Rings are transparent until pulse shows them.
  setAlpha(0);
}

// The start values are set outside the animation and the end values inside it, so each pulse
// begins fully visible and fades out by itself, with no second call to hide the ring.
void DQRingView::pulse(double from, double to, double secs) {
  ++pulses_;
  setAlpha(1);
  scale_ = from;
  ui::View::animate(secs, [this, to] {
    scale_ = to;
    setAlpha(0);
  });
}

// ---- shared look of the recording panels

void buildRecordingPanel(ui::View& v, bool pad, std::shared_ptr<ui::Label>& title, std::shared_ptr<DQUIButton>& done,
                         std::shared_ptr<DQUIButton>& cancel, double micLift) {
  const ui::Rect b = v.bounds();
  title = std::make_shared<ui::Label>(ui::Rect(0, pad ? 10 : 6, b.width(), b.height() / 8));
  title->setText(ui::localizedText("Recording"));
  title->setTextAlignment(ui::TextAlignment::Center);
  title->setTextColor(ui::Color::white(0.9));
  title->setFont(ui::Font::systemFont(pad ? 19 : 13));
  v.addSubview(title);

  auto mic = std::make_shared<ui::ImageView>(ui::ImageResources::named("big_mic.png"));
  const ui::Rect mf = mic->frame();
  mic->setFrame(ui::Rect(b.midX() - mf.width() / 2, b.midY() - micLift - mf.height() / 2, mf.width(), mf.height()));
  v.addSubview(mic);

  for (int i = 0; i < 5; ++i) {
    const double radius = pad ? 10 + 30 * i : 10 + 15 * i;
    auto ring = std::make_shared<DQRingView>(ui::Rect(0, 0, b.width(), b.height()), radius, 10 + 10 * i,
                                             ui::Color::rgb(1, 1, 0.6, 0.8 - 0.1 * i));
    // pulseLevelRings finds the rings by these tags, so they must run on without a gap from the
    // first one.
    ring->setTag(100 + i);
    v.addSubview(ring);
  }

  // On a panel 320 wide each button is 120 wide: Cancel spans about 27 to 147 and Done 176 to 296,
  // so they do not overlap.
  const double w = b.width() * 3 / 8, h = pad ? 54 : 44, y = b.height() * 0.73;
  auto make = [&](const char* key, double x, ui::Color colour) {
    auto btn = std::make_shared<DQUIButton>(ui::Rect(x, y, w, h));
    btn->setTitle(ui::localizedText(key));
    btn->setTitleColor(ui::Color::white());
    btn->setBackgroundColor(colour);
    btn->setBorderColor(ui::Color::white());
    btn->setBorderWidth(1);
    if (pad) btn->titleLabel().setFont(ui::Font::boldSystemFont(21));
    v.addSubview(btn);
    return btn;
  };
  done = make("Done", b.width() * 0.55, ui::Color::rgb(0.3, 0.7, 0.8));
  cancel = make("Cancel", b.width() / 12, ui::Color::rgb(0.23, 0.23, 0.23));
}

// ---- DQRecorderView

DQRecorderView::DQRecorderView(ui::Rect frame) : ui::View(frame), isUsingPad_(platform::Device::isTablet()) {
  setBackgroundColor(ui::Color::black(0.8));
}

DQRecorderView::~DQRecorderView() {
  for (auto* t : {&recordtimer_, &animTimer_, &after_}) {
    if (*t) (*t)->cancel();
  }
  // A std::thread that is still joinable when destroyed ends the program, so the starter is joined
  // here. This can block until the microphone and the writer have started.
  waitForRecorderStart();
}

void DQRecorderView::waitForRecorderStart() {
  if (starter_.joinable()) starter_.join();
}

int DQRecorderView::remainingSeconds() { return gRemaining; }

void DQRecorderView::initRecorderView() {
  buildRecordingPanel(*this, isUsingPad_, title_, done_, cancel_, 10);
  // The view owns the buttons and timers whose callbacks use this pointer, so a strong one would
  // keep the view alive through its own members.
  std::weak_ptr<ui::View> weak = self();
  auto clicked = [weak](ui::Control& c) {
    if (auto v = std::static_pointer_cast<DQRecorderView>(weak.lock())) v->onClick(static_cast<ui::Button*>(&c));
  };
  done_->addTarget(ui::ControlEvent::TouchUpInside, clicked);
  cancel_->addTarget(ui::ControlEvent::TouchUpInside, clicked);

  const ui::Rect b = bounds();
  const double sw = ui::Screen::main().bounds().width();
  countLabel_ = std::make_shared<ui::Label>(
      ui::Rect(isUsingPad_ ? sw / 3 : sw / 5, b.height() - (isUsingPad_ ? 200 : 100), b.width() * 0.38, 40));
  countLabel_->setTag(10);
  countLabel_->setFont(ui::Font::systemFont(isUsingPad_ ? 50 : 30));
  countLabel_->setTextColor(ui::Color::white(0.7));
  addSubview(countLabel_);

  auto& loop = platform::RunLoop::main();
  recordtimer_ = loop.scheduleTimer(seconds(1), true, [weak](platform::Timer&) {
    if (auto v = std::static_pointer_cast<DQRecorderView>(weak.lock())) v->countDown();
  });
  animTimer_ = loop.scheduleTimer(seconds(0.25), true, [weak](platform::Timer&) {
    if (auto v = std::static_pointer_cast<DQRecorderView>(weak.lock())) v->drawAmp();
  });
  // initAudioRecoder: the microphone and the writer start off the main thread.
  const int32_t idx = currentUserIdx_;
  // A thread of its own: the shared worker pool may be busy with the service's long jobs.
  starter_ = std::thread([idx] {
    // The thread gets only the idx, not the view, so it touches no view state off the main thread.
    auto engine = DQAudioMsg::instance();
    engine->openMicrophone();
    engine->startAudioWriter(idx);
  });
}

void DQRecorderView::countDown() {
  // The engine starts on another thread, so ticks before it records are passed over and the user
  // does not lose that time.
  if (!DQAudioMsg::instance()->IsRecording()) return;
  countLabel_->setAlpha(1);
  countLabel_->setTextColor(ui::Color::white(0.9));
  countLabel_->setText(std::to_string(gRemaining));
  // The fade takes 0.8 s, so it is over before the next tick makes the label visible again.
  ui::View::animate(0.8, [this] { countLabel_->setAlpha(0); });
  --gRemaining;
  ZLOGI(kMemoTag) << "recordtime " << gRemaining;
  // The first counted tick shows 49 and the fiftieth shows 0, which leaves -1 here and ends the
  // recording as a tap on Done would.
  if (gRemaining == -1) onClick(done_.get());
}

void DQRecorderView::drawAmp() {
  if (!DQAudioMsg::instance()->IsRecording()) return;
  pulseLevelRings(*this, 100, 0.8, 1.4);
}

void DQRecorderView::onClick(ui::Button* button) {
  // One ending per overlay: a second tap in the flip's half second changes nothing.
  if (finishing_) return;
  // Not set back here, so a view serves one recording and the next one needs a new view.
  finishing_ = true;
  auto engine = DQAudioMsg::instance();
  // The writer is closed for Done and Cancel alike, and the file name travels in the delayed
  // callback, which then either hands the clip over or deletes it. A button that is neither of the
  // two ends the recording without telling the delegate.
  const std::optional<std::string> file = engine->closeAudioWriter();
  engine->closeMicrophone();
  for (auto* t : {&recordtimer_, &animTimer_}) {
    if (*t) (*t)->cancel();
    t->reset();
  }
  gRemaining = kFirstSecond;
  if (button != nullptr) ui::View::transition(*button, 0.5, ui::ViewTransition::FlipFromBottom);
  const bool isDone = button == done_.get();
  const bool isCancel = button == cancel_.get();
  std::weak_ptr<ui::View> weak = self();
  // The timer is kept in after_ so that the destructor can cancel it.
  after_ = platform::RunLoop::main().postAfter(seconds(0.5), [weak, file, isDone, isCancel] {
    auto v = std::static_pointer_cast<DQRecorderView>(weak.lock());
    if (!v) return;
    if (isDone) v->finish(file);
    else if (isCancel) v->cancelClip(file);
  });
}

// The name is passed on as closeAudioWriter gave it, so the delegate must be ready for none.
void DQRecorderView::finish(const std::optional<std::string>& file) {
  if (auto d = delegate_.lock()) d->finishRecording(file);
}

void DQRecorderView::cancelClip(const std::optional<std::string>& file) {
  if (file && isPlainFileName(*file)) {
    // With an error code the removal does not throw, and the delegate hears of the cancel even if
    // there was no file or it could not be deleted.
    std::error_code ec;
    std::filesystem::remove(platform::Paths::documents() / *file, ec);
  }
  if (auto d = delegate_.lock()) d->clickCancel();
}

// ---- DQPlayerView

DQPlayerView::DQPlayerView(ui::Rect frame) : ui::View(frame), isUsingPad_(platform::Device::isTablet()) {
  setAlpha(1);
}

DQPlayerView::~DQPlayerView() {
  if (animTimer_) animTimer_->cancel();
}

void DQPlayerView::initPlayerView() {
  speaker_ = std::make_shared<ui::ImageView>(isUsingPad_ ? ui::Rect(73, 28, 144, 144) : ui::Rect(109, 64, 72, 72));
  speaker_->setImage(ui::ImageResources::named(isUsingPad_ ? "speaker_out@2x.png" : "speaker_out.png"));
  addSubview(speaker_);
  for (int i = 0; i < 5; ++i) {
    const double radius = isUsingPad_ ? 15 + 60 * i : 10 + 15 * i;
    const double line = isUsingPad_ ? 15 + 15 * i : 10 + 10 * i;
    auto ring = std::make_shared<DQRingView>(ui::Rect(0, 0, 290, 335), radius, line, ui::Color::rgb(0.7, 1, 0.7, 0.8 - 0.1 * i));
    ring->setTag(200 + i);
    addSubview(ring);
  }
  std::weak_ptr<ui::View> weak = self();
  // Makes the engine report the end of a clip to this view's finishPlaying, the same method a tap
  // calls.
  DQAudioMsg::instance()->setDelegate(std::static_pointer_cast<DQPlayerView>(weak.lock()));
  addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
    if (auto v = std::static_pointer_cast<DQPlayerView>(weak.lock())) v->finishPlaying();
  }));
  animTimer_ = platform::RunLoop::main().scheduleTimer(seconds(0.25), true, [weak](platform::Timer&) {
    if (auto v = std::static_pointer_cast<DQPlayerView>(weak.lock())) v->drawAmp();
  });
}

void DQPlayerView::play() {
  const std::string& f = filename_;
  // MP3 memos (the names sendfile and the MP3 recorder make) play through the MP3 player.
  mp3_ = f.size() > 4 && f.compare(f.size() - 4, 4, ".mp3") == 0;
  if (mp3_) {
    std::weak_ptr<ui::View> weak = self();
    MQRecorder::shareInstance().playAudio(f, [weak] {
      // Posted to the main loop, so the view is touched there whatever thread the player calls
      // back on.
      platform::RunLoop::main().post([weak] {
        if (auto v = std::static_pointer_cast<DQPlayerView>(weak.lock())) v->finishPlaying();
      });
    });
    return;
  }
  auto engine = DQAudioMsg::instance();
  engine->openSpeaker();
  engine->startAudioReader(filename_);
}

void DQPlayerView::drawAmp() {
  if (!DQAudioMsg::instance()->IsPlaying()) return;
  pulseLevelRings(*this, 200, 0.6, 1.2);
}

// Stops the side that play chose through mp3_; for the engine, the reader is stopped before the
// speaker is closed.
void DQPlayerView::stopPlaying() {
  if (mp3_) {
    MQRecorder::shareInstance().stopAudio();
  } else {
    auto engine = DQAudioMsg::instance();
    engine->forceStopAudioReader();
    engine->closeSpeaker();
  }
  if (animTimer_) animTimer_->cancel();
  animTimer_.reset();
}

void DQPlayerView::finishPlaying() {
  if (finished_) return;
  // A tap, the engine and the MP3 player can each end the playback. The flag is set before
  // stopPlaying, so an end reported because of that stop returns at once and the delegate is told
  // only once.
  finished_ = true;
  stopPlaying();
  if (auto d = delegate_.lock()) d->finishPlaying();
}
