// The peer connection client on the fake WebRTC back end.
#include <gtest/gtest.h>

#include "platform/config.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "video/ard_app_client.h"
#include "video/webrtc/fake_engine.h"

namespace {

using Json = nlohmann::json;

// Tests ARDAppClient on a fake WebRTC engine, with a run loop that moves only when the test drives
// it. Room stands in for the room controller: it hands out the factory and the local stream and
// records what the client reports. A test starts a session with
// connectToRoomWithIdInitiatorOptions, calls settle to let the engine and the loop exchange their
// pending work, and then compares Room's lists, the engine's connection records and the captured
// log. What Room holds before settle was reported during the call itself.
class Room : public ARDAppClientDelegate {
 public:
  std::shared_ptr<RTCPeerConnectionFactory> factory;
  std::shared_ptr<RTCMediaStream> stream;
  std::vector<int> states;
  std::vector<RTCIceConnectionState> iceStates;
  std::vector<std::pair<std::string, Json>> sent;
  std::vector<RTCError> errors;
  std::vector<std::shared_ptr<RTCVideoTrack>> remoteTracks;
  // Counts the notifications but not the localFactory and getSource queries, so an unchanged count
  // means that the client told the room nothing.
  int calls = 0;

  std::shared_ptr<RTCPeerConnectionFactory> localFactory() override { return factory; }
  std::shared_ptr<RTCMediaStream> getSource() override { return stream; }
  void appClientDidChangeState(ARDAppClient&, ARDAppClientState s) override {
    ++calls;
    states.push_back(s);
  }
  void appClientDidChangeConnectionState(ARDAppClient&, RTCIceConnectionState s) override {
    ++calls;
    iceStates.push_back(s);
  }
  void appClientDidReceiveRemoteVideoTrack(ARDAppClient&, std::shared_ptr<RTCVideoTrack> t) override {
    ++calls;
    remoteTracks.push_back(t);
  }
  void appClientDidError(ARDAppClient&, const RTCError& e) override {
    ++calls;
    errors.push_back(e);
  }
  void handleServerMessageMessageData(ARDAppClient&, const std::string& m, const Json& d) override {
    ++calls;
    sent.emplace_back(m, d);
  }
  std::vector<Json> sentOf(const std::string& m) const {
    std::vector<Json> out;
    for (const auto& [name, data] : sent)
      if (name == m) out.push_back(data);
    return out;
  }
};

class ARDAppClientTest : public ::testing::Test {
 protected:
  // Declared before loop, which is built from it; the order of these members is their order of
  // construction.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop{*clock};
  std::shared_ptr<FakeRTCEngine> engine = std::make_shared<FakeRTCEngine>();
  Room room;
  std::string logText;

