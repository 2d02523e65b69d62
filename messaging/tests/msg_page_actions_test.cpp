// The chat page's actions through a double of the call road, on a manual clock: calls, the
// conference and its invitations, the location alerts and their answers, the in-call notice.
#include <algorithm>

#include "messaging/mq_album_table_view_controller.h"
#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "platform/device.h"
#include "service/tests/receive_test_support.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"

namespace chat_actions {

using namespace std::chrono;

constexpr int32_t kPeer = 1002;

class ChatPageActions : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    clock->setWall(system_clock::time_point(seconds(1700000000)));
    ChatCalls c;
    c.startService = [this](int mode) { calls.push_back("startService " + std::to_string(mode)); };
    c.launchCallingBoard = [this](const ChatCallScreen& s) {
      calls.push_back("screen " + std::to_string(s.currentIdx) + " " + std::to_string(s.direction) + " " + s.phoneNumber +
                      (s.isCallPC ? " pc" : ""));
      invitees.push_back(s.invitees);
    };
    c.makeCall = [this](int32_t idx) { calls.push_back("makeCall " + std::to_string(idx)); };
    c.makeWebCall = [this](const std::string& room) { calls.push_back("makeWebCall " + room); };
    c.setUseVideoCall = [this](bool v) { calls.push_back(std::string("video ") + (v ? "on" : "off")); };
    MsgPageOpeners o;
    o.calls = c;
    o.makePage = [this](const std::string& name, int32_t, int32_t, const std::vector<std::string>&) {
      pages.push_back(name);
      return ui::ViewControllerPtr();
    };
    MsgPageOpeners::set(o);
    Preference::writeStringWithVal("myConferenceServerAddress", "10.1.2.3:8080");
  }
  void TearDown() override {
    settle();
    GRAlertView::CheckLastAlertView();
    MsgPageOpeners::set({});
    page.reset();
    ReceiveTest::TearDown();
  }
  void settle() {
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    platform::RunLoop::main().runPending();
  }
  std::shared_ptr<MsgPageBoard> open(int32_t idx) {
    auto p = std::make_shared<MsgPageBoard>();
    p->setCurrentUserIdx(idx);
    p->loadViewIfNeeded();
    settle();
    return p;
  }
  std::vector<std::string> alertButtons() {
    auto a = GRAlertView::current();
    return a ? a->buttonTitles() : std::vector<std::string>{};
  }
  std::string alertInfo() {
    auto a = GRAlertView::current();
    return a ? a->info() : std::string();
  }
  std::vector<std::string> calls, pages;
  std::vector<std::vector<int32_t>> invitees;  // of each call screen
  std::shared_ptr<MsgPageBoard> page;
};

TEST_F(ChatPageActions, AVoiceCallStartsModeZeroAndCallsThePeer) {
  addUser(kPeer, "peer");
  page = open(kPeer);
  page->onAction(12);
  EXPECT_TRUE(MsgPageBoard::voiceCallFromChat());
  EXPECT_EQ(calls, (std::vector<std::string>{"startService 0", "screen 1002 2 ", "makeCall 1002"}));
  page->onAction(2);
  EXPECT_FALSE(MsgPageBoard::voiceCallFromChat());
  EXPECT_EQ(alertInfo(), "Media");
  EXPECT_EQ(alertButtons().size(), 5u);  // Cancel and the four pickers
  page->alertViewClickedButtonAtIndex("Media", 1);
  EXPECT_TRUE(pages.empty()) << "the album list is no page of another screen";
  // With no navigation of its own the page presents the list in one.
  auto albums = std::dynamic_pointer_cast<ui::NavigationController>(page->presentedViewController());
  ASSERT_TRUE(albums);
  ASSERT_TRUE(page->albumList());
  EXPECT_EQ(albums->topViewController(), page->albumList());
  albums->dismiss(false);
  page->onAction(8);
  page->onAction(20);
  page->onAction(22);
  EXPECT_EQ(pages, (std::vector<std::string>{"FileManagerBoard", "XDHomeGuardController", "XDLightSensorController"}));
}

