/*
 * Connects the sound card units to the voice coders: a recording pushes captured samples into the
 * current writer and playback pulls samples from the current reader, through blocks holding raw
 * coder pointers. The microphone must be open before a recording can start, while playback also
 * runs without a speaker. Shared state changes under mu_, but the close calls stop coders after
 * dropping it, because stopping may wait for a thread that needs the lock. A reader that ends on
 * its own thread is parked in retired_ and stopped by a later call.
 */
#include "voice/dq_audio_msg.h"

#include "platform/log.h"
#include "platform/run_loop.h"

namespace {
constexpr const char* kEngineTag = "DQAudioMsg";

std::mutex& instanceMu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<DQAudioMsg>& instanceSlot() {
  static std::shared_ptr<DQAudioMsg> engine;
  return engine;
}
}  // namespace

std::shared_ptr<DQAudioMsg> DQAudioMsg::instance() {
  std::lock_guard lock(instanceMu());
  auto& slot = instanceSlot();
  // The constructor is protected, so std::make_shared could not reach it.
  if (!slot) slot.reset(new DQAudioMsg());
  return slot;
}

void DQAudioMsg::clear() {
  // Declared outside the locked block, so an engine destroyed here stops its coders after
  // instanceMu is free. A caller that still holds the pointer keeps the old engine alive.
  std::shared_ptr<DQAudioMsg> old;
  {
    std::lock_guard lock(instanceMu());
    old = std::move(instanceSlot());
  }
}

DQAudioMsg::~DQAudioMsg() {
  if (audiowriter_) audiowriter_->stopRecording();
  if (audioreader_) audioreader_->stop();
  for (auto& r : retired_) r->stop();
  // The blocks hold raw coder pointers, so they are removed before the members are released.
  if (player_) player_->setOutputBlock(nullptr);
  if (recorder_) recorder_->setInputBlock(nullptr);
}

void DQAudioMsg::reapRetired() {
  std::vector<std::shared_ptr<AudioReader>> done;
  {
    std::lock_guard lock(mu_);
    done.swap(retired_);
  }
  for (auto& r : done) r->stop();
}

void DQAudioMsg::openMicrophone() {
  std::lock_guard lock(mu_);
  if (isOpenMicrophone_.load()) return;
  ratio_.store(1.0f);
  isOpenMicrophone_.store(true);
  recorder_ = std::make_shared<Recorder>();
  recorder_->initalizeAudio(rate_);
  // A failed start leaves isOpenMicrophone_ true: startAudioWriter then refuses, and another open
  // returns early until closeMicrophone has run.
  recorderStarted_ = recorder_->start() == 0;
  if (!recorderStarted_) ZLOGW(kEngineTag) << "openMicrophone: the sound card did not open";
}

void DQAudioMsg::openSpeaker() {
  std::lock_guard lock(mu_);
  if (isOpenSpeaker_.load()) return;
  ratio_.store(1.0f);
  isOpenSpeaker_.store(true);
  player_ = std::make_shared<Player>();
  // The card is only prepared here; play() starts it.
  player_->initalizeAudio(rate_);
}

void DQAudioMsg::closeMicrophone() {
  std::shared_ptr<Recorder> r;
  {
    std::lock_guard lock(mu_);
    if (!isOpenMicrophone_.load()) return;
    isOpenMicrophone_.store(false);
    // Moved out so that the engine's reference is dropped after the lock. The writer of a running
    // recording stays until closeAudioWriter, which accepts a missing recorder.
    r = std::move(recorder_);
    recorderStarted_ = false;
  }
}

void DQAudioMsg::closeSpeaker() {
  reapRetired();
  std::shared_ptr<Player> p;
  {
    std::lock_guard lock(mu_);
    if (!isOpenSpeaker_.load()) return;
    isOpenSpeaker_.store(false);
    p = std::move(player_);
  }
}

void DQAudioMsg::startAudioWriter(int32_t idx) {
  std::lock_guard lock(mu_);
  if (isRecording_.load()) return;
  if (!recorder_ || !recorderStarted_) {
    ZLOGW(kEngineTag) << "startAudioWriter: the microphone is not open";
    return;
  }
  audiowriter_ = AudioWriter::initWithSampleRate(rate_);
  audiowriter_->setCurrentIdx(idx);
  isRecording_.store(true);
  std::weak_ptr<AudioWriter> weak = audiowriter_;
  AudioWriter* w = audiowriter_.get();
  // The recorder's block is removed before the writer goes: the raw pointer never dangles.
  recorder_->setInputBlock([w](const int16_t* s, int frames, int channels) { w->writeNewAudio(s, frames, channels); });
}

