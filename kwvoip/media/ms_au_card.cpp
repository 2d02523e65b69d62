// The "AU" sound-card driver: cards, their unit (a back end and the I/O thread), the render
// slice with its playback and capture rules, and the filters MSAURead and MSAUWrite.
#include "kwvoip/media/ms_au_card.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kwvoip/media/ms_au_backend.h"
#include "kwvoip/media/ms_bufferizer.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/msgb.h"
#include "kwvoip/rtp/rtp_log.h"
#include "platform/config.h"

// Carries sound between a filter graph or direct clients and a device through a card's unit. In
// each slice au_unit_render first plays the bytes au_write_process buffered, or what a render
// client fills in, then captures a block that au_read_process later hands to the graph. The first
// filter or client to join creates the unit and the last to leave releases it, which
// release_if_idle decides. unit_lock covers starting and stopping, lock the buffers shared with
// the I/O thread, and client_lock the client callbacks. An interruption sets restart_pending,
// which au_read_process acts on.
std::atomic<uint32_t> ms_au_captured_blocks{0};

namespace {

// The driver data of one card.
struct AUCardData {
  // The unit: the open back end and the I/O thread that drives it.
  std::unique_ptr<AuBackend> unit;
  // The rate asked for. It may differ from unit_rate until the unit next starts.
  std::atomic<uint32_t> rate{16000};
  std::atomic<uint32_t> bits{16};
  std::atomic<uint32_t> channels{1};
  std::mutex lock;  // guards capture_queue, playback, playback_writer and mixed
  _queue capture_queue{};
  MSBufferizer playback{};
  // The writer whose bytes |playback| holds: the first of the card's writers to start. Writers
  // that start while it writes (the program's sounds during a call) keep bytes of their own,
  // mixed into each slice.
  MSFilter* playback_writer = nullptr;
  struct MixedWriter {
    MSFilter* filter;
    // Set up and released by hand with ms_bufferizer_init and ms_bufferizer_uninit, so whoever
    // erases an entry must uninit it first.
    MSBufferizer bytes;
  };
  std::vector<std::unique_ptr<MixedWriter>> mixed;
  // Tells that the back end object exists, not that the device runs: it stays 1 through an
  // interruption, while io_live drops to false.
  std::atomic<uint8_t> unit_started{0};
  // Filters reading and writing the card: the calls' streams and the program's sounds may share
  // it, so each is counted and the last one to stop ends its side.
  std::atomic<int> reading{0};
  std::atomic<int> writing{0};
  // Negative until the unit's first capturing slice, which sets it to platform_sample_time; after
  // that it grows by the frames captured for the reading filter.
  double read_sample_time = -1.0;  // I/O thread
  std::atomic<uint32_t> silent_frames{0};
  std::atomic<uint32_t> late_flushed_bytes{0};
  std::atomic<uint8_t> restart_pending{0};
  uint8_t playback_only = 0;

