// WAV header reading: "RIFF"/"WAVE", the format chunk, then a walk over chunk headers to "data".
#include "kwvoip/media/ms_wav.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "kwvoip/media/ms_filters.h"

namespace {
// Finds where the audio of a WAV file starts by reading its headers in order and adding up their
// sizes. Input that does not parse falls back to as_raw, which rewinds the file, while a rate or
// channel count out of range makes ms_wav_read_header return -1. Since the file offset moves with
// each step, the reads and skips must keep their order.
constexpr int kMaxSkippedChunks = 30;

// Loops because read may return fewer bytes than asked; end of file and errors both give false.
bool read_full(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Each byte is widened before shifting, so a top byte of 0x80 or more does not overflow an int.
// The bytes 44 AC 00 00 give 44100.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Seeking past the end succeeds, so a truncated chunk shows up only when the next read_full fails.
bool skip(int fd, uint64_t n) { return n == 0 || lseek(fd, static_cast<off_t>(n), SEEK_CUR) != static_cast<off_t>(-1); }

void as_raw(int fd, MSWavInfo* info) {
  lseek(fd, 0, SEEK_SET);
  info->data_offset = 0;
  info->wav = false;
}
}  // namespace

int ms_wav_read_header(int fd, MSWavInfo* info) {
  uint8_t riff[12];
  if (!read_full(fd, riff, sizeof(riff)) || memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0) {
    as_raw(fd, info);
    return 0;
  }
  uint8_t fmt[24];
  if (!read_full(fd, fmt, sizeof(fmt))) {
    as_raw(fd, info);
    return 0;
  }
  const uint32_t fmt_len = le32(fmt + 4);
  // A format chunk shorter than its 16 fixed bytes would put the data offset inside the header.
  if (fmt_len < 16) {
    as_raw(fd, info);
    return 0;
  }
  const int channels = le16(fmt + 10);     // file offset 22
  const uint32_t rate = le32(fmt + 12);    // file offset 24
  if (channels <= 0 || channels > MS_FILE_MAX_CHANNELS || rate == 0 || rate > MS_FILE_MAX_RATE) return -1;
  info->channels = channels;
  info->rate = static_cast<int>(rate);
  if (fmt_len > 16 && !skip(fd, fmt_len - 16)) {
    as_raw(fd, info);
    return 0;
  }
  // 12 bytes of RIFF header, 8 of format chunk header and 8 of data chunk header make the 28: a
  // 16-byte format chunk gives 44. A skipped chunk of 26 bytes then adds 34, giving 78. The sum is
  // 64-bit, so large lengths do not wrap.
  uint64_t offset = static_cast<uint64_t>(fmt_len) + 28;
  for (int skipped = 0;; ++skipped) {
    uint8_t hdr[8];
    if (!read_full(fd, hdr, sizeof(hdr))) {
      as_raw(fd, info);
      return 0;
    }
    if (memcmp(hdr, "data", 4) == 0 || skipped >= kMaxSkippedChunks) break;
    uint32_t len = le32(hdr + 4);
    if (!skip(fd, len)) {
      as_raw(fd, info);
      return 0;
    }
    offset += 8 + static_cast<uint64_t>(len);
  }
  info->data_offset = static_cast<off_t>(offset);
  info->wav = true;
  return 0;
}
