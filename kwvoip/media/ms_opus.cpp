// The opus filters at 16000 Hz: the encoder picks its packet time and bit rate from the network
// types, the codec version, video and the +86 flag, and joins 20 ms frames with the library's
// repacketizer; the decoder conceals sequence gaps and playout under-runs itself and marks each
// 20 ms block with its energy, peak and concealment tag for the playout filter.
#include <opus/opus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_bufferizer.h"
#include "kwvoip/media/ms_concealer.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/payload.h"

// Two filters turn 16 kHz PCM into opus packets and back. On the sending side, start-up creates
// the encoder and picks ptime, a later bit-rate change may move it, and each tick collects input
// until whole packets can be coded, joined and stamped. On the receiving side, a tick either
// conceals an under-run without touching the input queue or takes the queued packets one by one,
// filling a sequence gap before decoding. Both sides report through the optional session_stats
// array, and the encoder makes its ptime and bit-rate decisions under the filter lock.
int ms_opus_published_ptime = 0;

namespace {

constexpr int kRate = 16000;
constexpr int kBlock = 320;          // samples of 20 ms
constexpr int kMaxFrameBytes = 500;  // one encoded 20 ms frame
// Equals 400 ms, or 20 output blocks, and also sizes the decoder's PCM buffer.
constexpr int kPlcSamples = 6400;    // asked of the loss concealment at once
// Opus packets last at most 120 ms, which is 5760 samples even at 48 kHz.
constexpr int kMaxDecode = 5760;     // samples per channel of one decode
// In ms; it bounds the encoder's stack buffers at 11 frames of 20 ms.
constexpr int kMaxPtime = 220;

// A missing network type counts as 2, the middle column of the rate tables.
int net_type(const int32_t* p) {
  return p != nullptr ? *p : 2;
}
int stat_field(const MSFilter* f, int index) {
  return f->session_stats != nullptr ? f->session_stats[index] : 0;
}

// ------------------------------------------------------------------ encoder

struct OpusEnc {
  // Exists from preprocess to postprocess; null when creation failed, and then process discards
  // its input.
  OpusEncoder* enc = nullptr;
  OpusRepacketizer* rp = nullptr;
  MSBufferizer bz;
  // Timestamp of the next packet, in payload clock units; it runs on across a stop and restart.
  uint32_t ts = 0;
  int rate = kRate;
  int ts_scale = 1;  // payload clock units per sample: 3 when the payload clock is 48000
  int channels = 1;
  int application = OPUS_APPLICATION_VOIP;
  // Includes the 40 header bytes of every packet, unlike bitrate, which is the codec's part alone.
  int max_network_bitrate = 36000;
  // -1 until a policy run sets it; preprocess runs the policy only in that state.
  int bitrate = -1;
  int max_playback_rate = 16000;
  int max_ptime = 220;
  // Packet time in ms, a multiple of 20 once set; -1 means not chosen yet.
  int ptime = -1;
  int min_ptime = 20;
  int max_avg_bitrate = -1;
  int stereo = 0;
  int vbr = 1;
  int inband_fec = 0;
  int dtx = 1;
  int max_bandwidth = OPUS_BANDWIDTH_FULLBAND;
};

OpusEnc* enc_of(MSFilter* f) {
  return static_cast<OpusEnc*>(f->data);
}

// The codec's share of a network bit rate at p packets per second (40 header bytes each).
int codec_share(int network, int p) {
  // 36000 bit/s at 50 packets is 90 bytes a packet; less 40 for headers leaves 50 bytes, or 20000
  // bit/s for the codec.
  return static_cast<int>((network / (8.0 * p) - 20 - 12 - 8) * 8 * p);
}

// The inverse of codec_share: 6000 bit/s at 20 ms is 15 bytes, plus 40 makes 55, or 22000 bit/s on
// the network.
int network_for(int codec, int ptime) {
  if (ptime <= 0) ptime = 20;
  return ((ptime * codec) / 8000 + 40) * 8000 / ptime;
}

// Under the filter lock.
void bitrate_policy(MSFilter* f, int step) {
  OpusEnc* s = enc_of(f);
  // A positive average from fmtp also lowers the network limit; -1 leaves it alone.
  if (s->max_avg_bitrate > 0 && s->max_avg_bitrate < s->max_network_bitrate)
    s->max_network_bitrate = s->max_avg_bitrate;
  int p = s->ptime == -1 ? 50 : 1000 / s->ptime;
  if (step != 0) {
    int c = codec_share(s->max_network_bitrate, p);
    bool move = false;
    // The smaller the codec's share, the longer a packet may grow, because longer packets spend
    // less on headers. From 40000 bit/s upwards ptime stays put.
    if (c < 12000) {
      move = s->ptime < 220 || (step < 0 && s->ptime > 40);
    } else if (c < 20000) {
      move = s->ptime < 60 || step < 0;
    } else if (c < 40000) {
      move = s->ptime < 40 || step < 0;
    }
    if (move) s->ptime += step;
    if (s->ptime < 20) s->ptime = 20;
    // Recomputed so that the share below is taken at the new packet time.
    p = 1000 / s->ptime;
  }
  int c = codec_share(s->max_network_bitrate, p);
  if (c < 6000) {
    c = 6000;
    // When the share is clamped, the network limit is rewritten to match it, so the next bit-rate
    // request is compared with a reachable value.
    s->max_network_bitrate = network_for(6000, s->ptime);
  } else if (c > 510000) {
    c = 510000;
    s->max_network_bitrate = network_for(510000, s->ptime);
  }
  s->bitrate = c;
  const int lo = net_type(f->local_net_type);
  // Types 3 and up use the first column, 2 the second, lower ones the last; an audio call on type
  // 2 gets 20000.
  const int col = lo >= 3 ? 0 : (lo == 2 ? 1 : 2);
  static const int kAudio[3] = {36000, 20000, 10000};
  static const int kVideo[3] = {20000, 16000, 12000};
  static const int kVersion0[3] = {36000, 20000, 12000};
  if (f->codec_version == 0) {
    s->bitrate = kVersion0[col];
  } else if (stat_field(f, RTP_STAT_VIDEO_CALL) != 0) {
    s->bitrate = kVideo[col];
  } else {
    s->bitrate = kAudio[col];
  }
}

void apply_bitrate(OpusEnc* s) {
  int bw = s->bitrate < 12000
               ? OPUS_BANDWIDTH_NARROWBAND
               : (s->bitrate < 20000 ? OPUS_BANDWIDTH_WIDEBAND : OPUS_BANDWIDTH_FULLBAND);
  // The peer's playback rate can only narrow the band: at 20000 bit/s the choice is fullband, but
  // a playback rate of 16000 brings it down to wideband.
  if (s->max_playback_rate < 12000) {
    bw = OPUS_BANDWIDTH_NARROWBAND;
  } else if (s->max_playback_rate < 16000) {
    if (bw != OPUS_BANDWIDTH_NARROWBAND) bw = OPUS_BANDWIDTH_MEDIUMBAND;
  } else if (s->max_playback_rate < 24000) {
    if (bw != OPUS_BANDWIDTH_NARROWBAND) bw = OPUS_BANDWIDTH_WIDEBAND;
  } else if (s->max_playback_rate < 48000) {
    if (bw == OPUS_BANDWIDTH_FULLBAND) bw = OPUS_BANDWIDTH_SUPERWIDEBAND;
  }
  s->max_bandwidth = bw;
  // Before start-up there is no encoder; the values stay in the state and preprocess applies them
  // through this function.
  if (s->enc != nullptr) {
    opus_encoder_ctl(s->enc, OPUS_SET_BITRATE(s->bitrate));
    opus_encoder_ctl(s->enc, OPUS_SET_MAX_BANDWIDTH(bw));
  }
}

void enc_init(MSFilter* f) {
  auto* s = new OpusEnc{};
  s->rp = opus_repacketizer_create();
  ms_bufferizer_init(&s->bz);
  f->data = s;
}

void enc_uninit(MSFilter* f) {
  OpusEnc* s = enc_of(f);
  if (s->enc != nullptr) opus_encoder_destroy(s->enc);
  if (s->rp != nullptr) opus_repacketizer_destroy(s->rp);
  ms_bufferizer_uninit(&s->bz);
  delete s;
}

void enc_preprocess(MSFilter* f) {
  OpusEnc* s = enc_of(f);
  s->rate = kRate;
  int err = 0;
  s->enc = opus_encoder_create(kRate, s->channels, s->application, &err);
  // Returning here leaves ptime and the published statistics as they were.
  if (s->enc == nullptr) return;
  opus_encoder_ctl(s->enc, OPUS_SET_PACKET_LOSS_PERC(0));
  opus_encoder_ctl(s->enc, OPUS_SET_VBR(s->vbr));
  opus_encoder_ctl(s->enc, OPUS_SET_INBAND_FEC(s->inband_fec));
  opus_encoder_ctl(s->enc, OPUS_SET_DTX(s->dtx));
  // Codes mono even from two-channel input unless fmtp asked for stereo.
  if (s->stereo == 0) opus_encoder_ctl(s->enc, OPUS_SET_FORCE_CHANNELS(1));
  // Held to the end of the function, as bitrate_policy requires.
  std::lock_guard<std::mutex> g(f->lock);
  const int lo = net_type(f->local_net_type);
  const bool shared =
      stat_field(f, RTP_STAT_VIDEO_CALL) != 0 || stat_field(f, RTP_STAT_PLUS86) != 0;
  // Chosen afresh at each start, replacing any earlier ptime. Lower network types get longer
  // packets, and on types 3 and up a video or +86 call gets 40 ms instead of 20.
  if (lo >= 3) {
    s->ptime = shared ? 40 : 20;
  } else if (lo == 2) {
    s->ptime = 40;
  } else {
    s->ptime = 80;
  }
  // Comes last because it overrides the network choice: codec version 0 or a session without ICE
  // uses 20 ms.
  if (f->codec_version == 0 || f->ice == nullptr) s->ptime = 20;
  ms_opus_published_ptime = s->ptime;
  if (f->session_stats != nullptr) f->session_stats[MS_STAT_OPUS_PTIME] = s->ptime;
  if (s->bitrate == -1) bitrate_policy(f, 0);
  apply_bitrate(s);
}

void enc_postprocess(MSFilter* f) {
  OpusEnc* s = enc_of(f);
  if (s->enc != nullptr) opus_encoder_destroy(s->enc);
  s->enc = nullptr;
}

void enc_process(MSFilter* f) {
  OpusEnc* s = enc_of(f);
  int ptime;
  {
    std::lock_guard<std::mutex> g(f->lock);
    // Copied under the lock, so one tick works with a single packet time even if a bit-rate change
    // arrives meanwhile.
    ptime = s->ptime > 0 ? s->ptime : 20;
  }
  const int frame = s->rate * 20 / 1000;
  const int frames = ptime / 20;
  const int packet = s->rate * ptime / 1000;
  // At most four input messages are taken per tick; the rest wait in the queue.
  for (int i = 0; i < 4; ++i) {
    msgb* m = ms_queue_get(f->inputs[0]);
    if (m == nullptr) break;
    ms_bufferizer_put(&s->bz, m);
  }
  if (s->enc == nullptr || s->rp == nullptr) {
    ms_bufferizer_flush(&s->bz);  // nothing can be encoded
    return;
  }
  const int ch = s->channels > 0 ? s->channels : 1;
  const int packet_bytes = packet * 2 * ch;
  int16_t pcm[kMaxPtime * kRate / 1000 * 2];
  // Keeps a read from overrunning pcm, whose 7040 samples hold 220 ms of stereo at 16 kHz.
  if (packet * ch > static_cast<int>(sizeof(pcm) / sizeof(pcm[0]))) return;
  // One row per frame, since the repacketizer keeps pointers to the coded data until the packet is
  // written out; a single reused buffer would corrupt earlier frames.
  uint8_t coded[kMaxPtime / 20][kMaxFrameBytes];
  // Only whole packets are read, so a shorter remainder stays buffered for a later tick.
  while (ms_bufferizer_read(&s->bz, reinterpret_cast<uint8_t*>(pcm), packet_bytes) ==
         packet_bytes) {
    OpusRepacketizer* rp = opus_repacketizer_init(s->rp);
    int total = 0;
    int joined = 0;
    bool failed = false;
    for (int i = 0; i < frames; ++i) {
      int n = opus_encode(s->enc, pcm + i * frame * ch, frame, coded[i], kMaxFrameBytes);
      if (n < 0) {
        failed = true;
        break;
      }
      if (opus_repacketizer_cat(rp, coded[i], n) != OPUS_OK) break;
      total += n;
      ++joined;
      if (f->session_stats != nullptr) f->session_stats[MS_STAT_SENT_FRAMES]++;
    }
    if (failed || joined == 0) continue;
    const int cap = total + joined + 1;
    msgb* o = msgb_alloc(cap, 0);
    int len = opus_repacketizer_out(rp, o->b_wptr, cap);
    if (len < 0) {
      msgb_free(o);
      continue;
    }
    o->b_wptr += len;
    o->b_meta1 = s->ts;
    // A 20 ms packet of 320 samples advances the stamp by 320, or by 960 with a 48000 payload
    // clock.
    s->ts += static_cast<uint32_t>(packet * s->ts_scale);
    ms_queue_put(f->outputs[0], o);
  }
}

int enc_set_rate(MSFilter* f, void* arg) {
  int r = *static_cast<int*>(arg);
  OpusEnc* s = enc_of(f);
  s->rate = (r == 8000 || r == 12000 || r == 16000 || r == 24000 || r == 48000) ? kRate : 48000;
  // Timestamps run in the payload clock's units: opus/48000 peers expect 48 kHz stamps.
  s->ts_scale = r == 48000 ? 3 : 1;
  return 0;
}

int enc_get_rate(MSFilter*, void* arg) {
  *static_cast<int*>(arg) = kRate;
  return 0;
}

int enc_set_bitrate(MSFilter* f, void* arg) {
  OpusEnc* s = enc_of(f);
  const int m = *static_cast<int*>(arg);
  std::lock_guard<std::mutex> g(f->lock);
  int step = 0;
  if (s->bitrate > 0 && s->ptime > 0) {
    // A higher limit tries a shorter packet, a lower or equal one a longer packet.
    const int d = m > s->max_network_bitrate ? -1 : 1;
    const int t = std::clamp(s->ptime + 20 * d, 20, 220);
    // Headers cost 320000 / ptime bit/s, and ptime moves only if that change is smaller than the
    // change of the limit. Going from 36000 to 20000 at 20 ms, a step to 40 ms saves 16000 - 8000
    // = 8000, less than 16000, so the step is 20.
    const int64_t header_change = static_cast<int64_t>(320000 / s->ptime - 320000 / t) * d;
    if (header_change < (static_cast<int64_t>(s->max_network_bitrate) - m) * d) step = 20 * d;
  }
  s->max_network_bitrate = m;
  bitrate_policy(f, step);
  apply_bitrate(s);
  return 0;
}

int enc_get_bitrate(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = enc_of(f)->max_network_bitrate;
  return 0;
}

// Takes the filter lock itself, so the caller must not hold it. Succeeds only while ptime is
// unset.
int set_ptime(MSFilter* f, int v) {
  OpusEnc* s = enc_of(f);
  std::lock_guard<std::mutex> g(f->lock);
  if (s->ptime != -1) return -1;
  // Rounds down to whole 20 ms frames, then clamps: 50 becomes 40, and 0 becomes 20.
  s->ptime = std::clamp(v - v % 20, 20, kMaxPtime);
  if (s->bitrate != -1)
    s->max_network_bitrate = ((s->bitrate * s->ptime) / 8000 + 40) * 8000 / s->ptime;
  return 0;
}

int enc_add_fmtp(MSFilter* f, void* arg) {
  const char* fmtp = static_cast<const char*>(arg);
  OpusEnc* s = enc_of(f);
  if (fmtp == nullptr) return 0;
  char buf[64];
  auto has = [&](const char* name) { return fmtp_find_value(fmtp, name, buf, sizeof(buf)) != 0; };
  // One call applies at most one parameter, the first of this chain found in the string.
  if (has("maxplaybackrate")) {
    s->max_playback_rate = atoi(buf);
  } else if (has("maxptime")) {
    s->max_ptime = std::min(atoi(buf), kMaxPtime);
  } else if (has("ptime")) {
    set_ptime(f, atoi(buf));
  } else if (has("minptime")) {
    s->min_ptime = std::max(atoi(buf), 20);
  } else if (has("maxaveragebitrate")) {
    s->max_avg_bitrate = atoi(buf);
  } else if (has("stereo")) {
    s->stereo = atoi(buf);
  } else if (has("cbr")) {
    s->vbr = atoi(buf) == 1 ? 0 : 1;
    // Reaches a running encoder at once, whereas stereo, useinbandfec and usedtx are read at the
    // next preprocess.
    if (s->enc != nullptr) opus_encoder_ctl(s->enc, OPUS_SET_VBR(s->vbr));
  } else if (has("useinbandfec")) {
    s->inband_fec = atoi(buf);
  } else if (has("usedtx")) {
    s->dtx = atoi(buf);
  }
  return 0;
}

int enc_set_nchannels(MSFilter* f, void* arg) {
  int n = *static_cast<int*>(arg);
  enc_of(f)->channels = n == 2 ? 2 : 1;
  return 0;
}

// The zero entry ends the table.
MSFilterMethod enc_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, enc_set_rate},
    {MS_FILTER_GET_SAMPLE_RATE, enc_get_rate},
    {MS_FILTER_SET_BITRATE, enc_set_bitrate},
    {MS_FILTER_GET_BITRATE, enc_get_bitrate},
    {MS_FILTER_ADD_FMTP, enc_add_fmtp},
    {MS_FILTER_SET_NCHANNELS, enc_set_nchannels},
    {0, nullptr},
};

