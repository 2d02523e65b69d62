// Movie export and video thumbnails on FFmpeg's libraries.
#include "messaging/video_export.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "http/files.h"
#include "photos/image_util.h"

namespace {

// The box is the same for upright movies, so these are limited by the height: 1080x1920 becomes
// 270x480.
constexpr int kMaxWidth = 640, kMaxHeight = 480;
constexpr int kThumbSide = 240;
// Seconds after the start of the video stream.
constexpr double kThumbAt = 0.1;

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// The file handle is not freed with the context, so it is closed first, while the context still
// points to it. Formats flagged AVFMT_NOFILE manage their own output and are left alone.
struct OutputCloser {
  void operator()(AVFormatContext* c) const {
    if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsCloser {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrCloser {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoCloser {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using SwsPtr = std::unique_ptr<SwsContext, SwsCloser>;
using SwrPtr = std::unique_ptr<SwrContext, SwrCloser>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoCloser>;

DQVideoExport::Result fail(std::string why) { return {false, std::move(why)}; }

// avformat_open_input() frees the context itself when it fails, so the pointer gets an owner only
// after success. Reading the stream info fills in codec parameters that the file's header may
// lack.
InputPtr openInput(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  InputPtr in(raw);
  if (avformat_find_stream_info(in.get(), nullptr) < 0) return nullptr;
  return in;
}

// Null covers both an unknown codec and a decoder that does not start. The callers decide what
// that means: fatal for pictures, while a movie's sound is simply left out.
CodecPtr openDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) return nullptr;
  ctx->thread_count = 2;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

// One export: the source, the target and the converters between them.
class Exporter {
 public:
  // The deadline is compared once per packet read, so a run can exceed it by the work on one
  // packet and by the final flushing.
  Exporter(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}

  // Decoders are opened first because the encoders take their sizes and formats from them, and the
  // encoders before the header because it stores their parameters. After that each packet goes
  // through decoder, converter and encoder to the file. An error returns at once; the members free
  // themselves, and exportLowQuality() removes the unfinished file.
  DQVideoExport::Result run(const std::filesystem::path& input, const std::filesystem::path& output) {
    in_ = openInput(input);
    if (!in_) return fail("the movie cannot be read");
    vIn_ = av_find_best_stream(in_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vIn_ < 0) return fail("the movie has no pictures");
    // Naming the video stream as related prefers sound that belongs to the same programme. A
    // negative result means a silent movie, which is no error.
    aIn_ = av_find_best_stream(in_.get(), AVMEDIA_TYPE_AUDIO, -1, vIn_, nullptr, 0);
    vDec_ = openDecoder(in_->streams[vIn_]);
    if (!vDec_ || vDec_->width <= 0 || vDec_->height <= 0) return fail("the movie's pictures cannot be decoded");
    if (aIn_ >= 0) {
      aDec_ = openDecoder(in_->streams[aIn_]);
      // Sound that cannot be decoded is dropped, and from here on the movie is handled as a silent
      // one.
      if (!aDec_) aIn_ = -1;
    }
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", output.c_str()) < 0 || !raw)
      return fail("the MP4 writer is missing");
    out_.reset(raw);
    if (auto r = openVideoEncoder(); !r.ok) return r;
    if (aIn_ >= 0) {
      if (auto r = openAudioEncoder(); !r.ok) return r;
    }
    if (avio_open(&out_->pb, output.c_str(), AVIO_FLAG_WRITE) < 0) return fail("the export file cannot be written");
    // The muxer may choose another time base for a stream at this point, which is why encode()
    // converts the packets' times.
    if (avformat_write_header(out_.get(), nullptr) < 0) return fail("the export file cannot be written");

    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline_) return fail("the export took too long");
      const int r = av_read_frame(in_.get(), pkt.get());
      if (r == AVERROR_EOF) break;
      if (r < 0) return fail("the movie is damaged");
      const int s = pkt->stream_index;
      if (s == vIn_) {
        // Draining after each packet keeps the decoder ready for the next one; otherwise it could
        // refuse input because its output is full.
        if (avcodec_send_packet(vDec_.get(), pkt.get()) < 0) return fail("the movie is damaged");
        if (auto e = drainVideo(frame.get()); !e.ok) return e;
      } else if (s == aIn_) {
        if (avcodec_send_packet(aDec_.get(), pkt.get()) < 0) return fail("the movie's sound is damaged");
        if (auto e = drainAudio(frame.get(), false); !e.ok) return e;
      }
      // The packet is reused, so its data must be released in each round, also for streams that
      // are not exported, such as subtitles.
      av_packet_unref(pkt.get());
    }
    // A null packet tells the decoder that the input has ended. It then hands out the frames it
    // held back for reordering, which would otherwise be missing at the end of the movie.
    avcodec_send_packet(vDec_.get(), nullptr);
    if (auto e = drainVideo(frame.get()); !e.ok) return e;
    if (aDec_) {
      avcodec_send_packet(aDec_.get(), nullptr);
      if (auto e = drainAudio(frame.get(), true); !e.ok) return e;
    }
    if (videoFrames_ == 0) return fail("the movie has no pictures that decode");
    // The encoders hold frames back too. A null frame makes them give up their last packets, and
    // this has to happen before the trailer closes the file.
    if (auto e = encode(vEnc_.get(), vOut_, nullptr); !e.ok) return e;
    if (aEnc_) {
      if (auto e = encode(aEnc_.get(), aOut_, nullptr); !e.ok) return e;
    }
    if (av_write_trailer(out_.get()) < 0) return fail("the export file cannot be written");
    return {true, {}};
  }

 private:
  // Expects the video decoder and the output context to be ready. The picture is fitted into the
  // size limits and converted to YUV 4:2:0.
  DQVideoExport::Result openVideoEncoder() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return fail("no H.264 encoder");
    AVStream* st = avformat_new_stream(out_.get(), nullptr);
    vEnc_.reset(avcodec_alloc_context3(codec));
    if (!st || !vEnc_) return fail("out of memory");
    const auto [w, h] = DQVideoExport::fittedSize(vDec_->width, vDec_->height);
    vEnc_->width = w;
    vEnc_->height = h;
    vEnc_->pix_fmt = AV_PIX_FMT_YUV420P;
    vEnc_->sample_aspect_ratio = AVRational{1, 1};
    const AVStream* src = in_->streams[vIn_];
    // The rate is only a guess from the container and may be unknown, as 0/0; then 30 frames per
    // second is assumed.
    AVRational rate = av_guess_frame_rate(in_.get(), const_cast<AVStream*>(src), nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
    vEnc_->framerate = rate;
    // Taking over the source's time base lets frames keep their own times, so movies with an
    // uneven frame rate stay as they are. The rate above only guides the encoder.
    vEnc_->time_base = src->time_base;
    vEnc_->thread_count = 2;
    av_opt_set(vEnc_->priv_data, "preset", "veryfast", 0);
    av_opt_set(vEnc_->priv_data, "crf", "26", 0);
    // MP4 keeps the codec's headers once in the file header and not in the stream. The encoder has
    // to know this before it is opened.
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) vEnc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(vEnc_.get(), codec, nullptr) < 0) return fail("the H.264 encoder does not start");
    if (avcodec_parameters_from_context(st->codecpar, vEnc_.get()) < 0) return fail("out of memory");
    st->time_base = vEnc_->time_base;
    vOut_ = st;
    return {true, {}};
  }

