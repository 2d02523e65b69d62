// The chat page's display on a manual clock: the history window and its pulls, read marks, the
// back button's count, presence texts, live updates, a group's member strip, and the input bar
// with its smiley pages and tool menu.
#include <cmath>
#include <fstream>

#include "messaging/bubble_page.h"
#include "messaging/emoji.h"
#include "messaging/face_tool_bar.h"
#include "messaging/msg_page_board.h"
#include "messaging/tool_menu_view.h"
#include "platform/device.h"
#include "service/tests/receive_test_support.h"
#include "ui/application.h"
#include "messaging/tests/pinch_steps.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace chat_display {

using namespace std::chrono;

constexpr int32_t kPeer = 1002;
constexpr int32_t kOther = 1003;
constexpr int32_t kThird = 1004;

class ChatPageDisplay : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    clock->setWall(system_clock::time_point(seconds(1700000000)));
    Preference::writeIntWithVal("FaceToolPage", 0);
  }
  void TearDown() override {
    settle();
    page.reset();
    ToolMenuView::setCallState({});
    platform::Device::setState(platform::Device::phone());
    ReceiveTest::TearDown();
  }
  std::shared_ptr<MsgPageBoard> open(int32_t idx) {
    auto p = std::make_shared<MsgPageBoard>();
    p->setCurrentUserIdx(idx);
    p->loadViewIfNeeded();
    settle();
    return p;
  }
  void appear(MsgPageBoard& p) {
    p.viewWillAppear(false);
    p.viewDidAppear(false);
    advance(milliseconds(10));
    settle();
  }
  void settle() {
    if (DQService::exists()) DQService::sharedService().joinWorkers();
    platform::RunLoop::main().runPending();
  }
  void advance(milliseconds d) { platform::RunLoop::main().advance(d); }
  // A received message |n| seconds after the start.
  int32_t receive(int32_t idx, const std::string& text, int n, int kind = 0,
                  std::optional<std::string> path = std::nullopt, int32_t member = 0) {
    DQMsg m;
    m.idx = idx;
    m.type = 1;
    m.status = 1;
    m.attachment = kind;
    m.content = text;
    m.attachPath = std::move(path);
    m.member_idx = member;
    m.date = system_clock::time_point(seconds(1700000000 + n));
    EXPECT_TRUE(DBManager::sharedService().msgDB_insertReceivedDQMsg(m));
    return int32_t(rowsOf(idx)[0]._id.value_or(0));
  }
  std::vector<std::string> contents(const MsgPageBoard& p) {
    std::vector<std::string> out;
    for (const auto& m : p.bubbleData()) out.push_back(m.content.value_or(""));
    return out;
  }
  void setUnread(int32_t idx, int n) {
    DQLock::withUsers([&] { AllUsers::getUser(idx)->setUnread(n); });
  }
  int unreadOf(int32_t idx) {
    return DQLock::withUsers([&] { return AllUsers::getUser(idx)->unread(); });
  }
  static std::string backButtonTitle(MsgPageBoard& p) {
    auto item = p.navigationItem().leftBarButtonItem();
    auto button = item ? std::dynamic_pointer_cast<ui::Button>(item->customView()) : nullptr;
    return button ? button->currentTitle() : std::string("(none)");
  }
  std::shared_ptr<MsgPageBoard> page;
};

