// The console's chat commands on a sandboxed service: "send" and "sendfile" store and send what
// the service would, "messages" lists the conversation with each message's state.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/send_console.h"
#include "service/tests/receive_test_support.h"

namespace {

constexpr int32_t kPeer = 1002;

class SendConsole : public receive_test::ReceiveTest {
 protected:
  std::string fileText(const std::string& name) {
    std::ifstream in(home / "Documents" / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(SendConsole, ConsoleSendsByNumberOrNicknameAndListsTheConversation) {
  addUser(kPeer, "Ann");
  EXPECT_EQ(sendconsole::send("Ann hi there"), "");
  EXPECT_EQ(sendconsole::send("1002 second"), "");
  EXPECT_NE(sendconsole::send("Bob hi"), "");
  EXPECT_NE(sendconsole::send("Ann a<Z>b"), "");
  EXPECT_NE(sendconsole::send("Ann"), "");
  auto rows = rowsOf(kPeer);
  ASSERT_EQ(rows.size(), 2u);
  const auto& first = contentOf(rows[0]) == "hi there" ? rows[0] : rows[1];
  DBManager::sharedService().msgDB_updateStatusWithValAndDate(int32_t(first._id.value_or(0)), 1,
                                                              std::chrono::system_clock::now());
  const std::string listed = sendconsole::messages("Ann");
  EXPECT_NE(listed.find("me> hi there (delivered)"), std::string::npos) << listed;
  EXPECT_NE(listed.find("me> second (pending)"), std::string::npos) << listed;
  EXPECT_LT(listed.find("hi there"), listed.find("second"));
  EXPECT_EQ(sendconsole::messages("Bob"), "messages: no user \"Bob\"");
  // Without a user the command says how it is used, not that a user "" is missing.
  for (const char* blank : {"", " ", "\t"}) EXPECT_EQ(sendconsole::messages(blank), "messages: messages <user>");
}

TEST_F(SendConsole, ConsoleSendsFilesByTheirExtension) {
  addUser(kPeer, "Ann");
  // No attachment server listens there: the uploads fail, the rows are failed with the reason
  // and the copies made in Documents go.
  Preference::writeStringWithVal("myLocalPhpServer", "127.0.0.1:1");
  const auto dir = home / "outside";
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(home / "Documents");
  std::string amr = "#!AMR\n";
  for (int i = 0; i < 100; ++i) amr += std::string(1, char(7 << 3)) + std::string(31, 'x');
  std::ofstream(dir / "pic.JPG", std::ios::binary) << "jpeg";
  std::ofstream(dir / "memo.amr", std::ios::binary) << amr;
  std::ofstream(dir / "song.mp3", std::ios::binary) << std::string(40000, 'm');
  std::ofstream(dir / "notes.txt", std::ios::binary) << std::string(3000, 'n');
  std::ofstream(home / "Documents" / "notes.txt", std::ios::binary) << "an older file";
  EXPECT_EQ(sendconsole::sendfile("Ann " + (dir / "pic.JPG").string()), "");
  EXPECT_EQ(sendconsole::sendfile("Ann " + (dir / "memo.amr").string()), "");
  EXPECT_EQ(sendconsole::sendfile("1002 " + (dir / "song.mp3").string()), "");
  EXPECT_EQ(sendconsole::sendfile("Ann " + (dir / "notes.txt").string()), "");
  EXPECT_EQ(sendconsole::sendfile("Ann " + (dir / "missing.txt").string()),
            "sendfile: no such file \"" + (dir / "missing.txt").string() + "\"");
  // A folder is there but is no file: said so, not that nothing is there.
  EXPECT_EQ(sendconsole::sendfile("Ann " + dir.string()), "sendfile: \"" + dir.string() + "\" is not a file");
  EXPECT_NE(sendconsole::sendfile("Bob " + (dir / "notes.txt").string()), "");
  EXPECT_NE(sendconsole::sendfile("Ann"), "");
  std::map<std::string, std::pair<int64_t, std::string>> byPath;
  for (auto& r : rowsOf(kPeer))
    byPath[r.attachpath.value_or("")] = {r.attachment.value_or(0), contentOf(r)};
  ASSERT_EQ(byPath.size(), 4u);
  EXPECT_EQ(byPath["pic.JPG"], std::make_pair(int64_t(2), std::string("(iMG)")));
  EXPECT_EQ(byPath["memo.amr"], std::make_pair(int64_t(1), std::string("(Vm)2")));
  EXPECT_EQ(byPath["song.mp3"].first, 1);
  EXPECT_EQ(byPath["notes-1.txt"], std::make_pair(int64_t(8), std::string("(fl) 2.00KB ")));
  ASSERT_TRUE(pumpUntil([] { return DQService::sharedService().sendingQueue().empty(); }));
  DQService::sharedService().joinWorkers();
  for (auto& r : rowsOf(kPeer)) {
    EXPECT_EQ(r.status.value_or(-1), 2);
    auto why = DQService::sendFailureReason(int32_t(r._id.value_or(0)));
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->rfind("the upload failed", 0), 0u) << *why;
    EXPECT_FALSE(std::filesystem::exists(home / "Documents" / r.attachpath.value_or("x")));
  }
  // The older file of the same name is left as it was.
  EXPECT_EQ(fileText("notes.txt"), "an older file");
}

}  // namespace
