// The development server's real scripts, driven through HttpTool and the reply readers as the
// application will: JSON login over HTTPS, the buddy list XML, uploads and their downloads.
#include "http/http_tool.h"
#include "http/reply_readers.h"
#include "service/tovo_service.h"

#include "devserver/http/onair_server_process.h"
#include "platform/run_loop.h"

#include <gtest/gtest.h>

namespace {

using devserver::OnAirServerProcess;

// Each test talks to a development server held by its own fixture, which trusts the server's CA
// file and registers three linked users before the test body runs. Requests complete through
// callbacks, so the tests turn the main run loop until one fires, then hand the body to the
// readers under test. User 1001 is the one who logs in, owns the buddy list and sends the uploads.
// Checks run from the reply text to its effect on the server: a changed list, a recorded request
// or a file fetched back.
class NoSettings : public ReplySettings {
 public:
  int32_t myIDX() override { return 1001; }
  void writeSipAccount(const std::string&, const std::vector<std::string>&) override {}
};

class OnAirScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    // 1002 lists 1001 back, while 1003 is added with no buddies. The nickname with a space, "+"
    // and "%" has to survive both the JSON and the XML path unchanged.
    server.addUsers(nlohmann::json::array({
        {{"idx", 1001}, {"id", "+8613800000001"}, {"password", "pw1"}, {"nickname", "Älice"},
         {"email", "a@example.org"}, {"sipip", "127.0.0.1"}, {"buddies", {1002, 1003}}},
        {{"idx", 1002}, {"id", "+8613800000002"}, {"password", "pw2"}, {"nickname", "小明 +%"},
         {"buddies", {1001, 1003}}},
        {{"idx", 1003}, {"id", "+8613800000003"}, {"password", "pw3"}, {"nickname", "Bob"}},
    }));
  }
  // The options are set through a static call and would outlive the fixture, so the CA file is
  // dropped here.
  void TearDown() override { HttpTool::setOptions({}); }

  // POSTs and waits for the reply body; nothing on failure.
  std::optional<std::string> post(const std::string& url, const HttpParams& params) {
    // Both callbacks set this, so a failed request ends the wait at once, with the body still
    // empty.
    bool done = false;
    std::optional<std::string> body;
    HttpTool::postParamsSuccessFailure(
        url, params, [&](const std::string& b) { body = b, done = true; }, [&](const HttpError&) { done = true; });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(20)));
    return body;
  }

  // As a member it is constructed before SetUp and destroyed after TearDown, so its CA path and
  // hosts can be used throughout.
  OnAirServerProcess server;
};

TEST_F(OnAirScriptsTest, JsonLoginOverHttps) {
  const std::string url = "https://" + server.httpsHost() + "/onair/login_zuna_json.php";
  auto ok = post(url, {{"id", "+8613800000001"}, {"password", "pw1"}, {"format", "json"}});
  ASSERT_TRUE(ok);
  auto reply = TovoService::jsonToDictionary(*ok);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["code"], "ok");
  EXPECT_EQ((*reply)["idx"], 1001);
  EXPECT_EQ((*reply)["nickname"], "Älice");
  EXPECT_EQ((*reply)["email"], "a@example.org");
  EXPECT_EQ((*reply)["sipip"], "127.0.0.1");

  auto wrong = TovoService::jsonToDictionary(*post(url, {{"id", "+8613800000001"}, {"password", "nope"}, {"format", "json"}}));
  // rfind at position 0 gives 0 only when the code starts with "ok", so this accepts any other
  // refusal code.
  EXPECT_NE((*wrong)["code"].get<std::string>().rfind("ok", 0), 0u);
  auto stranger = TovoService::jsonToDictionary(*post(url, {{"id", "ghost"}, {"password", "x"}, {"format", "json"}}));
  EXPECT_EQ((*stranger)["code"], "nonmember");

  auto reqs = server.requests();
  // One request for each of the three logins above; the first is the successful one.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].scheme, "https");
  EXPECT_EQ(reqs[0].formNames(), (std::vector<std::string>{"id", "password", "format"}));
}

