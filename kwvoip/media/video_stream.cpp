// The video stream's record, creation, control operations, the RTCP adaptation, stop and the
// local preview.
#include "kwvoip/media/video_stream.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/video_stream_internal.h"
#include "kwvoip/rtp/rtcp.h"
#include "kwvoip/rtp/rtp_event.h"
#include "kwvoip/rtp/rtp_hooks.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_sending_ticker.h"
#include "kwvoip/rtp/rtp_session.h"

// Stays 0 x 0 until configure_source first sets an encoder size, and keeps the last value after a
// stream is freed, because nothing here clears it.
MSVideoSize ms_video_sent_size = {0, 0};
int ms_video_good_report_count = 0;

namespace {

constexpr MSVideoSize kCif = {352, 288};

// Returns null for null, otherwise a malloc copy that the caller owns. The stream keeps such a
// copy in display_name and releases it with free, so the allocator must stay malloc.
char* dup_text(const char* s) {
  if (s == nullptr) return nullptr;
  const size_t n = strlen(s) + 1;
  auto* d = static_cast<char*>(malloc(n));
  memcpy(d, s, n);
  return d;
}

// Takes the pointer by reference so that the field itself becomes null. A second call on the same
// field then does nothing.
void destroy_filter(MSFilter*& f) {
  if (f != nullptr) ms_filter_destroy(f);
  f = nullptr;
}

// The fraction lost is in 256ths and the division truncates, so small losses vanish: 2 gives 0, 3
// gives 1, 15 gives 5 and 16 gives 6. The adaptation's "more than 5" therefore starts at a raw
// value of 16, and the highest result is 99.
int rtcp_loss_percent(const uint8_t* block) {
  // Report block: SSRC (4), fraction lost (1), cumulative lost (3), highest seq (4), jitter (4).
  return 100 * block[4] / 256;
}

}  // namespace

// Returns null when the session cannot be created, after freeing the record. The record comes from
// calloc, so each filter, the ticker and the paced sender start as null, and the other functions
// use those nulls to tell which parts exist.
VideoStream* video_stream_new(const MediaStreamParams* params) {
  auto* st = static_cast<VideoStream*>(calloc(1, sizeof(VideoStream)));
  rtp_session* s = media_stream_create_duplex_session(params, true);
  if (s == nullptr) {
    rtp_log(RTP_WARNING, "video stream: cannot bind port %d", params->local_port);
    free(st);
    return nullptr;
  }
  st->session = s;
  s->ice.store(params->ice);
  s->ice_in_use = params->ice_in_use;
  if (params->local_net_type != nullptr) s->local_net_type = params->local_net_type;
  if (params->remote_net_type != nullptr) s->remote_net_type = params->remote_net_type;
  s->call = params->call;
  rtpsess_set_scheduler(s, params->scheduler);
  rtpsess_set_profile(s, params->profile);
  // The call's audio session learns the video port (the ICE glue announces it with the peer's).
  const rtp_call_ops* ops = rtp_get_call_ops();
  if (s->call != nullptr && ops != nullptr && ops->audio_session != nullptr)
    if (rtp_session* audio = ops->audio_session(s->call)) audio->video_local_port = rtpsess_get_local_port(s);
  st->evq = rtp_event_queue_new();
  // Created here and not with the rest of the send chain, so it exists even for a stream that only
  // receives. video_stream_free destroys it in either case.
  st->rtpsend = ms_filter_new(MS_RTP_SEND_ID);
  rtpsess_add_event_queue(s, st->evq);
  st->sent_vsize = kCif;
  st->dir = VIDEO_STREAM_SEND_RECV;
  st->display_name = dup_text("IOSDisplay");
  return st;
}

void video_stream_set_sent_video_size(VideoStream* st, MSVideoSize size) { st->sent_vsize = size; }

MSVideoSize video_stream_get_current_sent_size(VideoStream*) { return ms_video_sent_size; }

void video_stream_set_direction(VideoStream* st, int direction) { st->dir = direction; }

void video_stream_enable_self_view(VideoStream* st, int on) { st->use_preview_window = on != 0 ? 1 : 0; }

void video_stream_enable_adaptive_bitrate(VideoStream* st, int on) { st->adaptive_bitrate = on; }

void video_stream_set_event_callback(VideoStream* st, VideoStreamEventCallback cb, void* user_data) {
  st->eventcb = cb;
  st->event_pointer = user_data;
}

// The old copy is freed before the new one is made, so name must not point at the record's own
// display_name. The name is read when a display is created; one that already exists is not
// replaced.
void video_stream_set_display_filter_name(VideoStream* st, const char* name) {
  free(st->display_name);
  st->display_name = dup_text(name);
}

