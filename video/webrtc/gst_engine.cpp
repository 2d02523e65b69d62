// The "gst" WebRTC back end over webrtcbin.
#include "video/webrtc/gst_engine.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "kwvoip/media/ms_camera.h"
#include "platform/config.h"
#include "platform/log.h"
#include "video/screen/window_capture.h"

namespace {

constexpr const char* kGstTag = "webrtc-gst";
const char* const kElements[] = {"webrtcbin", "appsrc", "appsink", "videoconvert", "vp8enc", "rtpvp8pay",
                                 "vp9enc", "rtpvp9pay", "decodebin", "queue", "capsfilter"};

// A video codec the back end sends: its name in SDP, the payload number it offers it under and
// the encoder and payloader that make it.
struct VideoCodec {
  std::string name;
  int payload;
  const char* encoder;
  const char* payloader;
};
const VideoCodec kCodecs[] = {
    {"VP9", 98, "vp9enc deadline=1 cpu-used=8 row-mt=true", "rtpvp9pay"},
    {"VP8", 96, "vp8enc deadline=1 cpu-used=8", "rtpvp8pay"},
};

const VideoCodec* codecNamed(const std::string& name) {
  for (const auto& c : kCodecs)
    if (strcasecmp(c.name.c_str(), name.c_str()) == 0) return &c;
  return nullptr;
}

// The codecs of "webrtc.video.codecs" in their order (VP8 when it names none the back end knows).
std::vector<const VideoCodec*> offeredCodecs() {
  std::vector<const VideoCodec*> out;
  const std::string& list = platform::Config::current()->webrtcVideoCodecs();
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    const VideoCodec* c = codecNamed(name);
    if (c && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (out.empty()) out.push_back(codecNamed("VP8"));
  return out;
}

std::string rtpCaps(const std::string& name, int payload) {
  return "application/x-rtp,media=video,encoding-name=" + name + ",payload=" + std::to_string(payload) +
         ",clock-rate=90000";
}

// The transceivers' codec preferences: every offered codec, in order.
GstCaps* offeredCaps() {
  std::string text;
  for (const VideoCodec* c : offeredCodecs()) text += (text.empty() ? "" : "; ") + rtpCaps(c->name, c->payload);
  return gst_caps_from_string(text.c_str());
}

// The codecs of |sdp|'s m=video line that the back end sends, in the line's order, each with its
// payload number there (the first of an answer is the one it chose).
std::vector<std::pair<const VideoCodec*, int>> videoPayloads(const std::string& sdp) {
  std::vector<std::string> order;
  std::map<std::string, const VideoCodec*> named;
  std::istringstream in(sdp);
  bool video = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) {
      if (video) break;
      video = line.rfind("m=video ", 0) == 0;
      std::istringstream parts(line);
      std::string m, port, proto;
      parts >> m >> port >> proto;
      for (std::string pt; video && parts >> pt;) order.push_back(pt);
    } else if (video && line.rfind("a=rtpmap:", 0) == 0) {
      const size_t space = line.find(' ');
      if (space == std::string::npos) continue;
      const std::string name = line.substr(space + 1, line.find('/', space) - space - 1);
      if (const VideoCodec* c = codecNamed(name)) named[line.substr(9, space - 9)] = c;
    }
  }
  std::vector<std::pair<const VideoCodec*, int>> out;
  for (const auto& pt : order) {
    auto it = named.find(pt);
    if (it != named.end()) out.emplace_back(it->second, std::atoi(pt.c_str()));
  }
  return out;
}

// "%XX" for everything but unreserved characters (user names and passwords inside TURN URLs).
std::string urlEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The a=mid of each m= section of |sdp|, in order ("" for a section without one).
std::vector<std::string> mids(const std::string& sdp) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t end = sdp.find('\n', pos);
    if (end == std::string::npos) end = sdp.size();
    std::string line = sdp.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("m=", 0) == 0) out.emplace_back();
    if (line.rfind("a=mid:", 0) == 0 && !out.empty()) out.back() = line.substr(6);
    pos = end + 1;
  }
  return out;
}

