/*
 * Builds outgoing audio and command frames and cuts a received byte stream back into frames. The
 * walker reads a frame's whole length from its first two bytes, low byte first; four 0xff bytes
 * after it mark audio, anything else is taken as a command. FrameWalker collects bytes in buffer_
 * through append, hasWholeFrame tells whether walk has work, and walk passes frames to the
 * handlers and keeps an incomplete tail for the next append.
 */
#include "voice/rwt_frames.h"

#include "channel/signal_frame.h"
#include "platform/log.h"

namespace rwt {

namespace {

void putLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

size_t lengthAt(const uint8_t* p) { return size_t(p[0]) | size_t(p[1]) << 8; }

}  // namespace

std::vector<uint8_t> buildAudioFrame(std::span<const uint8_t> payload, int32_t sender, int32_t receiver,
                                     uint32_t channel, int32_t seq) {
  std::vector<uint8_t> out;
  // Too large a payload gives an empty vector. The fields below take 2 + 4 * 4 + 2 + 2 + 1 = 23
  // bytes, and walk relies on their offsets, such as 22 for seq.
  if (payload.size() + kAudioHeader > kMaxAudioFrame) return out;
  out.reserve(kAudioHeader + payload.size());
  putLe(out, uint32_t(payload.size() + kAudioHeader), 2);
  putLe(out, 0xffffffffu, 4);
  putLe(out, uint32_t(sender), 4);
  putLe(out, receiver == 0 ? 0u : uint32_t(receiver), 4);
  putLe(out, receiver == 0 ? channel : 0u, 4);
  putLe(out, kAudioMark1, 2);
  putLe(out, kAudioMark2, 2);
  out.push_back(uint8_t(seq & 0xff));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> buildCommandFrame(std::string_view text, const XteaKeyWords& words) {
  std::vector<uint8_t> out(signal_frame::kBufferSize);
  out.resize(signal_frame::build(text, out, words));
  return out;
}

uint32_t composeChannel(int channel, std::string_view lang) {
  uint32_t word = uint32_t(channel) & 0xffffu;
  // Channel 5 with "en" gives 0x656e0005; a |lang| under two characters leaves the upper half
  // zero.
  if (lang.size() >= 2) word |= uint32_t(uint8_t(lang[0])) << 24 | uint32_t(uint8_t(lang[1])) << 16;
  return word;
}

void FrameWalker::append(const uint8_t* data, size_t size) { buffer_.insert(buffer_.end(), data, data + size); }

bool FrameWalker::hasWholeFrame() const {
  if (buffer_.size() < 2) return false;
  const size_t length = lengthAt(buffer_.data());
  // An impossible length counts as whole, so that walk gets to clear it instead of the caller
  // waiting for more bytes.
  return length < signal_frame::kMinFrame || length > kMaxFrame || buffer_.size() >= length;
}

size_t FrameWalker::walk(const std::function<void(const AudioFrame&)>& onAudio,
                         const std::function<void(std::string_view)>& onCommand, size_t maxFrames) {
  size_t front = 0, taken = 0;
  const uint64_t resets = resets_;
  while (taken < maxFrames && buffer_.size() - front >= 2) {
    uint8_t* p = buffer_.data() + front;
    const size_t length = lengthAt(p);
    if (length < signal_frame::kMinFrame || length > kMaxFrame) {
      ZLOGW("walkie") << "frame length " << length << " is impossible; dropping " << buffer_.size() - front
                      << " held bytes";
      ++dropped_;
      // Without a plausible length the next frame's start is unknown, so all held bytes go.
      buffer_.clear();
      return taken;
    }
    if (buffer_.size() - front < length) break;
    front += length;
    ++taken;
    if (le32(p + 2) == 0xffffffffu) {
      if (length < kAudioHeader || length > kMaxAudioFrame) {
        ++dropped_;
        continue;
      }
      AudioFrame f;
      f.length = length;
      f.sender = int32_t(le32(p + 6));
      f.receiver = int32_t(le32(p + 10));
      f.channel = le32(p + 14);
      f.seq = p[22];
      // The payload points into buffer_, so a handler must copy what it wants to keep.
      f.payload = std::span<const uint8_t>(p + kAudioHeader, length - kAudioHeader);
      onAudio(f);
    } else if (length <= kMaxCommandFrame) {
      onCommand(signal_frame::open(std::span<uint8_t>(p, length), words_, kMaxCommandFrame));
    } else {
      ++dropped_;
    }
    // After a reset |front| no longer fits buffer_, so the erase below must be skipped.
    if (resets != resets_) return taken;  // a handler reset the walker
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(front));
  return taken;
}

}  // namespace rwt