TEST_F(ChatPageDisplay, HistoryShowsTheNewestTwentyAndPullsTwentyMore) {
  struct Case {
    int stored;
    size_t first;               // rows shown at first
    std::vector<int> pulls;     // each pull's answer
    std::vector<size_t> after;  // rows shown after each pull
  };
  const Case cases[] = {
      {5, 5, {0}, {5}},
      {45, 20, {20, 5, 0}, {40, 45, 45}},
  };
  int32_t idx = 2000;
  for (const auto& c : cases) {
    ++idx;
    addUser(idx, "n" + std::to_string(idx));
    for (int i = 1; i <= c.stored; ++i) receive(idx, "m" + std::to_string(i), i);
    page = open(idx);
    appear(*page);
    auto& table = page->bubbleRows()->table();
    ASSERT_EQ(page->bubbleData().size(), c.first) << c.stored;
    // Oldest first, ending with the newest.
    EXPECT_EQ(contents(*page).back(), "m" + std::to_string(c.stored));
    EXPECT_EQ(contents(*page).front(), "m" + std::to_string(c.stored - int(c.first) + 1));
    EXPECT_TRUE(table.notExceedMaxAmount) << c.stored;
    for (size_t p = 0; p < c.pulls.size(); ++p) {
      EXPECT_EQ(page->recaculateCount(), c.pulls[p]) << c.stored << " pull " << p;
      EXPECT_EQ(page->bubbleData().size(), c.after[p]) << c.stored << " pull " << p;
    }
    // The last pull found nothing more: the pull view goes.
    EXPECT_FALSE(table.notExceedMaxAmount) << c.stored;
    EXPECT_EQ(contents(*page).front(), "m1");
    page.reset();
  }
}

TEST_F(ChatPageDisplay, APictureRowWithoutFileNameIsNotShown) {
  addUser(kPeer, "peer");
  receive(kPeer, "before", 1);
  receive(kPeer, "(iMG)", 2, dqmsg::kPicture, std::nullopt);
  receive(kPeer, "(iMG)", 3, dqmsg::kPicture, std::string("a.jpg"));
  receive(kPeer, "after", 4);
  page = open(kPeer);
  appear(*page);
  EXPECT_EQ(contents(*page), (std::vector<std::string>{"before", "(iMG)", "after"}));
  EXPECT_EQ(page->bubbleData()[1].attachPath.value_or(""), "a.jpg");
}

TEST_F(ChatPageDisplay, OpeningMarksTheConversationReadAndTheBackButtonCountsTheOthers) {
  addUser(kPeer, "peer");
  addUser(kOther, "other");
  addUser(kThird, "third");
  for (int i = 0; i < 4; ++i) receive(kPeer, "p" + std::to_string(i), i);
  receive(kOther, "o", 10);
  setUnread(kPeer, 4);
  setUnread(kOther, 2);
  setUnread(kThird, 1);
  page = open(kPeer);
  // 3 unread elsewhere: the back word and 3.
  EXPECT_EQ(page->judgeCount(), 3);
  EXPECT_EQ(page->backTitle(), ui::localizedText("Back") + "(3)");
  EXPECT_EQ(backButtonTitle(*page), ui::localizedText("Back") + "(3)");
  appear(*page);
  EXPECT_EQ(unreadOf(kPeer), 0);
  EXPECT_EQ(unreadOf(kOther), 2);
  for (const auto& r : rowsOf(kPeer)) EXPECT_EQ(dbRowInt(r, "read"), 1);
  EXPECT_EQ(dbRowInt(rowsOf(kOther)[0], "read"), 0);
  // A message for another conversation: 4; one for this conversation: unchanged.
  platform::NotificationCenter::defaultCenter().post("checkmessageCount", nullptr, {{"idx", kOther}});
  settle();
  EXPECT_EQ(backButtonTitle(*page), ui::localizedText("Back") + "(4)");
  platform::NotificationCenter::defaultCenter().post("checkmessageCount", nullptr, {{"idx", kPeer}});
  settle();
  EXPECT_EQ(backButtonTitle(*page), ui::localizedText("Back") + "(4)");
  // Leaving marks read again, so a message that came meanwhile does not count.
  receive(kPeer, "late", 20);
  setUnread(kPeer, 1);
  page->viewWillDisappear(false);
  EXPECT_EQ(unreadOf(kPeer), 0);
  EXPECT_EQ(dbRowInt(rowsOf(kPeer)[0], "read"), 1);
}

