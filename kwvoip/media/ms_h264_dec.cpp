// MSH264Dec: RFC 3984 payloads to access units, an Annex B bitstream with emulation
// prevention, libavcodec's H.264 decoder, pictures out; or the bitstream to an external
// decoder of the call.
#include "kwvoip/media/ms_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>

#include "kwvoip/media/h264_packer.h"
#include "kwvoip/rtp/payload.h"

// Size of the latest picture taller than 10 lines. Every decoder of this kind writes the same two
// variables, so with several running the last one to output wins.
int ms_video_decoded_width = 0;
int ms_video_decoded_height = 0;

namespace {

// State of one decoder. The sps and pps slots own their messages and are filled from the fmtp line
// or from the stream; either may be null at any time.
struct H264DecState {
  MSDecodedPictures pictures;
  msgb* sps;
  msgb* pps;
  H264Packer unpacker;
  AVCodecContext* av_context;
  uint8_t* bitstream;
  int bitstream_size;
  uint64_t packet_num;
  uint64_t last_query_packets;
  int ticks_since_output;
  MSH264ExternalDecoder external;
  AVFrame* frame;
  AVPacket* packet;
  bool first_packet_seen;
};

const AVCodec* h264_codec() { return avcodec_find_decoder(AV_CODEC_ID_H264); }

// Leaves av_context null on failure. decode tests for that and drops its input, so the filter
// keeps running without a codec.
void open_codec(H264DecState* s) {
  const AVCodec* codec = h264_codec();
  if (codec == nullptr) return;
  s->av_context = avcodec_alloc_context3(codec);
  if (s->av_context == nullptr) return;
  if (avcodec_open2(s->av_context, codec, nullptr) != 0) {
    avcodec_free_context(&s->av_context);
    return;
  }
  s->av_context->error_concealment = FF_EC_DEBLOCK;
  s->av_context->err_recognition = AV_EF_AGGRESSIVE;
}

void close_codec(H264DecState* s) {
  if (s->av_context != nullptr) avcodec_free_context(&s->av_context);
}

void dec_init(MSFilter* f) {
  auto* s = new H264DecState{};
  h264_packer_init(&s->unpacker);
  s->bitstream_size = 65536;
  s->bitstream = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(s->bitstream_size)));
  // Starts above the 300-tick limit of dec_keyframe_query, so a query made before the first
  // picture asks for a key frame.
  s->ticks_since_output = 999;
  s->frame = av_frame_alloc();
  s->packet = av_packet_alloc();
  open_codec(s);
  f->data = s;
}

void dec_uninit(MSFilter* f) {
  auto* s = static_cast<H264DecState*>(f->data);
  close_codec(s);
  h264_packer_uninit(&s->unpacker);
  ms_decoded_pictures_free(&s->pictures);
  if (s->sps != nullptr) msgb_free(s->sps);
  if (s->pps != nullptr) msgb_free(s->pps);
  av_free(s->bitstream);
  av_frame_free(&s->frame);
  av_packet_free(&s->packet);
  delete s;
}

bool same_unit(const msgb* a, const msgb* b) {
  const int la = msgb_len(a);
  return la == msgb_len(b) && memcmp(a->b_rptr, b->b_rptr, static_cast<size_t>(la)) == 0;
}

// Keeps a copy of an SPS or PPS; true when it replaced a different one.
bool update_parameter_set(msgb** slot, msgb* unit) {
  if (*slot != nullptr && same_unit(*slot, unit)) return false;
  // Filling an empty slot reports no change, so the first set, or a PPS stored after its slot was
  // emptied, does not by itself cause a reopen.
  const bool changed = *slot != nullptr;
  if (*slot != nullptr) msgb_free(*slot);
  *slot = msgb_copy(unit);
  return changed;
}

