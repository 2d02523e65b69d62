// The video stream's start: session set-up, the send chain with its source configuration, the
// receive chain, the ticker "Video MSTicker" and the paced sender; the camera switch and the
// decoder swap on a payload-type change.
#include <cstring>
#include <mutex>

#include "kwvoip/ice/ice_rtp_glue.h"
#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/video_stream.h"
#include "kwvoip/media/video_stream_internal.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_hooks.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_sending_ticker.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/video_assembler.h"

namespace {

// The ICE transport is loaded once, so a filter keeps the value from this call even if the
// session's changes later. Either argument may be null, in which case nothing is copied.
void fill_session_fields(MSFilter* f, rtp_session* s) {
  if (f == nullptr || s == nullptr) return;
  f->ice = s->ice.load();
  f->ice_in_use = s->ice_in_use;
  f->local_net_type = s->local_net_type;
  f->remote_net_type = s->remote_net_type;
  f->session_stats = s->stat_block;
  f->profile_block = s->profile_block;
  f->codec_version = s->newv;
}

// The width is widened to long before the multiplication. Sizes are compared by pixel count alone:
// 352 x 288 gives 101376.
long area(MSVideoSize v) { return static_cast<long>(v.width) * v.height; }

// Returns null when the stream has no call, no call operations are registered or the lookup is not
// provided. video_stream_start then builds no send chain and uses the video session's own fields.
rtp_session* audio_session_of(rtp_session* video) {
  const rtp_call_ops* ops = rtp_get_call_ops();
  if (video->call == nullptr || ops == nullptr || ops->audio_session == nullptr) return nullptr;
  return ops->audio_session(video->call);
}

// The callback is looked up at each event, so it can be set after the decoder is created, and
// clearing it in video_stream_stop silences the decoder.
void forward_event(void* ud, MSFilter* f, uint32_t id, void* arg) {
  auto* st = static_cast<VideoStream*>(ud);
  if (st->eventcb != nullptr) st->eventcb(st->event_pointer, f, id, arg);
}

// Source configuration, at start and at every camera switch.
void configure_source(VideoStream* st) {
  // Needs the encoder and source to exist, and creates new converters without looking at the old
  // ones, so a caller that reconfigures must destroy those first. The encoder must have its format
  // parameters and bit rate already, because its size is read back here.
  MSFilter* enc = st->encoder;
  MSFilter* cam = st->source;
  int rot = st->device_orientation;
  ms_filter_call_method(cam, MS_VIDEO_CAPTURE_SET_DEVICE_ORIENTATION, &rot);
  if (st->preview_window_id != nullptr) video_stream_set_native_preview_window_id(st, st->preview_window_id);
  // Preset to the wanted size, so if the encoder does not answer, the two sizes are equal and the
  // wanted one is chosen.
  MSVideoSize enc_size = st->sent_vsize;
  ms_filter_call_method(enc, MS_FILTER_GET_VIDEO_SIZE, &enc_size);
  MSVideoSize chosen = video_stream_pick_camera_size(enc_size, st->sent_vsize);
  ms_filter_call_method(cam, MS_FILTER_SET_VIDEO_SIZE, &chosen);
  float fps = video_stream_policy_fps_for(chosen);
  // Must be stored before video_stream_frame_rate_for is called below, which scales this value.
  ms_video_policy_fps = fps;
  ms_filter_call_method(enc, MS_FILTER_SET_FPS, &fps);
  // The camera may settle on another size than the one requested, so it is asked again, and the
  // encoder's size is chosen from what it reports.
  MSVideoSize delivered = chosen;
  ms_filter_call_method(cam, MS_FILTER_GET_VIDEO_SIZE, &delivered);
  MSVideoSize final_size = video_stream_pick_encoder_size(delivered, chosen);
  ms_filter_call_method(enc, MS_FILTER_SET_VIDEO_SIZE, &final_size);
  ms_video_sent_size = final_size;
  ms_filter_call_method(enc, MS_FILTER_GET_FPS, &fps);
  if (ms_filter_get_id(cam) != MS_STATIC_IMAGE_ID) {
    ms_filter_call_method(cam, MS_FILTER_SET_FPS, &fps);
    // Replaces the rate set just before with the one for half the bit-rate ceiling, about 8.5 for
    // a policy of 15 and 6 for a policy of 8. video_stream_adapt moves it from there. A static
    // image source gets no frame rate at all.
    float start_fps = video_stream_frame_rate_for(ms_video_rate_ceiling / 2);
    ms_filter_call_method(cam, MS_FILTER_SET_FPS, &start_fps);
  }
  // The pixel converter works at the delivered size; the size converter after it brings the
  // picture to the encoder's size. Swapping the two sizes would break the chain whenever they
  // differ.
  video_stream_make_pixconv(st, delivered);
  st->sizeconv = ms_filter_new(MS_SIZE_CONV_ID);
  ms_filter_call_method(st->sizeconv, MS_FILTER_SET_VIDEO_SIZE, &final_size);
}

// Ends at the tee's input. The tee's outputs are linked separately, so a camera switch can replace
// everything before the tee and leave the encoder and display links untouched. A pin of -1 marks
// an end of the chain that has no link.
void link_source_chain(VideoStream* st) {
  MSConnectionHelper h;
  ms_connection_helper_start(&h);
  ms_connection_helper_link(&h, st->source, -1, 0);
  ms_connection_helper_link(&h, st->pixconv, 0, 0);
  ms_connection_helper_link(&h, st->sizeconv, 0, 0);
  ms_connection_helper_link(&h, st->tee, 0, -1);
}

// Mirrors link_source_chain step by step. The source must be off the ticker, and the converters
// must still exist when this runs.
void unlink_source_chain(VideoStream* st) {
  MSConnectionHelper h;
  ms_connection_helper_start(&h);
  ms_connection_helper_unlink(&h, st->source, -1, 0);
  ms_connection_helper_unlink(&h, st->pixconv, 0, 0);
  ms_connection_helper_unlink(&h, st->sizeconv, 0, 0);
  ms_connection_helper_unlink(&h, st->tee, 0, -1);
}

// Replaces the decoder between the receiver and the display; runs on the ticker thread inside
// the receiver's processing.
void on_payload_type_changed(rtp_session* s, uintptr_t arg, uintptr_t, void* ud) {
  auto* st = static_cast<VideoStream*>(ud);
  // The signal is connected early in video_stream_start, before the decoder and ticker exist, and
  // a send-only stream has no decoder; in those cases there is nothing to swap.
  if (st->ticker == nullptr || st->decoder == nullptr) return;
  // A nonzero argument is the new payload number; zero means the last payload type the session
  // recorded.
  const int pt = arg != 0 ? static_cast<int>(arg) : s->last_pt;
  const payload_desc* pd = payload_profile_get(s->recv_profile, pt);
  if (pd == nullptr || pd->mime_type == nullptr) return;
  // The replacement is created before the old decoder is touched, so when none is available the
  // existing chain keeps running unchanged.
  MSFilter* dec = ms_filter_create_decoder(pd->mime_type);
  if (dec == nullptr) {
    rtp_log(RTP_WARNING, "video stream: no decoder for payload %d", pt);
    return;
  }
  ms_filter_unlink(st->rtprecv, 0, st->decoder, 0);
  if (st->output != nullptr) ms_filter_unlink(st->decoder, 0, st->output, 0);
  // The ticker stays attached during the swap, so it will not run the old decoder's postprocess or
  // the new one's preprocess. Both are called by hand, the first before the destroy and the second
  // after the new links are made.
  ms_filter_postprocess(st->decoder);
  ms_filter_destroy(st->decoder);
  st->decoder = dec;
  ms_filter_set_notify_callback(dec, forward_event, st);
  if (pd->recv_fmtp != nullptr) ms_filter_call_method(dec, MS_FILTER_ADD_FMTP, pd->recv_fmtp);
  int fmt = MS_YUV420P;
  ms_filter_call_method(dec, MS_FILTER_SET_PIX_FMT, &fmt);
  rtpsess_set_recv_payload_type(s, pt);
  ms_filter_link(st->rtprecv, 0, dec, 0);
  if (st->output != nullptr) ms_filter_link(dec, 0, st->output, 0);
  ms_filter_preprocess(dec, st->ticker);
  rtp_log(RTP_MESSAGE, "video stream: decoder now %s (payload %d)", pd->mime_type, pt);
}

}  // namespace

