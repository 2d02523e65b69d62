/*
 * Connects the voice engines' sample callbacks to one sound card. Both units take the card in
 * initalizeAudio, size their buffer and attach a callback in start, and detach in stop. From then
 * on the card drives the flow: render pulls samples through the output block, capture pushes full
 * blocks into the input block. Without a prior initalizeAudio the card stays null and start
 * returns -1.
 */
#include "voice/audio_units.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filter.h"
#include "platform/log.h"

namespace {
constexpr const char* kUnitsTag = "AudioUnits";
std::atomic<MSSoundCard*> gCard{nullptr};
}  // namespace

void setVoiceSoundCard(MSSoundCard* card) { gCard.store(card); }

MSSoundCard* voiceSoundCard() {
  if (MSSoundCard* c = gCard.load()) return c;
  // Before the call engine has set up the media engine, the voice side detects the cards.
  static std::once_flag detect;
  // Runs once even when threads race here, and calls ms_init only if the card list is still empty,
  // so an engine already set up is left alone.
  std::call_once(detect, [] {
    if (ms_sound_card_manager_get_list(ms_sound_card_manager_get()) == nullptr) ms_init();
  });
  return ms_au_card_for_calls();
}

// ---- Player

Player::~Player() { stop(); }

void Player::initalizeAudio(int32_t rate) {
  sampleRate_ = rate;
  card_ = voiceSoundCard();
}

int Player::start() {
  // Sized before attaching, because render returns early on an empty buffer.
  outData_.assign(kOutSamples, 0);
  if (card_ == nullptr) {
    ZLOGW(kUnitsTag) << "no sound card to play on";
    return -1;
  }
  if (ms_au_card_attach_render(card_, static_cast<unsigned>(sampleRate_), [this](int16_t* s, int n) { render(s, n); }) != 0) {
    ZLOGW(kUnitsTag) << "the sound card does not play";
    return -1;
  }
  started_ = true;
  return 0;
}

int Player::stop() {
  // Detaches only after a successful attach, so a repeated stop, such as the destructor's, does
  // nothing.
  if (started_ && card_ != nullptr) ms_au_card_detach_render(card_);
  started_ = false;
  return 0;
}

void Player::setOutputBlock(OutputBlock block) {
  std::lock_guard lock(blockMu_);
  outputBlock_ = std::move(block);
}

void Player::render(int16_t* out, int n) {
  // Held while the block runs, so replacing the block waits for it; a block must not call
  // setOutputBlock itself, as the mutex is not recursive.
  std::lock_guard lock(blockMu_);
  if (!outputBlock_ || outData_.empty()) return;
  for (int done = 0; done < n;) {
    // A request for 10000 frames becomes calls of 8192 and 1808.
    const int k = std::min(n - done, kOutSamples);
    outputBlock_(outData_.data(), k, 0);
    std::memcpy(out + done, outData_.data(), static_cast<size_t>(k) * 2);
    done += k;
  }
}

// ---- Recorder

Recorder::~Recorder() { stop(); }

void Recorder::initalizeAudio(int32_t rate) {
  ZLOGI(kUnitsTag) << "** sampleRate=" << rate;
  sampleRate_ = rate;
  card_ = voiceSoundCard();
}

int Recorder::start() {
  // Holds the largest block, 256 frames, with room to spare.
  inData_.assign(512, 0);
  held_ = 0;
  if (card_ == nullptr) {
    ZLOGW(kUnitsTag) << "no sound card to record from";
    return -1;
  }
  if (ms_au_card_attach_capture(card_, static_cast<unsigned>(sampleRate_),
                                [this](const int16_t* s, int n) { capture(s, n); }) != 0) {
    ZLOGW(kUnitsTag) << "the sound card does not record";
    return -1;
  }
  started_ = true;
  return 0;
}

int Recorder::stop() {
  if (started_ && card_ != nullptr) ms_au_card_detach_capture(card_);
  started_ = false;
  return 0;
}

void Recorder::setInputBlock(InputBlock block) {
  std::lock_guard lock(blockMu_);
  inputBlock_ = std::move(block);
}

void Recorder::capture(const int16_t* samples, int n) {
  std::lock_guard lock(blockMu_);
  if (!inputBlock_ || inData_.empty()) return;
  const int block = blockFrames();
  while (n > 0) {
    // At 8000 Hz with 100 samples held, 300 new ones top up the block with 28, fill two more of
    // 128 and leave 16 held.
    const int k = std::min(n, block - held_);
    std::memcpy(inData_.data() + held_, samples, static_cast<size_t>(k) * 2);
    held_ += k;
    samples += k;
    n -= k;
    if (held_ == block) {
      inputBlock_(inData_.data(), block, 1);
      held_ = 0;
    }
  }
}
