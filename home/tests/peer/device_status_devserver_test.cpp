// The device status page against the development server: the rows of the guard's devices, the
// reset that clears the warnings, a failed load, and the same over https.
#include "home/custom_controller.h"
#include "home/tests/peer/home_server_test.h"
#include "settings/widgets/custom_cell.h"
#include "ui/shared_alerts.h"

namespace {

using home_test::HomeServerTest;

// Opens the device status page against a running development server and compares the requests it
// sends with the rows it then shows. The fixture stores three devices for the guard 1002, open()
// pushes the page and waits until the progress overlay is gone, and rows() turns the table into
// text. Tests that reload wait for the second status request first and for the overlay after it. A
// test that scripts a reply or changes the server address does so before open(), since pushing the
// page already starts the load.
class DeviceStatusDevServer : public HomeServerTest {
 protected:
  void SetUp() override {
    HomeServerTest::SetUp();
    // The second lines meet the five-character cut in three ways: "door sensor" becomes "door "
    // with its space, "smoke" fits exactly, and "glass break detector" becomes "glass".
    server.setHome({{"owner", 1002},
                    {"devices",
                     {{{"name", "Front door"}, {"line", "door sensor"}, {"warning", false}},
                      {{"name", "Kitchen"}, {"line", "smoke"}, {"warning", true}},
                      {{"name", "Window"}, {"line", "glass break detector"}, {"warning", false}}}}});
  }
  std::shared_ptr<CustomController> open(int32_t idx = 1002) {
    auto page = std::make_shared<CustomController>();
    page->setIdx(idx);
    push(page);
    EXPECT_TRUE(loaded());
    return page;
  }
  // The overlay goes away after a failed load as well, so true means finished, not successful.
  bool loaded() {
    return pumpUntil([&] { return !ProgressOverlay::overlayOn(nav->view().get()); });
  }
  // Each row as "title|count|second line" ("-" for a hidden second line).
  static std::vector<std::string> rows(CustomController& page) {
    std::vector<std::string> out;
    auto& t = *page.tableView();
    for (int k = 0; k < page.tableViewNumberOfRowsInSection(t, 0); ++k) {
      // Asks the page for the cell directly, so rows are read whether or not they are on screen.
      auto cell = std::dynamic_pointer_cast<CustomCell>(page.tableViewCellForRowAtIndexPath(t, {0, k}));
      out.push_back(cell->infoLabel()->text() + "|" + cell->countLabel()->text() + "|" +
                    (cell->subLabel()->hidden() ? "-" : cell->subLabel()->text()));
    }
    return out;
  }
};

TEST_F(DeviceStatusDevServer, ListsTheGuardsDevicesAndResetClearsTheWarning) {
  auto page = open();
  const auto status = requestsAt("/webcall/acphp/iotstatus.php");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].method, "POST");
  // The index goes out in lower-case hexadecimal, 1002 as "3ea".
  EXPECT_EQ(status[0].form, (std::vector<std::pair<std::string, std::string>>{{"idx", "3ea"}}));
  EXPECT_EQ(rows(*page), (std::vector<std::string>{"Devices|3|-", "Front door|Running|door ", "Kitchen|Warning|smoke",
                                                   "Window|Running|glass"}));
  auto& t = *page->tableView();
  // Row 0 is the heading with the count, so the second device is in row 2.
  auto warning = std::dynamic_pointer_cast<CustomCell>(page->tableViewCellForRowAtIndexPath(t, {0, 2}));
  EXPECT_EQ(warning->countLabel()->textColor(), ui::Color::redColor());
  EXPECT_EQ(page->title(), ui::localizedText("HomeGuard"));

  ASSERT_TRUE(driver.tap("deviceStatus.reset"));
  // Waiting for the second status request ties the overlay check below to the reload and not to
  // the first load.
  ASSERT_TRUE(pumpUntil([&] { return requestsAt("/webcall/acphp/iotstatus.php").size() == 2; }));
  ASSERT_TRUE(loaded());
  ASSERT_EQ(requestsAt("/webcall/acphp/iotclear.php").size(), 1u);
  EXPECT_EQ(requestsAt("/webcall/acphp/iotclear.php")[0].field("idx"), "3ea");
  EXPECT_EQ(rows(*page), (std::vector<std::string>{"Devices|3|-", "Front door|Running|door ", "Kitchen|Running|smoke",
                                                   "Window|Running|glass"}));
  // Looks at the server's own data, to show that the reset reached it and did not just repaint the
  // page.
  EXPECT_FALSE(server.home(1002)["devices"][1]["warning"].get<bool>());
}

TEST_F(DeviceStatusDevServer, RefreshReadsTheServerAgain) {
  auto page = open();
  // Changed after the first load, so the shorter list can only come from a new request. The
  // heading row stays with count 0.
  server.setHome({{"owner", 1002}, {"devices", nlohmann::json::array()}});
  page->navigationItem().rightBarButtonItem()->trigger();
  ASSERT_TRUE(pumpUntil([&] { return requestsAt("/webcall/acphp/iotstatus.php").size() == 2; }));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(rows(*page), (std::vector<std::string>{"Devices|0|-"}));
}

TEST_F(DeviceStatusDevServer, AFailedLoadShowsNothingAndLeavesRefreshOn) {
  server.script({.path = "/webcall/acphp/iotstatus.php", .drop = true});
  auto page = open();
  // Neither the table nor the reset button exists until a load succeeds. Refresh stays enabled,
  // which leaves a way to try again.
  EXPECT_FALSE(page->tableView());
  EXPECT_FALSE(page->resetBtn());
  EXPECT_TRUE(page->navigationItem().rightBarButtonItem()->enabled());
  EXPECT_EQ(alertMessage(), "");
}

TEST_F(DeviceStatusDevServer, ReadsOverHttpsToo) {
  pointAt("https://" + server.httpsHost());
  auto page = open();
  const auto status = requestsAt("/webcall/acphp/iotstatus.php");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].scheme, "https");
  // The heading and the three devices.
  EXPECT_EQ(rows(*page).size(), 4u);
}

}  // namespace