TEST_F(ChatPageDisplay, TheTitleShowsNameAndPresence) {
  struct Case {
    int presence;
    std::string text;
  };
  const Case cases[] = {
      {0, ui::localizedText("Offline")},      {1, ui::localizedText("Mobile Network")},
      {2, ui::localizedText("Mobile Network")}, {3, ui::localizedText("WIFI Network")},
      {4, ""},                                 {5, "PC " + ui::localizedText("Online")},
  };
  addUser(kPeer, "Anna");
  for (const auto& c : cases) {
    DQLock::withUsers([&] { AllUsers::getUser(kPeer)->setStatus(c.presence); });
    page = open(kPeer);
    EXPECT_EQ(page->titleLines(), std::make_pair(std::string("Anna"), c.text)) << c.presence;
    page.reset();
  }
  // One-to-one: timeline and new group; nothing for a user no longer a friend.
  page = open(kPeer);
  ASSERT_EQ(page->navigationItem().rightBarButtonItems().size(), 2u);
  page.reset();
  page = open(7777);
  EXPECT_TRUE(page->isDeleted());
  EXPECT_TRUE(page->navigationItem().rightBarButtonItems().empty());
  EXPECT_EQ(page->faceToolBar(), nullptr);
}

TEST_F(ChatPageDisplay, ArrivalsReloadAfterHalfASecondAndFailuresAtOnce) {
  addUser(kPeer, "peer");
  receive(kPeer, "first", 1);
  page = open(kPeer);
  appear(*page);
  ASSERT_EQ(page->bubbleData().size(), 1u);
  receive(kPeer, "second", 2);
  platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 0);
  settle();
  advance(milliseconds(499));
  EXPECT_EQ(page->bubbleData().size(), 1u);
  advance(milliseconds(1));
  EXPECT_EQ(page->bubbleData().size(), 2u);
  // The pending sender failed a message: at once.
  receive(kPeer, "third", 3);
  platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 1);
  settle();
  EXPECT_EQ(page->bubbleData().size(), 3u);
  // A downloaded attachment: at once.
  receive(kPeer, "fourth", 4);
  platform::NotificationCenter::defaultCenter().post("NOTI_REFRESH");
  settle();
  EXPECT_EQ(page->bubbleData().size(), 4u);
  // Gone from the screen: nothing reloads.
  page->viewWillDisappear(false);
  page->viewDidDisappear(false);
  receive(kPeer, "fifth", 5);
  platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 1);
  settle();
  advance(milliseconds(600));
  EXPECT_EQ(page->bubbleData().size(), 4u);
}

TEST_F(ChatPageDisplay, AnArrivalShowsOnceInOrderAfterTheWaitWithWhatWasWrittenDuringIt) {
  addUser(kPeer, "peer");
  for (int i = 1; i <= 19; ++i) receive(kPeer, "m" + std::to_string(i), i);
  DQMsg mine;
  mine.idx = kPeer;
  mine.type = 2;
  mine.status = 0;
  mine.content = "mine";
  mine.read = 1;
  mine.date = system_clock::time_point(seconds(1700000020));
  const auto mineId = static_cast<int32_t>(DBManager::sharedService().msgDB_insertDQMsg(mine));
  ASSERT_GT(mineId, 0);
  page = open(kPeer);
  appear(*page);
  ASSERT_EQ(page->bubbleData().size(), 20u);
  // The store's queue finishes what the page gave it, and its answers reach the page.
  auto drain = [] {
    DBManager::sharedService().runStoreCycle([] {});
    platform::RunLoop::main().runPending();
  };
  auto expectWindow = [&](int first, std::vector<std::string> newer, const char* what) {
    std::vector<std::string> want;
    for (int i = first; i <= 19; ++i) want.push_back("m" + std::to_string(i));
    want.push_back("mine");
    want.insert(want.end(), newer.begin(), newer.end());
    EXPECT_EQ(contents(*page), want) << what;
  };
  struct Case {
    const char* what;
    std::vector<std::string> arrivals;  // the first is told of, the others are stored unannounced
    bool acknowledge;                   // the sent row is acknowledged during the wait
    int first;                          // the oldest "m" shown after the wait
    std::vector<std::string> newer;     // after "mine", oldest first
    const char* mineState;
  };
  const Case cases[] = {
      {"one arrival", {"a1"}, false, 2, {"a1"}, "pending"},
      {"a second row and an acknowledgement during the wait", {"a2", "a3"}, true, 4, {"a1", "a2", "a3"}, "delivered"},
      {"one arrival after the acknowledgement", {"a4"}, false, 5, {"a1", "a2", "a3", "a4"}, "delivered"},
  };
  int n = 30;
  for (const auto& c : cases) {
    const auto before = contents(*page);
    receive(kPeer, c.arrivals.front(), n++);
    platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 0);
    settle();
    drain();
    for (size_t k = 1; k < c.arrivals.size(); ++k) receive(kPeer, c.arrivals[k], n++);
    if (c.acknowledge)
      ASSERT_TRUE(DBManager::sharedService().msgDB_updateStatusWithValAndDate(mineId, 1, *mine.date));
    advance(milliseconds(499));
    EXPECT_EQ(contents(*page), before) << c.what;
    advance(milliseconds(1));
    expectWindow(c.first, c.newer, c.what);
    const auto lines = page->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "them [text] " + c.arrivals.front() + " (delivered)"), 1) << c.what;
    EXPECT_EQ(lines.at(static_cast<size_t>(20 - c.first)), std::string("me [text] mine (") + c.mineState + ")") << c.what;
    // The table's last row is the newest bubble.
    EXPECT_NE(page->bubbleRows()->table().lines().back().find(c.newer.back()), std::string::npos) << c.what;
    // The reload marks the conversation read.
    settle();
    for (const auto& r : rowsOf(kPeer)) EXPECT_EQ(dbRowInt(r, "read"), 1) << c.what;
  }
}

