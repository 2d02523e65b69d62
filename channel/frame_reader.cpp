// Stream reassembly of signalling frames.
#include "channel/frame_reader.h"

#include <cstring>
#include <span>

#include "channel/signal_frame.h"
#include "platform/log.h"

// Collects stream bytes in one buffer and hands out the texts of complete frames in order.
// append() adds at the end, walk() opens frames from front_ and then moves the unread rest to the
// start, and hasCompleteFrame() tells whether another walk is due.
FrameReader::FrameReader(const XteaKeyWords& words, size_t maxFrame)
    : words_(words), maxFrame_(maxFrame) {
  buffer_.reserve(2 * signal_frame::kBufferSize);
}

void FrameReader::append(const uint8_t* data, size_t size) {
  if (size == 0) return;
  if (front_ > 0 && front_ == buffer_.size()) {
    buffer_.clear();
    front_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

bool FrameReader::hasCompleteFrame() const {
  size_t avail = bufferedBytes();
  if (avail < 2) return false;
  size_t length = signal_frame::lengthField(buffer_.data() + front_);
  // An impossible length also counts as complete, so that a walk follows and drops it instead of
  // waiting for more bytes.
  return !signal_frame::lengthInRange(length, maxFrame_) || avail >= length;
}

size_t FrameReader::walk(const std::function<void(std::string_view)>& onText, size_t maxFrames) {
  size_t opened = 0;
  while (opened < maxFrames && bufferedBytes() >= 2) {
    const size_t length = signal_frame::lengthField(buffer_.data() + front_);
    if (!signal_frame::lengthInRange(length, maxFrame_)) {
      ++protocolErrors_;
      ZLOGW("channel") << "frame length " << length << " out of range, dropping " << bufferedBytes()
                       << " buffered bytes";
      reset();
      break;
    }
    if (bufferedBytes() < length) break;  // the rest comes with a later read
    std::span<uint8_t> frame(buffer_.data() + front_, length);
    // Advanced before onText runs: the frame is deciphered in place, so it must not be opened
    // twice.
    front_ += length;
    ++opened;
    onText(signal_frame::open(frame, words_, maxFrame_));
  }
  // Keep the partial frame at the front so the buffer never grows past one frame plus one read.
  if (front_ > 0) {
    size_t rest = bufferedBytes();
    if (rest) std::memmove(buffer_.data(), buffer_.data() + front_, rest);
    buffer_.resize(rest);
    front_ = 0;
  }
  return opened;
}

void FrameReader::reset() {
  buffer_.clear();
  front_ = 0;
}