  void SetUp() override {
    // The log writes into a member of this fixture, so TearDown has to unset the capture before
    // logText is gone.
    platform::Log::setCaptureForTesting(&logText);
    room.factory = std::make_shared<RTCPeerConnectionFactory>(engine);
    room.stream = room.factory->mediaStreamWithStreamId("ARDAMS");
    // The local video track makes this the stream that the first test expects on the peer
    // connection.
    room.stream->addVideoTrack(room.factory->videoTrackWithSourceTrackId(
        room.factory->avFoundationVideoSourceWithConstraints({}), "ARDAMSv0"));
  }
  void TearDown() override {
    platform::Log::setCaptureForTesting(nullptr);
    // Undoes the configuration that some tests install, so that the next test does not inherit it.
    platform::Config::setCurrent(nullptr);
  }
  // Lets the fake back end's thread and the main queue run dry.
  void settle() {
    // Engine work can post to the loop, and loop tasks can give the engine more work, so the two
    // are drained in turn. It stops when the loop has nothing to run twice in a row with a flush
    // between; 20 rounds bound the wait if the two never come to rest.
    for (int i = 0; i < 20; ++i) {
      engine->flush();
      if (loop.runPending() == 0) {
        engine->flush();
        if (loop.runPending() == 0) return;
      }
    }
  }
  // Gives the first payload number of the video line, or "" without such a line. In "m=video 9
  // UDP/TLS/RTP/SAVPF 98 96" the three steps past a space put p at 8, 10 and then on 98. If that
  // number is the last on the line, the second find gives npos and substr runs to the end.
  static std::string firstVideoPayload(const std::string& sdp) {
    size_t m = sdp.find("m=video ");
    if (m == std::string::npos) return "";
    std::string line = sdp.substr(m, sdp.find('\r', m) - m);
    size_t p = 0;
    for (int i = 0; i < 3; ++i) p = line.find(' ', p) + 1;
    return line.substr(p, line.find(' ', p) - p);
  }
};

// Walks the initiator through a whole session: offer, local candidates, answer, remote candidates
// and disconnect. The later parts build on the state left by the earlier ones, so their order
// matters.
TEST_F(ARDAppClientTest, InitiatorOffersWithVp9FirstAndRelaysCandidatesAndStates) {
  ARDAppClient client(&room, loop);
  client.setIdxString("peer-1");
  EXPECT_EQ(client.factory(), room.factory);
  EXPECT_TRUE(client.useVideo());
  client.connectToRoomWithIdInitiatorOptions("ignored", true, Json());
  // 1 then 2, both before the offer exists.
  EXPECT_EQ(room.states, (std::vector<int>{1, 2}));
  // The offer needs the engine and the loop, neither of which has been run yet.
  EXPECT_TRUE(room.sent.empty());
  EXPECT_EQ(client.clientId(), "1");
  EXPECT_TRUE(client.isTurnComplete());
  settle();

  // The test's own handle on the connection, still usable for checks after the client has dropped
  // its peer connection.
  auto pc = engine->connections().at(0);
  auto rec = pc->record();
  // Peer connection: the three ICE servers of the settings, DTLS-SRTP asked for as optional.
  ASSERT_EQ(rec.configuration.iceServers.size(), 3u);
  EXPECT_EQ(rec.configuration.iceServers[0], RTCIceServer({"turn:127.0.0.1:3478?transport=tcp"}, "mortiv", "mortiv"));
  EXPECT_EQ(rec.configuration.iceServers[1], RTCIceServer({"turn:127.0.0.1:3478"}, "quendrix", "quendrix"));
  EXPECT_EQ(rec.configuration.iceServers[2], RTCIceServer({"stun:127.0.0.1:3478"}, "", ""));
  EXPECT_TRUE(rec.constraints.mandatory.empty());
  EXPECT_EQ(rec.constraints.optional, (std::map<std::string, std::string>{{"DtlsSrtpKeyAgreement", "true"}}));
  ASSERT_EQ(rec.streams.size(), 1u);
  EXPECT_EQ(rec.streams[0], room.stream);
  ASSERT_EQ(rec.offerConstraints.size(), 1u);
  EXPECT_EQ(rec.offerConstraints[0].mandatory,
            (std::map<std::string, std::string>{{"OfferToReceiveAudio", "false"}, {"OfferToReceiveVideo", "true"}}));

  // The offer leaves with VP9's payload number (98 in the template) first.
  auto offers = room.sentOf("offer");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0]["type"], "offer");
  EXPECT_EQ(firstVideoPayload(offers[0]["sdp"]), "98");
  // The client must apply the same reordered text that it sends, not the one the engine first
  // produced.
  EXPECT_EQ(pc->localDescription()->sdp, offers[0]["sdp"]);
  // Candidates: label as decimal text, id the media stream identification, type "candidate".
  auto candidates = room.sentOf("candidate");
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0], Json({{"type", "candidate"}, {"label", "0"}, {"id", "0"},
                                 {"candidate", "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"}}));
  // No ICE state is expected before the answer has been applied.
  EXPECT_TRUE(room.iceStates.empty());

  // The answer is applied with VP9 first; ICE states then reach the room.
  std::string answerSdp = FakeRTCEngine::templateSdp({"VP8", "VP9"}, false, true);
  client.handleAnswer(Json{{"type", "answer"}, {"sdp", answerSdp}});
  settle();
  // rec is a copy taken at one moment, so it is read again after each step that should change it.
  rec = pc->record();
  ASSERT_EQ(rec.remoteDescriptions.size(), 1u);
  EXPECT_EQ(rec.remoteDescriptions[0].type, RTCSdpType::Answer);
  EXPECT_EQ(firstVideoPayload(rec.remoteDescriptions[0].sdp), "98");
  EXPECT_EQ(room.iceStates, (std::vector<RTCIceConnectionState>{RTCIceConnectionState::Checking, RTCIceConnectionState::Connected}));
  ASSERT_EQ(room.remoteTracks.size(), 1u);
  EXPECT_EQ(room.remoteTracks[0]->trackId(), "remote-video-0");
  EXPECT_TRUE(room.errors.empty());
  EXPECT_EQ(client.state(), kARDAppClientStateConnected);

  // Remote candidates: label as text or number.
  client.handleCandidate(Json{{"type", "candidate"}, {"label", "1"}, {"id", "video"}, {"candidate", "candidate:a"}});
  client.handleCandidate(Json{{"type", "candidate"}, {"label", 0}, {"id", "0"}, {"candidate", "candidate:b"}});
  // Neither this message nor the next may reach the engine: this one has another type, and the
  // next has neither type nor id. The list compared below therefore holds only a and b.
  client.handleCandidate(Json{{"type", "offer"}, {"sdp", "v=0"}});
  client.handleCandidate(Json{{"label", 0}, {"candidate", "candidate:c"}});
  rec = pc->record();
  EXPECT_EQ(rec.remoteCandidates, (std::vector<RTCIceCandidate>{RTCIceCandidate("candidate:a", 1, "video"),
                                                                RTCIceCandidate("candidate:b", 0, "0")}));

  // Clears the ids and the initiator role as well as closing the connection, which the following
  // lines check one by one.
  client.disconnect();
  EXPECT_EQ(client.idxString(), "");
  EXPECT_EQ(client.clientId(), "");
  EXPECT_FALSE(client.isInitiator());
  EXPECT_EQ(client.peerConnection(), nullptr);
  EXPECT_TRUE(pc->record().closed);
  // The last state reported is 0, after the 1 and 2 from the start of the session.
  EXPECT_EQ(room.states.back(), 0);
  // SDP and candidate lines are logged by type and length only.
  EXPECT_EQ(logText.find("127.0.0.1 50000"), std::string::npos);
  EXPECT_EQ(logText.find("a=rtpmap"), std::string::npos);
}

