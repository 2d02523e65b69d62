// MSFileRec: writes 16-bit PCM into a WAV file whose 44-byte header is written at close. The
// samples go out in 4 KB writes (128 ms at 16 kHz), not one system call per block; what is
// pending is written when the recording stops, closes or the filter goes.
#include "kwvoip/media/ms_filters.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kPendingCap = 4096;

struct RecData {
  int fd = -1;
  int rate = 8000;
  uint32_t size = 0;  // bytes written to the file after the header
  int state = MS_PLAYER_CLOSED;
  // Bytes waiting in pending; they are not part of size until flush_locked has written them.
  size_t pending_len = 0;
  uint8_t pending[kPendingCap];
};

void rec_init(MSFilter* f) { f->data = new RecData{}; }

// Writes the pending samples (with the filter's lock held).
void flush_locked(RecData* d) {
  if (d->fd >= 0 && d->pending_len > 0) {
    ssize_t w = write(d->fd, d->pending, d->pending_len);
    if (w > 0) d->size += static_cast<uint32_t>(w);
  }
  // Emptied even when the write failed. append_locked depends on this: with the buffer still full
  // it would copy 0 bytes per round and never finish.
  d->pending_len = 0;
}

void append_locked(RecData* d, const uint8_t* p, size_t len) {
  while (len > 0) {
    // A full buffer is written only when more data arrives. With 4000 bytes pending and 320 coming
    // in, 96 are copied, 4096 are written, and the remaining 224 start the next batch.
    if (d->pending_len == kPendingCap) flush_locked(d);
    const size_t n = std::min(len, kPendingCap - d->pending_len);
    memcpy(d->pending + d->pending_len, p, n);
    d->pending_len += n;
    p += n;
    len -= n;
  }
}

// Stores the lowest byte first whatever the byte order of the host, as WAV requires: 0x01020304
// becomes 04 03 02 01.
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void write_header(RecData* d) {
  uint8_t h[44];
  memcpy(h, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file, so it is the samples plus 44 - 8 = 36.
  put_le32(h + 4, d->size + 36);
  memcpy(h + 8, "WAVE", 4);
  memcpy(h + 12, "fmt ", 4);
  put_le32(h + 16, 16);
  // Format 1 is PCM, followed by one channel: the header describes the recording as mono whatever
  // was fed in.
  put_le16(h + 20, 1);
  put_le16(h + 22, 1);
  put_le32(h + 24, static_cast<uint32_t>(d->rate));
  // Two bytes per mono sample, so 16000 Hz gives 32000 bytes per second.
  put_le32(h + 28, static_cast<uint32_t>(d->rate) * 2);
  put_le16(h + 32, 2);
  put_le16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put_le32(h + 40, d->size);
  if (pwrite(d->fd, h, sizeof(h), 0) != static_cast<ssize_t>(sizeof(h))) {
    // Nothing to report to: the recording stays without a valid header.
  }
}

void close_locked(RecData* d) {
  d->state = MS_PLAYER_CLOSED;
  // The flush must precede write_header, because it adds the last samples to size and the header
  // stores that total.
  flush_locked(d);
  if (d->fd >= 0) {
    write_header(d);
    close(d->fd);
    d->fd = -1;
  }
}

int rec_open(MSFilter* f, void* arg) {
  auto* d = static_cast<RecData*>(f->data);
  const char* path = static_cast<const char*>(arg);
  std::lock_guard<std::mutex> g(f->lock);
  // The previous recording gets its final samples and header before the new path is checked, so it
  // is complete even if this open fails.
  if (d->fd >= 0) close_locked(d);
  if (path == nullptr) return -1;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Keeps the first 44 bytes free for the header, whose sizes are known only at close; samples
  // follow from there.
  if (lseek(fd, 44, SEEK_SET) != 44) {
    close(fd);
    return -1;
  }
  d->fd = fd;
  d->size = 0;
  d->state = MS_PLAYER_PAUSED;
  return 0;
}

int rec_start(MSFilter* f, void*) {
  auto* d = static_cast<RecData*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  if (d->state == MS_PLAYER_PAUSED) d->state = MS_PLAYER_PLAYING;
  return 0;
}

int rec_stop(MSFilter* f, void*) {
  auto* d = static_cast<RecData*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  if (d->state == MS_PLAYER_PLAYING) d->state = MS_PLAYER_PAUSED;
  // The file stays open, so a later start continues the same recording after these samples.
  flush_locked(d);
  return 0;
}

int rec_close(MSFilter* f, void*) {
  std::lock_guard<std::mutex> g(f->lock);
  close_locked(static_cast<RecData*>(f->data));
  return 0;
}

int rec_set_rate(MSFilter* f, void* arg) {
  std::lock_guard<std::mutex> g(f->lock);
  // The rate is used only in the header at close. Nothing is resampled, so it must match the
  // incoming samples.
  static_cast<RecData*>(f->data)->rate = *static_cast<int*>(arg);
  return 0;
}

void rec_process(MSFilter* f) {
  auto* d = static_cast<RecData*>(f->data);
  // The queue is drained in every state; otherwise blocks arriving while paused would pile up and
  // be recorded later. The lock is taken per message, which lets a stop or close get in between
  // two of them.
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    {
      std::lock_guard<std::mutex> g(f->lock);
      if (d->state == MS_PLAYER_PLAYING && d->fd >= 0) {
        // One message can be a chain of blocks, and all of its parts belong to the recording.
        for (msgb* b = m; b != nullptr; b = b->b_cont) {
          int len = msgb_len(b);
          if (len > 0) append_locked(d, b->b_rptr, static_cast<size_t>(len));
        }
      }
    }
    msgb_free_chain(m);
  }
}

void rec_uninit(MSFilter* f) {
  auto* d = static_cast<RecData*>(f->data);
  // Finishes the header of a recording that was never closed explicitly.
  close_locked(d);
  delete d;
}

MSFilterMethod rec_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, rec_set_rate},
    {MS_FILE_REC_OPEN, rec_open},
    {MS_FILE_REC_START, rec_start},
    {MS_FILE_REC_STOP, rec_stop},
    {MS_FILE_REC_CLOSE, rec_close},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_file_rec_desc = {MS_FILE_REC_ID, "MSFileRec", "Wav file recorder", MS_FILTER_OTHER, nullptr, 1, 0,
                                 rec_init, nullptr, rec_process, nullptr, rec_uninit, rec_methods, 0};