// The handle is stored as well as applied, so it may be set before the display exists:
// video_stream_start passes the stored value on when it creates the output.
void video_stream_set_native_window_id(VideoStream* st, void* view) {
  st->window_id = view;
  if (st->output != nullptr) ms_filter_call_method(st->output, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &view);
}

// Reaches both the preview display and the camera source, whichever exist. configure_source calls
// it again with the stored handle, because a camera switch may have created a new source that has
// not received it.
void video_stream_set_native_preview_window_id(VideoStream* st, void* view) {
  st->preview_window_id = view;
  if (st->output2 != nullptr) ms_filter_call_method(st->output2, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &view);
  if (st->source != nullptr) ms_filter_call_method(st->source, MS_VIDEO_DISPLAY_SET_NATIVE_WINDOW_ID, &view);
}

void video_stream_show_self_view_corner(VideoStream* st, int on) {
  st->corner = on != 0 ? 0 : -1;
  if (st->output != nullptr) ms_filter_call_method(st->output, MS_VIDEO_DISPLAY_SET_LOCAL_VIEW_MODE, &st->corner);
}

// The angle is kept in the record because configure_source sends it to the source at start and
// again after each camera switch.
void video_stream_set_device_rotation(VideoStream* st, int degrees) {
  st->device_orientation = degrees;
  if (st->source != nullptr) ms_filter_call_method(st->source, MS_VIDEO_CAPTURE_SET_DEVICE_ORIENTATION, &degrees);
}

void video_stream_send_vfu(VideoStream* st) {
  if (st->encoder != nullptr) ms_filter_call_method_noarg(st->encoder, MS_FILTER_REQ_VFU);
}

void video_stream_set_rtcp_information(VideoStream* st, const char* cname, const char* tool) {
  if (st->session != nullptr) rtpsess_set_sdes(st->session, cname, nullptr, nullptr, nullptr, nullptr, tool, "Zazurari");
}

// ---- adaptation ----

float video_stream_frame_rate_for(int rate) {
  // The inner cast drops any fraction of the policy rate. The bit rate's share of the ceiling then
  // scales it: at half the ceiling and a policy of 15, e is 7.5 and the result is 8.5. A ceiling
  // of 0 makes e 0 and gives the minimum of 4.
  const float p = static_cast<float>(static_cast<int>(ms_video_policy_fps));
  const float c = static_cast<float>(ms_video_rate_ceiling);
  const float e = c > 0 ? static_cast<float>(rate) / c * p : 0.0f;
  if (e > p) return p;
  if (e > 10) return e;
  if (e > 7) return e + 1;
  if (e > 2) return e + 2;
  return 4;
}

// Loss above 5 percent lowers the bit rate at once, loss of 0 raises it only on a fourth counted
// report, and 1 to 5 percent leaves it alone. The camera's frame rate follows only when the bit
// rate changes. If the encoder gives no bit rate, rate stays 0 and neither direction changes
// anything.
void video_stream_adapt(MSFilter* enc, MSFilter* cam, int loss, int local, int remote) {
  int rate = 0;
  ms_filter_call_method(enc, MS_FILTER_GET_BITRATE, &rate);
  float cam_fps = 0;
  if (cam != nullptr) ms_filter_call_method(cam, MS_FILTER_GET_FPS, &cam_fps);
  if (loss > 5) {
    int step = 32000;
    int floor = 256000;
    // Network type 1 on either side takes small steps of 500 down to 24000. Type 2 locally with 2
    // or more remotely keeps the 32000 step but may fall to 64000; other pairs stop at 256000.
    if (local == 1 || remote == 1) {
      step = 500;
      floor = 24000;
    } else if (local == 2 && remote >= 2) {
      floor = 64000;
    }
    if (rate > floor) {
      // The last step is shortened to land on the floor: with a floor of 256000, a rate of 270000
      // becomes 256000 and not 238000.
      int r = rate - step < floor ? floor : rate - step;
      ms_filter_call_method(enc, MS_FILTER_SET_BITRATE, &r);
      float f = video_stream_frame_rate_for(r);
      // The half-frame margin avoids resetting the camera for a tiny difference. This branch only
      // slows the camera down; the raising branch has the opposite test.
      if (cam != nullptr && f + 0.5f < cam_fps) ms_filter_call_method(cam, MS_FILTER_SET_FPS, &f);
    }
  } else if (loss < 1) {
    // The count lives outside the stream, so it carries over between calls. It restarts at the
    // fourth report even when the network type or the ceiling then prevents a raise.
    if (++ms_video_good_report_count >= 4) {
      ms_video_good_report_count = 0;
      if (local != 1 && remote != 1 && rate != 0) {
        const int step = loss == 0 ? 24000 : 16000;
        // A rate within one step of the ceiling is left as it is. With a ceiling of 500000 and a
        // step of 24000, 475000 rises to 499000 while 476000 stays.
        if (rate < ms_video_rate_ceiling - step) {
          int r = rate + step > ms_video_rate_ceiling ? ms_video_rate_ceiling : rate + step;
          ms_filter_call_method(enc, MS_FILTER_SET_BITRATE, &r);
          float f = video_stream_frame_rate_for(r);
          if (cam != nullptr && f > cam_fps + 0.5f) ms_filter_call_method(cam, MS_FILTER_SET_FPS, &f);
        }
      }
    }
  } else {
    ms_video_good_report_count = 0;
  }
  // Any loss that reaches 1 percent asks for a key frame, even when the bit rate is left alone.
  if (loss > 0) ms_video_keyframe_request = 1;
}

