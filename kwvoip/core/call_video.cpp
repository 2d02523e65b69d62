// The video side of calls: the video switches, cameras, views and sizes of the core and the call's
// video stream, created, started by the direction and source rules, muted and zoomed.
#include "kwvoip/core/call_video.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "kwvoip/core/call.h"
#include "kwvoip/core/config_store.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filter.h"

namespace {

// Keeps the user's video choices in core->video_conf and runs the call's video stream through a
// table of functions that can be exchanged. Most setters store a choice and also pass it to the
// current call's stream if there is one; starting a stream applies the stored values, so choices
// made before a call count too. A stream is created from the local description, started once the
// negotiated description is there, and stopped, which clears call->videostream. The table is
// filled by position, so its entries must keep the order of VideoStreamOps.
const VideoStreamOps kMediaEngineOps = {
    video_stream_new,
    video_stream_start,
    video_stream_stop,
    video_stream_set_sent_video_size,
    video_stream_get_current_sent_size,
    video_stream_show_self_view_corner,
    video_stream_set_native_window_id,
    video_stream_set_native_preview_window_id,
    video_stream_set_device_rotation,
    video_stream_set_direction,
    video_stream_set_display_filter_name,
    video_stream_set_event_callback,
    video_stream_enable_adaptive_bitrate,
    video_stream_change_camera,
    video_stream_update_video_source,
    video_stream_send_vfu,
    video_stream_set_rtcp_information,
    video_stream_iterate,
};

const VideoStreamOps* g_ops = &kMediaEngineOps;

struct NamedSize {
  const char* name;
  MSVideoSize size;
};

// This is both the list of names and the list of sizes that may be preferred at all; a size
// missing here is ignored by tovo_voip_core_set_preferred_video_size.
constexpr NamedSize kSizes[] = {
    {"1080p", {1920, 1080}}, {"720p", {1280, 720}},       {"720pM", {960, 720}}, {"svga", {800, 600}},
    {"4cif", {704, 576}},    {"vga", {640, 480}},         {"ios-medium", {360, 480}},
    {"cif", {352, 288}},     {"qvga", {320, 240}},        {"qcif", {176, 144}},
};
// The fallback for an unknown name and for an unset preference. It has to stay in the table above,
// or falling back by name would change nothing.
constexpr MSVideoSize kCif = {352, 288};

// The picture sent in place of the camera, so that a stream can run while the camera is off or
// muted.
MSWebCam* static_picture() { return ms_web_cam_manager_get_cam(ms_web_cam_manager_get(), TOVO_STATIC_PICTURE_CAM); }

VideoStream* current_video(KWVoip* core) {
  tovoCall* call = core->current_call;
  return call != nullptr ? call->videostream : nullptr;
}

// Runs inside the iteration (the media engine's event queue is pumped there).
void on_video_event(void* user, MSFilter*, unsigned int id, void*) {
  auto* call = static_cast<tovoCall*>(user);
  // Asks the sender for a fresh full picture, from which decoding can pick up again. Outside the
  // running state, or without an operation, the event is dropped.
  if (id == TOVO_VIDEO_EVENT_DECODING_ERRORS && call->state == TOVO_CALL_STREAMS_RUNNING && call->op != nullptr)
    sig_send_vfu_request(call->op);
}

}  // namespace

// Null brings back the media engine's table. The pointer is kept, so the table must outlive its
// use, and it should change only while no stream exists: a stream is stopped through whichever
// table is set at that moment.
void tovo_voip_set_video_stream_ops(const VideoStreamOps* ops) { g_ops = ops != nullptr ? ops : &kMediaEngineOps; }
const VideoStreamOps* tovo_voip_video_stream_ops() { return g_ops; }

// ---- Switches, cameras, views and sizes ----
void tovo_voip_core_enable_video(KWVoip* core, bool capture, bool display) {
  core->video_conf.capture = capture;
  core->video_conf.display = display;
  // Both bandwidth limits are set again on every call, whichever way the switches go, so limits
  // chosen earlier have to be set after this.
  tovo_voip_core_set_download_bandwidth(core, 0);
  tovo_voip_core_set_upload_bandwidth(core, 512);
}

