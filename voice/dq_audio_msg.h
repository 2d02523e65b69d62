// DQAudioMsg: the process-wide 8 kHz voice clip engine. It opens and closes the microphone and
// the loudspeaker (Recorder, Player), records a clip through an AudioWriter and plays one
// through an AudioReader, keeps the level meter and the output gain ratio, and tells its
// delegate when a clip has played to its end.
//
// Threads: the operations run on the main thread and on the threads the voice screens start;
// closeAudioReader also comes from the reader's decoding thread, and the delegate is then told on
// the main loop. The engine joins its coder threads (a reader that ended on its own thread is
// joined by the engine's next call from another thread), never waits under its own lock for a
// coder thread, and its audio unit callbacks never take its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voice/audio_coders.h"
#include "voice/audio_units.h"

class DQAudioMsgDelegate {
 public:
  virtual ~DQAudioMsgDelegate() = default;
  virtual void finishPlaying() = 0;
};

class DQAudioMsg {
 public:
  // The shared engine, created on first use with ratio 1.0; clear() drops it.
  static std::shared_ptr<DQAudioMsg> instance();
  static void clear();
  ~DQAudioMsg();

  void openMicrophone();
  void openSpeaker();
  void closeMicrophone();
  void closeSpeaker();
  // Starts recording a clip for |idx|; nothing while recording or without a working microphone.
  void startAudioWriter(int32_t idx);
  // The clip's file name inside Documents, or none when not recording.
  std::optional<std::string> closeAudioWriter();
  // Plays the clip at |path|; nothing while playing.
  void startAudioReader(const std::string& path);
  void play();
  // The end of a clip: stops the reader and the player and tells the delegate.
  void closeAudioReader();
  // The reader's own end of its clip (ignored when |reader| is no longer the current one).
  void closeAudioReaderFrom(const AudioReader* reader);
  // The user's stop: the same without telling the delegate.
  void forceStopAudioReader();

  bool IsPlaying() const { return isPlaying_.load(); }
  bool IsRecording() const { return isRecording_.load(); }
  bool IsOpenMicrophone() const { return isOpenMicrophone_.load(); }
  bool IsOpenSpeaker() const { return isOpenSpeaker_.load(); }
  float ratio() const { return ratio_.load(); }
  void setRatio(float r) { ratio_.store(r); }
  float avgAmp() const { return avgAmp_.load(); }
  void setAvgAmp(float a) { avgAmp_.store(a); }
  void setDelegate(std::weak_ptr<DQAudioMsgDelegate> d);
  std::shared_ptr<AudioReader> audioreader() const;
  std::shared_ptr<AudioWriter> audiowriter() const;
  std::shared_ptr<Player> player() const;
  std::shared_ptr<Recorder> recorder() const;

  int32_t sampleRate() const { return rate_; }

 protected:
  // |rate| of the microphone, loudspeaker and coders; |live| for the live engine's closing rule
  // (the reader is stopped even without a player, and only a player's end tells the delegate).
  explicit DQAudioMsg(int32_t rate = 8000, bool live = false) : rate_(rate), live_(live) {}

 private:
  void closeReader(bool tellDelegate, const AudioReader* only);
  void reapRetired();

  const int32_t rate_;
  const bool live_;

  std::atomic<bool> isRecording_{false}, isPlaying_{false};
  std::atomic<bool> isOpenMicrophone_{false}, isOpenSpeaker_{false};
  std::atomic<float> ratio_{1.0f};
  std::atomic<float> avgAmp_{0.0f};
  mutable std::mutex mu_;
  std::shared_ptr<AudioReader> audioreader_;
  std::shared_ptr<AudioWriter> audiowriter_;
  std::shared_ptr<Player> player_;
  std::shared_ptr<Recorder> recorder_;
  bool recorderStarted_ = false;
  std::weak_ptr<DQAudioMsgDelegate> delegate_;
  // Readers that ended on their own thread, joined by the next call from another thread.
  std::vector<std::shared_ptr<AudioReader>> retired_;
};