// ------------------------------------------------------------------ decoder

struct OpusDec {
  OpusDecoder* dec = nullptr;
  int rate = kRate;
  int channels = 1;
  MSConcealerContext* concealer = nullptr;
  void* picker[2] = {nullptr, nullptr};
  // Samples per channel of the last decoded packet; conceal uses it as the least amount to
  // produce.
  int last_frame_size = 20;
  int plc = 0;
  int remaining = kBlock;
  // 16-bit sequence number of the last packet taken, moved on as well by under-run concealment.
  int last_seq = 0;
  // Sequence distance to the previous packet, where 1 means nothing is missing.
  int gap = 0;
  int decoded_packets = 0;
  int lost_frames = 0;
  // Blocks concealed in the current run; a run above 3 makes the next decoded block fade in.
  int conceal_run = 0;
  int16_t pcm[kPlcSamples * 2];
};

OpusDec* dec_of(MSFilter* f) {
  return static_cast<OpusDec*>(f->data);
}

void dec_init(MSFilter* f) {
  f->data = new OpusDec{};
}

void dec_uninit(MSFilter* f) {
  OpusDec* s = dec_of(f);
  if (s->dec != nullptr) opus_decoder_destroy(s->dec);
  if (s->concealer != nullptr) ms_concealer_context_destroy(s->concealer);
  delete s;
}

