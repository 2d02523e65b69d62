// The console's voice memo commands on a sandboxed service with a hand-run virtual sound card:
// they refuse without a chat page, "memo" records on the open page and "memo done" sends the
// memo as the page's recorder does, "memo cancel" sends nothing and leaves no clip, and
// "playmemo" plays only plain names of Documents; the tool menu's Voice opens the same overlay.
#include <sstream>

#include "cli/console.h"
#include "cli/voice_console.h"
#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_devices.h"
#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "service/tests/receive_test_support.h"
#include "store/db_manager.h"
#include "voice/dq_audio_msg.h"
#include "voice/memo_views.h"
#include "voice/voice_memos.h"

namespace {

constexpr int32_t kFriend = 1002;

class VoiceConsole : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    DQAudioMsg::clear();
    MSVirtualCardParams p;
    p.capture = "sine:1000";
    p.manual = true;
    card = ms_virtual_card_new(MS_AU_VIRTUAL_NAME, &p);
    setVoiceSoundCard(card);
    console = std::make_unique<cli::Console>(out);
    cli::addVoiceCommands(*console);
  }
  void TearDown() override {
    console.reset();
    if (page) page.reset();
    DQService::sharedService().joinWorkers();
    DQAudioMsg::clear();
    setVoiceSoundCard(nullptr);
    ms_sound_card_destroy(card);
    ReceiveTest::TearDown();
  }
  std::string said(const std::string& line) {
    out.str("");
    EXPECT_TRUE(console->handleLine(line));
    platform::RunLoop::main().runPending();
    std::string s = out.str();
    return s.substr(0, std::min(s.find("---- screen"), s.find("> ")));
  }
  void openPage() {
    addUser(kFriend, "Ann");
    page = std::make_shared<MsgPageBoard>();
    page->setCurrentUserIdx(kFriend);
    page->loadViewIfNeeded();
  }
  std::shared_ptr<DQRecorderView> overlay() {
    for (auto& v : page->view()->subviews())
      if (auto r = std::dynamic_pointer_cast<DQRecorderView>(v)) return r;
    return nullptr;
  }
  // Records a moment on |v| and taps Done; the memo goes when the overlay tells its owner.
  void recordAndTapDone(DQRecorderView& v) {
    v.waitForRecorderStart();
    for (int i = 0; i < 20; ++i) ms_au_card_render(card, 120);
    EXPECT_EQ(said("memo done"), "memo finishing\n");
    platform::RunLoop::main().advance(std::chrono::milliseconds(500));
  }
  int voiceMessages() {
    int n = 0;
    for (const auto& row : DBManager::sharedService().msgDB_fetchAllWithLimit(kFriend, 0))
      if (row.attachment.value_or(0) == 1) ++n;
    return n;
  }

  std::ostringstream out;
  MSSoundCard* card = nullptr;
  std::shared_ptr<MsgPageBoard> page;
  std::unique_ptr<cli::Console> console;
};

}  // namespace

TEST_F(VoiceConsole, CommandsRefuseWithoutTheirScreen) {
  struct Case {
    const char* line;
    const char* answer;
  } cases[] = {
      {"memo", "memo: no chat page is open (chat <user>)"},
      {"memo done", "memo: no recording panel is open"},
      {"memo loud", "memo: memo, memo done or memo cancel"},
      {"mp3memo 1002", "mp3memo: open the chat first (chat <user>)"},
      {"mp3memo x", "mp3memo: mp3memo <user>, mp3memo done or mp3memo cancel"},
      {"playmemo stop", "playmemo: nothing plays"},
      {"playmemo ../secret", "playmemo: a plain file name of Documents, from <user>, or stop"},
      {"playmemo /etc/passwd", "playmemo: a plain file name of Documents, from <user>, or stop"},
  };
  for (const auto& c : cases) EXPECT_EQ(said(c.line), std::string(c.answer) + "\n") << c.line;
}

TEST_F(VoiceConsole, MemoDoneSendsTheClipAndCancelLeavesNothing) {
  openPage();
  EXPECT_EQ(said("memo"), "recording: memo done to send it, memo cancel to drop it\n");
  auto v = overlay();
  ASSERT_TRUE(v);
  v->waitForRecorderStart();
  const std::string dropped = DQAudioMsg::instance()->audiowriter()->getFilename();
  EXPECT_EQ(said("memo cancel"), "memo dropped\n");
  platform::RunLoop::main().advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(std::filesystem::exists(platform::Paths::documents() / dropped));
  EXPECT_EQ(voiceMessages(), 0);
  EXPECT_EQ(overlay(), nullptr);

  EXPECT_EQ(said("memo"), "recording: memo done to send it, memo cancel to drop it\n");
  v = overlay();
  ASSERT_TRUE(v);
  recordAndTapDone(*v);
  EXPECT_EQ(voiceMessages(), 1);
  EXPECT_EQ(overlay(), nullptr);
}

TEST_F(VoiceConsole, TheToolMenusVoiceOpensTheOverlayThatMemoDoneSends) {
  MsgPageOpeners openers;
  openers.showRecorder = [](const std::shared_ptr<MsgPageBoard>& p) { openChatPageRecorder(p); };
  MsgPageOpeners::set(openers);
  openPage();
  page->onAction(1);
  auto v = overlay();
  ASSERT_TRUE(v);
  EXPECT_EQ(said("memo"), "memo: a recording is open\n");
  // A second tap on Voice while it records opens no other.
  page->onAction(1);
  int overlays = 0;
  for (auto& s : page->view()->subviews()) overlays += std::dynamic_pointer_cast<DQRecorderView>(s) != nullptr;
  EXPECT_EQ(overlays, 1);
  recordAndTapDone(*v);
  EXPECT_EQ(voiceMessages(), 1);
  EXPECT_EQ(overlay(), nullptr);
  MsgPageOpeners::set({});
}
