// The older video codecs through libavcodec: encoders for H.263 (RFC 4629 and RFC 2190 mode A
// payloads), MPEG-4 part 2, Snow and JPEG (RFC 2435), and their decoders (with MJPEG whole
// pictures). libavcodec 5.x is driven with send/receive calls, one picture per call pair.
#include "kwvoip/media/ms_ffmpeg_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/ms_video.h"
#include "kwvoip/rtp/payload.h"

namespace {

// ---------------------------------------------------------------- encoders

struct VideoStarter {
  // Ticker time in milliseconds at which the next forced intra picture is due; 0 means none is
  // scheduled.
  uint64_t next_time;
  // How many scheduled intra pictures have come due; enc_process clears the schedule after the
  // second.
  int count;
};

// Settings and run state of one encoder filter. The setters change the settings at any time, but
// the codec context takes them over only in enc_open, so a change made while running waits for the
// next open.
struct FfmpegEncState {
  // Null while the filter is stopped or when opening failed; enc_process then drops its pictures.
  AVCodecContext* av_context;
  // The kind the filter was created for. It picks the payload format in enc_process and can differ
  // from the codec really opened, which is last_codec.
  AVCodecID codec;
  MSVideoSize vsize;
  // Byte limit handed to the payload splitters; some of them add their payload header on top of
  // it.
  int mtu;
  // Set from the fmtp "profile" value; for the H.263 kinds, nonzero selects H.263+ and 0 plain
  // H.263.
  int profile;
  float fps;
  int maxbr;
  int qmin;
  // Packets produced since the last open. It serves as the next picture's pts, and 0 marks the
  // first packet, which starts the intra schedule.
  uint64_t framenum;
  // A one-shot request for an intra picture, cleared by the picture that serves it.
  bool req_vfu;
  VideoStarter starter;
  bool started_once;  // a codec was chosen at a start
  AVCodecID last_codec;
  AVFrame* frame;
  AVPacket* pkt;
};

bool is_h263_kind(AVCodecID c) { return c == AV_CODEC_ID_H263 || c == AV_CODEC_ID_H263P; }

// Tells whether the size table must keep to the H.263+ choices. After a start the answer follows
// the codec actually opened, not the kind of the filter.
bool is_h263p(const FfmpegEncState* s) {
  // Before the first start the H.263 kinds count as H.263+.
  if (!s->started_once) return s->codec == AV_CODEC_ID_H263P || s->codec == AV_CODEC_ID_H263;
  return s->last_codec == AV_CODEC_ID_H263P;
}

bool is_h263(const FfmpegEncState* s) { return s->started_once && s->last_codec == AV_CODEC_ID_H263; }

// Derives picture size, frame rate and lowest quantizer from maxbr by walking the tiers from the
// top, so the order of the tests matters. For example, 500000 fails the 512000 test and lands on
// 352x288 at 17 fps with qmin 3.
void choose_size(FfmpegEncState* s) {
  const int b = s->maxbr;
  const bool p = is_h263p(s);
  if (b >= 1024000 && !p) {
    s->vsize = {800, 600};
    s->fps = 25;
  } else if (b >= 800000 && !p) {
    s->vsize = {640, 480};
    s->fps = 25;
  } else if (b >= 512000) {
    s->vsize = {352, 288};
    s->fps = 25;
  } else if (b >= 256000) {
    s->vsize = {352, 288};
    s->fps = 17;
    s->qmin = 3;
  } else if (b >= 170000 && !p && !is_h263(s)) {
    s->vsize = {320, 240};
    s->fps = 15;
    s->qmin = 3;
  } else if (b >= 128000) {
    s->vsize = {176, 144};
    s->fps = 10;
    s->qmin = 3;
  } else if (b >= 64000) {
    s->vsize = {176, 144};
    s->fps = s->codec == AV_CODEC_ID_SNOW ? 7 : 5;
    s->qmin = s->codec == AV_CODEC_ID_SNOW ? 4 : 5;
  } else {
    s->vsize = {176, 144};
    s->fps = 5;
    s->qmin = 5;
  }
}

// Shared constructor of all encoder kinds. It allocates the reusable frame and packet but opens no
// codec; that waits for enc_preprocess, when the settings are known.
void enc_init_common(MSFilter* f, AVCodecID codec) {
  auto* s = new FfmpegEncState{};
  s->codec = codec;
  s->vsize = {352, 288};
  // The two bytes held back make room for the payload header that ms_rfc4629_split puts in front
  // of a full-size follow-on chunk.
  s->mtu = ms_get_payload_max_size() - 2;
  s->fps = 15;
  s->maxbr = 500000;
  s->qmin = 2;
  s->last_codec = codec;
  s->frame = av_frame_alloc();
  s->pkt = av_packet_alloc();
  f->data = s;
}

void h263_init(MSFilter* f) { enc_init_common(f, AV_CODEC_ID_H263P); }
void h263old_init(MSFilter* f) { enc_init_common(f, AV_CODEC_ID_H263); }
void mpeg4_enc_init(MSFilter* f) { enc_init_common(f, AV_CODEC_ID_MPEG4); }
void snow_enc_init(MSFilter* f) { enc_init_common(f, AV_CODEC_ID_SNOW); }
void mjpeg_enc_init(MSFilter* f) { enc_init_common(f, AV_CODEC_ID_MJPEG); }


// Builds and opens a codec context from the current settings. It overwrites av_context without
// freeing it, so an open context must go through enc_close first. On failure it leaves av_context
// null and the filter keeps running without output.
void enc_open(FfmpegEncState* s) {
  AVCodecID id = s->codec;
  // The kind of filter fixes the payload format, while the profile decides which of the two H.263
  // encoders is opened.
  if (is_h263_kind(id)) id = s->profile != 0 ? AV_CODEC_ID_H263P : AV_CODEC_ID_H263;
  const AVCodec* codec = avcodec_find_encoder(id);
  if (codec == nullptr) return;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) return;
  // The time base needs a whole, nonzero rate: 14.985 becomes 14, and 0.5 becomes 1.
  const int fps = static_cast<int>(s->fps) > 0 ? static_cast<int>(s->fps) : 1;
  c->width = s->vsize.width;
  c->height = s->vsize.height;
  c->time_base = AVRational{1, fps};
  if (id == AV_CODEC_ID_MJPEG) {
    c->gop_size = fps * 5;
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // The RTP JPEG payload carries no Huffman tables: the receiver rebuilds the standard ones,
    // so the encoder must code with them (the library's default is tables of its own).
    av_opt_set(c->priv_data, "huffman", "default", 0);
  } else {
    // The encoder gets 92 % of the allowed rate less 15000 bit/s, leaving room for what is sent
    // around the video. With maxbr 500000 this is 460000 - 15000 = 445000; with 16000 it is 14720,
    // too small for the subtraction and kept as it is.
    int br = static_cast<int>(0.92 * s->maxbr);
    if (br > 15000) br -= 15000;
    c->bit_rate = br;
    // Roughly one frame's share of the rate: 445000 at 15 fps gives 445000 / 14 = 31785. The test
    // for fps above 1 keeps the divisor positive.
    c->bit_rate_tolerance = s->fps > 1 ? static_cast<int>(br / (s->fps - 1)) : br;
    // Below 128000 the peak rate is bounded by a buffer holding one second of video, and qmin
    // keeps the library's default. Snow and higher rates are steered by qmin instead.
    if (id != AV_CODEC_ID_SNOW && s->maxbr < 128000) {
      c->rc_max_rate = br;
      c->rc_min_rate = 0;
      c->rc_buffer_size = br;
    } else {
      c->qmin = s->qmin;
    }
    // An intra picture at least about every ten seconds; the starter and req_vfu add more on
    // demand.
    c->gop_size = fps * 10;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // -2 is the library's experimental level, without which it refuses to open the Snow encoder.
    if (id == AV_CODEC_ID_SNOW) c->strict_std_compliance = -2;
  }
  if (is_h263_kind(id)) {
    // Asks the encoder for a GOB or slice start code about every half mtu, so that the splitters
    // find a place to cut inside their search windows.
    av_opt_set_int(c->priv_data, "ps", s->mtu / 2, 0);
    if (id == AV_CODEC_ID_H263P) {
      av_opt_set_int(c->priv_data, "umv", 1, 0);
      av_opt_set_int(c->priv_data, "aiv", 1, 0);
      av_opt_set_int(c->priv_data, "structured_slices", 1, 0);
    }
  }
  // Without B pictures nothing is reordered, so a picture's packet does not wait for later
  // pictures.
  if (id == AV_CODEC_ID_MPEG4) c->max_b_frames = 0;
  if (avcodec_open2(c, codec, nullptr) != 0) {
    avcodec_free_context(&c);
    return;
  }
  s->av_context = c;
  s->last_codec = id;
  s->started_once = true;
  // A fresh context starts a fresh sequence: pts restarts at 0 and the two scheduled intra
  // pictures are armed again by the first packet. A bitrate change while running goes through here
  // too.
  s->framenum = 0;
  s->starter = {0, 0};
}

