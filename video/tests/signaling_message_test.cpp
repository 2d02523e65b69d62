// The signalling messages and the JSON forms of the WebRTC types.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "video/ard_signaling_message.h"
#include "video/convert/ard_utilities.h"
#include "video/socket_io_controller.h"

namespace {

using Json = nlohmann::json;

// Each test runs with the process log sent into logText, so a case can check both the returned
// value and the line written about it. TearDown passes null because logText dies with the fixture;
// a later log line would otherwise go through a dangling pointer.
class SignalingMessageTest : public ::testing::Test {
 protected:
  std::string logText;
  void SetUp() override { platform::Log::setCaptureForTesting(&logText); }
  void TearDown() override { platform::Log::setCaptureForTesting(nullptr); }
};

TEST_F(SignalingMessageTest, ReadsEachKindOfMessage) {
  struct Case {
    const char* text;
    // Kept as plain numbers and compared with type() directly, so the table also pins the numeric
    // values: candidate 0, removal 1, offer 2, answer 3, bye 4. Reordering the enumerators would
    // fail here.
    int type;  // -1: no message
  };
  // The refusals cover a root that is not an object, a type that is unknown, missing or not text,
  // an offer without its sdp, a candidate with only a label, cut-off JSON and empty text.
  const Case cases[] = {
      {R"({"type":"candidate","label":"1","id":"video","candidate":"candidate:1 1 udp 2 10.0.0.1 5000 typ host"})", 0},
      {R"({"type":"candidate","label":1,"id":"video","candidate":"candidate:1 1 udp 2 10.0.0.1 5000 typ host"})", 0},
      {R"({"type":"remove-candidates","candidates":[]})", 1},
      {R"({"type":"offer","sdp":"v=0\r\n"})", 2},
      {R"({"type":"answer","sdp":"v=0\r\n"})", 3},
      {R"({"type":"bye"})", 4},
      {R"(["type","bye"])", -1},
      {R"("bye")", -1},
      {R"({"type":"hangup"})", -1},
      {R"({"type":7})", -1},
      {R"({})", -1},
      {R"({"type":"offer"})", -1},
      {R"({"type":"candidate","label":0})", -1},
      {"{\"type\":\"bye\"", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    auto m = ARDSignalingMessage::messageFromJSONString(c.text);
    if (c.type < 0) {
      EXPECT_EQ(m, nullptr) << c.text;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences m.
      ASSERT_NE(m, nullptr) << c.text;
      EXPECT_EQ(m->type(), c.type) << c.text;
    }
  }
  // Searched after the whole table has run, on the log gathered from all cases: this shows that
  // each line was written at least once, not which case wrote it. The rejected type appears in its
  // JSON form, quotes included.
  EXPECT_NE(logText.find("Unexpected type: \"hangup\""), std::string::npos) << logText;
  EXPECT_NE(logText.find("Error parsing signaling message JSON."), std::string::npos);
  EXPECT_NE(logText.find("Received remove-candidates message"), std::string::npos);
  EXPECT_NE(logText.find("Error parsing JSON:"), std::string::npos);
}

TEST_F(SignalingMessageTest, LabelAsTextAndAsNumberGiveTheSameCandidate) {
  auto a = ARDSignalingMessage::messageFromJSONString(R"({"type":"candidate","label":"1","id":"v","candidate":"c"})");
  auto b = ARDSignalingMessage::messageFromJSONString(R"({"type":"candidate","label":1,"id":"v","candidate":"c"})");
  ASSERT_TRUE(a && b);
  // The cast is unchecked and holds only because the text's type was "candidate". The reference
  // points into the message, so a must outlive ca.
  const auto& ca = static_cast<ARDICECandidateMessage&>(*a).candidate();
  EXPECT_EQ(ca, static_cast<ARDICECandidateMessage&>(*b).candidate());
  EXPECT_EQ(ca.sdpMLineIndex, 1);
  EXPECT_EQ(ca.sdpMid, "v");
  EXPECT_EQ(ca.sdp, "c");
  // Label values as the integer value of numbers and decimal texts; absent reads as 0.
  const std::pair<Json, int> labels[] = {{"12", 12}, {" 3", 3}, {"-2", -2}, {"4x", 4}, {"x", 0}, {2.9, 2},
                                         {Json(), 0}, {"99999999999", 2147483647}};
  // Text is read as a leading integer: " 3" skips the blank, "4x" stops at the x and gives 4, and
  // "x" has no digits and gives 0. The number 2.9 loses its fraction, and "99999999999" is held at
  // the largest 32-bit int instead of wrapping.
  for (const auto& [label, index] : labels) {
    Json d = {{"candidate", "c"}, {"id", "0"}};
    // A null in the table means that the key is left out altogether, not that a null label is
    // sent.
    if (!label.is_null()) d["label"] = label;
    auto c = RTCIceCandidate::candidateFromJSONDictionary(d);
    ASSERT_TRUE(c) << label;
    EXPECT_EQ(c->sdpMLineIndex, index) << label;
  }
}

TEST_F(SignalingMessageTest, AProvisionalAnswerIsAnOfferTypedMessage) {
  // Of the three description types tried here, only Answer gives the answer message type; PrAnswer
  // is grouped with Offer. Code that branches on type() therefore can't tell a provisional answer
  // from an offer.
  EXPECT_EQ(ARDSessionDescriptionMessage(RTCSessionDescription(RTCSdpType::PrAnswer, "v=0")).type(),
            kARDSignalingMessageTypeOffer);
  EXPECT_EQ(ARDSessionDescriptionMessage(RTCSessionDescription(RTCSdpType::Offer, "v=0")).type(),
            kARDSignalingMessageTypeOffer);
  EXPECT_EQ(ARDSessionDescriptionMessage(RTCSessionDescription(RTCSdpType::Answer, "v=0")).type(),
            kARDSignalingMessageTypeAnswer);
}

TEST_F(SignalingMessageTest, RemovalWithAnEmptyListHasNoCandidates) {
  auto m = ARDSignalingMessage::messageFromJSONString(R"({"type":"remove-candidates","candidates":[]})");
  ASSERT_TRUE(m);
  EXPECT_TRUE(static_cast<ARDICECandidateRemovalMessage&>(*m).candidates().empty());
  // One label is a number and the other is text, so the list entries get the same label reading as
  // a single candidate message.
  auto two = ARDSignalingMessage::messageFromJSONString(
      R"({"type":"remove-candidates","candidates":[{"label":0,"id":"a","candidate":"x"},{"label":"1","id":"b","candidate":"y"}]})");
  ASSERT_TRUE(two);
  const auto& list = static_cast<ARDICECandidateRemovalMessage&>(*two).candidates();
  ASSERT_EQ(list.size(), 2u);
  // The constructor takes the candidate text, the line index and then the mid, so the second entry
  // is "y", 1, "b". Checking it by position also shows that the input order is kept.
  EXPECT_EQ(list[1], RTCIceCandidate("y", 1, "b"));
}

TEST_F(SignalingMessageTest, WritesTheFormsOfEachMessage) {
  RTCIceCandidate c("candidate:9 1 udp 7 127.0.0.1 4000 typ host", 1, "video");
  // Both sides are compared as parsed JSON, so key order and spacing don't matter, but value types
  // do: the label must be written as the number 1, not as "1".
  EXPECT_EQ(Json::parse(*ARDICECandidateMessage(c).JSONData()),
            Json({{"type", "candidate"}, {"label", 1}, {"id", "video"}, {"candidate", "candidate:9 1 udp 7 127.0.0.1 4000 typ host"}}));
  // Candidate forms are pretty-printed; the description form is compact.
  EXPECT_NE(ARDICECandidateMessage(c).JSONData()->find('\n'), std::string::npos);
  EXPECT_EQ(Json::parse(*ARDICECandidateRemovalMessage({c}).JSONData()),
            Json({{"type", "remove-candidates"},
                  {"candidates", Json::array({{{"label", 1}, {"id", "video"}, {"candidate", c.sdp}}})}}));
  std::string answer = *ARDSessionDescriptionMessage(RTCSessionDescription(RTCSdpType::Answer, "v=0\r\n")).JSONData();
  // The sdp itself ends in a line break, but JSON escapes it inside the string, so a raw newline
  // could come only from pretty-printing.
  EXPECT_EQ(answer.find('\n'), std::string::npos);
  EXPECT_EQ(Json::parse(answer), Json({{"type", "answer"}, {"sdp", "v=0\r\n"}}));
  EXPECT_EQ(Json::parse(*ARDByeMessage().JSONData()), Json({{"type", "bye"}}));
  EXPECT_EQ(ARDByeMessage().description(), *ARDByeMessage().JSONData());
  // The base class has no JSON form of its own, even when built with the bye type; the text comes
  // from the derived classes.
  EXPECT_FALSE(ARDSignalingMessage(kARDSignalingMessageTypeBye).JSONData());
  // What is written reads back as the same message.
  auto back = ARDSignalingMessage::messageFromJSONString(*ARDICECandidateMessage(c).JSONData());
  ASSERT_TRUE(back);
  EXPECT_EQ(static_cast<ARDICECandidateMessage&>(*back).candidate(), c);
}

TEST_F(SignalingMessageTest, IceServersAndConstraintsFromJson) {
  // A missing username or credential becomes an empty string and doesn't cause a refusal.
  EXPECT_EQ(RTCIceServer::serverFromJSONDictionary(Json{{"urls", "stun:h:3478"}}), RTCIceServer({"stun:h:3478"}, "", ""));
  EXPECT_EQ(RTCIceServer::serverFromJSONDictionary(Json{{"urls", "turn:h:3478"}, {"username", "u"}, {"credential", "p"}}),
            RTCIceServer({"turn:h:3478"}, "u", "p"));
  // This second form names its fields "uris" and "password" where the first has "urls" and
  // "credential", and one server keeps the whole list of addresses in order.
  EXPECT_EQ(RTCIceServer::serverFromCEODJSONDictionary(
                Json{{"uris", {"turn:a:3478", "turn:b:3478?transport=tcp"}}, {"username", "u"}, {"password", "p"}}),
            RTCIceServer({"turn:a:3478", "turn:b:3478?transport=tcp"}, "u", "p"));
  // An empty address list gives no server at all, as does a root that is not an object.
  EXPECT_FALSE(RTCIceServer::serverFromCEODJSONDictionary(Json{{"uris", Json::array()}}));
  EXPECT_FALSE(RTCIceServer::serverFromCEODJSONDictionary(Json::array()));
  auto c = RTCMediaConstraints::constraintsFromJSONDictionary(
      Json{{"mandatory", {{"OfferToReceiveVideo", "true"}, {"n", 1}}}, {"optional", {{"x", "y"}}}});
  // Only text values are kept: "n" has the number 1 and is dropped without failing the rest.
  EXPECT_EQ(c.mandatory, (std::map<std::string, std::string>{{"OfferToReceiveVideo", "true"}}));
  EXPECT_TRUE(c.optional.empty());
  EXPECT_EQ(RTCSessionDescription::descriptionFromJSONDictionary(Json{{"type", "pranswer"}, {"sdp", "s"}}),
            RTCSessionDescription(RTCSdpType::PrAnswer, "s"));
  // A type that isn't recognised gives no description instead of falling back to some default.
  EXPECT_FALSE(RTCSessionDescription::descriptionFromJSONDictionary(Json{{"type", "rollback"}, {"sdp", "s"}}));
}

TEST_F(SignalingMessageTest, JsonReadersGiveObjectsOnly) {
  EXPECT_EQ(ARDUtilities::dictionaryWithJSONString(R"({"a":1})"), Json({{"a", 1}}));
  // Valid JSON, but a list, so it is refused just like the broken text below.
  EXPECT_FALSE(ARDUtilities::dictionaryWithJSONString("[1]"));
  EXPECT_FALSE(ARDUtilities::dictionaryWithJSONData("{\"a\":"));
  // A lone 0xff byte is not valid UTF-8; the reader has to return empty here, as an escaping
  // exception would fail the test.
  EXPECT_FALSE(ARDUtilities::dictionaryWithJSONString("\xff"));
}

TEST_F(SignalingMessageTest, AuthenticateMessageCarriesTheRoomTwice) {
  Json expected = Json::parse(R"({
    "msgType": "authenticate",
    "msgData": {
      "apiVersion": "1.0.13",
      "applicationName": "easyrtc.multiparty",
      "roomJoin": {"1234": {"roomName": "1234"}},
      "setUserCfg": {}
    }})");
  EXPECT_EQ(socketIOController::authMessage("1234", "easyrtc.multiparty"), expected);
  // Only this field follows the second argument; the rest of the expected message stays as it was
  // for the first call.
  expected["msgData"]["applicationName"] = "easyrtc.multiparty.broadcast";
  EXPECT_EQ(socketIOController::authMessage("1234", "easyrtc.multiparty.broadcast"), expected);
  // The empty user configuration is sent as an object, never left out.
  EXPECT_NE(socketIOController::authMessage("7", "a").dump().find("\"setUserCfg\":{}"), std::string::npos);
}

}  // namespace