void dec_preprocess(MSFilter* f) {
  OpusDec* s = dec_of(f);
  s->rate = kRate;
  int err = 0;
  if (s->dec == nullptr) s->dec = opus_decoder_create(kRate, s->channels, &err);
  // Created once and kept through postprocess, unlike the decoder; uninit destroys it.
  if (s->concealer == nullptr) s->concealer = ms_concealer_context_new(UINT32_MAX);
}

void dec_postprocess(MSFilter* f) {
  OpusDec* s = dec_of(f);
  if (s->dec != nullptr) opus_decoder_destroy(s->dec);
  s->dec = nullptr;
}

// Energy and peak over every fourth sample of a block, added to the running values.
void measure(const int16_t* b, uint32_t* energy, uint32_t* peak) {
  for (int i = 0; i < kBlock; i += 4) {
    // The shift keeps the sum in range: a full-scale sample gives 4096 squared, and 80 of those
    // make 1342177280, which fits 32 bits.
    int v = b[i] >> 3;
    *energy += static_cast<uint32_t>(v * v);
    uint32_t a = static_cast<uint32_t>(std::abs(static_cast<int>(b[i])));
    if (a > *peak) *peak = a;
  }
}

// Copies the samples, so the caller can reuse its PCM buffer straight away. Tags are 0 for decoded
// audio, 1 for a filled gap and 3 for an under-run.
msgb* block_msg(const int16_t* samples, int ch, uint32_t energy, uint32_t peak, int tag) {
  const int bytes = kBlock * ch * 2;
  msgb* o = msgb_alloc(bytes, 0);
  memcpy(o->b_wptr, samples, static_cast<size_t>(bytes));
  o->b_wptr += bytes;
  o->b_meta4 = energy;
  o->b_meta5 = peak;
  o->b_meta6 = tag;
  return o;
}

