// Against the development HTTP API server: the add-friends hub's user search (keyword rule,
// directory request, rows without myself, photo check, Add) and its endings (no result, a dropped
// reply).
#include <fstream>

#include "contacts/mq_search_view_controller.h"
#include "contacts/user_search.h"
#include "contacts/xd_search_result_view_controller.h"
#include "contacts/xd_search_view_controller.h"
#include "contacts/tests/peer/contacts_server_test.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "service/stranger_card.h"
#include "ui/alert_controller.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Drives the two search hubs through a real window and compares what they show with the requests
// the development server received. A test types a keyword, pumps until the photo query has arrived
// and the overlay is gone, then joins the tracked threads and settles the driver before it reads
// rows. The request log grows through a test, so later waits count requests instead of looking for
// the first one. The fixture below for the older hub builds on this one and pushes its page over
// the first hub.
class UserSearchDevServer : public ContactsServerTest {
 protected:
  void SetUp() override {
    ContactsServerTest::SetUp();
    // The character 张 is in the nicknames of kMe, 51 and 53, so one search for it matches three
    // users. 52 is reached by its id instead. A photo version is given for 51 and 53.
    server.addUsers(nlohmann::json::array({
        {{"idx", kMe}, {"id", "me"}, {"password", "pw-me-1"}, {"nickname", "\xE5\xBC\xA0 Me"}},
        {{"idx", 51}, {"id", "ann.lee"}, {"password", "x1"}, {"nickname", "Ann \xE5\xBC\xA0"}, {"photo_version", 1}},
        {{"idx", 52}, {"id", "zunademo2"}, {"password", "x2"}, {"nickname", "Demo Two"}},
        {{"idx", 53}, {"id", "cid"}, {"password", "x3"}, {"nickname", "\xE5\xBC\xA0\xE4\xB8\x89"}, {"photo_version", 2}},
    }));
    // The same id and password as the kMe row above; they have to change together.
    Preference::writeStringWithVal("myUsername", std::string("me"));
    Preference::writeStringWithVal("myPassword", std::string("pw-me-1"));
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    hub = std::make_shared<XDSearchViewController>();
    nav = std::make_shared<ui::NavigationController>(hub);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
  }
  void TearDown() override {
    // Workers finish first, while the pages still exist. Then the window goes, and what was posted
    // to the main loop runs before the base fixture is taken down.
    platform::TrackedThreads::joinAll();
    window.reset();
    platform::RunLoop::main().runPending();
    ContactsServerTest::TearDown();
  }
  // Types |keyword| into the hub's search bar and presses Search.
  void searchFor(const std::string& keyword) {
    // The tests search several times with one hub, so the last keyword is cleared before the next
    // is typed.
    hub->searchController().searchBar().textField().clearText();
    ASSERT_TRUE(driver.type("addFriendsSearch", keyword)) << driver.lastError();
    ASSERT_TRUE(driver.pressReturn("addFriendsSearch")) << driver.lastError();
  }
  // Keeps the controller's order, so comparing with a list checks the order as well as the
  // members.
  std::vector<int32_t> rows() {
    std::vector<int32_t> out;
    for (const auto& u : results().searchResultArray()) out.push_back(u->idx());
    return out;
  }
  XDSearchResultViewController& results() { return hub->searchResultController(); }
  bool overlayShown() { return !!ProgressOverlay::overlayOn(nav->view().get()); }
  // A missing alert and an alert without a message give the same text, which keeps a failed
  // comparison readable.
  std::string alertMessage() {
    auto a = driver.visibleAlert();
    return a && a->message() ? *a->message() : std::string("(no alert)");
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<XDSearchViewController> hub;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

TEST_F(UserSearchDevServer, FindsUsersWithoutMyselfFetchesMissingPhotosAndAdds) {
  // Four ASCII letters: refused, nothing sent.
  searchFor("demo");
  EXPECT_NE(alertMessage().find('5'), std::string::npos) << alertMessage();
  // Closed here so that the check for no alert after the next search cannot meet this one.
  ASSERT_TRUE(driver.chooseAlertAction("OK"));
  EXPECT_TRUE(requestsTo("isearch_zuna.php").empty());

  // One Han character: sent. The server finds me too; my row is dropped.
  const auto kept = DQImageUtil::photoFile(53);
  std::filesystem::create_directories(kept.parent_path());
  // The bytes are no picture: the presence of the file is what counts. The temporary stream closes
  // at the end of the statement, so the file is complete before the search.
  std::ofstream(kept, std::ios::binary) << "stored before";
  searchFor("\xE5\xBC\xA0");
  EXPECT_TRUE(overlayShown());
  // The photo query carries the idx values that were found, so its arrival shows that the search
  // reply has been handled.
  ASSERT_TRUE(pumpUntil([&] { return !requestsTo("queryphotoAll.php").empty() && !overlayShown(); }));
  // Joined before the thumbnail requests are checked; otherwise the absence of one for 53 could
  // just mean it was looked for too early.
  platform::TrackedThreads::joinAll();
  driver.settle();
  auto asked = requestsTo("isearch_zuna.php");
  // One request, for the Han character; the refused "demo" adds none.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].field("k"), "\xE5\xBC\xA0");
  EXPECT_EQ(rows(), (std::vector<int32_t>{51, 53}));
  // The idx values go out in hexadecimal, each followed by a space: 51 is 0x33 and 53 is 0x35.
  EXPECT_EQ(requestsTo("queryphotoAll.php").at(0).field("idx"), "33 35 ");
  // 51 has a photo and no thumbnail here: fetched; 53's thumbnail is here: not fetched again.
  EXPECT_FALSE(requestsAt("/onair/profiles/thumbs/photo_51.jpg").empty());  // (none on the server)
  EXPECT_TRUE(requestsAt("/onair/profiles/thumbs/photo_53.jpg").empty());
  EXPECT_EQ(results().searchResultTableView().numberOfRowsInSection(0), 2);
  EXPECT_FALSE(driver.visibleAlert());

  // "zunademo2" finds Demo Two; Add asks the server and greys the button.
  searchFor("zunademo2");
  // Two, because the query of the search before is still in the log.
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("queryphotoAll.php").size() == 2 && !overlayShown(); }));
  platform::TrackedThreads::joinAll();
  driver.settle();
  // The new result replaces the rows 51 and 53 and is not added to them.
  ASSERT_EQ(rows(), (std::vector<int32_t>{52}));
  auto cell = std::dynamic_pointer_cast<XDSearchTableViewCell>(
      results().searchResultTableView().cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->nameLabel().text(), "Demo Two");
  cell->addButton().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  ASSERT_TRUE(pumpUntil([&] { return !requestsTo("addbuddy_zuna.php").empty(); }));
  // Decimal here, unlike the photo query, where 52 would be "34".
  EXPECT_EQ(requestsTo("addbuddy_zuna.php")[0].field("idxs"), "52");
  EXPECT_EQ(cell->addButton().currentTitle(), "Added");
}

