// The Facebook agent against the development server's Graph stand-in (https): permissions by
// purpose, the profile with and without a registered account, the picture and its fallback, the
// friend list, and which receiver hears it.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "account/derived_credential.h"
#include "account/facebook_agent.h"
#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"

namespace {

using devserver::OnAirServerProcess;
using namespace std::chrono_literals;

class Receiver : public DQFacebookRegisterDelegate {
 public:
  void facebookRequestFinished() override { ++finished; }
  void facebookRequestGetFriendsIDs(const std::string& ids) override { lists.push_back(ids); }
  int finished = 0;
  std::vector<std::string> lists;
};

class FacebookAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    home = std::filesystem::temp_directory_path() / ("zuna-fb-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    platform::Paths::setRootForTesting(home);
    Preference::resetForTesting();
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    auto c = std::make_shared<platform::Config>();
    c->apply("http.api.host = " + server.httpHost() + "\nfacebook.graph.host = " + server.httpsHost() +
             "\nsignin.secret = fb-test-secret-0123456789\n");
    platform::Config::setCurrent(c);
    login = std::make_shared<FakeFacebookLogin>();
    login->token = "tok-1";
    FacebookLogin::setShared(login);
    FacebookAgent::instance().setRegisterDelegate(receiver);
  }
  void TearDown() override {
    FacebookAgent::resetForTesting();
    FacebookLogin::setShared(nullptr);
    HttpTool::setOptions({});
    platform::Config::setCurrent(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  // Logs in for |type| and waits until every Graph request is answered.
  void run(int type) {
    auto& agent = FacebookAgent::instance();
    const int logins = login->logins;
    agent.loginFB(type);
    auto& loop = platform::RunLoop::main();
    ASSERT_TRUE(loop.runUntil([&] { return login->logins > logins; }, 10s));
    loop.runPending();
    ASSERT_TRUE(loop.runUntil([&] { return agent.answered() == agent.sent(); }, 30s));
    ASSERT_TRUE(loop.runUntil([&] { return agent.answered() == agent.sent(); }, 30s));
  }
  std::string photo() {
    std::ifstream f(platform::Paths::inbox() / "myPhoto.jpg", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  OnAirServerProcess server;
  std::filesystem::path home;
  std::shared_ptr<FakeFacebookLogin> login;
  std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

const nlohmann::json kMe = {{"id", "1234567890123"}, {"name", "Ann Lee"}, {"email", "ann@example.org"}, {"gender", "female"}};

TEST_F(FacebookAgentTest, PermissionsByPurposeAndTheTokenIsKept) {
  struct Case {
    int type;
    std::vector<std::string> permissions;
  } cases[] = {{0, {"email", "read_friendlists"}}, {1, {"publish_actions"}}, {2, {"email", "read_friendlists"}}};
  for (const auto& c : cases) {
    run(c.type);
    EXPECT_EQ(login->lastPermissions, c.permissions) << c.type;
  }
  EXPECT_EQ(Preference::readString("FBAccessTokenKey"), "tok-1");
  EXPECT_TRUE(Preference::readDate("FBExpirationDateKey"));

  login->cancel = true;
  login->token = "tok-2";
  run(0);
  EXPECT_EQ(Preference::readString("FBAccessTokenKey"), "tok-1");
}

TEST_F(FacebookAgentTest, AProfileWithoutAnAccountMakesOneAndFetchesThePicture) {
  server.setFacebookUser("tok-1", kMe, nlohmann::json::array(), "JPEGBYTES-1");
  run(0);
  const std::string account = "fb" + std::string("11f71fb04cb");  // 1234567890123 in hexadecimal
  EXPECT_EQ(Preference::readString("myUsername"), account);
  EXPECT_EQ(Preference::readString("myPassword"), derived_credential::passwordFor(account, "fb-test-secret-0123456789"));
  EXPECT_EQ(Preference::readString("myEmail"), "ann@example.org");
  EXPECT_EQ(Preference::readString("myNickname"), "Ann Lee");
  EXPECT_EQ(Preference::readString("Gender"), "female");
  EXPECT_EQ(Preference::readString("myFacebookid"), "1234567890123");
  EXPECT_EQ(photo(), "JPEGBYTES-1");
  EXPECT_EQ(receiver->finished, 1);
}

TEST_F(FacebookAgentTest, ThePictureFallsBackToTheProfilesAddress) {
  server.putFile("profiles", "ann-fb.jpg", "JPEGBYTES-2");
  auto me = kMe;
  me["picture"] = {{"data", {{"url", "https://" + server.httpsHost() + "/onair/profiles/ann-fb.jpg"}}}};
  server.setFacebookUser("tok-1", me, nlohmann::json::array(), "");
  run(0);
  EXPECT_EQ(photo(), "JPEGBYTES-2");
  EXPECT_EQ(receiver->finished, 1);
}

TEST_F(FacebookAgentTest, WithAnAccountOnlyTheIdIsKeptAndRepliesWithoutIdChangeNothing) {
  Preference::writeBoolWithVal("Registered", true);
  Preference::writeStringWithVal("myUsername", std::string("demo99"));
  server.setFacebookUser("tok-1", kMe, nlohmann::json::array(), "JPEGBYTES-1");
  run(0);
  EXPECT_EQ(Preference::readString("myUsername"), "demo99");
  EXPECT_EQ(Preference::readString("myFacebookid"), "1234567890123");
  EXPECT_TRUE(photo().empty());

  Preference::writeBoolWithVal("Registered", false);
  server.setFacebookUser("tok-1", {{"name", "No Id"}}, nlohmann::json::array(), "");
  run(0);
  EXPECT_EQ(Preference::readString("myUsername"), "demo99");
  EXPECT_FALSE(Preference::readString("myNickname"));
}

TEST_F(FacebookAgentTest, ThreeFriendsGoToTheLastReceiverSet) {
  server.setFacebookUser("tok-1", kMe,
                         nlohmann::json::array({{{"id", "11"}, {"name", "A"}}, {{"name", "no id"}},
                                                {{"id", "22"}, {"name", "B"}}, {{"id", "33"}, {"name", "C"}}}),
                         "");
  auto second = std::make_shared<Receiver>();
  FacebookAgent::instance().setRegisterDelegate(second);
  run(2);
  EXPECT_TRUE(receiver->lists.empty());
  ASSERT_EQ(second->lists.size(), 1u);
  EXPECT_EQ(second->lists[0], "11 22 33");
  EXPECT_EQ(FacebookAgent::instance().requestType(), 1);

  server.setFacebookUser("tok-1", kMe, nlohmann::json::array(), "");
  run(2);
  EXPECT_EQ(second->lists.size(), 1u);  // an empty list calls nothing
}

}  // namespace
