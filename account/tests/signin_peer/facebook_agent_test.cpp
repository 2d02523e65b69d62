// The Facebook agent against the development server's Graph stand-in (https): permissions by
// purpose, the profile with and without a registered account, the picture (cropped) and its
// fallback, the friend list, which receiver hears it, and the feed invitation.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "account/derived_credential.h"
#include "account/facebook_agent.h"
#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "photos/image_util.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"

namespace {

using devserver::OnAirServerProcess;
using namespace std::chrono_literals;

// Counts finished registrations and keeps the friend lists, so a test can tell one call from two
// and a missing call from an empty list.
class Receiver : public DQFacebookRegisterDelegate {
 public:
  void facebookRequestFinished() override { ++finished; }
  void facebookRequestGetFriendsIDs(const std::string& ids) override { lists.push_back(ids); }
  int finished = 0;
  std::vector<std::string> lists;
};

class FacebookAgentTest : public ::testing::Test {
 protected:
  // The agent works through process-wide objects (run loop, paths, preferences, HTTP options,
  // configuration, login), so each is pointed at this test's own before the agent is used.
  // TearDown puts them back.
  void SetUp() override {
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    // The process id keeps test processes running side by side out of each other's directories.
    home = std::filesystem::temp_directory_path() / ("zuna-fb-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    platform::Paths::setRootForTesting(home);
    Preference::resetForTesting();
    HttpToolOptions o;
    // Graph is reached over https here, so the client needs the development server's CA file to
    // accept its certificate.
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    auto c = std::make_shared<platform::Config>();
    // The secret must match the one the profile test uses to work out the expected password.
    c->apply("http.api.host = " + server.httpHost() + "\nfacebook.graph.host = " + server.httpsHost() +
             "\nsignin.secret = fb-test-secret-0123456789\n");
    platform::Config::setCurrent(c);
    DQImageUtil::setScreenScale(1);
    login = std::make_shared<FakeFacebookLogin>();
    login->token = "tok-1";
    FacebookLogin::setShared(login);
    FacebookAgent::instance().setRegisterDelegate(receiver);
  }
  // The server is a member and so outlives this method; the agent is reset while the server is
  // still there.
  void TearDown() override {
    FacebookAgent::resetForTesting();
    FacebookLogin::setShared(nullptr);
    HttpTool::setOptions({});
    platform::Config::setCurrent(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    // With an error code, a failed removal does not throw out of the teardown.
    std::filesystem::remove_all(home, ec);
  }
  // Logs in for |type| and waits until every Graph request is answered.
  void run(int type) {
    auto& agent = FacebookAgent::instance();
    // Logins are counted from here because one test may call run() several times.
    const int logins = login->logins;
    agent.loginFB(type);
    auto& loop = platform::RunLoop::main();
    ASSERT_TRUE(loop.runUntil([&] { return login->logins > logins; }, 10s));
    // Lets work queued by the login run first. Until a request has been sent, answered() and
    // sent() are equal and the wait below would end at once.
    loop.runPending();
    ASSERT_TRUE(loop.runUntil([&] { return agent.answered() == agent.sent(); }, 30s));
    // Waits again in case handling an answer has sent a further request.
    ASSERT_TRUE(loop.runUntil([&] { return agent.answered() == agent.sent(); }, 30s));
  }
  // Gives an empty string when there is no file, which is how a test sees that no photo was
  // written.
  std::string photo() {
    std::ifstream f(platform::Paths::inbox() / "myPhoto.jpg", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // A 300 × 200 JPEG of one colour.
  static std::string jpeg(uint32_t rgba) { return *DQImage::filled(300, 200, rgba).jpegData(1.0); }
  // True when the photo file is the square crop of a picture of |rgba|.
  ::testing::AssertionResult photoIsCropOf(uint32_t rgba) {
    DQImage img = DQImage::imageWithData(photo());
    if (!img) return ::testing::AssertionFailure() << "no picture in myPhoto.jpg";
    if (img.pixelWidth() != img.pixelHeight()) return ::testing::AssertionFailure() << "not square";
    // Looks at the centre pixel, away from the edges of the crop.
    const uint32_t got = img.pixelAt(img.pixelWidth() / 2, img.pixelHeight() / 2);
    // Pixels are packed as RGBA, so these shifts pick red, green and blue. Alpha, in the lowest
    // byte, is left out, as JPEG does not store it.
    for (int shift : {24, 16, 8}) {
      const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((rgba >> shift) & 0xFF);
      // JPEG is lossy, so each channel may be off by 40. Red and blue pictures differ by about 255
      // in two channels and cannot be confused.
      if (std::abs(a - b) > 40) return ::testing::AssertionFailure() << std::hex << "colour " << got;
    }
    return ::testing::AssertionSuccess();
  }

  // Declared first, so it is running before SetUp asks for its hosts.
  OnAirServerProcess server;
  std::filesystem::path home;
  // The test keeps its own pointer to the login the agent uses, and changes token, cancel or
  // dialog outcome between runs.
  std::shared_ptr<FakeFacebookLogin> login;
  std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0x0000FFFF;

// Has no picture field; tests that need the fallback address add it to a copy.
const nlohmann::json kMe = {{"id", "1234567890123"}, {"name", "Ann Lee"}, {"email", "ann@example.org"}, {"gender", "female"}};

// Types 0 and 2 ask for the same permissions; only type 1, the share, asks to publish.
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
  // A different token, so that storing it despite the cancelled login would show.
  login->token = "tok-2";
  run(0);
  EXPECT_EQ(Preference::readString("FBAccessTokenKey"), "tok-1");
}

TEST_F(FacebookAgentTest, AProfileWithoutAnAccountMakesOneAndFetchesThePicture) {
  // The last argument is the large picture, here 300 × 200 and red.
  server.setFacebookUser("tok-1", kMe, nlohmann::json::array(), jpeg(kRed));
  run(0);
  const std::string account = "fb" + std::string("11f71fb04cb");  // 1234567890123 in hexadecimal
  EXPECT_EQ(Preference::readString("myUsername"), account);
  EXPECT_EQ(Preference::readString("myPassword"), derived_credential::passwordFor(account, "fb-test-secret-0123456789"));
  EXPECT_EQ(Preference::readString("myEmail"), "ann@example.org");
  EXPECT_EQ(Preference::readString("myNickname"), "Ann Lee");
  EXPECT_EQ(Preference::readString("Gender"), "female");
  EXPECT_EQ(Preference::readString("myFacebookid"), "1234567890123");
  EXPECT_TRUE(photoIsCropOf(kRed));
  // The source is only 200 pixels high, yet the crop still measures 240 a side.
  EXPECT_EQ(DQImage::imageWithData(photo()).pixelWidth(), 240);
  EXPECT_EQ(receiver->finished, 1);
}

TEST_F(FacebookAgentTest, ThePictureFallsBackToTheProfilesAddress) {
  server.putFile("profiles", "ann-fb.jpg", jpeg(kBlue));
  auto me = kMe;
  // Puts the address under data.url; the next test uses the plain string form.
  me["picture"] = {{"data", {{"url", "https://" + server.httpsHost() + "/onair/profiles/ann-fb.jpg"}}}};
  // No large picture, or one that is no picture: the profile's own address is taken.
  for (const std::string& large : {std::string(), std::string("<html>not found</html>")}) {
    // Removes the photo of the previous pass, so each pass has to write its own.
    std::filesystem::remove(platform::Paths::inbox() / "myPhoto.jpg");
    // Keeps each pass on the path for a user without an account; with Registered true the agent
    // would keep only the id.
    Preference::writeBoolWithVal("Registered", false);
    server.setFacebookUser("tok-1", me, nlohmann::json::array(), large);
    run(0);
    EXPECT_TRUE(photoIsCropOf(kBlue)) << large;
  }
  EXPECT_EQ(receiver->finished, 2);
}

// Both sources fail: the large picture is garbage, and the profile's address serves a file with a
// JPEG's first bytes and no image behind them. The old photo must survive, and the receiver must
// still be told.
TEST_F(FacebookAgentTest, WithoutAnyPictureThePhotoStaysAndTheAccountIsStillMade) {
  std::filesystem::create_directories(platform::Paths::inbox());
  { std::ofstream(platform::Paths::inbox() / "myPhoto.jpg", std::ios::binary) << "earlier photo"; }
  server.putFile("profiles", "broken.jpg", "\xFF\xD8\xFF truncated");
  auto me = kMe;
  me["picture"] = "https://" + server.httpsHost() + "/onair/profiles/broken.jpg";
  server.setFacebookUser("tok-1", me, nlohmann::json::array(), "GIF89a garbage");
  run(0);
  EXPECT_EQ(photo(), "earlier photo");
  EXPECT_EQ(Preference::readString("myUsername"), "fb11f71fb04cb");
  EXPECT_EQ(receiver->finished, 1);
}

TEST_F(FacebookAgentTest, WithAnAccountOnlyTheIdIsKeptAndRepliesWithoutIdChangeNothing) {
  Preference::writeBoolWithVal("Registered", true);
  Preference::writeStringWithVal("myUsername", std::string("demo99"));
  server.setFacebookUser("tok-1", kMe, nlohmann::json::array(), jpeg(kRed));
  run(0);
  EXPECT_EQ(Preference::readString("myUsername"), "demo99");
  EXPECT_EQ(Preference::readString("myFacebookid"), "1234567890123");
  // The server had a red picture to offer, but with an account present no photo is written.
  EXPECT_TRUE(photo().empty());

  Preference::writeBoolWithVal("Registered", false);
  // Now there is no account, so only the lacking id can stop the agent from storing this name.
  server.setFacebookUser("tok-1", {{"name", "No Id"}}, nlohmann::json::array(), "");
  run(0);
  EXPECT_EQ(Preference::readString("myUsername"), "demo99");
  EXPECT_FALSE(Preference::readString("myNickname"));
}

// Setting a receiver replaces the one from SetUp. The friend without an id is passed over, so four
// entries give three ids.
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
  // After a login of type 2 the agent reports type 1, so this value is not simply the argument of
  // loginFB().
  EXPECT_EQ(FacebookAgent::instance().requestType(), 1);

  server.setFacebookUser("tok-1", kMe, nlohmann::json::array(), "");
  run(2);
  EXPECT_EQ(second->lists.size(), 1u);  // an empty list calls nothing
}

TEST_F(FacebookAgentTest, ShareOpensTheFeedInvitationAndItsOutcomeIsOnlyLogged) {
  // Starts from a copy of the current configuration, so the server's hosts and the secret set in
  // SetUp stay in force.
  auto c = std::make_shared<platform::Config>(*platform::Config::current());
  c->apply("facebook.app.id = 4242\nproduct.site.url = https://zuna.example.org/join\n"
           "product.logo.url = https://zuna.example.org/logo-512.png\n");
  platform::Config::setCurrent(c);
  std::string log;
  // The log is captured through a pointer to a local string, so capturing has to be switched off
  // before the test ends.
  platform::Log::setCaptureForTesting(&log);
  using O = FakeFacebookLogin::DialogOutcome;
  const struct {
    O outcome;
    const char* line;
  } cases[] = {{O::Complete, "FB-Complete"},
               {O::CompleteWithUrl, "FB-CompleteWithUrl"},
               {O::NotCompleteWithUrl, "FB-NotCompleteWithUrl"},
               {O::NotComplete, "FB-NotComplete"},
               {O::Fail, "FB-Fail"}};
  auto& loop = platform::RunLoop::main();
  for (const auto& k : cases) {
    login->dialogOutcome = k.outcome;
    login->dialogOpensLink = true;
    const int ended = login->dialogsEnded;
    run(1);
    // run() waits for the login and for Graph, not for the dialog, so the dialog's end needs a
    // wait of its own.
    ASSERT_TRUE(loop.runUntil([&] { return login->dialogsEnded > ended; }, 10s)) << k.line;
    const std::string lines = platform::Log::takeCapturedForTesting();
    // The line break matters: without it "FB-Complete" would also be found in
    // "FB-CompleteWithUrl".
    EXPECT_NE(lines.find(std::string(k.line) + "\n"), std::string::npos) << k.line << "\n" << lines;
    EXPECT_NE(lines.find("FB-OpenUrlInExternalBrowser"), std::string::npos);
    // An optional tells a refusal (false) from a question never put to the agent (empty).
    EXPECT_EQ(login->externalBrowserAllowed, std::optional<bool>(false));
  }
  platform::Log::setCaptureForTesting(nullptr);
  EXPECT_EQ(login->lastAppId, "4242");
  EXPECT_EQ(login->lastPermissions, std::vector<std::string>{"publish_actions"});
  EXPECT_EQ(login->lastDialog, "feed");
  // Link and picture are the two product addresses configured above.
  const FacebookParams want = {{"name", "Come and talk on Zuna"},
                               {"description", "Free calls and messages with your friends. Join me on Zuna."},
                               {"link", "https://zuna.example.org/join"},
                               {"picture", "https://zuna.example.org/logo-512.png"}};
  EXPECT_EQ(login->lastDialogParams, want);
  // A share asks Graph nothing and tells no receiver.
  EXPECT_EQ(FacebookAgent::instance().sent(), 0);
  EXPECT_EQ(receiver->finished, 0);

  // A cancelled login opens no dialog.
  login->cancel = true;
  const int dialogs = login->dialogs;
  run(1);
  // Gives a dialog that was queued by mistake the chance to open before the count is compared.
  loop.runPending();
  EXPECT_EQ(login->dialogs, dialogs);
}

}  // namespace