// Writes the access unit as Annex B; returns its length (-1 when past the cap). Sets
// |reopen| when a parameter set changed.
int build_bitstream(H264DecState* s, MSQueue* nalus, bool* reopen) {
  // Every way out of this function leaves |nalus| empty, by draining or by flushing, so no unit
  // carries over into the next access unit.
  int len = 0;
  bool first = true;
  while (msgb* m = ms_queue_get(nalus)) {
    msgb_pullup(m, -1);
    const int sz = msgb_len(m);
    if (sz <= 0) {
      msgb_free(m);
      continue;
    }
    // Escaping can grow a body by half: room for the worst case plus the start code.
    const int need = sz + sz / 2 + 100;
    // The writes below have no bounds checks of their own and rely on this one. A 1000-byte unit
    // needs 1600 bytes; the buffer grows to len + need and keeps that size for later access units.
    if (s->bitstream_size - len < need) {
      const int grown = len + need;
      if (grown > MS_VIDEO_MAX_UNIT_BYTES) {
        msgb_free(m);
        ms_queue_flush(nalus);
        return -1;
      }
      auto* nb = static_cast<uint8_t*>(av_realloc(s->bitstream, static_cast<size_t>(grown)));
      // A failed av_realloc leaves the old block allocated, so s->bitstream is still valid and
      // still owned by the state.
      if (nb == nullptr) {
        msgb_free(m);
        ms_queue_flush(nalus);
        return -1;
      }
      s->bitstream = nb;
      s->bitstream_size = grown;
    }
    const uint8_t* src = m->b_rptr;
    uint8_t* dst = s->bitstream + len;
    // A unit that already has a four-byte start code is copied as it stands, with neither the
    // parameter-set handling nor the escaping below.
    if (sz >= 4 && src[0] == 0 && src[1] == 0 && src[2] == 0 && src[3] == 1) {
      memcpy(dst, src, static_cast<size_t>(sz));
      len += sz;
      first = false;
      msgb_free(m);
      continue;
    }
    const uint8_t type = src[0] & 0x1F;
    if (type == 7) {
      if (update_parameter_set(&s->sps, m)) {
        // The stored PPS went with the SPS just replaced. Emptying the slot also holds back the
        // external callback until another PPS arrives.
        if (s->pps != nullptr) msgb_free(s->pps);
        s->pps = nullptr;
        *reopen = true;
      }
    } else if (type == 8) {
      if (update_parameter_set(&s->pps, m)) *reopen = true;
    }
    uint8_t* w = dst;
    *w++ = 0;
    *w++ = 0;
    // The first unit and the parameter sets get the four-byte start code 00 00 00 01, the others
    // the three-byte 00 00 01.
    if (first || type == 7 || type == 8) *w++ = 0;
    *w++ = 1;
    *w++ = src[0];
    const uint8_t* p = src + 1;
    const uint8_t* end = src + sz;
    while (end - p > 3) {
      if (p[0] == 0 && p[1] == 0 && p[2] < 3) {
        *w++ = 0;
        *w++ = 0;
        *w++ = 3;
        p += 2;
      } else {
        *w++ = *p++;
      }
    }
    while (p < end) *w++ = *p++;
    len += static_cast<int>(w - dst);
    first = false;
    msgb_free(m);
  }
  return len;
}

void output_frame(MSFilter* f, H264DecState* s, AVFrame* fr) {
  msgb* m = ms_decoded_picture(&s->pictures, fr);
  if (m == nullptr) return;
  // Smaller pictures are still output; only the published size ignores them.
  if (fr->height > 10) {
    ms_video_decoded_width = fr->width;
    ms_video_decoded_height = fr->height;
  }
  ms_queue_put(f->outputs[0], m);
  s->ticks_since_output = 0;
}