// Picks the size with fewer pixels, and the wanted one on a tie. An encoder at 640 x 480 with 352
// x 288 wanted gives 352 x 288, so the camera is not asked for more than either side needs.
MSVideoSize video_stream_pick_camera_size(MSVideoSize encoder, MSVideoSize wanted) {
  return area(encoder) < area(wanted) ? encoder : wanted;
}

float video_stream_policy_fps_for(MSVideoSize size) {
  const long a = area(size);
  // Both very large and very small pictures get 8 frames per second. 1920 x 1080 is 2073600 pixels
  // and falls just above the upper bound; 352 x 288 is exactly 101376 and still gets 15, while 320
  // x 240 gets 8.
  return a > 2073599 || a < 101376 ? 8.0f : 15.0f;
}

MSVideoSize video_stream_pick_encoder_size(MSVideoSize delivered, MSVideoSize chosen) {
  // Keeps the chosen size when the camera delivers the same width and no more pixels: 640 x 360
  // delivered for 640 x 480 is scaled to 640 x 480. A turned picture of 480 x 640 has the same
  // area but another width, so the encoder follows the delivered size.
  if (area(delivered) <= area(chosen) && delivered.width == chosen.width) return chosen;
  return delivered;
}

void video_stream_make_pixconv(VideoStream* st, MSVideoSize delivered) {
  // Stands as the format if the source does not answer the query. The field is overwritten without
  // a check, so an earlier converter must already be destroyed.
  int format = MS_YUV420P;
  ms_filter_call_method(st->source, MS_FILTER_GET_PIX_FMT, &format);
  if (format == MS_MJPEG) {
    st->pixconv = ms_filter_new(MS_MJPEG_DEC_ID);
  } else {
    st->pixconv = ms_filter_new(MS_PIX_CONV_ID);
    ms_filter_call_method(st->pixconv, MS_FILTER_SET_PIX_FMT, &format);
    ms_filter_call_method(st->pixconv, MS_FILTER_SET_VIDEO_SIZE, &delivered);
  }
}