// Picture |n| of |source| into |i420| (w × h, planes packed): the camera stand-in's (front or back
// camera), or the capture window's picture in its place (black while the window has none). The
// camera switch and a capture window take effect at the next picture; |n| counts camera pictures.
void drawSourcePicture(RTCAVFoundationVideoSource& source, int& n, int w, int h, uint8_t* i420) {
  YuvPicture pic{w, h, {i420, i420 + w * h, i420 + w * h + w * h / 4, nullptr}, {w, w / 2, w / 2, 0}};
  const bool back = source.useBackCamera.load();
  auto* window = static_cast<MSShareWindow*>(source.captureWindow.load());
  if (!window) {
    ms_camera_draw(&pic, n++, back);
  } else if (!windowPictureI420(*window, w, h, i420)) {
    std::memset(i420, 16, static_cast<size_t>(w * h));
    std::memset(i420 + w * h, 128, static_cast<size_t>(w * h / 2));
  }
}

// A camera track's own pictures, 30 a second on a thread of its own, while none of its source's
// peer connections runs a camera (alone in a room, before the first member connects) and
// something renders the track. Made and dropped on the track's owner's thread.
class GstLocalPictures {
 public:
  explicit GstLocalPictures(RTCVideoTrack& track)
      : track_(track), source_(track.source()), width_(source_->hdMode ? 1280 : 640), height_(source_->hdMode ? 720 : 480) {
    thread_ = std::thread([this] { run(); });
  }
  ~GstLocalPictures() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  GstLocalPictures(const GstLocalPictures&) = delete;
  GstLocalPictures& operator=(const GstLocalPictures&) = delete;

 private:
  void run() {
    int n = 0;
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      lock.unlock();
      if (!source_->previewCamera.load() && track_.hasRenderers()) {
        RTCVideoFrame frame{width_, height_, std::vector<uint8_t>(static_cast<size_t>(width_ * height_ * 3 / 2))};
        drawSourcePicture(*source_, n, width_, height_, frame.i420.data());
        // Held while the picture is handed over, so that a peer connection's camera starting
        // meanwhile waits for its next picture; from then on only that camera's are shown.
        const void* none = nullptr;
        if (source_->previewCamera.compare_exchange_strong(none, this)) {
          track_.deliverFrame(frame);
          source_->previewCamera.store(nullptr);
        }
      }
      next += std::chrono::milliseconds(33);
      lock.lock();
      wake_.wait_until(lock, next, [this] { return stop_; });
    }
  }

  RTCVideoTrack& track_;
  const std::shared_ptr<RTCAVFoundationVideoSource> source_;
  const int width_, height_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

void addLocalAddress(GObject* agent, const std::string& address) {
  NiceAddress a;
  nice_address_init(&a);
  if (!nice_address_set_from_string(&a, address.c_str())) {
    ZLOGW(kGstTag) << "webrtc.ice.addresses: not an address: " << address;
    return;
  }
  if (!nice_agent_add_local_address(NICE_AGENT(agent), &a)) ZLOGW(kGstTag) << "ICE agent refused local address " << address;
}

const char* candidateTypeName(NiceCandidateType type) {
  switch (type) {
    case NICE_CANDIDATE_TYPE_HOST: return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
  }
  return "?";
}

// The candidate types of the pair the ICE agent selected (no addresses).
void onSelectedPair(NiceAgent*, guint stream, guint component, NiceCandidate* local, NiceCandidate* remote, gpointer) {
  ZLOGI(kGstTag) << "ICE pair selected: local " << candidateTypeName(local->type) << ", remote "
                 << candidateTypeName(remote->type) << " (stream " << stream << ", component " << component << ")";
}

