// The smart switch page against the development server: the box id, then the states; a switch
// turned on both ways (800 command and server request) and reloaded; an end timer set; the
// requests without a box id after its time-out; failures; and the same over https.
#include "home/tests/peer/home_server_test.h"
#include "home/xd_light_sensor_controller.h"
#include "ui/shared_alerts.h"
#include "ui/date_formatter.h"

namespace {

using home_test::HomeServerTest;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Works the smart switch page against a running development server. The page first asks for the
// box id by user index and then reads the slot states. A button in a row sends an 800 command,
// recorded in sent, and a server request, and the page reads the states again once that request
// succeeds. The tests therefore wait for the count of status reads to rise, then for the overlay
// to go, before they compare the rows with the server's stored switches.
constexpr const char* kLamp = "Desk lamp_A1B2_0101_A1B2_0100";

// Gives the guard 1002 two switches, in slots 0 and 2, and fixes the time zone, because message
// ids are made from the local time of day.
class SmartSwitchDevServer : public HomeServerTest {
 protected:
  void SetUp() override {
    HomeServerTest::SetUp();
    ui::DateFormatter::setDefaultTimeZone("UTC");
    server.setHome({{"owner", 1002},
                    {"switches",
                     {{{"slot", 0}, {"parts", kLamp}, {"state", "0"}},
                      {{"slot", 2}, {"parts", "Heater_C3D4_0201_C3D4_0200"}, {"state", "1"}, {"timer_start", "07:00"}}}}});
  }
  void TearDown() override {
    ui::DateFormatter::setDefaultTimeZone("");
    HomeServerTest::TearDown();
  }
  std::shared_ptr<XDLightSensorController> open(int32_t idx = 1002) {
    auto page = std::make_shared<XDLightSensorController>();
    page->setIdx(idx);
    push(page);
    // The overlay stays up across both the box id and the status request, so its end means that
    // the rows are in place.
    EXPECT_TRUE(settled());
    return page;
  }
  bool settled() {
    return pumpUntil([&] { return !ProgressOverlay::overlayOn(nav->view().get()); });
  }
  // Each row as "slot name state start|end".
  static std::vector<std::string> rows(XDLightSensorController& page) {
    std::vector<std::string> out;
    auto& t = *page.sensorTabelView();
    for (int k = 0; k < page.tableViewNumberOfRowsInSection(t, 0); ++k) {
      auto cell = std::dynamic_pointer_cast<XDLightSensorTableViewCell>(page.tableViewCellForRowAtIndexPath(t, {0, k}));
      out.push_back(cell->num() + " " + cell->nameLabel().text() + " " + cell->statusLabel().text() + " " +
                    cell->startTimerLabel().text() + "|" + cell->endTimerLabel().text());
    }
    return out;
  }
  // The member pointer names the button, for example &XDLightSensorTableViewCell::powerButton. The
  // action is sent to a cell fetched from the page, so the row need not be visible.
  void tapRowButton(XDLightSensorController& page, int row, ui::Button& (XDLightSensorTableViewCell::*button)()) {
    auto& t = *page.sensorTabelView();
    auto cell = std::dynamic_pointer_cast<XDLightSensorTableViewCell>(page.tableViewCellForRowAtIndexPath(t, {0, row}));
    ((*cell).*button)().sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
  }
  // Counts from the start of the server, so it is 1 after open() and goes up by one with each
  // reload.
  size_t statusReads() { return requestsAt("/webcall/acphp/trxstatus_json_v2.php").size(); }
};

TEST_F(SmartSwitchDevServer, LoadsTheBoxIdThenTheStatesOfItsSlots) {
  auto page = open();
  const auto boxId = requestsAt("/onair/getuserinfobyidx.php");
  ASSERT_EQ(boxId.size(), 1u);
  // The box id is asked for with the decimal index, while the status request below carries the
  // same index as upper-case hexadecimal, "3EA".
  EXPECT_EQ(boxId[0].query, (Fields{{"idx", "1002"}}));
  const auto status = requestsAt("/webcall/acphp/trxstatus_json_v2.php");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].method, "GET");
  EXPECT_EQ(status[0].query, (Fields{{"idx", "3EA"}}));
  EXPECT_EQ(page->deviceIDX(), "zunademo2");
  // Slots 0 and 2 are held: the empty slot 1 between them is a placeholder row.
  EXPECT_EQ(rows(*page), (std::vector<std::string>{"0 Desk lamp 已关闭 未设定|未设定", "1 — 已关闭 未设定|未设定",
                                                   "2 Heater 已开启 07:00|未设定"}));
}

