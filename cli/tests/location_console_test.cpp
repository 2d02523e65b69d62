// The console's location commands on a sandboxed service: "map" says when its user is not in the
// user list; an agreement that was never asked for changes nothing, also not the friend's pin on a
// map that is open.
#include <sstream>
#include <vector>

#include "cli/console.h"
#include "cli/location_console.h"
#include "platform/location_source.h"
#include "service/dq_location_agent.h"
#include "messaging/map_view_controller.h"
#include "service/tests/receive_test_support.h"
#include "ui/map_view.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

constexpr int32_t kFriend = 1002;  // "3ea" in the settings' keys

class LocationConsole : public receive_test::ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    ui::Application::resetForTesting();
    platform::LocationSource::setCurrent(platform::LocationSource::none());
    Preference::writeIntWithVal("latitude", 33000000);
    Preference::writeIntWithVal("longitude", -117000000);
    page = std::make_shared<ui::ViewController>();
    page->setTitle("Messages");
    nav = std::make_shared<ui::NavigationController>(page);
    window = std::make_shared<ui::Window>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    console = std::make_unique<cli::Console>(out);
    cli::addLocationCommands(*console);
  }
  void TearDown() override {
    console.reset();
    window.reset();
    nav.reset();
    page.reset();
    ui::Application::resetForTesting();
    DQLocationAgent::release();
    GRAlertView::CheckLastAlertView();
    platform::LocationSource::setCurrent(nullptr);
    ReceiveTest::TearDown();
  }
  // What the command printed before the screen or the prompt.
  std::string said(const std::string& line) {
    out.str("");
    EXPECT_TRUE(console->handleLine(line));
    platform::RunLoop::main().runPending();
    std::string s = out.str();
    return s.substr(0, std::min(s.find("---- screen"), s.find("> ")));
  }
  std::shared_ptr<MapViewController> shownMap() {
    return std::dynamic_pointer_cast<MapViewController>(nav->topViewController());
  }
  std::vector<ui::MapCoordinate> pinsOf(MapViewController& m, const std::string& title) {
    std::vector<ui::MapCoordinate> at;
    for (auto& v : m.map()->subviews())
      if (auto p = std::dynamic_pointer_cast<ui::PinAnnotationView>(v); p && p->annotation()->title() == title)
        at.push_back(p->annotation()->coordinate());
    return at;
  }

  std::ostringstream out;
  std::shared_ptr<ui::ViewController> page;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<ui::Window> window;
  std::unique_ptr<cli::Console> console;
};

}  // namespace

TEST_F(LocationConsole, MapSaysWhenTheUserIsNotListed) {
  addUser(kFriend, "Ann");
  struct Case {
    const char* line;
    const char* said;
    int32_t shown;  // the user of the map opened, 0: none
  };
  for (const Case& c : std::vector<Case>{
           {"map 99999", "map: no user 99999 in the user list (the pin has no name)\n", 99999},
           {"map 1003", "map: no user 1003 in the user list (the pin has no name)\n", 1003},
           {"map 1002", "", kFriend},
           {"map x", "map: a user number\n", 0},
           {"map", "map: a user number\n", 0},
       }) {
    EXPECT_EQ(said(c.line), c.said) << c.line;
    auto map = shownMap();
    if (c.shown == 0) {
      EXPECT_FALSE(map) << c.line;
      continue;
    }
    ASSERT_TRUE(map) << c.line;
    EXPECT_EQ(map->currentUserIdx, c.shown) << c.line;
    nav->popViewController(false);
    platform::RunLoop::main().runPending();
  }
}

TEST_F(LocationConsole, AnAgreementNeverAskedForLeavesTheFriendsPinAndSettings) {
  addUser(kFriend, "Ann");
  ASSERT_EQ(said("map 1002"), "");
  auto map = shownMap();
  ASSERT_TRUE(map);
  map->viewDidAppear(false);
  // No position of Ann is known: the map puts her at the default place.
  auto before = pinsOf(*map, "Ann");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_NEAR(before[0].latitude, 33.415124, 1e-4);
  EXPECT_NEAR(before[0].longitude, -117.313123, 1e-4);

  // Ann "agrees" although nobody asked her.
  EXPECT_EQ(said("share-agree 1002 45 7"), "");
  for (const char* key : {"LAT_3ea", "LON_3ea"})
    EXPECT_EQ(Preference::readIntWithDefault(key, -1), -1) << key;
  EXPECT_FALSE(Preference::readDate("EXPIRES_3ea"));
  EXPECT_FALSE(Preference::readDate("KeepLocationUpdating"));
  EXPECT_FALSE(GRAlertView::current()) << "an alert was shown";

  // The map's tracking tick asks the server (which has nothing) and moves no pin.
  platform::RunLoop::main().advance(std::chrono::seconds(10));
  platform::RunLoop::main().runPending();
  auto after = pinsOf(*map, "Ann");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NEAR(after[0].latitude, 33.415124, 1e-4);
  EXPECT_NEAR(after[0].longitude, -117.313123, 1e-4);
}
