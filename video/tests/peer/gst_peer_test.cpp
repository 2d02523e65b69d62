// Two peer connection clients on the "gst" back end (webrtcbin) send each other the camera
// stand-in's stamped pictures over loopback.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <filesystem>
#include <mutex>
#include <regex>

#include "kwvoip/media/ms_camera.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "video/ard_app_client.h"
#include "video/webrtc/gst_engine.h"

namespace {

using Json = nlohmann::json;

struct Seen {
  int width = 0;
  int height = 0;
  int frames = 0;
  std::vector<int> stamps;  // distinct stamps in arrival order
};

// One member: its camera, its client, and what it shows of the other.
class Member : public ARDAppClientDelegate {
 public:
  Member(platform::RunLoop& loop, bool hd, bool back) : loop_(loop) {
    factory = std::make_shared<RTCPeerConnectionFactory>(std::make_shared<GstRTCEngine>());
    stream = factory->mediaStreamWithStreamId("ARDAMS");
    auto source = factory->avFoundationVideoSourceWithConstraints({});
    source->hdMode = hd;
    source->useBackCamera = back;
    stream->addVideoTrack(factory->videoTrackWithSourceTrackId(source, "ARDAMSv0"));
    client = std::make_unique<ARDAppClient>(this, loop);
  }
  std::shared_ptr<RTCPeerConnectionFactory> localFactory() override { return factory; }
  std::shared_ptr<RTCMediaStream> getSource() override { return stream; }
  void appClientDidError(ARDAppClient&, const RTCError& e) override { errors.push_back(e.description); }
  void appClientDidChangeConnectionState(ARDAppClient&, RTCIceConnectionState s) override { iceStates.push_back(s); }
  void appClientDidReceiveRemoteVideoTrack(ARDAppClient&, std::shared_ptr<RTCVideoTrack> track) override {
    track->addRenderer([this](const RTCVideoFrame& f) {
      std::lock_guard<std::mutex> g(mu);
      seen.width = f.width;
      seen.height = f.height;
      ++seen.frames;
      if (f.i420.empty()) return;
      int stamp = ms_camera_read_stamp(f.i420.data(), f.width, f.width, f.height);
      if (seen.stamps.empty() || seen.stamps.back() != stamp) seen.stamps.push_back(stamp);
    });
  }
  // The room's relay: straight to the other member's client.
  void handleServerMessageMessageData(ARDAppClient& from, const std::string& m, const Json& data) override {
    ARDAppClient* to = &from == second.get() ? secondPeer->client.get() : otherClient ? otherClient : other->client.get();
    if (m == "offer") {
      to->connectToRoomWithIdInitiatorOptions("", false, data);
    } else if (m == "answer") {
      answer = data.value("sdp", "");
      to->handleAnswer(data);
    } else if (m == "candidate") {
      candidates.push_back(data.value("candidate", ""));
      to->handleCandidate(data);
    }
  }
  Seen snapshot() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }

  platform::RunLoop& loop_;
  std::shared_ptr<RTCPeerConnectionFactory> factory;
  std::shared_ptr<RTCMediaStream> stream;
  std::unique_ptr<ARDAppClient> client;
  Member* other = nullptr;
  ARDAppClient* otherClient = nullptr;  // the client of |other| it talks to, when not its first
  // A second client of the same camera, and the member it talks to.
  std::unique_ptr<ARDAppClient> second;
  Member* secondPeer = nullptr;
  std::vector<std::string> errors;
  std::vector<RTCIceConnectionState> iceStates;
  std::vector<std::string> candidates;
  std::string answer;  // the answer it sent, if any
  std::mutex mu;
  Seen seen;
};

// The codec an answer chose: the name of the first payload on its m=video line.
std::string chosenCodec(const std::string& sdp) {
  std::smatch m;
  if (!std::regex_search(sdp, m, std::regex("m=video \\d+ [A-Z/]+ (\\d+)"))) return "";
  std::smatch r;
  if (!std::regex_search(sdp, r, std::regex("a=rtpmap:" + m[1].str() + " ([A-Za-z0-9]+)/90000"))) return "";
  return r[1].str();
}

