// The speex filters: narrowband, wideband or ultra-wideband by rate, several 20 ms frames per
// packet ended by the library's terminator; the decoder is a pump that conceals up to ten
// missing frames when asked to.
#include <speex/speex.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_bufferizer.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/payload.h"

namespace {

// Encodes and decodes Speex audio in 20 ms frames, with the codec mode picked by sample rate and
// narrowband as the fallback. Setters and fmtp parsers store settings that are read when the
// preprocess step opens the codec, except that a new bit-rate limit also reaches a running
// encoder. The encoder gathers PCM in a bufferizer until a packet's worth is there. The decoder
// splits packets into frames again and keeps a due time on the ticker's clock, which tells it when
// a frame is missing.
const SpeexMode* mode_for_rate(int rate) {
  if (rate == 16000) return &speex_wb_mode;
  if (rate == 32000) return &speex_uwb_mode;
  return &speex_nb_mode;
}

// ------------------------------------------------------------------ encoder

struct SpeexEnc {
  int rate = 16000;
  int bitrate = -1;
  // Includes the IP, UDP and RTP headers; zero or less means no limit.
  int max_network_bitrate = -1;
  int network_bitrate = -1;
  int asked_bitrate = -1;  // what the encoder was last asked for
  int ptime = 20;
  // 0 is off, 1 is VBR with DTX, 2 is VAD with DTX.
  int vbr = 0;
  int cng = 0;
  // After enc_preprocess, a narrowband mode from 1 to 8, or the quality at the higher rates.
  int mode = -1;
  int frame_size = 0;
  void* enc = nullptr;
  uint32_t ts = 0;
  MSBufferizer bz;
  SpeexBits bits;
};

SpeexEnc* enc_of(MSFilter* f) {
  return static_cast<SpeexEnc*>(f->data);
}

void enc_init(MSFilter* f) {
  auto* s = new SpeexEnc{};
  ms_bufferizer_init(&s->bz);
  speex_bits_init(&s->bits);
  f->data = s;
}

void enc_uninit(MSFilter* f) {
  SpeexEnc* s = enc_of(f);
  if (s->enc != nullptr) speex_encoder_destroy(s->enc);
  speex_bits_destroy(&s->bits);
  ms_bufferizer_uninit(&s->bz);
  delete s;
}

// Under the filter lock (or before the graph runs).
void apply_bitrate(SpeexEnc* s) {
  // The limit stays stored, and enc_preprocess applies it once the codec exists.
  if (s->enc == nullptr) return;
  const int ptime = s->ptime > 0 ? s->ptime : 20;
  const int p = 1000 / ptime > 0 ? 1000 / ptime : 1;
  if (s->max_network_bitrate > 0) {
    // Takes the 40 header bytes (IP 20, RTP 12, UDP 8) off each packet. A limit of 32000 bit/s at
    // 20 ms is 50 packets of 80 bytes, which leaves 40 bytes, or 16000 bit/s, for the codec.
    int br = static_cast<int>((s->max_network_bitrate / (8.0 * p) - 20 - 12 - 8) * 8 * p);
    s->asked_bitrate = br;
    speex_encoder_ctl(s->enc, SPEEX_SET_BITRATE, &br);
  }
  // The codec settles on a rate it supports, so the real one is read back before the headers are
  // added: 15000 bit/s at 20 ms is 37 whole bytes, plus 40, times 400, or 30800.
  speex_encoder_ctl(s->enc, SPEEX_GET_BITRATE, &s->bitrate);
  s->network_bitrate = ((s->bitrate / (8 * p)) + 40) * 8 * p;
}

void enc_preprocess(MSFilter* f) {
  SpeexEnc* s = enc_of(f);
  // The fallback is written back, so enc_get_rate reports 8000 too.
  if (s->rate != 8000 && s->rate != 16000 && s->rate != 32000) s->rate = 8000;
  s->enc = speex_encoder_init(mode_for_rate(s->rate));
  if (s->enc == nullptr) return;
  int on = 1;
  if (s->vbr == 1) {
    speex_encoder_ctl(s->enc, SPEEX_SET_VBR, &on);
    speex_encoder_ctl(s->enc, SPEEX_SET_DTX, &on);
  } else if (s->vbr == 2) {
    speex_encoder_ctl(s->enc, SPEEX_SET_VAD, &on);
    speex_encoder_ctl(s->enc, SPEEX_SET_DTX, &on);
  } else if (s->cng == 1) {
    speex_encoder_ctl(s->enc, SPEEX_SET_VAD, &on);
  }
  if (s->rate == 8000) {
    static const int kNbRates[9] = {0, 2150, 5950, 8000, 11000, 15000, 18200, 24600, 3950};
    // The default -1 and an unusable fmtp mode both end up here as mode 3, which is 8000 bit/s.
    if (s->mode < 1 || s->mode > 8) s->mode = 3;
    int br = kNbRates[s->mode];
    s->asked_bitrate = br;
    speex_encoder_ctl(s->enc, SPEEX_SET_BITRATE, &br);
  } else {
    const int lo = f->local_net_type != nullptr ? *f->local_net_type : 2;
    const int re = f->remote_net_type != nullptr ? *f->remote_net_type : 2;
    // An unset net type counts as 2, so the quality is 5 unless either side is below 2. A mode
    // from fmtp is overwritten next.
    int q = (lo >= 2 && re >= 2) ? 5 : 8;
    s->mode = q;
    if (f->session_stats != nullptr) f->session_stats[MS_STAT_SPEEX_QUALITY] = q;
    speex_encoder_ctl(s->enc, SPEEX_SET_QUALITY, &q);
  }
  {
    std::lock_guard<std::mutex> g(f->lock);
    // Comes after the mode or quality is set, so a network limit overrides both.
    apply_bitrate(s);
  }
  speex_encoder_ctl(s->enc, SPEEX_GET_FRAME_SIZE, &s->frame_size);
}

void enc_postprocess(MSFilter* f) {
  SpeexEnc* s = enc_of(f);
  if (s->enc != nullptr) speex_encoder_destroy(s->enc);
  s->enc = nullptr;
  s->frame_size = 0;
}

void enc_process(MSFilter* f) {
  SpeexEnc* s = enc_of(f);
  std::lock_guard<std::mutex> g(f->lock);
  int frames;
  // 60 ms gives three frames; below 20 ms it is one, or four when ICE is in use. The cap of 7 is
  // 140 ms, the longest ptime enc_add_attr accepts.
  if (s->ptime >= 20) {
    frames = s->ptime / 20;
  } else {
    frames = (f->ice_in_use != nullptr && *f->ice_in_use != 0) ? 4 : 1;
  }
  if (frames < 1) frames = 1;
  if (frames > 7) frames = 7;
  ms_bufferizer_put_from_queue(&s->bz, f->inputs[0]);
  if (s->frame_size <= 0 || s->enc == nullptr) return;
  const int fs = s->frame_size;
  const int bytes = frames * fs * 2;
  auto* pcm = static_cast<int16_t*>(malloc(static_cast<size_t>(bytes)));
  // Samples short of a full packet stay in the bufferizer for the next tick.
  while (ms_bufferizer_read(&s->bz, reinterpret_cast<uint8_t*>(pcm), bytes) == bytes) {
    speex_bits_reset(&s->bits);
    for (int i = 0; i < frames; ++i) {
      speex_encode_int(s->enc, pcm + i * fs, &s->bits);
      s->ts += static_cast<uint32_t>(fs);
      if (f->session_stats != nullptr) f->session_stats[MS_STAT_SENT_FRAMES]++;
    }
    speex_bits_insert_terminator(&s->bits);
    msgb* o = msgb_alloc(bytes, 0);
    int n = speex_bits_write(&s->bits, reinterpret_cast<char*>(o->b_wptr), bytes);
    o->b_wptr += n;
    // The start of the last frame in the packet: three frames at 16000 Hz leave ts at 960, so the
    // first packet is stamped 640.
    o->b_meta1 = s->ts - static_cast<uint32_t>(fs);
    ms_queue_put(f->outputs[0], o);
  }
  free(pcm);
}

// Read by enc_preprocess, so a running encoder isn't changed.
int enc_set_rate(MSFilter* f, void* arg) {
  enc_of(f)->rate = *static_cast<int*>(arg);
  return 0;
}

int enc_get_rate(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = enc_of(f)->rate;
  return 0;
}

int enc_set_bitrate(MSFilter* f, void* arg) {
  SpeexEnc* s = enc_of(f);
  std::lock_guard<std::mutex> g(f->lock);
  s->max_network_bitrate = *static_cast<int*>(arg);
  apply_bitrate(s);
  return 0;
}

// The rate on the wire with headers, or -1 until a codec has been opened.
int enc_get_bitrate(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = enc_of(f)->network_bitrate;
  return 0;
}

// Frames are 20 ms long, so 30 becomes 40, while 40 and 0 stay.
int round_up_20(int v) {
  return v % 20 != 0 ? v + 20 - v % 20 : v;
}

// The "mode" value: at least two characters, quoted or bare; -1 when unusable.
int parse_mode(const char* v) {
  if (strlen(v) < 2) return -2;  // not read
  // A leading 0 ends the parse, and 0 is outside 1 to 8, so enc_preprocess turns it into mode 3 at
  // 8000 Hz.
  if (v[0] == '0' || (v[0] == '"' && v[1] == '0')) return 0;
  const char* p = v[0] == '"' ? v + 1 : v;
  char* end = nullptr;
  long n = strtol(p, &end, 10);
  if (end == p || n < 0 || n > 1000) return -1;
  return static_cast<int>(n);
}

int enc_add_fmtp(MSFilter* f, void* arg) {
  const char* fmtp = static_cast<const char*>(arg);
  SpeexEnc* s = enc_of(f);
  if (fmtp == nullptr) return 0;
  char buf[64];
  if (fmtp_find_value(fmtp, "vbr", buf, sizeof(buf))) {
    // Looked for inside the value, so quotes around it don't matter.
    if (strstr(buf, "off") != nullptr) {
      s->vbr = 0;
    } else if (strstr(buf, "on") != nullptr) {
      s->vbr = 1;
    } else if (strstr(buf, "vad") != nullptr) {
      s->vbr = 2;
    }
  }
  if (fmtp_find_value(fmtp, "cng", buf, sizeof(buf))) {
    if (strstr(buf, "off") != nullptr) {
      s->cng = 0;
    } else if (strstr(buf, "on") != nullptr) {
      s->cng = 1;
    }
  }
  if (fmtp_find_value(fmtp, "mode", buf, sizeof(buf))) {
    int m = parse_mode(buf);
    if (m != -2) s->mode = m;
  }
  if (fmtp_find_value(fmtp, "ptime", buf, sizeof(buf))) s->ptime = round_up_20(atoi(buf));
  return 0;
}

int enc_add_attr(MSFilter* f, void* arg) {
  const char* text = static_cast<const char*>(arg);
  if (text == nullptr) return 0;
  const char* p = strstr(text, "ptime:");
  if (p == nullptr) return 0;
  char* end = nullptr;
  long v = strtol(p + 6, &end, 10);
  // Takes 10 to 140 in steps of 10; with anything else ptime keeps its value.
  if (end == p + 6 || v < 10 || v > 140 || v % 10 != 0) return 0;
  enc_of(f)->ptime = round_up_20(static_cast<int>(v));
  return 0;
}

MSFilterMethod enc_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, enc_set_rate},
    {MS_FILTER_GET_SAMPLE_RATE, enc_get_rate},
    {MS_FILTER_SET_BITRATE, enc_set_bitrate},
    {MS_FILTER_GET_BITRATE, enc_get_bitrate},
    {MS_FILTER_ADD_FMTP, enc_add_fmtp},
    {MS_FILTER_ADD_ATTR, enc_add_attr},
    {0, nullptr},
};

