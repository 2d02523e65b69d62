#include "voice/audio_coders.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <speex/speex.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/paths.h"
#include "utils/string_util.h"
#include "voice/dq_audio_msg.h"

namespace {

constexpr const char* kCoderTag = "AudioCoders";
constexpr int kAmrFrameBytes = 320;    // 160 samples
constexpr int kSpeexFrameBytes = 640;  // 320 samples
constexpr int kBatchFrames = 25;
constexpr int kSpeexMaxFrame = 512;

std::mutex& sinkMu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<LivePacketSink>& sinkSlot() {
  static std::shared_ptr<LivePacketSink> sink = std::make_shared<RecordingPacketSink>();
  return sink;
}
std::mutex& talkEndMu() {
  static std::mutex mu;
  return mu;
}
std::function<void()>& talkEndSlot() {
  static std::function<void()> fn;
  return fn;
}

int ringFill(int32_t w, int32_t r, int size) {
  return ((w - r) % size + size) % size;
}

// Copies |n| bytes into |ring| at |pos|, splitting at its end; returns the new position.
int32_t ringPut(std::vector<uint8_t>& ring, int32_t pos, const uint8_t* src, int n) {
  const int size = static_cast<int>(ring.size());
  const int first = std::min(n, size - pos);
  std::memcpy(ring.data() + pos, src, static_cast<size_t>(first));
  if (n > first) std::memcpy(ring.data(), src + first, static_cast<size_t>(n - first));
  return (pos + n) % size;
}

// Joins a coder thread, or lets it end by itself when this is that thread.
void endThread(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) t.detach();
  else t.join();
}

void storeAmp(const int16_t* samples, int count) {
  auto engine = DQAudioMsg::instance();
  engine->setAvgAmp(meterLevel(samples, count, engine->avgAmp()));
}

}  // namespace

// ---- sink and helpers

std::shared_ptr<LivePacketSink> LivePacketSink::current() {
  std::lock_guard lock(sinkMu());
  return sinkSlot();
}

void LivePacketSink::setCurrent(std::shared_ptr<LivePacketSink> sink) {
  std::lock_guard lock(sinkMu());
  sinkSlot() = sink ? std::move(sink) : std::make_shared<RecordingPacketSink>();
}

void RecordingPacketSink::sendRWT(const uint8_t* payload, int32_t seq, int32_t receiver, int32_t length) {
  std::lock_guard lock(mu_);
  packets_.push_back({std::vector<uint8_t>(payload, payload + std::max(length, 0)), seq, receiver});
  if (packets_.size() > 256) packets_.pop_front();
}

std::vector<RecordingPacketSink::Packet> RecordingPacketSink::packets() const {
  std::lock_guard lock(mu_);
  return {packets_.begin(), packets_.end()};
}

void setLiveTalkEnded(std::function<void()> fn) {
  std::lock_guard lock(talkEndMu());
  talkEndSlot() = std::move(fn);
}

float meterLevel(const int16_t* samples, int count, float avg) {
  int peak = 0;
  for (int i = 0; i < count; i += 8) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  return 0.4f * static_cast<float>(peak) + 0.6f * avg;
}