TEST_F(OnAirScriptsTest, BuddyListReadsBackThroughTheXmlAgent) {
  auto xml = post("http://" + server.httpHost() + "/onair/igetbuddylist.php", {{"idx", "1001"}});
  ASSERT_TRUE(xml);
  NoSettings settings;
  DQXMLAgent agent(settings);
  agent.initXMLParser(*xml);
  auto users = agent.parse();
  ASSERT_TRUE(users);
  // The last field is 1 for 1002, whose own list holds 1001, and 0 for 1003, whose list is empty.
  const std::vector<DQXMLUser> want = {{1002, "+8613800000002", "小明 +%", 1}, {1003, "+8613800000003", "Bob", 0}};
  EXPECT_EQ(*users, want);

  // Buddy changes need the owner's password; a wrong or missing one changes nothing.
  const std::string remove = "http://" + server.httpHost() + "/onair/removebuddy_zuna.php";
  EXPECT_EQ(post(remove, {{"id", "1001"}, {"idxs", "1003"}}), std::optional<std::string>("fail,password"));
  // "pw2" is a valid password, but it belongs to 1002, not to the list's owner.
  EXPECT_EQ(post(remove, {{"id", "1001"}, {"idxs", "1003"}, {"password", "pw2"}}),
            std::optional<std::string>("fail,password"));
  DQXMLAgent unchanged(settings);
  unchanged.initXMLParser(*post("http://" + server.httpHost() + "/onair/igetbuddylist.php", {{"idx", "1001"}}));
  EXPECT_EQ(unchanged.parse()->size(), 2u);
  // Buddy changes show in the next list.
  EXPECT_EQ(post(remove, {{"id", "1001"}, {"idxs", "1003"}, {"password", "pw1"}}), std::optional<std::string>("Done=1"));
  DQXMLAgent again(settings);
  again.initXMLParser(*post("http://" + server.httpHost() + "/onair/igetbuddylist.php", {{"idx", "1001"}}));
  EXPECT_EQ(again.parse()->size(), 1u);
}

TEST_F(OnAirScriptsTest, UploadedAttachmentsAreServedUnderTheirStoredNames) {
  struct Case {
    std::string script, folder, fn;
  };
  const Case cases[] = {{"uploadimage_zuna.php", "mms", "pic.jpg"},
                        {"uploadvmemo_zuna.php", "vmemo", "memo.amr"},
                        {"uploadvmemo_mp3.php", "vmemo", "memo.mp3"},
                        {"uploadfiles_zuna.php", "ulfiles", "report_v2.pdf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The trailing NUL shows that the data travels by length: "pic.jpg" gives 16 characters plus
    // one zero byte, 17 in all.
    const std::string bytes = "bytes of " + c.fn + std::string(1, '\0');
    bool done = false;
    std::string reply;
    HttpTool::postMultipart("http://" + server.httpHost() + "/onair/" + c.script,
                            {{"to", "1002"}, {"fn", c.fn}, {"id", "1001"}},
                            {{.name = "ufile", .fileName = c.fn, .data = bytes}},
                            [&](const std::string& b) { reply = b, done = true; }, [&](const HttpError&) { done = true; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(20)));
    // A failed upload leaves the reply empty and stops here, before substr(5) could throw.
    ASSERT_EQ(reply.rfind("Done=", 0), 0u) << reply;
    const std::string stored = reply.substr(5);
    if (c.script == "uploadfiles_zuna.php") {
      // The sent name has an underscore of its own, so cutting at the first one would leave just
      // "report".
      EXPECT_EQ(stored.substr(0, stored.rfind('_')), c.fn);  // the name before the last "_"
    } else {
      // The third "_" piece of the reply starts with the peer's number.
      auto third = TovoService::substringOfStringFromOccuranceOfVarriable(reply, 2, "_");
      ASSERT_TRUE(third);
      EXPECT_EQ(third->substr(0, 4), "1002");
    }
    auto fetched = HttpTool::fetchSync("http://" + server.httpHost() + "/onair/" + c.folder + "/" + stored);
    EXPECT_TRUE(fetched.ok);
    EXPECT_EQ(fetched.body, bytes);
  }
}

}  // namespace
