// The H.264 picture path: camera pictures through an H.264 encoder (x264) into a sample-buffer
// display layer, and received H.264 frames shown through the same kind of layer. The layer decodes
// its samples with libavcodec and keeps the newest picture, as the display does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kwvoip/media/ms_video.h"

namespace platform {
class RunLoop;
}

// The two parameter sets of an H.264 stream (bytes without start codes).
struct AVVideoFormatDescription {
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
};

// One sample: NAL units each behind a 4-byte big-endian length, with their format.
struct AVSampleBuffer {
  std::shared_ptr<const AVVideoFormatDescription> format;
  std::vector<uint8_t> data;
  bool displayImmediately = false;
};

struct AVRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The display layer: at most kQueueLimit samples wait to be shown; display() decodes them.
// Thread-safe.
class AVSampleBufferDisplayLayer {
 public:
  static constexpr size_t kQueueLimit = 8;
  AVSampleBufferDisplayLayer();
  virtual ~AVSampleBufferDisplayLayer();
  AVSampleBufferDisplayLayer(const AVSampleBufferDisplayLayer&) = delete;
  AVSampleBufferDisplayLayer& operator=(const AVSampleBufferDisplayLayer&) = delete;

  bool isReadyForMoreMediaData() const;
  // Adds |sample| to the queue (past the limit it is dropped, as the platform's layer would).
  void enqueueSampleBuffer(AVSampleBuffer sample);
  void setNeedsDisplay();
  bool needsDisplay() const;
  // Decodes every queued sample in order; returns the pictures it gave. Pictures that do not
  // decode are skipped.
  int display();

  size_t queuedCount() const;
  std::vector<AVSampleBuffer> queuedSamples() const;
  int picturesShown() const;
  int pictureWidth() const;
  int pictureHeight() const;
  // The newest picture's luma plane (w × h bytes, empty before the first).
  std::vector<uint8_t> lumaPlane() const;

  AVRect frame;
  double rotation = 0;  // radians
  std::string videoGravity = "AVLayerVideoGravityResizeAspect";
  bool hasTimebase = false;

 private:
  struct Decoder;
  mutable std::mutex mu_;
  std::vector<AVSampleBuffer> queue_;
  bool needsDisplay_ = false;
  std::unique_ptr<Decoder> decoder_;
  int shown_ = 0, w_ = 0, h_ = 0;
  std::vector<uint8_t> luma_;
};

// The process-wide shared layer.
class AVVideoLayer : public AVSampleBufferDisplayLayer {
 public:
  static AVVideoLayer& sharedInstance();
  void queueVideoPacket(AVSampleBuffer sample) { enqueueSampleBuffer(std::move(sample)); }
  AVSampleBufferDisplayLayer* videoDisplayLayer = nullptr;
};

// The screen of the path. Its operations run on |loop| (the main queue) except the encoder's,
// which run on the caller's thread.
class AVVideo {
 public:
  explicit AVVideo(platform::RunLoop& loop);
  ~AVVideo();
  AVVideo(const AVVideo&) = delete;
  AVVideo& operator=(const AVVideo&) = delete;

  // The most recently loaded screen; it receives the encoder's output.
  static AVVideo* current();

  void viewDidLoad();
  void initDecoder();
  // A 640 × 480 H.264 encoder; logs "no error" when made.
  bool initEncoder();
  // A camera picture with its presentation time (seconds), lasting 1/24 s.
  void captureOutput(const YuvPicture& picture, double pts);
  void videoEncode(const YuvPicture& picture, double pts, double duration);
  // Shown when the layer is ready, else logged and dropped.
  void queueSampleBuffer(AVSampleBuffer sample);
  // A received frame (one NAL unit behind a 4-byte start code) with its parameter sets. Only
  // coded slices are shown (on the loop); false when the frame is dropped here.
  bool createCMSampleBuffer(const uint8_t* frame, size_t frameSize, const uint8_t* pps, size_t ppsSize,
                            const uint8_t* sps, size_t spsSize);

  AVRect avVideoViewFrame;
  AVSampleBufferDisplayLayer* videoDisplayLayer() { return layer_.get(); }
  const std::vector<AVSampleBuffer>& bufferKeeper() const { return bufferKeeper_; }

 private:
  struct Encoder;
  platform::RunLoop& loop_;
  std::unique_ptr<AVSampleBufferDisplayLayer> layer_;
  std::unique_ptr<Encoder> encoder_;
  std::vector<AVSampleBuffer> bufferKeeper_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
