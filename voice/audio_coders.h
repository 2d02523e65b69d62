// The voice clip coders between the audio units and the network or the file system.
//
// AudioWriter takes microphone samples into a capture ring and compresses them on a thread of
// its own; AudioReader decompresses on a thread of its own into a playback ring from which the
// loudspeaker takes samples. The rate given at creation picks the mode:
//   8000 Hz   voice clips: an AMR-NB file ("#!AMR\n", then MR795 frames with DTX) in Documents,
//             named by the time in microseconds, and its playback;
//   16000 Hz  live talk: Speex wideband frames in batches of 25 (500 ms), each batch handed to
//             the live packet sink with its sequence number, a short last batch ending in 0xFF;
//             the reader plays the payloads queued on it.
// Samples are signed 16-bit mono in host byte order.
//
// Threads: writeNewAudio runs on the card's input thread, retrieveFreshAudio on its output
// thread; both only copy (and meter) and never wait. Each ring has one producer and one consumer.
// The coder thread holds a reference to its object; stopRecording / stop join it (from any other
// thread), and an object released on its own thread lets the thread end by itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Where live packets leave: the walkie-talkie client. Until that client exists the program uses
// a RecordingPacketSink.
class LivePacketSink {
 public:
  virtual ~LivePacketSink() = default;
  virtual bool isLogged() = 0;
  // |length| bytes of |payload|, the packet's sequence number and its receiver's user index.
  virtual void sendRWT(const uint8_t* payload, int32_t seq, int32_t receiver, int32_t length) = 0;

  // The process-wide sink (a RecordingPacketSink until one is set).
  static std::shared_ptr<LivePacketSink> current();
  static void setCurrent(std::shared_ptr<LivePacketSink> sink);
};

// Keeps the last packets handed to it (at most 256).
class RecordingPacketSink : public LivePacketSink {
 public:
  struct Packet {
    std::vector<uint8_t> payload;
    int32_t seq;
    int32_t receiver;
  };
  explicit RecordingPacketSink(bool logged = true) : logged_(logged) {}
  bool isLogged() override { return logged_.load(); }
  void setLogged(bool v) { logged_.store(v); }
  void sendRWT(const uint8_t* payload, int32_t seq, int32_t receiver, int32_t length) override;
  std::vector<Packet> packets() const;

 private:
  std::atomic<bool> logged_;
  mutable std::mutex mu_;
  std::deque<Packet> packets_;
};

// The end of a live talk, told to the 16 kHz live engine once it exists (its closeAudioReader).
void setLiveTalkEnded(std::function<void()> fn);

// The level meter: peak magnitude of every 8th sample from the first, smoothed into |avg| as
// 0.4 x peak + 0.6 x avg.
float meterLevel(const int16_t* samples, int count, float avg);
// Output gain of the live mode: g = ratio x 128 truncated, s -> (s x g) >> 7, saturated.
void applyGain(int16_t* samples, int count, float ratio);

// Speech bytes behind an AMR header byte (frame type in bits 3-6).
int amrSpeechBytes(uint8_t header);
// Length of a live Speex frame from its first byte read as signed: <= 39 -> 25, 40-47 -> 42,
// 48-63 -> 60, >= 64 -> 15.
int liveFrameLength(uint8_t first);
// Splits a live payload into frames (offset, length); a length past the end is cut to what
// remains; a last single byte is the end of the talk (|endOfTalk| set).
std::vector<std::pair<int, int>> splitLivePacket(const uint8_t* data, int len, bool* endOfTalk);

inline constexpr char kAmrMagic[] = "#!AMR\n";
inline constexpr int kAmrMagicBytes = 6;

class AudioWriter : public std::enable_shared_from_this<AudioWriter> {
 public:
  static constexpr int kRingBytes = 59520;
  static constexpr int kDataBytes = 1560;

  // 8000: AMR file in Documents; 16000: live Speex packets; other rates: no coder, no thread.
  static std::shared_ptr<AudioWriter> initWithSampleRate(int32_t rate);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Input thread: copies frames x channels samples into the capture ring. A block that does not
  // fit in the room left is dropped whole and counted.
  void writeNewAudio(const int16_t* samples, int frames, int channels);
  // Ends the encoding thread once it has finished its frame (samples left in the ring are not
  // encoded); joins it unless called on it.
  void stopRecording();

