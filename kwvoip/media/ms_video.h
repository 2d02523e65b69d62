// Video in the media engine: picture messages (planar YUV 4:2:0 behind a 16-byte size
// header), the picture descriptor, pixel-format codes, the libswscale scaler table, the
// camera helpers (semi-planar copy with rotation, frame-rate averaging), the video filter
// kinds with their method and event ids, and the process-wide video control values that the
// H.264 encoder, the RTP send path and the call engine share.
//
// Threads: the video filters run on the video ticker's thread. The process-wide values are
// plain ints written from the RTP receive, paced sender and ticker threads without locks
// (one video call at a time; a lost update only delays a key frame or a cut by one tick).
#pragma once

#include <atomic>
#include <cstdint>

#include "kwvoip/media/ms_filter.h"
#include "kwvoip/rtp/msgb.h"

struct MSVideoSize {
  int width;
  int height;
};

struct YuvPicture {
  int w, h;
  uint8_t* planes[4];
  int strides[4];
};

// Pixel-format codes.
enum MSPixFmt {
  MS_YUV420P = 0,
  MS_YUYV = 1,
  MS_RGB24 = 2,
  MS_RGB24_REV = 3,
  MS_MJPEG = 4,
  MS_UYVY = 5,
  MS_YUY2 = 6,
  MS_RGBA32 = 7,
  MS_RGB565 = 8,
};

// The size header in front of a picture's planes.
constexpr int MS_PICTURE_HEADER_SIZE = 16;

void ms_yuv_buf_init(YuvPicture* pic, int w, int h, uint8_t* base);
int ms_yuv_buf_init_from_mblk(YuvPicture* pic, msgb* m);
// -1 for a format that cannot be addressed.
int ms_picture_init_from_mblk_with_size(YuvPicture* pic, msgb* m, int format, int w, int h);
msgb* ms_yuv_buf_alloc(YuvPicture* pic, int w, int h);
// The libswscale pixel format of a code (AVPixelFormat value), -1 when it has none.
int ms_pix_fmt_to_ffmpeg(int format);

// Scaler flags.
enum { MS_SCALER_METHOD_NEIGHBOUR = 1, MS_SCALER_METHOD_BILINEAR = 2 };
struct MSScalerContext;
struct MSScalerDesc {
  MSScalerContext* (*create_context)(int src_w, int src_h, int src_fmt, int dst_w, int dst_h, int dst_fmt, int flags);
  int (*context_process)(MSScalerContext* ctx, uint8_t* src[], int src_strides[], uint8_t* dst[], int dst_strides[]);
  void (*context_free)(MSScalerContext* ctx);
};
MSScalerContext* ms_scaler_create_context(int src_w, int src_h, int src_fmt, int dst_w, int dst_h, int dst_fmt,
                                          int flags);
int ms_scaler_process(MSScalerContext* ctx, uint8_t* src[], int src_strides[], uint8_t* dst[], int dst_strides[]);
void ms_scaler_context_free(MSScalerContext* ctx);
void ms_video_set_scaler_impl(MSScalerDesc* desc);
MSScalerDesc* ms_video_get_scaler_impl();

// The picture output of a libavcodec decoder: the scaler and the reused picture message, both
// made again whenever the decoded frame's size or pixel format changes.
struct AVFrame;
struct SwsContext;
struct MSDecodedPictures {
  SwsContext* sws = nullptr;
  msgb* picture = nullptr;
  int w = 0, h = 0, format = -1;
};
// Largest decoded picture a decoder hands on (also the largest size a peer may announce).
constexpr int MS_VIDEO_MAX_DECODED_WIDTH = 1920;
constexpr int MS_VIDEO_MAX_DECODED_HEIGHT = 1280;
// The decoded frame as a planar 4:2:0 picture message (a new reference for the caller), or null
// when the frame is dropped: a width or height of zero, odd (4:2:0 planes cannot hold it) or
// over the limit, or a pixel format the scaler cannot read.
msgb* ms_decoded_picture(MSDecodedPictures* out, const AVFrame* frame);
void ms_decoded_pictures_free(MSDecodedPictures* out);

