// Player and Recorder: the audio units of the voice clip engines, mono 16-bit PCM at the caller's
// rate on one of the project's "AU" sound cards (the card "sound.card" names, the file card in
// tests). Player pulls the loudspeaker's samples from its output block (up to 8192 a call);
// Recorder re-blocks what the card captures into blocks of 128 frames at 8000 Hz, 256 at other
// rates, and pushes them into its input block.
//
// Threads: set-up, start, stop and the block setters on the engine's threads; the blocks are
// called on the card's I/O thread. Stopping (or releasing) waits for a call in progress.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

struct MSSoundCard;

// The card the audio units open (nullptr: the card "sound.card" names, else the default card).
void setVoiceSoundCard(MSSoundCard* card);
MSSoundCard* voiceSoundCard();

class Player {
 public:
  using OutputBlock = std::function<void(int16_t* samples, int frames, int channels)>;
  static constexpr int kOutSamples = 8192;
  ~Player();
  void initalizeAudio(int32_t rate);
  // Attaches to the card; 0, or -1 when the card cannot play.
  int start();
  int stop();
  void cleanup() {}
  void setOutputBlock(OutputBlock block);
  int32_t sampleRate() const { return sampleRate_; }
  // The render callback: |n| frames for the card.
  void render(int16_t* out, int n);

 private:
  std::vector<int16_t> outData_;
  MSSoundCard* card_ = nullptr;
  int32_t sampleRate_ = 8000;
  bool started_ = false;
  std::mutex blockMu_;
  OutputBlock outputBlock_;
};

class Recorder {
 public:
  using InputBlock = std::function<void(const int16_t* samples, int frames, int channels)>;
  ~Recorder();
  void initalizeAudio(int32_t rate);
  // Attaches to the card; 0, or -1 when the card cannot capture.
  int start();
  int stop();
  void setInputBlock(InputBlock block);
  int32_t sampleRate() const { return sampleRate_; }
  // Frames per block handed to the input block: 128 at 8000 Hz, 256 at other rates.
  int blockFrames() const { return sampleRate_ == 8000 ? 128 : 256; }
  // The input callback: |n| captured frames from the card.
  void capture(const int16_t* samples, int n);

 private:
  std::vector<int16_t> inData_;
  int held_ = 0;
  MSSoundCard* card_ = nullptr;
  int32_t sampleRate_ = 8000;
  bool started_ = false;
  std::mutex blockMu_;
  InputBlock inputBlock_;
};