  // Whatever the source has, the sound becomes stereo at 44100 Hz in planar floats, the sample
  // format set for the AAC encoder. The time base of 1/44100 makes one time unit equal one sample,
  // which drainAudio() relies on when it numbers its frames.
  DQVideoExport::Result openAudioEncoder() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return fail("no AAC encoder");
    AVStream* st = avformat_new_stream(out_.get(), nullptr);
    aEnc_.reset(avcodec_alloc_context3(codec));
    if (!st || !aEnc_) return fail("out of memory");
    aEnc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aEnc_->sample_rate = 44100;
    av_channel_layout_default(&aEnc_->ch_layout, 2);
    aEnc_->bit_rate = 96000;
    aEnc_->time_base = AVRational{1, 44100};
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) aEnc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(aEnc_.get(), codec, nullptr) < 0) return fail("the AAC encoder does not start");
    if (avcodec_parameters_from_context(st->codecpar, aEnc_.get()) < 0) return fail("out of memory");
    st->time_base = aEnc_->time_base;
    aOut_ = st;
    SwrContext* swr = nullptr;
    AVChannelLayout inLayout;
    if (aDec_->ch_layout.nb_channels > 0) {
      av_channel_layout_copy(&inLayout, &aDec_->ch_layout);
    } else {
      av_channel_layout_default(&inLayout, 1);
    }
    const int ok = swr_alloc_set_opts2(&swr, &aEnc_->ch_layout, aEnc_->sample_fmt, aEnc_->sample_rate, &inLayout,
                                       aDec_->sample_fmt, aDec_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    swr_.reset(swr);
    if (ok < 0 || swr_init(swr_.get()) < 0) return fail("the movie's sound cannot be converted");
    // Decoded blocks rarely have the length the AAC encoder wants, so samples are collected here.
    // The starting size of 1 is enough because the queue grows when written to.
    fifo_.reset(av_audio_fifo_alloc(aEnc_->sample_fmt, aEnc_->ch_layout.nb_channels, 1));
    if (!fifo_) return fail("out of memory");
    return {true, {}};
  }

  // Sends one frame, or null to flush, and writes each packet that is ready. One frame may give no
  // packet or several: EAGAIN means that the encoder wants more input, and EOF that flushing is
  // complete, so both end the loop as success.
  DQVideoExport::Result encode(AVCodecContext* enc, AVStream* st, AVFrame* frame) {
    if (avcodec_send_frame(enc, frame) < 0) return fail("the encoder refused a frame");
    PacketPtr pkt(av_packet_alloc());
    for (;;) {
      const int r = avcodec_receive_packet(enc, pkt.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {true, {}};
      if (r < 0) return fail("the encoder failed");
      // Encoder and stream may count time differently: 100 at 1/1000 s has to be written as 1600
      // at 1/16000 s, or the movie would play at the wrong speed.
      av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      // The muxer takes over the packet's data and leaves the packet blank, so it can be filled
      // again in the next round. It also orders sound and pictures by time.
      if (av_interleaved_write_frame(out_.get(), pkt.get()) < 0) return fail("the export file cannot be written");
    }
  }

  // Takes out each frame the decoder has ready, scales it and encodes it. Running out of frames is
  // the normal end, both between packets and after the flush.
  DQVideoExport::Result drainVideo(AVFrame* frame) {
    for (;;) {
      const int r = avcodec_receive_frame(vDec_.get(), frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {true, {}};
      if (r < 0) return fail("the movie is damaged");
      // Size or pixel format can change in the middle of a stream, and a converter fits only the
      // format it was made for, so it is replaced then.
      if (!sws_ || frame->width != swsW_ || frame->height != swsH_ || frame->format != swsFormat_) {
        sws_.reset(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), vEnc_->width,
                                  vEnc_->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
        swsW_ = frame->width;
        swsH_ = frame->height;
        swsFormat_ = frame->format;
        if (!sws_) return fail("the movie's pictures cannot be converted");
      }
      // Each picture gets a new buffer, because the encoder may still hold a reference to the last
      // one.
      FramePtr scaled(av_frame_alloc());
      scaled->format = AV_PIX_FMT_YUV420P;
      scaled->width = vEnc_->width;
      scaled->height = vEnc_->height;
      if (av_frame_get_buffer(scaled.get(), 0) < 0) return fail("out of memory");
      sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
      // A missing or repeated time becomes one more than the last: after 100, a second frame at
      // 100 is written as 101.
      int64_t pts = frame->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) pts = lastPts_ + 1;
      if (pts <= lastPts_) pts = lastPts_ + 1;  // the encoder takes rising times only
      lastPts_ = pts;
      scaled->pts = av_rescale_q(pts, in_->streams[vIn_]->time_base, vEnc_->time_base);
      av_frame_unref(frame);
      ++videoFrames_;
      if (auto e = encode(vEnc_.get(), vOut_, scaled.get()); !e.ok) return e;
    }
  }

  // Works in two stages: decoded sound is converted and queued, then cut into blocks of the
  // encoder's size. Without flush a remainder waits in the queue for the next call; with flush it
  // goes out as a short last block.
  DQVideoExport::Result drainAudio(AVFrame* frame, bool flush) {
    for (;;) {
      const int r = avcodec_receive_frame(aDec_.get(), frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) return fail("the movie's sound is damaged");
      // This is an upper bound that includes samples the converter still holds; the true number is
      // what swr_convert() returns. It can be 0, and a buffer for 0 samples cannot be allocated,
      // hence the minimum of 1 below.
      const int outSamples = swr_get_out_samples(swr_.get(), frame->nb_samples);
      if (outSamples < 0) return fail("the movie's sound cannot be converted");
      FramePtr conv(av_frame_alloc());
      conv->format = aEnc_->sample_fmt;
      conv->sample_rate = aEnc_->sample_rate;
      av_channel_layout_copy(&conv->ch_layout, &aEnc_->ch_layout);
      conv->nb_samples = std::max(outSamples, 1);
      if (av_frame_get_buffer(conv.get(), 0) < 0) return fail("out of memory");
      const int got = swr_convert(swr_.get(), conv->data, conv->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
      av_frame_unref(frame);
      if (got < 0) return fail("the movie's sound cannot be converted");
      if (got > 0 && av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(conv->data), got) < got)
        return fail("out of memory");
    }
    // A frame size of 0 means that the encoder takes any length; 1024 is used then.
    const int size = aEnc_->frame_size > 0 ? aEnc_->frame_size : 1024;
    while (av_audio_fifo_size(fifo_.get()) >= size || (flush && av_audio_fifo_size(fifo_.get()) > 0)) {
      // Smaller than the block size only when flushing: of 2500 queued samples two blocks of 1024
      // go out, and 452 wait until then.
      const int n = std::min(size, av_audio_fifo_size(fifo_.get()));
      FramePtr out(av_frame_alloc());
      out->format = aEnc_->sample_fmt;
      out->sample_rate = aEnc_->sample_rate;
      av_channel_layout_copy(&out->ch_layout, &aEnc_->ch_layout);
      out->nb_samples = n;
      if (av_frame_get_buffer(out.get(), 0) < 0) return fail("out of memory");
      if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(out->data), n) < n) return fail("out of memory");
      // The time is the number of samples sent before, in units of 1/44100 s: 0, 1024, 2048 and so
      // on.
      out->pts = samples_;
      samples_ += n;
      if (auto e = encode(aEnc_.get(), aOut_, out.get()); !e.ok) return e;
    }
    return {true, {}};
  }

  std::chrono::steady_clock::time_point deadline_;
  InputPtr in_;
  OutputPtr out_;
  CodecPtr vDec_, aDec_, vEnc_, aEnc_;
  // Both streams belong to out_ and must not be freed here.
  AVStream* vOut_ = nullptr;
  AVStream* aOut_ = nullptr;
  SwsPtr sws_;
  int swsW_ = 0, swsH_ = 0, swsFormat_ = -1;
  SwrPtr swr_;
  FifoPtr fifo_;
  int vIn_ = -1, aIn_ = -1;
  // Starts far below real stream times, so that the first frame keeps its own time, even a
  // negative one. Half the minimum also keeps it apart from AV_NOPTS_VALUE, which is INT64_MIN
  // itself.
  int64_t lastPts_ = INT64_MIN / 2;
  int64_t samples_ = 0;
  int64_t videoFrames_ = 0;
};

}  // namespace