  // Ours: which back end, its set-up, and the I/O thread.
  int backend = MS_AU_BACKEND_VIRTUAL;
  std::string alsa_pcm;
  MSVirtualCardParams vparams;
  AuRing* ring = nullptr;
  // Never take this while holding lock or client_lock: its holders join the I/O thread, which
  // needs both of those to finish a slice.
  std::mutex unit_lock;  // unit start, stop and release (ticker, call engine and main threads)
  std::thread io;
  unsigned unit_rate = 0;  // the rate the unit was started at (unit_lock)
  std::atomic<bool> io_run{false};
  std::atomic<bool> io_live{false};  // the back end is open and the thread runs slices
  double platform_sample_time = 0;   // I/O thread: frames since the unit started
  // Starts still to be refused on purpose; unit_start_locked counts it down before it tries the
  // device.
  int fails_left = 0;
  std::atomic<int> unit_starts{0};
  std::atomic<int> unit_releases{0};
  std::atomic<int> unit_restarts{0};
  std::atomic<int> session_active{0};
  std::atomic<int> reset_mask{0};  // unit resets the I/O thread applies before its next slice
  // Direct clients (ms_au_card_attach_render / _capture): set and called under client_lock.
  std::mutex client_lock;
  MSAuRenderFn render_client;
  MSAuCaptureFn capture_client;
  std::atomic<uint8_t> client_render{0};
  std::atomic<uint8_t> client_capture{0};
};

// Null for a null card, a card of another driver or one without driver data. Callers that accept
// cards from outside rely on this check before they touch the data.
AUCardData* card_data(MSSoundCard* c) {
  if (c == nullptr || c->desc != &au_card_desc || c->data == nullptr) return nullptr;
  return static_cast<AUCardData*>(c->data);
}

int slice_frames(unsigned rate) {
  // The preferred I/O buffer duration: 20 ms at 11025 and 22050 Hz, else 15 ms.
  const double dur = (rate == 11025 || rate == 22050) ? 0.020 : 0.015;
  // Truncates to whole frames: 16000 Hz gives 240, while 11025 Hz gives 220 from 220.5.
  int n = static_cast<int>(rate * dur);
  return n > 0 ? n : 1;
}

void session_activate(AUCardData* d, bool on) {
  d->session_active.store(on ? 1 : 0);
}

// One render slice of |n| frames; -1 when the device was interrupted.
int au_unit_render(AUCardData* d, int n) {
  // At 16-bit mono a frame is 2 bytes, so a 240-frame slice is 480 bytes; two channels double
  // that.
  const int frame_bytes = static_cast<int>(d->channels.load() * d->bits.load() / 8);
  const int s = n * (frame_bytes > 0 ? frame_bytes : 2);
  // The slice buffer stays with the rendering thread: cleared each slice, allocated once.
  thread_local std::vector<uint8_t> buf;
  // The clearing matters because the capture half below may reuse this buffer: without it, a slice
  // with nothing to play would send the last captured samples back out.
  buf.assign(static_cast<size_t>(s), 0);
  // The exchange takes and clears the requests in one step, so a reset asked for during this slice
  // stays set for the next one. Bit 2 stands for capture (element 1) and bit 1 for playback
  // (element 0).
  if (const int mask = d->reset_mask.exchange(0); mask != 0 && d->unit) {
    if (mask & 2) d->unit->reset(1);
    if (mask & 1) d->unit->reset(0);
  }
  // Held to the end of the slice, through play and capture, which is what makes a detach wait for
  // a callback in progress. A client must therefore not attach or detach from inside its own
  // callback, since this mutex is not recursive.
  std::unique_lock<std::mutex> cl(d->client_lock);
  if (d->render_client) {
    d->render_client(reinterpret_cast<int16_t*>(buf.data()), n);
  } else if (d->writing.load()) {
    std::unique_lock<std::mutex> lk(d->lock);
    // A slice is played whole or not at all. With 300 bytes held and 480 needed, silence goes out
    // and the 300 bytes stay until more arrive.
    const int held = d->playback.size;
    if (held < s) {
      lk.unlock();
      rtp_debug(
          "nothing to write, pushing silences, bufferizer size is %i bytes in framezize is %i "
          "bytes mDataByteSize %i",
          held, s, s);
      d->silent_frames.fetch_add(static_cast<uint32_t>(n));
    } else {
      ms_bufferizer_read(&d->playback, buf.data(), s);
      // Measured after this slice was taken out. For 480-byte slices, more than 4800 bytes left
      // (150 ms at 16 kHz mono) means the delay has grown too long, and the whole backlog is
      // dropped to catch up.
      if (d->playback.size > 10 * s) {
        rtp_debug("we are late, bufferizer sise is %i bytes in framezize is %i bytes",
                  d->playback.size, s);
        d->late_flushed_bytes.fetch_add(static_cast<uint32_t>(d->playback.size));
        ms_bufferizer_flush(&d->playback);
      }
    }
    // The other writers' slices, by the same rules, summed in (16-bit, clipped).
    if (!lk.owns_lock()) lk.lock();
    for (auto& w : d->mixed) {
      // A mixed writer short of a full slice adds nothing this time and keeps its bytes; unlike
      // the main buffer, this is not counted in silent_frames. The summing below works on 16-bit
      // samples only.
      if (w->bytes.size < s || d->bits.load() != 16) continue;
      thread_local std::vector<uint8_t> other;
      other.resize(static_cast<size_t>(s));
      ms_bufferizer_read(&w->bytes, other.data(), s);
      if (w->bytes.size > 10 * s) {
        d->late_flushed_bytes.fetch_add(static_cast<uint32_t>(w->bytes.size));
        ms_bufferizer_flush(&w->bytes);
      }
      auto* out = reinterpret_cast<int16_t*>(buf.data());
      const auto* in = reinterpret_cast<const int16_t*>(other.data());
      // The sum is made as an int before it is clipped, so 30000 + 10000 gives 32767 instead of
      // wrapping to a negative sample.
      for (int i = 0; i < s / 2; ++i) out[i] = static_cast<int16_t>(std::clamp(out[i] + in[i], -32768, 32767));
    }
  }
  // Without a playback filter the device plays what the buffer holds: silence.
  if (d->unit && d->unit->play(buf.data(), s) < 0) return -1;
  if (!d->playback_only) {
    // Must come before platform_sample_time advances at the end of the slice, so that both clocks
    // start from the same frame.
    if (d->read_sample_time < 0) d->read_sample_time = d->platform_sample_time;
    if (d->capture_client && d->unit) {
      const int got = d->unit->capture(buf.data(), s);
      if (got == -2) return -1;
      if (got > 0) d->capture_client(reinterpret_cast<const int16_t*>(buf.data()), got / 2);
    } else if (d->reading.load()) {
      // A new block for each slice, because the capture queue keeps it until the ticker thread
      // collects it. The paths that do not queue it have to free it.
      msgb* m = msgb_alloc(s, 0);
      const int got = d->unit ? d->unit->capture(m->b_wptr, s) : -1;
      if (got == -2) {
        msgb_free(m);
        return -1;
      }
      if (got >= 0) {
        m->b_wptr += got;
        {
          std::lock_guard<std::mutex> lk(d->lock);
          msgb_queue_put(&d->capture_queue, m);
        }
        // Advances by what was really captured, in frames: 480 bytes of 16-bit mono add 240. A
        // lost slice adds nothing.
        d->read_sample_time += frame_bytes > 0 ? got / frame_bytes : 0;
      } else {
        msgb_free(m);  // a failed render: the slice is lost
      }
    } else if (d->unit) {
      // Capture runs even with no reader, so an interruption on that side is still noticed.
      if (d->unit->capture(buf.data(), s) == -2) return -1;  // rendered and discarded
    }
  }
  // Reached only by slices that were not interrupted.
  d->platform_sample_time += n;
  return 0;
}

void io_thread(AUCardData* d, int n, unsigned rate) {
  using clock = std::chrono::steady_clock;
  // Derived from the frame count, not from the nominal 15 or 20 ms, so that truncation does not
  // shift the pace: 240 frames at 16000 Hz last 15 ms, but 220 frames at 11025 Hz last about 19.95
  // ms.
  const auto slice = std::chrono::nanoseconds(static_cast<int64_t>(n) * 1000000000LL / rate);
  const bool self_paced = !d->unit->paced_by_device();
  auto next = clock::now();
  while (d->io_run.load()) {
    if (self_paced) {
      // Steps from the previous deadline instead of the current time, so a late wake-up does not
      // add up to drift; the following slices come sooner until the schedule is met again.
      next += slice;
      std::this_thread::sleep_until(next);
      // Checked again because a stop may have come during the sleep; the thread then ends without
      // running one more slice.
      if (!d->io_run.load()) break;
    }
    if (au_unit_render(d, n) < 0) {
      // The device was interrupted (an ALSA underrun or suspend): the interruption begins and
      // ends here; the capture filter starts the unit again on a 100 ms tick.
      rtp_debug("au: device interrupted, restart pending");
      // The back end is left as it is and the thread merely ends. unit_start_locked or
      // unit_stop_locked later joins it and stops the device under unit_lock.
      d->io_live.store(false);
      d->restart_pending.store(1);
      return;
    }
  }
}

// Unit start: opens the back end and starts the I/O thread. 0, or -1 when the device refuses.
int unit_start_locked(AUCardData* d) {
  // A thread that ended by itself after an interruption is still joinable, and assigning a new
  // std::thread over a joinable one terminates the program. The join also ensures that no slice is
  // using the back end when it is stopped below.
  if (d->io.joinable()) {
    d->io_run.store(false);
    d->io.join();
  }
  if (!d->unit) return -1;
  d->unit->stop();
  if (d->fails_left > 0) {
    d->fails_left--;
    return -1;
  }
  const unsigned rate = d->rate.load() > 0 ? d->rate.load() : 16000;
  const int n = slice_frames(rate);
  d->unit_rate = rate;
  if (d->unit->start(rate, d->channels.load(), !d->playback_only, n) != 0) return -1;
  // Set before the thread exists: were it set afterwards, an interruption in the very first slice
  // could clear the flag and then have it overwritten with true.
  d->io_live.store(true);
  if (!d->vparams.manual || d->backend != MS_AU_BACKEND_VIRTUAL) {
    // Must be true before the thread is created, or its loop could end at once. A manual virtual
    // card gets no thread, and ms_au_card_render runs its slices instead.
    d->io_run.store(true);
    d->io = std::thread(io_thread, d, n, rate);
  }
  return 0;
}

// The caller holds unit_lock. The thread is joined before the device is stopped, so a slice in
// progress finishes on an open back end. The unit object itself is kept, which lets
// unit_start_locked start it again.
void unit_stop_locked(AUCardData* d) {
  d->io_run.store(false);
  if (d->io.joinable()) d->io.join();
  d->io_live.store(false);
  if (d->unit) d->unit->stop();
}

std::unique_ptr<AuBackend> make_backend(AUCardData* d) {
  if (d->backend == MS_AU_BACKEND_ALSA) return au_alsa_backend_new(d->alsa_pcm);
  return au_virtual_backend_new(d->vparams, d->ring);
}

void au_card_setup_unit(AUCardData* d) {
  ms_au_captured_blocks.store(0);
  session_activate(d, true);
  std::lock_guard<std::mutex> ul(d->unit_lock);
  if (d->unit_started.load()) {
    // A filter joining a unit that runs at another rate (a call's stream after a sound): the
    // unit starts again at the card's rate, so that no side's samples play or capture at the
    // wrong speed.
    const unsigned rate = d->rate.load() > 0 ? d->rate.load() : 16000;
    // Only the rate is compared here; client_format deals with a change of channels by itself.
    if (d->unit && rate != d->unit_rate) {
      rtp_message("au: unit restarted at %u Hz (was %u Hz)", rate, d->unit_rate);
      if (unit_start_locked(d) != 0) rtp_debug("au: unit did not start");
    }
    return;
  }
  d->unit = make_backend(d);
  // No I/O thread runs at this point, so its clocks can be reset without a lock.
  d->read_sample_time = -1.0;
  d->platform_sample_time = 0;
  d->fails_left = d->vparams.failing_starts;
  if (unit_start_locked(d) != 0) rtp_debug("au: unit did not start");
  d->unit_started.store(1);
  d->unit_starts.fetch_add(1);
}

void au_unit_reset(AUCardData* d, int element) {
  std::lock_guard<std::mutex> ul(d->unit_lock);
  if (!d->unit) return;
  // A running unit is reset by its I/O thread before the next slice, a stopped one here.
  if (d->io_live.load()) {
    // The bits are ORed in, so a capture and a playback reset can wait together (mask 3) and
    // neither replaces the other.
    d->reset_mask.fetch_or(element == 1 ? 2 : 1);
  } else {
    d->unit->reset(element);
  }
}

void release_if_idle(AUCardData* d) {
  std::lock_guard<std::mutex> ul(d->unit_lock);
  // Checked under unit_lock, and users raise their count before they call au_card_setup_unit. A
  // newcomer is thus either seen here or finds unit_started at 0 and builds a new unit.
  if (d->reading.load() || d->writing.load() || d->client_render.load() ||
      d->client_capture.load() || !d->unit_started.load())
    return;
  unit_stop_locked(d);
  d->unit.reset();
  d->unit_started.store(0);
  d->restart_pending.store(0);
  d->unit_releases.fetch_add(1);
  session_activate(d, false);
}

void flush_capture(AUCardData* d) {
  std::lock_guard<std::mutex> lk(d->lock);
  msgb_queue_flush(&d->capture_queue);
}

AUCardData* filter_card(MSFilter* f) {
  return card_data(static_cast<MSSoundCard*>(f->data));
}

void au_read_preprocess(MSFilter* f) {
  rtp_debug("au_read_preprocess");
  AUCardData* d = filter_card(f);
  if (d == nullptr) return;
  // Counted before the set-up, so that another filter leaving at the same moment does not release
  // the unit this one is about to use.
  d->reading.fetch_add(1);
  au_card_setup_unit(d);
  flush_capture(d);
}

void au_read_postprocess(MSFilter* f) {
  rtp_debug("**au_read_postprocess");
  AUCardData* d = filter_card(f);
  if (d == nullptr) return;
  // The last reader drops what the device still holds of capture. The test for a positive count
  // keeps a call without a matching preprocess from taking it below zero.
  if (d->reading.load() > 0 && d->reading.fetch_sub(1) == 1) au_unit_reset(d, 1);
  release_if_idle(d);
  flush_capture(d);
}

void au_read_process(MSFilter* f) {
  AUCardData* d = filter_card(f);
  if (d == nullptr) return;
  if (d->restart_pending.load() && f->ticker != nullptr && f->ticker->time % 100 == 0) {
    // This lock's scope ends before lock is taken below: the start joins the I/O thread, which may
    // itself be waiting for lock.
    std::lock_guard<std::mutex> ul(d->unit_lock);
    // A failed start leaves restart_pending set, so the attempt is repeated at the next ticker
    // time divisible by 100.
    if (d->unit_started.load() && unit_start_locked(d) == 0) {
      d->restart_pending.store(0);
      d->unit_restarts.fetch_add(1);
    }
  }
  // Everything captured since the last tick, under one hold of the lock.
  std::lock_guard<std::mutex> lk(d->lock);
  while (msgb* m = msgb_queue_get(&d->capture_queue)) {
    ms_queue_put(f->outputs[0], m);
    ms_au_captured_blocks.fetch_add(1);
  }
}

// The bytes |f| plays from: the card's playback buffer, or its own while another writer holds
// that (under the card's lock).
MSBufferizer* playback_of(AUCardData* d, MSFilter* f) {
  // A filter without an entry gets the shared buffer. au_write_preprocess also uses that answer to
  // tell whether the filter still needs an entry of its own.
  for (auto& w : d->mixed)
    if (w->filter == f) return &w->bytes;
  return &d->playback;
}

void au_write_preprocess(MSFilter* f) {
  rtp_debug("au_write_preprocess");
  AUCardData* d = filter_card(f);
  if (d == nullptr) return;
  d->writing.fetch_add(1);
  au_card_setup_unit(d);
  std::lock_guard<std::mutex> lk(d->lock);
  // The first writer, or the same one starting again, owns the shared buffer and begins with it
  // empty, so nothing left from earlier is played.
  if (d->playback_writer == nullptr || d->playback_writer == f) {
    d->playback_writer = f;
    ms_bufferizer_flush(&d->playback);
  } else if (playback_of(d, f) == &d->playback) {
    // Reached only when the filter has no entry yet, so a repeated preprocess does not add a
    // second one.
    auto w = std::make_unique<AUCardData::MixedWriter>();
    w->filter = f;
    ms_bufferizer_init(&w->bytes);
    d->mixed.push_back(std::move(w));
  }
}

void au_write_postprocess(MSFilter* f) {
  rtp_debug("**au_write_postprocess");
  AUCardData* d = filter_card(f);
  if (d == nullptr) return;
  if (d->writing.load() > 0 && d->writing.fetch_sub(1) == 1) au_unit_reset(d, 0);
  // Comes before lock is taken, because releasing joins the I/O thread and a slice in progress may
  // need that lock to finish.
  release_if_idle(d);
  std::lock_guard<std::mutex> lk(d->lock);
  if (d->playback_writer != f) {
    // A mixed writer leaves with its own bytes; the others play on undisturbed.
    for (auto it = d->mixed.begin(); it != d->mixed.end(); ++it) {
      if ((*it)->filter != f) continue;
      ms_bufferizer_uninit(&(*it)->bytes);
      d->mixed.erase(it);
      break;
    }
    return;
  }
  ms_bufferizer_flush(&d->playback);
  d->playback_writer = nullptr;
  // With nobody to take over, playback_writer stays null and the next writer to start gets the
  // shared buffer.
  if (d->mixed.empty()) return;
  // The first mixed writer takes the playback buffer over, with what it still has to play.
  auto next = std::move(d->mixed.front());
  d->mixed.erase(d->mixed.begin());
  d->playback_writer = next->filter;
  // Moves the bytes across in one block: a writer holding 960 bytes passes on all 960 in order, so
  // its sound goes on without a gap. With nothing held, no block is made.
  if (const int held = next->bytes.size; held > 0) {
    msgb* m = msgb_alloc(held, 0);
    ms_bufferizer_read(&next->bytes, m->b_wptr, held);
    m->b_wptr += held;
    ms_bufferizer_put(&d->playback, m);
  }
  ms_bufferizer_uninit(&next->bytes);
}

void au_write_process(MSFilter* f) {
  AUCardData* d = filter_card(f);
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    if (d == nullptr) {
      // Without a card the input is still emptied and freed, so blocks do not pile up in front of
      // the filter.
      msgb_free_chain(m);
      continue;
    }
    // Taken anew for each block, so the I/O thread can get its slice in between.
    std::lock_guard<std::mutex> lk(d->lock);
    ms_bufferizer_put(playback_of(d, f), m);
  }
}

