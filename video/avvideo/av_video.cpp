// The H.264 picture path: x264 for the encoder, libavcodec for the display layer's decoding.
#include "video/avvideo/av_video.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

#include "platform/log.h"
#include "platform/run_loop.h"
#include "store/preference.h"

namespace {

// Brings H.264 pictures to a display layer along two paths. Camera pictures go from captureOutput
// through x264 to the queue of the current screen, and received frames go through
// createCMSampleBuffer, which posts them to the loop. Both paths queue samples whose NAL units
// carry 4-byte lengths; display() turns these into start-code form, decodes them with libavcodec
// and keeps the luma plane. viewDidLoad must have made the layer and initEncoder the encoder, or
// the pictures are dropped.
constexpr const char* kLogTag = "avvideo";
std::atomic<AVVideo*> currentVideo{nullptr};

void appendWithStartCode(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  out.insert(out.end(), kStart, kStart + 4);
  out.insert(out.end(), p, p + n);
}

// A sample's NAL units in start-code form, its parameter sets first; empty when a length runs
// past the sample's end.
std::vector<uint8_t> annexB(const AVSampleBuffer& sample) {
  // Each length is replaced by a start code: 00 00 00 02 65 88 becomes 00 00 00 01 65 88. The
  // parameter sets go in front because the sample's data does not have to contain them.
  std::vector<uint8_t> out;
  if (sample.format) {
    appendWithStartCode(out, sample.format->sps.data(), sample.format->sps.size());
    appendWithStartCode(out, sample.format->pps.data(), sample.format->pps.size());
  }
  size_t at = 0;
  const auto& d = sample.data;
  while (at + 4 <= d.size()) {
    // The bytes are widened before the shift, since a high byte of 0x80 or more would not fit a
    // 32-bit int when shifted by 24.
    size_t n = (size_t(d[at]) << 24) | (size_t(d[at + 1]) << 16) | (size_t(d[at + 2]) << 8) | d[at + 3];
    at += 4;
    // Comparing with the bytes that remain avoids the sum at + n, which could wrap where size_t
    // has 32 bits.
    if (n > d.size() - at) return {};
    appendWithStartCode(out, d.data() + at, n);
    at += n;
  }
  // One to three stray bytes at the end make the whole sample count as broken.
  return at == d.size() ? out : std::vector<uint8_t>{};
}

void putBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

// Owns the libavcodec objects for one layer. Any of the three may be null after a failure, so
// display() tests them before use; the free functions accept null.
struct AVSampleBufferDisplayLayer::Decoder {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec) context = avcodec_alloc_context3(codec);
    // Freeing also sets context to null, so a decoder that did not open looks the same as one that
    // was not found.
    if (context && avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
};

AVSampleBufferDisplayLayer::AVSampleBufferDisplayLayer() : decoder_(std::make_unique<Decoder>()) {}
// Defined here because unique_ptr needs the complete Decoder type to delete it, and the header
// only declares that type.
AVSampleBufferDisplayLayer::~AVSampleBufferDisplayLayer() = default;

bool AVSampleBufferDisplayLayer::isReadyForMoreMediaData() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size() < kQueueLimit;
}

void AVSampleBufferDisplayLayer::enqueueSampleBuffer(AVSampleBuffer sample) {
  std::lock_guard<std::mutex> lock(mu_);
  // The limit is tested again under the lock, as another thread may have filled the queue since
  // the caller asked isReadyForMoreMediaData.
  if (queue_.size() < kQueueLimit) queue_.push_back(std::move(sample));
}

void AVSampleBufferDisplayLayer::setNeedsDisplay() {
  std::lock_guard<std::mutex> lock(mu_);
  needsDisplay_ = true;
}

bool AVSampleBufferDisplayLayer::needsDisplay() const {
  std::lock_guard<std::mutex> lock(mu_);
  return needsDisplay_;
}

