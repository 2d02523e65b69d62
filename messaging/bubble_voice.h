// The voice memo strips of the bubbles: DQVoicePlayView (the countdown shown while the service's
// voice player plays) and MQPlayerView (a strip that plays the memo itself; no screen makes one).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "store/dqmsg.h"
#include "ui/controls.h"

// "%d:%02d" of whole minutes and the remaining seconds.
std::string voiceMemoTime(int seconds);

// Thread: main thread only; the countdown runs on the main run loop's timers.
class DQVoicePlayView : public ui::View {
 public:
  explicit DQVoicePlayView(ui::Rect frame, bool pad);
  ~DQVoicePlayView() override;
  // 0 counts as 5.
  void setDuration(int seconds);
  void play();
  void playingProc();
  void stop();
  int duration() const { return duration_; }
  int pos() const { return pos_; }
  bool isUsingPad() const { return isUsingPad_; }
  ui::ImageView& imageView() { return *imageView_; }
  ui::Label& label() { return *label_; }
  ui::ImageView& control() { return *control_; }
  std::string visibleText() const override;

 private:
  std::shared_ptr<ui::ImageView> imageView_, control_;
  std::shared_ptr<ui::Label> label_;
  int duration_ = 0, pos_ = 0;
  bool isUsingPad_;
  platform::TimerPtr tick_;
};

// What MQPlayerView plays a memo with: the recorder's MP3 player, the 8 kHz clip engine's AMR
// reader, and the stop of both. Until the voice memo engines exist the program leaves them
// unset (nothing plays; the strip still counts down).
struct MQPlayerAudio {
  std::function<void(const std::string& fileUrl)> playAudio;        // MQRecorder::playAudio
  std::function<void(const std::string& path)> startAudioReader;    // DQAudioMsg::startAudioReader
  std::function<void()> stopAudio;                                  // MQRecorder::stopAudio
  static void set(MQPlayerAudio audio);
  static MQPlayerAudio& current();
};

class MQPlayerView : public ui::View {
 public:
  MQPlayerView(ui::Rect frame, const DQMsg& msg);
  ~MQPlayerView() override;
  void setDuration(int seconds);
  void playOrStop();
  void play();
  void durationDown();
  void stop();
  int duration() const { return duration_; }
  int pos() const { return pos_; }
  bool timerRunning() const { return timer_ != nullptr; }
  ui::Button& playBtn() { return *playBtn_; }
  ui::Label& timeLabel() { return *timeLabel_; }
  const DQMsg& msg() const { return msg_; }
  bool isPlaying = false;  // never set

 private:
  std::shared_ptr<ui::ImageView> imageView_;
  std::shared_ptr<ui::Label> timeLabel_;
  std::shared_ptr<ui::Button> playBtn_;
  int duration_ = 0, pos_ = 0;
  DQMsg msg_;
  platform::TimerPtr timer_;
  platform::ScopedObserver stopObserver_;
};

