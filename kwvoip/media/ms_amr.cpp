// The AMR-NB filters on opencore-amr: payloads are plain AMR storage-format frames (no CMR, no
// table of contents); quiet frames become the one-byte silence marker 0x7C, which the decoder
// turns into low noise. Mode and frames per packet follow the local network type.
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cstdlib>
#include <cstring>

#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_bufferizer.h"
#include "kwvoip/rtp/payload.h"

namespace {

// Read as a frame header, 0x7C gives type (0x7C >> 3) & 0x0F = 15, whose table entry is 0. The
// decoder must therefore test for the marker before it uses the table, or the byte would go to the
// library instead of becoming noise.
constexpr uint8_t kSilenceMarker = 0x7C;
// Header of the encoder's own comfort-noise frame: type 8, 5 bytes behind the header. The encoder
// filter sends the one-byte marker in its place.
constexpr uint8_t kComfortNoiseHeader = 0x44;
constexpr int kFrame = 160;
// Speech bytes behind the header byte, by frame type.
constexpr int kFrameBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};

// Process-wide: one call at a time.
int g_silence_threshold = 10;
// Whether the frame before was quiet, so that the first quiet frame after speech is still encoded
// and only the following ones are replaced.
int g_prev_silent = 0;

// The packet under construction (packet, len, frames) outlives a tick: frames gather here until
// frames_per_packet is reached. The largest frame is 32 bytes and at most 8 go into a packet, so
// 256 of the 1024 bytes are used.
struct AmrEnc {
  uint32_t ts = 0;
  int ptime = 20;
  int frames = 0;
  int len = 0;
  int codec_version = 0;
  int frames_per_packet = 4;
  int mode = 4;
  MSBufferizer bz;
  uint8_t packet[1024];
  void* enc = nullptr;
};

AmrEnc* enc_of(MSFilter* f) {
  return static_cast<AmrEnc*>(f->data);
}

void enc_init(MSFilter* f) {
  auto* s = new AmrEnc{};
  ms_bufferizer_init(&s->bz);
  // The argument 1 turns on the library's discontinuous transmission, which is why Encode can
  // return comfort-noise frames.
  s->enc = Encoder_Interface_init(1);
  f->data = s;
}

void enc_uninit(MSFilter* f) {
  AmrEnc* s = enc_of(f);
  if (s->enc != nullptr) Encoder_Interface_exit(s->enc);
  ms_bufferizer_uninit(&s->bz);
  delete s;
}

// Cuts the queued PCM into 160-sample frames (20 ms at 8 kHz), turns each into a marker or an AMR
// frame, and sends a packet once enough are collected. PCM short of a frame waits in the
// bufferizer for the next tick.
void enc_process(MSFilter* f) {
  AmrEnc* s = enc_of(f);
  ms_bufferizer_put_from_queue(&s->bz, f->inputs[0]);
  int16_t pcm[kFrame];
  while (ms_bufferizer_read(&s->bz, reinterpret_cast<uint8_t*>(pcm), sizeof(pcm)) ==
         static_cast<int>(sizeof(pcm))) {
    int sum = 0;
    for (int16_t v : pcm) sum += std::abs(static_cast<int>(v));
    // Compares the sum with threshold * 160 instead of dividing for the mean: at threshold 38 a
    // frame is quiet when its absolute samples add up to less than 6080.
    const int silent = sum < g_silence_threshold * kFrame ? 1 : 0;
    int n = 0;
    if (silent != 0 && g_prev_silent != 0) {
      s->packet[s->len] = kSilenceMarker;
      n = 1;
    } else if (s->enc != nullptr) {
      uint8_t frame[64];
      n = Encoder_Interface_Encode(s->enc, static_cast<Mode>(s->mode), pcm, frame, 0);
      // An encoder error also becomes a marker, so the frame still takes its 20 ms in the packet
      // and the timestamps stay in step.
      if (n <= 0 || frame[0] == kComfortNoiseHeader) {
        s->packet[s->len] = kSilenceMarker;
        n = 1;
      } else {
        memcpy(s->packet + s->len, frame, static_cast<size_t>(n));
      }
    } else {
      s->packet[s->len] = kSilenceMarker;
      n = 1;
    }
    g_prev_silent = silent;
    s->len += n;
    s->frames++;
    if (f->session_stats != nullptr) f->session_stats[MS_STAT_SENT_FRAMES]++;
    // Uses >= because ms_amr_enc_set_network_mode may lower frames_per_packet while a packet is
    // half full; the packet then leaves with the next frame.
    if (s->frames >= s->frames_per_packet) {
      msgb* o = msgb_alloc(s->len, 0);
      memcpy(o->b_wptr, s->packet, static_cast<size_t>(s->len));
      o->b_wptr += s->len;
      o->b_meta1 = s->ts;
      ms_queue_put(f->outputs[0], o);
      // Advanced after the packet is stamped, so a packet carries the time of its first sample:
      // with 4 frames per packet the stamps run 0, 640, 1280.
      s->ts += static_cast<uint32_t>(s->frames * kFrame);
      s->len = 0;
      s->frames = 0;
    }
  }
}