class GstPeerTest : public ::testing::Test {
 protected:
  platform::SystemClock clock;
  platform::RunLoop loop{clock};

  void SetUp() override {
    ASSERT_EQ(GstRTCEngine::missingElement(), "") << "a GStreamer element of the back end is missing";
    useCodecs("VP9,VP8");
  }
  void useCodecs(const std::string& codecs) {
    auto config = std::make_shared<platform::Config>();
    config->apply("webrtc.engine = gst\nwebrtc.ice.addresses = 127.0.0.1\nturn.host = 127.0.0.1\nstun.host = 127.0.0.1\n"
                  "webrtc.video.codecs = " + codecs + "\n");
    platform::Config::setCurrent(config);
  }
  void TearDown() override { platform::Config::setCurrent(nullptr); }

  // Pictures both ways: |a| shows b's and b shows a's, of the given sizes, stamps moving on, in
  // the codec |codec| b's answer chose.
  void run(bool aHd, int aW, int aH, const std::string& codec = "VP9") {
    Member a(loop, aHd, false), b(loop, false, true);
    a.other = &b;
    b.other = &a;
    a.client->connectToRoomWithIdInitiatorOptions("", true, Json());
    bool ok = loop.runUntil([&] {
      Seen sa = a.snapshot(), sb = b.snapshot();
      return sa.stamps.size() >= 5 && sb.stamps.size() >= 5;
    }, std::chrono::seconds(40));
    Seen sa = a.snapshot(), sb = b.snapshot();
    ASSERT_TRUE(ok) << "a saw " << sa.frames << " frames, b saw " << sb.frames << "; errors " << a.errors.size()
                    << "/" << b.errors.size();
    EXPECT_EQ(sa.width, 640);
    EXPECT_EQ(sa.height, 480);
    EXPECT_EQ(sb.width, aW);
    EXPECT_EQ(sb.height, aH);
    // b sends the back camera: its stamp bit is set in every picture a shows, never in b's.
    for (int s : sa.stamps) EXPECT_NE(s & MS_CAMERA_STAMP_BACK, 0) << s;
    for (int s : sb.stamps) EXPECT_EQ(s & MS_CAMERA_STAMP_BACK, 0) << s;
    // Frame numbers move forward.
    EXPECT_GT(sa.stamps.back() & 0x7fff, sa.stamps.front() & 0x7fff);
    EXPECT_GT(sb.stamps.back() & 0x7fff, sb.stamps.front() & 0x7fff);
    EXPECT_TRUE(a.errors.empty());
    EXPECT_TRUE(b.errors.empty());
    EXPECT_EQ(chosenCodec(b.answer), codec) << b.answer;
    // ICE gathers on the configured loopback address only.
    EXPECT_FALSE(a.candidates.empty());
    for (const auto* m : {&a, &b})
      for (const auto& c : m->candidates) EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
    a.client->disconnect();
    b.client->disconnect();
  }
};

TEST_F(GstPeerTest, PicturesBothWaysAt640x480) { run(false, 640, 480); }

TEST_F(GstPeerTest, PicturesBothWaysWithOneSideInHd) { run(true, 1280, 720); }