TEST_F(SmartSwitchDevServer, SwitchingOnGoesBothWaysAndReloads) {
  clock->advance(std::chrono::hours(13) + std::chrono::minutes(5) + std::chrono::seconds(9));  // 13:05:09 UTC
  auto page = open();
  tapRowButton(*page, 0, &XDLightSensorTableViewCell::powerButton);
  // Checked before the run loop is pumped again, while the operation is still under way.
  EXPECT_TRUE(ProgressOverlay::overlayOn(nav->view().get()));
  EXPECT_EQ(ProgressOverlay::overlayOn(nav->view().get())->labelText(), "开启中...");
  ASSERT_TRUE(pumpUntil([&] { return statusReads() == 2; }));
  ASSERT_TRUE(settled());
  // The address joins part 1, the name and the new state, and the key is part 2 of kLamp. The JSON
  // keys appear in alphabetical order because nlohmann::json sorts them. The id 130509 is the
  // clock's 13:05:09.
  EXPECT_EQ(sent, (std::vector<std::string>{R"(800 1002 130509 {"address":"A1B2_Desk lamp_1","cmd":"sh","key":"0101"})"}));
  const auto post = requestsAt("/webcall/acphp/trx_single.php");
  ASSERT_EQ(post.size(), 1u);
  // Unlike the 800 command, the request carries all five parts as one text, along with the new
  // state and both timers, empty when unset.
  EXPECT_EQ(post[0].form, (Fields{{"idx", "3EA"}, {"id", "zunademo2"}, {"number", "3"}, {"sn", "0"}, {"address", kLamp},
                                  {"status", "1"}, {"timer_start", ""}, {"timer_end", ""}}));
  EXPECT_EQ(server.home(1002)["switches"][0]["state"], "1");
  EXPECT_EQ(rows(*page)[0], "0 Desk lamp 已开启 未设定|未设定");
  // Off again, while logged out: no 800, the request all the same.
  loggedIn = false;
  // Drops the command from switching on, so that the emptiness check below speaks only of the
  // second tap.
  sent.clear();
  tapRowButton(*page, 0, &XDLightSensorTableViewCell::closeButton);
  ASSERT_TRUE(pumpUntil([&] { return statusReads() == 3; }));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(server.home(1002)["switches"][0]["state"], "0");
  EXPECT_EQ(rows(*page)[0], "0 Desk lamp 已关闭 未设定|未设定");
}

TEST_F(SmartSwitchDevServer, AnEndTimerPickedInThePanelIsStored) {
  auto page = open();
  tapRowButton(*page, 0, &XDLightSensorTableViewCell::endTimerButton);
  ASSERT_TRUE(page->timingView()->shown());
  ASSERT_TRUE(page->timingView()->timingpicker().pickTimeOfDay(19, 5));
  ASSERT_TRUE(driver.tap("timingView.add"));
  // The panel's button starts the operation at once; no further confirmation comes between.
  EXPECT_EQ(ProgressOverlay::overlayOn(nav->view().get())->labelText(), "开启定时中...");
  ASSERT_TRUE(pumpUntil([&] { return statusReads() == 2; }));
  ASSERT_TRUE(settled());
  ASSERT_EQ(sent.size(), 1u);
  // Matches only the JSON, which leaves the message id in front of it open.
  EXPECT_NE(sent[0].find(R"({"cmd":"sh","et":"19:05","name":"Desk lamp","st":""})"), std::string::npos) << sent[0];
  const auto post = requestsAt("/webcall/acphp/trx_single.php");
  ASSERT_EQ(post.size(), 1u);
  // A timer change sends the state the switch already has, so the lamp stays off.
  EXPECT_EQ(post[0].field("status"), "0");
  EXPECT_EQ(post[0].field("timer_start"), "");
  EXPECT_EQ(post[0].field("timer_end"), "19:05");
  EXPECT_EQ(server.home(1002)["switches"][0]["timer_end"], "19:05");
  EXPECT_EQ(rows(*page)[0], "0 Desk lamp 已关闭 未设定|19:05");
  // Deleting the start timer of the heater keeps its end timer out of it.
  tapRowButton(*page, 2, &XDLightSensorTableViewCell::startTimerButton);
  ASSERT_TRUE(driver.tap("timingView.delete"));
  ASSERT_TRUE(pumpUntil([&] { return statusReads() == 3; }));
  ASSERT_TRUE(settled());
  // The server's list is indexed by position, not by slot: the heater in slot 2 is its second
  // entry. A deleted timer is stored as null.
  EXPECT_EQ(server.home(1002)["switches"][1]["timer_start"], nullptr);
  EXPECT_EQ(rows(*page)[2], "2 Heater 已开启 未设定|未设定");
}

