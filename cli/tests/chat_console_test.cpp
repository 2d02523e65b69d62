// The chat page's console stand-ins on a sandboxed service: "chat" opens the page, "say" sends
// from its input bar, "attach" and "pick" drive the pickers, "forward" runs the file forwarder.
#include <filesystem>
#include <fstream>

#include "cli/chat_console.h"
#include "messaging/msg_page_board.h"
#include "service/tests/receive_test_support.h"

namespace {

using namespace cli::chatconsole;
constexpr int32_t kChatPeer = 1002;

// Runs the chat commands against a page the fixture itself holds: chat() reaches the service's
// openChatPage hook, which builds the page into |page|, and the tests then read both that page and
// the stored rows.
class ChatConsole : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    // No window is involved, so the view has to be loaded by hand after the user is set.
    DQService::hooks().openChatPage = [this](int32_t idx) {
      page = std::make_shared<MsgPageBoard>();
      page->setCurrentUserIdx(idx);
      page->loadViewIfNeeded();
    };
    addUser(kChatPeer, "Ann");
    addUser(1003, "Bea");
    outside = home / "outside";
    std::filesystem::create_directories(outside);
  }
  // Workers are joined first, so none is still running when the page and the sandbox go away.
  void TearDown() override {
    DQService::sharedService().joinWorkers();
    resetForTesting();
    page.reset();
    ReceiveTest::TearDown();
  }
  // Writes a real JPEG, which the album accepts; file() writes only 'z' bytes, which no picture
  // decoder takes, whatever the name's extension says.
  std::string picture(const std::string& name, int w, int h) {
    auto jpeg = DQImage::filled(w, h, 0x808080ff).jpegData(0.8);
    std::ofstream(outside / name, std::ios::binary) << *jpeg;
    return (outside / name).string();
  }
  std::string file(const std::string& name, size_t bytes) {
    std::ofstream(outside / name, std::ios::binary) << std::string(bytes, 'z');
    return (outside / name).string();
  }
  // rowsOf() gives the newest row first; inserting each at the front turns the order round.
  std::vector<std::string> contents(int32_t idx) {
    std::vector<std::string> out;
    for (auto& r : rowsOf(idx)) out.insert(out.begin(), contentOf(r));  // oldest first
    return out;
  }

  std::shared_ptr<MsgPageBoard> page;
  // Lies under the sandbox home but apart from Documents, so a copy made into Documents can be
  // told from the picked file.
  std::filesystem::path outside;
};

// A refused text stays in the input bar and is not stored, so only "hello there" is found in the
// table and on the page. Workers are joined before the rows are read.
TEST_F(ChatConsole, ChatOpensThePageAndSaySendsFromItsInputBar) {
  EXPECT_EQ(say("hello"), "say: no chat page is open (chat <user>)");
  EXPECT_EQ(chat("Nobody"), "chat: no user \"Nobody\"");
  EXPECT_EQ(chat("Ann"), "");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->currentUserIdx(), kChatPeer);
  EXPECT_EQ(say("hello there"), "");
  const std::string refused = say("a<Z>b");
  EXPECT_NE(refused.find("say: "), std::string::npos);
  EXPECT_NE(refused.find("<Z>"), std::string::npos) << refused;
  EXPECT_EQ(page->inputText, "a<Z>b");
  DQService::sharedService().joinWorkers();
  EXPECT_EQ(contents(kChatPeer), (std::vector<std::string>{"hello there"}));
  EXPECT_EQ(page->lines(), (std::vector<std::string>{"me [text] hello there (pending)"}));
}

TEST_F(ChatConsole, PickAnswersTheFileManagerTheRecorderTheCameraAndTheAlbum) {
  ASSERT_EQ(chat("1002"), "");
  EXPECT_NE(pick(file("x.pdf", 10)).find("nothing to pick"), std::string::npos);
  EXPECT_NE(attach("drawer"), "");

  EXPECT_EQ(attach("file"), "file manager open: pick <file>");
  EXPECT_EQ(pick(file("paper.pdf", 3 * 1024)), "");
  // One pick closes the file manager, so a second one has nothing to answer.
  EXPECT_EQ(pick(file("again.pdf", 10)).find("nothing to pick") != std::string::npos, true);

  attach("record");
  // 3600 ms of recording is stored as "(Vm)3": the part second is dropped.
  clock->advance(std::chrono::milliseconds(3600));
  EXPECT_EQ(pick(file("memo.amr", 100)), "");

  attach("camera");
  // The camera takes two steps: the first pick shows a preview, and the empty pick sends it.
  EXPECT_NE(pick(picture("shot.jpg", 400, 300)).find("preview"), std::string::npos);
  EXPECT_EQ(pick(""), "");

  attach("album");
  // A file that is no picture sends nothing but leaves the album open, so the next pick works
  // without another attach.
  EXPECT_NE(pick(file("notapicture.jpg", 50)).find("nothing sent"), std::string::npos);
  // Two paths split by a space send two pictures; with the camera's one, that makes the three
  // "(iMG)" rows.
  EXPECT_EQ(pick(picture("a.jpg", 100, 100) + " " + picture("b.jpg", 200, 100)), "");
  DQService::sharedService().joinWorkers();
  platform::RunLoop::main().advance(std::chrono::milliseconds(1000));

  EXPECT_EQ(contents(kChatPeer),
            (std::vector<std::string>{"(PDF) 3.00KB  ", "(Vm)3", "(iMG)", "(iMG)", "(iMG)"}));
  // The file manager's pick was copied into Documents under its own name.
  EXPECT_TRUE(std::filesystem::exists(platform::Paths::documents() / "paper.pdf"));
}

// The words after the path name the receivers, and each gets a row of its own; 2048 bytes read as
// 2.00KB. The two refused calls leave the first receiver's count at one.
TEST_F(ChatConsole, ForwardStoresOneFileMessagePerUser) {
  EXPECT_EQ(forward(file("report.txt", 2048) + " Ann Bea"), "");
  EXPECT_EQ(contents(kChatPeer), (std::vector<std::string>{"(fl)2.00KB"}));
  EXPECT_EQ(contents(1003), (std::vector<std::string>{"(fl)2.00KB"}));
  EXPECT_EQ(forward("report.txt Nobody"), "forward: no user \"Nobody\"");
  EXPECT_NE(forward((outside / "missing.txt").string() + " Ann"), "");
  EXPECT_EQ(contents(kChatPeer).size(), 1u);
}

}  // namespace