// Never enlarges and keeps the proportions up to rounding. Both sides come out even, because YUV
// 4:2:0 stores colour for blocks of 2x2 pixels: 1920x1080 takes the factor 1/3 and gives 640x360,
// while 100x75 keeps its scale but becomes 100x76. Sides are at least 2, also for sizes that are
// zero or negative.
std::pair<int, int> DQVideoExport::fittedSize(int width, int height) {
  if (width <= 0 || height <= 0) return {2, 2};
  const double scale = std::min({1.0, double(kMaxWidth) / width, double(kMaxHeight) / height});
  auto even = [](double v) { return std::max(2, int(std::lround(v / 2)) * 2); };
  return {even(width * scale), even(height * scale)};
}

DQVideoExport::Result DQVideoExport::exportLowQuality(const std::filesystem::path& input,
                                                      const std::filesystem::path& output,
                                                      std::chrono::seconds limit) {
  // The libraries' own chatter stays off the console; failures come back as results.
  static const bool quiet = [] {
    // The level holds for the whole process, so the static sets it once, at the first export.
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)quiet;
  Result r;
  {
    // The inner block destroys the exporter, and so closes the output file, before a failed export
    // is removed.
    Exporter e(std::chrono::steady_clock::now() + limit);
    r = e.run(input, output);
  }
  if (!r.ok) {
    std::error_code ec;
    // The error code keeps this from throwing when no file was created, and the export's own error
    // stays in the result.
    std::filesystem::remove(output, ec);
  }
  return r;
}

