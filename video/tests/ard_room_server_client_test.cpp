// The room-server client, the TURN service client and the bitrate meter on scripted HTTP replies.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "video/ard_room_server_client.h"

namespace {

// Answers every request with the reply given, recording what was asked and on which thread.
class ScriptedTransport final : public ARDHttpTransport {
 public:
  explicit ScriptedTransport(ARDHttpResponse reply) : reply_(std::move(reply)) {}
  // Every call gets a copy of the same reply, so a client that sent twice would still be answered;
  // the size checks on requests catch that. The lock covers both vectors because a client may send
  // from a thread other than the test's.
  ARDHttpResponse send(const ARDHttpRequest& request) override {
    std::lock_guard<std::mutex> lock(mu_);
    requests.push_back(request);
    threads.push_back(std::this_thread::get_id());
    return reply_;
  }
  std::vector<ARDHttpRequest> requests;
  std::vector<std::thread::id> threads;

 private:
  std::mutex mu_;
  ARDHttpResponse reply_;
};

ARDHttpResponse ok(std::string body) { return {200, std::move(body), std::nullopt}; }
// A request that got no HTTP answer: status 0, an empty body and the error set. Its domain, code 7
// and text come back unchanged in the join, message and TURN tables, so those clients must pass it
// on unmapped.
ARDHttpResponse transportError() { return {0, "", RTCError{"NSURLErrorDomain", 7, "Couldn't connect to server"}}; }

class ARDRoomServerClientTest : public ::testing::Test {
 protected:
  platform::RunLoop loop;
};

TEST_F(ARDRoomServerClientTest, JoinReadsTheReplyAndMapsItsResult) {
  struct Case {
    const char* name;
    ARDHttpResponse reply;
    // True when the handler gets a parsed reply, even one that refuses the join; the error is then
    // derived from its result. When false, the error must come from the handler itself.
    bool hasResponse;
    int result;         // the join result read (when there is a response)
    std::string domain;  // the error's domain ("" for none)
    int code;
    std::string description;
  };
  // The messages are JSON texts inside JSON, and the raw strings keep their backslashes for the
  // inner parse. The list also holds a text that is not JSON and the number 7, and the success
  // case expects the join to go through despite them.
  const std::string params =
      R"("params":{"is_initiator":true,"room_id":"r 1","client_id":"c9","messages":[)"
      R"("{\"type\":\"offer\",\"sdp\":\"v=0\\r\\n\"}","{\"type\":\"candidate\",\"label\":1,\"id\":\"video\",\"candidate\":\"candidate:1 1 udp 2 10.0.0.1 5000 typ host\"}","not json",7],)"
      R"("wss_url":"wss://h:443/ws","wss_post_url":"https://h:443"})";
  const Case cases[] = {
      {"success", ok(R"({"result":"SUCCESS",)" + params + "}"), true, 1, "", 0, ""},
      {"room full", ok(R"({"result":"FULL"})"), true, 2, "ARDAppClient", -2, "Room is full."},
      {"unknown text", ok(R"({"result":"BUSY"})"), true, 0, "ARDAppClient", -1, "Unknown error."},
      {"no result", ok("{}"), true, 0, "ARDAppClient", -1, "Unknown error."},
      {"result in lower case", ok(R"({"result":"success"})"), true, 0, "ARDAppClient", -1, "Unknown error."},
      {"not JSON", ok("<html>"), false, 0, "ARDAppEngineClient", -1, "Error parsing response."},
      {"a JSON list", ok(R"(["SUCCESS"])"), false, 0, "ARDAppEngineClient", -1, "Error parsing response."},
      {"transport error", transportError(), false, 0, "NSURLErrorDomain", 7, "Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<ScriptedTransport>(c.reply);
    ARDAppEngineClient client("127.0.0.5", transport, loop);
    bool called = false;
    std::optional<ARDJoinResponse> response;
    std::optional<RTCError> error;
    client.joinRoomWithRoomId("r 1", [&](std::optional<ARDJoinResponse> r, std::optional<RTCError> e) {
      EXPECT_TRUE(loop.isLoopThread()) << c.name;
      called = true;
      response = std::move(r);
      error = std::move(e);
    });
    ASSERT_TRUE(loop.runUntil([&] { return called; })) << c.name;
    ASSERT_EQ(transport->requests.size(), 1u) << c.name;
    EXPECT_EQ(transport->requests[0].method, "POST") << c.name;
    // The client turns the bare host into an http address on port 8080 and escapes the room id, so
    // the space in "r 1" becomes %20.
    EXPECT_EQ(transport->requests[0].url, "http://127.0.0.5:8080/join/r%201") << c.name;
    EXPECT_EQ(transport->requests[0].body, "") << c.name;
    ASSERT_EQ(response.has_value(), c.hasResponse) << c.name;
    if (response) {
      EXPECT_EQ(static_cast<int>(response->result), c.result) << c.name;
      // A parsed reply carries a refusal in its result. FULL, for example, is read as 2 and mapped
      // here to ARDAppClient code -2, while Success maps to no error, matching the empty domain of
      // the first case.
      error = errorForJoinResultType(response->result);
    }
    ASSERT_EQ(error.has_value(), !c.domain.empty()) << c.name;
    if (error) {
      EXPECT_EQ(error->domain, c.domain) << c.name;
      EXPECT_EQ(error->code, c.code) << c.name;
      EXPECT_EQ(error->description, c.description) << c.name;
    }
  }
}

TEST_F(ARDRoomServerClientTest, JoinReplyFieldsAndItsMessages) {
  // Here is_initiator is the text "true", while the second reply below uses a JSON boolean. Of the
  // four messages, the hangup has an unknown type, and the last is an object rather than a text,
  // so it is dropped even though its type is bye.
  auto r = ARDJoinResponse::responseFromJSONData(
      R"({"result":"SUCCESS","params":{"is_initiator":"true","room_id":"42","client_id":"c9","messages":[)"
      R"("{\"type\":\"answer\",\"sdp\":\"v=0\\r\\n\"}","{\"type\":\"bye\"}","{\"type\":\"hangup\"}",{"type":"bye"}],)"
      R"("wss_url":"wss://h:443/ws","wss_post_url":"https://h:443"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, ARDJoinResultType::Success);
  EXPECT_TRUE(r->isInitiator);
  EXPECT_EQ(r->roomId, "42");
  EXPECT_EQ(r->clientId, "c9");
  // Texts that read as messages are kept in order; an unknown type and a non-text are dropped.
  ASSERT_EQ(r->messages.size(), 2u);
  EXPECT_EQ(r->messages[0]->type(), kARDSignalingMessageTypeAnswer);
  EXPECT_EQ(r->messages[1]->type(), kARDSignalingMessageTypeBye);
  EXPECT_EQ(r->webSocketURL, "wss://h:443/ws");
  EXPECT_EQ(r->webSocketRestURL, "https://h:443");

  // Wrongly typed or absent params do not fail the parse: messages given as a text reads as an
  // empty list, and the missing client_id as an empty string.
  auto bare = ARDJoinResponse::responseFromJSONData(R"({"result":"SUCCESS","params":{"is_initiator":false,"messages":"x"}})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->isInitiator);
  EXPECT_TRUE(bare->messages.empty());
  EXPECT_EQ(bare->clientId, "");
}

TEST_F(ARDRoomServerClientTest, MessagePostsTheJsonFormAndMapsTheResult) {
  struct Case {
    const char* name;
    ARDHttpResponse reply;
    std::string domain;
    int code;
    std::string description;
  };
  // FULL is a join result, so here it falls to the unknown error, as does a result that is not a
  // text. A bare JSON text in place of the object is valid JSON but still counts as a parse
  // failure.
  const Case cases[] = {
      {"success", ok(R"({"result":"SUCCESS"})"), "", 0, ""},
      {"invalid room", ok(R"({"result":"INVALID_ROOM"})"), "ARDAppClient", -6, "Invalid room."},
      {"invalid client", ok(R"({"result":"INVALID_CLIENT"})"), "ARDAppClient", -5, "Invalid client."},
      {"full is no message result", ok(R"({"result":"FULL"})"), "ARDAppClient", -1, "Unknown error."},
      {"a number", ok(R"({"result":1})"), "ARDAppClient", -1, "Unknown error."},
      {"not an object", ok("\"SUCCESS\""), "ARDAppEngineClient", -1, "Error parsing response."},
      {"transport error", transportError(), "NSURLErrorDomain", 7, "Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<ScriptedTransport>(c.reply);
    ARDAppEngineClient client("127.0.0.5", transport, loop);
    bool called = false;
    std::optional<RTCError> error;
    // Folds both outcomes into one error: a parsed reply is judged by its result, and without one
    // the handler's error is taken as it is.
    client.sendMessage(ARDByeMessage(), "42", "c/9", [&](std::optional<ARDMessageResponse> r, std::optional<RTCError> e) {
      called = true;
      error = r ? errorForMessageResultType(r->result) : e;
    });
    ASSERT_TRUE(loop.runUntil([&] { return called; })) << c.name;
    ASSERT_EQ(transport->requests.size(), 1u) << c.name;
    EXPECT_EQ(transport->requests[0].method, "POST") << c.name;
    // The slash in the client id is escaped to %2F; left as it is, it would split the id into two
    // path segments.
    EXPECT_EQ(transport->requests[0].url, "http://127.0.0.5:8080/message/42/c%2F9") << c.name;
    EXPECT_EQ(nlohmann::json::parse(transport->requests[0].body), nlohmann::json::parse(R"({"type":"bye"})")) << c.name;
    ASSERT_EQ(error.has_value(), !c.domain.empty()) << c.name;
    if (error) {
      EXPECT_EQ(error->domain, c.domain) << c.name;
      EXPECT_EQ(error->code, c.code) << c.name;
      EXPECT_EQ(error->description, c.description) << c.name;
    }
  }
}

TEST_F(ARDRoomServerClientTest, LeaveBlocksItsWorkerUntilTheServerAnswers) {
  struct Case {
    ARDHttpResponse reply;
    bool error;
    const char* log;
  };
  const Case cases[] = {
      {ok(""), false, "Left room:42 on room server."},
      {transportError(), true, "Error leaving room 42 on room server: Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<ScriptedTransport>(c.reply);
    ARDAppEngineClient client("127.0.0.5", transport, loop);
    std::string log;
    // The log is captured into a string local to this pass, so the capture is set before the
    // worker starts and cleared after it is joined; a pointer left behind would dangle once the
    // pass ends.
    platform::Log::setCaptureForTesting(&log);
    std::optional<RTCError> error;
    bool called = false;
    std::thread::id handlerThread;
    // The call blocks its thread, so it gets a worker of its own. The fixture's loop is not run in
    // this test: a handler posted to it would not have run when the call returns, and the check on
    // called would fail.
    std::thread worker([&] {
      client.leaveRoomWithRoomId("42", "c9", [&](std::optional<RTCError> e) {
        called = true;
        error = e;
        handlerThread = std::this_thread::get_id();
      });
      // Returned only after the answer: the handler has run on this thread.
      EXPECT_TRUE(called);
    });
    // Read before the join, because a joined std::thread reports the empty id and the comparisons
    // below would fail.
    std::thread::id workerId = worker.get_id();
    // The join also orders the worker's writes before the reads below, so the plain locals need no
    // lock.
    worker.join();
    platform::Log::setCaptureForTesting(nullptr);
    EXPECT_EQ(handlerThread, workerId);
    ASSERT_EQ(transport->threads.size(), 1u);
    EXPECT_EQ(transport->threads[0], workerId);
    EXPECT_EQ(transport->requests[0].url, "http://127.0.0.5:8080/leave/42/c9");
    EXPECT_EQ(transport->requests[0].method, "POST");
    EXPECT_EQ(error.has_value(), c.error);
    EXPECT_NE(log.find("C->RS: BYE"), std::string::npos) << log;
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
}

TEST_F(ARDRoomServerClientTest, TurnServiceReplies) {
  struct Case {
    const char* name;
    ARDHttpResponse reply;
    std::optional<RTCIceServer> server;
    std::string domain;
    int code;
  };
  // All the uris of a reply go into one RTCIceServer with the shared username and password, so two
  // uris still make a list of one. Missing uris, empty uris and text that is not JSON all end in
  // the same client error.
  const Case cases[] = {
      {"one server", ok(R"({"uris":["turn:t:3478","turn:t:3478?transport=tcp"],"username":"u","password":"p"})"),
       RTCIceServer({"turn:t:3478", "turn:t:3478?transport=tcp"}, "u", "p"), "", 0},
      {"no uris", ok(R"({"username":"u","password":"p"})"), std::nullopt, "ARDCEODTURNClient", -1},
      {"empty uris", ok(R"({"uris":[]})"), std::nullopt, "ARDCEODTURNClient", -1},
      {"not JSON", ok("nope"), std::nullopt, "ARDCEODTURNClient", -1},
      {"transport error", transportError(), std::nullopt, "NSURLErrorDomain", 7},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<ScriptedTransport>(c.reply);
    // The first address is the one requested; the second is sent as the origin header.
    ARDCEODTURNClient client("http://127.0.0.5:8081/turn", "http://127.0.0.5:8080", transport, loop);
    bool called = false;
    std::optional<std::vector<RTCIceServer>> servers;
    std::optional<RTCError> error;
    client.requestServersWithCompletionHandler([&](auto s, auto e) {
      called = true;
      servers = std::move(s);
      error = std::move(e);
    });
    ASSERT_TRUE(loop.runUntil([&] { return called; })) << c.name;
    ASSERT_EQ(transport->requests.size(), 1u);
    const auto& rq = transport->requests[0];
    EXPECT_EQ(rq.method, "GET");
    EXPECT_EQ(rq.url, "http://127.0.0.5:8081/turn");
    EXPECT_EQ(rq.headers.at("user-agent"), "Mozilla/5.0");
    EXPECT_EQ(rq.headers.at("origin"), "http://127.0.0.5:8080");
    if (c.server) {
      ASSERT_TRUE(servers) << c.name;
      ASSERT_EQ(servers->size(), 1u);
      EXPECT_EQ((*servers)[0], *c.server);
      EXPECT_FALSE(error);
    } else {
      EXPECT_FALSE(servers) << c.name;
      ASSERT_TRUE(error) << c.name;
      EXPECT_EQ(error->domain, c.domain) << c.name;
      EXPECT_EQ(error->code, c.code) << c.name;
    }
  }
}

TEST_F(ARDRoomServerClientTest, PostReportsStatus) {
  struct Case {
    ARDHttpResponse reply;
    bool succeeded;
    const char* log;
  };
  // Status 200 succeeds while 201 fails, although both are in the 2xx range. The log shows the
  // body when there is one, as with "broken", and falls back to the status code when it is empty,
  // as with 201.
  const Case cases[] = {
      {ok("fine"), true, ""},
      {{500, "broken", std::nullopt}, false, "Received bad response: broken"},
      {{201, "", std::nullopt}, false, "Received bad response: 201"},
      {transportError(), false, "Error posting data: Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<ScriptedTransport>(c.reply);
    std::string log;
    platform::Log::setCaptureForTesting(&log);
    // Empty until the handler runs, so a reported failure can be told from no report at all.
    std::optional<bool> result;
    ARDURLConnection::sendAsyncPostToURL(*transport, "http://127.0.0.5:8080/x", "abc", loop,
                                         [&](bool ok, const std::string&) { result = ok; });
    ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }));
    platform::Log::setCaptureForTesting(nullptr);
    EXPECT_EQ(*result, c.succeeded) << c.log;
    EXPECT_EQ(transport->requests[0].body, "abc");
    if (*c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Received bad response"), std::string::npos) << log;
    }
  }
}

TEST(ARDBitrateTrackerTest, BitrateTexts) {
  struct Case {
    double bitrate;
    const char* text;
  };
  // The unit changes above the limit, not at it: 1000001 is shown in Mbps with two decimals,
  // 1000000 still as 1000Kbps, and 1000 still as 1000bps. Kbps are whole numbers, so 2400 gives
  // 2Kbps.
  const Case cases[] = {
      {2500000, "2.50Mbps"}, {1000001, "1.00Mbps"}, {1000000, "1000Kbps"}, {2400, "2Kbps"},
      {1001, "1Kbps"},       {1000, "1000bps"},     {999, "999bps"},       {0, "0bps"},
  };
  for (const auto& c : cases) EXPECT_EQ(ARDBitrateTracker::bitrateStringForBitrate(c.bitrate), c.text) << c.bitrate;
}

TEST(ARDBitrateTrackerTest, UpdatesFromGrowingCountsOnly) {
  auto clock = std::make_shared<platform::ManualClock>();
  // The loop runs on the manual clock, so the time between updates is exactly what advance adds
  // and the rates can be compared with worked numbers.
  platform::RunLoop loop(*clock);
  ARDBitrateTracker tracker(loop);
  tracker.updateBitrateWithCurrentByteCount(1000);
  EXPECT_EQ(tracker.bitrate(), 0);  // the first update only records
  clock->advance(std::chrono::seconds(2));
  tracker.updateBitrateWithCurrentByteCount(251000);  // 250000 bytes in 2 s
  EXPECT_DOUBLE_EQ(tracker.bitrate(), 1000000);
  EXPECT_EQ(tracker.bitrateString(), "1000Kbps");
  clock->advance(std::chrono::milliseconds(500));
  // An unchanged count keeps the rate but still moves the time of the last update forward. The
  // next growth depends on it: 312500 × 8 bits / 0.5 s gives 5000000, while counting from the last
  // growth, 1 s back, would give 2500000.
  tracker.updateBitrateWithCurrentByteCount(251000);  // no growth: unchanged
  EXPECT_DOUBLE_EQ(tracker.bitrate(), 1000000);
  clock->advance(std::chrono::milliseconds(500));
  tracker.updateBitrateWithCurrentByteCount(563500);  // 312500 bytes in the 0.5 s since the last
  EXPECT_DOUBLE_EQ(tracker.bitrate(), 5000000);
  // A rate for 36500 more bytes over zero seconds would mean dividing by zero, so the earlier one
  // stands.
  tracker.updateBitrateWithCurrentByteCount(600000);  // no time passed: unchanged
  EXPECT_DOUBLE_EQ(tracker.bitrate(), 5000000);
  EXPECT_EQ(tracker.bitrateString(), "5.00Mbps");
}

}  // namespace