// The ICE agent: no UPnP gateway search (it would reach the network around the machine), and
// only the local addresses of "webrtc.ice.addresses" when it names any. The selected pairs'
// candidate types are logged.
void configureIceAgent(GstElement* webrtc) {
  GstWebRTCICE* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  GObject* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
  gst_object_unref(ice);
  if (!agent) {
    ZLOGW(kGstTag) << "webrtcbin's ICE agent is not reachable; UPnP and local addresses left as they are";
    return;
  }
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
  g_signal_connect(agent, "new-selected-pair-full", G_CALLBACK(&onSelectedPair), nullptr);
  const std::string& list = platform::Config::current()->webrtcIceAddresses();
  size_t start = 0;
  while (!list.empty() && start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string address = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    address.erase(0, address.find_first_not_of(' '));
    address.erase(address.find_last_not_of(' ') + 1);
    if (!address.empty()) addLocalAddress(agent, address);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  g_object_unref(agent);
}

// A camera source's pictures encoded once for every peer connection that sends it in one codec:
// one drawing thread at 30 pictures a second and one encoder, whose encoded pictures each
// subscriber's payloader gets (a subscriber from its first key picture on). It hands the
// pictures to the local track too while it holds the source's preview. Subscribers come and go
// on any thread; the last one to go stops it.
class GstSharedCamera {
 public:
  // The running camera of |track|'s source in |codec|, started when none runs.
  static std::shared_ptr<GstSharedCamera> of(const std::shared_ptr<RTCVideoTrack>& track, const VideoCodec& codec) {
    static std::mutex mu;
    static std::map<std::pair<const RTCAVFoundationVideoSource*, std::string>, std::weak_ptr<GstSharedCamera>> running;
    std::lock_guard<std::mutex> g(mu);
    for (auto it = running.begin(); it != running.end();) it = it->second.expired() ? running.erase(it) : std::next(it);
    auto& slot = running[{track->source().get(), codec.name}];
    auto camera = slot.lock();
    if (!camera) {
      camera = std::shared_ptr<GstSharedCamera>(new GstSharedCamera(track, codec));
      if (!camera->pipeline_) return nullptr;
      slot = camera;
    }
    return camera;
  }
  ~GstSharedCamera() {
    run_ = false;
    if (thread_.joinable()) thread_.join();
    const void* self = this;
    source_->previewCamera.compare_exchange_strong(self, nullptr);
    if (pipeline_) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      gst_object_unref(input_);
      gst_object_unref(encoder_);
      gst_object_unref(pipeline_);
    }
  }
  GstSharedCamera(const GstSharedCamera&) = delete;
  GstSharedCamera& operator=(const GstSharedCamera&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // |appsrc| gets the encoded pictures from the next key picture on, which is asked for now.
  void subscribe(GstElement* appsrc) {
    {
      std::lock_guard<std::mutex> g(mu_);
      subscribers_.push_back({appsrc, true});
    }
    requestKeyPicture();
  }
  // After this returns |appsrc| gets nothing more.
  void unsubscribe(GstElement* appsrc) {
    std::lock_guard<std::mutex> g(mu_);
    subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                      [appsrc](const Subscriber& s) { return s.appsrc == appsrc; }),
                       subscribers_.end());
  }
  // The next picture is encoded as a key picture (a new subscriber, or a receiver's request).
  void requestKeyPicture() {
    GstPad* pad = gst_element_get_static_pad(encoder_, "src");
    gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                                 gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN,
                                                                   TRUE, nullptr)));
    gst_object_unref(pad);
  }

 private:
  struct Subscriber {
    GstElement* appsrc;
    bool waitingForKey;
  };

  GstSharedCamera(const std::shared_ptr<RTCVideoTrack>& track, const VideoCodec& codec)
      : track_(track), source_(track->source()), width_(source_->hdMode ? 1280 : 640), height_(source_->hdMode ? 720 : 480) {
    const std::string desc = "appsrc name=cam is-live=true format=time do-timestamp=true caps=video/x-raw,format=I420,width=" +
                             std::to_string(width_) + ",height=" + std::to_string(height_) +
                             ",framerate=30/1 ! queue max-size-buffers=2 leaky=downstream ! " + codec.encoder +
                             " name=encoder end-usage=cbr target-bitrate=1500000 keyframe-max-dist=30 ! "
                             "appsink name=out sync=false max-buffers=4 drop=true emit-signals=false";
    GError* err = nullptr;
    pipeline_ = gst_parse_launch(desc.c_str(), &err);
    if (!pipeline_) {
      ZLOGE(kGstTag) << "camera encoder: " << (err ? err->message : "?");
      if (err) g_error_free(err);
      return;
    }
    input_ = gst_bin_get_by_name(GST_BIN(pipeline_), "cam");
    encoder_ = gst_bin_get_by_name(GST_BIN(pipeline_), "encoder");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer self) -> GstFlowReturn {
      GstSample* sample = gst_app_sink_pull_sample(sink);
      if (sample) static_cast<GstSharedCamera*>(self)->hand(gst_sample_get_buffer(sample));
      if (sample) gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, this, nullptr);
    gst_object_unref(out);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    run_ = true;
    thread_ = std::thread([this] { draw(); });
  }

  // An encoded picture to every subscriber, without the encoder's times (each subscriber's own
  // pipeline stamps it as it arrives).
  void hand(GstBuffer* encoded) {
    if (!encoded) return;
    const bool key = !GST_BUFFER_FLAG_IS_SET(encoded, GST_BUFFER_FLAG_DELTA_UNIT);
    std::lock_guard<std::mutex> g(mu_);
    for (auto& s : subscribers_) {
      if (s.waitingForKey && !key) continue;
      s.waitingForKey = false;
      GstBuffer* copy = gst_buffer_copy_region(encoded, static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_MEMORY), 0,
                                               static_cast<gsize>(-1));
      GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
      GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
      GST_BUFFER_DURATION(copy) = GST_CLOCK_TIME_NONE;
      gst_app_src_push_buffer(GST_APP_SRC(s.appsrc), copy);
    }
  }

  void draw() {
    int n = 0;
    const gsize size = static_cast<gsize>(width_ * height_ * 3 / 2);
    auto next = std::chrono::steady_clock::now();
    while (run_) {
      GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
      GstMapInfo map;
      gst_buffer_map(buffer, &map, GST_MAP_WRITE);
      drawSourcePicture(*source_, n, width_, height_, map.data);
      // The local picture: the source's running camera also shows what it sends.
      const void* none = nullptr;
      if (source_->previewCamera.load() == this || source_->previewCamera.compare_exchange_strong(none, this))
        track_->deliverFrame(RTCVideoFrame{width_, height_, std::vector<uint8_t>(map.data, map.data + size)});
      gst_buffer_unmap(buffer, &map);
      if (gst_app_src_push_buffer(GST_APP_SRC(input_), buffer) != GST_FLOW_OK) break;
      next += std::chrono::milliseconds(33);
      std::this_thread::sleep_until(next);
    }
  }

  const std::shared_ptr<RTCVideoTrack> track_;
  const std::shared_ptr<RTCAVFoundationVideoSource> source_;
  const int width_, height_;
  GstElement* pipeline_ = nullptr;
  GstElement* input_ = nullptr;
  GstElement* encoder_ = nullptr;
  std::atomic<bool> run_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Subscriber> subscribers_;
};