// ------------------------------------------------------------------ decoder

struct SpeexDec {
  int rate = 16000;
  int penh = 1;
  int frame_size = 320;
  uint64_t next_plc = 0;  // ticker ms; 0 = none
  int plc_count = 0;
  uint8_t plc = 0;
  void* dec = nullptr;
  SpeexBits bits;
};

SpeexDec* dec_of(MSFilter* f) {
  return static_cast<SpeexDec*>(f->data);
}

void dec_init(MSFilter* f) {
  auto* s = new SpeexDec{};
  speex_bits_init(&s->bits);
  f->data = s;
}

void dec_uninit(MSFilter* f) {
  SpeexDec* s = dec_of(f);
  if (s->dec != nullptr) speex_decoder_destroy(s->dec);
  speex_bits_destroy(&s->bits);
  delete s;
}

void dec_preprocess(MSFilter* f) {
  SpeexDec* s = dec_of(f);
  s->dec = speex_decoder_init(mode_for_rate(s->rate));
  if (s->dec == nullptr) return;
  speex_decoder_ctl(s->dec, SPEEX_GET_FRAME_SIZE, &s->frame_size);
  if (s->penh == 1) {
    int on = 1;
    speex_decoder_ctl(s->dec, SPEEX_SET_ENH, &on);
  }
  // Concealment can't start until a first frame has been decoded.
  s->next_plc = 0;
}