bool tovo_voip_core_video_enabled(const KWVoip* core) { return core->video_conf.capture || core->video_conf.display; }

void tovo_voip_core_enable_self_view(KWVoip* core, bool on) {
  core->video_conf.self_view = on;
  tovoCall* call = core->current_call;
  if (call != nullptr && call->audiostream != nullptr && call->videostream != nullptr)
    g_ops->show_self_view_corner(call->videostream, on ? 1 : 0);
}

const char* const* tovo_voip_core_get_video_devices(const KWVoip* core) { return core->video_devices; }

// An unknown name falls back to the default camera, while null keeps the present one and takes the
// default only if there is none. The result is 0 in all cases, even when no camera was found.
int tovo_voip_core_set_video_device(KWVoip* core, const char* name) {
  MSWebCamManager* m = ms_web_cam_manager_get();
  MSWebCam* cam;
  if (name != nullptr) {
    cam = ms_web_cam_manager_get_cam(m, name);
    if (cam == nullptr) cam = ms_web_cam_manager_get_default_cam(m);
  } else {
    cam = core->video_conf.device != nullptr ? core->video_conf.device : ms_web_cam_manager_get_default_cam(m);
  }
  core->video_conf.device = cam;
  // During startup the choice is taken over but not written to the configuration store.
  if (core->state == KWVoipGlobalStartup || cam == nullptr) return 0;
  const char* id = ms_web_cam_get_string_id(cam);
  // The still picture is no camera to come back to at the next start.
  tovo_voip_config_set_string(core->config, "video", "device",
                              id != nullptr && strstr(id, "Static picture") == nullptr ? id : nullptr);
  return 0;
}

const char* tovo_voip_core_get_video_device(const KWVoip* core) {
  return core->video_conf.device != nullptr ? ms_web_cam_get_string_id(core->video_conf.device) : nullptr;
}

// The view is remembered even without a call, and tovo_voip_call_start_video_stream hands it to
// the next stream.
void tovo_voip_core_set_native_video_window(KWVoip* core, void* view) {
  core->video_conf.native_window = view;
  if (VideoStream* vs = current_video(core)) g_ops->set_native_window_id(vs, view);
}

void tovo_voip_core_set_native_preview_window(KWVoip* core, void* view) {
  core->video_conf.native_preview_window = view;
  if (VideoStream* vs = current_video(core)) g_ops->set_native_preview_window_id(vs, view);
}

int tovo_voip_core_get_device_rotation(const KWVoip* core) { return core->device_rotation; }

void tovo_voip_core_set_device_rotation(KWVoip* core, int degrees) {
  core->device_rotation = degrees;
  if (VideoStream* vs = current_video(core)) g_ops->set_device_rotation(vs, degrees);
}

// Only an exact match counts: 640x480 is taken, while 480x640 matches no entry and leaves the
// earlier preference as it was.
void tovo_voip_core_set_preferred_video_size(KWVoip* core, MSVideoSize size) {
  for (const NamedSize& s : kSizes) {
    if (s.size.width == size.width && s.size.height == size.height) {
      core->video_conf.preferred_width = size.width;
      core->video_conf.preferred_height = size.height;
      return;
    }
  }
}

// Case is ignored, so "VGA" gives 640x480; null or an unknown name gives 352x288.
void tovo_voip_core_set_preferred_video_size_by_name(KWVoip* core, const char* name) {
  MSVideoSize size = kCif;
  for (const NamedSize& s : kSizes)
    if (name != nullptr && strcasecmp(s.name, name) == 0) size = s.size;
  tovo_voip_core_set_preferred_video_size(core, size);
}

MSVideoSize tovo_voip_core_get_preferred_video_size(const KWVoip* core) {
  if (core->video_conf.preferred_width <= 0) return kCif;
  return {core->video_conf.preferred_width, core->video_conf.preferred_height};
}