// A w × h picture message filled from a semi-planar camera frame (rotation 0, 90, 180, 270).
msgb* ms_yuv_buf_alloc_from_semiplanar(const uint8_t* y, const uint8_t* cbcr, int rotation, int w, int h,
                                       int y_stride, int cbcr_stride, bool uFirstvSecond, bool down_scale);

struct MSAverageFPS {
  uint32_t last_frame_time;
  uint32_t last_print_time;
  float mean_inter_frame;
  float expected_fps;
};
void ms_average_fps_init(MSAverageFPS* afps, float expected_fps);
void ms_average_fps_update(MSAverageFPS* afps, uint32_t current_time);

// ---- filter kinds ----
extern MSFilterDesc ms_pix_conv_desc;
extern MSFilterDesc ms_size_conv_desc;
extern MSFilterDesc ms_jpeg_writer_desc;
extern MSFilterDesc ms_x264_enc_desc;
extern MSFilterDesc ms_h264_dec_desc;
extern MSFilterDesc ms_mire_desc;
extern MSFilterDesc ms_static_image_desc;
extern MSFilterDesc ms_ext_display_desc;

// Adds MSX264Enc to the registry (the application, once at start).
void ms_x264_filter_register();
// The x264 rate control an MSX264Enc applies (kbit/s); -1 for another filter.
int ms_x264_enc_get_rate_params(MSFilter* f, int* bitrate_kbps, int* vbv_max_kbps, int* vbv_buffer_kbps);
// The webcam drivers "Mire" (listed only with DEBUG=1) and "StaticImage", for ms_init.
void ms_video_register_webcam_drivers();

// Method and event ids.
constexpr uint32_t MS_JPEG_WRITER_TAKE_SNAPSHOT = 0x4b0001;
constexpr uint32_t MS_STATIC_IMAGE_SET_IMAGE = 0x300001;
constexpr uint32_t MS_EXT_DISPLAY_ON_DRAW = 0x450070;
constexpr uint32_t MS_VIDEO_DECODER_DECODING_ERRORS = 0x40050000;
constexpr uint32_t MS_H264_DEC_KEYFRAME_QUERY = 0x20b04;
constexpr uint32_t MS_H264_DEC_SET_EXTERNAL = 0x22104;
constexpr uint32_t MS_FILTER_SET_MTU = 0x20904;

// The external display's event argument: the remote picture (input 0), then the local view.
struct MSExtDisplayOutput {
  YuvPicture remote_view;
  YuvPicture local_view;
};

using MSH264ExternalDecodeFunc = void (*)(const uint8_t* sps, int sps_len, const uint8_t* pps, int pps_len,
                                         const uint8_t* bitstream, int len);
struct MSH264ExternalDecoder {
  int enabled;
  MSH264ExternalDecodeFunc callback;
};

// ---- process-wide video values ----
struct MSVideoRect {
  int x, y, width, height;
};
// Defined with the RTP send path, which reads them.
extern std::atomic<int> ms_video_send_hold;
// ms_video_keyframe_request and ms_video_crop_request (the peer's window, stored as received)
// live with the RTP stack's video feedback receiver (kwvoip/rtp/rtp_session.h); these read and
// write the window as one record.
MSVideoRect ms_video_get_crop_request();
void ms_video_set_crop_request(const MSVideoRect& r);
extern MSVideoRect ms_video_crop_applied;
extern MSVideoSize ms_video_full_size;
extern int ms_video_force_idr;
extern std::atomic<int> ms_video_encoder_bitrate;
extern int ms_video_stats_bitrate;
extern int ms_video_encoded_frames;
extern int ms_video_hd_switch;
extern int ms_video_hd_active;
extern int ms_video_rate_ceiling;
extern float ms_video_policy_fps;
extern int ms_device_power;
// The decoded picture size, published for the call statistics.
extern int ms_video_decoded_width;
extern int ms_video_decoded_height;

// Largest H.264 access unit, FU-A reassembly or bitstream accepted from a peer.
constexpr int MS_VIDEO_MAX_UNIT_BYTES = 4 * 1024 * 1024;

// Fields of the RTP session's statistics block (24 ints) that the video encoder writes.
constexpr int MS_SESSION_STATS_VIDEO_BITRATE = 9;
constexpr int MS_SESSION_STATS_VIDEO_FRAMES = 10;