TEST_F(UserSearchDevServer, NoResultSaysSoAndADroppedReplyTakesTheOverlayAwayKeepingTheRows) {
  searchFor("nobody-here");
  ASSERT_TRUE(pumpUntil([&] { return !!driver.visibleAlert(); }));
  EXPECT_EQ(alertMessage(), "搜索无结果");
  EXPECT_FALSE(overlayShown());
  ASSERT_TRUE(driver.chooseAlertAction("OK"));
  // The photo query goes out for the empty list too.
  ASSERT_TRUE(pumpUntil([&] { return !requestsTo("queryphotoAll.php").empty(); }));
  // No user found gives an empty field, without even a space.
  EXPECT_EQ(requestsTo("queryphotoAll.php")[0].field("idx"), "");

  searchFor("zunademo2");
  // The query for the empty list was the first, so this search brings the second.
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("queryphotoAll.php").size() == 2 && !overlayShown(); }));
  platform::TrackedThreads::joinAll();
  driver.settle();
  ASSERT_EQ(rows(), (std::vector<int32_t>{52}));
  devserver::ScriptedReply drop;
  drop.path = "/onair/isearch_zuna.php";
  drop.drop = true;
  // Scripted after the successful searches and before the next one, so that it is the search for
  // "ann.lee" that loses its reply.
  server.script(drop);
  searchFor("ann.lee");
  EXPECT_TRUE(overlayShown());
  ASSERT_TRUE(pumpUntil([&] { return !overlayShown(); }));
  driver.settle();
  // "ann.lee" is user 51, so a reply that got through would have changed the rows; 52 shows that
  // the old result was kept.
  EXPECT_EQ(rows(), (std::vector<int32_t>{52}));
  EXPECT_FALSE(driver.visibleAlert());
}

}  // namespace

