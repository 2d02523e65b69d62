// Reassembles signalling frames from a byte stream: a frame split across reads is kept and
// completed by the next read; an impossible length field drops what is buffered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "utils/xtea.h"

// Used on one thread (the channel's loop thread). Holds at most one partial frame between reads
// plus the bytes of the read being walked.
class FrameReader {
 public:
  // Frames opened per walk, so one burst cannot hold the loop for long.
  static constexpr size_t kMaxFramesPerWalk = 100;

  // |words| are the fixed key words shared with the peer; |maxFrame| the largest length field
  // accepted (1799 from a server; a server reading clients accepts their 1800-byte frames).
  explicit FrameReader(const XteaKeyWords& words, size_t maxFrame = 1799);

  // Appends bytes received from the stream.
  void append(const uint8_t* data, size_t size);

  // Opens up to |maxFrames| complete frames from the front, in order, handing each text to
  // |onText| (the view is valid during the call only). Returns the number of frames opened.
  // A length field out of range drops every buffered byte (the stream cannot be resynchronised)
  // and counts one protocol error.
  size_t walk(const std::function<void(std::string_view text)>& onText,
              size_t maxFrames = kMaxFramesPerWalk);

  // True when at least one complete frame is buffered (a walk stopped at its frame limit).
  bool hasCompleteFrame() const;
  size_t bufferedBytes() const { return buffer_.size() - front_; }
  size_t protocolErrors() const { return protocolErrors_; }
  void reset();

 private:
  XteaKeyWords words_;
  size_t maxFrame_;
  std::vector<uint8_t> buffer_;
  size_t front_ = 0;  // first unread byte in buffer_
  size_t protocolErrors_ = 0;
};