// The codecs offered, in their order, and the one sent: VP9 whenever both offer it, whatever
// its place in the list.
TEST_F(GstPeerTest, TheAnswerPrefersVp9WhenBothSidesHaveIt) {
  struct Case {
    std::string codecs;
    std::string sent;
  } const cases[] = {
      {"VP8", "VP8"},
      {"VP8,VP9", "VP9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codecs);
    useCodecs(c.codecs);
    run(false, 640, 480, c.sent);
  }
}

// Two peer connections sending one camera send the same pictures: a member calling a second
// member while a first one watches gets the camera's running frame numbers, not a count of its own
// from 0, and both go on seeing the same numbers.
TEST_F(GstPeerTest, PeerConnectionsOfOneCameraSendTheSamePictures) {
  Member a(loop, false, false), b(loop, false, true), c(loop, false, true);
  a.other = &b;
  b.other = &a;
  c.other = &a;
  a.second = std::make_unique<ARDAppClient>(&a, loop);
  a.secondPeer = &c;
  c.otherClient = a.second.get();
  a.client->connectToRoomWithIdInitiatorOptions("", true, Json());
  const bool bSees = loop.runUntil([&] { return b.snapshot().stamps.size() >= 60; }, std::chrono::seconds(40));
  if (bSees) a.second->connectToRoomWithIdInitiatorOptions("", true, Json());
  const bool cSees = bSees && loop.runUntil([&] { return c.snapshot().stamps.size() >= 10; }, std::chrono::seconds(40));
  EXPECT_TRUE(bSees);
  EXPECT_TRUE(cSees);
  if (cSees) {
    // c's pictures carry the numbers b's carry: from where the camera was when c came (not 0)
    // up to about where b is now. How far c lags behind b is the load of the machine, not
    // asked here.
    const Seen sc = c.snapshot();
    const int bNow = b.snapshot().stamps.back();
    EXPECT_GE(sc.stamps.front(), 60) << "c's first picture";
    EXPECT_LE(sc.stamps.back(), bNow + 15) << "c's newest picture";
    EXPECT_GT(sc.stamps.back(), sc.stamps.front()) << "c's pictures go on";
  }
  a.client->disconnect();
  a.second->disconnect();
  b.client->disconnect();
  c.client->disconnect();
}

// What a renderer of a local track got: sizes and the camera stamps in arrival order.
class LocalSeen {
 public:
  void watch(RTCVideoTrack& track) {
    track.addRenderer([this](const RTCVideoFrame& f) {
      std::lock_guard<std::mutex> g(mu_);
      width_ = f.width;
      height_ = f.height;
      stamps_.push_back(f.i420.empty() ? -1 : ms_camera_read_stamp(f.i420.data(), f.width, f.width, f.height));
    });
  }
  std::vector<int> stamps() {
    std::lock_guard<std::mutex> g(mu_);
    return stamps_;
  }
  std::pair<int, int> size() {
    std::lock_guard<std::mutex> g(mu_);
    return {width_, height_};
  }

 private:
  std::mutex mu_;
  int width_ = 0, height_ = 0;
  std::vector<int> stamps_;
};

// With no peer connection at all (alone in a room), a camera track rendered somewhere gets the
// camera's pictures: the source's size, its camera, frame numbers counting up from 0; the camera
// switch shows at once.
TEST_F(GstPeerTest, ACameraTrackShowsItsPicturesWithNoPeerConnection) {
  struct Case {
    bool hd, back;
    int width, height;
  };
  for (const Case& c : {Case{false, false, 640, 480}, Case{true, false, 1280, 720}, Case{false, true, 640, 480}}) {
    SCOPED_TRACE(std::to_string(c.width) + (c.back ? " back" : " front"));
    LocalSeen seen;  // outlives the track, which renders into it
    auto factory = std::make_shared<RTCPeerConnectionFactory>(std::make_shared<GstRTCEngine>());
    auto source = factory->avFoundationVideoSourceWithConstraints({});
    source->hdMode = c.hd;
    source->useBackCamera = c.back;
    auto track = factory->videoTrackWithSourceTrackId(source, "ARDAMSv0");
    seen.watch(*track);
    ASSERT_TRUE(loop.runUntil([&] { return seen.stamps().size() >= 5; }, std::chrono::seconds(20)));
    EXPECT_EQ(seen.size(), std::make_pair(c.width, c.height));
    auto stamps = seen.stamps();
    const int bit = c.back ? MS_CAMERA_STAMP_BACK : 0;
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(stamps[i], bit | static_cast<int>(i)) << i;
    source->useBackCamera = !c.back;
    ASSERT_TRUE(loop.runUntil([&] {
      auto s = seen.stamps();
      return s.back() >= 0 && (s.back() & MS_CAMERA_STAMP_BACK) != bit;
    }, std::chrono::seconds(20)));
  }
}

// Once a peer connection sends the source, the local track shows that camera's pictures only
// (its frame numbers start again and never mix with the track's own); when the connection goes,
// the track's own pictures come back.
TEST_F(GstPeerTest, LocalPicturesGiveWayToTheSendingCamera) {
  LocalSeen local;  // outlives a's track, which renders into it
  Member a(loop, false, false), b(loop, false, true);
  a.other = &b;
  b.other = &a;
  local.watch(*a.stream->videoTracks[0]);
  ASSERT_TRUE(loop.runUntil([&] { return local.stamps().size() >= 10; }, std::chrono::seconds(20)));
  a.client->connectToRoomWithIdInitiatorOptions("", true, Json());
  ASSERT_TRUE(loop.runUntil([&] { return b.snapshot().stamps.size() >= 10; }, std::chrono::seconds(40)));
  // The pictures b got of a, and a's local ones since, come from the same camera.
  const size_t handedOver = local.stamps().size();
  ASSERT_TRUE(loop.runUntil([&] { return local.stamps().size() >= handedOver + 30; }, std::chrono::seconds(20)));
  auto stamps = local.stamps();
  int drops = 0;
  for (size_t i = 1; i < stamps.size(); ++i) {
    ASSERT_GE(stamps[i], 0) << i;
    if (stamps[i] < stamps[i - 1]) ++drops;
  }
  EXPECT_EQ(drops, 1) << "the local numbering starts again once, when the sending camera takes over";
  a.client->disconnect();
  b.client->disconnect();
  const size_t after = local.stamps().size();
  ASSERT_TRUE(loop.runUntil([&] { return local.stamps().size() >= after + 10; }, std::chrono::seconds(20)));
}

}  // namespace