// Shows the last frame not later than 0.1 s after the start, or the first decoded frame if that
// one is later. The picture is stretched to a square of 240 pixels whatever its shape.
DQVideoExport::Result DQVideoExport::writeThumbnail(const std::filesystem::path& movie,
                                                    const std::filesystem::path& jpeg) {
  auto in = openInput(movie);
  if (!in) return fail("the movie cannot be read");
  const int vs = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vs < 0) return fail("the movie has no pictures");
  auto dec = openDecoder(in->streams[vs]);
  if (!dec) return fail("the movie's pictures cannot be decoded");
  const AVRational tb = in->streams[vs]->time_base;
  const int64_t start = in->streams[vs]->start_time == AV_NOPTS_VALUE ? 0 : in->streams[vs]->start_time;
  // Streams need not start at 0, so the offset is added to the start. At a time base of 1/90000,
  // 0.1 s is 9000 units.
  const int64_t target = start + av_rescale_q(int64_t(kThumbAt * AV_TIME_BASE), AV_TIME_BASE_Q, tb);
  // Goes back to a key frame at or before the target, since decoding can only start there. The
  // result is not checked: if seeking fails, reading goes on from where the file stands.
  av_seek_frame(in.get(), vs, target, AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(dec.get());
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc()), shown(av_frame_alloc());
  bool have = false, done = false;
  // Keeps replacing the shown frame until one lies past the target. With frames at 0, 3000, 6000,
  // 9000 and 12000 and a target of 9000, the one at 9000 stays and 12000 ends the search. The
  // first frame is taken whatever its time, so a late start still gives a picture; frames without
  // a time count as not yet past.
  auto take = [&]() {
    while (!done) {
      const int r = avcodec_receive_frame(dec.get(), frame.get());
      if (r < 0) return;
      const int64_t pts = frame->best_effort_timestamp;
      if (have && pts != AV_NOPTS_VALUE && pts > target) {
        done = true;
      } else {
        // Moving a reference overwrites the destination without freeing it, so the former picture
        // is released first.
        av_frame_unref(shown.get());
        av_frame_move_ref(shown.get(), frame.get());
        have = true;
      }
      av_frame_unref(frame.get());
    }
  };
  // Packets the decoder refuses are skipped; unlike in an export, one damaged packet does not end
  // the search.
  while (!done && av_read_frame(in.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == vs && avcodec_send_packet(dec.get(), pkt.get()) >= 0) take();
    av_packet_unref(pkt.get());
  }
  // A very short movie can end before any frame passes the target. The flush brings out the frames
  // still held in the decoder, which for a movie of one picture may be the only one.
  if (!done) {
    avcodec_send_packet(dec.get(), nullptr);
    take();
  }
  if (!have) return fail("no frame at 0.1 s");
  SwsPtr sws(sws_getContext(shown->width, shown->height, AVPixelFormat(shown->format), kThumbSide, kThumbSide,
                            AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!sws) return fail("the frame cannot be converted");
  // Rows are packed without padding: 240 pixels of 4 bytes make 960 bytes a row and 230400 in all.
  // The stride below has to match this.
  std::string rgba(size_t(kThumbSide) * kThumbSide * 4, '\0');
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(rgba.data()), nullptr, nullptr, nullptr};
  int dstStride[4] = {kThumbSide * 4, 0, 0, 0};
  sws_scale(sws.get(), shown->data, shown->linesize, 0, shown->height, dst, dstStride);
  auto image = DQImage::fromRGBA(kThumbSide, kThumbSide, rgba);
  auto bytes = image.jpegData(0.6);
  if (!bytes || !httpWriteFileAtomically(jpeg, *bytes)) return fail("the thumbnail cannot be written");
  return {true, {}};
}