TEST_F(ChatPageDisplay, DeletingRemovesTheRowAndItsBubble) {
  addUser(kPeer, "peer");
  receive(kPeer, "keep", 1);
  receive(kPeer, "drop", 2);
  page = open(kPeer);
  appear(*page);
  const DQMsg drop = page->bubbleData()[1];
  page->deleteMsg(drop);
  EXPECT_EQ(contents(*page), std::vector<std::string>{"keep"});
  EXPECT_EQ(rowsOf(kPeer).size(), 1u);
}

TEST_F(ChatPageDisplay, TheGroupStripShowsMembersThenFlipsThemAwayAndFolds) {
  const int32_t group = 77;
  addGroup(group, "club", {kPeer, kOther, kThird}, kPeer);
  addUser(kPeer, "ann");
  addUser(kOther, "bob");
  page = open(100000000 + group);
  ASSERT_NE(page->membersStrip(), nullptr);
  auto* strip = page->membersStrip();
  ASSERT_EQ(strip->subviews().size(), 3u);
  // W 320, three members: 80 apart, 60 wide, centred on 80, 160, 240.
  EXPECT_EQ(strip->subviews()[0]->frame(), ui::Rect(50, 10, 60, 60));
  EXPECT_EQ(strip->subviews()[2]->frame(), ui::Rect(210, 10, 60, 60));
  EXPECT_EQ(strip->frame().height(), 80);
  EXPECT_TRUE(page->dropDown());
  EXPECT_EQ(page->title(), "ann,bob,");
  // Each flip ends 0.3 s after it starts; they start 1.5 s, 1.65 s and 1.8 s in.
  advance(milliseconds(1799));
  EXPECT_FALSE(strip->subviews()[0]->isHidden());
  advance(milliseconds(1));
  EXPECT_TRUE(strip->subviews()[0]->isHidden());
  EXPECT_FALSE(strip->subviews()[1]->isHidden());
  advance(milliseconds(150));
  EXPECT_TRUE(strip->subviews()[1]->isHidden());
  advance(milliseconds(150));
  EXPECT_TRUE(strip->subviews()[2]->isHidden());
  // A tap meanwhile does not start a second run.
  page->arrangeGroupMembers();
  EXPECT_TRUE(strip->subviews()[2]->isHidden());
  // Folded 0.5 s after the last flip ended (2.1 s).
  advance(milliseconds(499));
  EXPECT_EQ(strip->frame().height(), 80);
  advance(milliseconds(1));
  EXPECT_EQ(strip->frame().height(), 20);
  EXPECT_FALSE(page->dropDown());
  EXPECT_EQ(page->title(), page->nickName());
}

