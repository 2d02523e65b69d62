// The call tab: its flash buttons (circle, growth, the action after the flash, the touch guard
// between the two), the pages they open, and the conference start from the picker's picks:
// the room, the settings, the invitations 0.25 s apart and their text, phone legs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "paidcalls/conference_start.h"
#include "paidcalls/placeholders.h"
#include "paidcalls/tests/paid_ui_fixture.h"
#include "paidcalls/xd_call_controller.h"
#include "paidcalls/xd_flash_button.h"
#include "platform/device.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"

namespace {

using std::chrono::milliseconds;

// ---- the flash button ----

class FlashButtonTest : public PaidUiTest {};

// The radius is the smaller of 20 and half the shorter side, so a flat button gets a circle that
// fits its height. 300 x 200 has a half side of 100 and is capped at 20, giving 300 / 20 + 0.5 =
// 15.5; 300 x 30 gives 15 and 300 / 15 + 0.5 = 20.5. These values are exact in a double, so plain
// equality holds.
TEST_F(FlashButtonTest, TheCircleTakesTheSmallerOf20AndHalfTheShortSide) {
  struct Case {
    double w, h, radius, scale;
  };
  // scale = longer side / radius + 0.5
  for (const Case& c : {Case{300, 200, 20, 15.5}, Case{300, 30, 15, 20.5}, Case{40, 40, 20, 2.5}}) {
    SCOPED_TRACE(c.h);
    auto b = std::make_shared<XDFlashButton>(ui::Rect(0, 0, c.w, c.h));
    // didTap is called directly, with no page or driver, and the clock is not moved, so the circle
    // is still there to inspect.
    b->didTap(ui::Point{50, 10});
    EXPECT_EQ(b->radius(), c.radius);
    EXPECT_EQ(b->scale(), c.scale);
    ASSERT_NE(b->circle(), nullptr);
    // The circle is centred on the touch and not on the button: radius 20 at (50, 10) gives (30,
    // -10, 40, 40), reaching above the button's top edge. The growth sits in the transform alone,
    // so the frame keeps its unscaled size.
    EXPECT_EQ(b->circle()->frame(), ui::Rect(50 - c.radius, 10 - c.radius, 2 * c.radius, 2 * c.radius));
    EXPECT_EQ(b->circle()->transform().scale, c.scale);
    EXPECT_EQ(b->circle()->backgroundColor(), ui::Color::white()) << "white when no colour is set";
  }
}

// A tap detaches the button's tap recognition, and the end of the 500 ms flash runs the click
// block, removes the circle and attaches the tap again.
TEST_F(FlashButtonTest, TheActionRunsOnceAfterTheFlashAndASecondTapIsIgnored) {
  auto root = std::make_shared<ui::ViewController>();
  show(root);
  auto b = std::make_shared<XDFlashButton>(ui::Rect(10, 74, 300, 200));
  b->setAccessibilityIdentifier("flash");
  b->setText("Go there");
  root->view()->addSubview(b);
  int runs = 0;
  b->setClickBlock([&] { ++runs; });
  std::vector<std::string> posted;
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observer is declared after the vector it fills, so it is destroyed first when the test
  // ends.
  platform::ScopedObserver o(center, center.addObserver("removeGesture", [&](const platform::Notification& n) {
    posted.push_back(n.userInfo.value("textOne", std::string()));
  }));
  ASSERT_TRUE(driver.tap("flash"));
  EXPECT_FALSE(b->tapAttached());
  EXPECT_FALSE(driver.tap("flash")) << "no tap during the flash";
  // 499 ms and then 1 ms bracket the end of the flash: nothing may run at 499, everything must
  // have happened at 500.
  advance(milliseconds(499));
  EXPECT_EQ(runs, 0);
  EXPECT_NE(b->circle(), nullptr);
  advance(milliseconds(1));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(b->circle(), nullptr);
  EXPECT_TRUE(b->tapAttached());
  EXPECT_TRUE(b->flag());
  // One entry for two tap attempts: the refused tap posts nothing, and the text posted is the
  // button's own.
  EXPECT_EQ(posted, (std::vector<std::string>{"Go there"}));
}

// ---- the call tab ----

struct Invitation {
  int32_t peer;
  std::string text;
  // Milliseconds since the fixture's start on the test clock, so expected times can be written as
  // 0, 250, 500.
  int64_t atMs;
  // The defaulted comparison lets a test compare the whole list of sent invitations, with peers,
  // texts, times and order, in one expectation.
  bool operator==(const Invitation&) const = default;
};

// Replaces the conference start's hooks with recorders, so a pick handed to the page ends up in
// screens, screenFriends, legNumbers and sent instead of opening a call. The hooks are global and
// capture this, so they must not outlive the fixture.
class CallTabTest : public PaidPadTest {
 protected:
  void SetUp() override {
    PaidPadTest::SetUp();
    Preference::writeIntWithVal("myIDX", 42);
    Preference::writeStringWithVal("myConferenceServerAddress", "192.168.1.20");
    Preference::writeStringWithVal("newServer", "video.test:8443");
    auto& h = ConferenceStartHooks::get();
    // Clears every hook first, so none set earlier stays beside the ones assigned below.
    h = {};
    // Reads the member at call time, which lets a test withdraw the microphone after SetUp.
    h.microphoneGranted = [this] { return microphone; };
    // Opening the screen also marks the conference as running, which is what sends later numbers
    // to addPhoneLegs. Both hooks append to legNumbers, so only the size of screens tells a new
    // call from an added leg.
    h.openCallScreen = [this](const std::string& room, const std::vector<int32_t>& friends,
                              const std::vector<nlohmann::json>& legs) {
      screens.push_back(room);
      screenFriends = friends;
      for (const auto& l : legs) legNumbers.push_back(l["phonenum"]);
      running = true;
    };
    h.conferenceRunning = [this] { return running; };
    h.addPhoneLegs = [this](const std::vector<nlohmann::json>& legs) {
      for (const auto& l : legs) legNumbers.push_back(l["phonenum"]);
    };
    h.send200 = [this](int32_t peer, const std::string& text) {
      sent.push_back({peer, text, std::chrono::duration_cast<milliseconds>(clock->monotonic() - start).count()});
    };
    start = clock->monotonic();
    platform::Log::setCaptureForTesting(&logs);
  }
  // The log pointer and the hooks refer to members of this fixture, so both are dropped before it
  // is destroyed.
  void TearDown() override {
    platform::Log::setCaptureForTesting(nullptr);
    page.reset();
    ConferenceStartHooks::get() = {};
    PaidPadTest::TearDown();
  }
  // Each call replaces the page with a new one, so a test looping over cases starts every case on
  // a fresh tab.
  void openTab() {
    page = std::make_shared<XDCallController>();
    show(page);
  }
  // The expected text: server and host are the hex fields, parted by blank lines, and the last
  // part starts with the "newServer" setting from SetUp.
  std::string invitation(const std::string& server, const std::string& host) const {
    return ":-) Call u? :-)\n\n" + server + "\n\n" + host + "\n\nvideo.test:8443/`0";
  }