// Stores the rate and nothing more; a running unit changes speed when it next starts, for example
// as another filter joins. A rate outside 8000 to 192000 also returns 0, so a caller has to ask
// au_get_rate to learn which one holds.
int au_set_rate(MSFilter* f, void* arg) {
  const int rate = *static_cast<int*>(arg);
  rtp_debug("set_rate %d", rate);
  if (AUCardData* d = filter_card(f)) {
    // A rate the device cannot run at keeps the current one.
    if (rate >= 8000 && rate <= 192000) d->rate.store(static_cast<uint32_t>(rate));
  }
  return 0;
}

int au_get_rate(MSFilter* f, void* arg) {
  AUCardData* d = filter_card(f);
  *static_cast<int*>(arg) = d != nullptr ? static_cast<int>(d->rate.load()) : 16000;
  return 0;
}

int au_set_nchannels(MSFilter* f, void* arg) {
  const int n = *static_cast<int*>(arg);
  rtp_debug("set_nchannels %d", n);
  if (AUCardData* d = filter_card(f)) {
    // One or two channels are accepted; any other count leaves the current one in place and still
    // returns 0.
    if (n >= 1 && n <= 2) d->channels.store(static_cast<uint32_t>(n));
  }
  return 0;
}

// Shared by both filters, which therefore set the same per-card values. The zero entry ends the
// table.
MSFilterMethod au_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, au_set_rate},
    {MS_FILTER_GET_SAMPLE_RATE, au_get_rate},
    {MS_FILTER_SET_NCHANNELS, au_set_nchannels},
    {0, nullptr},
};