int AVSampleBufferDisplayLayer::display() {
  std::lock_guard<std::mutex> lock(mu_);
  needsDisplay_ = false;
  std::vector<AVSampleBuffer> samples;
  // Takes all waiting samples at once and leaves the queue empty, even when there is no decoder to
  // show them. The lock is held through decoding, so other callers wait until it ends.
  samples.swap(queue_);
  int pictures = 0;
  Decoder& d = *decoder_;
  if (!d.context || !d.packet || !d.frame) return 0;
  for (const auto& sample : samples) {
    std::vector<uint8_t> bytes = annexB(sample);
    if (bytes.empty()) continue;
    // This allocation includes the padding that libavcodec needs after the data, which the vector
    // does not have.
    if (av_new_packet(d.packet, int(bytes.size())) < 0) continue;
    std::memcpy(d.packet->data, bytes.data(), bytes.size());
    int sent = avcodec_send_packet(d.context, d.packet);
    // The decoder keeps its own reference to the data, so the packet can be emptied at once for
    // the next sample.
    av_packet_unref(d.packet);
    if (sent < 0) continue;
    // One sample may give no picture yet or several, so frames are taken until the decoder has
    // none left.
    while (avcodec_receive_frame(d.context, d.frame) == 0) {
      w_ = d.frame->width;
      h_ = d.frame->height;
      luma_.resize(size_t(w_) * size_t(h_));
      // Rows are copied one by one because linesize can exceed the width: with a width of 640 and
      // a linesize of 704, 64 bytes are skipped after each row.
      for (int y = 0; y < h_; ++y)
        std::memcpy(luma_.data() + size_t(y) * w_, d.frame->data[0] + size_t(y) * d.frame->linesize[0], size_t(w_));
      ++shown_;
      ++pictures;
      av_frame_unref(d.frame);
    }
  }
  return pictures;
}

size_t AVSampleBufferDisplayLayer::queuedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}
std::vector<AVSampleBuffer> AVSampleBufferDisplayLayer::queuedSamples() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_;
}
int AVSampleBufferDisplayLayer::picturesShown() const {
  std::lock_guard<std::mutex> lock(mu_);
  return shown_;
}
int AVSampleBufferDisplayLayer::pictureWidth() const {
  std::lock_guard<std::mutex> lock(mu_);
  return w_;
}
int AVSampleBufferDisplayLayer::pictureHeight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return h_;
}
std::vector<uint8_t> AVSampleBufferDisplayLayer::lumaPlane() const {
  std::lock_guard<std::mutex> lock(mu_);
  return luma_;
}

AVVideoLayer& AVVideoLayer::sharedInstance() {
  // Made on first use and not deleted, so it stays usable while other static objects are destroyed
  // at exit.
  static AVVideoLayer* layer = new AVVideoLayer();
  return *layer;
}

// Owns the x264 handle, so an early return from initEncoder also closes it. The format is shared
// by all samples this encoder gives.
struct AVVideo::Encoder {
  x264_t* x264 = nullptr;
  x264_param_t params{};
  std::shared_ptr<const AVVideoFormatDescription> format;
  ~Encoder() {
    if (x264) x264_encoder_close(x264);
  }
};

AVVideo::AVVideo(platform::RunLoop& loop) : loop_(loop) {}

AVVideo::~AVVideo() {
  AVVideo* self = this;
  // Clears the current screen only if it is still this one; a screen loaded later stays in place.
  // The exchange writes the found value into its first argument on failure, hence the local copy.
  currentVideo.compare_exchange_strong(self, nullptr);
  *alive_ = false;
}

AVVideo* AVVideo::current() { return currentVideo.load(); }

void AVVideo::viewDidLoad() {
  // The frame has to be set before initDecoder, which derives the layer's frame from it.
  avVideoViewFrame = {0, 0, Preference::screenWidth(), Preference::screenHeight()};
  currentVideo.store(this);
  initDecoder();
  bufferKeeper_.clear();
}

void AVVideo::initDecoder() {
  // A repeated call starts with an empty queue and a new decoder. For a view 375 wide and 667 high
  // the layer becomes 667 wide and 375 high.
  layer_ = std::make_unique<AVSampleBufferDisplayLayer>();
  // The view's width and height swapped, turned upside down.
  layer_->frame = {0, -170, avVideoViewFrame.height, avVideoViewFrame.width};
  layer_->videoGravity = "AVLayerVideoGravityResizeAspect";
  layer_->rotation = std::numbers::pi;
  layer_->hasTimebase = true;
}

bool AVVideo::initEncoder() {
  // Everything is prepared in a local object and moved to encoder_ at the very end, so a failure
  // leaves an earlier encoder in place.
  auto e = std::make_unique<Encoder>();
  x264_param_t* p = &e->params;
  if (x264_param_default_preset(p, "ultrafast", "zerolatency") < 0) return false;
  p->i_width = 640;
  p->i_height = 480;
  p->i_csp = X264_CSP_I420;
  p->i_threads = 1;
  p->b_annexb = 0;  // NAL units behind 4-byte lengths, as a sample buffer holds them
  // The parameter sets are not repeated in the stream; they are read once below and travel in each
  // sample's format.
  p->b_repeat_headers = 0;
  p->i_log_level = X264_LOG_NONE;
  e->x264 = x264_encoder_open(p);
  if (!e->x264) {
    ZLOGE(kLogTag) << "the H.264 encoder could not be made";
    return false;
  }
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(e->x264, &nals, &count) < 0) return false;
  auto format = std::make_shared<AVVideoFormatDescription>();
  for (int i = 0; i < count; ++i) {
    // A payload starts with its 4-byte length, which the format leaves out: a payload of 12 bytes
    // gives a unit of 8, and one of 4 or less holds nothing.
    if (nals[i].i_payload <= 4) continue;
    std::vector<uint8_t> unit(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
    if (nals[i].i_type == NAL_SPS) format->sps = std::move(unit);
    if (nals[i].i_type == NAL_PPS) format->pps = std::move(unit);
  }
  e->format = std::move(format);
  encoder_ = std::move(e);
  ZLOGI(kLogTag) << "no error";
  return true;
}

