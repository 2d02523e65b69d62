// Against the development HTTP API server: the address-book match (numbers out over HTTPS, the
// matched users listed, Add making a friend) and the recents lists' nickname repair (number and
// account name only, over HTTPS, once per user and run).
#include <fstream>
#include <functional>

#include "contacts/address_book_provider.h"
#include "contacts/vcard_reader.h"
#include "contacts/xd_contact_list_view_controller.h"
#include "contacts/xd_recent_call_view_controller.h"
#include "contacts/tests/peer/contacts_server_test.h"
#include "messaging/recent_call_controller.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

namespace {


// Drives the two pages in a window against a server seeded with four accounts, with the
// preferences signed in as "me". A test shows a page, pumps the main loop until a condition holds,
// then calls settle() before it reads the page, the database or the requests the server recorded.
// Pumping comes first because the replies arrive through worker threads, so a check made straight
// after showing the page would race with them. The server's list of requests grows during a test,
// so a later check has to allow for the earlier entries.
class HomeDevServer : public ContactsServerTest {
 protected:
  void SetUp() override {
    ContactsServerTest::SetUp();
    // Ann can be found by her phone, Bob by an id that is itself a number, while Cid has neither
    // and no card. The signed-in user has a phone too, so a match on the own number is possible.
    server.addUsers(nlohmann::json::array({
        {{"idx", kMe}, {"id", "me"}, {"password", "pw-me-1"}, {"nickname", "Me"}, {"phone", "+8613900000000"}},
        {{"idx", 51}, {"id", "ann"}, {"password", "x1"}, {"nickname", "Ann Lee"}, {"phone", "+86 138 0013 8000"}},
        {{"idx", 52}, {"id", "+15550100001"}, {"password", "x2"}, {"nickname", "Bob \xE5\xBC\xA0"}},
        {{"idx", 53}, {"id", "cid"}, {"password", "x3"}, {"nickname", "Cid"}},
    }));
    Preference::writeStringWithVal("myUsername", std::string("me"));
    Preference::writeStringWithVal("myPassword", std::string("pw-me-1"));
    // Numbers without a country code are read with this region: "138 0013 8000" goes out as
    // +8613800138000. updateISO() has to follow the write to see the new value.
    Preference::writeStringWithVal("iso", std::string("cn"));
    DQTelephony::sharedTelephony().updateISO();
    ui::Application::resetForTesting();
    RecentCallController::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  }
  // Workers are joined before the window is released, and what is still queued on the main loop
  // then runs while the server and the base fixture exist.
  void TearDown() override {
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    window.reset();
    platform::RunLoop::main().runPending();
    ContactsServerTest::TearDown();
  }
  // Joining first means that whatever the workers posted to the main loop is already queued when
  // the driver settles it.
  void settle() {
    DQService::sharedService().joinWorkers();
    driver.settle();
  }