TEST_F(ChatPageActions, AGroupCallInvitesEachMemberAQuarterSecondApart) {
  const int32_t group = 9;
  addGroup(group, "club", {1001, 1002, 1003, 1004}, 1001);
  page = open(100000000 + group);
  ASSERT_EQ(page->groupMembers().size(), 4u);
  page->onAction(12);
  // Own index 0x4d2 = 1234: room "1007" + 7 digits.
  EXPECT_EQ(calls, (std::vector<std::string>{"startService 3", "screen 100000009 2 10070001234", "makeWebCall 10070001234"}));
  EXPECT_EQ(Preference::readInt("ChatroomHost"), 1234);
  // 10.1.2.3 in reverse byte order, the own index in hex, the row mark of row 0.
  const std::string text = ":-) Call u? :-)\n\n302010a\n\n4d2/`0";
  auto invitations = [&] {
    size_t n = 0;
    for (int32_t m : {1001, 1002, 1003, 1004}) n += rec.count("send " + std::to_string(m) + " " + text);
    return n;
  };
  settle();
  EXPECT_EQ(invitations(), 1u);
  for (size_t expected : {2u, 3u, 4u}) {
    platform::RunLoop::main().advance(milliseconds(249));
    settle();
    EXPECT_EQ(invitations(), expected - 1);
    platform::RunLoop::main().advance(milliseconds(1));
    settle();
    EXPECT_EQ(invitations(), expected);
  }
}

// The group start is the conference start of everyone who starts one with friends: the screen
// awaits the invitees, and a broadcast is one only when asked for, never left over from before.
TEST_F(ChatPageActions, TheConferenceStartInvitesAndAwaitsItsFriends) {
  const int32_t group = 9;
  addGroup(group, "club", {1002, 1003}, 1002);
  struct Case {
    const char* name;
    bool fromGroupPage, broadcast;
    const char* head;
  };
  const Case cases[] = {
      {"a group page's call, after a broadcast", true, true, ":-) Call u? :-)"},
      {"friends named, plain", false, false, ":-) Call u? :-)"},
      {"friends named, broadcast", false, true, ":-) Call u? :-)broadcast!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    invitees.clear();
    // 10.1.2.3 in reverse byte order, the own index 1234 in hex, the row mark of row 0.
    const std::string text = std::string(c.head) + "\n\n302010a\n\n4d2/`0";
    const size_t before = rec.count("send 1002 " + text) + rec.count("send 1003 " + text);
    Preference::writeBoolWithVal("conferenceBroadcast", c.broadcast);
    if (c.fromGroupPage) {
      page = open(100000000 + group);
      page->onAction(12);
    } else {
      MsgPageBoard::startConference(0, {1003, 1002});
    }
    const std::string screen = c.fromGroupPage ? "screen 100000009 2 10070001234" : "screen 0 2 10070001234";
    EXPECT_EQ(calls, (std::vector<std::string>{"startService 3", screen, "makeWebCall 10070001234"}));
    ASSERT_EQ(invitees.size(), 1u);
    std::vector<int32_t> awaited = invitees[0];
    std::sort(awaited.begin(), awaited.end());
    EXPECT_EQ(awaited, (std::vector<int32_t>{1002, 1003}));
    settle();
    platform::RunLoop::main().advance(milliseconds(250));
    settle();
    EXPECT_EQ(rec.count("send 1002 " + text) + rec.count("send 1003 " + text), before + 2);
    EXPECT_EQ(rec.count("send 1002 " + text), rec.count("send 1003 " + text));
    page.reset();
  }
}

TEST_F(ChatPageActions, AVideoCallToADesktopPeerIsAOneInvitationConference) {
  struct Case {
    int presence;
    std::vector<std::string> calls;
    size_t invitations;
  };
  const Case cases[] = {
      {5, {"startService 3", "screen 1002 2 10070001234 pc", "makeWebCall 10070001234"}, 1},
      {3, {"startService 0", "video on", "screen 1002 2 ", "makeCall 1002"}, 0},
  };
  addUser(kPeer, "peer");
  for (const auto& c : cases) {
    calls.clear();
    DQLock::withUsers([&] { AllUsers::getUser(kPeer)->setStatus(c.presence); });
    page = open(kPeer);
    const size_t before = rec.snapshot().size();
    page->onAction(14);
    settle();
    EXPECT_EQ(calls, c.calls) << c.presence;
    size_t sent = 0;
    auto all = rec.snapshot();
    for (size_t i = before; i < all.size(); ++i) sent += all[i].rfind("send 1002 :-) Call u?", 0) == 0;
    EXPECT_EQ(sent, c.invitations) << c.presence;
    EXPECT_TRUE(Preference::readBool("oneByOne"));
    page.reset();
  }
}

TEST_F(ChatPageActions, DuringACallTheVoiceMemoButtonOnlyTellsWhy) {
  addUser(kPeer, "peer");
  page = open(kPeer);
  page->onAction(80);
  EXPECT_EQ(page->lastAlert(), "温馨提示");
  EXPECT_FALSE(page->recorderOpen());
  EXPECT_TRUE(pages.empty());
  EXPECT_TRUE(calls.empty());
}

TEST_F(ChatPageActions, TheLocationAlertAndItsAnswers) {
  addUser(kPeer, "peer");
  page = open(kPeer);
  page->onAction(10);
  EXPECT_EQ(alertButtons(), (std::vector<std::string>{ui::localizedText("Cancel"), ui::localizedText("Location"),
                                                      ui::localizedText("Locate")}));
  // A group page has no Locate.
  addGroup(4, "g", {1001}, 1001);
  auto group = open(100000004);
  group->onAction(10);
  EXPECT_EQ(alertButtons().size(), 2u);
  // Sending one's own place: only a pressed Yes sends it.
  Preference::writeIntWithVal("latitude", 39900000);
  Preference::writeIntWithVal("longitude", 116400000);
  struct Case {
    int button;
    bool sent;
  };
  for (const Case c : {Case{0, false}, Case{GRAlertView::kDismissed, false}, Case{1, true}}) {
    const size_t before = rowsOf(kPeer).size();
    page->alertViewClickedButtonAtIndex("SendLocation", c.button);
    settle();
    EXPECT_EQ(rowsOf(kPeer).size(), before + (c.sent ? 1 : 0)) << c.button;
  }
  EXPECT_EQ(contentOf(rowsOf(kPeer)[0]), "here I am (39.900000, 116.400000)");
  // Asking the peer to share: "Yes" is button 0; Cancel and a replaced alert send nothing.
  for (int button : {1, GRAlertView::kDismissed}) page->alertViewClickedButtonAtIndex("LocationSharing", button);
  EXPECT_EQ(rec.count("send 1002 [<LOCATIONSHARING>]"), 0u);
  page->alertViewClickedButtonAtIndex("LocationSharing", 0);
  EXPECT_EQ(rec.count("send 1002 [<LOCATIONSHARING>]"), 1u);
}

TEST_F(ChatPageActions, LocateAsksUnlessTheSharingRuns) {
  addUser(kPeer, "peer");
  page = open(kPeer);
  const auto now = platform::Clock::current().now();
  struct Case {
    std::optional<system_clock::duration> expires;
    bool asks;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {-seconds(10), true},
      {hours(48), true},
      {hours(1), false},
  };
  for (const auto& c : cases) {
    GRAlertView::CheckLastAlertView();
    Preference::writeDateWithVal("EXPIRES_3ea", c.expires ? std::optional(now + *c.expires) : std::nullopt);
    page->alertViewClickedButtonAtIndex("Location", 2);
    EXPECT_EQ(alertInfo() == "LocationSharing", c.asks);
  }
}

}  // namespace chat_actions

