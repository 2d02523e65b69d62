// The virtual back end of an "AU" card: capture from silence, a sine tone, a WAV file or a pipe
// of raw samples; playback into a WAV file or an in-memory ring. It has no clock of its own: the
// card's I/O thread keeps the slices' time.
#include <fcntl.h>
#include <speex/speex_resampler.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "kwvoip/media/ms_au_backend.h"
#include "kwvoip/media/ms_wav.h"
#include "kwvoip/rtp/rtp_log.h"

// Feeds a sound card's capture from a generated or file source and sends its playback to a WAV
// file or to this byte ring. A back end is created by the factory at the end, and start picks
// source and sink from the parameter strings. After that each capture call fills one slice and
// each play call stores one, converted first if an existing file has another format. The ring has
// its own lock and may be read from another thread. The back end has none, so start and stop must
// not overlap with play or capture.
struct AuRing {
  std::mutex lock;
  // 320000 bytes, which is ten seconds of 16-bit mono at 16 kHz and less at higher formats.
  std::vector<uint8_t> data = std::vector<uint8_t>(16000 * 2 * 10);
  size_t head = 0;  // next write
  // Unread bytes, at most the capacity. The oldest lies count bytes behind head, so no read
  // position is stored.
  size_t count = 0;
};

AuRing* au_ring_new() {
  return new AuRing();
}
void au_ring_free(AuRing* r) {
  delete r;
}

// Does not wait for a reader: when the ring is full the oldest bytes are overwritten. Null rings
// and empty input are ignored.
void au_ring_write(AuRing* r, const uint8_t* data, int n) {
  if (r == nullptr || n <= 0) return;
  std::lock_guard<std::mutex> lk(r->lock);
  const size_t cap = r->data.size();
  for (int i = 0; i < n; ++i) {
    r->data[r->head] = data[i];
    r->head = (r->head + 1) % cap;
  }
  // Capping the count is what discards the overwritten bytes: with 319000 unread, writing 2000
  // leaves 320000, and the oldest 1000 are gone.
  r->count = std::min(cap, r->count + static_cast<size_t>(n));
}

// Returns how many bytes were copied, which may be fewer than max and is 0 for an empty or null
// ring.
int au_ring_read(AuRing* r, uint8_t* out, int max) {
  if (r == nullptr || max <= 0) return 0;
  std::lock_guard<std::mutex> lk(r->lock);
  const size_t cap = r->data.size();
  const size_t n = std::min(r->count, static_cast<size_t>(max));
  // The capacity is added first because the subtraction is unsigned: head 100 with 300 unread
  // gives 319900 - 100 = 319800.
  size_t tail = (r->head + cap - r->count) % cap;
  for (size_t i = 0; i < n; ++i) out[i] = r->data[(tail + i) % cap];
  // Lowering the count moves the derived read position forward; head belongs to the writer.
  r->count -= n;
  return static_cast<int>(n);
}

namespace {

// Size of the header that write_wav_sizes lays out; samples begin at this offset.
constexpr int kWavHeader = 44;

// Shifting byte by byte gives little-endian output, as WAV requires, on any host.
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The playback files of this process and their format. A file is made anew the first time a
// card of the process plays into it; a later unit (the next sound, the next call, a card of a
// restarted engine) adds to it at the format it was made with.
struct PlaybackFormat {
  unsigned rate = 0;
  unsigned channels = 0;
};
// open_playback holds this through lookup, opening and creation, so two cards starting on one path
// cannot both truncate the file.
std::mutex playback_files_lock;
// The caller must hold playback_files_lock while using the returned map.
std::map<std::string, PlaybackFormat>& playback_files() {
  static std::map<std::string, PlaybackFormat> files;
  return files;
}

// Leaves rest untouched when the prefix does not match, so the same string can be tried against
// several prefixes.
bool starts_with(const std::string& s, const char* prefix, std::string* rest) {
  const size_t n = strlen(prefix);
  if (s.compare(0, n, prefix) != 0) return false;
  *rest = s.substr(n);
  return true;
}

class VirtualBackend : public AuBackend {
 public:
  // The parameters are copied, but the ring is only borrowed and has to stay valid for as long as
  // play may be called.
  VirtualBackend(const MSVirtualCardParams& p, AuRing* ring) : p_(p), ring_(ring) {}
  ~VirtualBackend() override { stop(); }