// ---- the input bar

struct BarHost : FaceToolBarDelegate {
  void sendTextAction(const std::string& text) override { sent.push_back(text); }
  void tableViewScrollUp() override { ++scrolls; }
  std::vector<std::string> sent;
  int scrolls = 0;
};

class ChatInputBar : public ChatPageDisplay {
 protected:
  std::shared_ptr<FaceToolBar> makeBar() {
    host = std::make_shared<ui::View>(ui::Rect(0, 0, 375, 600));
    table = std::make_shared<ui::View>(ui::Rect(0, 0, 375, 555));
    host->addSubview(table);
    hosts.push_back(host);
    auto bar = std::make_shared<FaceToolBar>(ui::Rect(0, 555, 375, 45), *host, nullptr);
    bar->tableView = table.get();
    bar->delegate = &sent;
    platform::RunLoop::main().runPending();
    return bar;
  }
  std::shared_ptr<ui::View> host, table;
  std::vector<std::shared_ptr<ui::View>> hosts;
  BarHost sent;
};

TEST_F(ChatInputBar, TheDeleteKeyTakesWholeCodesOfThreeOrFourCharacters) {
  auto bar = makeBar();
  struct Case {
    std::string text, after;
  };
  const Case cases[] = {
      {"hello:-)", "hello"}, {"hi(Sk)", "hi"}, {"x@-}--", "x@-}-"}, {"ab", "a"}, {"é", ""}, {"", ""},
  };
  for (const auto& c : cases) {
    bar->textView().setText(c.text);
    bar->selectedFacialView("delete");
    EXPECT_EQ(bar->textView().text(), c.after) << c.text;
  }
  EXPECT_TRUE(sent.sent.empty());
}

