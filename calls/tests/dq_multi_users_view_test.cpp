// The conference roster: its items and names, who may be thrown out, and the "hangup.php"
// requests of a kick and of the host's end.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calls/dq_multi_users_view.h"
#include "calls/tests/call_fixture.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"
#include "ui/shared_alerts.h"

namespace {

// Drives the conference roster as a user would, inside a real window, with its back end replaced
// by one that only records the requests. A test fills the roster through update(), brings an item
// to the middle, taps it, answers the alert and then reads what landed in posts. The preferences
// written here and in the tests supply the host index, the own nickname and whether the user is a
// guest, so they decide both the names shown and the form that is sent.
class RosterTest : public calltest::CallFixture {
 protected:
  void SetUp() override {
    CallFixture::SetUp();
    ui::Application::resetForTesting();
    AllUsers::resetForTesting();
    Preference::writeIntWithVal("ChatroomHost", 1234);
    Preference::writeStringWithVal("myNickname", "Alice");
    page = std::make_shared<ui::ViewController>();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    window->setRootViewController(page);
    window->makeKeyAndVisible();
    roster = std::make_shared<DQMultiUsersView>(ui::Rect(0, 0, 375, 180));
    roster->setup();
    roster->setPresenter(page);
    page->view()->addSubview(roster);
    DQMultiUsersView::BackEnd backEnd;
    backEnd.post = [this](const std::string& url, const DQMultiUsersView::Form& form) { posts.emplace_back(url, form); };
    // Reads the member at call time, so a test can switch the server between cases without setting
    // the back end again.
    backEnd.server = [this] { return server; };
    roster->setBackEnd(std::move(backEnd));
    driver.settle();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the views go first, then the users and the application they worked
    // with, and the base fixture last.
    roster.reset();
    window.reset();
    page.reset();
    AllUsers::resetForTesting();
    ui::Application::resetForTesting();
    CallFixture::TearDown();
  }
  // Adds without looking for an existing index, so a second call with the same one leaves two
  // entries.
  static void knownUser(int32_t idx, const std::string& nickname) {
    DQLock::withUsers([&] {
      auto u = std::make_shared<ZunaUser>();
      u->setIdx(idx);
      u->setNickname(nickname);
      AllUsers::getList().push_back(u);
      return 0;
    });
  }
  // The member-list update of the call screen.
  void update(std::vector<std::string> users, std::vector<std::string> ids, std::vector<std::string> legs) {
    // The ids run parallel to the items, users first and then legs: with three users and one leg,
    // the leg is item 3 and its channel is the fourth id. The lists are replaced together before
    // the reload so that items and channels match.
    roster->removeAll();
    roster->setUsers(std::move(users));
    roster->setUuidList(std::move(ids));
    roster->setLandline(std::move(legs));
    roster->reloadData();
  }
  std::vector<std::string> uuidsPosted() const {
    std::vector<std::string> out;
    // The form is an ordered list and the channel id is its third field, after "room" and "ip".
    for (const auto& [url, form] : posts) out.push_back(form.at(2).second);
    return out;
  }