// Accepts 1 to 140 and rounds down to whole 20 ms frames: 50 becomes 40. Text after the digits is
// ignored; a rejected value leaves ptime as it was.
int set_ptime_text(AmrEnc* s, const char* v) {
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  if (end == v || n < 1 || n > 140) return -1;
  s->ptime = static_cast<int>(n - n % 20);
  return 0;
}

// A ptime ends the call with its own result, so newv is looked up only in an fmtp without one.
int enc_add_fmtp(MSFilter* f, void* arg) {
  const char* fmtp = static_cast<const char*>(arg);
  AmrEnc* s = enc_of(f);
  if (fmtp == nullptr) return 0;
  char buf[64];
  if (fmtp_find_value(fmtp, "ptime", buf, 30)) return set_ptime_text(s, buf);
  if (fmtp_find_value(fmtp, "newv", buf, sizeof(buf))) s->codec_version = atoi(buf);
  return 0;
}

int enc_add_attr(MSFilter* f, void* arg) {
  const char* text = static_cast<const char*>(arg);
  if (text == nullptr) return 0;
  const char* p = strstr(text, "ptime:");
  if (p == nullptr) return 0;
  return set_ptime_text(enc_of(f), p + 6);
}

MSFilterMethod enc_methods[] = {
    {MS_FILTER_ADD_FMTP, enc_add_fmtp},
    {MS_FILTER_ADD_ATTR, enc_add_attr},
    {0, nullptr},
};

// ------------------------------------------------------------------ decoder

struct AmrDec {
  void* dec = nullptr;
  uint32_t truncated = 0;  // packets whose last frame ran past the payload
};

AmrDec* dec_of(MSFilter* f) {
  return static_cast<AmrDec*>(f->data);
}

void dec_init(MSFilter* f) {
  auto* s = new AmrDec{};
  s->dec = Decoder_Interface_init();
  f->data = s;
}

void dec_uninit(MSFilter* f) {
  AmrDec* s = dec_of(f);
  if (s->dec != nullptr) Decoder_Interface_exit(s->dec);
  delete s;
}

