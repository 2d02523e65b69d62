// How the user learns of a received message: badge and local notification in the background;
// only "NOTI_MSGRECVED" with the chat open, nothing under a call screen, else a reorder and a
// redraw in the foreground. Chat page opening and voice playback go to their screens.
#include "platform/notification_center.h"
#include "service/tests/receive_test_support.h"
#include "ui/application.h"

namespace {

class IncomingNotices : public receive_test::ReceiveTest {
 protected:
  struct Delegate : DQServiceDelegate {
    int reloads = 0;
    void reloadData() override { ++reloads; }
  };
  void SetUp() override {
    ReceiveTest::SetUp();
    ui::Application::resetForTesting();
    token = platform::NotificationCenter::defaultCenter().addObserver(
        "NOTI_MSGRECVED", [this](const platform::Notification&) { ++msgRecved; });
  }
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    DQService::sharedService().setUIDelegate(nullptr);
    ReceiveTest::TearDown();
    ui::Application::resetForTesting();
  }
  // Installs the service hooks of this case on top of the fixture's.
  void hooks(bool active, std::optional<int32_t> chat) {
    auto& h = DQService::hooks();
    h.applicationActive = [active] { return active; };
    h.chatOnScreen = [chat] { return chat; };
    h.queueWalkieTalkieClip = [this](const DQMsg& m, int32_t idx) {
      rec.add("clip " + std::to_string(idx) + " " + m.content.value_or(""));
    };
    h.openChatPage = [this](int32_t idx) { rec.add("open " + std::to_string(idx)); };
    h.playVoice = [this](const std::string& file) { rec.add("play " + file); };
  }
  DQMsg message(int32_t idx, const std::string& content, int attachment = 0) {
    DQMsg m;
    m.idx = idx;
    m.type = 1;
    m.content = content;
    m.attachment = attachment;
    return m;
  }
  int32_t frontIdx() {
    DQLock::lockUsers().lock();
    int32_t idx = AllUsers::getList().front()->idx();
    DQLock::lockUsers().unlock();
    return idx;
  }
  int msgRecved = 0;
  platform::NotificationCenter::Token token = 0;
};

TEST_F(IncomingNotices, InTheBackgroundABadgeAndALocalNotification) {
  addUser(5, "Ann");
  addUser(6, "Bob");
  hooks(false, std::nullopt);
  struct Case {
    DQMsg m;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {message(6, "hello"), "Bob: hello", "0"},
      // The kind's English label, never its key.
      {message(6, "(MdC) Missed call"), "Bob: Missed call", "0"},
      {message(6, "(iPh)5", 4), "Bob: Walkie-talkie", "3"},  // the label of the content
      {message(6, "(iMG)", 21), "Bob: Picture", "0"},
      {message(6, "(Vm)3", 20), "Bob: Voice message", "0"},
      {message(99, "who?"), ": who?", "0"},  // a sender not in the list: no name, no reorder
  };
  for (const auto& c : cases) DQService::sharedService().handleIncomingMessage(c.m);
  ASSERT_TRUE(pumpUntil(
      [] { return ui::Application::shared().presentedLocalNotifications().size() == 6; }));
  const auto& notes = ui::Application::shared().presentedLocalNotifications();
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(notes[i]["alertBody"], cases[i].body);
    EXPECT_EQ(notes[i]["userInfo"]["type"], cases[i].type);
    EXPECT_EQ(notes[i]["userInfo"]["idx"], cases[i].m.idx);
  }
  EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 6);
  EXPECT_EQ(rec.count("clip 6 (iPh)5"), 1u);
  DQLock::lockUsers().lock();
  EXPECT_EQ(AllUsers::getUser(6)->unread(), 5);
  DQLock::lockUsers().unlock();
  EXPECT_EQ(frontIdx(), 6);
}

TEST_F(IncomingNotices, InTheForeground) {
  addUser(5, "Ann");
  addUser(6, "Bob");
  Delegate d;
  DQService::sharedService().setUIDelegate(&d);

  hooks(true, 6);  // the chat with Bob is on screen
  DQService::sharedService().handleIncomingMessage(message(6, "seen"));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(msgRecved, 1);
  EXPECT_EQ(d.reloads, 0);
  EXPECT_EQ(frontIdx(), 5);

  callScreen = true;  // a call screen: nothing visible, no reorder
  hooks(true, 5);
  DQService::sharedService().handleIncomingMessage(message(6, "during a call"));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(d.reloads, 0);
  EXPECT_EQ(frontIdx(), 5);

  callScreen = false;
  DQService::sharedService().handleIncomingMessage(message(6, "hi"));
  ASSERT_TRUE(pumpUntil([&] { return d.reloads == 1; }));
  EXPECT_EQ(frontIdx(), 6);
  EXPECT_EQ(msgRecved, 1);
  EXPECT_TRUE(ui::Application::shared().presentedLocalNotifications().empty());
}

TEST_F(IncomingNotices, ChatPagesAndVoicePlaybackGoToTheirScreens) {
  hooks(true, std::nullopt);
  DQService::sharedService().launchMsgPage(100000012, true);
  DQMsg m = message(5, "(Vm)3", 1);
  m.attachPath = "v.amr";
  DQService::sharedService().playVoiceMsg(m);
  ASSERT_TRUE(pumpUntil([&] { return rec.count("play v.amr") == 1; }));
  EXPECT_EQ(rec.count("open 100000012"), 1u);
}

}  // namespace
