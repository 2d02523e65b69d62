// The sound output of SoundManager on the media engine: a file player for the queued and
// one-off sounds and a second one for the system sounds, mixed into the card calls use. The
// graph runs on its own ticker only while a sound plays, so a quiet manager leaves the card to
// the call. The player's end comes back to the manager on the main loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "service/sound_manager.h"

struct MSFilter;
struct MSTicker;
struct MSSoundCard;

class MediaSoundOutput : public SoundOutput {
 public:
  // Plays into |card| (not owned; it must outlive this output).
  explicit MediaSoundOutput(MSSoundCard* card);
  ~MediaSoundOutput() override;
  MediaSoundOutput(const MediaSoundOutput&) = delete;
  MediaSoundOutput& operator=(const MediaSoundOutput&) = delete;

  // The output on the card calls use ("sound.card"), or null when there is none. The media
  // engine must have been started.
  static std::shared_ptr<MediaSoundOutput> forConfiguredCard();
  // Installs the configured card's output into SoundManager; false when there is no card.
  static bool install();

  void startPlayer(const std::string& path, int loops) override;
  void stopPlayer() override;
  bool isPlaying() const override { return playing_.load(); }
  // The graph runs on the ticker (a sound plays). The ticker and its thread exist only then.
  bool sounding() const { return attached_; }
  bool hasTicker() const { return ticker_ != nullptr; }
  void playSystemSound(const std::string& path) override;
  void disposeSystemSound() override;
  void setSpeaker(bool on) override { speaker_.store(on); }
  bool speaker() const { return speaker_.load(); }
  // The capture side of the card opens: granted; a card without capture refuses.
  void requestRecordPermission(std::function<void(bool granted)> answer) override;

 private:
  static void onPlayerEvent(void* self, MSFilter* f, uint32_t id, void* arg);
  // Main thread: the graph joins the ticker for a sound, and leaves it when both players are
  // quiet.
  void attach();
  void detachIfQuiet();
  void detach();  // the graph leaves the ticker, which goes
  bool attached_ = false;
  MSSoundCard* card_;
  MSTicker* ticker_ = nullptr;
  MSFilter* player_ = nullptr;
  MSFilter* system_ = nullptr;
  MSFilter* mixer_ = nullptr;
  MSFilter* resampler_ = nullptr;  // the sounds' rate to the rate of a unit a call runs
  MSFilter* writer_ = nullptr;
  std::mutex mu_;  // the player's loops and generation
  int loopsLeft_ = 0;
  uint64_t generation_ = 0;
  std::atomic<bool> playing_{false}, speaker_{false};
  // Cleared when this output goes, so completions posted before then do nothing.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