TEST_F(ChatInputBar, SmileysAppendStickersGoAtOnce) {
  auto bar = makeBar();
  bar->textView().setText("hey");
  bar->selectedFacialView(":-)");
  bar->selectedFacialView(":-)");
  EXPECT_EQ(bar->textView().text(), "hey:-):-)");
  bar->selectedFacialView("(g.f017)");
  EXPECT_EQ(sent.sent, std::vector<std::string>{"(g.f017)"});
  EXPECT_EQ(bar->textView().text(), "hey:-):-)");
  // The pages' buttons report their own codes: the first phone page starts with ":-)".
  ASSERT_EQ(bar->pages().size(), 10u);
  bar->pages()[0]->selected(0);
  EXPECT_EQ(bar->textView().text(), "hey:-):-):-)");
  bar->pages()[0]->selected(FacialView::kDeleteTag);
  EXPECT_EQ(bar->textView().text(), "hey:-):-)");
  // Phone pages: smileys 0–22, 23–45, 46–65 each with the delete key; stickers 15 a page, the
  // seventh holding only 91–100 (codes 165–174).
  auto range = [](int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  auto withDelete = [](std::vector<int> v, size_t at) {
    v.insert(v.begin() + static_cast<long>(at), FacialView::kDeleteTag);
    return v;
  };
  EXPECT_EQ(bar->pages()[0]->tags(), withDelete(range(0, 22), 23));
  EXPECT_EQ(bar->pages()[1]->tags(), withDelete(range(23, 45), 23));
  EXPECT_EQ(bar->pages()[2]->tags(), withDelete(range(46, 65), 20));
  EXPECT_EQ(bar->pages()[3]->tags(), range(75, 89));
  EXPECT_EQ(bar->pages()[9]->tags(), range(165, 174));
}

TEST_F(ChatInputBar, SendAndReturnRules) {
  auto bar = makeBar();
  // Send with nothing typed does nothing; return hands the empty text over.
  bar->sendAction();
  EXPECT_TRUE(sent.sent.empty());
  EXPECT_TRUE(bar->textView().becomeFirstResponder());
  bar->textView().pressReturn();
  EXPECT_EQ(sent.sent, std::vector<std::string>{""});
  bar->textView().typeText("hi");
  EXPECT_TRUE(bar->sendButton().enabled());
  bar->sendAction();
  EXPECT_EQ(sent.sent, (std::vector<std::string>{"", "hi"}));
  EXPECT_EQ(bar->textView().text(), "");
  // The button rests 0.2 s.
  bar->textView().typeText("again");
  EXPECT_FALSE(bar->sendButton().enabled());
  advance(milliseconds(200));
  EXPECT_TRUE(bar->sendButton().enabled());
  // Return sends the typed text and types no line feed.
  bar->textView().pressReturn();
  EXPECT_EQ(sent.sent.back(), "again");
  EXPECT_EQ(bar->textView().text(), "");
}

TEST_F(ChatInputBar, TheTextGrowsToThreeLinesAndNoFurther) {
  auto bar = makeBar();
  const double L = 1.2 * 18;  // Helvetica 18
  const double barTop = bar->toolBar().frame().y();
  bar->textView().setText("a");
  bar->textViewDidChangeSelection();
  EXPECT_EQ(FaceToolBar::lineCount(), 1);
  EXPECT_EQ(bar->textView().frame().height(), 34);
  // A long text pasted at once: exactly three line heights.
  bar->textView().setText(std::string(600, 'w') + " end");
  bar->textViewDidChangeSelection();
  EXPECT_EQ(FaceToolBar::lineCount(), 3);
  EXPECT_NEAR(bar->textView().frame().height(), 3 * L, 1e-9);
  const double d = 3 * L - 34;
  EXPECT_NEAR(bar->toolBar().frame().y(), barTop - d, 1e-9);
  EXPECT_NEAR(table->frame().height(), 555 - d, 1e-9);
  // A fourth line changes nothing more.
  bar->textView().setText(bar->textView().text() + std::string(300, 'q'));
  bar->textViewDidChangeSelection();
  EXPECT_NEAR(bar->textView().frame().height(), 3 * L, 1e-9);
  EXPECT_NEAR(bar->toolBar().frame().y(), barTop - d, 1e-9);
}

TEST_F(ChatInputBar, TheChosenPageIsKeptForTheNextBar) {
  auto bar = makeBar();
  bar->faceBtnClick();
  bar->scrollView().setContentOffset({5 * 375.0, 0});
  EXPECT_EQ(bar->pageControl().currentPage(), 5);
  bar->textView().setText("x");
  bar->sendAction();
  EXPECT_EQ(Preference::readInt("FaceToolPage"), 5);
  auto next = makeBar();
  EXPECT_EQ(next->scrollView().contentOffset().x, 5 * 375.0);
}

TEST_F(ChatInputBar, OnATabletTheSecondDotShowsTheSmileysFromY) {
  platform::Device::setState(platform::Device::tablet());
  auto bar = makeBar();
  ASSERT_EQ(bar->pages().size(), 12u);
  bar->tapDotAction(1);
  EXPECT_EQ(bar->scrollView().contentOffset().x, 704);
  EXPECT_EQ(bar->pageControl().currentPage(), 1);
  const auto tags = bar->pages()[1]->tags();
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(Emoji::emojiWithIndex(tags.front()), "(Y)");
  EXPECT_EQ(bar->barHeight(), 60);
}

TEST_F(ChatInputBar, PanelsTakeTheKeyboardsPlace) {
  auto bar = makeBar();
  // A layout pass keeps the bar's own buttons and text view.
  bar->toolBar().layoutSubviews();
  EXPECT_EQ(bar->sendButton().superview(), &bar->toolBar());
  EXPECT_EQ(bar->textView().superview(), &bar->toolBar());
  const double host = 600, k = 216, h = 45;
  bar->toolBtnClick();
  EXPECT_FALSE(bar->toolMenuView()->isHidden());
  EXPECT_EQ(bar->toolBar().frame().y(), host - k - h);
  EXPECT_EQ(bar->containerView().frame().y(), host - k);
  EXPECT_EQ(table->frame().height(), host - k - h);
  // The keyboard hiding under the tool menu moves nothing.
  platform::NotificationCenter::defaultCenter().post("UIKeyboardWillHideNotification");
  EXPECT_FALSE(bar->toolMenuView()->isHidden());
  EXPECT_EQ(bar->toolBar().frame().y(), host - k - h);
  // Smileys instead: the menu hides, the pages show.
  bar->faceBtnClick();
  EXPECT_TRUE(bar->toolMenuView()->isHidden());
  EXPECT_FALSE(bar->scrollView().isHidden());
  bar->dismissToolBar(true);
  EXPECT_TRUE(bar->containerView().isHidden());
  EXPECT_EQ(bar->toolBar().frame().y(), host - h);
  EXPECT_EQ(table->frame().height(), host - h);
}

// ---- the tool menu

TEST_F(ChatPageDisplay, TheToolMenuOffersWhatThePeerAndTheCallAllow) {
  struct Case {
    int32_t group;
    int32_t guard;
    bool inCall;
    std::vector<std::string> titles;
    int fifthTag;
  };
  const Case cases[] = {
      {0, 0, false, {"Call", "VideoCall", "Media", "Location", "Voice", "File"}, 4004},
      {5, 0, false, {"Call", "Media", "Location", "Voice", "File"}, 4005},
      {0, 1, true, {"Media", "Voice", "File", "HomeGuard", "Sensor"}, 4007},
  };
  for (const auto& c : cases) {
    auto u = std::make_shared<ZunaUser>();
    u->setGroupId(c.group);
    u->setR1(c.guard);
    ToolMenuView::setCallState({[&c] { return c.inCall; }, nullptr});
    ToolMenuView menu(ui::Rect(0, 0, 360, 216), u);
    EXPECT_EQ(menu.titles(), c.titles);
    // Four to a row: the fifth starts the second row, W / 24 + W / 4 down.
    auto fifth = menu.button(c.fifthTag);
    ASSERT_NE(fifth, nullptr);
    EXPECT_EQ(fifth->frame(), ui::Rect(15, 15 + 90, 60, 60));
  }
  // While a call screen exists, Voice, Call and VideoCall report 80; Media keeps 2.
  bool screen = true;
  ToolMenuView::setCallState({nullptr, [&] { return screen; }});
  EXPECT_EQ(ToolMenuView::actionFor(4004), 80);
  EXPECT_EQ(ToolMenuView::actionFor(4000), 80);
  EXPECT_EQ(ToolMenuView::actionFor(4001), 80);
  EXPECT_EQ(ToolMenuView::actionFor(4002), 2);
  screen = false;
  EXPECT_EQ(ToolMenuView::actionFor(4004), 1);
  EXPECT_EQ(ToolMenuView::actionFor(4000), 12);
  // Guard rights withdrawn: the menu of that peer loses HomeGuard and Sensor.
  auto u = std::make_shared<ZunaUser>();
  u->setR1(1);
  ToolMenuView menu(ui::Rect(0, 0, 360, 216), u);
  EXPECT_EQ(menu.titles().size(), 8u);
  u->setR1(0);
  platform::NotificationCenter::defaultCenter().post("becameNotYourGUARD", u.get());
  EXPECT_EQ(menu.titles().size(), 6u);
}

}  // namespace chat_display