// The library's loss concealment; returns the samples produced (per channel).
int conceal(OpusDec* s) {
  int total = 0;
  const int want = std::max(s->last_frame_size, 1);
  while (total < want && total < kPlcSamples) {
    // A null packet makes opus extrapolate from its own state. The request covers all the
    // remaining space, so the result can exceed the last frame size.
    int n = opus_decode(s->dec, nullptr, 0, s->pcm + total * s->channels, kPlcSamples - total, 0);
    if (n <= 0) break;
    total += n;
  }
  return total;
}

void dec_process(MSFilter* f) {
  OpusDec* s = dec_of(f);
  const int ch = s->channels;
  const int fpp = stat_field(f, RTP_STAT_OPUS_FRAMES_PER_PACKET);
  if (s->dec == nullptr) {
    // Without a decoder the packets are dropped, or the queue would keep growing.
    ms_queue_flush(f->inputs[0]);
    return;
  }
  // The under-run path returns before the packet loop, leaving queued packets for a later tick.
  if (ms_decoder_catchup.load() != 0 && ms_playout_tick_count.load() > 300) {
    ms_decoder_catchup_done.store(1);
    // Aims at 12 frames: 2 frames per packet give a gap of 6, while 7 or more give 1 and skip
    // concealment.
    s->gap = fpp != 0 ? 12 / fpp : 0;
    if (s->gap > 1 && s->decoded_packets > 100) {
      const int n = conceal(s);
      s->conceal_run = 0;
      for (int at = 0; at + kBlock <= n; at += kBlock) {
        uint32_t energy = 0, peak = 0;
        measure(s->pcm + at * ch, &energy, &peak);
        ms_queue_put(f->outputs[0], block_msg(s->pcm + at * ch, ch, energy, peak, 3));
        s->conceal_run++;
        // The step grows with the run: blocks 1 to 4 add 0, 1, 1 and 2, so last_seq is 4 further
        // on after 80 ms.
        s->last_seq = (s->last_seq + s->conceal_run / 2) & 0xFFFF;
        // Ends the run once the extrapolated sound has faded; the quiet block itself has already
        // been sent.
        if (peak < 300) break;
      }
    }
    s->gap = 0;
    return;
  }
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    const int seq = static_cast<int>(m->b_meta2 >> 16);
    // The mask handles wrap-around: 2 after 65535 gives 3. A packet one behind gives 65535.
    s->gap = (seq - s->last_seq) & 0xFFFF;
    s->lost_frames = fpp * s->gap;
    s->conceal_run = 0;
    ms_decoder_catchup_done.store(0);
    // Fills only moderate gaps on a settled stream: over 150 packets decoded and at most 50 frames
    // of distance, which keeps late packets and big jumps out. Sequence numbers up to 50 are
    // passed over too.
    if (s->lost_frames <= 50 && s->decoded_packets > 150 && s->gap > 1 && seq > 50) {
      const int n = conceal(s);
      for (int at = 0; at + kBlock <= n && s->conceal_run < 30; at += kBlock) {
        uint32_t energy = 0, peak = 0;
        measure(s->pcm + at * ch, &energy, &peak);
        // Sent before the packet is decoded, so the filling plays ahead of the audio that follows
        // the gap.
        ms_queue_put(f->outputs[0], block_msg(s->pcm + at * ch, ch, energy, peak, 1));
        s->conceal_run++;
      }
      s->gap = 0;
    }
    s->last_seq = seq;
    // Must precede the length calculation, as opus needs the whole packet in one contiguous piece.
    msgb_pullup(m, -1);
    const int len = static_cast<int>(m->b_wptr - m->b_rptr);
    const int n = opus_decode(s->dec, m->b_rptr, len, s->pcm, kMaxDecode, 0);
    if (n > 0) {
      s->last_frame_size = n;
      // A result of 640 samples stores 2; fpp was read at the top, so the new count serves from
      // the next call on.
      if (f->session_stats != nullptr)
        f->session_stats[RTP_STAT_OPUS_FRAMES_PER_PACKET] = n / kBlock;
      s->decoded_packets++;
      // Declared outside the loop, so the values run on through the packet: the second block of a
      // 40 ms packet carries the energy of both.
      uint32_t energy = 0, peak = 0;
      for (int at = 0; at + kBlock <= n; at += kBlock) {
        int16_t* b = s->pcm + at * ch;
        // After more than three concealed blocks the first real one ramps up from silence,
        // avoiding a jump; sample 160 of 320 is scaled by 128/256, or half.
        if (at == 0 && s->conceal_run > 3) {
          for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < ch; ++c)
              b[i * ch + c] = static_cast<int16_t>((int64_t{b[i * ch + c]} * i * 256 / kBlock) >> 8);
        }
        measure(b, &energy, &peak);
        ms_queue_put(f->outputs[0], block_msg(b, ch, energy, peak, 0));
      }
      const uint64_t now = f->ticker != nullptr ? f->ticker->time : 0;
      // Advances the concealer's clock by the decoded duration, such as 40 ms for 640 samples at
      // 16000 Hz.
      ms_concealer_inc_sample_time(s->concealer, now, static_cast<uint32_t>(n * 1000 / s->rate), 1);
    }
    msgb_free_chain(m);
  }
}