// Takes one packet per tick and queues a separate 320-byte PCM block for each frame in it.
void dec_process(MSFilter* f) {
  AmrDec* s = dec_of(f);
  msgb* m = ms_queue_get(f->inputs[0]);
  if (m == nullptr) return;
  // The walk below uses plain pointers from b_rptr to b_wptr, so the payload must lie in one
  // piece.
  msgb_pullup(m, -1);
  const uint8_t* p = m->b_rptr;
  const uint8_t* end = m->b_wptr;
  int frames = 0;
  while (p < end) {
    msgb* o = msgb_alloc(kFrame * 2, 0);
    auto* out = reinterpret_cast<int16_t*>(o->b_wptr);
    if (*p == kSilenceMarker) {
      ms_noise_fill(out, kFrame, 2);
      p += 1;
    } else {
      // Header 0x3C is type 7: 1 + 31 = 32 bytes. Types without speech bytes still give size 1, so
      // the walk always advances.
      const int size = 1 + kFrameBytes[(*p >> 3) & 0x0F];
      if (end - p < size) {
        // A frame cut short by the payload's end: the walk stops here.
        s->truncated++;
        msgb_free(o);
        break;
      }
      // The library reads by its own size table: give it a padded copy of the frame.
      uint8_t frame[64] = {};
      memcpy(frame, p, static_cast<size_t>(size));
      if (s->dec != nullptr) {
        Decoder_Interface_Decode(s->dec, frame, out, 0);
      } else {
        // Without a decoder the frame becomes silence of the same length, which keeps the playout
        // timing.
        memset(out, 0, kFrame * 2);
      }
      p += size;
    }
    o->b_wptr += kFrame * 2;
    o->b_meta1 = 0;
    o->b_meta2 = 0;
    ms_queue_put(f->outputs[0], o);
    ++frames;
    // Rewritten after each frame, so it ends as the packet's frame count. The playout filter
    // chooses its targets by this slot only when its codec kind is opus.
    if (f->session_stats != nullptr) f->session_stats[RTP_STAT_OPUS_FRAMES_PER_PACKET] = frames;
  }
  msgb_free_chain(m);
}

}  // namespace

// The two null slots are preprocess and postprocess: the state lives from init to uninit, across
// any stop and restart of the graph.
MSFilterDesc ms_amr_nb_enc_desc = {MS_AMR_NB_ENC_ID,
                                   "MSAmrNbEnc",
                                   "AMR NB Encoder!",
                                   MS_FILTER_ENCODER,
                                   "AMR",
                                   1,
                                   1,
                                   enc_init,
                                   nullptr,
                                   enc_process,
                                   nullptr,
                                   enc_uninit,
                                   enc_methods,
                                   0};

MSFilterMethod amr_dec_methods[] = {{0, nullptr}};
MSFilterDesc ms_amr_nb_dec_desc = {MS_AMR_NB_DEC_ID,
                                   "MSAmrNbDec",
                                   "AMR NB Decoder!!",
                                   MS_FILTER_DECODER,
                                   "AMR",
                                   1,
                                   1,
                                   dec_init,
                                   nullptr,
                                   dec_process,
                                   nullptr,
                                   dec_uninit,
                                   amr_dec_methods,
                                   0};

// Needs the state made by enc_init. Trades delay against packet rate: type 1 packs 8 frames of 16
// bytes (128 bytes every 160 ms), type 3 sends one 27-byte frame every 20 ms. The silence
// threshold is process-wide and changes for every encoder.
void ms_amr_enc_set_network_mode(MSFilter* f, int local_net_type, int /*video_call*/, int plus86) {
  AmrEnc* s = enc_of(f);
  switch (local_net_type) {
    case 1:
      g_silence_threshold = 45;
      s->frames_per_packet = 8;
      s->mode = 2;
      break;
    case 2:
      g_silence_threshold = 38;
      s->frames_per_packet = plus86 != 0 ? 6 : 4;
      s->mode = 5;
      break;
    case 3:
      g_silence_threshold = 28;
      s->frames_per_packet = 1;
      s->mode = 6;
      break;
    default:
      g_silence_threshold = 38;
      s->frames_per_packet = 4;
      s->mode = 2;
      break;
  }
}

int ms_amr_enc_get_mode(MSFilter* f) {
  return enc_of(f)->mode;
}
int ms_amr_enc_get_frames_per_packet(MSFilter* f) {
  return enc_of(f)->frames_per_packet;
}
uint32_t ms_amr_dec_get_truncated(MSFilter* f) {
  return dec_of(f)->truncated;
}

// Holds each random value for 8 samples, which makes the noise duller than a new value per sample.
// Level 2 gives -4 to 3, level 6 gives -12 to 11. Level must be above 0, since it forms the
// divisor, and a remainder of count below 8 is left unwritten for the caller.
void ms_noise_fill(int16_t* samples, int count, int level) {
  const int span = 4 * level;
  for (int i = 0; i + 8 <= count; i += 8) {
    const auto v =
        static_cast<int16_t>(rand() % span - 2 * level);  // NOLINT: the C library's generator
    for (int k = 0; k < 8; ++k) samples[i + k] = v;
  }
}