  // Reports success even if a source or sink cannot be opened: capture then yields silence and
  // playback is discarded.
  int start(unsigned rate, unsigned channels, bool capture, int) override {
    // A restart must first close the previous descriptors and resamplers, which the open functions
    // overwrite.
    stop();
    // Rate and channels are set before opening, since the open functions compare the file formats
    // against them.
    rate_ = rate;
    channels_ = channels > 0 ? channels : 1;
    if (capture) open_capture();
    open_playback();
    return 0;
  }

  void stop() override {
    if (cap_fd_ >= 0) close(cap_fd_);
    cap_fd_ = -1;
    if (resampler_ != nullptr) speex_resampler_destroy(resampler_);
    resampler_ = nullptr;
    if (play_resampler_ != nullptr) speex_resampler_destroy(play_resampler_);
    play_resampler_ = nullptr;
    if (play_fd_ >= 0) {
      // The final sizes have to be written while the descriptor is still open.
      write_wav_sizes();
      close(play_fd_);
    }
    play_fd_ = -1;
    // A later capture call then returns silence instead of reading from the closed descriptor.
    kind_ = Kind::Silence;
  }

  bool paced_by_device() const override { return false; }

  int play(const uint8_t* data, int bytes) override {
    if (ring_play_) au_ring_write(ring_, data, bytes);
    if (play_fd_ >= 0) {
      // Only a file made earlier in another format needs this; a new file takes the card's own
      // format.
      if (file_format_differs()) {
        to_file_format(data, bytes);
        data = converted_.data();
        bytes = static_cast<int>(converted_.size());
      }
      // Conversion may yield no bytes, and data that was not written completely is not counted
      // into the header's sizes.
      if (bytes > 0 && write_all(play_fd_, data, static_cast<size_t>(bytes))) {
        played_ += static_cast<uint32_t>(bytes);
        // The header follows the data about once a second, so a killed process leaves a
        // readable file.
        if ((since_header_ += bytes) >= static_cast<int>(play_rate_ * play_channels_ * 2)) {
          since_header_ = 0;
          write_wav_sizes();
        }
      }
    }
    return 0;
  }

  int capture(uint8_t* data, int bytes) override {
    // Simulates one interruption: with a value of 3, two slices are delivered, the third call
    // returns -2 without touching the buffer, and the fourth delivers again. The count stops once
    // interrupted_ is set.
    if (p_.interrupt_at_slice > 0 && !interrupted_ && ++captured_slices_ == p_.interrupt_at_slice) {
      interrupted_ = true;
      return -2;
    }
    auto* out = reinterpret_cast<int16_t*>(data);
    const int samples = bytes / 2;
    switch (kind_) {
      case Kind::Silence:
        memset(data, 0, static_cast<size_t>(bytes));
        break;
      case Kind::Sine:
        for (int i = 0; i < samples; ++i) {
          out[i] = static_cast<int16_t>(std::lround(16000.0 * std::sin(phase_)));
          // The phase advances per interleaved sample, hence the division by the channels as well.
          // 1000 Hz at 16 kHz mono steps by pi/8, so a period takes 16 samples.
          phase_ += 2 * M_PI * sine_hz_ / (rate_ * channels_);
          // Keeps the phase small so precision does not decay over time. One subtraction is enough
          // because the frequency limit keeps each step below pi.
          if (phase_ > 2 * M_PI) phase_ -= 2 * M_PI;
        }
        break;
      case Kind::Pipe: {
        // What the writer has not delivered yet is silence; a partial sample waits.
        size_t got = pending_.size();
        std::vector<uint8_t> buf(static_cast<size_t>(bytes));
        if (got > 0) memcpy(buf.data(), pending_.data(), std::min(got, buf.size()));
        pending_.clear();
        while (got < buf.size()) {
          const ssize_t r = read(cap_fd_, buf.data() + got, buf.size() - got);
          // Covers a pipe that is empty at the moment as well as one without a writer; neither may
          // hold up the slice.
          if (r <= 0) break;
          got += static_cast<size_t>(r);
        }
        // Rounds down to whole 16-bit samples. If 321 of 640 bytes arrived, 320 are delivered, one
        // is kept in pending_ for the next slice, and the other 320 bytes are zeroed.
        const size_t whole = got & ~static_cast<size_t>(1);
        pending_.assign(buf.begin() + static_cast<long>(whole),
                        buf.begin() + static_cast<long>(got));
        memcpy(data, buf.data(), whole);
        memset(data + whole, 0, static_cast<size_t>(bytes) - whole);
        break;
      }
      case Kind::Wav:
        wav_read(out, samples);
        break;
    }
    return bytes;
  }

