// The voice memo views on the 8 kHz clip engine:
//   DQRecorderView  the chat page's recording overlay: "Recording", a count-down from 49 while a
//                   clip records, level rings, Done and Cancel; hands the clip's name to its
//                   owner (Done, or the count-down's end) or deletes the clip (Cancel);
//   DQPlayerView    the floating voice player: plays one clip with level rings and closes at the
//                   clip's end or on a tap.
// DQRingView is one level ring of either.
//
// Thread: main thread only; the overlay starts the recording on a worker thread, and the
// engine's end-of-clip call reaches the player on the main loop. Timers run on the main loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/run_loop.h"
#include "ui/board_controls.h"
#include "ui/controls.h"
#include "voice/dq_audio_msg.h"

// A circle centred in the view, stroked only; the view starts transparent. |scale| is the pulse's
// size factor, |pulses| how often it pulsed.
class DQRingView : public ui::View {
 public:
  DQRingView(ui::Rect frame, double radius, double lineWidth, ui::Color stroke);
  double radius() const { return radius_; }
  double lineWidth() const { return lineWidth_; }
  ui::Color stroke() const { return stroke_; }
  double scale() const { return scale_; }
  int pulses() const { return pulses_; }
  // alpha 1 at |from|, then |seconds| to |to| and alpha 0.
  void pulse(double from, double to, double seconds);

 private:
  double radius_, lineWidth_;
  ui::Color stroke_;
  double scale_ = 1;
  int pulses_ = 0;
};

// Pulses the rings tagged |firstTag| on at the clip engine's level (none below 100, one more for
// each 2000, at most five), from scale |from| to |to| in 0.25 s.
void pulseLevelRings(ui::View& owner, int firstTag, double from, double to);

// A file name without folders ("." and ".." are none): the only names of Documents that play.
bool isPlainFileName(const std::string& name);

// The recording panels' common views: the title label, the microphone image (|micLift| points
// above the middle), the five rings tagged 100 to 104 and the Done and Cancel buttons.
void buildRecordingPanel(ui::View& v, bool pad, std::shared_ptr<ui::Label>& title, std::shared_ptr<DQUIButton>& done,
                         std::shared_ptr<DQUIButton>& cancel, double micLift);

class DQRecorderDelegate {
 public:
  virtual ~DQRecorderDelegate() = default;
  // The clip's name inside Documents, none when nothing was recorded.
  virtual void finishRecording(const std::optional<std::string>& file) { (void)file; }
  virtual void clickCancel() {}
};

class DQPlayerDelegate {
 public:
  virtual ~DQPlayerDelegate() = default;
  virtual void finishPlaying() {}
};

class DQRecorderView : public ui::View {
 public:
  explicit DQRecorderView(ui::Rect frame);
  ~DQRecorderView() override;
  // Builds the views, starts the two timers and the recording thread. Call once the view is
  // held by a shared pointer.
  void initRecorderView();
  void countDown();
  void drawAmp();
  // Waits until the recording thread has opened the microphone and started the writer.
  void waitForRecorderStart();
  // Done, Cancel, or (nullptr) the count-down's end acting as Done.
  void onClick(ui::Button* button);

  void setDelegate(std::weak_ptr<DQRecorderDelegate> d) { delegate_ = std::move(d); }
  int32_t currentUserIdx() const { return currentUserIdx_; }
  void setCurrentUserIdx(int32_t v) { currentUserIdx_ = v; }
  int32_t mGroupID() const { return mGroupID_; }
  void setMGroupID(int32_t v) { mGroupID_ = v; }
  bool isUsingPad() const { return isUsingPad_; }
  DQUIButton& done() { return *done_; }
  DQUIButton& cancel() { return *cancel_; }
  ui::Label& countLabel() { return *countLabel_; }
  ui::Label& titleLabel() { return *title_; }
  bool timersRunning() const { return recordtimer_ != nullptr || animTimer_ != nullptr; }
  // The process-wide seconds counter (49 at start, back to 49 when an overlay finishes).
  static int remainingSeconds();

 private:
  void finish(const std::optional<std::string>& file);
  void cancelClip(const std::optional<std::string>& file);

  bool isUsingPad_;
  int32_t currentUserIdx_ = 0, mGroupID_ = 0;
  std::weak_ptr<DQRecorderDelegate> delegate_;
  std::shared_ptr<ui::Label> title_, countLabel_;
  std::shared_ptr<DQUIButton> done_, cancel_;
  platform::TimerPtr recordtimer_, animTimer_, after_;
  bool finishing_ = false;
  std::thread starter_;
};

class DQPlayerView : public ui::View, public DQAudioMsgDelegate {
 public:
  explicit DQPlayerView(ui::Rect frame);
  ~DQPlayerView() override;
  // Builds the views, becomes the engine's delegate, starts the ring timer.
  void initPlayerView();
  // Opens the loudspeaker and plays |filename|.
  void play();
  void drawAmp();
  // The end of the clip (from the engine) or a tap: stops once and tells the owner once.
  void finishPlaying() override;
  void stopPlaying();

  void setDelegate(std::weak_ptr<DQPlayerDelegate> d) { delegate_ = std::move(d); }
  const std::string& filename() const { return filename_; }
  void setFilename(std::string f) { filename_ = std::move(f); }
  bool isUsingPad() const { return isUsingPad_; }
  bool ringTimerRunning() const { return animTimer_ != nullptr; }
  ui::ImageView& speaker() { return *speaker_; }

 private:
  bool isUsingPad_;
  std::string filename_;
  std::weak_ptr<DQPlayerDelegate> delegate_;
  std::shared_ptr<ui::ImageView> speaker_;
  platform::TimerPtr animTimer_;
  bool finished_ = false;
  bool mp3_ = false;
};