TEST_F(SmartSwitchDevServer, WithoutABoxIdInTimeTheStatusLoadsAndRequestsCarryTheIndexAlone) {
  // The box id reply is held back; the page waits for it ten seconds on its clock.
  server.script({.path = "/onair/getuserinfobyidx.php", .body = R"({"id":"late"})", .after = "/never"});
  // open() cannot be used here, since it waits for the overlay to go and the overlay stays until
  // the time-out.
  auto page = std::make_shared<XDLightSensorController>();
  page->setIdx(1002);
  push(page);
  // The page must be waiting for its box id before the time is moved.
  ASSERT_TRUE(pumpUntil([&] { return requestsAt("/onair/getuserinfobyidx.php").size() == 1; }));
  // Stops one millisecond short of the time-out to show that no status is read early; the last
  // millisecond below releases it.
  platform::RunLoop::main().advance(XDLightSensorController::kBoxIdTimeout - std::chrono::milliseconds(1));
  platform::RunLoop::main().runPending();
  EXPECT_EQ(statusReads(), 0u);
  platform::RunLoop::main().advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(pumpUntil([&] { return statusReads() == 1; }));
  ASSERT_TRUE(settled());
  EXPECT_FALSE(page->deviceIDX());
  tapRowButton(*page, 0, &XDLightSensorTableViewCell::powerButton);
  ASSERT_TRUE(pumpUntil([&] { return requestsAt("/webcall/acphp/trx_single.php").size() == 1; }));
  // Without a box id the form shrinks to the index: the id, the state and the timers are all left
  // out.
  EXPECT_EQ(requestsAt("/webcall/acphp/trx_single.php")[0].form, (Fields{{"idx", "3EA"}}));
  // The server refuses a request without the owner's name: the page says so and does not reload.
  ASSERT_TRUE(pumpUntil([&] { return alertMessage() == "请重新开启"; }));
  EXPECT_FALSE(ProgressOverlay::overlayOn(nav->view().get()));
  EXPECT_EQ(statusReads(), 1u);
  EXPECT_EQ(server.home(1002)["switches"][0]["state"], "0");
}

TEST_F(SmartSwitchDevServer, AStatusThatCannotBeReadKeepsTheListAndSaysSo) {
  auto page = open();
  const auto before = rows(*page);
  // Scripted after open(), so that there is a list to keep. The body is valid JSON but an array,
  // which the status reader refuses.
  server.script({.path = "/webcall/acphp/trxstatus_json_v2.php", .body = "[1,2]", .contentType = "application/json"});
  tapRowButton(*page, 2, &XDLightSensorTableViewCell::closeButton);
  ASSERT_TRUE(pumpUntil([&] { return alertMessage() == "网络问题 加载出错"; }));
  EXPECT_FALSE(ProgressOverlay::overlayOn(nav->view().get()));
  // The heater still shows as on, because rows change only with a status that could be read.
  EXPECT_EQ(rows(*page), before);
}

TEST_F(SmartSwitchDevServer, APlaceholderRowSendsNothing) {
  auto page = open();
  // Row 1 stands for the empty slot between the two switches and has no name parts to build a
  // command from.
  tapRowButton(*page, 1, &XDLightSensorTableViewCell::powerButton);
  // Lets queued work run first, so that the checks for nothing sent do not merely come too early.
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(ProgressOverlay::overlayOn(nav->view().get()));
  EXPECT_TRUE(requestsAt("/webcall/acphp/trx_single.php").empty());
}

TEST_F(SmartSwitchDevServer, WorksOverHttpsToo) {
  pointAt("https://" + server.httpsHost());
  auto page = open();
  tapRowButton(*page, 0, &XDLightSensorTableViewCell::powerButton);
  ASSERT_TRUE(pumpUntil([&] { return statusReads() == 2; }));
  ASSERT_TRUE(settled());
  // This loop would also pass with no requests at all; the stored state checked below shows that
  // one arrived.
  for (const auto& r : requestsAt("/webcall/acphp/trx_single.php")) EXPECT_EQ(r.scheme, "https");
  EXPECT_EQ(server.home(1002)["switches"][0]["state"], "1");
  EXPECT_EQ(rows(*page)[0], "0 Desk lamp 已开启 未设定|未设定");
}

}  // namespace