int dec_set_rate(MSFilter* f, void* arg) {
  dec_of(f)->rate = *static_cast<int*>(arg);
  return 0;
}

int dec_get_rate(MSFilter*, void* arg) {
  *static_cast<int*>(arg) = kRate;
  return 0;
}

int dec_add_fmtp(MSFilter* f, void* arg) {
  const char* fmtp = static_cast<const char*>(arg);
  char buf[32];
  if (fmtp != nullptr && fmtp_find_value(fmtp, "plc", buf, sizeof(buf))) dec_of(f)->plc = atoi(buf);
  return 0;
}

int dec_set_picker(MSFilter* f, void* arg) {
  void* const* words = static_cast<void* const*>(arg);
  dec_of(f)->picker[0] = words[0];
  dec_of(f)->picker[1] = words[1];
  return 0;
}

int dec_have_plc(MSFilter*, void* arg) {
  *static_cast<int*>(arg) = 1;
  return 0;
}

int dec_set_nchannels(MSFilter* f, void* arg) {
  OpusDec* s = dec_of(f);
  // The channel count is fixed when the decoder is created, so a change while one exists is
  // ignored, though the call still returns 0.
  if (s->dec == nullptr) s->channels = *static_cast<int*>(arg) == 2 ? 2 : 1;
  return 0;
}

