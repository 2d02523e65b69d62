// Location sharing through the development HTTP API server with a scripted peer: my uploads
// reach the server while the agreement runs, the peer's position comes back through the
// friend-position script with the offsets removed, and the server forgets positions after a day.
#include <nlohmann/json.hpp>

#include "../location/location_test_support.h"
#include "devserver/http/onair_server_process.h"

namespace {

using devserver::OnAirServerProcess;

class SharingPeerTest : public location_test::LocationTest {
 protected:
  void SetUp() override {
    LocationTest::SetUp();
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    useHosts(server.httpHost(), server.httpsHost());
    listFriend(2002, "Peer");
  }
  void settle() {
    auto& s = DQService::sharedService();
    ASSERT_TRUE(pumpUntil([&] { return s.repliesHandled() == s.requestsIssued(); }));
    settleFixes();
  }
  // The scripted peer's own calls: plain form posts, replies handed back.
  std::string peerPost(const std::string& url, HttpParams form) {
    std::optional<std::string> out;
    HttpTool::postParamsSuccessFailure(
        url, form, [&](const std::string& body) { out = body; }, [&](const HttpError&) { out = "transport"; });
    EXPECT_TRUE(pumpUntil([&] { return out.has_value(); }));
    return out.value_or("");
  }
  std::vector<devserver::OnAirRequest> requestsTo(const std::string& script) {
    std::vector<devserver::OnAirRequest> out;
    for (auto& r : server.requests())
      if (r.path == "/onair/" + script) out.push_back(r);
    return out;
  }

  OnAirServerProcess server;
};

TEST_F(SharingPeerTest, BothWaysThroughTheServer) {
  // The peer asks me; I agree: my agreement goes out and my fixes are uploaded for the day.
  DQService::sharedService().receiveLocationSharing(2002);
  ASSERT_TRUE(GRAlertView::current());
  GRAlertView::current()->pressButton(0);
  settle();
  clock->advance(std::chrono::seconds(5));
  fixAndSettle(40.416775, -3.703790);
  settle();
  auto uploads = requestsTo("updatelocation_zuna.php");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].formNames(), (std::vector<std::string>{"idx", "lat", "lon"}));
  EXPECT_EQ(uploads[0].field("idx"), "1001");
  EXPECT_EQ(uploads[0].field("lat"), "40416775");
  EXPECT_EQ(uploads[0].field("lon"), "-3703790");
  EXPECT_EQ(uploads[0].scheme, "http");

  // The peer reads my position (the server adds its offsets).
  auto mine = peerPost("https://" + server.httpsHost() + "/onair/getlocation_zuna.php",
                       {{"idx", "2002"}, {"who", "1001"}});
  EXPECT_EQ(mine, "Done=" + std::to_string(40416775 - 1234567) + "/" + std::to_string(-3703790 + 2345678));

  // The peer uploads its own position and I ask for it: the offsets are removed again.
  EXPECT_EQ(peerPost("http://" + server.httpHost() + "/onair/updatelocation_zuna.php",
                     {{"idx", "2002"}, {"lat", "-33868820"}, {"lon", "151209290"}}),
            "Done");
  DQService::sharedService().getUserLocation(2002);
  settle();
  auto queries = requestsTo("getlocation_zuna.php");
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries.back().scheme, "https");
  EXPECT_EQ(queries.back().formNames(), (std::vector<std::string>{"idx", "who"}));
  EXPECT_EQ(Preference::readInt("LAT_7d2"), -33868820);
  EXPECT_EQ(Preference::readInt("LON_7d2"), 151209290);

  // A day later the server no longer names the peer's position; mine stay as they were.
  server.advanceSmsClock(86401);
  DQService::sharedService().getUserLocation(2002);
  settle();
  EXPECT_EQ(Preference::readInt("LAT_7d2"), -33868820);
  EXPECT_EQ(peerPost("https://" + server.httpsHost() + "/onair/getlocation_zuna.php",
                     {{"idx", "2002"}, {"who", "1001"}}),
            "fail,nolocation");
}

TEST_F(SharingPeerTest, TheFirstLocationIsUploadedOnceAndNotShared) {
  Preference::writeIntWithVal("latitude", 51500000);
  Preference::writeIntWithVal("longitude", -120000);
  Preference::writeStringWithVal("iso", std::string("gb"));
  DQService::sharedService().updateFirstLocation();
  settle();
  auto first = requestsTo("updatefirstlocation.php");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].formNames(), (std::vector<std::string>{"idx", "iso", "lat", "lon"}));
  EXPECT_EQ(first[0].field("iso"), "gb");
  EXPECT_TRUE(Preference::readBool("hasUploadedFirstLocation"));
  EXPECT_EQ(peerPost("https://" + server.httpsHost() + "/onair/getlocation_zuna.php",
                     {{"idx", "2002"}, {"who", "1001"}}),
            "fail,nolocation");
  // Over plain http the position script refuses.
  EXPECT_EQ(peerPost("http://" + server.httpHost() + "/onair/getlocation_zuna.php",
                     {{"idx", "2002"}, {"who", "1001"}}),
            "transport");
}

}  // namespace