// ---- The call's video stream ----
void tovo_voip_call_init_video_stream(tovoCall* call) {
  KWVoip* core = call->core;
  SigMediaDesc* ld = call->local_desc;
  if (!tovo_voip_core_video_enabled(core) || ld == nullptr) return;
  const SigStreamDesc* vsd = sig_media_desc_find_stream(ld, SigProtoRtpAvp, SigVideo);
  if (vsd == nullptr || vsd->port <= 0) return;
  MediaStreamParams mp{};
  mp.local_port = vsd->port;
  // Only an IPv6 address has a colon in its text form.
  mp.ipv6 = strchr(call->localip, ':') != nullptr ? 1 : 0;
  mp.ice = ld->ice_transport;
  // This and the two net type pointers below refer to fields of the call and the core, which
  // therefore have to outlive the stream.
  mp.ice_in_use = &call->ice_in_use;
  mp.scheduler = core->rtp_handle;
  mp.profile = core->profile;
  mp.remote_net_type = &core->net_conf.remote_net_type;
  mp.local_net_type = &core->net_conf.local_net_type;
  mp.call = call;
  // The hold lasts until the function returns, so it covers creating the stream and setting its
  // callback; stopping the stream takes one as well.
  ICEReceiveHold hold(ld->ice_transport);
  call->videostream = g_ops->create(&mp);
  if (call->videostream == nullptr) return;
  if (call->audiostream != nullptr && call->audiostream->session != nullptr)
    call->audiostream->session->video_level = core->video_level;
  g_ops->set_event_callback(call->videostream, on_video_event, call);
  g_ops->enable_adaptive_bitrate(call->videostream, 1);
}

// Needs a created stream and a negotiated description, and returns quietly if either is missing,
// if the stream is inactive or if no payload type was found. All settings are applied before the
// start call.
void tovo_voip_call_start_video_stream(tovoCall* call, bool all_muted) {
  KWVoip* core = call->core;
  VideoStream* vs = call->videostream;
  SigMediaDesc* md = call->result_desc;
  if (vs == nullptr || md == nullptr) return;
  SigStreamDesc* sd = sig_media_desc_find_stream(md, SigProtoRtpAvp, SigVideo);
  if (sd == nullptr || sd->dir == SigDirectionInactive) return;
  int pt = -1;
  // The payload type comes back through pt; if it stays at -1, both sides share no usable format.
  call->video_profile = tovo_voip_call_make_profile(call, md, sd, &pt);
  if (pt < 0) return;
  bool capture = core->video_conf.capture;
  bool display = core->video_conf.display;
  MSWebCam* cam = core->video_conf.device;
  int dir;
  if (sd->dir == SigDirectionSendOnly && capture) {
    dir = VIDEO_STREAM_SEND_ONLY;
    cam = static_picture();
  } else if (sd->dir == SigDirectionRecvOnly && display) {
    dir = VIDEO_STREAM_RECV_ONLY;
  } else if (sd->dir == SigDirectionSendRecv) {
    // A two-way stream is narrowed to what the user allows: with display on and capture off it
    // only receives, with capture on and display off it only sends.
    dir = display && capture ? VIDEO_STREAM_SEND_RECV : display ? VIDEO_STREAM_RECV_ONLY : VIDEO_STREAM_SEND_ONLY;
  } else {
    // The stream stays created but unstarted; the application shows no video.
    return;
  }
  // The stream still starts when the camera is off or everything is muted, just with the still
  // picture, so tovo_voip_call_unmute_video only has to change the source.
  if (!call->camera_enabled || all_muted) cam = static_picture();
  g_ops->set_sent_video_size(vs, tovo_voip_core_get_preferred_video_size(core));
  g_ops->show_self_view_corner(vs, core->video_conf.self_view ? 1 : 0);
  if (core->video_conf.native_window != nullptr) g_ops->set_native_window_id(vs, core->video_conf.native_window);
  if (core->video_conf.native_preview_window != nullptr)
    g_ops->set_native_preview_window_id(vs, core->video_conf.native_preview_window);
  g_ops->set_direction(vs, dir);
  if (vs->session != nullptr) {
    vs->session->local_net_type = &core->net_conf.local_net_type;
    vs->session->remote_net_type = &core->net_conf.remote_net_type;
    vs->session->stat_block[RTP_STAT_VIDEO_CALL] = tovo_voip_core_is_video_shown(core) ? 1 : 0;
  }
  // An address given for the stream itself goes before the one given for the whole description.
  const char* addr = sd->addr[0] != '\0' ? sd->addr : md->addr;
  // RTCP uses the port after the RTP port, for example 9079 for 9078. When the start fails,
  // has_video is left as it was.
  if (g_ops->start(vs, call->video_profile, addr, sd->port, sd->port + 1, pt, 360, cam) != 0) return;
  call->current_params.has_video = 1;
  const char* cname = tovo_voip_core_get_primary_contact(core);
  g_ops->set_rtcp_information(vs, cname != nullptr ? cname : "", "zazuRari");
}