  std::shared_ptr<ui::Window> window;
  ui::Driver driver;
};

TEST_F(HomeDevServer, TheAddressBookFindsItsUsersAndAddMakesAFriend) {
  std::filesystem::create_directories(AddressBookProvider::filePath().parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // page reads it. The cards cover a local number with blanks, an international one with
  // punctuation, the user's own and one without an account.
  std::ofstream(AddressBookProvider::filePath(), std::ios::binary)
      << VCardReader::writeCard("Ann", "138 0013 8000") << VCardReader::writeCard("Bob", "+1 (555) 010-0001")
      << VCardReader::writeCard("Myself", "13900000000") << VCardReader::writeCard("Nobody", "13700000000");
  AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
  auto root = std::make_shared<ui::ViewController>();
  auto nav = std::make_shared<ui::NavigationController>(root);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  auto page = std::make_shared<XDContactListViewController>();
  nav->pushViewController(page, false);
  ASSERT_TRUE(pumpUntil([&] { return !page->outcome().empty(); }));
  settle();
  EXPECT_EQ(page->outcome(), "matched");
  auto asked = requestsTo("iqueryusers_zuna.php");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].scheme, "https");
  EXPECT_EQ(asked[0].formNames(), std::vector<std::string>{"addr"});
  // One request carries the numbers in card order, stripped of blanks and punctuation: "+1 (555)
  // 010-0001" becomes +15550100001. The own number is sent as well.
  EXPECT_EQ(asked[0].field("addr"), "+8613800138000,+15550100001,+8613900000000,+8613700000000");
  // Four numbers went out but two rows remain: Nobody has no account, and the own number, though
  // registered, is not listed.
  ASSERT_EQ(page->dataArray().size(), 2u);
  EXPECT_EQ(page->dataArray()[0]->nickname(), "Ann Lee");
  EXPECT_EQ(page->dataArray()[1]->nickname(), "Bob \xE5\xBC\xA0");
  EXPECT_EQ(page->dataArray()[1]->address(), "+15550100001");
  EXPECT_FALSE(ProgressOverlay::overlayOn(nav->view().get()));
  EXPECT_TRUE(page->label().hidden());
  // Add on Ann's row.
  auto cell = std::dynamic_pointer_cast<ContactMatchCell>(page->tableView().cellForRowAtIndexPath({0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->addButton().currentTitle(), "Add");
  cell->addButton().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  // The request reaching the server does not mean its reply was handled, so settle() follows
  // before the button and the database are checked.
  ASSERT_TRUE(pumpUntil([&] { return !requestsTo("addbuddy_zuna.php").empty(); }));
  settle();
  EXPECT_EQ(cell->addButton().currentTitle(), "Added");
  EXPECT_FALSE(cell->addButton().isEnabled());
  EXPECT_TRUE(DBManager::sharedService().evdbm_getUser(51));
  bool greeted = false;
  // Adding also sends a message to 51; only the start of the recorded line is compared, so the
  // rest of the text may vary.
  for (const auto& line : rec.snapshot()) greeted = greeted || line.starts_with("send 51 Hi/`");
  EXPECT_TRUE(greeted);
  // The plain port does not answer the match.
  long plainStatus = 0;
  // The status stays 0 until one of the callbacks runs. Success is stored as 200, so a served
  // reply fails the comparison with 403 instead of leaving the wait hanging.
  HttpTool::postParamsSuccessFailure(
      "http://" + server.httpHost() + "/onair/iqueryusers_zuna.php", {{"addr", "+8613800138000"}},
      [&](const std::string&) { plainStatus = 200; }, [&](const HttpError& e) { plainStatus = e.status; });
  ASSERT_TRUE(pumpUntil([&] { return plainStatus != 0; }));
  EXPECT_EQ(plainStatus, 403);
  // Neither the numbers nor the reply reach the log.
  EXPECT_FALSE(logged("13800138000"));
  EXPECT_FALSE(logged("15550100001"));
  EXPECT_FALSE(logged("<fs>"));
}

TEST_F(HomeDevServer, ADamagedNicknameIsRepairedOnceWithoutThePassword) {
  // The Messages list and the newer recents list built on it; the users repaired by the first stay
  // repaired for the second (once per user and run).
  struct Case {
    const char* list;
    // Each case has its own pair of users, because a user repaired in the first round is not asked
    // about again in the second.
    int32_t damaged, plain;
    std::function<std::shared_ptr<RecentCallController>()> make;
  } cases[] = {
      {"RecentCallController", 61, 62, [] { return std::make_shared<RecentCallController>(); }},
      {"XDRecentCallViewController", 63, 64, [] { return std::make_shared<XDRecentCallViewController>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // The damaged name is expected to end up as the part before "<Z>", with its percent signs
    // kept. The plain name has percent signs too and must stay as it is.
    addUser(c.damaged, "a%b%c%d<Z>x");
    addUser(c.plain, "a%b%c");
    // Requests from the earlier round are still in the list, so the count is taken relative to it:
    // 0 in the first round, 1 in the second. Asking again about user 61 in the second round would
    // make the total 3 instead of 2.
    const size_t before = requestsTo("getuserinfo.php").size();
    auto page = c.make();
    auto nav = std::make_shared<ui::NavigationController>(page);
    auto other = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    auto tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({nav, other});
    window->setRootViewController(tabs);
    window->makeKeyAndVisible();
    ASSERT_TRUE(pumpUntil([&] { return requestsTo("getuserinfo.php").size() > before; }));
    ASSERT_TRUE(pumpUntil([&] {
      auto row = DBManager::sharedService().evdbm_getUser(c.damaged);
      return row && row->nickname == std::optional<std::string>("a%b%c%d");
    }));
    // Leaving the tab and coming back shows the list again, which must not cause another request.
    tabs->tapTab(1);
    tabs->tapTab(0);
    settle();
    auto posts = requestsTo("getuserinfo.php");
    ASSERT_EQ(posts.size(), before + 1);
    EXPECT_EQ(posts[before].scheme, "https");
    // The exact list of field names is what proves that no password is posted.
    EXPECT_EQ(posts[before].formNames(), (std::vector<std::string>{"idx", "id"}));
    EXPECT_EQ(posts[before].field("idx"), std::to_string(c.damaged));
    EXPECT_EQ(posts[before].field("id"), "me");
    EXPECT_EQ(DBManager::sharedService().evdbm_getUser(c.plain)->nickname, std::optional<std::string>("a%b%c"));
  }
  EXPECT_FALSE(logged("pw-me-1"));
  EXPECT_FALSE(logged("a%b%c%d"));
}

}  // namespace
