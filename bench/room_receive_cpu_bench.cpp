// The CPU a program spends on one received 640x480 VP8 stream of the video rooms, over 30 s of
// steady pictures: a peer connection of the "gst" back end receives, decodes and hands every
// picture to a renderer, while a bare webrtcbin in a process of its own (this binary with
// "--sender") sends a pre-encoded VP8 file at its own pace. Beside it, the same 30 s of that
// stream decoded by `filesrc ! ivfparse ! vp8dec ! fakesink sync=true`. The two peers signal
// over a socket pair, one JSON object a line. Runs in a network namespace of its own, loopback
// only.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/mesh_room_support.h"
#include "bench/ratios.h"
#include "platform/config.h"
#include "platform/log.h"
#include "video/webrtc/gst_engine.h"

namespace {

using Json = nlohmann::json;
constexpr int kMeasureSeconds = 30;
constexpr const char* kVp8 = "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000";
const char* g_self = nullptr;
// Both peers: webrtcbin on loopback.
constexpr const char* kReceiverConfig = "webrtc.engine = gst\nwebrtc.ice.addresses = 127.0.0.1\nwebrtc.video.codecs = VP8\n";

std::string benchDir() { return zunabench::benchFolder("zuna-room-receive-"); }

// |frames| 640x480 pictures of GStreamer's moving ball, VP8 as the rooms send it, in an IVF file.
bool encodeClip(const std::string& file, int frames) {
  const pid_t pid = zunabench::spawn(
      {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=" + std::to_string(frames), "pattern=ball", "!",
       "video/x-raw,width=640,height=480,framerate=30/1", "!", "vp8enc", "deadline=1", "cpu-used=8", "end-usage=cbr",
       "target-bitrate=1500000", "keyframe-max-dist=30", "!", "avmux_ivf", "!", "filesink", "location=" + file});
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One JSON object a line over a stream socket, written from any thread.
class Lines {
 public:
  explicit Lines(int fd) : fd_(fd) {}
  void send(const Json& j) {
    const std::string line = j.dump() + "\n";
    std::lock_guard<std::mutex> g(mu_);
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = write(fd_, line.data() + done, line.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // The next object; none at the end of the stream.
  std::optional<Json> next() {
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return Json::parse(line, nullptr, false);
      }
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::mutex mu_;
  std::string buffer_;
};

// The receiving side: a peer connection of the back end, counting the pictures it renders.
class Receiver : public RTCPeerConnectionDelegate, public std::enable_shared_from_this<Receiver> {
 public:
  explicit Receiver(Lines& lines) : lines_(lines) {}
  void peerConnectionDidGenerateIceCandidate(RTCPeerConnection&, const RTCIceCandidate& c) override {
    lines_.send({{"candidate", c.sdp}, {"mline", c.sdpMLineIndex}});
  }
  void peerConnectionDidAddStream(RTCPeerConnection&, std::shared_ptr<RTCMediaStream> stream) override {
    for (const auto& track : stream->videoTracks)
      track->addRenderer([this](const RTCVideoFrame& f) {
        if (f.width == 640 && f.height == 480 && !f.i420.empty()) ++pictures;
      });
  }
  // Answers the sender's offer and takes its candidates until the sender goes.
  void run(std::shared_ptr<RTCPeerConnection> pc) {
    while (auto j = lines_.next()) {
      if (j->contains("sdp")) {
        pc->setRemoteDescription(RTCSessionDescription(RTCSdpType::Offer, j->value("sdp", "")), [](auto) {});
        std::weak_ptr<RTCPeerConnection> weak = pc;
        pc->answerForConstraints({}, [this, weak](std::optional<RTCSessionDescription> d, std::optional<RTCError>) {
          auto p = weak.lock();
          if (!p || !d) return;
          p->setLocalDescription(*d, [](auto) {});
          lines_.send({{"sdp", d->sdp}});
        });
      } else if (j->contains("candidate")) {
        pc->addIceCandidate(RTCIceCandidate(j->value("candidate", ""), j->value("mline", 0), std::nullopt));
      }
    }
  }
  std::atomic<int> pictures{0};

 private:
  Lines& lines_;
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void BM_ReceivedStreamCpu(benchmark::State& state) {
  const std::string clip = benchDir() + "/send.ivf";
  if (!encodeClip(clip, 30 * (kMeasureSeconds + 15))) {
    state.SkipWithError("the clip to send was not encoded");
    return;
  }
  auto config = std::make_shared<platform::Config>();
  config->apply(kReceiverConfig);
  platform::Config::setCurrent(config);
  double cpu = 0;
  int shown = 0;
  for (auto _ : state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      state.SkipWithError("no socket pair");
      break;
    }
    const pid_t sender = fork();
    if (sender == 0) {
      dup2(fds[1], 3);
      execl(g_self, g_self, "--sender", clip.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    Lines lines(fds[0]);
    auto receiver = std::make_shared<Receiver>(lines);
    GstRTCEngine engine;
    RTCError error;
    auto pc = engine.makePeerConnection({}, {}, receiver, &error);
    std::thread signalling([&] { receiver->run(pc); });
    if (!pc || !waitFor([&] { return receiver->pictures >= 60; }, std::chrono::seconds(60))) {
      state.SkipWithError("the sender's pictures did not arrive");
    } else {
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      const int first = receiver->pictures;
      std::this_thread::sleep_for(std::chrono::seconds(kMeasureSeconds));
      getrusage(RUSAGE_SELF, &after);
      cpu = zunabench::cpuSeconds(after) - zunabench::cpuSeconds(before);
      shown = receiver->pictures - first;
    }
    kill(sender, SIGTERM);
    waitpid(sender, nullptr, 0);
    shutdown(fds[0], SHUT_RDWR);
    signalling.join();
    close(fds[0]);
    if (pc) pc->close();
  }
  platform::Config::setCurrent(nullptr);
  state.counters["cpu_s"] = cpu;
  state.counters["pictures"] = shown;
}
BENCHMARK(BM_ReceivedStreamCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same 30 s of the stream, decoded from the file at its own pace.
void BM_FileDecodeCpu(benchmark::State& state) {
  const std::string clip = benchDir() + "/decode.ivf";
  if (!encodeClip(clip, 30 * kMeasureSeconds)) {
    state.SkipWithError("the clip to decode was not encoded");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    const pid_t pid = zunabench::spawn({"gst-launch-1.0", "-q", "filesrc", "location=" + clip, "!", "ivfparse", "!",
                                        "vp8dec", "!", "fakesink", "sync=true"});
    rusage r{};
    int status = 0;
    wait4(pid, &status, 0, &r);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the decoder failed");
    cpu = zunabench::cpuSeconds(r);
  }
  state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_FileDecodeCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The sender: the file at its own pace through webrtcbin, signalling on descriptor 3.
int runSender(const std::string& clip) {
  gst_init(nullptr, nullptr);
  auto config = std::make_shared<platform::Config>();
  config->apply(kReceiverConfig);
  platform::Config::setCurrent(config);
  Lines lines(3);
  GError* err = nullptr;
  const std::string desc = "webrtcbin name=w bundle-policy=max-bundle filesrc location=" + clip +
                           " ! ivfparse ! identity sync=true ! rtpvp8pay pt=96 ! " + kVp8 + " ! w.";
  GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
  if (!pipeline) return 1;
  GstElement* webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "w");
  GstRTCEngine::configureIceAgentOf(webrtc);
  auto onCandidate = +[](GstElement*, guint mline, gchar* candidate, gpointer user) {
    static_cast<Lines*>(user)->send({{"candidate", candidate}, {"mline", mline}});
  };
  g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(onCandidate), &lines);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstPromise* offered = gst_promise_new();
  g_signal_emit_by_name(webrtc, "create-offer", nullptr, offered);
  gst_promise_wait(offered);
  GstWebRTCSessionDescription* offer = nullptr;
  gst_structure_get(gst_promise_get_reply(offered), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
  gst_promise_unref(offered);
  if (!offer) return 1;
  g_signal_emit_by_name(webrtc, "set-local-description", offer, nullptr);
  gchar* text = gst_sdp_message_as_text(offer->sdp);
  lines.send({{"sdp", text}});
  g_free(text);
  gst_webrtc_session_description_free(offer);
  while (auto j = lines.next()) {
    if (j->contains("sdp")) {
      GstSDPMessage* sdp = nullptr;
      gst_sdp_message_new_from_text(j->value("sdp", "").c_str(), &sdp);
      GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
      g_signal_emit_by_name(webrtc, "set-remote-description", answer, nullptr);
      gst_webrtc_session_description_free(answer);
    } else if (j->contains("candidate")) {
      g_signal_emit_by_name(webrtc, "add-ice-candidate", static_cast<guint>(j->value("mline", 0)),
                            j->value("candidate", "").c_str());
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(webrtc);
  gst_object_unref(pipeline);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 3 && std::strcmp(argv[1], "--sender") == 0) return runSender(argv[2]);
  // webrtcbin may reach for the outside by itself: run in a network namespace with loopback only.
  if (!zunabench::inOwnNetwork(argc, argv)) return 1;
  platform::Log::setLevel(platform::LogLevel::None);
  const int rc = zunabench::runWithRatios(
      argc, argv,
      {{"CPU of one received 640x480 VP8 stream / decoding the file", "BM_ReceivedStreamCpu", "BM_FileDecodeCpu", 1.5,
        "cpu_s"}});
  std::filesystem::remove_all(benchDir());
  return rc;
}
