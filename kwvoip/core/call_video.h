// The video side of calls: the video stream operations a call uses (the media engine's by
// default; tests put a recording double with the same signatures in their place), the video
// switches, cameras, views and sizes of the core, and the call's video step of the media set-up.
// Everything runs on the thread that drives the core.
#pragma once

#include <cstdint>

#include "kwvoip/media/video_stream.h"

struct KWVoip;
struct tovoCall;
struct SigMediaDesc;
struct payload_profile;
struct MSWebCam;

// The video stream functions the call core calls, by the media engine's signatures.
struct VideoStreamOps {
  VideoStream* (*create)(const MediaStreamParams* params);
  int (*start)(VideoStream* st, payload_profile* profile, const char* remote_addr, int rtp_port, int rtcp_port,
               int payload_type, int jitter_comp, MSWebCam* cam);
  void (*stop)(VideoStream* st);
  void (*set_sent_video_size)(VideoStream* st, MSVideoSize size);
  MSVideoSize (*get_current_sent_size)(VideoStream* st);
  void (*show_self_view_corner)(VideoStream* st, int on);
  void (*set_native_window_id)(VideoStream* st, void* view);
  void (*set_native_preview_window_id)(VideoStream* st, void* view);
  void (*set_device_rotation)(VideoStream* st, int degrees);
  void (*set_direction)(VideoStream* st, int direction);
  void (*set_display_filter_name)(VideoStream* st, const char* name);
  void (*set_event_callback)(VideoStream* st, VideoStreamEventCallback cb, void* user_data);
  void (*enable_adaptive_bitrate)(VideoStream* st, int on);
  void (*change_camera)(VideoStream* st, MSWebCam* cam);
  void (*update_video_source)(VideoStream* st);
  void (*send_vfu)(VideoStream* st);
  void (*set_rtcp_information)(VideoStream* st, const char* cname, const char* tool);
  // The periodic work: received RTCP drained, the sent rate adapted.
  void (*iterate)(VideoStream* st);
};

// Process-wide; NULL puts the media engine's functions back.
void tovo_voip_set_video_stream_ops(const VideoStreamOps* ops);
const VideoStreamOps* tovo_voip_video_stream_ops();

// The key-frame request a video decoder reports.
constexpr unsigned int TOVO_VIDEO_EVENT_DECODING_ERRORS = 0x40050000;
// The webcam that shows the still picture in place of the camera.
constexpr const char* TOVO_STATIC_PICTURE_CAM = "StaticImage: Static picture";

// ---- Video switches, cameras, views and sizes (the application's operations) ----
// Stores both switches; the download bandwidth becomes 0 and the upload bandwidth 512 kbit/s.
void tovo_voip_core_enable_video(KWVoip* core, bool capture, bool display);
bool tovo_voip_core_video_enabled(const KWVoip* core);
void tovo_voip_core_enable_self_view(KWVoip* core, bool on);
// NULL-terminated camera names built at start.
const char* const* tovo_voip_core_get_video_devices(const KWVoip* core);
int tovo_voip_core_set_video_device(KWVoip* core, const char* name);
const char* tovo_voip_core_get_video_device(const KWVoip* core);
void tovo_voip_core_set_native_video_window(KWVoip* core, void* view);
void tovo_voip_core_set_native_preview_window(KWVoip* core, void* view);
int tovo_voip_core_get_device_rotation(const KWVoip* core);
void tovo_voip_core_set_device_rotation(KWVoip* core, int degrees);
// Only a size of the table is taken; by name (case-insensitive), 352x288 when unknown.
void tovo_voip_core_set_preferred_video_size(KWVoip* core, MSVideoSize size);
void tovo_voip_core_set_preferred_video_size_by_name(KWVoip* core, const char* name);
MSVideoSize tovo_voip_core_get_preferred_video_size(const KWVoip* core);

// ---- The call's video step ----
// Creates the video stream of a call whose local description has a video port (with capture or
// display on): display filter, event handler, adaptive bitrate.
void tovo_voip_call_init_video_stream(tovoCall* call);
// Starts it on the negotiated video stream by the direction and source rules; sets
// current_params.has_video only when it started.
void tovo_voip_call_start_video_stream(tovoCall* call, bool all_muted);
void tovo_voip_call_stop_video_stream(tovoCall* call);
// The early-media muting ends: the camera comes back when camera_enabled is set.
void tovo_voip_call_unmute_video(tovoCall* call);
// Sent size packed as width | height << 32; 0 without a video stream.
uint64_t tovo_voip_call_get_video_size(tovoCall* call);
void tovo_voip_call_zoom_video(KWVoip* core, float* cx, float* cy, float zoom);
bool tovo_voip_core_is_video_shown(KWVoip* core);
// Hands the application's window and the screen-sharing switch to the camera source.
struct MSShareWindow;
void tovo_voip_core_set_share_window(KWVoip* core, MSShareWindow* window, bool share);
