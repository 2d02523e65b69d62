// The video half of a call: an RTP session, a send chain camera -> pixel and size converters ->
// tee -> encoder -> MSRtpSend paced by "Video Sending Queue Ticker", a receive chain MSRtpRecv ->
// decoder -> display, the ticker "Video MSTicker", and the adaptation of the encoder's rate and
// the camera's frame rate to the loss in the peer's RTCP reports. The same record serves as a
// local preview (camera -> converter -> display).
//
// Threads: every operation runs on the call engine's thread; the graph runs on the ticker and
// the paced sender on its own thread. One video call at a time (process-wide sent size and
// good-report count). Lifetime: video_stream_new .. video_stream_stop, which frees it.
#pragma once

#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/ms_video.h"

struct MSWebCam;
struct RTPSendingTicker;

using VideoStreamEventCallback = void (*)(void* user_data, MSFilter* f, unsigned int event_id, void* arg);

struct VideoStream {
  RTPSendingTicker* paced_sender;
  MSTicker* ticker;
  rtp_session* session;
  MSFilter* source;
  MSFilter* pixconv;
  MSFilter* sizeconv;
  MSFilter* tee;
  MSFilter* output;          // the display
  MSFilter* encoder;
  MSFilter* decoder;
  MSFilter* rtprecv;
  MSFilter* rtpsend;
  MSFilter* output2;         // the preview display, or null
  rtp_event_queue* evq;
  MSVideoSize sent_vsize;
  int corner;                // -1 or 0
  VideoStreamEventCallback eventcb;
  void* event_pointer;
  char* display_name;
  void* window_id;
  void* preview_window_id;
  int dir;                   // VIDEO_STREAM_SEND_RECV, _SEND_ONLY, _RECV_ONLY
  MSWebCam* cam;
  uint8_t use_preview_window;
  int device_orientation;
  int adaptive_bitrate;
};

enum { VIDEO_STREAM_SEND_RECV = 0, VIDEO_STREAM_SEND_ONLY = 1, VIDEO_STREAM_RECV_ONLY = 2 };

// Video display methods (interface 0x4003) and the capture's rotation (interface 0x4006).
constexpr uint32_t MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID = 0x40030408;
constexpr uint32_t MS_VIDEO_DISPLAY_GET_NATIVE_WINDOW_ID = 0x40030308;
constexpr uint32_t MS_VIDEO_DISPLAY_SHOW_VIDEO = 0x40030204;
constexpr uint32_t MS_VIDEO_DISPLAY_SET_LOCAL_VIEW_MODE = 0x40030104;
constexpr uint32_t MS_VIDEO_DISPLAY_ZOOM = 0x40030a10;
constexpr uint32_t MS_VIDEO_CAPTURE_SET_DEVICE_ORIENTATION = 0x40060004;

VideoStream* video_stream_new(const MediaStreamParams* params);
// 0, or -1 (unknown payload, no codec for an enabled direction); the stream is stopped either way.
int video_stream_start(VideoStream* stream, payload_profile* profile, const char* remote_addr, int remote_rtp_port,
                       int remote_rtcp_port, int payload_type, int jitter_comp, MSWebCam* cam);
void video_stream_iterate(VideoStream* stream);
void video_stream_stop(VideoStream* stream);

void video_stream_set_sent_video_size(VideoStream* stream, MSVideoSize size);
// The process-wide size last set on an encoder (the stream is taken for the call engine's
// signature and not read).
MSVideoSize video_stream_get_current_sent_size(VideoStream* stream);
void video_stream_set_direction(VideoStream* stream, int direction);
void video_stream_enable_self_view(VideoStream* stream, int on);
void video_stream_enable_adaptive_bitrate(VideoStream* stream, int on);
void video_stream_set_event_callback(VideoStream* stream, VideoStreamEventCallback cb, void* user_data);
void video_stream_set_display_filter_name(VideoStream* stream, const char* name);
void video_stream_set_native_window_id(VideoStream* stream, void* view);
void video_stream_set_native_preview_window_id(VideoStream* stream, void* view);
void video_stream_show_self_view_corner(VideoStream* stream, int on);
void video_stream_set_device_rotation(VideoStream* stream, int degrees);
void video_stream_send_vfu(VideoStream* stream);
void video_stream_set_rtcp_information(VideoStream* stream, const char* cname, const char* tool);
void video_stream_change_camera(VideoStream* stream, MSWebCam* cam);
void video_stream_update_video_source(VideoStream* stream);

VideoStream* video_preview_new();
void video_preview_start(VideoStream* stream, MSWebCam* cam);
void video_preview_stop(VideoStream* stream);

// ---- the adaptation, for the stream and its tests ----
// Process-wide: the size of the last source configuration and the count of consecutive good
// reports.
extern MSVideoSize ms_video_sent_size;
extern int ms_video_good_report_count;
// The camera frame rate for bit rate |rate| under ms_video_rate_ceiling and ms_video_policy_fps.
float video_stream_frame_rate_for(int rate);
// One report's adaptation: |loss| in percent, |enc| answers 0x20304/0x20204, |cam| (may be
// null) 0x26904/0x26804; |local|, |remote| the network types.
void video_stream_adapt(MSFilter* enc, MSFilter* cam, int loss, int local, int remote);
// The source configuration's size and frame-rate choices.
MSVideoSize video_stream_pick_camera_size(MSVideoSize encoder, MSVideoSize wanted);
float video_stream_policy_fps_for(MSVideoSize size);
MSVideoSize video_stream_pick_encoder_size(MSVideoSize delivered, MSVideoSize chosen);
