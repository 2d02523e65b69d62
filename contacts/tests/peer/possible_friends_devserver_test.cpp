// Against the development HTTP API server: the possible and instant friends page (requests and
// their order, the 1 s wait, the position asked once and sent rounded or as 0/0, rows, the empty
// picture, "&" in a reply, a dropped reply).
#include "contacts/mq_possible_friends_page.h"
#include "contacts/tests/peer/contacts_server_test.h"
#include "ui/alert_controller.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Pushes the page onto a navigation stack and judges it by its state, its rows, the progress
// overlay and the forms the server received. open() starts a page and loaded() waits until it has
// left "loading", so the checks on the result come after both. Where the page asks for the
// position, the alert has to be answered between the two calls. The answer is kept in the
// preferences, so pages opened later in the same test start from it.
class PossibleFriendsDevServer : public ContactsServerTest {
 protected:
  void SetUp() override {
    ContactsServerTest::SetUp();
    // Buddies are given by idx: 60 is a friend of both the signed-in user and Cid, which the
    // expected order 53, 51, 52 depends on.
    server.addUsers(nlohmann::json::array({
        {{"idx", kMe}, {"id", "me"}, {"password", "pw-me-1"}, {"nickname", "Me"}, {"buddies", {60}}},
        {{"idx", 51}, {"id", "ann"}, {"password", "x1"}, {"nickname", "Ann"}},
        {{"idx", 52}, {"id", "zunademo2"}, {"password", "x2"}, {"nickname", "Demo Two"}},
        {{"idx", 53}, {"id", "cid"}, {"password", "x3"}, {"nickname", "Cid"}, {"buddies", {60}}},
        {{"idx", 60}, {"id", "dan"}, {"password", "x4"}, {"nickname", "Dan"}},
    }));
    // A fixed source makes the "relationship" field predictable. It is static, so TearDown puts it
    // back to null to keep it from reaching other tests.
    MQPossibleFriendsPage::setRelationshipSource([] { return 4; });
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
  }
  // Threads are joined before the window goes, and the blocks they left on the main loop run
  // before the base fixture is taken down.
  void TearDown() override {
    MQPossibleFriendsPage::setRelationshipSource(nullptr);
    platform::TrackedThreads::joinAll();
    window.reset();
    platform::RunLoop::main().runPending();
    ContactsServerTest::TearDown();
  }
  // The mode is set before the push, since the push shows the page and starts its loading. The
  // caller's pointer keeps the page alive after it is popped.
  std::shared_ptr<MQPossibleFriendsPage> open(bool instant) {
    auto page = std::make_shared<MQPossibleFriendsPage>();
    page->setUseInstanceFriend(instant);
    nav->pushViewController(page, false);
    driver.settle();
    return page;
  }
  // Joins the threads once the state has changed, so that none is still at work when the test
  // reads the page. Returns false if the page is still loading when the pump gives up.
  bool loaded(MQPossibleFriendsPage& page) {
    return pumpUntil([&] {
      if (page.state() == "loading") return false;
      platform::TrackedThreads::joinAll();
      return true;
    });
  }
  // Keeps the order of the page's array, so comparing the result checks the sorting as well as the
  // members.
  static std::vector<int32_t> rows(const MQPossibleFriendsPage& page) {
    std::vector<int32_t> out;
    for (const auto& u : page.possibleFriendsArray()) out.push_back(u->idx());
    return out;
  }
  bool overlayShown() { return !!ProgressOverlay::overlayOn(nav->view().get()); }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

TEST_F(PossibleFriendsDevServer, InstantFriendsAskAgainOneSecondLaterAndListThoseWhoAsked) {
  // Demo Two asked a moment ago.
  bool asked = false;
  // Numbers travel in hexadecimal here: "34" is 3 * 16 + 4 = 52, Demo Two.
  HttpTool::postParamsSuccessFailure("http://" + server.httpHost() + "/onair/getfriend.php", {{"idx", "34"}},
                                     [&](const std::string&) { asked = true; }, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return asked; }));
  // Counted before the page opens, so that a higher count later means the page has set its own
  // timer.
  const size_t timers = platform::RunLoop::main().scheduledTimerCount();
  auto page = open(true);
  EXPECT_TRUE(overlayShown());
  // The reply came back: the second request waits for the clock.
  ASSERT_TRUE(pumpUntil([&] { return platform::RunLoop::main().scheduledTimerCount() > timers; }));
  // The first of the two is Demo Two's request made above, so the page's own is at index 1.
  ASSERT_EQ(requestsTo("getfriend.php").size(), 2u);
  EXPECT_EQ(requestsTo("getfriend.php")[1].field("idx"), "4d2");  // 1234, my number, in hexadecimal
  // The clock is moved by hand: after 999 ms nothing may have been asked, and one more millisecond
  // completes the second.
  platform::RunLoop::main().advance(std::chrono::milliseconds(999));
  EXPECT_TRUE(requestsTo("velsor.php").empty());
  platform::RunLoop::main().advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(loaded(*page));
  ASSERT_EQ(requestsTo("velsor.php").size(), 1u);
  EXPECT_EQ(requestsTo("velsor.php")[0].field("idx"), "4d2");
  EXPECT_EQ(rows(*page), std::vector<int32_t>{52});
  EXPECT_EQ(page->state(), "shown");
  EXPECT_FALSE(overlayShown());
  // The photos were asked for before the list showed.
  EXPECT_EQ(requestsTo("queryphotoAll.php").at(0).field("idx"), "34 ");
}