void enc_close(FfmpegEncState* s) {
  if (s->av_context != nullptr) avcodec_free_context(&s->av_context);
}

void enc_preprocess(MSFilter* f) { enc_open(static_cast<FfmpegEncState*>(f->data)); }
void enc_postprocess(MSFilter* f) { enc_close(static_cast<FfmpegEncState*>(f->data)); }

void enc_uninit(MSFilter* f) {
  auto* s = static_cast<FfmpegEncState*>(f->data);
  enc_close(s);
  av_frame_free(&s->frame);
  av_packet_free(&s->pkt);
  delete s;
}

// Copies header and data into one new message and hands it to the queue, which then owns it.
// b_meta1 carries the 90 kHz timestamp and bit 0 of b_meta2 the RTP marker, which the decoders
// read back to find the end of a picture.
void put_packet(MSQueue* out, const uint8_t* hdr, int hlen, const uint8_t* data, int len, uint32_t ts, bool marker) {
  msgb* m = msgb_alloc(hlen + len > 0 ? hlen + len : 1, 0);
  if (hlen > 0) memcpy(m->b_wptr, hdr, static_cast<size_t>(hlen));
  if (len > 0) memcpy(m->b_wptr + hlen, data, static_cast<size_t>(len));
  m->b_wptr += hlen + len;
  m->b_meta1 = ts;
  if (marker) m->b_meta2 |= 1u;
  ms_queue_put(out, m);
}

// Cuts a picture into chunks of limit bytes with no payload header: 2500 bytes at limit 1000 give
// 1000, 1000 and 500, the marker on the last. The limit must be positive or the loop would not
// advance.
void split_plain(const uint8_t* p, int len, int limit, MSQueue* out, uint32_t ts) {
  for (int off = 0; off < len; off += limit) {
    const int n = len - off < limit ? len - off : limit;
    put_packet(out, nullptr, 0, p + off, n, ts, off + n >= len);
  }
}

}  // namespace

// RFC 4629: segments from one picture/GOB start code to the next; the start code's two zero
// bytes become the payload header with P set; long segments go on in follow-on packets.
void ms_rfc4629_split(const uint8_t* p, int len, int limit, MSQueue* out, uint32_t ts) {
  // A limit of 0 would leave the follow-on loop below without progress.
  if (limit < 3) limit = 3;
  int cur = 0;
  while (cur < len) {
    int end = len;
    const int from = cur + 2;
    // The search reaches almost two packets ahead, so one segment usually fills a packet plus one
    // follow-on. The bound of len - 1 keeps the read of p[i + 1] inside the picture.
    const int to = cur + 2 * (limit - 1) < len - 1 ? cur + 2 * (limit - 1) : len - 1;
    // Scans backwards to take the last start code in the window, which gives the longest segment.
    // Just even distances from cur are tried. When none is found, end stays at len and the rest of
    // the picture becomes one segment.
    for (int i = to - 1; i >= from; --i) {
      if ((i - cur) % 2 == 0 && p[i] == 0 && p[i + 1] == 0) {
        end = i;
        break;
      }
    }
    const bool last_segment = end >= len;
    // The segment [cur, end): its first two bytes are the start code's zeros (the header).
    int seglen = end - cur;
    // With limit 1000 and a start code at offset 1400, the first packet takes bytes 0 to 999 with
    // its header in place, and a follow-on carries the other 400 bytes behind a two-byte zero
    // header.
    int first = seglen < limit ? seglen : limit;
    {
      msgb* m = msgb_alloc(first, 0);
      memcpy(m->b_wptr, p + cur, static_cast<size_t>(first));
      // Sets the P bit, which tells the receiver to put the two zero bytes of the start code back;
      // parse_payload does this on the way in.
      if (first >= 1) m->b_wptr[0] |= 0x04;
      if (first >= 2) m->b_wptr[1] = p[cur + 1];
      m->b_wptr += first;
      m->b_meta1 = ts;
      // The marker belongs to the picture's very last packet, so it is set here only if the last
      // segment fits in one packet.
      if (last_segment && first == seglen) m->b_meta2 |= 1u;
      ms_queue_put(out, m);
    }
    int off = cur + first;
    while (off < end) {
      const int n = end - off < limit ? end - off : limit;
      // A zero header means P clear and no extra picture header: the data simply continues the
      // previous packet.
      static const uint8_t zero[2] = {0, 0};
      put_packet(out, zero, 2, p + off, n, ts, last_segment && off + n >= end);
      off += n;
    }
    cur = end;
  }
}