namespace {

// The older hub: the same search, its own no-result alert, and on a tablet a found friend says so
// while a stranger gets the possible-friend card; a phone does nothing on a found row.
class OlderHubDevServer : public UserSearchDevServer {
 protected:
  // The base fixture has to finish first, since the older hub is pushed on the navigation
  // controller it makes.
  void SetUp() override {
    UserSearchDevServer::SetUp();
    older = std::make_shared<MQSearchViewController>();
    nav->pushViewController(older, false);
    driver.settle();
  }
  void find(const std::string& keyword) {
    older->searchBar().textField().clearText();
    ASSERT_TRUE(driver.type("searchHubBar", keyword)) << driver.lastError();
    // Counted before Return is pressed, so the wait below needs one query more than before. This
    // works for a search without results too, as the query also goes out for an empty list.
    const size_t asked = requestsTo("queryphotoAll.php").size();
    ASSERT_TRUE(driver.pressReturn("searchHubBar"));
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("queryphotoAll.php").size() > asked && !overlayShown(); }));
    platform::TrackedThreads::joinAll();
    driver.settle();
  }
  std::shared_ptr<MQSearchViewController> older;
};

TEST_F(OlderHubDevServer, SearchesAndAFoundRowAnswersByDeviceAndFriendship) {
  EXPECT_EQ(older->tableView().numberOfRowsInSection(0), 6);
  find("nobody-here");
  ASSERT_TRUE(driver.visibleAlert());
  EXPECT_EQ(driver.visibleAlert()->title(), "Zunatalk");
  EXPECT_EQ(alertMessage(), "搜索无结果");
  ASSERT_TRUE(driver.chooseAlertAction("OK"));
  // Added between the two searches: of the users found next, 51 is now a friend and 53 still a
  // stranger.
  addUser(51, "Ann");  // a friend already
  find("\xE5\xBC\xA0");
  // The cases below index rows 0 and 1, so the test stops here if either is missing.
  ASSERT_EQ(older->resultsArray().size(), 2u);
  struct Case {
    bool tablet;
    int row;
    const char* popup;  // the shared popup's message, or none
    int card;           // the possible-friend card's kind, or -1 for none
  } cases[] = {
      {false, 0, nullptr, -1},
      {false, 1, nullptr, -1},
      {true, 0, "Friends", -1},
      {true, 1, nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tablet) + " " + std::to_string(c.row));
    platform::Device::setState(c.tablet ? platform::Device::tablet() : platform::Device::phone());
    // The card count is shared by the whole process, so each case compares the difference and not
    // the total.
    const int cardsBefore = DQStrangerCard::getNumAlertInstance();
    older->tableViewDidSelectRowAtIndexPath(older->resultsTableView(), {0, c.row});
    driver.settle();
    auto popup = GRAlertView::current();
    EXPECT_EQ(popup ? popup->message() : std::string("(none)"), c.popup ? ui::localizedText(c.popup) : "(none)");
    // A kind of 0 or more asks for exactly one new card, and -1 for no change in the count.
    EXPECT_EQ(DQStrangerCard::getNumAlertInstance() - cardsBefore, c.card >= 0 ? 1 : 0);
    // Ends the popup of this case. The tablet's stranger row expects none and follows the friend
    // row, which raises one.
    GRAlertView::CheckLastAlertView();
    GRAlertView::ReleaseAlert();
  }
  // The device state is global and would otherwise stay a tablet for later tests.
  platform::Device::setState(platform::Device::phone());
}

}  // namespace