  std::shared_ptr<ui::ViewController> page;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<DQMultiUsersView> roster;
  std::optional<std::string> server = std::string("192.168.1.20");
  std::vector<std::pair<std::string, DQMultiUsersView::Form>> posts;
  ui::Driver driver;
};

TEST_F(RosterTest, ItemsAreTheUsersThenTheLegsNamedByTheirPickedEntries) {
  knownUser(1002, "Bob");
  // The 13 digits of "0044207946000" end in the 11 digits "44207946000", which is the first leg.
  // "5550104" names only the leg equal to it, although "12025550104" ends in the same digits.
  roster->setAddress(std::vector<nlohmann::json>{{{"name", "Mum"}, {"phonenum", "0044207946000"}},
                                                 {{"name", "Short"}, {"phonenum", "5550104"}}});
  // Three users and three legs give six items but only five ids; an item is listed and named even
  // without a channel.
  update({"1234", "1002", "1077"}, {"aa-1", "bb-2", "cc-3", "dd-4", "ee-5"},
         {"44207946000", "12025550104", "5550104"});
  ASSERT_EQ(roster->carousel()->numberOfItems(), 6);
  struct Case {
    int item;
    const char* name;
  };
  const Case cases[] = {
      {0, "Alice"},        // myself
      {1, "Bob"},          // a friend the list knows
      {2, "(*)"},          // a user the list does not know
      {3, "Mum"},          // the leg whose last 11 digits the picked number ends in
      {4, "12025550104"},  // a leg nobody picked: its number
      {5, "Short"},        // a picked number shorter than 11 digits equal to the leg
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // The label names the centred item, so each case scrolls before reading it.
    roster->carousel()->scrollToItemAtIndex(c.item);
    EXPECT_EQ(roster->nameLabel()->text(), c.name);
  }
  EXPECT_EQ(roster->nameLabel()->frame(), ui::Rect(20, 145, 375 - 40, 30));
  EXPECT_EQ(roster->carousel()->itemViewAtIndex(1)->frame().width(), 100);
}

TEST_F(RosterTest, TheHostKicksTheCentredChannelAGuestOnlyAPhoneLeg) {
  knownUser(1002, "Bob");
  struct Case {
    const char* name;
    bool guest;
    int item;
    std::vector<std::string> kicked;
    std::string ip;
  };
  const Case cases[] = {
      {"the host kicks a friend", false, 1, {"bb-2"}, "192.168.1.20"},
      {"the host kicks a phone leg", false, 3, {"pp-4"}, "192.168.1.20"},
      {"a user the list does not know", false, 2, {}, ""},
      {"a guest taps a friend", true, 1, {}, ""},
      {"a guest kicks a phone leg", true, 3, {"pp-4"}, "10.1.2.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posts.clear();
    Preference::writeBoolWithVal("incomingChatroom", c.guest);
    // A guest's requests name the server of the room it joined.
    server = c.guest ? std::string("10.1.2.3") : std::string("192.168.1.20");
    update({"1234", "1002", "1077"}, {"aa-1", "bb-2", "cc-3", "pp-4"}, {"12025550104"});
    // Only the centred item answers a tap with the alert, so the item is centred and the driver
    // settled first.
    roster->carousel()->scrollToItemAtIndex(c.item);
    driver.settle();
    roster->carousel()->tapItemAtIndex(c.item);
    driver.settle();
    if (!c.kicked.empty()) {
      auto sheet = driver.visibleAlert();
      ASSERT_TRUE(sheet);
      EXPECT_EQ(sheet->alertTitle(), ui::localizedText("KICK"));
      ASSERT_TRUE(driver.chooseAlertAction("YES"));
    } else {
      EXPECT_FALSE(driver.visibleAlert());
    }
    EXPECT_EQ(uuidsPosted(), c.kicked);
    for (const auto& [url, form] : posts) {
      EXPECT_EQ(url.substr(0, 8), "https://");
      // 37 is the length of the path, so the end of the address is compared whatever host stands
      // before it.
      EXPECT_EQ(url.substr(url.size() - 37), "/onair/conference/customer/hangup.php");
      // The comparison covers field order too. The room is the host index padded to seven digits,
      // 1234 becoming "0001234".
      EXPECT_EQ(form, (DQMultiUsersView::Form{{"room", "0001234"},
                                               {"ip", c.ip},
                                               {"uuid", c.kicked[0]},
                                               {"id", "1234"},
                                               {"password", "pw-alice-1"}}));
    }
  }
  EXPECT_EQ(logs.find("pw-alice-1"), std::string::npos) << "the password stays out of the log";
}

TEST_F(RosterTest, OnlyTheCentredItemReactsAndAKickWithoutAChannelSendsNothing) {
  knownUser(1002, "Bob");
  // One id for two users: item 0 has the channel "aa-1" and item 1 has none.
  update({"1234", "1002"}, {"aa-1"}, {});
  roster->carousel()->scrollToItemAtIndex(0);
  driver.settle();
  roster->carousel()->tapItemAtIndex(1);  // only brought to the middle
  driver.settle();
  EXPECT_FALSE(driver.visibleAlert());
  roster->carousel()->tapItemAtIndex(1);  // now the centred one
  driver.settle();
  ASSERT_TRUE(driver.visibleAlert());
  ASSERT_TRUE(driver.chooseAlertAction("Cancel"));
  roster->carousel()->scrollToItemAtIndex(1);
  // Calls the kick directly, without the alert; the empty posts below thus cover both the
  // cancelled alert and the missing id.
  roster->kick();  // item 1 has no channel id
  EXPECT_TRUE(posts.empty());
}

TEST_F(RosterTest, HangingUpAllNeedsTwoChannelsAndSendsOnePerChannel) {
  struct Case {
    std::vector<std::string> ids;
    size_t posts;
  };
  for (const Case& c : {Case{{}, 0}, Case{{"aa-1"}, 0}, Case{{"aa-1", "bb-2", "pp-3"}, 3}}) {
    SCOPED_TRACE(c.ids.size());
    posts.clear();
    // Users and legs stay the same in each case, so only the number of ids decides whether
    // anything is sent.
    update({"1234", "1002"}, c.ids, {"12025550104"});
    roster->hangUpAllUser();
    // The requests follow the order of the ids, starting with the channel of the first user.
    EXPECT_EQ(uuidsPosted(), c.posts ? c.ids : std::vector<std::string>{});
    // The count is logged even when nothing is sent. The log is not cleared between cases, but the
    // counts 0, 1 and 3 differ, so an earlier line cannot satisfy a later case.
    EXPECT_NE(logs.find("temp " + std::to_string(c.ids.size())), std::string::npos);
  }
  // Host index 42: the room field is its seven digits.
  Preference::writeIntWithVal("ChatroomHost", 42);
  // The roster still holds the last case's three ids, so no new update is needed; the changed host
  // index shows up in the next requests.
  posts.clear();
  roster->hangUpAllUser();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts[0].second[0], (std::pair<std::string, std::string>{"room", "0000042"}));
}

}  // namespace