class GstPeerConnection : public RTCPeerConnection, public std::enable_shared_from_this<GstPeerConnection> {
 public:
  GstPeerConnection(const RTCConfiguration& configuration, std::weak_ptr<RTCPeerConnectionDelegate> delegate)
      : delegate_(std::move(delegate)) {
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    for (const auto& server : configuration.iceServers) {
      for (const auto& url : server.urlStrings) {
        if (url.rfind("stun:", 0) == 0) {
          g_object_set(webrtc_, "stun-server", ("stun://" + url.substr(5)).c_str(), nullptr);
        } else if (url.rfind("turn:", 0) == 0) {
          std::string turn = "turn://" + urlEscape(server.username) + ":" + urlEscape(server.credential) + "@" + url.substr(5);
          gboolean ok = FALSE;
          g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &ok);
        }
      }
    }
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    configureIceAgent(webrtc_);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&GstPeerConnection::onIceCandidate), this);
    g_signal_connect(webrtc_, "notify::ice-connection-state", G_CALLBACK(&GstPeerConnection::onIceState), this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(&GstPeerConnection::onGatheringState), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&GstPeerConnection::onPadAdded), this);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~GstPeerConnection() override { close(); }

  void addStream(std::shared_ptr<RTCMediaStream> stream) override {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_ || !stream) return;
    for (const auto& track : stream->videoTracks) {
      if (!track->source() || sender_) continue;
      addSender(track);
    }
  }
  void offerForConstraints(const RTCMediaConstraints&, RTCDescriptionHandler handler) override {
    ensureReceiver();
    create("create-offer", std::move(handler));
  }
  void answerForConstraints(const RTCMediaConstraints&, RTCDescriptionHandler handler) override {
    create("create-answer", std::move(handler));
  }
  void setLocalDescription(const RTCSessionDescription& d, RTCErrorHandler handler) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      local_ = d;
      localMids_ = mids(d.sdp);
    }
    set("set-local-description", d, std::move(handler));
    if (d.type != RTCSdpType::Offer) startCameraFor(d.sdp);
  }
  void setRemoteDescription(const RTCSessionDescription& d, RTCErrorHandler handler) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      remote_ = d;
      if (d.type == RTCSdpType::Offer) followOfferedCodecs(d.sdp);
    }
    set("set-remote-description", d, std::move(handler));
    if (d.type != RTCSdpType::Offer) startCameraFor(d.sdp);
  }
  void addIceCandidate(const RTCIceCandidate& candidate) override {
    if (closed_) return;
    std::string line = candidate.sdp.rfind("a=", 0) == 0 ? candidate.sdp.substr(2) : candidate.sdp;
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(std::max(0, candidate.sdpMLineIndex)), line.c_str());
  }
  void close() override {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_) return;
      closed_ = true;
    }
    stopCamera();
    g_signal_handlers_disconnect_by_data(webrtc_, this);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
  }
  std::optional<RTCSessionDescription> localDescription() const override {
    std::lock_guard<std::mutex> g(mu_);
    return local_;
  }
  std::optional<RTCSessionDescription> remoteDescription() const override {
    std::lock_guard<std::mutex> g(mu_);
    return remote_;
  }

 private:
  struct PromiseData {
    std::weak_ptr<GstPeerConnection> pc;
    RTCDescriptionHandler describe;
    RTCErrorHandler done;
    bool offer = false;
  };


  // The sending transceiver of |track|: sendrecv, offering the codecs of "webrtc.video.codecs";
  // its camera starts once an answer has chosen one of them.
  void addSender(std::shared_ptr<RTCVideoTrack> track) {
    sender_ = gst_element_request_pad_simple(webrtc_, "sink_%u");
    if (!sender_) {
      ZLOGE(kGstTag) << "webrtcbin gave no sending pad";
      return;
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sender_, "transceiver", &transceiver, nullptr);
    if (transceiver) {
      GstCaps* caps = offeredCaps();
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences", caps, nullptr);
      gst_caps_unref(caps);
      gst_object_unref(transceiver);
    }
    pendingTrack_ = std::move(track);
  }
  // Answering an offer: the sending transceiver takes the offer's order of the codecs both have
  // and their payload numbers, so that the answer chooses the first the offer prefers (webrtcbin
  // would choose by its own order).
  void followOfferedCodecs(const std::string& sdp) {
    if (!sender_) return;
    const auto offered = videoPayloads(sdp);
    const auto ours = offeredCodecs();
    std::string text;
    for (const auto& [codec, payload] : offered)
      if (std::find(ours.begin(), ours.end(), codec) != ours.end())
        text += (text.empty() ? "" : "; ") + rtpCaps(codec->name, payload);
    if (text.empty()) return;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sender_, "transceiver", &transceiver, nullptr);
    if (!transceiver) return;
    GstCaps* caps = gst_caps_from_string(text.c_str());
    g_object_set(transceiver, "codec-preferences", caps, nullptr);
    gst_caps_unref(caps);
    gst_object_unref(transceiver);
  }
  // Once |sdp|, an answer, names the codec: the camera branch of that codec into the sending pad.
  void startCameraFor(const std::string& sdp) {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_ || !pendingTrack_ || camera_) return;
    const auto chosen = videoPayloads(sdp);
    if (chosen.empty()) {
      ZLOGW(kGstTag) << "the answer chose no video codec this back end sends; the camera stays off";
      return;
    }
    ZLOGI(kGstTag) << "sending " << chosen[0].first->name << " (payload " << chosen[0].second << ")";
    startCamera(pendingTrack_, *chosen[0].first, chosen[0].second);
  }
  // The source's shared camera in |codec| into a payloader of this connection's.
  void startCamera(std::shared_ptr<RTCVideoTrack> track, const VideoCodec& codec, int payload) {
    auto shared = GstSharedCamera::of(track, codec);
    if (!shared) return;
    const std::string media = codec.name == "VP9" ? "video/x-vp9" : "video/x-vp8";
    std::string desc = "appsrc name=cam is-live=true format=time do-timestamp=true caps=" + media +
                       ",width=" + std::to_string(shared->width()) + ",height=" + std::to_string(shared->height()) +
                       ",framerate=30/1 ! " + codec.payloader + " pt=" + std::to_string(payload) +
                       " ! capsfilter caps=" + rtpCaps(codec.name, payload);
    GError* err = nullptr;
    GstElement* bin = gst_parse_bin_from_description(desc.c_str(), TRUE, &err);
    if (!bin) {
      ZLOGE(kGstTag) << "camera branch: " << (err ? err->message : "?");
      if (err) g_error_free(err);
      return;
    }
    gst_bin_add(GST_BIN(pipeline_), bin);
    GstPad* src = gst_element_get_static_pad(bin, "src");
    gst_pad_link(src, sender_);
    gst_object_unref(src);
    gst_element_sync_state_with_parent(bin);
    camera_ = gst_bin_get_by_name(GST_BIN(bin), "cam");
    // A receiver's request for a key picture (picture loss) reaches the shared encoder.
    GstPad* out = gst_element_get_static_pad(camera_, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &GstPeerConnection::onUpstreamEvent,
                      new std::weak_ptr<GstSharedCamera>(shared),
                      [](gpointer p) { delete static_cast<std::weak_ptr<GstSharedCamera>*>(p); });
    gst_object_unref(out);
    shared->subscribe(camera_);
    sharedCamera_ = std::move(shared);
  }
  static GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer camera) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    const GstStructure* s = event ? gst_event_get_structure(event) : nullptr;
    if (s && gst_structure_has_name(s, "GstForceKeyUnit"))
      if (auto shared = static_cast<std::weak_ptr<GstSharedCamera>*>(camera)->lock()) shared->requestKeyPicture();
    return GST_PAD_PROBE_OK;
  }
  void stopCamera() {
    if (sharedCamera_) sharedCamera_->unsubscribe(camera_);
    sharedCamera_.reset();
    if (camera_) gst_object_unref(camera_);
    camera_ = nullptr;
    if (sender_) gst_object_unref(sender_);
    sender_ = nullptr;
    pendingTrack_.reset();
  }
  // Without a sending transceiver an offer still asks for video.
  void ensureReceiver() {
    std::lock_guard<std::mutex> g(mu_);
    if (sender_ || receiverAdded_) return;
    receiverAdded_ = true;
    GstCaps* caps = offeredCaps();
    GstWebRTCRTPTransceiver* t = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &t);
    gst_caps_unref(caps);
    if (t) gst_object_unref(t);
  }
  void create(const char* signal, RTCDescriptionHandler handler) {
    auto* data = new PromiseData{weak_from_this(), std::move(handler), {}, std::strcmp(signal, "create-offer") == 0};
    GstPromise* promise = gst_promise_new_with_change_func(&GstPeerConnection::onCreated, data, [](gpointer p) {
      delete static_cast<PromiseData*>(p);
    });
    g_signal_emit_by_name(webrtc_, signal, nullptr, promise);
  }
  static void onCreated(GstPromise* promise, gpointer user) {
    auto* data = static_cast<PromiseData*>(user);
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* desc = nullptr;
    if (reply) gst_structure_get(reply, data->offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    gst_promise_unref(promise);
    if (!desc) {
      data->describe(std::nullopt, RTCError{"webrtcbin", -1, data->offer ? "no offer" : "no answer"});
      return;
    }
    gchar* text = gst_sdp_message_as_text(desc->sdp);
    RTCSdpType type = desc->type == GST_WEBRTC_SDP_TYPE_ANSWER     ? RTCSdpType::Answer
                      : desc->type == GST_WEBRTC_SDP_TYPE_PRANSWER ? RTCSdpType::PrAnswer
                                                                   : RTCSdpType::Offer;
    RTCSessionDescription out(type, text);
    g_free(text);
    gst_webrtc_session_description_free(desc);
    data->describe(out, std::nullopt);
  }
  void set(const char* signal, const RTCSessionDescription& d, RTCErrorHandler handler) {
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(d.sdp.c_str(), &sdp) != GST_SDP_OK || !sdp) {
      handler(RTCError{"webrtcbin", -1, "the SDP does not read"});
      return;
    }
    GstWebRTCSDPType type = d.type == RTCSdpType::Answer     ? GST_WEBRTC_SDP_TYPE_ANSWER
                            : d.type == RTCSdpType::PrAnswer ? GST_WEBRTC_SDP_TYPE_PRANSWER
                                                             : GST_WEBRTC_SDP_TYPE_OFFER;
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, sdp);
    auto* data = new PromiseData{weak_from_this(), {}, std::move(handler), false};
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* p, gpointer user) {
          auto* pd = static_cast<PromiseData*>(user);
          const GstStructure* reply = gst_promise_get_reply(p);
          GError* err = nullptr;
          if (reply) gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
          gst_promise_unref(p);
          if (err) {
            pd->done(RTCError{"webrtcbin", -1, err->message});
            g_error_free(err);
          } else {
            pd->done(std::nullopt);
          }
        },
        data, [](gpointer p) { delete static_cast<PromiseData*>(p); });
    g_signal_emit_by_name(webrtc_, signal, desc, promise);
    gst_webrtc_session_description_free(desc);
  }

  static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer user) {
    auto* self = static_cast<GstPeerConnection*>(user);
    auto delegate = self->delegate_.lock();
    if (!delegate) return;
    std::optional<std::string> mid;
    {
      std::lock_guard<std::mutex> g(self->mu_);
      if (mline < self->localMids_.size()) mid = self->localMids_[mline];
    }
    delegate->peerConnectionDidGenerateIceCandidate(*self, RTCIceCandidate(candidate, static_cast<int>(mline), mid));
  }
  static void onIceState(GstElement* webrtc, GParamSpec*, gpointer user) {
    auto* self = static_cast<GstPeerConnection*>(user);
    GstWebRTCICEConnectionState s;
    g_object_get(webrtc, "ice-connection-state", &s, nullptr);
    if (auto delegate = self->delegate_.lock())
      delegate->peerConnectionDidChangeIceConnectionState(*self, static_cast<RTCIceConnectionState>(s));
  }
  static void onGatheringState(GstElement* webrtc, GParamSpec*, gpointer user) {
    auto* self = static_cast<GstPeerConnection*>(user);
    GstWebRTCICEGatheringState s;
    g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
    if (auto delegate = self->delegate_.lock())
      delegate->peerConnectionDidChangeIceGatheringState(*self, static_cast<RTCIceGatheringState>(s));
  }
  // A received stream: decodebin, then I420 pictures to the remote track.
  static void onPadAdded(GstElement*, GstPad* pad, gpointer user) {
    auto* self = static_cast<GstPeerConnection*>(user);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(&GstPeerConnection::onDecodedPad), self);
    gst_bin_add(GST_BIN(self->pipeline_), decode);
    gst_element_sync_state_with_parent(decode);
    GstPad* sink = gst_element_get_static_pad(decode, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }
  static void onDecodedPad(GstElement*, GstPad* pad, gpointer user) {
    auto* self = static_cast<GstPeerConnection*>(user);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    bool video = caps && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
    if (caps) gst_caps_unref(caps);
    if (!video) return;
    GError* err = nullptr;
    GstElement* bin = gst_parse_bin_from_description(
        "videoconvert ! video/x-raw,format=I420 ! appsink name=view sync=false max-buffers=2 drop=true emit-signals=false",
        TRUE, &err);
    if (!bin) {
      if (err) g_error_free(err);
      return;
    }
    gst_bin_add(GST_BIN(self->pipeline_), bin);
    GstElement* sinkEl = gst_bin_get_by_name(GST_BIN(bin), "view");
    auto stream = std::make_shared<RTCMediaStream>("remote");
    auto track = std::make_shared<RTCVideoTrack>("remote-video", nullptr);
    stream->addVideoTrack(track);
    {
      std::lock_guard<std::mutex> g(self->mu_);
      self->remoteTracks_.push_back(track);
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* sink, gpointer data) -> GstFlowReturn {
      auto* t = static_cast<RTCVideoTrack*>(data);
      GstSample* sample = gst_app_sink_pull_sample(sink);
      if (!sample) return GST_FLOW_OK;
      GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
      RTCVideoFrame frame;
      gst_structure_get_int(s, "width", &frame.width);
      gst_structure_get_int(s, "height", &frame.height);
      GstVideoInfoStub::copy(gst_sample_get_buffer(sample), frame);
      gst_sample_unref(sample);
      t->deliverFrame(frame);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sinkEl), &callbacks, track.get(), nullptr);
    gst_object_unref(sinkEl);
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    if (auto delegate = self->delegate_.lock()) delegate->peerConnectionDidAddStream(*self, stream);
  }
  // Packs the buffer's I420 planes (GStreamer pads rows to 4 bytes) into the frame.
  struct GstVideoInfoStub {
    static void copy(GstBuffer* buffer, RTCVideoFrame& frame) {
      GstMapInfo map;
      if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
      int w = frame.width, h = frame.height;
      int cw = (w + 1) / 2, ch = (h + 1) / 2;
      int ys = (w + 3) & ~3, cs = (cw + 3) & ~3;
      size_t need = static_cast<size_t>(ys) * h + static_cast<size_t>(cs) * ch * 2;
      if (w > 0 && h > 0 && map.size >= need && ys == w && cs == cw) {
        frame.i420.assign(map.data, map.data + need);  // rows without padding: the planes as they are
      } else if (w > 0 && h > 0 && map.size >= need) {
        frame.i420.resize(static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch * 2);
        uint8_t* out = frame.i420.data();
        const uint8_t* in = map.data;
        for (int r = 0; r < h; ++r) memcpy(out + static_cast<size_t>(r) * w, in + static_cast<size_t>(r) * ys, w);
        out += static_cast<size_t>(w) * h;
        in += static_cast<size_t>(ys) * h;
        for (int p = 0; p < 2; ++p) {
          for (int r = 0; r < ch; ++r) memcpy(out + static_cast<size_t>(r) * cw, in + static_cast<size_t>(r) * cs, cw);
          out += static_cast<size_t>(cw) * ch;
          in += static_cast<size_t>(cs) * ch;
        }
      }
      gst_buffer_unmap(buffer, &map);
    }
  };

  std::weak_ptr<RTCPeerConnectionDelegate> delegate_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  GstElement* camera_ = nullptr;
  GstPad* sender_ = nullptr;                     // the sending transceiver's pad
  std::shared_ptr<RTCVideoTrack> pendingTrack_;  // its track, sent once an answer names the codec
  std::shared_ptr<GstSharedCamera> sharedCamera_;  // what camera_ gets its encoded pictures from
  mutable std::mutex mu_;
  bool closed_ = false;
  bool receiverAdded_ = false;
  std::optional<RTCSessionDescription> local_;
  std::optional<RTCSessionDescription> remote_;
  std::vector<std::string> localMids_;
  std::vector<std::shared_ptr<RTCVideoTrack>> remoteTracks_;
};


}  // namespace