  bool microphone = true, running = false;
  std::vector<std::string> screens, legNumbers;
  std::vector<int32_t> screenFriends;
  std::vector<Invitation> sent;
  platform::MonoTime start;
  std::string logs;
  std::shared_ptr<XDCallController> page;
};

// The buttons share the view's height less 143: 74 above the first, 10 between them and 59 below
// the second. With a height of 743 each is 300 high, at 74 to 374 and 384 to 684.
TEST_F(CallTabTest, ThePhoneButtonsFillThePageAndOpenThePickerAndThePad) {
  openTab();
  const double w = page->view()->bounds().width(), h = (page->view()->bounds().height() - 143) / 2;
  EXPECT_EQ(page->innerFlashButton()->frame(), ui::Rect(10, 74, w - 20, h));
  EXPECT_EQ(page->innerFlashButton1()->frame(), ui::Rect(10, h + 84, w - 20, h));
  EXPECT_EQ(page->innerFlashButton()->text(), ui::localizedText("video Conferencing"));
  ASSERT_TRUE(page->navigationItem().rightBarButtonItem());

  ASSERT_TRUE(driver.tap("conferenceBtn"));
  advance(milliseconds(500));
  auto picker = page->conferencePage();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(nav->viewControllers().back(), picker);
  EXPECT_EQ(picker->limit(), 9);
  EXPECT_EQ(picker->fromBoard(), 1);

  // Going back comes before the second tap because the first flash took the other button's taps
  // away until the tab shows again.
  ASSERT_TRUE(driver.back());
  ASSERT_TRUE(driver.tap("globalCallBtn"));
  advance(milliseconds(500));
  ASSERT_NE(page->zunaCall(), nullptr);
  EXPECT_TRUE(page->zunaCall()->isZunaCall());
  EXPECT_EQ(nav->viewControllers().back(), page->zunaCall());
}

TEST_F(CallTabTest, TheNavigationBarsAddButtonOpensTheAddFriendMenu) {
  openTab();
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  auto add = driver.findAs<ui::Button>("+");
  ASSERT_NE(add, nullptr) << driver.dump();
  ASSERT_TRUE(driver.tapView(*add)) << driver.lastError();
  // The menu is pushed at once, with no clock advance, since this button has no flash to wait for.
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_EQ(nav->viewControllers().back()->kind(), "XDSearchViewController");
  EXPECT_EQ(page->conferencePage(), nullptr) << "neither flash button's page opened";
  EXPECT_EQ(page->zunaCall(), nullptr);
  // Back on the tab, both buttons still take taps.
  ASSERT_TRUE(driver.back());
  EXPECT_TRUE(page->innerFlashButton()->tapAttached());
  EXPECT_TRUE(page->innerFlashButton1()->tapAttached());
}

TEST_F(CallTabTest, WhileOneButtonFlashesTheOtherTakesNoTapUntilThePageShowsAgain) {
  openTab();
  ASSERT_TRUE(driver.tap("conferenceBtn"));
  // The clock has not moved since the first tap, so this one falls within the flash.
  EXPECT_FALSE(driver.tap("globalCallBtn"));
  EXPECT_FALSE(page->innerFlashButton1()->tapAttached());
  advance(milliseconds(500));
  // The refused tap is dropped, not queued: its page does not open once the flash is over.
  EXPECT_EQ(page->zunaCall(), nullptr);
  ASSERT_TRUE(driver.back());
  EXPECT_TRUE(page->innerFlashButton1()->tapAttached()) << "given back when the page appears";
  ASSERT_TRUE(driver.tap("globalCallBtn"));
  EXPECT_FALSE(page->innerFlashButton()->tapAttached());
}

// The picks are deliberately unsorted, so sending in numeric order would fail.
TEST_F(CallTabTest, PickedFriendsAreInvitedAQuarterSecondApartInTheirOrder) {
  openTab();
  page->returnPickedUsersAddressBook(std::vector<int32_t>{1003, 1001, 1002}, std::nullopt);
  // The room is "1007" followed by the user's index padded to seven digits: 42 becomes 0000042.
  EXPECT_EQ(screens, (std::vector<std::string>{"10070000042"}));
  EXPECT_EQ(screenFriends, (std::vector<int32_t>{1003, 1001, 1002}));
  EXPECT_FALSE(Preference::readBool("incomingChatroom"));
  EXPECT_EQ(Preference::readInt("ChatroomHost"), 42);
  // 600 ms covers the sends at 0, 250 and 500 and stops short of a fourth slot at 750.
  advance(milliseconds(600));
  const std::string text = invitation("1401a8c0", "2a");
  EXPECT_EQ(sent, (std::vector<Invitation>{{1003, text, 0}, {1001, text, 250}, {1002, text, 500}}));
  EXPECT_EQ(page->pendingInvitations(), 0u);
}

TEST_F(CallTabTest, RoomAndInvitationFieldsFollowTheSettings) {
  struct Case {
    const char* name;
    int64_t me;
    const char* server;
    std::string room, field1, field2;
    bool logged;
  };
  const Case cases[] = {
      {"a short index", 42, "192.168.1.20", "10070000042", "1401a8c0", "2a", false},
      {"a seven-digit index", 1234567, "10.0.0.1", "10071234567", "100000a", "12d687", false},
      {"a port is dropped", 1001, "10.0.0.1:5070", "10070001001", "100000a", "3e9", false},
      {"a host name names no server", 1001, "conference.example", "10070001001", "", "3e9", true},
      {"an unset address", 1001, "", "10070001001", "", "3e9", true},
      {"five octets", 1001, "1.2.3.4.5", "10070001001", "", "3e9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    screens.clear();
    logs.clear();
    // Resets the time origin along with the recorders; running stays true after the first case,
    // and picked friends open a screen all the same.
    start = clock->monotonic();
    Preference::writeIntWithVal("myIDX", c.me);
    Preference::writeStringWithVal("myConferenceServerAddress", std::string(c.server));
    openTab();
    page->returnPickedUsersAddressBook(std::vector<int32_t>{1003}, std::nullopt);
    advance(milliseconds(1));
    EXPECT_EQ(screens, (std::vector<std::string>{c.room}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, invitation(c.field1, c.field2));
    // Compared with the flag both ways, so a valid address must also leave the log without this
    // message.
    EXPECT_EQ(logs.find("not a dotted IPv4 address") != std::string::npos, c.logged);
  }
}

TEST_F(CallTabTest, NumbersAloneStartAConferenceWithPhoneLegsAndNoInvitation) {
  openTab();
  // An absent friends list is nullopt, and the legs arrive through openCallScreen because no
  // conference is running yet.
  page->returnPickedUsersAddressBook(std::nullopt, std::vector<nlohmann::json>{{{"name", "Mum"}, {"phonenum", "0911"}}});
  advance(milliseconds(1000));
  EXPECT_EQ(screens.size(), 1u);
  EXPECT_EQ(legNumbers, (std::vector<std::string>{"0911"}));
  EXPECT_TRUE(sent.empty());
}

TEST_F(CallTabTest, NumbersAfterFriendsJoinTheRunningConferenceInsteadOfASecondCall) {
  openTab();
  // The picker's Go: friends, then numbers.
  page->returnPickedUsersAddressBook(std::vector<int32_t>{1003}, std::nullopt);
  // running is true by now, so the number goes through addPhoneLegs and screens stays at one.
  page->returnPickedUsersAddressBook(std::nullopt, std::vector<nlohmann::json>{{{"name", "Mum"}, {"phonenum", "0911"}}});
  EXPECT_EQ(screens.size(), 1u);
  EXPECT_EQ(legNumbers, (std::vector<std::string>{"0911"}));
  // Once that call ended, numbers start a new one.
  running = false;
  page->returnPickedUsersAddressBook(std::nullopt, std::vector<nlohmann::json>{{{"phonenum", "0922"}}});
  EXPECT_EQ(screens.size(), 2u);
}

TEST_F(CallTabTest, NothingPickedOrNoMicrophoneStartsNothing) {
  openTab();
  // Seeded with values a start would overwrite (false and 42), so finding them unchanged shows
  // that the settings were not touched.
  Preference::writeBoolWithVal("incomingChatroom", true);
  Preference::writeIntWithVal("ChatroomHost", 7);
  // Present but empty lists, which count as nothing picked just as nullopt does.
  page->returnPickedUsersAddressBook(std::vector<int32_t>{}, std::nullopt);
  page->returnPickedUsersAddressBook(std::nullopt, std::vector<nlohmann::json>{});
  microphone = false;
  page->returnPickedUsersAddressBook(std::vector<int32_t>{1003}, std::nullopt);
  advance(milliseconds(1000));
  EXPECT_TRUE(screens.empty());
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(Preference::readBool("incomingChatroom"));
  EXPECT_EQ(Preference::readInt("ChatroomHost"), 7);
}

TEST_F(CallTabTest, TheRightPaneIsForTabletsOnly) {
  platform::Device::setState(platform::Device::phone());
  // Caught by hand instead of with a throw macro, so that both the message and the name can be
  // checked.
  try {
    RightTabBarViewController pane;
    FAIL() << "made on a phone";
  } catch (const PadOnlyError& e) {
    EXPECT_STREQ(e.what(), "pad only");
    EXPECT_STREQ(e.name(), "pad only");
  }
  platform::Device::setState(platform::Device::tablet());
  auto pane = std::make_shared<RightTabBarViewController>();
  ASSERT_NE(pane->callController(), nullptr);
  EXPECT_EQ(pane->viewControllers().at(1), pane->callController());
  // The device state is set through a static call and outlasts the pane, so it is put back to a
  // phone.
  platform::Device::setState(platform::Device::phone());
}

TEST_F(CallTabTest, TheRightPanesThirdPageIsTheRadioPageMadeByItsClassName) {
  platform::Device::setState(platform::Device::tablet());
  // Without a maker (or when it makes nothing) the third page is the placeholder.
  for (bool makesNone : {false, true}) {
    if (makesNone) RightTabBarViewController::setRadioPageMaker([] { return nullptr; });
    auto pane = std::make_shared<RightTabBarViewController>();
    ASSERT_EQ(pane->viewControllers().size(), 5u);
    EXPECT_EQ(pane->viewControllers()[2]->title(), "Radio");
  }
  auto radio = std::make_shared<ui::ViewController>();
  // The maker hands out one shared instance, so the third page can be checked by identity.
  RightTabBarViewController::setRadioPageMaker([radio] { return radio; });
  auto pane = std::make_shared<RightTabBarViewController>();
  const auto& pages = pane->viewControllers();
  ASSERT_EQ(pages.size(), 5u);
  EXPECT_TRUE(std::dynamic_pointer_cast<UserPagePadController>(pages[0]));
  EXPECT_EQ(pages[1], pane->callController());
  EXPECT_EQ(pages[2], radio);
  EXPECT_EQ(pages[4], pane->albumPage());
  // The maker is static and its capture keeps the radio page alive, so it is cleared for the tests
  // that follow.
  RightTabBarViewController::setRadioPageMaker(nullptr);
  platform::Device::setState(platform::Device::phone());
}

}  // namespace
