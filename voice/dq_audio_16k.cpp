/*
 * Keeps the single live-talk engine and the packets that arrive before its reader plays. Packets
 * go straight to a playing reader, otherwise into a bounded waiting list that startAudioReader
 * hands over in arrival order. One mutex guards the engine slot, another that list.
 */
#include "voice/dq_audio_16k.h"

#include "platform/log.h"

namespace {

std::mutex& liveMu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<DQAudio16K>& liveSlot() {
  static std::shared_ptr<DQAudio16K> engine;
  return engine;
}

}  // namespace

std::shared_ptr<DQAudio16K> DQAudio16K::instance() {
  std::lock_guard lock(liveMu());
  auto& slot = liveSlot();
  if (!slot) {
    slot.reset(new DQAudio16K());
    // The end of a talk (end byte or silence) closes the reader that played it.
    setLiveTalkEnded([] {
      // The engine is copied under the lock and closed after its release, so closing never runs
      // with the slot's mutex held.
      std::shared_ptr<DQAudio16K> engine;
      {
        std::lock_guard lock(liveMu());
        engine = liveSlot();
      }
      if (!engine) return;
      if (auto r = engine->audioreader()) engine->closeAudioReaderFrom(r.get());
    });
  }
  return slot;
}

void DQAudio16K::clear() {
  // Declared before the lock so it is destroyed after it: if this was the last reference, the
  // engine's destructor runs with the mutex free.
  std::shared_ptr<DQAudio16K> old;
  std::lock_guard lock(liveMu());
  old = std::move(liveSlot());
}

void DQAudio16K::startAudioReader() {
  if (IsPlaying()) return;
  // Held while the waiting packets go first, so none that arrives meanwhile overtakes them.
  std::lock_guard lock(pendingMu_);
  DQAudioMsg::startAudioReader("");
  if (auto r = audioreader()) {
    for (auto& p : pending_) r->addPacket(std::move(p));
  }
  pending_.clear();
}

void DQAudio16K::addLivePacket(std::vector<uint8_t> payload) {
  std::lock_guard lock(pendingMu_);
  auto r = IsPlaying() ? audioreader() : nullptr;
  if (r) {
    if (r->queuedPackets() >= kMaxPackets) {
      ZLOGW("DQAudio16K") << "live packet dropped: the reader holds " << kMaxPackets;
      return;
    }
    r->addPacket(std::move(payload));
    return;
  }
  // With the list full the new packet is dropped and the older ones stay.
  if (pending_.size() >= kMaxPackets) return;
  pending_.push_back(std::move(payload));
}

size_t DQAudio16K::waitingPackets() const {
  std::lock_guard lock(pendingMu_);
  return pending_.size();
}
