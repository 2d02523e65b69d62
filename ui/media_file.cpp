// Movie and sound files on FFmpeg's libraries: lengths and pictures by time.
#include "ui/media_file.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswscale/swscale.h>
}

namespace ui {

// Owns the FFmpeg objects and the decoding position. A picture is decoded into scratch, then moved
// to current, the one to show, or to pending, the first one found later than the time asked for.
// currentAt and pendingAt mean something only while hasCurrent and hasPending are set.
struct MediaFile::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  SwsContext* scaler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* current = nullptr;
  AVFrame* pending = nullptr;
  AVFrame* scratch = nullptr;
  int video = -1;
  int audio = -1;
  bool hasCurrent = false, hasPending = false, flushed = false;
  double currentAt = 0, pendingAt = 0, lastAt = 0;
  // Not a number until the first picture is decoded, and kept across seeks.
  double firstAt = NAN;
  Picture shown;
  bool shownValid = false;

  // These calls accept null, so a State left half built by a failed open is released here as well.
  ~State() {
    sws_freeContext(scaler);
    av_frame_free(&current);
    av_frame_free(&pending);
    av_frame_free(&scratch);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  // A stream's clock need not start at 0: a start_time of 90000 in units of 1/90000 is 1 second,
  // which timeOf takes off and seekBackTo adds again.
  double startOffset() const {
    const AVStream* st = format->streams[video];
    return st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time * av_q2d(st->time_base);
  }

  // The time of |f| from the start of the file; frames without one follow the last.
  double timeOf(const AVFrame* f) {
    const AVStream* st = format->streams[video];
    if (f->best_effort_timestamp == AV_NOPTS_VALUE) {
      // The step is one picture's length at the average rate, or 0.04 seconds (25 a second) when
      // the stream gives none.
      const double step = st->avg_frame_rate.num > 0 ? 1 / av_q2d(st->avg_frame_rate) : 0.04;
      return lastAt += step;
    }
    return lastAt = f->best_effort_timestamp * av_q2d(st->time_base) - startOffset();
  }

  // Decodes the next picture into |out|; false at the end or on a damaged stream.
  bool decodeNext(AVFrame* out) {
    for (;;) {
      // Finished pictures are taken out before more is fed in; EAGAIN means the decoder wants
      // another packet.
      const int r = avcodec_receive_frame(decoder, out);
      if (r == 0) return true;
      if (r != AVERROR(EAGAIN) || flushed) return false;
      if (av_read_frame(format, packet) < 0) {
        // The null packet makes the decoder hand out the pictures it still holds back. Once they
        // are out, receiving fails and the function returns false.
        avcodec_send_packet(decoder, nullptr);
        flushed = true;
        continue;
      }
      if (packet->stream_index == video) {
        const int s = avcodec_send_packet(decoder, packet);
        // A packet refused as invalid data is passed over and reading goes on; other errors end
        // the decoding.
        if (s < 0 && s != AVERROR(EAGAIN) && s != AVERROR_INVALIDDATA) {
          av_packet_unref(packet);
          return false;
        }
      }
      // Packets of other streams are released here too, as each read hands over a new reference.
      av_packet_unref(packet);
    }
  }

  void seekBackTo(double seconds) {
    const AVStream* st = format->streams[video];
    const auto ts = static_cast<int64_t>((std::max(0.0, seconds) + startOffset()) / av_q2d(st->time_base));
    // Lands on a key frame at or before the time, because later pictures may need it to decode;
    // frameAt then decodes forward to the one wanted.
    av_seek_frame(format, video, ts, AVSEEK_FLAG_BACKWARD);
    // Drops pictures buffered from the old position and lets a decoder that had reached the end
    // take packets again.
    avcodec_flush_buffers(decoder);
    flushed = false;
    av_frame_unref(current);
    av_frame_unref(pending);
    hasCurrent = hasPending = false;
    shownValid = false;
  }

  Picture pictureOfCurrent() {
    // The conversion is done once per current picture; whatever replaces current has to clear
    // shownValid.
    if (shownValid) return shown;
    const int sw = current->width, sh = current->height;
    if (sw <= 0 || sh <= 0) return {};
    // The factor never exceeds 1, so small pictures are not enlarged. The lower limit of 1 below
    // keeps a very long, thin picture from losing a side.
    const double fit = std::min({1.0, double(Picture::kMaxSide) / sw, double(Picture::kMaxSide) / sh});
    const int dw = std::max(1, static_cast<int>(sw * fit)), dh = std::max(1, static_cast<int>(sh * fit));
    scaler = sws_getCachedContext(scaler, sw, sh, static_cast<AVPixelFormat>(current->format), dw, dh,
                                  AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) return {};
    std::vector<uint8_t> rgba(static_cast<size_t>(dw) * dh * 4);
    uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {dw * 4, 0, 0, 0};
    if (sws_scale(scaler, current->data, current->linesize, 0, sh, planes, strides) != dh) return {};
    shown = Picture::fromRgba(dw, dh, [&](int x, int y) {
      const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * dw + x) * 4;
      // Packs red into the top byte and sets the lowest, alpha, to opaque.
      return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | 0xFF;
    });
    shownValid = true;
    return shown;
  }
};