// Decodes one Annex B access unit: each picture the codec gives back is output.
void decode(MSFilter* f, H264DecState* s, int len) {
  if (s->av_context == nullptr || len <= 0) return;
  // libavcodec reads up to the padding past the end.
  uint8_t* buf = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (buf == nullptr) return;
  memcpy(buf, s->bitstream, static_cast<size_t>(len));
  memset(buf + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // On success the packet owns buf and av_packet_unref releases it, so buf is freed by hand only
  // on failure. This is also why the data is copied: s->bitstream must survive for reuse.
  if (av_packet_from_data(s->packet, buf, len) != 0) {
    av_free(buf);
    return;
  }
  if (avcodec_send_packet(s->av_context, s->packet) == 0) {
    // One packet may give no picture or several, so the codec is read until it has nothing ready.
    while (avcodec_receive_frame(s->av_context, s->frame) == 0) {
      output_frame(f, s, s->frame);
      av_frame_unref(s->frame);
    }
  }
  av_packet_unref(s->packet);
}

void handle_access_unit(MSFilter* f, H264DecState* s, MSQueue* nalus) {
  bool reopen = false;
  const int len = build_bitstream(s, nalus, &reopen);
  if (len <= 0) return;
  // An enabled external decoder replaces libavcodec entirely: without a callback or without both
  // parameter sets the access unit is dropped. The pointers passed belong to this state, and the
  // next access unit overwrites the bitstream.
  if (s->external.enabled) {
    if (s->external.callback != nullptr && s->sps != nullptr && s->pps != nullptr)
      s->external.callback(s->sps->b_rptr, msgb_len(s->sps), s->pps->b_rptr, msgb_len(s->pps), s->bitstream, len);
    return;
  }
  // The reopen comes before decoding, so the access unit that brought the new set is the first one
  // the new context sees.
  if (reopen) {
    close_codec(s);
    open_codec(s);
  }
  decode(f, s, len);
}

void dec_process(MSFilter* f) {
  auto* s = static_cast<H264DecState*>(f->data);
  s->ticks_since_output++;
  MSQueue nalus;
  ms_queue_init(&nalus);
  while (msgb* im = ms_queue_get(f->inputs[0])) {
    if (!s->first_packet_seen) {
      s->first_packet_seen = true;
      // Sets known before the stream starts go through the unpacker ahead of the first payload,
      // stamped with its b_meta1, as if the peer had sent them. The slots are emptied because the
      // messages are handed over; build_bitstream stores copies again when the units come out.
      if (s->sps != nullptr && s->pps != nullptr) {
        msgb* sps = s->sps;
        msgb* pps = s->pps;
        s->sps = nullptr;
        s->pps = nullptr;
        sps->b_meta1 = pps->b_meta1 = im->b_meta1;
        sps->b_meta2 = pps->b_meta2 = 0;
        h264_packer_unpack(&s->unpacker, sps, &nalus);
        h264_packer_unpack(&s->unpacker, pps, &nalus);
      }
    }
    h264_packer_unpack(&s->unpacker, im, &nalus);
    if (!ms_queue_empty(&nalus)) handle_access_unit(f, s, &nalus);
    s->packet_num++;
  }
}

// Expects the SPS and the PPS in base64, separated by a comma. Both must decode to 1 to 256 bytes
// before either slot is touched, so a bad line keeps the earlier sets. dec_process replays the
// slots only before the first packet; sets given later are not injected into the stream.
int dec_add_fmtp(MSFilter* f, void* arg) {
  auto* s = static_cast<H264DecState*>(f->data);
  const char* fmtp = static_cast<const char*>(arg);
  char value[256];
  if (fmtp == nullptr || !fmtp_find_value(fmtp, "sprop-parameter-sets", value, sizeof(value))) return 0;
  char* comma = strchr(value, ',');
  if (comma == nullptr) return 0;
  *comma = '\0';
  const char* b64_pps = comma + 1;
  msgb* sps = msgb_alloc(256, 0);
  msgb* pps = msgb_alloc(256, 0);
  const size_t ls = b64_decode_buffer(value, strlen(value), sps->b_wptr, 256);
  const size_t lp = b64_decode_buffer(b64_pps, strlen(b64_pps), pps->b_wptr, 256);
  if (ls == 0 || lp == 0 || ls > 256 || lp > 256) {
    msgb_free(sps);
    msgb_free(pps);
    return 0;
  }
  sps->b_wptr += ls;
  pps->b_wptr += lp;
  if (s->sps != nullptr) msgb_free(s->sps);
  if (s->pps != nullptr) msgb_free(s->pps);
  s->sps = sps;
  s->pps = pps;
  return 0;
}

int dec_keyframe_query(MSFilter* f, void* arg) {
  auto* s = static_cast<H264DecState*>(f->data);
  // Writes 1 or nothing, so the caller must preset the int. The second test catches a stalled
  // stream: 40 packets at the previous query and still 40 now gives 1.
  if (s->ticks_since_output > 300 || s->packet_num == s->last_query_packets) *static_cast<int*>(arg) = 1;
  s->last_query_packets = s->packet_num;
  return 0;
}

int dec_set_external(MSFilter* f, void* arg) {
  auto* s = static_cast<H264DecState*>(f->data);
  s->external = *static_cast<MSH264ExternalDecoder*>(arg);
  return 0;
}

MSFilterMethod dec_methods[] = {
    {MS_FILTER_ADD_FMTP, dec_add_fmtp},
    {MS_H264_DEC_KEYFRAME_QUERY, dec_keyframe_query},
    {MS_H264_DEC_SET_EXTERNAL, dec_set_external},
    {0, nullptr},
};

}  // namespace

MSFilterDesc ms_h264_dec_desc = {MS_H264_DEC_ID, "MSH264Dec", "A H264 decoder based on ffmpeg project.",
                                 MS_FILTER_DECODER, "H264", 1, 1, dec_init, nullptr, dec_process, nullptr,
                                 dec_uninit, dec_methods, 0};