namespace chat_actions {

// With the camera refused, the media sheet and the video calls stop at the platform's alert;
// allowed, they go on. The voice call needs no camera.
TEST_F(ChatPageActions, ARefusedCameraStopsTheMediaSheetAndVideoCallsAtItsAlert) {
  bool refused = true;
  ChatCalls c = MsgPageOpeners::get().calls;
  c.cameraAccessRefused = [&refused] { return refused; };
  MsgPageOpeners o = MsgPageOpeners::get();
  o.calls = c;
  MsgPageOpeners::set(o);
  addUser(kPeer, "peer");
  struct Case {
    int code;
    int presence;
    bool refused;
    std::string alert;                 // the platform alert's title, or the shared alert's tag
    std::vector<std::string> calls;
  };
  const std::string camera = "Do not have authorized the use of the camera";
  const Case cases[] = {
      {2, 3, true, camera, {}},
      {14, 3, true, camera, {}},
      {14, 5, true, camera, {}},
      {12, 3, true, "", {"startService 0", "screen 1002 2 ", "makeCall 1002"}},
      {2, 3, false, "Media", {}},
      {14, 3, false, "", {"startService 0", "video on", "screen 1002 2 ", "makeCall 1002"}},
      {14, 5, false, "", {"startService 3", "screen 1002 2 10070001234 pc", "makeWebCall 10070001234"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.code) + " presence " + std::to_string(k.presence) + (k.refused ? " refused" : ""));
    refused = k.refused;
    calls.clear();
    DQLock::withUsers([&] { AllUsers::getUser(kPeer)->setStatus(k.presence); });
    page = open(kPeer);
    page->onAction(k.code);
    settle();
    EXPECT_EQ(calls, k.calls);
    if (k.alert == camera) {
      EXPECT_EQ(page->lastAlert(), camera);
      EXPECT_TRUE(alertInfo().empty());
    } else {
      EXPECT_NE(page->lastAlert(), camera);
      EXPECT_EQ(alertInfo(), k.alert);
    }
    GRAlertView::CheckLastAlertView();
    page.reset();
  }
}

// A pop-up that counts how often it was asked to play its queue.
class CountingPopUp : public DQWTView {
 public:
  using DQWTView::DQWTView;
  void consumeQueue() override { ++queuePlays; }
  int queuePlays = 0;
};

// The walkie-talkie pop-up on the chat page: where it sits on a phone (the page's overlay window)
// and on a tablet (the page's own view), that asking again plays the open one's queue, and that
// its quitting drops it and the window.
TEST_F(ChatPageActions, TheWalkieTalkiePopUpSitsOnThePageAndGoesWhenItQuits) {
  struct Case {
    bool tablet;
    ui::Rect screen;
    ui::Rect frame;  // worked out from the screen: phone full width x 300 at the bottom;
                     // tablet 320 less than the width x 400, its top 450 above the bottom
  };
  const Case cases[] = {
      {false, ui::Rect(0, 0, 375, 667), ui::Rect(0, 367, 375, 300)},
      {true, ui::Rect(0, 0, 1024, 768), ui::Rect(0, 318, 704, 400)},
  };
  std::vector<std::shared_ptr<CountingPopUp>> made;
  DQWTView::setMaker([&made](ui::Rect frame) -> std::shared_ptr<DQWTView> {
    made.push_back(std::make_shared<CountingPopUp>(frame));
    return made.back();
  });
  const ui::Rect screenBefore = ui::Screen::main().bounds();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tablet ? "tablet" : "phone");
    made.clear();
    platform::Device::setState(c.tablet ? platform::Device::tablet() : platform::Device::phone());
    ui::Screen::main().setBounds(c.screen);
    page = open(kPeer);
    EXPECT_FALSE(page->isWTShown());