  std::string getFilename() const { return filename_; }
  void setFilename(const std::string& f) { filename_ = f; }
  int32_t currentIdx() const { return currentIdx_.load(); }
  void setCurrentIdx(int32_t idx) { currentIdx_.store(idx); }
  int32_t sampleRate() const { return sampleRate_; }
  int32_t seq() const { return seq_.load(); }
  bool running() const { return running_.load(); }
  // Frames encoded so far and blocks dropped on a full ring.
  int32_t encodedFrames() const { return encoded_.load(); }
  uint32_t droppedBlocks() const { return dropped_.load(); }
  // Bytes waiting in the capture ring.
  int pendingBytes() const;

 private:
  explicit AudioWriter(int32_t rate);
  void amrThread();
  void speexThread();
  void sendBatch(bool endOfTalk);
  bool waitForFrame(int bytes);

  const int32_t sampleRate_;
  FILE* file_ = nullptr;
  std::atomic<bool> running_{false};
  std::vector<uint8_t> buffer_;  // capture ring
  std::atomic<int32_t> wptr_{0}, rptr_{0};
  std::vector<uint8_t> data_;  // outgoing payload
  void* amrState_ = nullptr;
  void* speexState_ = nullptr;
  int32_t packedSize_ = 0;
  std::vector<uint8_t> buffData_;
  int32_t allcount_ = 0, recordcount_ = 0;
  std::atomic<int32_t> currentIdx_{0};
  std::atomic<int32_t> seq_{0};
  std::string filename_;
  std::atomic<int32_t> encoded_{0};
  std::atomic<uint32_t> dropped_{0};
  std::mutex waitMu_;
  std::condition_variable wake_;
  std::thread thread_;
};

class AudioReader : public std::enable_shared_from_this<AudioReader> {
 public:
  static constexpr int kRingBytes = 137640;

  // 8000: AMR-NB decoder; any other rate: Speex wideband decoder (perceptual enhancement on).
  static std::shared_ptr<AudioReader> initWithSampleRate(int32_t rate);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  // Opens the clip file; nothing happens for an empty path.
  void open(const std::string& path);
  // Starts the decoding thread (the file thread at 8000 Hz, else the packet thread); a second
  // call while playing does nothing.
  void play();
  // Clears `playing` and joins the decoding thread unless called on it.
  void stop();
  // Output thread: n samples from the playback ring; what the decoder has not written yet (and
  // everything before the first frame or after stop) is comfort noise of amplitude 6.
  void retrieveFreshAudio(int16_t* out, int frames, int channels);
  // The walkie-talkie client's receive path: one received payload.
  void addPacket(std::vector<uint8_t> payload);
  size_t queuedPackets() const;

  // Comfort noise: one value r mod 2a - a per group of 8 samples.
  static void noise(int16_t* samples, int size, int amp);

  bool playing() const { return playing_.load(); }
  bool dataReady() const { return dataReady_.load(); }
  int32_t consumeSize() const { return consumeSize_.load(); }
  int32_t sampleRate() const { return sampleRate_; }
  // Bytes decoded and not yet taken by the loudspeaker.
  int buffered() const { return fill(); }
  // Whole decoding ended by itself (end of clip, end of talk or a clip that cannot play).
  bool ended() const { return ended_.load(); }
  // Every frame of the clip or talk is in the playback ring.
  bool decodedAll() const { return decodedAll_.load(); }

 private:
  explicit AudioReader(int32_t rate);
  void fileThread();
  void packetThread();
  void appendFrame(const int16_t* samples, int count);
  int fill() const;
  // Waits up to |d| (less when woken); false when playback was stopped.
  bool pause(std::chrono::milliseconds d);
  void endOfPlayback();
  bool takePacket(std::vector<uint8_t>& out);

  const int32_t sampleRate_;
  std::atomic<bool> playing_{false};
  void* amrState_ = nullptr;
  void* speexState_ = nullptr;
  std::vector<uint8_t> ring_;
  std::atomic<int32_t> wptr_{0}, rptr_{0};
  std::string filename_;
  FILE* file_ = nullptr;
  std::atomic<bool> dataReady_{false};
  std::atomic<int32_t> consumeSize_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> decodedAll_{false};
  mutable std::mutex listMu_;
  std::deque<std::vector<uint8_t>> readList_;
  std::mutex waitMu_;
  std::condition_variable wake_;
  std::thread thread_;
};