// Card operations.
void au_card_init(MSSoundCard* c) {
  auto* d = new AUCardData();
  msgb_queue_init(&d->capture_queue);
  ms_bufferizer_init(&d->playback);
  // Decided by the exact name, once, when the card is made; a duplicate gets the same answer
  // because it keeps the name.
  d->playback_only = (c->name != nullptr && strcmp(c->name, MS_AU_SPEAKER_NAME) == 0) ? 1 : 0;
  // Made for every card, because the back end is chosen after this runs. The ring belongs to the
  // card, not the unit, so played bytes can still be read once the unit is gone.
  d->ring = au_ring_new();
  c->data = d;
}

void au_card_uninit(MSSoundCard* c) {
  auto* d = static_cast<AUCardData*>(c->data);
  if (d == nullptr) return;
  {
    std::lock_guard<std::mutex> ul(d->unit_lock);
    // The thread and the back end go first, since they use the queue, the buffers and the ring
    // released below.
    unit_stop_locked(d);
    d->unit.reset();
  }
  msgb_queue_flush(&d->capture_queue);
  ms_bufferizer_uninit(&d->playback);
  for (auto& w : d->mixed) ms_bufferizer_uninit(&w->bytes);
  au_ring_free(d->ring);
  session_activate(d, false);
  delete d;
  c->data = nullptr;
}