void applyGain(int16_t* samples, int count, float ratio) {
  const int g = static_cast<int>(ratio * 128.0f);
  for (int i = 0; i < count; ++i) {
    const int v = (static_cast<int>(samples[i]) * g) >> 7;
    samples[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
  }
}

int amrSpeechBytes(uint8_t header) {
  static constexpr int kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
  return kBytes[(header >> 3) & 15];
}

int liveFrameLength(uint8_t first) {
  const int b = static_cast<int8_t>(first);
  if (b <= 39) return 25;
  if (b <= 47) return 42;
  if (b <= 63) return 60;
  return 15;
}

std::vector<std::pair<int, int>> splitLivePacket(const uint8_t* data, int len, bool* endOfTalk) {
  std::vector<std::pair<int, int>> frames;
  if (endOfTalk) *endOfTalk = false;
  int pos = 0;
  while (pos < len) {
    const int left = len - pos;
    if (left == 1) {
      if (endOfTalk) *endOfTalk = true;
      break;
    }
    const int n = std::min(liveFrameLength(data[pos]), left);
    frames.emplace_back(pos, n);
    pos += n;
  }
  return frames;
}

// ---- AudioWriter

AudioWriter::AudioWriter(int32_t rate) : sampleRate_(rate), buffer_(kRingBytes, 0), data_(kDataBytes, 0) {}

std::shared_ptr<AudioWriter> AudioWriter::initWithSampleRate(int32_t rate) {
  std::shared_ptr<AudioWriter> w(new AudioWriter(rate));
  if (rate == 16000) {
    w->buffData_.reserve(kDataBytes);
    const SpeexMode* mode = speex_lib_get_mode(SPEEX_MODEID_WB);
    if (mode == nullptr) return w;
    w->speexState_ = speex_encoder_init(mode);
    if (w->speexState_ == nullptr) return w;
    int off = 0, quality = 5, srate = 16000, complexity = 1;
    speex_encoder_ctl(w->speexState_, SPEEX_SET_VBR, &off);
    speex_encoder_ctl(w->speexState_, SPEEX_SET_DTX, &off);
    speex_encoder_ctl(w->speexState_, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(w->speexState_, SPEEX_SET_VAD, &off);
    speex_encoder_ctl(w->speexState_, SPEEX_SET_SAMPLING_RATE, &srate);
    speex_encoder_ctl(w->speexState_, SPEEX_SET_COMPLEXITY, &complexity);
  } else if (rate == 8000) {
    w->filename_ = StringUtil::randomFilename();
    const std::string path = (platform::Paths::documents() / w->filename_).string();
    w->file_ = std::fopen(path.c_str(), "wb");
    if (w->file_ != nullptr) {
      std::fwrite(kAmrMagic, 1, kAmrMagicBytes, w->file_);
      std::fflush(w->file_);
    } else {
      ZLOGW(kCoderTag) << "the clip file cannot be created";
    }
    w->amrState_ = Encoder_Interface_init(1);
  } else {
    return w;
  }
  w->running_.store(true);
  std::shared_ptr<AudioWriter> self = w;
  if (rate == 8000) {
    w->thread_ = std::thread([self] { self->amrThread(); });
  } else {
    w->thread_ = std::thread([self] { self->speexThread(); });
  }
  return w;
}

AudioWriter::~AudioWriter() {
  running_.store(false);
  wake_.notify_all();
  endThread(thread_);
  if (amrState_ != nullptr) Encoder_Interface_exit(amrState_);
  if (speexState_ != nullptr) speex_encoder_destroy(speexState_);
  if (file_ != nullptr) std::fclose(file_);
}

int AudioWriter::pendingBytes() const {
  return ringFill(wptr_.load(std::memory_order_acquire), rptr_.load(std::memory_order_acquire), kRingBytes);
}

void AudioWriter::writeNewAudio(const int16_t* samples, int frames, int channels) {
  if (samples == nullptr || frames <= 0 || channels <= 0) return;
  const int bytes = frames * channels * 2;
  const int32_t w = wptr_.load(std::memory_order_relaxed);
  const int room = kRingBytes - 1 - ringFill(w, rptr_.load(std::memory_order_acquire), kRingBytes);
  if (bytes > room) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  wptr_.store(ringPut(buffer_, w, reinterpret_cast<const uint8_t*>(samples), bytes), std::memory_order_release);
  wake_.notify_one();
}

void AudioWriter::stopRecording() {
  running_.store(false);
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool AudioWriter::waitForFrame(int bytes) {
  while (running_.load()) {
    if (pendingBytes() >= bytes) return true;
    // The input thread's notify may come between the test and the wait: the wait is bounded.
    std::unique_lock lock(waitMu_);
    wake_.wait_for(lock, std::chrono::milliseconds(10));
  }
  return false;
}

void AudioWriter::amrThread() {
  unsigned char frame[64];
  while (waitForFrame(kAmrFrameBytes)) {
    const int32_t r = rptr_.load(std::memory_order_relaxed);
    // The encoder works on its input in place: it gets a copy, the meter the samples.
    int16_t pcm[kAmrFrameBytes / 2];
    std::memcpy(pcm, buffer_.data() + r, kAmrFrameBytes);
    packedSize_ = Encoder_Interface_Encode(amrState_, MR795, pcm, frame, 0);
    storeAmp(reinterpret_cast<const int16_t*>(buffer_.data() + r), kAmrFrameBytes / 2);
    rptr_.store((r + kAmrFrameBytes) % kRingBytes, std::memory_order_release);
    if (file_ != nullptr && packedSize_ > 0) {
      std::fwrite(frame, 1, static_cast<size_t>(packedSize_), file_);
      std::fflush(file_);
    }
    encoded_.fetch_add(1);
  }
}

void AudioWriter::sendBatch(bool endOfTalk) {
  // The payload buffer keeps one byte for the end of the talk.
  const int n = std::min(allcount_, kDataBytes - 1);
  std::memcpy(data_.data(), buffData_.data(), static_cast<size_t>(n));
  int length = n;
  if (endOfTalk) data_[length++] = 0xFF;
  buffData_.clear();
  auto sink = LivePacketSink::current();
  if (sink->isLogged()) sink->sendRWT(data_.data(), seq_.load(), currentIdx_.load(), length);
}

void AudioWriter::speexThread() {
  seq_.store(0);
  SpeexBits bits;
  unsigned char out[kSpeexMaxFrame];
  while (waitForFrame(kSpeexFrameBytes)) {
    const int32_t r = rptr_.load(std::memory_order_relaxed);
    int16_t pcm[kSpeexFrameBytes / 2];
    std::memcpy(pcm, buffer_.data() + r, kSpeexFrameBytes);
    speex_bits_init(&bits);
    speex_encode_int(speexState_, pcm, &bits);
    speex_bits_insert_terminator(&bits);
    // Each frame is written with the room left in the batch as its limit.
    const int room = kDataBytes - 1 - static_cast<int>(buffData_.size());
    const int bytes = room > 0 ? speex_bits_write(&bits, reinterpret_cast<char*>(out), std::min(room, kSpeexMaxFrame)) : 0;
    speex_bits_destroy(&bits);
    storeAmp(reinterpret_cast<const int16_t*>(buffer_.data() + r), kSpeexFrameBytes / 2);
    rptr_.store((r + kSpeexFrameBytes) % kRingBytes, std::memory_order_release);
    buffData_.insert(buffData_.end(), out, out + bytes);
    allcount_ += bytes;
    const bool full = recordcount_ >= kBatchFrames - 1;
    recordcount_ += 1;
    encoded_.fetch_add(1);
    if (full && allcount_ >= 1) {
      sendBatch(false);
      allcount_ = 0;
      recordcount_ = 0;
      seq_.fetch_add(1);
    }
  }
  if (!buffData_.empty() && allcount_ >= 1 && seq_.load() >= 1) sendBatch(true);
}

// ---- AudioReader

AudioReader::AudioReader(int32_t rate) : sampleRate_(rate), ring_(kRingBytes, 0) {}

std::shared_ptr<AudioReader> AudioReader::initWithSampleRate(int32_t rate) {
  std::shared_ptr<AudioReader> r(new AudioReader(rate));
  if (rate == 8000) {
    r->amrState_ = Decoder_Interface_init();
  } else if (const SpeexMode* mode = speex_lib_get_mode(SPEEX_MODEID_WB)) {
    r->speexState_ = speex_decoder_init(mode);
    int on = 1;
    if (r->speexState_ != nullptr) speex_decoder_ctl(r->speexState_, SPEEX_SET_ENH, &on);
  }
  return r;
}

AudioReader::~AudioReader() {
  playing_.store(false);
  wake_.notify_all();
  endThread(thread_);
  if (amrState_ != nullptr) Decoder_Interface_exit(amrState_);
  if (speexState_ != nullptr) speex_decoder_destroy(speexState_);
  if (file_ != nullptr) std::fclose(file_);
}

void AudioReader::open(const std::string& path) {
  if (path.empty()) return;
  filename_ = path;
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "rb");
}

void AudioReader::play() {
  if (playing_.load()) return;
  ZLOGI(kCoderTag) << "**** play!!!!!!! ****";
  playing_.store(true);
  if (thread_.joinable()) thread_.join();  // a thread of an earlier play that has ended
  std::shared_ptr<AudioReader> self = shared_from_this();
  if (sampleRate_ == 8000) {
    // A clip that cannot be opened takes the file path too and ends at once.
    thread_ = std::thread([self] { self->fileThread(); });
  } else {
    thread_ = std::thread([self] { self->packetThread(); });
  }
}

void AudioReader::stop() {
  playing_.store(false);
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void AudioReader::noise(int16_t* samples, int size, int amp) {
  if (amp <= 0) {
    std::fill(samples, samples + std::max(size, 0), int16_t{0});
    return;
  }
  thread_local unsigned seed = static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  for (int i = 0; i < size; i += 8) {
    const auto v = static_cast<int16_t>(rand_r(&seed) % (2 * amp) - amp);
    for (int k = i; k < std::min(i + 8, size); ++k) samples[k] = v;
  }
}

int AudioReader::fill() const {
  return ringFill(wptr_.load(std::memory_order_acquire), rptr_.load(std::memory_order_acquire), kRingBytes);
}

void AudioReader::retrieveFreshAudio(int16_t* out, int frames, int) {
  if (out == nullptr || frames <= 0) return;
  const int want = frames * 2;
  int got = 0;
  if (playing_.load() && dataReady_.load()) {
    const int32_t r = rptr_.load(std::memory_order_relaxed);
    got = std::min(want, fill());
    got -= got % 2;
    auto* dst = reinterpret_cast<uint8_t*>(out);
    const int first = std::min(got, kRingBytes - r);
    std::memcpy(dst, ring_.data() + r, static_cast<size_t>(first));
    if (got > first) std::memcpy(dst + first, ring_.data(), static_cast<size_t>(got - first));
    rptr_.store((r + got) % kRingBytes, std::memory_order_release);
    consumeSize_.fetch_add(got);
    // The decoder is not woken: it looks for room at its own pace (every 18 ms), and a wake on
    // each pull would only send it back to sleep.
  }
  // What the decoder has not written yet plays as comfort noise, never as stale samples.
  if (got < want) noise(out + got / 2, frames - got / 2, 6);
  if (got > 0) {
    storeAmp(out, got / 2);
    if (sampleRate_ != 8000) applyGain(out, got / 2, DQAudioMsg::instance()->ratio());
  }
}

void AudioReader::addPacket(std::vector<uint8_t> payload) {
  {
    std::lock_guard lock(listMu_);
    readList_.push_back(std::move(payload));
  }
  wake_.notify_all();
}

size_t AudioReader::queuedPackets() const {
  std::lock_guard lock(listMu_);
  return readList_.size();
}

bool AudioReader::takePacket(std::vector<uint8_t>& out) {
  std::lock_guard lock(listMu_);
  if (readList_.empty()) return false;
  out = std::move(readList_.front());
  readList_.pop_front();
  return true;
}

bool AudioReader::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(waitMu_);
  wake_.wait_for(lock, d, [this] { return !playing_.load(); });
  return playing_.load();
}

void AudioReader::appendFrame(const int16_t* samples, int count) {
  const int bytes = count * 2;
  // The ring never laps the loudspeaker: the decoder waits for room.
  while (playing_.load() && kRingBytes - 1 - fill() < bytes) pause(std::chrono::milliseconds(18));
  if (!playing_.load()) return;
  wptr_.store(ringPut(ring_, wptr_.load(std::memory_order_relaxed), reinterpret_cast<const uint8_t*>(samples), bytes),
              std::memory_order_release);
}

void AudioReader::endOfPlayback() {
  if (playing_.load()) {
    if (sampleRate_ == 8000) {
      DQAudioMsg::instance()->closeAudioReaderFrom(this);
    } else {
      std::function<void()> fn;
      {
        std::lock_guard lock(talkEndMu());
        fn = talkEndSlot();
      }
      if (fn) fn();
    }
  }
  ZLOGI(kCoderTag) << "**** Stop ****";
  ended_.store(true);
}

void AudioReader::fileThread() {
  uint8_t magic[kAmrMagicBytes];
  if (file_ == nullptr || std::fread(magic, 1, kAmrMagicBytes, file_) != kAmrMagicBytes ||
      std::memcmp(magic, kAmrMagic, kAmrMagicBytes) != 0) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    endOfPlayback();
    return;
  }
  std::vector<uint8_t> work(1024);
  int len = 0;
  int64_t decoded = 0;
  int16_t pcm[160];
  // Decodes the frames held from position 0; |keep| bytes stay ahead of the frame decoded
  // (100 while the file goes on, none at its end). Returns the position reached.
  auto decodeHeld = [&](int keep) {
    int pos = 0;
    while (playing_.load() && pos + keep < len) {
      const uint8_t h = work[static_cast<size_t>(pos)];
      dataReady_.store(true);
      while (playing_.load() && fill() >= 1280) pause(std::chrono::milliseconds(18));
      if (h == 0x7C) {
        noise(pcm, 160, 6);
        pos += 1;
      } else {
        const int size = amrSpeechBytes(h);
        // A frame cut short by the end of the file is not decoded.
        if (pos + size + 1 > len) break;
        unsigned char frame[32] = {};
        std::memcpy(frame, work.data() + pos, static_cast<size_t>(size + 1));
        // The decoder leaves the samples of a frame without speech untouched: they play as silence.
        std::fill(std::begin(pcm), std::end(pcm), int16_t{0});
        Decoder_Interface_Decode(amrState_, frame, pcm, 0);
        pos += size + 1;
        decoded += kAmrFrameBytes;
      }
      appendFrame(pcm, 160);
    }
    return pos;
  };
  while (playing_.load()) {
    const size_t got = std::fread(work.data() + len, 1, 512, file_);
    if (got == 0) break;
    len += static_cast<int>(got);
    if (playing_.load() && len > 100) {
      const int pos = decodeHeld(100);
      std::memmove(work.data(), work.data() + pos, static_cast<size_t>(len - pos));
      len -= pos;
    }
  }
  // The whole frames of the last bytes play too.
  if (playing_.load()) decodeHeld(0);
  decodedAll_.store(true);
  for (int i = 0; i < 2800 && playing_.load() && consumeSize_.load() < decoded; ++i) pause(std::chrono::milliseconds(20));
  endOfPlayback();
}

void AudioReader::packetThread() {
  int16_t pcm[320];
  // Start-up noise while at most 2 packets wait.
  if (queuedPackets() <= 2) {
    for (int i = 0; i < 10 && playing_.load(); ++i) {
      for (int k = 0; k < 5; ++k) {
        noise(pcm, 320, 12);
        appendFrame(pcm, 320);
        dataReady_.store(true);
      }
      std::unique_lock lock(waitMu_);
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !playing_.load() || queuedPackets() > 2; });
      if (queuedPackets() > 2) break;
    }
  }
  bool drain = false;
  std::vector<uint8_t> packet;
  SpeexBits bits;
  while (playing_.load()) {
    bool have = false;
    for (int tries = 0; tries <= 10 && playing_.load(); ++tries) {
      if ((have = takePacket(packet))) break;
      if (tries == 10) break;
      std::unique_lock lock(waitMu_);
      wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return !playing_.load() || queuedPackets() > 0; });
    }
    if (!have) break;
    if (packet.empty()) continue;
    if (packet[0] == 0xFF) {
      drain = true;
      break;
    }
    bool endOfTalk = false;
    for (const auto& [off, n] : splitLivePacket(packet.data(), static_cast<int>(packet.size()), &endOfTalk)) {
      speex_bits_init(&bits);
      speex_bits_read_from(&bits, reinterpret_cast<char*>(packet.data() + off), n);
      if (speexState_ != nullptr) speex_decode_int(speexState_, &bits, pcm);
      else noise(pcm, 320, 0);
      speex_bits_destroy(&bits);
      appendFrame(pcm, 320);
      dataReady_.store(true);
    }
    if (endOfTalk) {
      drain = true;
      break;
    }
  }
  decodedAll_.store(true);
  if (drain) {
    for (int i = 0; i < 100 && playing_.load() && fill() >= kSpeexFrameBytes; ++i) pause(std::chrono::milliseconds(18));
  }
  endOfPlayback();
  std::lock_guard lock(listMu_);
  readList_.clear();
}