void dec_postprocess(MSFilter* f) {
  SpeexDec* s = dec_of(f);
  if (s->dec != nullptr) speex_decoder_destroy(s->dec);
  s->dec = nullptr;
}

// Has to run on ticks without input too, as that is when a missing frame shows.
void dec_process(MSFilter* f) {
  SpeexDec* s = dec_of(f);
  MSQueue* in = f->inputs[0];
  if (s->dec == nullptr) {
    if (in != nullptr) ms_queue_flush(in);
    return;
  }
  const uint64_t now = f->ticker != nullptr ? f->ticker->time : 0;
  const int bytes = s->frame_size * 2;
  int decoded = 0;
  // Checked between packets, so the packet that reaches five frames is still finished; the rest
  // waits for the next tick.
  while (in != nullptr && decoded < 5) {
    msgb* m = ms_queue_get(in);
    if (m == nullptr) break;
    msgb_pullup(m, -1);
    speex_bits_read_from(&s->bits, reinterpret_cast<const char*>(m->b_rptr),
                         static_cast<int>(m->b_wptr - m->b_rptr));
    // A tail of ten bits or fewer isn't tried as a frame; that covers the terminator, which fills
    // up the last byte.
    while (speex_bits_remaining(&s->bits) > 10) {
      msgb* o = msgb_alloc(bytes, 0);
      msgb_copy_meta(m, o);
      if (speex_decode_int(s->dec, &s->bits, reinterpret_cast<spx_int16_t*>(o->b_wptr)) != 0) {
        // A frame that fails may have consumed no bits: the rest of this packet is dropped.
        msgb_free(o);
        break;
      }
      o->b_wptr += bytes;
      o->b_meta4 = 0;
      o->b_meta5 = 0;
      if (f->outputs[0] != nullptr) {
        ms_queue_put(f->outputs[0], o);
      } else {
        msgb_free(o);
      }
      ++decoded;
      // The first frame sets the clock: three frames decoded at 1000 ms put the next due time at
      // 1060.
      if (s->next_plc == 0) s->next_plc = now;
      s->next_plc += 20;
      s->plc_count = 0;
    }
    msgb_free_chain(m);
  }
  if (s->plc != 0 && s->next_plc != 0 && now >= s->next_plc) {
    msgb* o = msgb_alloc(bytes, 0);
    // Null bits make the decoder extrapolate a lost frame from its own state.
    speex_decode_int(s->dec, nullptr, reinterpret_cast<spx_int16_t*>(o->b_wptr));
    o->b_wptr += bytes;
    o->b_meta2 |= 4;
    if (f->outputs[0] != nullptr) {
      ms_queue_put(f->outputs[0], o);
    } else {
      msgb_free(o);
    }
    s->next_plc += 20;
    // Ten in a row are 200 ms; after that nothing is made up until a real frame sets the clock
    // again.
    if (++s->plc_count >= 10) s->next_plc = 0;
  }
}