void au_set_level(MSSoundCard*, int, int) {}
int au_get_level(MSSoundCard*, int) {
  return 0;
}
void au_set_capture(MSSoundCard*, int) {}

MSFilter* ms_au_read_new(MSSoundCard* c) {
  rtp_debug("ms_au_read_new");
  MSFilter* f = ms_filter_new_from_desc(&ms_au_read_desc);
  // The filter carries the card, not the driver data; filter_card resolves it at each call through
  // the checks of card_data.
  if (f != nullptr) f->data = c;
  return f;
}

MSFilter* ms_au_write_new(MSSoundCard* c) {
  rtp_debug("ms_au_write_new");
  MSFilter* f = ms_filter_new_from_desc(&ms_au_write_desc);
  if (f != nullptr) f->data = c;
  return f;
}

MSSoundCard* au_duplicate(MSSoundCard* c) {
  // The copy takes over the name, back end and sources, while rate, counters, clients and buffers
  // start fresh.
  MSSoundCard* n = ms_sound_card_new(c->desc, c->name);
  AUCardData* from = card_data(c);
  AUCardData* to = card_data(n);
  if (from != nullptr && to != nullptr) {
    to->backend = from->backend;
    to->alsa_pcm = from->alsa_pcm;
    to->vparams = from->vparams;
  }
  return n;
}