namespace chat_display {

TEST_F(ChatPageDisplay, LeavingThePageLetsItGoAndNothingArrivingLaterIsMarkedRead) {
  addUser(kPeer, "peer");
  receive(kPeer, "old", 1);
  auto window = std::make_shared<ui::Window>();
  auto nav = std::make_shared<ui::NavigationController>();
  nav->pushViewController(std::make_shared<ui::ViewController>(), false);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  {
    auto p = std::make_shared<MsgPageBoard>();
    p->setCurrentUserIdx(kPeer);
    nav->pushViewController(p, false);
  }
  settle();
  advance(milliseconds(10));
  settle();
  ASSERT_NE(MsgPageBoard::instance(), nullptr);
  EXPECT_TRUE(MsgPageBoard::instance()->isInMsgPageBoard());
  nav->popToRootViewController(false);
  settle();
  EXPECT_EQ(MsgPageBoard::instance(), nullptr);
  receive(kPeer, "new", 2);
  platform::NotificationCenter::defaultCenter().post("NOTI_MSGRECVED", nullptr, 1);
  settle();
  advance(milliseconds(600));
  settle();
  EXPECT_EQ(dbRowInt(rowsOf(kPeer)[0], "read"), 0);
  window->setRootViewController(nullptr);
}

}  // namespace chat_display