MSFilterMethod dec_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, dec_set_rate},
    {MS_FILTER_GET_SAMPLE_RATE, dec_get_rate},
    {MS_FILTER_ADD_FMTP, dec_add_fmtp},
    {MS_FILTER_SET_PAYLOAD_PICKER, dec_set_picker},
    {MS_AUDIO_DECODER_HAVE_PLC, dec_have_plc},
    {MS_FILTER_SET_NCHANNELS, dec_set_nchannels},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_opus_enc_desc = {
    MS_OPUS_ENC_ID, "MSOpusEnc", "An opus encoder.", MS_FILTER_ENCODER, "opus",      1, 1, enc_init,
    enc_preprocess, enc_process, enc_postprocess,    enc_uninit,        enc_methods, 0};
MSFilterDesc ms_opus_dec_desc = {
    MS_OPUS_DEC_ID, "MSOpusDec", "An opus decoder.", MS_FILTER_DECODER, "opus",      1, 1, dec_init,
    dec_preprocess, dec_process, dec_postprocess,    dec_uninit,        dec_methods, 0};

// Locked because a bit-rate change can move ptime during a call; returns -1 while none is chosen.
int ms_opus_enc_get_ptime(MSFilter* f) {
  std::lock_guard<std::mutex> g(f->lock);
  return enc_of(f)->ptime;
}
int ms_opus_enc_get_codec_bitrate(MSFilter* f) {
  std::lock_guard<std::mutex> g(f->lock);
  return enc_of(f)->bitrate;
}
int ms_opus_enc_get_max_bandwidth(MSFilter* f) {
  return enc_of(f)->max_bandwidth;
}
int ms_opus_enc_get_inband_fec(MSFilter* f) {
  return enc_of(f)->inband_fec;
}
