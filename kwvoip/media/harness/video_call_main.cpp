// zuna-video-call: one side of a video call (with its audio stream) per process, for people
// and for the end-to-end tests. It stands in for the call engine: starts the RTP stack and the
// media engine, makes the audio stream and then the video stream, starts both towards the
// peer, iterates them every 0.1 s, takes commands on standard input and prints what it saw as
// JSON lines on standard output.
//
//   zuna-video-call --local-port 7076 --video-port 9078 --remote 127.0.0.1:7078
//                   --remote-video-port 9080 --camera front --dump shown.y4m   (one line)
//
// Commands (one per line): "camera front|back", "vfu", "zoom F X Y", "snapshot FILE.png",
// "stats", "quit".
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/testing/ice_call.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/media/harness/harness_common.h"
#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_display.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/media/video_stream.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/testing/media_start.h"
#include "platform/config.h"
#include "platform/run_loop.h"

namespace {

using namespace harness;

// The constructor assigns cname because the base option has no default text; it runs before
// parsing, so "--cname" still replaces it. The other members keep their initial values unless
// parse overwrites them.
struct Options : CallOptions {
  Options() { cname = "zuna-video-call"; }
  int video_port = 0;
  // Must end up above 0 without ICE, or main prints the usage; with ICE it is filled from the
  // peer's SDP.
  int remote_video_port = 0;
  std::string camera = "front";
  std::string back_file;
  std::string card = "default";  // the sound card where no file is given
  std::string dump;        // Y4M of the displayed pictures
  std::string snapshots;   // folder for the view's PNG
  std::string self_dump;   // Y4M of the self view
  int width = 352, height = 288;
  int surface_w = 0, surface_h = 0;
  int direction = VIDEO_STREAM_SEND_RECV;
  bool self_view = false;
  bool adaptive = true;
  bool stamps = false;     // "shown" / "captured" lines with monotonic times
  bool hd = false;
  int local_net = 2, remote_net = 2;
};

void usage() {
  fprintf(stderr,
          "usage: zuna-video-call --remote HOST:PORT --remote-video-port PORT [--local-port N] [--video-port N]\n"
          "       [--codec pcmu|pcma|opus] [--play FILE.wav] [--record FILE.wav] [--card ID|default]\n"
          "       [--camera front|back]\n"
          "       [--back-file FILE.y4m|FILE.nv12] [--size WxH] [--surface WxH] [--dump FILE.y4m]\n"
          "       [--self-view] [--self-dump FILE.y4m] [--snapshots DIR] [--send-only|--recv-only]\n"
          "       [--no-adaptive] [--net-types LOCAL,REMOTE] [--stamps] [--hd] [--duration S] [--cname TEXT]\n"
          "%s"
          "stdin: camera front|back | vfu | zoom F X Y | snapshot FILE.png | stats | quit\n",
          kIceUsage);
}

// Monotonic time does not jump when the wall clock is set. 2 s and 5 ns give 2000000005.
long long mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A plain bool is enough: main writes it once before any stream exists, and on_shown only reads
// it.
bool g_stamps = false;
// The display callbacks write these counters while stats_json reads them from the main loop, hence
// the atomics. Each is loaded on its own, so one stats line may pair a new count with the previous
// stamp.
std::atomic<int> g_shown{0};
std::atomic<int> g_self_shown{0};
// Stays -1 until the first picture is shown.
std::atomic<int> g_last_stamp{-1};

// Installed as the camera's observer only with "--stamps"; its t_ns uses the same clock as
// on_shown, so the two can be subtracted on one machine.
void on_captured(int stamp) {
  emit("{\"event\":\"captured\",\"stamp\":" + std::to_string(stamp) + ",\"t_ns\":" + std::to_string(mono_ns()) + "}");
}

// The peer's pictures as the display filter takes them (video ticker thread).
void on_shown(void*, const YuvPicture* p) {
  // The stamp is read back from the pixels of the first plane, so it travels inside the picture
  // and needs no side channel.
  const int stamp = ms_camera_read_stamp(p->planes[0], p->strides[0], p->w, p->h);
  g_shown++;
  g_last_stamp = stamp;
  if (g_stamps)
    emit("{\"event\":\"shown\",\"stamp\":" + std::to_string(stamp) + ",\"w\":" + std::to_string(p->w) + ",\"h\":" +
         std::to_string(p->h) + ",\"t_ns\":" + std::to_string(mono_ns()) + "}");
}

// Counts only when "--self-view" is given, since main hands over the self window only then;
// "--self-dump" alone leaves the count at 0.
void on_self(void*, const YuvPicture*) { g_self_shown++; }

// "640x480" converts two numbers and passes; "640" converts one and fails, and "0x480" fails the
// check for positive sizes. The targets may already be written on failure, which is harmless to
// the call because parsing then fails as a whole.
bool parse_size(const char* v, int* w, int* h) { return sscanf(v, "%dx%d", w, h) == 2 && *w > 0 && *h > 0; }

// Hands this program's options to parse_call_options, which adds the shared ones and walks the
// command line once. Options apply in the order given: "--send-only --recv-only" ends as receive
// only.
bool parse(int argc, char** argv, Options* o) {
  const bool ok = parse_call_options(
      argc, argv, o,
      {{"--self-view", [o] { o->self_view = true; }},
       {"--send-only", [o] { o->direction = VIDEO_STREAM_SEND_ONLY; }},
       {"--recv-only", [o] { o->direction = VIDEO_STREAM_RECV_ONLY; }},
       {"--no-adaptive", [o] { o->adaptive = false; }},
       {"--stamps", [o] { o->stamps = true; }},
       {"--hd", [o] { o->hd = true; }}},
      {{"--video-port", &o->video_port},
       {"--remote-video-port", &o->remote_video_port},
       {"--camera", &o->camera},
       {"--back-file", &o->back_file},
       {"--card", &o->card},
       {"--dump", &o->dump},
       {"--self-dump", &o->self_dump},
       {"--snapshots", &o->snapshots},
       {"--size", [o](const char* v) { return parse_size(v, &o->width, &o->height); }},
       {"--surface", [o](const char* v) { return parse_size(v, &o->surface_w, &o->surface_h); }},
       {"--net-types", [o](const char* v) { return sscanf(v, "%d,%d", &o->local_net, &o->remote_net) == 2; }}});
  // "--camera" is stored as plain text, so its value can be checked only after the whole line is
  // read.
  return ok && (o->camera == "front" || o->camera == "back");
}

// Every name other than "back" selects the front camera. The command line is limited to the two
// names beforehand, but a "camera" command on standard input comes here unchecked.
MSWebCam* camera_named(const std::string& which) {
  const std::string id = which == "back" ? "AV Capture: Back Camera" : "AV Capture: Front Camera";
  return ms_web_cam_manager_get_cam(ms_web_cam_manager_get(), id.c_str());
}

// Returns 0 while the stream has no encoder, so callers need no check of their own.
int encoder_rate(VideoStream* st) {
  int rate = 0;
  if (st->encoder != nullptr) ms_filter_call_method(st->encoder, MS_FILTER_GET_BITRATE, &rate);
  return rate;
}

float camera_fps(VideoStream* st) {
  float fps = 0;
  if (st->source != nullptr) ms_filter_call_method(st->source, MS_FILTER_GET_FPS, &fps);
  return fps;
}

// The counters are plain integers in the session; atomic_ref loads each one whole without changing
// its type. The return type matches the %llu of the format whatever uint64_t is on the platform.
unsigned long long ld(uint64_t& counter) { return std::atomic_ref<uint64_t>(counter).load(); }

// Builds the line from live streams, so it must be called before either one is stopped. CPU time
// is that of the whole process, all threads included, less the value taken at the start.
std::string stats_json(AudioStream* au, VideoStream* st, double cpu_at_start) {
  rtp_session* s = st->session;
  // The call's counters live on its audio session: packets over ICE (both components), video
  // packets sent over ICE.
  rtp_call_counters& c = au->session->counters;
  // snprintf cuts a longer line instead of overrunning the buffer, so added fields must still fit
  // in 512 bytes with the terminator, or the JSON loses its end.
  char buf[512];
  snprintf(buf, sizeof(buf),
           "{\"event\":\"stats\",\"video_sent\":%llu,\"video_recv\":%llu,\"video_lost\":%llu,\"audio_recv\":%llu,"
           "\"shown\":%d,\"self_shown\":%d,\"drawn\":%d,\"last_stamp\":%d,\"bitrate\":%d,\"fps\":%.2f,"
           "\"ice_sent\":%d,\"ice_video_sent\":%d,\"ice_recv\":%d,\"call_cpu_s\":%.6f}",
           ld(s->stats.packet_sent), ld(s->stats.packet_recv), ld(s->stats.lost), ld(au->session->stats.packet_recv), g_shown.load(), g_self_shown.load(),
           st->output != nullptr ? ms_display_get_drawn_count(st->output) : 0, g_last_stamp.load(), encoder_rate(st),
           camera_fps(st), c.ice_sent.load(), c.video_sent.load(), c.ice_recv.load(), process_cpu_s() - cpu_at_start);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const bool ok = parse(argc, argv, &o);
  // With ICE the remote ports may be absent here, because the peer's SDP supplies them later. An
  // unknown codec is refused now, so the later payload lookup cannot give -1.
  if (!ok || (!o.ice && (o.remote_port <= 0 || o.remote_video_port <= 0)) || common_payload_of(o.codec) < 0) {
    usage();
    return 64;
  }
  // Comes before the ICE set-up, whose wait for the peer's file can last 120 s and watches the
  // same stop flag.
  install_signals();
  platform::Config::loadAtStart();
  g_stamps = o.stamps;
  rtptest::CallHarness h;
  rtptest::MediaStart media(1500);
  ms_x264_filter_register();
  if (!o.back_file.empty()) ms_camera_set_back_file(o.back_file.c_str());
  if (o.stamps) ms_camera_capture_observer = on_captured;
  ms_video_hd_switch = o.hd ? 1 : 0;  // the encoder's policy turns HD on (local Wi-Fi)
  // The stream parameters carry pointers to these two fields, not copies, so the harness has to
  // outlive both streams.
  h.localNetType = o.local_net;
  h.remoteNetType = o.remote_net;
  platform::RunLoop loop;
  rtptest::FakeCall& call = h.newCall();
  // Its destructor runs on every return from here on, the failed negotiation included, and before
  // the call harness declared above is destroyed.
  IceLibrary ice_library{o.ice};
  if (o.ice && !negotiate_ice(call, loop, {o.ice_addr, o.ice_answer, o.sdp_out, o.peer_sdp},
                              [&](const std::string& peer) {
                                // Overwrites whatever "--remote" and "--remote-video-port" gave,
                                // so both streams start towards the addresses in the SDP.
                                return sdp_addresses(peer, &o.remote_host, &o.remote_port, &o.remote_video_port);
                              }))
    return 1;
  // Built only after negotiation, because it copies the call's ICE transport pointer as it stands
  // at this moment.
  MediaStreamParams mp = stream_params(h, call, o.local_port);
  AudioStream* au = audio_stream_new(&mp);
  if (au == nullptr) {
    emit("{\"event\":\"error\",\"what\":\"cannot bind the audio port\"}");
    if (o.ice) icetest::ReleaseIce(call);
    return 1;
  }
  call.audio = au->session;
  // The same parameters serve the video stream; only the port differs, so both share the
  // scheduler, the profile and the ICE transport.
  mp.local_port = o.video_port;
  VideoStream* st = video_stream_new(&mp);
  if (st == nullptr) {
    emit("{\"event\":\"error\",\"what\":\"cannot bind the video port\"}");
    if (o.ice) icetest::ReleaseIce(call);
    audio_stream_stop(au);
    call.audio = nullptr;
    return 1;
  }
  call.video = st->session;
  audio_stream_set_rtcp_information(au, o.cname.c_str(), "zuna-video-call");
  video_stream_set_rtcp_information(st, o.cname.c_str(), "zuna-video-call");
  video_stream_set_sent_video_size(st, MSVideoSize{o.width, o.height});
  video_stream_set_direction(st, o.direction);
  video_stream_enable_self_view(st, o.self_view ? 1 : 0);
  video_stream_enable_adaptive_bitrate(st, o.adaptive ? 1 : 0);
  // The stream gets the address of this sink, and the sink points into strings owned by the
  // options. Both live until main returns, after video_stream_stop.
  MSDisplaySink window{};
  window.on_picture = on_shown;
  window.surface_w = o.surface_w;
  window.surface_h = o.surface_h;
  window.png_folder = o.snapshots.empty() ? nullptr : o.snapshots.c_str();
  window.yuv_dump = o.dump.empty() ? nullptr : o.dump.c_str();
  video_stream_set_native_window_id(st, &window);
  MSDisplaySink self_window{};
  self_window.on_picture = on_self;
  self_window.yuv_dump = o.self_dump.empty() ? nullptr : o.self_dump.c_str();
  if (o.self_view) video_stream_set_native_preview_window_id(st, &self_window);

  AudioStreamStartParams sp{};
  sp.stream = au;
  sp.profile = h.profile();
  sp.remote_addr = o.remote_host.c_str();
  sp.remote_rtp_port = o.remote_port;
  // RTCP is sent to the port after RTP: remote port 7078 gives 7079, and the video stream below
  // does the same, 9080 giving 9081.
  sp.remote_rtcp_port = o.remote_port + 1;
  sp.payload_type = common_payload_of(o.codec);
  sp.jitter_comp = 60;
  sp.infile = o.play.empty() ? nullptr : o.play.c_str();
  sp.outfile = o.record.empty() ? nullptr : o.record.c_str();
  // Without files the sound card (zuna.conf's sound.card: ALSA when a device opens, else the
  // virtual card), or one by id.
  MSSoundCard* card = o.card == "default" ? ms_au_card_for_calls()
                                          : ms_sound_card_manager_get_card(ms_sound_card_manager_get(), o.card.c_str());
  // A file replaces the card in its own direction only: with "--play" alone the peer is still
  // heard through the card.
  if (o.play.empty()) sp.captcard = card;
  if (o.record.empty()) sp.playcard = card;
  // Taken just before the streams start, so set-up and ICE negotiation do not count in call_cpu_s.
  const double cpu_at_start = process_cpu_s();
  int rc = 0;
  // Video is tried only once audio runs. A failure sets rc instead of returning, so both streams
  // still pass through the teardown at the end.
  if (audio_stream_start_full(&sp) != 0) {
    emit("{\"event\":\"error\",\"what\":\"the audio stream did not start\"}");
    rc = 1;
  } else if (video_stream_start(st, h.profile(), o.remote_host.c_str(), o.remote_video_port, o.remote_video_port + 1,
                                RTP_VIDEO_PAYLOAD_TYPE, 60, camera_named(o.camera)) != 0) {
    emit("{\"event\":\"error\",\"what\":\"the video stream did not start\"}");
    rc = 1;
  }
  call.video_sender = st->paced_sender;
  if (rc == 0) {
    const MSVideoSize sent = video_stream_get_current_sent_size(st);
    emit("{\"event\":\"started\",\"local_port\":" + std::to_string(rtpsess_get_local_port(au->session)) +
         ",\"video_port\":" + std::to_string(rtpsess_get_local_port(st->session)) + ",\"sent_w\":" +
         std::to_string(sent.width) + ",\"sent_h\":" + std::to_string(sent.height) + ",\"bitrate\":" +
         std::to_string(encoder_rate(st)) + ",\"ceiling\":" + std::to_string(ms_video_rate_ceiling) +
         ",\"hd\":" + std::to_string(ms_video_hd_active) + ",\"callee\":" +
         std::to_string(call.ice != nullptr ? IsICECallee(call.ice) : 0) + ",\"fps\":" + std::to_string(camera_fps(st)) +
         ",\"ice\":" + std::to_string(call.ice_in_use) + "}");
    StdinLines in;
    const auto start = std::chrono::steady_clock::now();
    // Starts from the encoder's current rate, so a "rate" line appears only when the rate changes
    // later.
    int last_rate = encoder_rate(st);
    auto last_stats = start;
    // The callback runs inside loop.run() and captures this block's locals by reference, so
    // stopIterate must come before the block ends.
    media.startIterate(h, loop, [&] {
      video_stream_iterate(st);
      const int rate = encoder_rate(st);
      if (rate != last_rate) {
        last_rate = rate;
        emit("{\"event\":\"rate\",\"bitrate\":" + std::to_string(rate) + ",\"fps\":" + std::to_string(camera_fps(st)) +
             "}");
      }
      for (const std::string& line : in.take()) {
        if (line.rfind("camera ", 0) == 0) {
          MSWebCam* cam = camera_named(line.substr(7));
          video_stream_change_camera(st, cam);
          emit("{\"event\":\"camera\",\"name\":\"" + std::string(cam != nullptr ? cam->name : "") + "\"}");
        } else if (line == "vfu") {
          video_stream_send_vfu(st);
        } else if (line.rfind("zoom ", 0) == 0) {
          MSDisplayZoom z{1, 0.5f, 0.5f, 0};
          // Fields that sscanf does not reach keep their defaults: "zoom 2" sets the factor to 2
          // and leaves the centre at 0.5, 0.5.
          sscanf(line.c_str() + 5, "%f %f %f", &z.factor, &z.cx, &z.cy);
          if (st->output != nullptr) ms_filter_call_method(st->output, MS_VIDEO_DISPLAY_ZOOM, &z);
        } else if (line.rfind("snapshot ", 0) == 0) {
          // The name starts after the 9 characters of "snapshot "; the result is -1 when there is
          // no display.
          const int r = st->output != nullptr ? ms_display_write_view_png(st->output, line.substr(9).c_str()) : -1;
          emit("{\"event\":\"snapshot\",\"result\":" + std::to_string(r) + "}");
        } else if (line == "stats") {
          emit(stats_json(au, st, cpu_at_start));
        } else if (line == "quit") {
          // Only sets the flag: commands already read in this batch still run, and the check below
          // ends the loop in the same iteration.
          g_stop.store(true);
        }
      }
      const auto now = std::chrono::steady_clock::now();
      // Tested once per iteration, so the gap between periodic lines is at least a second and can
      // be slightly longer.
      if (now - last_stats >= std::chrono::seconds(1)) {
        last_stats = now;
        emit(stats_json(au, st, cpu_at_start));
      }
      bool done = g_stop.load();
      if (o.duration > 0 && now - start >= std::chrono::duration<double>(o.duration)) done = true;
      // The end of standard input ends the call only without a duration, so "--duration 10" runs
      // its ten seconds even with input closed. Commands read before the end have been handled by
      // now.
      if (in.eof && o.duration <= 0) done = true;
      if (done) loop.stop();
    });
    loop.run();
    h.stopIterate();
    // Totals for the whole call, taken after iteration has ended but while both streams still
    // exist.
    emit(stats_json(au, st, cpu_at_start));
  }
  ms_camera_capture_observer = nullptr;
  // The transport goes before the sessions it delivers into.
  if (o.ice) icetest::ReleaseIce(call);
  // The call's pointers are cleared before each stream is stopped, so it does not keep a pointer
  // to a session that is going away.
  call.video = nullptr;
  call.video_sender = nullptr;
  video_stream_stop(st);
  call.audio = nullptr;
  audio_stream_stop(au);
  media.graphsStopped();
  // Also printed after a failed start, following its error line; the exit code tells the two
  // apart. The earlier returns with 1 or 64 do not print it.
  emit("{\"event\":\"stopped\"}");
  return rc;
}