namespace chat_display {

// A picture long-pressed in the album picker shows full screen above every window: black, the
// screen's width, the application frame's height plus the 20 pt of the status bar. A pinch
// scales it from its size at the start, never below half or above one and a half times that,
// and lets it return at the end; a tap closes the window. A file that is no picture opens none.
TEST_F(ChatPageDisplay, ALongPressedAlbumPictureShowsFullScreenZoomsAndClosesOnATap) {
  page = open(kPeer);
  appear(*page);
  const auto library = home / "library";
  std::filesystem::create_directories(library);
  const auto picture = library / "IMG_0001.png";
  std::ofstream(picture, std::ios::binary) << *DQImage::filled(300, 200, 0x336699ff).pngData();
  const auto notPicture = library / "notes.txt";
  std::ofstream(notPicture) << "not a picture";
  auto post = [&](const std::filesystem::path& file) {
    platform::NotificationCenter::defaultCenter().post("showTheDetailPhoto", nullptr,
                                                       nlohmann::json{{"detailPhoto", file.string()}});
    settle();
  };

  post(notPicture);
  EXPECT_FALSE(page->detailPhotoWindow());

  ui::Screen::main().setBounds(ui::Rect(0, 0, 375, 667));
  post(picture);
  ui::Window* window = page->detailPhotoWindow();
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->hidden());
  EXPECT_EQ(window->frame(), ui::Rect(0, 0, 375, 667));  // 647 below the status bar + 20
  EXPECT_EQ(window->backgroundColor(), ui::Color::black());
  for (ui::Window* w : ui::Application::shared().windows()) {
    if (w != window) {
      EXPECT_LT(w->windowLevel(), window->windowLevel());
    }
  }
  EXPECT_EQ(ui::Application::shared().keyWindow(), window);
  ASSERT_EQ(window->subviews().size(), 1u);
  auto* shown = dynamic_cast<ui::ImageView*>(window->subviews().front().get());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->image().name, picture.string());
  EXPECT_EQ(shown->frame(), ui::Rect(0, 0, 375, 667));

  ui::PinchGestureRecognizer* pinch = nullptr;
  ui::TapGestureRecognizer* tap = nullptr;
  for (auto& g : shown->gestureRecognizers()) {
    if (auto* p = dynamic_cast<ui::PinchGestureRecognizer*>(g.get())) pinch = p;
    if (auto* t = dynamic_cast<ui::TapGestureRecognizer*>(g.get())) tap = t;
  }
  ASSERT_TRUE(pinch && tap);
  // Each step's frame, centred where the picture was: 375 x 667 times the limited scale.
  const std::vector<messaging_test::PinchStep> steps = {
      {1.2, ui::Rect(-37.5, -66.7, 450, 800.4)},
      {2.0, ui::Rect(-93.75, -166.75, 562.5, 1000.5)},   // held at 1.5
      {0.25, ui::Rect(93.75, 166.75, 187.5, 333.5)},     // held at 0.5
      {0.8, ui::Rect(37.5, 66.7, 300, 533.6)},
  };
  const auto seen = messaging_test::framesThroughPinch(*shown, steps, 1.1);  // 1.1: the fingers lift
  ASSERT_EQ(seen.size(), steps.size() + 1);
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_TRUE(messaging_test::rectNear(seen[i], steps[i].frame)) << "step " << i;
  // The end brings the picture back to its size at the start, in 0.3 s.
  EXPECT_EQ(seen.back(), ui::Rect(0, 0, 375, 667));
  advance(milliseconds(300));
  settle();

  ASSERT_TRUE(tap->simulateTap());
  settle();
  EXPECT_FALSE(page->detailPhotoWindow());
  for (ui::Window* w : ui::Application::shared().windows()) EXPECT_NE(w->accessibilityIdentifier(), "detailPhoto");
}

}  // namespace chat_display