namespace {

class Reporter : public ARDAppClientDelegate {
 public:
  std::shared_ptr<RTCPeerConnectionFactory> factory;
  std::vector<RTCError> errors;
  std::shared_ptr<RTCPeerConnectionFactory> localFactory() override { return factory; }
  void appClientDidError(ARDAppClient&, const RTCError& e) override { errors.push_back(e); }
};

TEST(GstBackEndTest, AMissingElementGivesMinusThreeNamingIt) {
  // GStreamer reads its plugins once per process: this needs a process of its own (as ctest runs
  // each case).
  if (gst_is_initialized()) GTEST_SKIP() << "GStreamer was started by an earlier test of this process";
  char dir[] = "/tmp/zuna-gst-empty-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string registry = std::string(dir) + "/registry.bin";
  // No plugins at all, and a registry of our own so the user's cached one stays as it is.
  setenv("GST_PLUGIN_SYSTEM_PATH_1_0", dir, 1);
  setenv("GST_PLUGIN_PATH_1_0", dir, 1);
  setenv("GST_REGISTRY_1_0", registry.c_str(), 1);
  EXPECT_EQ(GstRTCEngine::missingElement(), "webrtcbin");
  std::string logText;
  platform::Log::setCaptureForTesting(&logText);
  platform::SystemClock clock;
  platform::RunLoop loop{clock};
  Reporter room;
  room.factory = std::make_shared<RTCPeerConnectionFactory>(std::make_shared<GstRTCEngine>());
  ARDAppClient client(&room, loop);
  client.connectToRoomWithIdInitiatorOptions("", true, Json());
  platform::Log::setCaptureForTesting(nullptr);
  ASSERT_EQ(room.errors.size(), 1u);
  EXPECT_EQ(room.errors[0].domain, "ARDAppClient");
  EXPECT_EQ(room.errors[0].code, -3);
  EXPECT_NE(logText.find("GStreamer element \"webrtcbin\" is missing"), std::string::npos) << logText;
  std::filesystem::remove_all(dir);
}

}  // namespace