int video_stream_start(VideoStream* st, payload_profile* profile, const char* remote_addr, int remote_rtp_port,
                       int remote_rtcp_port, int payload_type, int jitter_comp, MSWebCam* cam) {
  rtp_session* s = st->session;
  if (cam == nullptr) cam = ms_web_cam_manager_get_default_cam(ms_web_cam_manager_get());
  const payload_desc* pd =
      payload_type >= 0 && payload_type < 128 ? payload_profile_get(profile, payload_type) : nullptr;
  if (pd == nullptr) {
    rtp_log(RTP_ERROR, "video stream: no payload %d in the profile", payload_type);
    return -1;
  }
  rtpsess_set_profile(s, profile);
  // Without a positive remote port no destination is set here, and the RTP sender is not given the
  // session further down either.
  if (remote_rtp_port > 0) rtpsess_set_remote(s, remote_addr, remote_rtp_port, remote_rtcp_port);
  rtpsess_set_payload_type(s, payload_type);
  rtpsess_reset_jitter(s, jitter_comp);
  rtpsess_connect_signal(s, "payload_type_changed", on_payload_type_changed, st);
  rtpsess_set_recv_buffer_size(s, 1500);
  rtpsess_set_socket_send_buffer(s, 2000000);
  rtpsess_set_socket_recv_buffer(s, 2000000);
  if (ICETransport* ice = s->ice.load()) rtpsess_take_ice_ports(ice, s, 1);

  rtp_session* audio = audio_session_of(s);
  // The filters take their shared fields from the audio session when there is one, so both halves
  // of the call use the same values. The RTP filters are still given the video session for the
  // media itself.
  rtp_session* fields = audio != nullptr ? audio : s;
  // Send chain.
  if (audio != nullptr && audio->profile_block[AUDIO_PROFILE_VIDEO_SEND_OFF] == 0 &&
      (st->dir == VIDEO_STREAM_SEND_RECV || st->dir == VIDEO_STREAM_SEND_ONLY) && cam != nullptr) {
    // When any of the conditions above fails, the encoder, source and tee stay null, and the later
    // linking, attaching and stopping steps skip the send side by testing for that.
    fill_session_fields(st->rtpsend, fields);
    if (remote_rtp_port > 0) ms_filter_call_method(st->rtpsend, MS_RTP_SEND_SET_SESSION, s);
    st->encoder = ms_filter_create_encoder(pd->mime_type);
    if (st->encoder == nullptr) {
      rtp_log(RTP_ERROR, "video stream: no encoder for %s", pd->mime_type);
      return -1;
    }
    fill_session_fields(st->encoder, fields);
    st->cam = cam;
    st->source = ms_web_cam_create_reader(cam);
    st->tee = ms_filter_new(MS_TEE_ID);
    if (st->source == nullptr || st->tee == nullptr) {
      rtp_log(RTP_ERROR, "video stream: no camera source");
      return -1;
    }
    fill_session_fields(st->source, fields);
    fill_session_fields(st->tee, fields);
    // Format parameters and bit rate come before configure_source, which reads the encoder's size
    // and frame rate back and bases the camera's settings on them.
    if (pd->send_fmtp != nullptr) ms_filter_call_method(st->encoder, MS_FILTER_ADD_FMTP, pd->send_fmtp);
    if (pd->normal_bitrate > 0) {
      int rate = pd->normal_bitrate;
      ms_filter_call_method(st->encoder, MS_FILTER_SET_BITRATE, &rate);
    }
    if (st->use_preview_window) st->output2 = ms_filter_new_from_name(st->display_name);
    configure_source(st);
    link_source_chain(st);
    ms_filter_link(st->tee, 0, st->encoder, 0);
    ms_filter_link(st->encoder, 0, st->rtpsend, 0);
    if (st->output2 != nullptr) {
      if (st->preview_window_id != nullptr)
        ms_filter_call_method(st->output2, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &st->preview_window_id);
      ms_filter_link(st->tee, 1, st->output2, 0);
    }
  }
  // Receive chain.
  if (st->dir == VIDEO_STREAM_SEND_RECV || st->dir == VIDEO_STREAM_RECV_ONLY) {
    st->decoder = ms_filter_create_decoder(pd->mime_type);
    if (st->decoder == nullptr) {
      rtp_log(RTP_ERROR, "video stream: no decoder for %s", pd->mime_type);
      return -1;
    }
    ms_filter_set_notify_callback(st->decoder, forward_event, st);
    // Starts as disabled, so without a call or the hook the decoder is told to decode normally.
    // The hook's result fills both the flag and the callback before they are handed over together.
    MSH264ExternalDecoder ext{0, nullptr};
    const rtp_call_ops* ops = rtp_get_call_ops();
    if (s->call != nullptr && ops != nullptr && ops->h264_external != nullptr) {
      void* cb = nullptr;
      ext.enabled = ops->h264_external(s->call, &cb);
      ext.callback = reinterpret_cast<MSH264ExternalDecodeFunc>(cb);
    }
    ms_filter_call_method(st->decoder, MS_H264_DEC_SET_EXTERNAL, &ext);
    st->rtprecv = ms_filter_new(MS_RTP_RECV_ID);
    fill_session_fields(st->rtprecv, fields);
    ms_filter_call_method(st->rtprecv, MS_RTP_RECV_SET_SESSION, s);
    // With an external decoder no display is created. output stays null, and each later use of it
    // is guarded for that reason.
    if (ext.enabled == 0) {
      st->output = ms_filter_new_from_name(st->display_name);
      fill_session_fields(st->output, fields);
      fields->stat_block[MS_STAT_OPUS_PTIME] = 1000;
    }
    if (pd->send_fmtp != nullptr) ms_filter_call_method(st->decoder, MS_FILTER_ADD_FMTP, pd->send_fmtp);
    if (pd->recv_fmtp != nullptr) ms_filter_call_method(st->decoder, MS_FILTER_ADD_FMTP, pd->recv_fmtp);
    int fmt = MS_YUV420P;
    ms_filter_call_method(st->decoder, MS_FILTER_SET_PIX_FMT, &fmt);
    if (st->output != nullptr) {
      MSVideoSize cif = {352, 288};
      ms_filter_call_method(st->output, MS_FILTER_SET_VIDEO_SIZE, &cif);
      ms_filter_call_method(st->output, MS_FILTER_SET_PIX_FMT, &fmt);
      if (st->window_id != nullptr)
        ms_filter_call_method(st->output, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &st->window_id);
    }
    ms_filter_link(st->rtprecv, 0, st->decoder, 0);
    if (st->output != nullptr) {
      ms_filter_link(st->decoder, 0, st->output, 0);
      // With no preview display, the tee's second output feeds the display's second input instead,
      // so the local picture appears inside the main one. video_stream_unlink_graph repeats this
      // choice.
      if (st->tee != nullptr && st->output2 == nullptr) ms_filter_link(st->tee, 1, st->output, 1);
    }
  }
  // The stack's video layers: frame assembler, feedback, and the paced sender's queue.
  rtp_video_layers_install();
  rtp_set_video_enqueue(&rtp_sending_ticker_enqueue_seam);
  MSTickerParams tp{MS_TICKER_PRIO_NORMAL, "Video MSTicker"};
  // Created only after all links are made. A non-null ticker is what the payload handler, the
  // camera switch and video_stream_stop take as the sign of a running graph.
  st->ticker = ms_ticker_new_with_params(&tp);
  if (st->source != nullptr) ms_ticker_attach(st->ticker, st->source);
  if (st->rtprecv != nullptr) ms_ticker_attach(st->ticker, st->rtprecv);
  st->paced_sender = rtp_sending_ticker_new(s);
  rtp_sending_ticker_set_name(st->paced_sender, "Video Sending Queue Ticker");
  return 0;
}

void video_stream_change_camera(VideoStream* st, MSWebCam* cam) {
  // Does nothing on a stream that is not running or has no send chain. Only the source leaves the
  // ticker; the receiver stays attached.
  if (st == nullptr || st->ticker == nullptr || st->source == nullptr) return;
  ms_ticker_detach(st->ticker, st->source);
  unlink_source_chain(st);
  // With the same camera the reader is kept and only reconfigured, which is how
  // video_stream_update_video_source applies a new size or rotation. The converters are replaced
  // in both cases because their settings depend on the new configuration.
  const bool changed = cam != st->cam;
  if (changed) ms_filter_destroy(st->source);
  ms_filter_destroy(st->pixconv);
  ms_filter_destroy(st->sizeconv);
  st->pixconv = st->sizeconv = nullptr;
  if (changed) st->source = ms_web_cam_create_reader(cam);
  st->cam = cam;
  configure_source(st);
  link_source_chain(st);
  ms_ticker_attach(st->ticker, st->source);
}

void video_stream_update_video_source(VideoStream* st) { video_stream_change_camera(st, st->cam); }
