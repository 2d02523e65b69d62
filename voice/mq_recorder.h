// MQRecorder: the shared recorder and player of MP3 voice memos, and MQRecorderView, its panel.
//
// Recording: the sound card's capture at 44100 Hz goes, as interleaved 16-bit stereo, into a
// growing file "selfRecord.caf" (a 4096-byte header, then the samples) in the program's own
// temporary folder under its home; while it grows, a converter thread encodes it with LAME in
// chunks of 88200 bytes (the stereo frames taken as one channel at 88200 Hz, which keeps the
// timing; VBR mode 4) and, after the stop, writes the MP3 atomically into Documents under a new
// name "<microseconds>.mp3". Playing: libavcodec decodes a memo file onto the card.
// Recording and playing exclude each other.
//
// Threads: the calls on the main thread; the card's capture writes the file on its I/O thread;
// the converter runs on a thread of its own that the recorder joins; "written" callbacks and the
// end of a playback come on the main loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/run_loop.h"
#include "ui/board_controls.h"
#include "ui/controls.h"

class Player;
class DQRecorderDelegate;
namespace ui {
class AlertController;
}

class MQRecorder {
 public:
  static constexpr int kHeaderBytes = 4096;
  static constexpr int kChunkBytes = 88200;
  static MQRecorder& shareInstance();
  ~MQRecorder();

  // Makes the temporary recording's path and opens the card; logs "error: ..." when it cannot.
  bool setUprecorder();
  // Starts recording and the converter; nothing more while recording.
  void recordAudio();
  // While recording: stops it (the converter drains and writes the MP3); else while playing:
  // stops the playback. The last MP3's name either way.
  std::string stopAudio();
  // Runs |fn| on the main loop once the MP3 of the last recording is written (at once when no
  // conversion runs); the MP3's name, none when nothing was written.
  void whenWritten(std::function<void(const std::optional<std::string>&)> fn);
  // Plays |file| (a path or a "file://" URL); ignored while recording. |ended| runs (on the I/O
  // thread) when the memo has played to its end.
  void playAudio(const std::string& file, std::function<void()> ended = nullptr);

  bool isRecording() const { return recording_.load(); }
  bool isPlaying() const { return playing_.load(); }
  // Seconds recorded so far.
  double currentTime() const;
  std::string mp3FileString() const;
  std::string soundFilePath() const { return soundFile_; }
  // Bytes the converter took from the recording and MP3 bytes it made (tests).
  int64_t convertedBytes() const { return converted_.load(); }

 private:
  MQRecorder() = default;
  void mp3();
  void finishPlaying();
  void capture(const int16_t* samples, int frames);

  std::atomic<bool> stopFlag_{false};
  std::atomic<bool> recording_{false}, playing_{false};
  std::string soundFile_;
  mutable std::mutex mu_;
  std::string mp3FileString_;
  std::optional<std::string> written_;
  bool converting_ = false;
  std::vector<std::function<void(const std::optional<std::string>&)>> waiters_;
  FILE* recFile_ = nullptr;       // the card's capture thread writes it
  std::atomic<int64_t> recordedFrames_{0};
  std::atomic<int64_t> converted_{0};
  std::condition_variable wake_;
  std::thread converter_;
  std::shared_ptr<Player> player_;
  std::vector<int16_t> pcm_;      // decoded memo, mono 44100 Hz
  std::atomic<size_t> playPos_{0};
  std::function<void()> ended_;
};

// The MP3 memo panel: the voice memo overlay's look with an elapsed-time label "%d:%02d" and a
// limit of one minute. Whoever opens it starts MQRecorder::recordAudio.
class MQRecorderView : public ui::View {
 public:
  explicit MQRecorderView(ui::Rect frame);
  ~MQRecorderView() override;
  void initRecorderView();
  void updateTimerLabel();
  void drawAmp();
  void onClick(ui::Button* button);
  void setDelegate(std::weak_ptr<DQRecorderDelegate> d) { delegate_ = std::move(d); }
  void setCurrentUserIdx(int32_t v) { currentUserIdx_ = v; }
  int32_t currentUserIdx() const { return currentUserIdx_; }
  void setMGroupID(int32_t v) { mGroupID_ = v; }
  int32_t mGroupID() const { return mGroupID_; }
  DQUIButton& done() { return *done_; }
  DQUIButton& cancel() { return *cancel_; }
  ui::Label& timeLabel() { return *currentRecordTime_; }
  std::shared_ptr<ui::AlertController> limitAlert() const { return limitAlert_; }

 private:
  std::shared_ptr<DQUIButton> cancel_, done_;
  std::shared_ptr<ui::Label> title_, currentRecordTime_;
  platform::TimerPtr timer_, animTimer_;
  int32_t currentUserIdx_ = 0, mGroupID_ = 0;
  std::weak_ptr<DQRecorderDelegate> delegate_;
  std::shared_ptr<ui::AlertController> limitAlert_;
  bool finishing_ = false;
};