int dec_set_rate(MSFilter* f, void* arg) {
  dec_of(f)->rate = *static_cast<int*>(arg);
  return 0;
}

int dec_get_rate(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = dec_of(f)->rate;
  return 0;
}

int dec_add_fmtp(MSFilter* f, void* arg) {
  const char* fmtp = static_cast<const char*>(arg);
  char buf[32];
  if (fmtp != nullptr && fmtp_find_value(fmtp, "plc", buf, sizeof(buf)))
    dec_of(f)->plc = static_cast<uint8_t>(atoi(buf));
  return 0;
}

MSFilterMethod dec_methods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, dec_set_rate},
    {MS_FILTER_GET_SAMPLE_RATE, dec_get_rate},
    {MS_FILTER_ADD_FMTP, dec_add_fmtp},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_speex_enc_desc = {MS_SPEEX_ENC_ID,
                                  "MSSpeexEnc",
                                  "The free and wonderful speex codec",
                                  MS_FILTER_ENCODER,
                                  "speex",
                                  1,
                                  1,
                                  enc_init,
                                  enc_preprocess,
                                  enc_process,
                                  enc_postprocess,
                                  enc_uninit,
                                  enc_methods,
                                  0};
MSFilterDesc ms_speex_dec_desc = {MS_SPEEX_DEC_ID,
                                  "MSSpeexDec",
                                  "The free and wonderful speex codec",
                                  MS_FILTER_DECODER,
                                  "speex",
                                  1,
                                  1,
                                  dec_init,
                                  dec_preprocess,
                                  dec_process,
                                  dec_postprocess,
                                  dec_uninit,
                                  dec_methods,
                                  MS_FILTER_IS_PUMP};

// The rate requested, not the one the codec chose. At 16000 and 32000 Hz without a network limit
// it isn't set, since only the quality is.
int ms_speex_enc_get_codec_bitrate(MSFilter* f) {
  return enc_of(f)->asked_bitrate;
}
int ms_speex_enc_get_mode(MSFilter* f) {
  return enc_of(f)->mode;
}
// The stored value, which packets may not follow: 200 from fmtp is kept, but enc_process packs at
// most 140 ms.
int ms_speex_enc_get_ptime(MSFilter* f) {
  return enc_of(f)->ptime;
}