std::optional<std::string> DQAudioMsg::closeAudioWriter() {
  std::shared_ptr<AudioWriter> w;
  {
    std::lock_guard lock(mu_);
    if (!isRecording_.load()) return std::nullopt;
    if (recorder_) recorder_->setInputBlock(nullptr);
    w = std::move(audiowriter_);
    isRecording_.store(false);
  }
  // The block is gone by now, so no new samples arrive while the writer finishes outside the lock.
  w->stopRecording();
  return w->getFilename();
}

void DQAudioMsg::startAudioReader(const std::string& path) {
  reapRetired();
  std::shared_ptr<AudioReader> r;
  {
    std::lock_guard lock(mu_);
    if (isPlaying_.load()) return;
    // Set under the same lock as the check, so of two concurrent callers one gets through.
    isPlaying_.store(true);
    audioreader_ = AudioReader::initWithSampleRate(rate_);
    audioreader_->open(path);
  }
  // play() takes mu_ itself, and the mutex is not recursive, so the block above must have ended.
  play();
}

void DQAudioMsg::play() {
  std::lock_guard lock(mu_);
  if (!audioreader_) return;
  if (player_ && player_->start() != 0) ZLOGW(kEngineTag) << "play: the sound card did not open";
  audioreader_->play();
  if (player_) {
    AudioReader* r = audioreader_.get();
    // Removed (under the player's lock) before the reader is released.
    player_->setOutputBlock([r](int16_t* s, int frames, int channels) { r->retrieveFreshAudio(s, frames, channels); });
  }
}

// Shared end of playback. With |only| null the caller stops whatever is current; otherwise the
// call comes from that reader, and a reader already replaced is ignored.
void DQAudioMsg::closeReader(bool tellDelegate, const AudioReader* only) {
  std::shared_ptr<AudioReader> r;
  std::shared_ptr<AudioReader> stopOnly;  // the live engine without a player: stopped, kept
  std::weak_ptr<DQAudioMsgDelegate> delegate;
  {
    std::lock_guard lock(mu_);
    if (only != nullptr && audioreader_.get() != only) return;
    if (!live_ && (!isPlaying_.load() || !audioreader_)) return;
    isPlaying_.store(false);
    // A live reader without a player stays in audioreader_, and the delegate hears nothing because
    // r stays empty.
    if (live_ && !player_) {
      if (only == nullptr) stopOnly = audioreader_;
    } else if (audioreader_) {
      if (player_) {
        player_->setOutputBlock(nullptr);
        player_->stop();
      }
      avgAmp_.store(0.0f);
      r = std::move(audioreader_);
      delegate = delegate_;
    }
  }
  if (stopOnly) stopOnly->stop();
  if (!r) return;
  r->stop();
  if (only != nullptr) {
    // Called on the reader's own thread: joined later from another thread.
    std::lock_guard lock(mu_);
    retired_.push_back(std::move(r));
  }
  if (tellDelegate) {
    platform::RunLoop::main().post([delegate] {
      // Held weakly, so a delegate destroyed before the main loop gets here is skipped.
      if (auto d = delegate.lock()) d->finishPlaying();
    });
  }
}

void DQAudioMsg::closeAudioReader() { closeReader(true, nullptr); }

void DQAudioMsg::closeAudioReaderFrom(const AudioReader* reader) { closeReader(true, reader); }

void DQAudioMsg::forceStopAudioReader() {
  closeReader(false, nullptr);
  reapRetired();
}

void DQAudioMsg::setDelegate(std::weak_ptr<DQAudioMsgDelegate> d) {
  std::lock_guard lock(mu_);
  delegate_ = std::move(d);
}

std::shared_ptr<AudioReader> DQAudioMsg::audioreader() const {
  std::lock_guard lock(mu_);
  return audioreader_;
}
std::shared_ptr<AudioWriter> DQAudioMsg::audiowriter() const {
  std::lock_guard lock(mu_);
  return audiowriter_;
}
std::shared_ptr<Player> DQAudioMsg::player() const {
  std::lock_guard lock(mu_);
  return player_;
}
std::shared_ptr<Recorder> DQAudioMsg::recorder() const {
  std::lock_guard lock(mu_);
  return recorder_;
}