MSVirtualCardParams params_from_config(const platform::Config& cfg) {
  MSVirtualCardParams p;
  // An empty setting keeps the default given in MSVirtualCardParams.
  if (!cfg.soundVirtualCapture().empty()) p.capture = cfg.soundVirtualCapture();
  if (!cfg.soundVirtualPlayback().empty()) p.playback = cfg.soundVirtualPlayback();
  return p;
}

}  // namespace

MSFilterDesc ms_au_read_desc = {MS_AU_READ_ID,
                                "MSAURead",
                                "Sound capture filter for MacOS X Audio Unit Service",
                                MS_FILTER_OTHER,
                                nullptr,
                                0,
                                1,
                                nullptr,
                                au_read_preprocess,
                                au_read_process,
                                au_read_postprocess,
                                nullptr,
                                au_methods,
                                0};

MSFilterDesc ms_au_write_desc = {MS_AU_WRITE_ID,
                                 "MSAUWrite",
                                 "Sound playback filter for MacOS X Audio Unit Service",
                                 MS_FILTER_OTHER,
                                 nullptr,
                                 1,
                                 0,
                                 nullptr,
                                 au_write_preprocess,
                                 au_write_process,
                                 au_write_postprocess,
                                 nullptr,
                                 au_methods,
                                 0};

// card_data recognises the driver's cards by the address of this table, so a card made from a copy
// of it would be treated as foreign.
MSSoundCardDesc au_card_desc = {
    "AU",    au_detect,      au_card_init,    au_set_level,   au_get_level, au_set_capture, nullptr,
    nullptr, ms_au_read_new, ms_au_write_new, au_card_uninit, au_duplicate, nullptr};

void au_detect(MSSoundCardManager* m, MSSoundCardDesc*) {
  rtp_debug("au_detect");
  auto cfg = platform::Config::current();
  const std::string device = cfg->soundDevice();
  const std::string pcm =
      cfg->soundAlsaDevice().empty() ? std::string("default") : cfg->soundAlsaDevice();
  const MSVirtualCardParams vp = params_from_config(*cfg);
  // "alsa" is taken at its word without probing and "virtual" skips the probe; any other text lets
  // the probe decide.
  const bool alsa = device == "alsa" || (device != "virtual" && au_alsa_device_present(pcm) == 1);
  for (const char* name : {MS_AU_RECEIVER_NAME, MS_AU_SPEAKER_NAME}) {
    MSSoundCard* c = alsa ? ms_alsa_card_new(name, pcm.c_str()) : ms_virtual_card_new(name, &vp);
    ms_sound_card_manager_add_card(m, c);
  }
  ms_sound_card_manager_add_card(m, ms_virtual_card_new(MS_AU_VIRTUAL_NAME, &vp));
}