// The cases build on each other and must stay in this order: the second relies on the refusal
// stored by the first, the fourth on the consent stored by the third. The coordinates are rounded
// to the nearest multiple of 100000, so 48856613 becomes 48900000 and -2352222 becomes -2400000.
TEST_F(PossibleFriendsDevServer, ThePositionIsAskedOnceAndSentRoundedOnlyWhenAllowed) {
  Preference::writeIntWithVal("latitude", 48856613);
  Preference::writeIntWithVal("longitude", -2352222);
  struct Case {
    const char* name;
    const char* answer;  // the alert's button, or none when not asked
    const char* lat;
    const char* lon;
  } cases[] = {
      {"refused at the first ask", "Don't Allow", "0", "0"},
      {"refused before: not asked again", nullptr, "0", "0"},
      {"allowed", "Allow", "48900000", "-2400000"},
      {"allowed before", nullptr, "48900000", "-2400000"},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the refusal left by the earlier cases; otherwise the page would not ask and there
    // would be no alert to answer.
    if (c.answer && std::string(c.answer) == "Allow") Preference::writeStringWithVal(MQPossibleFriendsPage::kPositionConsentKey, std::nullopt);
    auto page = open(false);
    if (c.answer) {
      // The alert is answered before loaded() is called, because the request waits for the answer.
      ASSERT_TRUE(driver.visibleAlert());
      ASSERT_TRUE(driver.chooseAlertAction(c.answer));
    } else {
      EXPECT_FALSE(driver.visibleAlert());
    }
    ASSERT_TRUE(loaded(*page));
    auto asked = requestsTo("possiblefriends_ios.php");
    // Requests add up over the cases, so the total must grow by exactly one for each page opened,
    // and back() is the newest.
    ASSERT_EQ(asked.size(), ++sent);
    EXPECT_EQ(asked.back().scheme, "https");
    EXPECT_EQ(asked.back().formNames(), (std::vector<std::string>{"idx", "relationship", "lat", "lon"}));
    EXPECT_EQ(asked.back().field("idx"), std::to_string(kMe));
    EXPECT_EQ(asked.back().field("relationship"), "4");
    EXPECT_EQ(asked.back().field("lat"), c.lat);
    EXPECT_EQ(asked.back().field("lon"), c.lon);
    // Cid shares a friend with me: first; then by number; my friend Dan is not proposed.
    EXPECT_EQ(rows(*page), (std::vector<int32_t>{53, 51, 52}));
    EXPECT_FALSE(overlayShown());
    nav->popToRootViewController(false);
    driver.settle();
  }
  EXPECT_FALSE(logged("<fs>"));
}

TEST_F(PossibleFriendsDevServer, EmptyBrokenOrDroppedRepliesShowTheEmptyPictureAndAnAmpersandIsABlank) {
  // With a refusal already stored the page does not ask for the position, so an alert seen later
  // in this test could only come from the reply.
  Preference::writeStringWithVal(MQPossibleFriendsPage::kPositionConsentKey, std::string("refused"));
  struct Case {
    const char* name;
    devserver::ScriptedReply reply;
    std::vector<int32_t> rows;
    const char* firstNickname;
  } cases[] = {
      {"empty list", {.path = "/onair/possiblefriends_ios.php", .body = "<fs></fs>", .times = 1}, {}, nullptr},
      {"not a list", {.path = "/onair/possiblefriends_ios.php", .body = "<fs><f idx=", .times = 1}, {}, nullptr},
      // (dropped every time: the HTTP client asks a second time over a fresh connection)
      {"dropped", {.path = "/onair/possiblefriends_ios.php", .drop = true}, {}, nullptr},
      {"an ampersand in a nickname",
       {.path = "/onair/possiblefriends_ios.php", .body = "<fs><f idx=\"51\" id=\"ann\" nn=\"Tom & Jerry\"/></fs>", .times = 1},
       {51},
       "Tom   Jerry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is set up before the page opens, as opening it sends the request.
    server.script(c.reply);
    auto page = open(false);
    ASSERT_TRUE(loaded(*page));
    EXPECT_EQ(rows(*page), c.rows);
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(driver.visibleAlert());
    if (c.rows.empty()) {
      EXPECT_EQ(page->state(), "empty");
      ASSERT_TRUE(page->emptyPicture());
      // Centred in the 375 by 667 window: (375 - 100) / 2 = 137.5 and (667 - 100) / 2 = 283.5.
      EXPECT_EQ(page->emptyPicture()->frame(), ui::Rect(137.5, 283.5, 100, 100));
      EXPECT_TRUE(page->tableView().hidden());
    } else {
      EXPECT_EQ(page->state(), "shown");
      EXPECT_FALSE(page->emptyPicture());
      // The ampersand turns into a blank between the two blanks already there, which gives three
      // in a row.
      EXPECT_EQ(page->possibleFriendsArray()[0]->nickname(), c.firstNickname);
    }
    nav->popToRootViewController(false);
    driver.settle();
  }
}

}  // namespace