  void reset(int) override {}

 private:
  enum class Kind { Silence, Sine, Wav, Pipe };

  // Continues after short writes and interrupted calls; false means that some of the data was not
  // written.
  static bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t w = write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  void open_capture() {
    std::string rest;
    // Silence is the fallback for each failure below, as the kind changes only after a source has
    // been opened successfully.
    kind_ = Kind::Silence;
    if (starts_with(p_.capture, "sine:", &rest)) {
      const double hz = atof(rest.c_str());
      // The tone must lie below half the sample rate: at 16 kHz, 8000 is refused. Text that is not
      // a number becomes 0 and is refused too.
      if (hz > 0 && hz < rate_ / 2.0) {
        sine_hz_ = hz;
        phase_ = 0;
        kind_ = Kind::Sine;
      } else {
        rtp_warning("virtual card: sine frequency out of range, capturing silence");
      }
    } else if (starts_with(p_.capture, "wav:", &rest)) {
      cap_fd_ = open(rest.c_str(), O_RDONLY | O_CLOEXEC);
      MSWavInfo info{static_cast<int>(rate_), 1, 0, false};
      if (cap_fd_ < 0 || ms_wav_read_header(cap_fd_, &info) != 0) {
        rtp_warning("virtual card: capture file cannot be read, capturing silence");
        if (cap_fd_ >= 0) close(cap_fd_);
        cap_fd_ = -1;
        return;
      }
      file_rate_ = info.rate;
      file_channels_ = info.channels;
      data_offset_ = info.data_offset;
      if (file_rate_ != static_cast<int>(rate_)) {
        int err = 0;
        // One channel suffices whatever the file holds, because next_file_sample mixes each frame
        // down before resampling.
        resampler_ = speex_resampler_init(1, static_cast<spx_uint32_t>(file_rate_), rate_, 5, &err);
      }
      wav_eof_ = false;
      kind_ = Kind::Wav;
    } else if (starts_with(p_.capture, "pipe:", &rest)) {
      // Non-blocking, so neither opening a pipe that has no writer yet nor reading an empty one
      // stalls the caller.
      cap_fd_ = open(rest.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (cap_fd_ < 0) {
        rtp_warning("virtual card: capture pipe cannot be opened, capturing silence");
        return;
      }
      pending_.clear();
      kind_ = Kind::Pipe;
    } else if (p_.capture != "silence" && !p_.capture.empty()) {
      rtp_warning("virtual card: unknown capture source, capturing silence");
    }
  }

  void open_playback() {
    std::string rest;
    ring_play_ = false;
    if (starts_with(p_.playback, "wav:", &rest)) {
      std::lock_guard<std::mutex> lk(playback_files_lock);
      auto& files = playback_files();
      auto known = files.find(rest);
      if (known != files.end()) {
        // Opened without create or truncate flags: earlier audio is kept, and a file that has been
        // removed fails to open and is made anew.
        play_fd_ = open(rest.c_str(), O_WRONLY | O_CLOEXEC);
        const off_t end = play_fd_ >= 0 ? lseek(play_fd_, 0, SEEK_END) : -1;
        // Anything shorter than the header cannot be continued.
        if (end >= kWavHeader) {
          play_rate_ = known->second.rate;
          play_channels_ = known->second.channels;
          const off_t frame = static_cast<off_t>(play_channels_) * 2;
          // Drops an incomplete last frame. A stereo file of 1047 bytes has 1003 bytes of data,
          // which becomes 1000, and the seek below lets new audio overwrite the remaining 3.
          played_ = static_cast<uint32_t>((end - kWavHeader) / frame * frame);
          lseek(play_fd_, kWavHeader + static_cast<off_t>(played_), SEEK_SET);
          since_header_ = 0;
          open_play_resampler();
          return;
        }
        // Removed or cut short meanwhile: made anew below.
        if (play_fd_ >= 0) close(play_fd_);
        play_fd_ = -1;
      }
      play_fd_ = open(rest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (play_fd_ < 0) {
        rtp_warning("virtual card: playback file cannot be created, playback discarded");
        return;
      }
      play_rate_ = rate_;
      play_channels_ = channels_;
      // Recorded after successful creation only, and replaces the old format if the file had to be
      // made anew.
      files[rest] = PlaybackFormat{play_rate_, play_channels_};
      played_ = 0;
      since_header_ = 0;
      uint8_t h[kWavHeader] = {};
      // Moves the file offset past the header so that samples start at byte 44; write_wav_sizes
      // uses pwrite, which does not move it.
      write_all(play_fd_, h, sizeof(h));
      write_wav_sizes();
    } else {
      if (p_.playback != "ring" && !p_.playback.empty())
        rtp_warning("virtual card: unknown playback sink, using the ring");
      ring_play_ = true;
    }
  }

  bool file_format_differs() const { return play_rate_ != rate_ || play_channels_ != channels_; }

  void open_play_resampler() {
    // With equal rates only the channel count can differ, and to_file_format handles that without
    // a resampler.
    if (play_rate_ == rate_) return;
    int err = 0;
    play_resampler_ = speex_resampler_init(play_channels_, rate_, play_rate_, 5, &err);
    if (play_resampler_ == nullptr) rtp_warning("virtual card: no resampler for the playback file");
  }

  // The unit's samples at the file's channels and rate, into converted_.
  void to_file_format(const uint8_t* data, int bytes) {
    // Counts whole frames; trailing bytes that do not fill a frame are left out.
    const int frames = bytes / static_cast<int>(2 * channels_);
    const auto* in = reinterpret_cast<const int16_t*>(data);
    mixed_.resize(static_cast<size_t>(frames) * play_channels_);
    for (int i = 0; i < frames; ++i) {
      // When the channel counts differ, every file channel gets the average of the input frame:
      // 100 and 300 become 200 in a mono file, and a mono 100 becomes 100 on both sides of a
      // stereo one. The sum is an int so that adding samples cannot overflow 16 bits.
      int sum = 0;
      for (unsigned c = 0; c < channels_; ++c) sum += in[static_cast<size_t>(i) * channels_ + c];
      for (unsigned c = 0; c < play_channels_; ++c) {
        mixed_[static_cast<size_t>(i) * play_channels_ + c] =
            play_channels_ == channels_ ? in[static_cast<size_t>(i) * channels_ + c]
                                        : static_cast<int16_t>(sum / static_cast<int>(channels_));
      }
    }
    // Reached with equal rates, or when the resampler could not be created; in the latter case the
    // samples keep the card's rate.
    if (play_resampler_ == nullptr) {
      const auto* p = reinterpret_cast<const uint8_t*>(mixed_.data());
      converted_.assign(p, p + mixed_.size() * 2);
      return;
    }
    spx_uint32_t in_len = static_cast<spx_uint32_t>(frames);
    // Room for the expected output plus 16 frames of slack: 320 frames from 16 kHz to 48 kHz get
    // 976. The product is formed in 64 bits to avoid overflow.
    spx_uint32_t out_len = static_cast<spx_uint32_t>(
        static_cast<uint64_t>(frames) * play_rate_ / rate_ + 16);
    std::vector<int16_t> out(static_cast<size_t>(out_len) * play_channels_);
    speex_resampler_process_interleaved_int(play_resampler_, mixed_.data(), &in_len, out.data(), &out_len);
    const auto* p = reinterpret_cast<const uint8_t*>(out.data());
    // The resampler has set out_len to the frames per channel it produced, so the unused slack is
    // not copied.
    converted_.assign(p, p + static_cast<size_t>(out_len) * play_channels_ * 2);
  }

  void write_wav_sizes() {
    if (play_fd_ < 0) return;
    uint8_t h[kWavHeader];
    memcpy(h, "RIFF", 4);
    // The RIFF size excludes its own first 8 bytes: 44 - 8 = 36 plus the data, so 32000 bytes of
    // audio give 32036.
    put_le32(h + 4, 36 + played_);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);
    put_le16(h + 22, static_cast<uint16_t>(play_channels_));
    put_le32(h + 24, play_rate_);
    put_le32(h + 28, play_rate_ * play_channels_ * 2);
    put_le16(h + 32, static_cast<uint16_t>(play_channels_ * 2));
    put_le16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put_le32(h + 40, played_);
    // Rewrites the header in place without moving the file offset, so play can go on appending
    // directly afterwards.
    if (pwrite(play_fd_, h, sizeof(h), 0) != static_cast<ssize_t>(sizeof(h)))
      rtp_warning("virtual card: WAV header not written");
  }

  // Reads |n| mono samples of the file (after down-mixing and resampling); past its end
  // silence, or the start again when looping.
  int16_t next_file_sample(bool* ok) {
    const int fc = file_channels_ > 0 ? file_channels_ : 1;
    int16_t frame[8] = {};
    const size_t want = static_cast<size_t>(fc) * 2;
    size_t got = 0;
    // A read may return part of a frame, so reading continues until one sample of every channel is
    // there.
    while (got < want) {
      const ssize_t r = read(cap_fd_, reinterpret_cast<uint8_t*>(frame) + got, want - got);
      if (r > 0) {
        got += static_cast<size_t>(r);
        continue;
      }
      // Rewinds only at a frame boundary, and only if a frame has been read since the last rewind.
      if (got == 0 && p_.loop && !looped_empty_) {
        if (lseek(cap_fd_, data_offset_, SEEK_SET) < 0) break;
        looped_empty_ = true;  // an empty data part must not loop forever
        continue;
      }
      break;
    }
    if (got < want) {
      *ok = false;
      return 0;
    }
    // A complete frame proves that the data part is not empty, so the next end of file may rewind
    // again.
    looped_empty_ = false;
    int sum = 0;
    for (int c = 0; c < fc; ++c) sum += frame[c];
    *ok = true;
    return static_cast<int16_t>(sum / fc);
  }

  void wav_read(int16_t* out, int n) {
    if (resampler_ == nullptr) {
      for (int i = 0; i < n; ++i) {
        bool ok = false;
        // Once the end is reached the file is not read again, and the rest of this and later
        // slices is zero.
        out[i] = wav_eof_ ? 0 : next_file_sample(&ok);
        if (!ok) wav_eof_ = true;
      }
      return;
    }
    int done = 0;
    while (done < n) {
      // Tops the input up to 320 samples per round; what the resampler does not consume stays
      // queued for the next round or call.
      while (!wav_eof_ && in_.size() < 320) {
        bool ok = false;
        const int16_t v = next_file_sample(&ok);
        if (!ok) {
          wav_eof_ = true;
          break;
        }
        in_.push_back(v);
      }
      if (in_.empty()) {
        memset(out + done, 0, static_cast<size_t>(n - done) * 2);
        return;
      }
      spx_uint32_t in_len = static_cast<spx_uint32_t>(in_.size());
      spx_uint32_t out_len = static_cast<spx_uint32_t>(n - done);
      // Takes the lengths as available input and free output and changes them to the amounts
      // consumed and produced.
      speex_resampler_process_int(resampler_, 0, in_.data(), &in_len, out + done, &out_len);
      in_.erase(in_.begin(), in_.begin() + in_len);
      done += static_cast<int>(out_len);
      // No progress in either direction would repeat forever, so the rest of the slice is filled
      // with silence.
      if (in_len == 0 && out_len == 0) {
        memset(out + done, 0, static_cast<size_t>(n - done) * 2);
        return;
      }
    }
  }

  MSVirtualCardParams p_;
  AuRing* ring_;
  unsigned rate_ = 16000;
  unsigned channels_ = 1;
  Kind kind_ = Kind::Silence;
  int cap_fd_ = -1;
  int play_fd_ = -1;
  bool ring_play_ = true;
  double sine_hz_ = 0;
  // Kept between slices so that the tone continues without a jump.
  double phase_ = 0;
  int file_rate_ = 16000;
  int file_channels_ = 1;
  off_t data_offset_ = 0;
  bool wav_eof_ = false;
  bool looped_empty_ = false;
  SpeexResamplerState* resampler_ = nullptr;
  std::vector<int16_t> in_;
  std::vector<uint8_t> pending_;
  // Bytes of audio in the file, including what earlier units of this process wrote; goes into the
  // header as the data size.
  uint32_t played_ = 0;
  unsigned play_rate_ = 16000;  // the playback file's format
  unsigned play_channels_ = 1;
  SpeexResamplerState* play_resampler_ = nullptr;
  std::vector<int16_t> mixed_;
  std::vector<uint8_t> converted_;
  int captured_slices_ = 0;
  bool interrupted_ = false;  // the back end lives as long as the unit: one interruption
  // Audio bytes written since play last refreshed the header.
  int since_header_ = 0;
};

}  // namespace

// The caller owns the back end but keeps ownership of the ring. With a null ring, playback meant
// for it is dropped by au_ring_write.
std::unique_ptr<AuBackend> au_virtual_backend_new(const MSVirtualCardParams& p, AuRing* ring) {
  return std::make_unique<VirtualBackend>(p, ring);
}