MSSoundCard* ms_virtual_card_new(const char* name, const MSVirtualCardParams* params) {
  MSSoundCard* c = ms_sound_card_new(&au_card_desc, name);
  if (params != nullptr) card_data(c)->vparams = *params;
  return c;
}

MSSoundCard* ms_alsa_card_new(const char* name, const char* pcm) {
  MSSoundCard* c = ms_sound_card_new(&au_card_desc, name);
  AUCardData* d = card_data(c);
  d->backend = MS_AU_BACKEND_ALSA;
  // Null and empty both mean the "default" PCM.
  d->alsa_pcm = pcm != nullptr && *pcm != '\0' ? pcm : "default";
  return c;
}

int ms_virtual_card_configure(MSSoundCard* c, const MSVirtualCardParams* params) {
  AUCardData* d = card_data(c);
  if (d == nullptr || d->backend != MS_AU_BACKEND_VIRTUAL || params == nullptr) return -1;
  std::lock_guard<std::mutex> ul(d->unit_lock);
  d->vparams = *params;
  // Unlike the sources, which a new back end picks up, this count already applies to the next
  // restart of the present unit.
  d->fails_left = params->failing_starts;
  return 0;
}

MSSoundCard* ms_au_card_for_calls() {
  MSSoundCardManager* m = ms_sound_card_manager_get();
  const std::string want = platform::Config::current()->soundCard();
  if (!want.empty()) {
    for (const MSList* e = ms_sound_card_manager_get_list(m); e != nullptr; e = e->next) {
      auto* c = static_cast<MSSoundCard*>(e->data);
      // Either the plain name or the id text matches, and the first match in list order wins. An
      // unknown name falls through to the manager's default.
      if ((c->name != nullptr && want == c->name) || want == ms_sound_card_get_string_id(c))
        return c;
    }
    rtp_warning("sound.card names no card; the default card is used");
  }
  return ms_sound_card_manager_get_default_card(m);
}

int ms_au_card_backend(MSSoundCard* c) {
  AUCardData* d = card_data(c);
  return d != nullptr ? d->backend : -1;
}

int ms_au_card_has_builtin_echo_canceller(MSSoundCard* c) {
  AUCardData* d = card_data(c);
  if (d == nullptr) return -1;
  return d->backend == MS_AU_BACKEND_VIRTUAL ? 1 : 0;
}

std::string ms_au_card_describe(MSSoundCard* c) {
  AUCardData* d = card_data(c);
  if (d == nullptr) return "not an AU card";
  std::string s = d->backend == MS_AU_BACKEND_ALSA ? "ALSA PCM " + d->alsa_pcm
                                                   : "virtual: capture " + d->vparams.capture +
                                                         ", playback " + d->vparams.playback;
  if (d->playback_only) s += " (playback only)";
  return s;
}

namespace {

// Mono 16-bit at |rate|: set before the unit starts, or the running unit restarts at it.
void client_format(AUCardData* d, unsigned rate) {
  // Worked out before the stores below, which would hide the difference. If a stereo unit runs at
  // 16000 Hz and a client attaches at 16000, the set-up sees an equal rate and leaves it alone;
  // this flag is what brings the restart in mono.
  const bool changed = d->rate.load() != rate || d->channels.load() != 1 || d->bits.load() != 16;
  d->rate.store(rate);
  d->channels.store(1);
  d->bits.store(16);
  au_card_setup_unit(d);
  if (changed) {
    std::lock_guard<std::mutex> ul(d->unit_lock);
    if (d->unit_started.load() && d->io_live.load() && unit_start_locked(d) != 0)
      rtp_debug("au: unit did not start at %u Hz", rate);
  }
}

}  // namespace

int ms_au_card_attach_render(MSSoundCard* c, unsigned rate, MSAuRenderFn fn) {
  AUCardData* d = card_data(c);
  if (d == nullptr || rate < 8000 || rate > 192000) return -1;
  {
    std::lock_guard<std::mutex> cl(d->client_lock);
    // Installed before the unit starts, so its first slice already calls the client.
    d->render_client = std::move(fn);
  }
  // Raised before client_format, so that release_if_idle counts this client as a user while the
  // unit is being set up.
  d->client_render.store(1);
  client_format(d, rate);
  return 0;
}