MediaFile::MediaFile(std::unique_ptr<State> s) : s_(std::move(s)) {}
MediaFile::~MediaFile() = default;

std::unique_ptr<MediaFile> MediaFile::open(const std::string& path, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<MediaFile> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  auto s = std::make_unique<State>();
  // Local files only: a name never makes the reader go to the network.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int r = avformat_open_input(&s->format, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (r < 0) {
    // FFmpeg has already freed the context when opening fails, so ~State must find null.
    s->format = nullptr;
    return fail("cannot open " + path);
  }
  if (avformat_find_stream_info(s->format, nullptr) < 0) return fail("cannot read " + path);
  s->video = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  s->audio = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (s->video < 0 && s->audio < 0) return fail(path + " holds no pictures and no sound");
  // A file with sound alone gets no decoder, packet or frames; frameAt returns before it would use
  // them.
  if (s->video >= 0) {
    const AVCodecParameters* par = s->format->streams[s->video]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    s->decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!s->decoder || avcodec_parameters_to_context(s->decoder, par) < 0 ||
        avcodec_open2(s->decoder, codec, nullptr) < 0) {
      return fail("cannot decode the pictures of " + path);
    }
    s->packet = av_packet_alloc();
    s->current = av_frame_alloc();
    s->pending = av_frame_alloc();
    s->scratch = av_frame_alloc();
    if (!s->packet || !s->current || !s->pending || !s->scratch) return fail("out of memory");
  }
  return std::unique_ptr<MediaFile>(new MediaFile(std::move(s)));
}

double MediaFile::duration() const {
  // The file's own length comes first, in AV_TIME_BASE units, then the video stream's, then the
  // sound's; 0 means none is known.
  if (s_->format->duration != AV_NOPTS_VALUE && s_->format->duration > 0) {
    return static_cast<double>(s_->format->duration) / AV_TIME_BASE;
  }
  for (int i : {s_->video, s_->audio}) {
    if (i < 0) continue;
    const AVStream* st = s_->format->streams[i];
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) return st->duration * av_q2d(st->time_base);
  }
  return 0;
}

bool MediaFile::hasVideo() const { return s_->video >= 0; }
bool MediaFile::hasAudio() const { return s_->audio >= 0; }
int MediaFile::width() const { return s_->video >= 0 ? s_->format->streams[s_->video]->codecpar->width : 0; }
int MediaFile::height() const { return s_->video >= 0 ? s_->format->streams[s_->video]->codecpar->height : 0; }

Picture MediaFile::frameAt(double seconds) {
  State& s = *s_;
  if (s.video < 0) return {};
  if (!std::isfinite(seconds)) seconds = 0;
  // Back in time: from the key frame before it, unless the first frame is already shown.
  if (s.hasCurrent && seconds < s.currentAt && !(s.currentAt <= s.firstAt)) s.seekBackTo(seconds);
  if (s.hasPending) {
    if (s.pendingAt > seconds) return s.pictureOfCurrent();
    av_frame_unref(s.current);
    av_frame_move_ref(s.current, s.pending);
    s.currentAt = s.pendingAt;
    s.hasPending = false;
    s.shownValid = false;
  }
  while (s.decodeNext(s.scratch)) {
    const double at = s.timeOf(s.scratch);
    if (std::isnan(s.firstAt)) s.firstAt = at;
    // The first picture decoded is taken even if it is later than the time asked for, so there is
    // something to show.
    if (!s.hasCurrent || at <= seconds) {
      av_frame_unref(s.current);
      // The move leaves scratch empty for the next picture; current is released first, or its old
      // buffers would leak.
      av_frame_move_ref(s.current, s.scratch);
      s.currentAt = at;
      s.hasCurrent = true;
      s.shownValid = false;
      continue;
    }
    av_frame_unref(s.pending);
    av_frame_move_ref(s.pending, s.scratch);
    s.pendingAt = at;
    s.hasPending = true;
    break;
  }
  // Past the end of the stream, the last picture stays current and is returned.
  return s.hasCurrent ? s.pictureOfCurrent() : Picture{};
}

}  // namespace ui