void tovo_voip_call_stop_video_stream(tovoCall* call) {
  if (call->videostream == nullptr) return;
  ICEReceiveHold hold(tovo_voip_call_ice_transport(call));
  g_ops->stop(call->videostream);
  // Clearing the pointer makes a second stop do nothing and turns away the other functions, which
  // test it first.
  call->videostream = nullptr;
}

void tovo_voip_call_unmute_video(tovoCall* call) {
  tovo_voip_call_enable_camera(call, call->camera_enabled);
  KWVoip* core = call->core;
  // Puts the real camera back in place of the still picture, but only if the user has the camera
  // enabled.
  if (call->videostream != nullptr && call->camera_enabled && core->video_conf.device != nullptr)
    g_ops->change_camera(call->videostream, core->video_conf.device);
}

uint64_t tovo_voip_call_get_video_size(tovoCall* call) {
  if (call == nullptr || call->videostream == nullptr) return 0;
  MSVideoSize s = g_ops->get_current_sent_size(call->videostream);
  // Packs the width into the low and the height into the high 32 bits: 640x480 becomes
  // 0x000001E000000280. The casts to uint32_t keep a negative width from spilling into the height.
  // A result of 0 means there is no stream.
  return static_cast<uint64_t>(static_cast<uint32_t>(s.width)) |
         static_cast<uint64_t>(static_cast<uint32_t>(s.height)) << 32;
}

// Corrects the caller's centre in place, so cx and cy must be valid pointers and hold the position
// really used afterwards.
void tovo_voip_call_zoom_video(KWVoip* core, float* cx, float* cy, float zoom) {
  VideoStream* vs = current_video(core);
  if (vs == nullptr || vs->output == nullptr) return;
  if (zoom < 1) zoom = 1;
  // Half the visible part of the picture, which the centre must keep from each edge. At zoom 2
  // this is 0.25, so a centre of 0.9 becomes 0.75; at zoom 1 it is 0.5 and the centre can only be
  // 0.5. A zoom below 1 would make the two bounds cross, hence the limit above.
  float half = 0.5f / zoom;
  for (float* c : {cx, cy}) {
    if (*c < half) *c = half;
    else if (*c > 1 - half) *c = 1 - half;
  }
  float args[3] = {zoom, *cx, *cy};
  ms_filter_call_method(vs->output, MS_VIDEO_DISPLAY_ZOOM, args);
}

// Judged from the negotiated description, not from a running stream, so it can already be asked
// while the stream is being started.
bool tovo_voip_core_is_video_shown(KWVoip* core) {
  tovoCall* call = core->current_call;
  if (!tovo_voip_core_video_enabled(core) || call == nullptr || call->op == nullptr) return false;
  SigMediaDesc* md = sig_call_get_final_media(call->op);
  return md != nullptr && md->nstreams == 2;
}

void tovo_voip_core_set_share_window(KWVoip*, MSShareWindow* window, bool share) {
  // The camera thread reads both: the window first, so that sharing never starts without one.
  ms_share_window.store(window);
  ms_share_screen.store(share ? 1 : 0);
}