    page->showWTViewDialog(1003);
    ASSERT_EQ(made.size(), 1u);
    auto popup = made[0];
    EXPECT_TRUE(page->isWTShown());
    EXPECT_EQ(page->wt(), popup.get());
    EXPECT_EQ(popup->currentUserIdx(), 1003);
    EXPECT_EQ(popup->delegate(), page.get());
    EXPECT_TRUE(popup->isShown());
    EXPECT_EQ(popup->frame(), c.frame);
    std::weak_ptr<ui::Window> window;
    if (c.tablet) {
      EXPECT_EQ(page->overlayWindow(), nullptr);
      EXPECT_EQ(popup->superview(), page->view().get());
    } else {
      ASSERT_NE(page->overlayWindow(), nullptr);
      window = std::static_pointer_cast<ui::Window>(page->overlayWindow()->self());
      EXPECT_EQ(popup->superview(), page->overlayWindow());
      EXPECT_FALSE(page->overlayWindow()->isHidden());
      EXPECT_EQ(page->overlayWindow()->frame(), c.screen);
      EXPECT_EQ(page->overlayWindow()->backgroundColor(), ui::Color::black(0.18));
    }

    // Asked again (another clip came, or another friend): the open one plays its queue.
    page->showWTViewDialog(1004);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(popup->queuePlays, 1);
    EXPECT_EQ(popup->currentUserIdx(), 1003);

    // The person quits it: it leaves the page, and the window is hidden and let go.
    popup->quit();
    EXPECT_FALSE(page->isWTShown());
    EXPECT_EQ(popup->superview(), nullptr);
    EXPECT_EQ(popup->delegate(), nullptr);
    EXPECT_EQ(page->overlayWindow(), nullptr);
    if (!c.tablet) EXPECT_TRUE(window.expired());

    // The next request makes a new one.
    page->showWTViewDialog(1005);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1]->currentUserIdx(), 1005);
    EXPECT_EQ(page->wt(), made[1].get());
    made[1]->quit();
    page.reset();
  }
  DQWTView::setMaker(nullptr);
  ui::Screen::main().setBounds(screenBefore);
  platform::Device::setState(platform::Device::phone());
}

}  // namespace chat_actions