void video_stream_iterate(VideoStream* st) {
  if (st == nullptr || st->evq == nullptr) return;
  // Drains the queue completely on each call and frees every event, including the types it does
  // not handle, so the queue only stays short if this is called regularly.
  while (rtp_event* ev = rtp_event_queue_get(st->evq)) {
    if (rtp_event_type(ev) == RTP_EVENT_RTCP_PACKET_RECEIVED) {
      msgb* m = rtp_event_data_of(ev)->packet;
      if (m != nullptr) {
        do {
          // A continue inside do-while jumps to the loop condition, so skipping a packet still
          // advances to the next one in the compound. The low five bits of the first byte are the
          // report count; a sender report with none has no loss figure to read.
          if (!rtcp_pkt_is_sr(m) || (rtcp_pkt_header(m)[0] & 0x1f) == 0) continue;
          const uint8_t* block = rtcp_pkt_report_block(m, 0);
          if (block == nullptr) continue;
          const int loss = rtcp_loss_percent(block);
          if (st->adaptive_bitrate && st->encoder != nullptr) {
            // The types are read through the pointers for each report, so a network change during
            // the call takes effect at the next one. A null pointer counts as type 0, which
            // selects the default step and floor.
            const int local = st->session->local_net_type != nullptr ? *st->session->local_net_type : 0;
            const int remote = st->session->remote_net_type != nullptr ? *st->session->remote_net_type : 0;
            video_stream_adapt(st->encoder, st->source, loss, local, remote);
          }
        } while (rtcp_pkt_next(m));
      }
    }
    rtp_event_free(ev);
  }
}

// ---- stop ----

void video_stream_unlink_graph(VideoStream* st) {
  MSConnectionHelper h;
  // The helper joins each filter to the one named before it, so the order and pins here must
  // mirror the linking in video_stream_start. Stages that were not created are skipped. The ticker
  // must already be detached from both sources.
  if (st->source != nullptr) {
    ms_connection_helper_start(&h);
    ms_connection_helper_unlink(&h, st->source, -1, 0);
    if (st->pixconv != nullptr) ms_connection_helper_unlink(&h, st->pixconv, 0, 0);
    if (st->sizeconv != nullptr) ms_connection_helper_unlink(&h, st->sizeconv, 0, 0);
    if (st->tee != nullptr) ms_connection_helper_unlink(&h, st->tee, 0, 0);
    if (st->encoder != nullptr) ms_connection_helper_unlink(&h, st->encoder, 0, 0);
    if (st->rtpsend != nullptr) ms_connection_helper_unlink(&h, st->rtpsend, 0, -1);
    if (st->tee != nullptr && st->output2 != nullptr) ms_filter_unlink(st->tee, 1, st->output2, 0);
  }
  if (st->rtprecv != nullptr) {
    ms_connection_helper_start(&h);
    ms_connection_helper_unlink(&h, st->rtprecv, -1, 0);
    if (st->decoder != nullptr) ms_connection_helper_unlink(&h, st->decoder, 0, 0);
    if (st->output != nullptr) ms_connection_helper_unlink(&h, st->output, 0, -1);
    // The tee's second output went to the display's second input only if there was no separate
    // preview display, so the test matches the one used when linking.
    if (st->tee != nullptr && st->output != nullptr && st->output2 == nullptr) ms_filter_unlink(st->tee, 1, st->output, 1);
  }
}

