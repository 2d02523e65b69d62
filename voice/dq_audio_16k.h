// DQAudio16K: the process-wide live push-to-talk engine, the 16 kHz twin of the clip engine. It
// captures the microphone into a Speex stream writer whose batches go to the walkie-talkie client,
// and plays the batches that client receives through a Speex stream reader. It makes no files.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "voice/dq_audio_msg.h"

using DQAudio16KDelegate = DQAudioMsgDelegate;

class DQAudio16K : public DQAudioMsg {
 public:
  // Packets kept for a reader: what a reader holds, and what waits for the reader of a stream
  // whose first batch came before its screen created one.
  static constexpr size_t kMaxPackets = 16;

  static std::shared_ptr<DQAudio16K> instance();
  static void clear();

  // A talk to |idx| (0: the joined radio channel).
  void startAudioWriter(int32_t idx) { DQAudioMsg::startAudioWriter(idx); }
  // A received stream: a reader without a file, then play; the packets that came before it are
  // its first.
  void startAudioReader();
  // The walkie-talkie client's receive path: one payload for the current reader, or kept for the
  // next one while none plays. Beyond kMaxPackets waiting, the payload is dropped.
  void addLivePacket(std::vector<uint8_t> payload);
  size_t waitingPackets() const;

 private:
  DQAudio16K() : DQAudioMsg(16000, true) {}
  mutable std::mutex pendingMu_;
  std::deque<std::vector<uint8_t>> pending_;
};