// RFC 2190 mode A: cut before the last GOB start code inside each window.
void ms_rfc2190_split(const uint8_t* p, int len, int limit, bool intra, int width, MSQueue* out, uint32_t ts) {
  // Keeps n above zero in the loop below, which would not end with a limit of 0.
  if (limit < 8) limit = 8;
  uint8_t hdr[4] = {0, 0, 0, 0};
  // The top three bits hold the source format, 3 for a width of 352 and otherwise 2; the 0x10 bit
  // is set for inter pictures. A 352-wide inter picture gives 0x70, an intra one 0x60.
  hdr[1] = static_cast<uint8_t>(((width == 352 ? 3 : 2) << 5) | (intra ? 0 : 0x10));
  int cur = 0;
  while (cur < len) {
    int n = len - cur;
    if (n > limit) {
      n = limit;
      // Looks for the 17-bit start code, two zero bytes and a set top bit, from the end of the
      // window, so the next packet begins with a GOB. It stops above 4 so as not to cut at the
      // picture's own start code. With no match the cut falls at the limit.
      for (int i = limit - 3; i > 4; --i) {
        const uint8_t* q = p + cur + i;
        if (q[0] == 0 && q[1] == 0 && (q[2] & 0x80) != 0) {
          n = i;
          break;
        }
      }
    }
    put_packet(out, hdr, 4, p + cur, n, ts, cur + n >= len);
    cur += n;
  }
}

// RFC 2435: the quantization tables and the entropy-coded data of a baseline JPEG.
void ms_rfc2435_split(const uint8_t* p, int len, int limit, int width, int height, MSQueue* out, uint32_t ts) {
  std::vector<uint8_t> tables;
  int data_start = -1;
  int ntables = 0;
  // Walks the JPEG segment by segment, keeping the quantization tables and stopping at the start
  // of scan. Other segments are dropped because the receiver rebuilds them from the RTP header.
  for (int i = 0; i + 1 < len && data_start < 0;) {
    if (p[i] != 0xFF || p[i + 1] < 0xC0 || p[i + 1] == 0xFF) {
      ++i;
      continue;
    }
    const uint8_t marker = p[i + 1];
    // SOI and the restart markers have no length field, so they are stepped over without reading
    // one.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += 2;
      continue;
    }
    if (i + 4 > len) break;
    const int seglen = (p[i + 2] << 8) | p[i + 3];
    // A length below 2 or past the end means a broken picture; data_start stays negative and
    // nothing is sent.
    if (seglen < 2 || i + 2 + seglen > len) break;
    if (marker == 0xDB) {
      // Each table: precision/id byte, then 64 bytes.
      for (int k = i + 4; k + 65 <= i + 2 + seglen && ntables < 2; k += 65, ++ntables)
        tables.insert(tables.end(), p + k + 1, p + k + 65);
    } else if (marker == 0xDA) {
      data_start = i + 2 + seglen;
    }
    i += 2 + seglen;
  }
  // Without a scan there is no entropy-coded data to send.
  if (data_start < 0) return;
  int end = len;
  // The end-of-image marker is not sent; dec_process appends its own after the last fragment.
  if (end - 2 >= data_start && p[end - 2] == 0xFF && p[end - 1] == 0xD9) end -= 2;
  int off = 0;
  bool first = true;
  const int total = end - data_start;
  do {
    // 8 bytes of main header, 4 of table header and up to 128 of tables. The last two parts go in
    // the first fragment alone.
    uint8_t hdr[8 + 4 + 128];
    int h = 0;
    hdr[h++] = 0;
    // The 24-bit offset counts entropy-coded bytes, without headers; offset 0 tells the receiver
    // that a new picture starts.
    hdr[h++] = static_cast<uint8_t>(off >> 16);
    hdr[h++] = static_cast<uint8_t>(off >> 8);
    hdr[h++] = static_cast<uint8_t>(off);
    // Type 1 stands for 4:2:0 sampling, matching the YUVJ420P input chosen in enc_open.
    hdr[h++] = 1;
    // Q 255 announces tables carried in the packet instead of tables computed from a quality
    // factor.
    hdr[h++] = 255;
    // Sizes travel in units of 8 pixels, so 800x600 is sent as 100 and 75, and one byte reaches
    // 2040 pixels.
    hdr[h++] = static_cast<uint8_t>(width / 8);
    hdr[h++] = static_cast<uint8_t>(height / 8);
    if (first) {
      hdr[h++] = 0;
      hdr[h++] = 0;
      hdr[h++] = static_cast<uint8_t>(tables.size() >> 8);
      hdr[h++] = static_cast<uint8_t>(tables.size());
      memcpy(hdr + h, tables.data(), tables.size());
      h += static_cast<int>(tables.size());
    }
    // The limit here includes the header: at 1000 with two tables the first fragment has 1000 -
    // 140 = 860 data bytes and later ones 992. The floor of 1 keeps the loop advancing when the
    // limit is smaller than the header.
    int room = limit - h;
    if (room < 1) room = 1;
    const int n = total - off < room ? total - off : room;
    put_packet(out, hdr, h, p + data_start + off, n, ts, off + n >= total);
    off += n;
    first = false;
  } while (off < total);
}

