// The file forwarder: one stored file message per user, its size text, and a missing file failed
// by the upload.
#include "messaging/send_helper.h"

#include <fstream>
#include <set>

#include "service/tests/receive_test_support.h"

namespace {

// Stores forwarded files as chat messages and checks both the row and the upload that follows.
// writeDoc puts a file of a chosen size in Documents, SendHelper turns its name and a user into a
// stored message, and the tests read that user's rows back. The file must be written before the
// forward, because its size goes into the text.
class FileForward : public receive_test::ReceiveTest {
 protected:
  void writeDoc(const std::string& name, size_t bytes) {
    std::filesystem::create_directories(platform::Paths::documents());
    std::ofstream(platform::Paths::documents() / name, std::ios::binary) << std::string(bytes, 'x');
  }
};

TEST_F(FileForward, TheContentCarriesTheWholeKilobytes) {
  struct Case { size_t bytes; const char* content; } cases[] = {
      {1536, "(fl)1.00KB"}, {1023, "(fl)0.00KB"}, {1024, "(fl)1.00KB"}, {0, "(fl)0.00KB"},
      {10 * 1024 * 1024 + 1, "(fl)10240.00KB"}};
  // A fresh peer per case keeps rowsOf(peer) at exactly one row, whatever the earlier cases
  // stored.
  int32_t peer = 2001;
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(c.bytes) + ".bin";
    writeDoc(name, c.bytes);
    auto m = SendHelper().onChooseFileIdxGroupID(name, peer, 0);
    ASSERT_TRUE(m);
    auto rows = rowsOf(peer);
    ASSERT_EQ(rows.size(), 1u);
    // The size is divided by 1024 and its fraction dropped: 1536 bytes give 1.00KB, not 1.50KB,
    // and 1023 give 0.00KB.
    EXPECT_EQ(contentOf(rows[0]), c.content) << c.bytes;
    EXPECT_EQ(dbRowInt(rows[0], "attachment"), 8);
    EXPECT_EQ(dbRowInt(rows[0], "type"), 2);
    EXPECT_EQ(dbRowInt(rows[0], "read"), 1);
    EXPECT_EQ(dbRowInt(rows[0], "status", -1), 0);
    EXPECT_EQ(dbRowText(rows[0], "attachpath"), name);
    EXPECT_EQ(rows[0].date, clock->now());
    EXPECT_EQ(m->_id, rows[0]._id.value_or(-1));
    ++peer;
  }
  // The file name stays out of the log.
  EXPECT_FALSE(logged("f1536.bin"));
}

TEST_F(FileForward, ThreeUsersGetThreeRowsAndAMissingFileIsStoredThenFailed) {
  writeDoc("report.pdf", 4096);
  std::set<int64_t> ids;
  for (int32_t user : {3001, 3002, 3003}) {
    auto m = SendHelper().onChooseFileIdxGroupID("report.pdf", user, 0);
    ASSERT_TRUE(m);
    ids.insert(m->_id);
    EXPECT_EQ(rowsOf(user).size(), 1u);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(DQService::sharedService().sendingQueue().size(), 3u);

  auto gone = SendHelper().onChooseFileIdxGroupID("gone.pdf", 3004, 0);
  ASSERT_TRUE(gone);
  EXPECT_EQ(contentOf(rowsOf(3004)[0]), "(fl)0.00KB");
  // The forward itself succeeds with a size of zero; status becomes 2 later, so the row is read
  // again on each turn of the pump.
  ASSERT_TRUE(pumpUntil([&] { return dbRowInt(rowsOf(3004)[0], "status", -1) == 2; }));

  // Names that are not a plain file name in Documents: nothing stored.
  for (const std::string bad : {"../report.pdf", "/etc/passwd", "a/b.pdf", ""}) {
    EXPECT_FALSE(SendHelper().onChooseFileIdxGroupID(bad, 3005, 0)) << bad;
  }
  EXPECT_TRUE(rowsOf(3005).empty());
}

}  // namespace