void AVVideo::captureOutput(const YuvPicture& picture, double pts) { videoEncode(picture, pts, 1.0 / 24); }

void AVVideo::videoEncode(const YuvPicture& picture, double pts, double duration) {
  ZLOGI(kLogTag) << "video Encode called";
  // The encoder was opened for this one size, so any other picture is dropped, as is every picture
  // before initEncoder has succeeded.
  if (!encoder_ || picture.w != 640 || picture.h != 480) return;
  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  for (int i = 0; i < 3; ++i) {
    // Only pointers are set and no picture is allocated, so nothing needs freeing, but the
    // caller's planes must stay valid during the encode call.
    in.img.plane[i] = picture.planes[i];
    in.img.i_stride[i] = picture.strides[i];
  }
  // Seconds become counts of 1/24 s, rounded to the nearest: 0.5 s gives 12.
  in.i_pts = std::llround(pts * 24);
  (void)duration;
  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  int bytes = x264_encoder_encode(encoder_->x264, &nals, &count, &in, &out);
  if (bytes <= 0 || count <= 0) return;  // nothing encoded: nothing handed on
  AVSampleBuffer sample;
  sample.format = encoder_->format;
  // The units lie back to back in one buffer.
  sample.data.assign(nals[0].p_payload, nals[0].p_payload + bytes);
  if (AVVideo* target = current()) target->queueSampleBuffer(std::move(sample));
}

void AVVideo::queueSampleBuffer(AVSampleBuffer sample) {
  if (!layer_) return;
  if (layer_->isReadyForMoreMediaData()) {
    layer_->enqueueSampleBuffer(std::move(sample));
  } else {
    ZLOGI(kLogTag) << "!!!!!!!!!!!!!!!!!!!!!NOT READY!!!!!!!!!!!!!!!!!";
  }
}

bool AVVideo::createCMSampleBuffer(const uint8_t* frame, size_t frameSize, const uint8_t* pps, size_t ppsSize,
                                   const uint8_t* sps, size_t spsSize) {
  // One NAL unit behind a 4-byte start code needs at least 5 bytes.
  if (!frame || frameSize < 5 || frameSize - 4 > UINT32_MAX) {
    ZLOGI(kLogTag) << "frame too short, dropped";
    return false;
  }
  auto format = std::make_shared<AVVideoFormatDescription>();
  if (sps) format->sps.assign(sps, sps + spsSize);
  if (pps) format->pps.assign(pps, pps + ppsSize);
  size_t start = 0;
  // Finds the 1 that ends the start code, as the NAL header follows it. For 00 00 00 01 65, start
  // is 3 and the header is 0x65.
  for (size_t i = 0; i < 5; ++i) {
    if (frame[i] == 1) {
      start = i;
      break;
    }
  }
  // Offset 4 holds a 1 only in a frame of at least 6 bytes to have a header after it.
  if (start + 1 >= frameSize) return false;
  uint8_t header = frame[start + 1];
  // The mask leaves out the bit of value 4, the only one in which types 1 and 5 differ. 0x41 and
  // 0x65 both give 1 and pass, while a parameter set's 0x67 gives 3 and is dropped.
  if ((header & 0x1b) != 1) return false;  // coded slices (types 1 and 5) only
  AVSampleBuffer sample;
  sample.format = std::move(format);
  sample.data.assign(frame, frame + frameSize);
  // The length takes the place of the 4-byte start code, so the size stays the same: a frame of
  // 1004 bytes begins with the length 1000.
  putBigEndian32(sample.data.data(), uint32_t(frameSize - 4));
  sample.displayImmediately = true;
  // The posted work may run after this object is gone. The weak pointer expires with alive_, so it
  // is tested before any member is touched; this holds only if the object is destroyed on the
  // loop's thread.
  std::weak_ptr<bool> alive = alive_;
  loop_.post([this, alive, sample = std::move(sample)]() mutable {
    if (alive.expired() || !layer_) return;
    if (layer_->isReadyForMoreMediaData()) {
      layer_->enqueueSampleBuffer(std::move(sample));
      layer_->setNeedsDisplay();
    } else {
      ZLOGI(kLogTag) << "too many frames";
    }
  });
  // True means that the frame was posted; a full layer can still drop it later.
  return true;
}
