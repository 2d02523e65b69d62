// The voice memo strips.
#include "messaging/bubble_voice.h"

#include <chrono>
#include <cstdio>

#include "platform/log.h"
#include "platform/paths.h"
#include "service/sound_manager.h"
#include "ui/image_resources.h"

namespace {

// Draws two kinds of voice strip, each with an icon, a time label and a play control, and counts
// the label down once a second. DQVoicePlayView only shows the countdown, through one-shot ticks
// that each post the next. MQPlayerView also starts and stops sound through the callbacks in
// MQPlayerAudio, and uses the "MQPlayerStop" notification so that starting one strip stops
// another. In both, setDuration() comes before play(), which counts from that length.
constexpr const char* kVoiceTag = "MQPlayerView";

// The strip's three pieces, alike in both views.
void buildStrip(ui::View& strip, bool pad, std::shared_ptr<ui::ImageView>& icon, std::shared_ptr<ui::Label>& time) {
  icon = std::make_shared<ui::ImageView>(ui::Rect(10, 5, 16, 30));
  icon->setImage(ui::ImageResources::named("playing"));
  strip.addSubview(icon);
  time = std::make_shared<ui::Label>(ui::Rect(pad ? 39 : 43, 11, 50, 20));
  time->setText("0:00");
  time->setTextColor(ui::Color::rgb(0.3, 0.3, 0.3));
  time->setFont(ui::Font::boldSystemFont(pad ? 19 : 15));
  strip.addSubview(time);
}

platform::Duration oneSecond() { return std::chrono::seconds(1); }

}  // namespace

// Minutes are not padded and do not roll over into hours: 75 gives "1:15" and 3600 gives "60:00".
std::string voiceMemoTime(int seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d", seconds / 60, seconds % 60);
  return buf;
}

// ---- DQVoicePlayView

DQVoicePlayView::DQVoicePlayView(ui::Rect frame, bool pad) : ui::View(frame), isUsingPad_(pad) {
  buildStrip(*this, pad, imageView_, label_);
  control_ = std::make_shared<ui::ImageView>(ui::Rect(90, 10, 24, 24));
  control_->setImage(ui::ImageResources::named("start_play"));
  addSubview(control_);
}

DQVoicePlayView::~DQVoicePlayView() {
  if (tick_) tick_->cancel();
}

void DQVoicePlayView::setDuration(int seconds) {
  // A length of 0 is shown and counted as 5 seconds, so the strip still has a countdown to run.
  if (seconds == 0) seconds = 5;
  pos_ = duration_ = seconds;
  label_->setText(voiceMemoTime(seconds));
}

// The first second is taken off at once. With a length of 5 the label goes to 0:04 immediately,
// reaches 0:00 after four seconds and returns to 0:05 after five.
void DQVoicePlayView::play() {
  pos_ = duration_;
  label_->setText(voiceMemoTime(pos_));
  control_->setImage(ui::ImageResources::named("stop_play"));
  playingProc();
}

void DQVoicePlayView::playingProc() {
  // Cancelling the pending tick keeps a second play() from running two countdowns side by side.
  if (tick_) tick_->cancel();
  tick_.reset();
  if (pos_ > 0) {
    --pos_;
    label_->setText(voiceMemoTime(pos_));
    // The tick holds the view weakly, so a strip removed during playback can be freed.
    std::weak_ptr<ui::View> weak = self();
    tick_ = platform::RunLoop::main().postAfter(oneSecond(), [weak] {
      if (auto v = std::static_pointer_cast<DQVoicePlayView>(weak.lock())) v->playingProc();
    });
    return;
  }
  control_->setImage(ui::ImageResources::named("start_play"));
  label_->setText(voiceMemoTime(duration_));
}

void DQVoicePlayView::stop() {
  if (tick_) tick_->cancel();
  tick_.reset();
  control_->setImage(ui::ImageResources::named("start_play"));
  label_->setText(voiceMemoTime(duration_));
}

std::string DQVoicePlayView::visibleText() const { return "[voice " + label_->text() + "]"; }

// ---- MQPlayerView

