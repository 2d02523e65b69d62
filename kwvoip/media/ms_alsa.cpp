// The ALSA back end of an "AU" card: one capture and one playback PCM (playback only for the
// speaker card), 16-bit interleaved, reads and writes of one slice that wait for the device at
// most a few slices. An underrun, overrun or suspend is reported as an interruption; the card
// restarts the unit, which opens the PCMs again.
//
// A unit starts on the thread that starts its card's graph, which is often the program's main
// loop. A device may not answer at all (a busy device, a plug-in whose server or file never
// opens): the PCMs are therefore opened on a thread of their own, and a device that is not open
// within kOpenWait is given up (the card plays and captures nothing, the call goes on). The
// opening thread is never waited for again; it closes what it opened if it ever returns.
#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kwvoip/media/ms_au_backend.h"
#include "kwvoip/rtp/rtp_log.h"

namespace {

// ALSA's own error printer writes to standard error; its lines go to the debug log instead.
void alsa_error_handler(const char*, int, const char* function, int err, const char* fmt, ...) {
  if (!rtp_log_level_enabled(RTP_DEBUG)) return;
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  rtp_debug("alsa %s: %s (%d)", function != nullptr ? function : "", text, err);
}

void quiet_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(alsa_error_handler); });
}

// How long a unit's start waits for its device to open.
constexpr std::chrono::milliseconds kOpenWait{300};

int open_pcm(snd_pcm_t** pcm, const std::string& name, snd_pcm_stream_t dir, unsigned rate,
             unsigned channels, int slice_frames) {
  if (snd_pcm_open(pcm, name.c_str(), dir, SND_PCM_NONBLOCK) < 0) {
    *pcm = nullptr;
    return -1;
  }
  // Four slices of device buffer: room for the ticker's 10 ms rhythm against 15 ms slices.
  const unsigned latency_us = static_cast<unsigned>(4ULL * slice_frames * 1000000ULL / rate);
  if (snd_pcm_set_params(*pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                         latency_us) < 0) {
    snd_pcm_close(*pcm);
    *pcm = nullptr;
    return -1;
  }
  return 0;
}

class AlsaBackend : public AuBackend {
 public:
  explicit AlsaBackend(std::string pcm) : name_(std::move(pcm)) { quiet_alsa(); }
  ~AlsaBackend() override { stop(); }

  int start(unsigned rate, unsigned channels, bool capture, int slice_frames) override {
    stop();
    channels_ = channels > 0 ? channels : 1;
    wait_ms_ = static_cast<int>(4LL * slice_frames * 1000 / (rate > 0 ? rate : 16000)) + 1;
    auto op = std::make_shared<Opening>();
    std::thread(open_device, op, name_, rate, channels_, capture, slice_frames).detach();
    std::unique_lock<std::mutex> lk(op->mu);
    if (!op->cv.wait_for(lk, kOpenWait, [&] { return op->done; })) {
      op->abandoned = true;
      rtp_warning("ALSA: sound device %s does not answer within %d ms: nothing is played or captured",
                  name_.c_str(), static_cast<int>(kOpenWait.count()));
      return -1;
    }
    if (!op->failure.empty()) {
      rtp_warning("ALSA: %s PCM %s cannot be opened", op->failure.c_str(), name_.c_str());
      return -1;
    }
    play_ = op->play;
    cap_ = op->cap;
    // The null plug-in takes and gives samples at once; a device waits until its clock moves.
    paced_ = snd_pcm_type(play_) != SND_PCM_TYPE_NULL;
    return 0;
  }

  void stop() override {
    if (cap_ != nullptr) {
      snd_pcm_drop(cap_);
      snd_pcm_close(cap_);
    }
    if (play_ != nullptr) {
      snd_pcm_drop(play_);
      snd_pcm_close(play_);
    }
    cap_ = nullptr;
    play_ = nullptr;
  }