int ms_au_card_attach_capture(MSSoundCard* c, unsigned rate, MSAuCaptureFn fn) {
  AUCardData* d = card_data(c);
  // A playback-only card is refused, because its slices skip the capture half and the client would
  // never be called.
  if (d == nullptr || d->playback_only || rate < 8000 || rate > 192000) return -1;
  {
    std::lock_guard<std::mutex> cl(d->client_lock);
    d->capture_client = std::move(fn);
  }
  d->client_capture.store(1);
  client_format(d, rate);
  return 0;
}

void ms_au_card_detach_render(MSSoundCard* c) {
  AUCardData* d = card_data(c);
  if (d == nullptr || !d->client_render.load()) return;
  {
    // The lock is dropped before release_if_idle, which joins the I/O thread: that thread may be
    // waiting for client_lock, and holding it here would block both.
    std::lock_guard<std::mutex> cl(d->client_lock);
    d->render_client = nullptr;
  }
  d->client_render.store(0);
  release_if_idle(d);
}

void ms_au_card_detach_capture(MSSoundCard* c) {
  AUCardData* d = card_data(c);
  if (d == nullptr || !d->client_capture.load()) return;
  {
    std::lock_guard<std::mutex> cl(d->client_lock);
    d->capture_client = nullptr;
  }
  d->client_capture.store(0);
  release_if_idle(d);
}

int ms_au_card_render(MSSoundCard* c, int frames) {
  AUCardData* d = card_data(c);
  if (d == nullptr || frames <= 0) return -1;
  if (!d->io_live.load()) return 0;  // a stopped unit runs no slice
  // Runs the slice on the caller's thread and treats an interruption as io_thread does. The result
  // is still 0 then; restart_pending shows what happened.
  if (au_unit_render(d, frames) < 0) {
    d->io_live.store(false);
    d->restart_pending.store(1);
  }
  return 0;
}

void ms_au_card_interrupt(MSSoundCard* c, int begin) {
  AUCardData* d = card_data(c);
  if (d == nullptr || !d->unit_started.load()) return;
  if (begin) {
    // The unit is stopped but not released: unit_started stays 1, which au_read_process needs to
    // start the same back end again.
    std::lock_guard<std::mutex> ul(d->unit_lock);
    unit_stop_locked(d);
  } else {
    session_activate(d, true);
    d->restart_pending.store(1);
  }
}

int ms_virtual_card_read_ring(MSSoundCard* c, uint8_t* out, int max_bytes) {
  AUCardData* d = card_data(c);
  if (d == nullptr || out == nullptr || max_bytes <= 0) return 0;
  return au_ring_read(d->ring, out, max_bytes);
}

int ms_au_card_get_state(MSSoundCard* c, MSAuCardState* out) {
  AUCardData* d = card_data(c);
  if (d == nullptr || out == nullptr) return -1;
  out->unit_started = d->unit_started.load();
  out->reading = d->reading.load();
  out->writing = d->writing.load();
  out->restart_pending = d->restart_pending.load();
  out->playback_only = d->playback_only;
  out->silent_frames = d->silent_frames.load();
  out->late_flushed_bytes = d->late_flushed_bytes.load();
  {
    // Taken and dropped before unit_lock is taken further down. The fields are thus read one after
    // another, and a running card may change between them.
    std::lock_guard<std::mutex> lk(d->lock);
    out->playback_bytes = d->playback.size;
    out->capture_blocks = static_cast<int>(d->capture_queue.q_mcount);
  }
  out->unit_starts = d->unit_starts.load();
  out->unit_releases = d->unit_releases.load();
  out->unit_restarts = d->unit_restarts.load();
  out->session_active = d->session_active.load();
  {
    std::lock_guard<std::mutex> ul(d->unit_lock);
    out->unit_rate = d->unit_started.load() ? d->unit_rate : 0;
  }
  return 0;
}

std::string ms_sound_cards_listing() {
  MSSoundCardManager* m = ms_sound_card_manager_get();
  MSSoundCard* def = ms_sound_card_manager_get_default_card(m);
  MSSoundCard* calls = ms_au_card_for_calls();
  std::string out;
  for (const MSList* e = ms_sound_card_manager_get_list(m); e != nullptr; e = e->next) {
    auto* c = static_cast<MSSoundCard*>(e->data);
    AUCardData* d = card_data(c);
    // A card of another driver has no data here, so its capability flag alone decides.
    const bool capture =
        (c->capabilities & MS_SND_CARD_CAP_CAPTURE) != 0 && (d == nullptr || !d->playback_only);
    out += ms_sound_card_get_string_id(c);
    out += capture ? "\tcapture+playback\t" : "\tplayback\t";
    out += ms_au_card_describe(c);
    // Both marks can stand on one line, as when no particular card is configured for calls.
    if (c == def) out += "\tdefault";
    if (c == calls) out += "\tcalls";
    out += "\n";
  }
  if (out.empty()) out = "no sound card\n";
  return out;
}