void MQPlayerAudio::set(MQPlayerAudio audio) { current() = std::move(audio); }
MQPlayerAudio& MQPlayerAudio::current() {
  // The one set of callbacks is shared by every MQPlayerView. Each may be empty, so each is tested
  // before it is called.
  static MQPlayerAudio audio;
  return audio;
}

MQPlayerView::MQPlayerView(ui::Rect frame, const DQMsg& msg) : ui::View(frame), msg_(msg) {
  buildStrip(*this, false, imageView_, timeLabel_);
  playBtn_ = std::make_shared<ui::Button>(ui::Rect(90, 10, 30, 30));
  playBtn_->setImage(ui::ImageResources::named("start_play"));
  playBtn_->setAccessibilityIdentifier("playBtn");
  playBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { playOrStop(); });
  addSubview(playBtn_);
}

MQPlayerView::~MQPlayerView() {
  if (timer_) timer_->cancel();
}

void MQPlayerView::setDuration(int seconds) {
  if (seconds == 0) seconds = 5;
  pos_ = duration_ = seconds;
  timeLabel_->setText(voiceMemoTime(seconds));
}

void MQPlayerView::playOrStop() {
  // The name of the button's image is the playing state; no separate flag exists, so renaming an
  // image means changing it here too.
  const std::string shown = playBtn_->imageForState(ui::ControlStateNormal).name;
  if (shown == "start_play") play();
  else if (shown == "stop_play") stop();
}

void MQPlayerView::play() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The stop is posted before this view listens for it, so that other strips fall silent and the
  // new observer does not hear its own start.
  center.post("MQPlayerStop");
  stopObserver_ = platform::ScopedObserver(center, center.addObserver("MQPlayerStop", [this](const auto&) { stop(); }));
  pos_ = duration_;
  SoundManager::openSpeaker();
  const std::string path = msg_.attachPath.value_or("");
  auto& audio = MQPlayerAudio::current();
  // Only a bare name is played, which keeps the path inside Documents.
  const bool plainName = !path.empty() && path.find('/') == std::string::npos && path != "." && path != "..";
  // The size test comes first because size() - 3 would wrap round for shorter names. The match is
  // case-sensitive, and other endings go to the audio reader as a plain path instead of a file
  // URL.
  if (plainName && path.size() >= 3 && path.compare(path.size() - 3, 3, "mp3") == 0) {
    if (audio.playAudio) audio.playAudio("file://" + (platform::Paths::documents() / path).string());
  } else {
    SoundManager::openSpeaker();
    if (plainName && audio.startAudioReader) audio.startAudioReader((platform::Paths::documents() / path).string());
  }
  ZLOGD(kVoiceTag) << "msg.attachPath: row " << msg_._id;
  if (timer_) timer_->cancel();
  std::weak_ptr<ui::View> weak = self();
  timer_ = platform::RunLoop::main().scheduleTimer(oneSecond(), true, [weak](platform::Timer&) {
    if (auto v = std::static_pointer_cast<MQPlayerView>(weak.lock())) v->durationDown();
  });
}

// With a length of 5, the first five ticks show 0:04 down to 0:00, and the sixth brings back the
// start image and 0:05.
void MQPlayerView::durationDown() {
  if (pos_ > 0) {
    --pos_;
    playBtn_->setImage(ui::ImageResources::named("stop_play"));
    timeLabel_->setText(voiceMemoTime(pos_));
  } else {
    playBtn_->setImage(ui::ImageResources::named("start_play"));
    timeLabel_->setText(voiceMemoTime(duration_));
  }
}

void MQPlayerView::stop() {
  if (timer_) timer_->cancel();
  timer_.reset();
  // The callback takes no argument, so it does not say which strip's sound is to end.
  if (auto& stopAudio = MQPlayerAudio::current().stopAudio) stopAudio();
  playBtn_->setImage(ui::ImageResources::named("start_play"));
  timeLabel_->setText(voiceMemoTime(duration_));
  // Dropping the observer means that a stopped strip no longer answers "MQPlayerStop" until it is
  // played again.
  stopObserver_ = platform::ScopedObserver();
}
