// A virtual sound card whose slices the test runs by hand, installed as the voice engines' card
// while it exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_devices.h"

namespace voicetest {

class ManualCard {
 public:
  explicit ManualCard(const std::string& capture = "sine:1000") {
    MSVirtualCardParams p;
    p.capture = capture;
    p.playback = "ring";
    p.manual = true;
    card_ = ms_virtual_card_new(MS_AU_VIRTUAL_NAME, &p);
    setVoiceSoundCard(card_);
  }
  ~ManualCard() {
    setVoiceSoundCard(nullptr);
    ms_sound_card_destroy(card_);
  }
  ManualCard(const ManualCard&) = delete;
  ManualCard& operator=(const ManualCard&) = delete;

  // Runs |n| slices of |frames| frames, as the card's I/O thread would.
  void slices(int n, int frames) {
    for (int i = 0; i < n; ++i) ms_au_card_render(card_, frames);
  }
  // What the loudspeaker got since the last call, at most |maxSamples|.
  std::vector<int16_t> played(int maxSamples) {
    std::vector<int16_t> out(static_cast<size_t>(maxSamples));
    const int got = ms_virtual_card_read_ring(card_, reinterpret_cast<uint8_t*>(out.data()), maxSamples * 2);
    out.resize(static_cast<size_t>(got / 2));
    return out;
  }
  MSSoundCard* get() const { return card_; }

 private:
  MSSoundCard* card_ = nullptr;
};

}  // namespace voicetest
