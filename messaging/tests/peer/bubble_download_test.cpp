// A received voice memo's bubble starts its download: laid out 100 times it asks the server
// once, its spinner goes when the file is in, and the parser's delegate stays the page's.
#include "devserver/http/onair_server_process.h"
#include "messaging/bubble_table.h"
#include "platform/device.h"
#include "service/tests/receive_test_support.h"

namespace {

// The page (or call screen) that holds the parser's one delegate slot.
struct PageDelegate : DQsmsParseDelegate {
  std::atomic<int> progress{0};
  void updataProgress(float) override { ++progress; }
};

class BubbleDownload : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    platform::Device::setState(platform::Device::phone());
    useHosts(server.httpHost(), server.httpsHost());
  }
  void TearDown() override {
    DQSmsParse::shareInstance().waitForDownloads();
    DQSmsParse::shareInstance().setDelegate(nullptr);
    ReceiveTest::TearDown();
  }
  devserver::OnAirServerProcess server;
};

TEST_F(BubbleDownload, ACellLaidOutAHundredTimesDownloadsOnce) {
  server.putFile("mms", "memo7.amr", std::string(2000, 'a'));
  PageDelegate page;
  DQSmsParse::shareInstance().setDelegate(&page);
  DQMsg m;
  m._id = 5;
  m.idx = 1002;
  m.type = 1;
  m.status = 1;
  m.attachment = 20;
  m.content = "(Vm)7";
  m.attachPath = "memo7.amr";
  m.url = "http://" + server.httpHost() + "/onair/mms/memo7.amr";
  m.date = std::chrono::system_clock::time_point(std::chrono::seconds(1797516300));
  auto cell = std::make_shared<UIBubbleTableViewCell>(ui::TableViewCellStyle::Default, "tblBubbleCell");
  cell->showAvatar = true;
  cell->setDataInternal(NSBubbleData::dataForMessage(m, false));
  for (int i = 0; i < 100; ++i) cell->setFrame(ui::Rect(0, 0, 320, 70 + (i % 2)));
  EXPECT_EQ(DQSmsParse::shareInstance().delegate(), &page) << "the cell took the parser's delegate slot";
  DQSmsParse::shareInstance().waitForDownloads();
  size_t gets = 0;
  for (const auto& r : server.requests())
    if (r.method == "GET" && r.path == "/onair/mms/memo7.amr") ++gets;
  EXPECT_EQ(gets, 1u);
  EXPECT_TRUE(std::filesystem::exists(platform::Paths::documents() / "memo7.amr"));
  EXPECT_EQ(page.progress.load(), 1) << "the page still hears the download";
  platform::RunLoop::main().runPending();
  EXPECT_FALSE(cell->spinning());
  EXPECT_EQ(cell->line(), "1002: [voice 0:07]");
  EXPECT_EQ(DQSmsParse::shareInstance().progressListenerCount(), 0u);
  // Laid out again before the page reloads the row: the file is in, no spinner comes back.
  cell->setFrame(ui::Rect(0, 0, 320, 70));
  EXPECT_FALSE(cell->spinning());
}

}  // namespace