namespace {

// Encodes each waiting picture and queues its packets. The lock is held throughout because
// enc_set_br may close and reopen the context from another thread.
void enc_process(MSFilter* f) {
  auto* s = static_cast<FfmpegEncState*>(f->data);
  std::lock_guard<std::mutex> g(f->lock);
  const uint64_t now = f->ticker->time;
  while (msgb* im = ms_queue_get(f->inputs[0])) {
    AVCodecContext* c = s->av_context;
    YuvPicture pic;
    ms_yuv_buf_init_from_mblk(&pic, im);
    // The context is fixed to the size it was opened with, so pictures of another size are
    // dropped, for instance after a size change that no reopen has picked up yet.
    if (c == nullptr || pic.w != c->width || pic.h != c->height) {
      msgb_free(im);
      continue;
    }
    AVFrame* fr = s->frame;
    // Resets the frame left from the previous picture, which is why size, format and pts are
    // filled in again each time.
    av_frame_unref(fr);
    fr->width = pic.w;
    fr->height = pic.h;
    fr->format = c->pix_fmt;
    for (int i = 0; i < 3; ++i) {
      // The frame borrows the message's planes and holds no reference-counted buffer, so the
      // library has to copy whatever it keeps beyond the send call. This allows im to be freed at
      // the end of the pass.
      fr->data[i] = pic.planes[i];
      fr->linesize[i] = pic.strides[i];
    }
    fr->pts = static_cast<int64_t>(s->framenum);
    bool intra = false;
    // Two intra pictures are scheduled after the first packet. If that came at 100 ms, they fall
    // due at 2100 and 4100, after which next_time is 0 and the schedule is over. A pending request
    // and a due time are served by the same picture.
    if ((s->starter.next_time != 0 && now >= s->starter.next_time) || s->req_vfu) {
      if (s->starter.next_time != 0 && now >= s->starter.next_time) {
        s->starter.count++;
        s->starter.next_time = s->starter.count == 1 ? s->starter.next_time + 2000 : 0;
      }
      intra = true;
      s->req_vfu = false;
    }
    fr->pict_type = intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    fr->key_frame = intra ? 1 : 0;
    if (avcodec_send_frame(c, fr) == 0) {
      while (avcodec_receive_packet(c, s->pkt) == 0) {
        if (s->pkt->size > 0) {
          const bool first = s->framenum == 0;
          s->framenum++;
          if (first) s->starter.next_time = now + 2000;
          // Milliseconds times 90 give the 90 kHz RTP clock, so 1000 ms is 90000; the cast lets it
          // wrap at 32 bits as RTP timestamps do.
          const uint32_t ts = static_cast<uint32_t>(now * 90);
          const bool key = (s->pkt->flags & AV_PKT_FLAG_KEY) != 0;
          // Chooses by the filter's kind, not by last_codec: an H263-1998 filter that opened plain
          // H.263 still sends RFC 4629 payloads.
          switch (s->codec) {
            case AV_CODEC_ID_H263P:
              ms_rfc4629_split(s->pkt->data, s->pkt->size, s->mtu, f->outputs[0], ts);
              break;
            case AV_CODEC_ID_H263:
              ms_rfc2190_split(s->pkt->data, s->pkt->size, s->mtu, key, c->width, f->outputs[0], ts);
              break;
            case AV_CODEC_ID_SNOW: {
              std::vector<uint8_t> b(static_cast<size_t>(s->pkt->size) + 4);
              // Snow pictures are prefixed with their size, width in the upper 16 bits,
              // big-endian: 352x288 becomes 01 60 01 20. Since it is added before splitting, just
              // the first packet of a picture has it, which parse_payload relies on.
              const uint32_t word = static_cast<uint32_t>(c->width) << 16 | static_cast<uint32_t>(c->height);
              b[0] = static_cast<uint8_t>(word >> 24);
              b[1] = static_cast<uint8_t>(word >> 16);
              b[2] = static_cast<uint8_t>(word >> 8);
              b[3] = static_cast<uint8_t>(word);
              memcpy(b.data() + 4, s->pkt->data, static_cast<size_t>(s->pkt->size));
              split_plain(b.data(), static_cast<int>(b.size()), s->mtu, f->outputs[0], ts);
              break;
            }
            case AV_CODEC_ID_MJPEG:
              ms_rfc2435_split(s->pkt->data, s->pkt->size, s->mtu, c->width, c->height, f->outputs[0], ts);
              break;
            default:
              split_plain(s->pkt->data, s->pkt->size, s->mtu, f->outputs[0], ts);
          }
        }
        av_packet_unref(s->pkt);
      }
    }
    // Clears the borrowed pointers so the reused frame does not point into the message freed next.
    fr->data[0] = fr->data[1] = fr->data[2] = nullptr;
    msgb_free(im);
  }
}

int enc_set_fps(MSFilter* f, void* arg) {
  static_cast<FfmpegEncState*>(f->data)->fps = *static_cast<float*>(arg);
  return 0;
}
int enc_get_fps(MSFilter* f, void* arg) {
  *static_cast<float*>(arg) = static_cast<FfmpegEncState*>(f->data)->fps;
  return 0;
}
int enc_set_vsize(MSFilter* f, void* arg) {
  static_cast<FfmpegEncState*>(f->data)->vsize = *static_cast<MSVideoSize*>(arg);
  return 0;
}
int enc_get_vsize(MSFilter* f, void* arg) {
  *static_cast<MSVideoSize*>(arg) = static_cast<FfmpegEncState*>(f->data)->vsize;
  return 0;
}
// Takes either a "profile" value or, failing that, the first parameter as an H.263 size with its
// picture interval. Further sizes after the first semicolon are not looked at, and the result
// takes effect at the next enc_open.
int enc_add_fmtp(MSFilter* f, void* arg) {
  auto* s = static_cast<FfmpegEncState*>(f->data);
  const char* fmtp = static_cast<const char*>(arg);
  if (fmtp == nullptr) return 0;
  char buf[10];
  if (fmtp_find_value(fmtp, "profile", buf, sizeof(buf))) {
    s->profile = atoi(buf);
    return 0;
  }
  std::string text(fmtp);
  text = text.substr(0, text.find(';'));
  const size_t eq = text.find('=');
  std::string name = text.substr(0, eq);
  for (char& ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  const int v = eq != std::string::npos ? atoi(text.c_str() + eq + 1) : 0;
  if (name == "CIF") {
    // CIF does not enlarge a smaller configured size, while QCIF applies whatever the current size
    // is.
    if (s->vsize.width >= 352) s->vsize = {352, 288};
  } else if (name == "QCIF") {
    s->vsize = {176, 144};
  } else {
    return 0;
  }
  if (v != 0) {
    // The value is the minimum picture interval in units of 1/29.97 s, so "CIF=2" caps the rate at
    // 14.985 fps. It lowers fps but does not raise it.
    const float cap = 29.97f / static_cast<float>(v);
    if (s->fps > cap) s->fps = cap;
  }
  return 0;
}
// While running, the codec is reopened at the new rate with the configured size and fps; while
// stopped, choose_size replaces both.
int enc_set_br(MSFilter* f, void* arg) {
  auto* s = static_cast<FfmpegEncState*>(f->data);
  s->maxbr = *static_cast<int*>(arg);
  if (s->av_context != nullptr) {
    std::lock_guard<std::mutex> g(f->lock);
    enc_close(s);
    enc_open(s);
  } else {
    // This overwrites earlier size and frame rate settings, so callers wanting their own values
    // must set them after the bitrate.
    choose_size(s);
  }
  return 0;
}
int enc_get_br(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = static_cast<FfmpegEncState*>(f->data)->maxbr;
  return 0;
}
int enc_set_mtu(MSFilter* f, void* arg) {
  const int v = *static_cast<int*>(arg);
  // Values of 8 or less are ignored, though the call still returns 0; this also keeps the step in
  // split_plain positive.
  if (v > 8) static_cast<FfmpegEncState*>(f->data)->mtu = v;
  return 0;
}
int enc_req_vfu(MSFilter* f, void*) {
  static_cast<FfmpegEncState*>(f->data)->req_vfu = true;
  return 0;
}

MSFilterMethod enc_methods[] = {
    {MS_FILTER_SET_FPS, enc_set_fps},      {MS_FILTER_GET_FPS, enc_get_fps},
    {MS_FILTER_SET_VIDEO_SIZE, enc_set_vsize}, {MS_FILTER_GET_VIDEO_SIZE, enc_get_vsize},
    {MS_FILTER_ADD_FMTP, enc_add_fmtp},    {MS_FILTER_SET_BITRATE, enc_set_br},
    {MS_FILTER_GET_BITRATE, enc_get_br},   {MS_FILTER_SET_MTU, enc_set_mtu},
    {MS_FILTER_REQ_VFU, enc_req_vfu},      {0, nullptr},
};

// ---------------------------------------------------------------- decoders

struct FfmpegDecState {
  // Lives from init to uninit: there is no postprocess, so a stop and restart keeps the open
  // decoder.
  AVCodecContext* av_context;
  const AVCodec* codec;
  // Selects the payload parsing in parse_payload and dec_process; the library decoder actually
  // used is in codec.
  AVCodecID codec_id;
  // Chain of the packets of the picture being collected, headers already stripped; null between
  // pictures. This state owns it.
  msgb* input;
  int input_size;
  MSDecodedPictures pictures;
  // Decoded bytes of the fmtp "config" value, given to the MPEG-4 decoder as extradata.
  std::vector<uint8_t> config;
  bool snow_opened;
  uint64_t last_error_report;
  bool error_reported;
  AVFrame* frame;
  AVPacket* pkt;
  // JPEG (RFC 2435) only: the picture being rebuilt with its JFIF header.
  std::vector<uint8_t> jpeg;
};

void dec_init_common(MSFilter* f, AVCodecID id) {
  auto* s = new FfmpegDecState{};
  s->codec_id = id;
  // The library's H.263 decoder also reads H.263+ streams, so both kinds share it and differ just
  // in payload parsing.
  s->codec = avcodec_find_decoder(id == AV_CODEC_ID_H263P ? AV_CODEC_ID_H263 : id);
  if (s->codec != nullptr) s->av_context = avcodec_alloc_context3(s->codec);
  s->frame = av_frame_alloc();
  s->pkt = av_packet_alloc();
  f->data = s;
}

void h263_dec_init(MSFilter* f) { dec_init_common(f, AV_CODEC_ID_H263P); }
void h263old_dec_init(MSFilter* f) { dec_init_common(f, AV_CODEC_ID_H263); }
void mpeg4_dec_init(MSFilter* f) { dec_init_common(f, AV_CODEC_ID_MPEG4); }
void snow_dec_init(MSFilter* f) { dec_init_common(f, AV_CODEC_ID_SNOW); }
void jpeg_dec_init(MSFilter* f) {
  dec_init_common(f, AV_CODEC_ID_MJPEG);
  static_cast<FfmpegDecState*>(f->data)->codec_id = AV_CODEC_ID_JPEGLS;  // marks the RFC 2435 kind
}
void mjpeg_dec_init(MSFilter* f) { dec_init_common(f, AV_CODEC_ID_MJPEG); }

bool dec_open(FfmpegDecState* s) {
  if (s->av_context == nullptr || s->codec == nullptr) return false;
  if (avcodec_open2(s->av_context, s->codec, nullptr) != 0) return false;
  if (s->codec_id == AV_CODEC_ID_MPEG4 && !s->config.empty()) {
    // The library reads the configuration with the first picture.
    s->av_context->extradata = static_cast<uint8_t*>(av_mallocz(s->config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (s->av_context->extradata != nullptr) {
      memcpy(s->av_context->extradata, s->config.data(), s->config.size());
      s->av_context->extradata_size = static_cast<int>(s->config.size());
    }
  }
  return true;
}

void dec_preprocess(MSFilter* f) {
  auto* s = static_cast<FfmpegDecState*>(f->data);
  // Snow is left out because its size is unknown until the first packet; parse_payload opens it
  // then. The is-open test keeps a restart from opening a decoder twice.
  if (s->codec_id != AV_CODEC_ID_SNOW && s->av_context != nullptr && !avcodec_is_open(s->av_context)) dec_open(s);
}

void dec_uninit(MSFilter* f) {
  auto* s = static_cast<FfmpegDecState*>(f->data);
  if (s->av_context != nullptr) avcodec_free_context(&s->av_context);
  if (s->input != nullptr) msgb_free_chain(s->input);
  ms_decoded_pictures_free(&s->pictures);
  av_frame_free(&s->frame);
  av_packet_free(&s->pkt);
  delete s;
}

void drop_input(FfmpegDecState* s) {
  if (s->input != nullptr) msgb_free_chain(s->input);
  s->input = nullptr;
  s->input_size = 0;
}

msgb* last_block(msgb* m) {
  while (m->b_cont != nullptr) m = m->b_cont;
  return m;
}

// Strips the payload format's header; false when the message is dropped.
bool parse_payload(FfmpegDecState* s, msgb* m) {
  // Advances b_rptr past the header in place. It looks at s->input to tell a picture's first
  // packet from later ones, so it must run before the message is linked into the chain.
  int len = msgb_len(m);
  switch (s->codec_id) {
    case AV_CODEC_ID_H263P: {
      if (len < 2) return false;
      const int P = (m->b_rptr[0] >> 2) & 1;
      // PLEN is six bits spread over two bytes: 0x05 0x08 gives 32 + 1 = 33 bytes of extra picture
      // header to skip.
      const int plen = ((m->b_rptr[0] & 1) << 5) | (m->b_rptr[1] >> 3);
      if (2 + plen > len) return false;
      if (P) {
        // Moves on by plen, not 2 + plen, then overwrites two header bytes with the zeros the
        // sender left out, restoring the start code without a copy. The length check above
        // guarantees both bytes exist.
        m->b_rptr += plen;
        m->b_rptr[0] = 0;
        m->b_rptr[1] = 0;
      } else {
        m->b_rptr += 2 + plen;
      }
      return true;
    }
    case AV_CODEC_ID_H263: {
      if (len <= 4) return false;
      int hl = 4;
      // The F and P bits select the header size: mode A has 4 bytes, mode B 8 and mode C 12.
      if (m->b_rptr[0] & 0x80) hl = (m->b_rptr[0] & 0x40) ? 12 : 8;
      if (hl >= len) return false;
      const int sbit = (m->b_rptr[0] >> 3) & 7;
      m->b_meta2 = (m->b_meta2 & ~(7u << 11)) | (static_cast<uint32_t>(sbit) << 11);
      m->b_rptr += hl;
      // With a nonzero SBIT the packet starts in the middle of a byte whose first bits ended the
      // previous packet. With SBIT 3 the mask is 0x1F, so a previous 0xA0 and a first byte 0x15
      // join to 0xB5. This counts on the previous packet's unused bits being zero.
      if (s->input != nullptr && sbit != 0 && msgb_len(m) > 0) {
        msgb* last = last_block(s->input);
        // A one-byte payload that was merged away leaves an empty block, which has no last byte to
        // merge into.
        if (msgb_len(last) > 0) {
          const uint8_t mask = static_cast<uint8_t>(0xFF >> sbit);
          last->b_wptr[-1] |= static_cast<uint8_t>(m->b_rptr[0] & mask);
          m->b_rptr++;
        }
      }
      return true;
    }
    case AV_CODEC_ID_SNOW: {
      // Later packets of a picture have no size word, so they pass through untouched.
      if (s->input != nullptr) return true;
      if (len < 4) return false;
      const uint32_t word = (static_cast<uint32_t>(m->b_rptr[0]) << 24) | (m->b_rptr[1] << 16) |
                            (m->b_rptr[2] << 8) | m->b_rptr[3];
      m->b_rptr += 4;
      // The first accepted size opens the decoder; size words of later pictures are skipped
      // without changing the context.
      if (!s->snow_opened && s->av_context != nullptr) {
        const int w = static_cast<int>(word >> 16), h = static_cast<int>(word & 0xFFFF);
        // The size comes from the peer: the same cap as H.264 pictures.
        if (w <= 0 || h <= 0 || w > MS_VIDEO_MAX_DECODED_WIDTH || h > MS_VIDEO_MAX_DECODED_HEIGHT) return false;
        s->av_context->width = w;
        s->av_context->height = h;
        s->snow_opened = dec_open(s);
      }
      return true;
    }
    default:
      return true;
  }
}

// Reports decoding errors at most once in 5000 ms of ticker time. The separate flag lets the first
// error through even when the ticker is still near 0.
void report_error(MSFilter* f, FfmpegDecState* s) {
  const uint64_t now = f->ticker != nullptr ? f->ticker->time : 0;
  if (s->error_reported && now - s->last_error_report < 5000) return;
  s->error_reported = true;
  s->last_error_report = now;
  ms_filter_notify_no_arg(f, MS_VIDEO_DECODER_DECODING_ERRORS);
}

void output_picture(MSFilter* f, FfmpegDecState* s, AVFrame* fr) {
  if (msgb* m = ms_decoded_picture(&s->pictures, fr)) ms_queue_put(f->outputs[0], m);
}

// Decodes one complete picture and queues whatever frames come out. The data is copied since the
// library needs zeroed padding behind it, which the caller's buffer does not promise.
void decode_buffer(MSFilter* f, FfmpegDecState* s, const uint8_t* data, int len) {
  if (s->av_context == nullptr || !avcodec_is_open(s->av_context) || len <= 0) return;
  uint8_t* buf = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (buf == nullptr) return;
  memcpy(buf, data, static_cast<size_t>(len));
  memset(buf + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // On success the packet owns buf and av_packet_unref releases it; on failure it is still ours to
  // free.
  if (av_packet_from_data(s->pkt, buf, len) != 0) {
    av_free(buf);
    return;
  }
  int r = avcodec_send_packet(s->av_context, s->pkt);
  bool any = false;
  if (r == 0) {
    while ((r = avcodec_receive_frame(s->av_context, s->frame)) == 0) {
      output_picture(f, s, s->frame);
      av_frame_unref(s->frame);
      any = true;
    }
    // EAGAIN and EOF merely mean that no more frames are ready. Another error is reported even if
    // frames came out before it, which is why any is cleared.
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) any = false;
    else r = 0;
  }
  if (r < 0 && !any) report_error(f, s);
  av_packet_unref(s->pkt);
}

}  // namespace

// ---- RFC 2435 JPEG rebuilding (the RFC's MakeTables and MakeHeaders) ----

namespace {

// Both tables are in zigzag order, the order a DQT segment uses, so make_headers can copy the
// scaled values as they are.
const int kJpegLumaQ[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                            26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                            56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                            95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
const int kJpegChromaQ[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Computes the tables for a quality factor from 1 to 99. Q 50 gives a scale of 100 and leaves them
// unchanged; Q 25 gives 200, turning the first luma entry 16 into 32.
void make_tables(int q, uint8_t* lqt, uint8_t* cqt) {
  int factor = q;
  if (q < 1) factor = 1;
  if (q > 99) factor = 99;
  q = q < 50 ? 5000 / factor : 200 - factor * 2;
  for (int i = 0; i < 64; ++i) {
    int lq = (kJpegLumaQ[i] * q + 50) / 100;
    int cq = (kJpegChromaQ[i] * q + 50) / 100;
    // Entries must stay within 1 to 255: at Q 1 the scale is 5000 and 16 would become 800, while
    // at Q 99 the scale is 2 and it would become 0.
    lqt[i] = static_cast<uint8_t>(lq < 1 ? 1 : (lq > 255 ? 255 : lq));
    cqt[i] = static_cast<uint8_t>(cq < 1 ? 1 : (cq > 255 ? 255 : cq));
  }
}

const uint8_t lum_dc_codelens[] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t lum_dc_symbols[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t lum_ac_codelens[] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t lum_ac_symbols[] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t chm_dc_codelens[] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t chm_dc_symbols[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t chm_ac_codelens[] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t chm_ac_symbols[] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Byte by byte: GCC 12 at -O3 misreads ranged inserts of short lists as overflows.
void put(std::vector<uint8_t>& o, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) o.push_back(b);
}

// Writes one DHT segment. The 16 counts in codelens must add up to nsym, or a reader would
// misjudge where the segment ends. The length includes its own two bytes: 12 symbols give 3 + 16 +
// 12 = 31.
void put_huffman(std::vector<uint8_t>& o, const uint8_t* codelens, const uint8_t* symbols, int nsym, int cls, int id) {
  const int len = 3 + 16 + nsym;
  put(o, {0xFF, 0xC4, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len),
                     static_cast<uint8_t>(cls << 4 | id)});
  o.insert(o.end(), codelens, codelens + 16);
  o.insert(o.end(), symbols, symbols + nsym);
}

// Writes everything that stands before the entropy-coded data: tables, frame header and, last, the
// scan header, after which the payload bytes follow directly.
void make_headers(std::vector<uint8_t>& o, int type, int w, int h, const uint8_t* lqt, const uint8_t* cqt, int qlen,
                  int dri) {
  put(o, {0xFF, 0xD8});
  auto dqt = [&](const uint8_t* t, int id) {
    // 67 is two length bytes, the id byte and 64 entries; the id's upper half is 0 for 8-bit
    // entries.
    put(o, {0xFF, 0xDB, 0, 67, static_cast<uint8_t>(id)});
    o.insert(o.end(), t, t + 64);
  };
  dqt(lqt, 0);
  if (qlen > 64) dqt(cqt, 1);
  if (dri != 0)
    put(o, {0xFF, 0xDD, 0, 4, static_cast<uint8_t>(dri >> 8), static_cast<uint8_t>(dri)});
  // With a single table all three components use table 0, since no table 1 is written.
  const uint8_t ct = qlen > 64 ? 1 : 0;
  // Height comes before width. The luma sampling is 0x21 (4:2:2) for type 0 and 0x22 (4:2:0) for
  // the other types.
  put(o, {0xFF, 0xC0, 0, 17, 8, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
                     static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), 3, 0,
                     static_cast<uint8_t>(type == 0 ? 0x21 : 0x22), 0, 1, 0x11, ct, 2, 0x11, ct});
  put_huffman(o, lum_dc_codelens, lum_dc_symbols, sizeof(lum_dc_symbols), 0, 0);
  put_huffman(o, lum_ac_codelens, lum_ac_symbols, sizeof(lum_ac_symbols), 1, 0);
  put_huffman(o, chm_dc_codelens, chm_dc_symbols, sizeof(chm_dc_symbols), 0, 1);
  put_huffman(o, chm_ac_codelens, chm_ac_symbols, sizeof(chm_ac_symbols), 1, 1);
  put(o, {0xFF, 0xDA, 0, 12, 3, 0, 0, 1, 0x11, 2, 0x11, 0, 63, 0});
}

}  // namespace

// Rebuilds the JPEG of one RFC 2435 payload into |jpeg|; false when the packet is malformed.
bool ms_rfc2435_parse(const uint8_t* p, int len, std::vector<uint8_t>* jpeg) {
  if (len < 8) return false;
  // The offset serves just to recognise a picture's first fragment; the data is appended in
  // arrival order, so packets must be fed in sequence.
  const int off = (p[1] << 16) | (p[2] << 8) | p[3];
  const int type = p[4];
  const int q = p[5];
  const int w = p[6] * 8, h = p[7] * 8;
  int pos = 8;
  int dri = 0;
  // Types above 63 carry a 4-byte restart header; its first two bytes are the interval for the DRI
  // segment. The low six bits remain the base type.
  if (type > 63) {
    if (pos + 4 > len) return false;
    dri = (p[pos] << 8) | p[pos + 1];
    pos += 4;
  }
  if (off == 0) {
    if (w == 0 || h == 0) return false;
    uint8_t lqt[64], cqt[64];
    int qlen = 128;
    // From 128 up the tables are in the packet; below that they are computed from q.
    if (q >= 128) {
      if (pos + 4 > len) return false;
      qlen = (p[pos + 2] << 8) | p[pos + 3];
      pos += 4;
      // Only 8-bit tables of one or two 64-byte halves fit the header.
      if ((qlen != 64 && qlen != 128) || pos + qlen > len) return false;
      memcpy(lqt, p + pos, 64);
      // A single table is copied to both halves, so cqt is initialised even though make_headers
      // does not write it.
      memcpy(cqt, qlen > 64 ? p + pos + 64 : p + pos, 64);
      pos += qlen;
    } else {
      make_tables(q, lqt, cqt);
    }
    jpeg->clear();
    make_headers(*jpeg, type & 63, w, h, lqt, cqt, qlen, dri);
  } else if (jpeg->empty()) {
    return false;
  }
  if (jpeg->size() + static_cast<size_t>(len - pos) > static_cast<size_t>(MS_VIDEO_MAX_UNIT_BYTES)) {
    // Clearing the buffer makes the remaining fragments of the oversized picture fail the empty
    // test above.
    jpeg->clear();
    return false;
  }
  jpeg->insert(jpeg->end(), p + pos, p + len);
  return true;
}

namespace {

// Collects packets until the marker and decodes the picture in one piece. RFC 2435 packets are
// rebuilt in s->jpeg; the other kinds are chained in s->input.
void dec_process(MSFilter* f) {
  auto* s = static_cast<FfmpegDecState*>(f->data);
  while (msgb* m = ms_queue_get(f->inputs[0])) {
    // The parsers index the payload bytes directly, so a chained message is first joined into one
    // block.
    if (m->b_cont != nullptr) msgb_pullup(m, -1);
    const bool marker = (m->b_meta2 & 1u) != 0;
    if (s->codec_id == AV_CODEC_ID_JPEGLS) {
      const bool ok = ms_rfc2435_parse(m->b_rptr, msgb_len(m), &s->jpeg);
      msgb_free(m);
      if (ok && marker && !s->jpeg.empty()) {
        // The payload format leaves out the end-of-image marker, so it is added before decoding.
        s->jpeg.push_back(0xFF);
        s->jpeg.push_back(0xD9);
        decode_buffer(f, s, s->jpeg.data(), static_cast<int>(s->jpeg.size()));
        s->jpeg.clear();
      }
      continue;
    }
    if (!parse_payload(s, m)) {
      msgb_free(m);
      continue;
    }
    s->input_size += msgb_len(m);
    // Bounds the memory a stream without markers could make the chain hold; both the chain and the
    // new message are released.
    if (s->input_size > MS_VIDEO_MAX_UNIT_BYTES) {
      drop_input(s);
      msgb_free(m);
      continue;
    }
    if (s->input == nullptr) s->input = m;
    else last_block(s->input)->b_cont = m;
    if (marker) {
      // Joins the chain because decode_buffer expects contiguous data.
      msgb_pullup(s->input, -1);
      decode_buffer(f, s, s->input->b_rptr, msgb_len(s->input));
      drop_input(s);
    }
  }
}

// Turns the hexadecimal "config" value into bytes: "000001B0" gives 00 00 01 B0. An odd last digit
// is ignored and the first non-hex pair ends the conversion. dec_open uses the result, so it must
// arrive before the decoder is first opened.
int dec_add_fmtp(MSFilter* f, void* arg) {
  auto* s = static_cast<FfmpegDecState*>(f->data);
  const char* fmtp = static_cast<const char*>(arg);
  char value[512];
  if (fmtp == nullptr || !fmtp_find_value(fmtp, "config", value, sizeof(value))) return 0;
  s->config.clear();
  for (size_t i = 0; value[i] != '\0' && value[i + 1] != '\0'; i += 2) {
    char hex[3] = {value[i], value[i + 1], 0};
    if (!isxdigit(static_cast<unsigned char>(hex[0])) || !isxdigit(static_cast<unsigned char>(hex[1]))) break;
    s->config.push_back(static_cast<uint8_t>(strtol(hex, nullptr, 16)));
  }
  return 0;
}

MSFilterMethod dec_methods[] = {{MS_FILTER_ADD_FMTP, dec_add_fmtp}, {0, nullptr}};

}  // namespace

// Entries are positional and must follow the field order of MSFilterDesc. The encoder has a
// postprocess that closes its context, so each start opens a new one with the current settings.
#define ENC_DESC(var, id, name, text, enc, initf)                                                                 \
  MSFilterDesc var = {id,      name,           text,         MS_FILTER_ENCODER, enc,        1, 1, initf,         \
                      enc_preprocess, enc_process, enc_postprocess, enc_uninit, enc_methods, 0}
// The null entry is the postprocess: the decoder context and a partly collected picture survive a
// stop and are released in dec_uninit.
#define DEC_DESC(var, id, name, text, enc, initf)                                                               \
  MSFilterDesc var = {id,      name,    text,    MS_FILTER_DECODER, enc,        1, 1, initf, dec_preprocess, \
                      dec_process, nullptr, dec_uninit, dec_methods, 0}

ENC_DESC(ms_h263_enc_desc, MS_H263_ENC_ID, "MSH263Enc", "A video H.263 encoder using ffmpeg library.", "H263-1998",
         h263_init);
ENC_DESC(ms_h263_old_enc_desc, MS_H263_OLD_ENC_ID, "MSH263Enc",
         "A video H.263 encoder using ffmpeg library, compliant with the old RFC 2190 payload format.", "H263", h263old_init);
ENC_DESC(ms_mpeg4_enc_desc, MS_MPEG4_ENC_ID, "MSMpeg4Enc", "A video MPEG4 encoder using ffmpeg library.", "MP4V-ES",
         mpeg4_enc_init);
ENC_DESC(ms_snow_enc_desc, MS_SNOW_ENC_ID, "MSSnowEnc",
         "The snow codec is royalty-free and is open-source. \n"
         "It uses innovative techniques that makes it one of most promising video codec. It is implemented within "
         "the ffmpeg project.\n"
         "However it is under development, quite unstable and compatibility with other versions cannot be "
         "guaranteed.",
         "x-snow", snow_enc_init);
ENC_DESC(ms_mjpeg_enc_desc, MS_MJPEG_ENC_ID, "MSMJpegEnc", "A MJPEG encoder using ffmpeg library.", "JPEG",
         mjpeg_enc_init);

DEC_DESC(ms_h263_dec_desc, MS_H263_DEC_ID, "MSH263Dec", "A H.263 decoder using ffmpeg library", "H263-1998",
         h263_dec_init);
DEC_DESC(ms_h263_old_dec_desc, MS_H263_OLD_DEC_ID, "MSH263OldDec",
         "A H.263 decoder using ffmpeg library", "H263", h263old_dec_init);
DEC_DESC(ms_mpeg4_dec_desc, MS_MPEG4_DEC_ID, "MSMpeg4Dec", "A MPEG4 decoder using ffmpeg library", "MP4V-ES",
         mpeg4_dec_init);
DEC_DESC(ms_snow_dec_desc, MS_SNOW_DEC_ID, "MSSnowDec", "A snow decoder using ffmpeg library", "x-snow",
         snow_dec_init);
DEC_DESC(ms_jpeg_dec_desc, MS_JPEG_DEC_ID, "MSJpegDec", "A RTP/MJEPG decoder using ffmpeg library", "JPEG",
         jpeg_dec_init);
DEC_DESC(ms_mjpeg_dec_desc, MS_MJPEG_DEC_ID, "MSMJpegDec", "A MJEPG decoder using ffmpeg library", "MJPEG",
         mjpeg_dec_init);

void ms_ffmpeg_video_register() {
  // Each encoder only when libavcodec offers it.
  struct {
    MSFilterDesc* desc;
    AVCodecID id;
  } encs[] = {{&ms_h263_enc_desc, AV_CODEC_ID_H263P},
              {&ms_h263_old_enc_desc, AV_CODEC_ID_H263},
              {&ms_mpeg4_enc_desc, AV_CODEC_ID_MPEG4},
              {&ms_snow_enc_desc, AV_CODEC_ID_SNOW},
              {&ms_mjpeg_enc_desc, AV_CODEC_ID_MJPEG}};
  // The descriptors have static storage, so the registered pointers stay valid after this local
  // table is gone.
  for (auto& e : encs)
    if (avcodec_find_encoder(e.id) != nullptr) ms_filter_register(e.desc);
}