void video_stream_free(VideoStream* st) {
  // The paced sender runs on its own thread and was created on the session, so it has to go before
  // the session is freed.
  if (st->paced_sender != nullptr) rtp_sending_ticker_free(st->paced_sender);
  st->paced_sender = nullptr;
  if (st->session != nullptr) {
    // The queue is taken off the session while both still exist; the queue itself is freed further
    // down. A preview has no session and skips this block.
    rtpsess_remove_event_queue(st->session, st->evq);
    rtpsess_free(st->session);
    st->session = nullptr;
  }
  for (MSFilter** f : {&st->rtprecv, &st->rtpsend, &st->source, &st->output, &st->encoder, &st->decoder, &st->sizeconv,
                       &st->pixconv, &st->tee, &st->output2})
    destroy_filter(*f);
  if (st->ticker != nullptr) ms_ticker_destroy(st->ticker);
  if (st->evq != nullptr) rtp_event_queue_free(st->evq);
  free(st->display_name);
  free(st);
}

void video_stream_stop(VideoStream* st) {
  if (st == nullptr) return;
  // Cleared first so that forward_event passes nothing more to the owner while the graph is being
  // taken down.
  st->eventcb = nullptr;
  if (st->ticker != nullptr) {
    // Both sources leave the ticker before any link is cut, because the ticker thread would
    // otherwise walk a graph that is changing under it.
    if (st->source != nullptr) ms_ticker_detach(st->ticker, st->source);
    if (st->rtprecv != nullptr) ms_ticker_detach(st->ticker, st->rtprecv);
    video_stream_unlink_graph(st);
  }
  video_stream_free(st);
}

// ---- preview ----

VideoStream* video_preview_new() {
  // A preview has no session, event queue or RTP sender. video_stream_free tests each of these for
  // null, which lets both kinds of record share it.
  auto* st = static_cast<VideoStream*>(calloc(1, sizeof(VideoStream)));
  st->sent_vsize = kCif;
  st->display_name = dup_text("IOSDisplay");
  return st;
}

void video_preview_start(VideoStream* st, MSWebCam* cam) {
  if (cam == nullptr) cam = ms_web_cam_manager_get_default_cam(ms_web_cam_manager_get());
  // Without a camera or reader the function returns before a ticker exists. video_preview_stop
  // then skips the detaching and only frees the record.
  if (cam == nullptr) return;
  st->cam = cam;
  st->source = ms_web_cam_create_reader(cam);
  if (st->source == nullptr) return;
  MSVideoSize vsize = st->sent_vsize;
  ms_filter_call_method(st->source, MS_FILTER_SET_VIDEO_SIZE, &vsize);
  if (ms_filter_get_id(st->source) != MS_STATIC_IMAGE_ID) {
    float fps = 29.97f;
    ms_filter_call_method(st->source, MS_FILTER_SET_FPS, &fps);
  }
  video_stream_make_pixconv(st, vsize);
  // The display goes into output2 and not output, so the preview window handle, and not the main
  // window's, is the one that reaches it.
  st->output2 = ms_filter_new_from_name(st->display_name);
  if (st->output2 != nullptr) {
    int fmt = MS_YUV420P;
    ms_filter_call_method(st->output2, MS_FILTER_SET_PIX_FMT, &fmt);
    ms_filter_call_method(st->output2, MS_FILTER_SET_VIDEO_SIZE, &vsize);
    int one = 1;
    int corner = -1;
    ms_filter_call_method(st->output2, MS_VIDEO_DISPLAY_SHOW_VIDEO, &one);
    ms_filter_call_method(st->output2, MS_VIDEO_DISPLAY_SET_LOCAL_VIEW_MODE, &corner);
  }
  MSConnectionHelper h;
  ms_connection_helper_start(&h);
  ms_connection_helper_link(&h, st->source, -1, 0);
  ms_connection_helper_link(&h, st->pixconv, 0, 0);
  if (st->output2 != nullptr) ms_connection_helper_link(&h, st->output2, 0, -1);
  if (st->preview_window_id != nullptr) video_stream_set_native_preview_window_id(st, st->preview_window_id);
  MSTickerParams tp{MS_TICKER_PRIO_NORMAL, "Video MSTicker"};
  st->ticker = ms_ticker_new_with_params(&tp);
  // Attached last, since the ticker thread may run the graph from this moment and the links and
  // window must be in place.
  ms_ticker_attach(st->ticker, st->source);
}

void video_preview_stop(VideoStream* st) {
  if (st == nullptr) return;
  if (st->ticker != nullptr && st->source != nullptr) {
    ms_ticker_detach(st->ticker, st->source);
    MSConnectionHelper h;
    ms_connection_helper_start(&h);
    ms_connection_helper_unlink(&h, st->source, -1, 0);
    ms_connection_helper_unlink(&h, st->pixconv, 0, 0);
    if (st->output2 != nullptr) ms_connection_helper_unlink(&h, st->output2, 0, -1);
  }
  video_stream_free(st);
}