TEST_F(ARDAppClientTest, AnswererAppliesTheOfferAndAnswersStayingConnecting) {
  ARDAppClient client(&room, loop);
  std::string offerSdp = FakeRTCEngine::templateSdp({"VP8", "VP9"}, true, true);
  // With the initiator flag false, the last argument carries the remote offer to be answered.
  client.connectToRoomWithIdInitiatorOptions("", false, Json{{"type", "offer"}, {"sdp", offerSdp}});
  settle();
  // Unlike the initiator, which reports 1 and 2 at once, the answerer stays at 1, although two ICE
  // states have reached the room by the end of the test.
  EXPECT_EQ(room.states, (std::vector<int>{1}));
  EXPECT_EQ(client.state(), kARDAppClientStateConnecting);
  auto rec = engine->connections().at(0)->record();
  ASSERT_EQ(rec.remoteDescriptions.size(), 1u);
  EXPECT_EQ(rec.remoteDescriptions[0].type, RTCSdpType::Offer);
  EXPECT_EQ(firstVideoPayload(rec.remoteDescriptions[0].sdp), "98");
  ASSERT_EQ(rec.answerConstraints.size(), 1u);
  EXPECT_EQ(rec.answerConstraints[0].mandatory,
            (std::map<std::string, std::string>{{"OfferToReceiveAudio", "false"}, {"OfferToReceiveVideo", "true"}}));
  // An answerer must not create an offer of its own.
  EXPECT_TRUE(rec.offerConstraints.empty());
  auto answers = room.sentOf("answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["type"], "answer");
  EXPECT_EQ(firstVideoPayload(answers[0]["sdp"]), "98");
  EXPECT_EQ(room.iceStates.size(), 2u);
}

TEST_F(ARDAppClientTest, WithoutVideoOffersCarryNoConstraints) {
  // The second argument turns video off; the other clients in these tests leave it out and get
  // video.
  ARDAppClient client(&room, false, loop);
  EXPECT_FALSE(client.useVideo());
  client.connectToRoomWithIdInitiatorOptions("", true, Json());
  settle();
  auto rec = engine->connections().at(0)->record();
  ASSERT_EQ(rec.offerConstraints.size(), 1u);
  // Both maps have to be empty: without video the client leaves the two OfferToReceive entries out
  // instead of setting them to "false".
  EXPECT_TRUE(rec.offerConstraints[0].mandatory.empty());
  EXPECT_TRUE(rec.offerConstraints[0].optional.empty());
  // A room without local media adds no stream.
  room.stream = nullptr;
  ARDAppClient watcher(&room, loop);
  watcher.connectToRoomWithIdInitiatorOptions("", true, Json());
  settle();
  // The first client's connection is still at index 0 of the engine's list, so the watcher's is at
  // 1.
  EXPECT_TRUE(engine->connections().at(1)->record().streams.empty());
}

TEST_F(ARDAppClientTest, DescriptionFailureDisconnectsAndReportsMinusThree) {
  struct Fail {
    const char* name;
    bool initiator;
  };
  // Runs the same failure from both sides, since the offer and the answer come from different
  // engine calls but must end in the same error.
  for (const Fail f : {Fail{"offer", true}, Fail{"answer", false}}) {
    // A new Room forgets the errors and messages of the round before. It has no stream, so only
    // the factory needs to be supplied again.
    room = Room();
    room.factory = std::make_shared<RTCPeerConnectionFactory>(engine);
    // Both flags are written in each round, so the offer failure of the first does not carry over
    // into the second.
    engine->script.failOffer = f.initiator;
    engine->script.failAnswer = !f.initiator;
    ARDAppClient client(&room, loop);
    // Set so that the empty id checked below shows a real reset.
    client.setIdxString("m");
    client.connectToRoomWithIdInitiatorOptions("", f.initiator,
                                               f.initiator ? Json() : Json{{"type", "offer"}, {"sdp", "v=0\r\n"}});
    settle();
    ASSERT_EQ(room.errors.size(), 1u) << f.name;
    EXPECT_EQ(room.errors[0].domain, "ARDAppClient");
    EXPECT_EQ(room.errors[0].code, -3);
    EXPECT_EQ(room.errors[0].description, "Failed to create session description.");
    // The client has ended the session by itself; the test never calls disconnect().
    EXPECT_EQ(client.state(), kARDAppClientStateDisconnected) << f.name;
    EXPECT_EQ(client.idxString(), "");
    EXPECT_EQ(client.peerConnection(), nullptr);
    // With no description made, the room must get nothing to pass on to the peer.
    EXPECT_TRUE(room.sent.empty());
  }
  EXPECT_NE(logText.find("Failed to create session description. Error:"), std::string::npos);
}

TEST_F(ARDAppClientTest, AMissingBackEndGivesMinusThreeNamingIt) {
  auto config = std::make_shared<platform::Config>();
  config->apply("webrtc.engine = nosuch\n");
  platform::Config::setCurrent(config);
  // Without a factory from the room, the client has to turn to the setting applied above, whose
  // engine name does not exist.
  room.factory = nullptr;  // the client makes the factory of the setting
  ARDAppClient client(&room, loop);
  client.connectToRoomWithIdInitiatorOptions("", true, Json());
  // There is no settle before this check: the error must already have been reported when the
  // connect call returns.
  ASSERT_EQ(room.errors.size(), 1u);
  EXPECT_EQ(room.errors[0].code, -3);
  EXPECT_NE(logText.find("\"nosuch\" is not available"), std::string::npos) << logText;
  EXPECT_EQ(client.state(), kARDAppClientStateDisconnected);
}

TEST_F(ARDAppClientTest, TurnAndStunComeFromTheSettingsAndCredentialsStayOutOfTheLog) {
  auto config = std::make_shared<platform::Config>();
  EXPECT_TRUE(config->apply("turn.host = 127.0.0.9\nstun.host = 127.0.0.8:3479\nturn.tcp.user = alice\n"
                            "turn.tcp.credential = s3cretTcp\nturn.udp.user = bob\nturn.udp.credential = s3cretUdp\n")
                  .empty());
  platform::Config::setCurrent(config);
  ARDAppClient client(&room, loop);
  // turn.host has no port, so 3478 is filled in for both TURN entries, while stun.host brings its
  // own 3479 and keeps it. TCP and UDP each get their own user and credential.
  EXPECT_EQ(client.iceServers(),
            (std::vector<RTCIceServer>{RTCIceServer({"turn:127.0.0.9:3478?transport=tcp"}, "alice", "s3cretTcp"),
                                       RTCIceServer({"turn:127.0.0.9:3478"}, "bob", "s3cretUdp"),
                                       RTCIceServer({"stun:127.0.0.8:3479"}, "", "")}));
  client.connectToRoomWithIdInitiatorOptions("", true, Json());
  settle();
  // A full session is run, answer included, so that the log covers each of these steps before it
  // is searched.
  client.handleAnswer(Json{{"type", "answer"}, {"sdp", FakeRTCEngine::templateSdp({"VP9"}, false, true)}});
  settle();
  // The text searched for is the common beginning of both credentials, so one search covers the
  // two.
  EXPECT_EQ(logText.find("s3cret"), std::string::npos);
}

TEST_F(ARDAppClientTest, CallbacksOfAClientDestroyedMeanwhileAreDropped) {
  {
    // The inner scope destroys the client while its offer is still pending, so the engine's
    // callbacks arrive with no client left.
    ARDAppClient client(&room, loop);
    client.connectToRoomWithIdInitiatorOptions("", true, Json());
  }
  // Taken after the destruction, so that reports made during the connect call or by the destructor
  // do not count.
  int before = room.calls;
  settle();
  EXPECT_EQ(room.calls, before);
  EXPECT_TRUE(room.sent.empty());
}

TEST_F(ARDAppClientTest, SdpWithoutVideoIsSentUnchanged) {
  // With no codecs the fake engine's SDP has no video line, which leaves the client nothing to
  // reorder.
  engine->script.videoCodecs = {};
  ARDAppClient client(&room, loop);
  client.connectToRoomWithIdInitiatorOptions("", true, Json());
  settle();
  auto offers = room.sentOf("offer");
  ASSERT_EQ(offers.size(), 1u);
  // The whole text is compared, so even a changed line ending would fail the test.
  EXPECT_EQ(offers[0]["sdp"], FakeRTCEngine::templateSdp({}, true, true));
  EXPECT_NE(logText.find("No m=video line, so can't prefer VP9"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ARDAppClientTest, ChannelMessagesQueueDescriptionsFirstAndCandidatesLast) {
  ARDAppClient client(&room, loop);
  EXPECT_FALSE(client.hasJoinedRoomServerRoom());
  const char* texts[] = {
      R"({"type":"candidate","label":0,"id":"video","candidate":"candidate:1 1 udp 2 10.0.0.1 5000 typ host"})",
      R"({"type":"bye"})",
      R"({"type":"offer","sdp":"v=0\r\n"})",
      R"({"type":"candidate","label":1,"id":"video","candidate":"candidate:2 1 udp 2 10.0.0.2 5000 typ host"})",
      R"({"type":"remove-candidates","candidates":[]})",
      R"({"type":"answer","sdp":"v=0\r\n"})",
  };
  for (const char* text : texts) {
    // One text matches, the offer, which is also the first description in the list. The flag must
    // still be false just before it, although a candidate and a bye have already come in.
    if (std::string(text).find("offer") != std::string::npos) {
      EXPECT_FALSE(client.hasReceivedSdp());
    }
    client.channelDidReceiveMessage(ARDSignalingMessage::messageFromJSONString(text));
  }
  // A null message must be ignored; the queue compared below has no entry for it.
  client.channelDidReceiveMessage(nullptr);
  EXPECT_TRUE(client.hasReceivedSdp());
  std::vector<int> types;
  for (const auto& m : client.messageQueue()) types.push_back(m->type());
  // answer, offer (each put in front), then the two candidates in order; bye and removal dropped
  EXPECT_EQ(types, (std::vector<int>{3, 2, 0, 0}));
}

TEST_F(ARDAppClientTest, ChannelClosedOrFailedDisconnects) {
  struct Case {
    int state;
    bool disconnects;
  };
  // States 0 and 3 must end the session, while 1 and 2 must leave it as it is.
  const Case cases[] = {{0, true}, {1, false}, {2, false}, {3, true}};
  for (const auto& c : cases) {
    ARDAppClient client(&room, loop);
    client.connectToRoomWithIdInitiatorOptions("", true, Json());
    settle();
    // Makes sure that a session is running; otherwise the checks for 0 and 3 would pass without
    // any disconnect.
    ASSERT_NE(client.state(), kARDAppClientStateDisconnected);
    client.channelDidChangeState(c.state);
    // Comparing with the flag checks both directions: that the session ends when it should and
    // goes on when it should not end.
    EXPECT_EQ(client.state() == kARDAppClientStateDisconnected, c.disconnects) << c.state;
    EXPECT_EQ(client.peerConnection() == nullptr, c.disconnects) << c.state;
  }
}

}  // namespace