  bool paced_by_device() const override { return paced_; }

  // A device that takes nothing for a few slices loses the slice: the I/O thread never hangs
  // on it, so the card's stop (on the main loop) never does either.
  int play(const uint8_t* data, int bytes) override {
    if (play_ == nullptr) return 0;
    const snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(bytes) / (2 * channels_);
    if (paced_ && snd_pcm_wait(play_, wait_ms_) == 0) return 0;
    const snd_pcm_sframes_t r = snd_pcm_writei(play_, data, frames);
    return interrupted(r) ? -1 : 0;
  }

  int capture(uint8_t* data, int bytes) override {
    if (cap_ == nullptr) return -1;
    const snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(bytes) / (2 * channels_);
    if (paced_ && snd_pcm_wait(cap_, wait_ms_) == 0) return -1;
    const snd_pcm_sframes_t r = snd_pcm_readi(cap_, data, frames);
    if (interrupted(r)) return -2;
    if (r < 0) return -1;
    return static_cast<int>(r) * 2 * static_cast<int>(channels_);
  }

  void reset(int element) override {
    snd_pcm_t* p = element == 1 ? cap_ : play_;
    if (p == nullptr) return;
    snd_pcm_drop(p);
    snd_pcm_prepare(p);
    if (element == 1) snd_pcm_start(p);
  }

 private:
  static bool interrupted(snd_pcm_sframes_t r) {
    return r == -EPIPE || r == -ESTRPIPE || r == -EBADFD;
  }

  // What the opening thread hands over, shared with it: the open PCMs, or why they are not.
  struct Opening {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, abandoned = false;
    std::string failure;
    snd_pcm_t* play = nullptr;
    snd_pcm_t* cap = nullptr;
  };

  // The opening thread: opens and sets up both PCMs, puts one slice of silence ahead (so the
  // first capture wait does not starve the playback) and starts the capture. A start that gave
  // up waiting leaves it to close what it opened.
  static void open_device(std::shared_ptr<Opening> op, std::string name, unsigned rate, unsigned channels,
                          bool capture, int slice_frames) {
    snd_pcm_t* play = nullptr;
    snd_pcm_t* cap = nullptr;
    std::string failure;
    if (open_pcm(&play, name, SND_PCM_STREAM_PLAYBACK, rate, channels, slice_frames) != 0) {
      failure = "playback";
    } else if (capture && open_pcm(&cap, name, SND_PCM_STREAM_CAPTURE, rate, channels, slice_frames) != 0) {
      failure = "capture";
    }
    std::lock_guard<std::mutex> lk(op->mu);
    if (op->abandoned || !failure.empty()) {
      for (snd_pcm_t* p : {cap, play}) {
        if (p != nullptr) snd_pcm_close(p);
      }
      play = cap = nullptr;
    } else {
      std::vector<int16_t> zeros(static_cast<size_t>(slice_frames) * channels, 0);
      snd_pcm_writei(play, zeros.data(), static_cast<snd_pcm_uframes_t>(slice_frames));
      if (cap != nullptr) snd_pcm_start(cap);
    }
    op->failure = failure;
    op->play = play;
    op->cap = cap;
    op->done = true;
    op->cv.notify_all();
  }

  std::string name_;
  snd_pcm_t* play_ = nullptr;
  snd_pcm_t* cap_ = nullptr;
  unsigned channels_ = 1;
  bool paced_ = true;
  int wait_ms_ = 60;
};

}  // namespace

std::unique_ptr<AuBackend> au_alsa_backend_new(const std::string& pcm) {
  return std::make_unique<AlsaBackend>(pcm);
}

int au_alsa_device_present(const std::string& pcm) {
  quiet_alsa();
  if (pcm.empty() || pcm == "none") return 0;
  snd_pcm_t* p = nullptr;
  if (snd_pcm_open(&p, pcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return 0;
  snd_pcm_close(p);
  return 1;
}