GstRTCEngine::GstRTCEngine() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

void GstRTCEngine::configureIceAgentOf(void* webrtcbin) { configureIceAgent(static_cast<GstElement*>(webrtcbin)); }

std::string GstRTCEngine::missingElement() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
  for (const char* name : kElements) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (!f) return name;
    gst_object_unref(f);
  }
  return "";
}

std::shared_ptr<RTCPeerConnection> GstRTCEngine::makePeerConnection(const RTCConfiguration& configuration,
                                                                    const RTCMediaConstraints&,
                                                                    std::weak_ptr<RTCPeerConnectionDelegate> delegate,
                                                                    RTCError* error) {
  std::string missing = missingElement();
  if (!missing.empty()) {
    if (error) *error = RTCError{"GStreamer", -3, "GStreamer element \"" + missing + "\" is missing"};
    return nullptr;
  }
  return std::make_shared<GstPeerConnection>(configuration, std::move(delegate));
}

std::shared_ptr<void> GstRTCEngine::startLocalPictures(RTCVideoTrack& track) {
  if (!track.source()) return nullptr;
  return std::make_shared<GstLocalPictures>(track);
}

// What GStreamer's libraries keep for the life of the process, told to the leak checker of
// sanitizer builds (every program and test that runs this back end links this file): GLib's first
// block of quarks (replaced, on purpose never freed, once GStreamer's names outgrow it; GLib has no
// frame pointers, so only its module names the stack) and OpenSSL's per-thread state of the DTLS
// elements' threads, whose stacks often end inside libcrypto itself (no frame pointers there
// either) when a thread is still winding down at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgstdtls.so\nleak:libcrypto.so\n";
}
