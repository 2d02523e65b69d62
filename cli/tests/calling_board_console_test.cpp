// The call screen's console commands: the call history picker opens only while no call screen is
// up, since a paid call's row is complete only after its screen's teardown.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "calls/calling_board.h"
#include "calls/cr_history_controller.h"
#include "cli/calling_board_console.h"
#include "cli/console.h"
#include "platform/run_loop.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace {

class CallingBoardConsole : public ::testing::Test {
 protected:
  std::ostringstream out;
  std::unique_ptr<cli::Console> console;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<ui::Window> window;

  void SetUp() override {
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    ui::Application::resetForTesting();
    DQCallingBoard::resetForTesting();
    // The rows the picker would list (the store is not opened).
    CRHistoryController::setHistorySource([] {
      CallingHistoryRecord call;
      call.name = call.phonenum = "+886912345678";
      call.duration = 0;
      return std::vector<CallingHistoryRecord>{call};
    });
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    window = std::make_shared<ui::Window>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    console = std::make_unique<cli::Console>(out);
    cli::addCallingBoardCommands(*console);
  }
  void TearDown() override {
    console.reset();
    window.reset();
    nav.reset();
    CRHistoryController::setHistorySource(nullptr);
    DQCallingBoard::resetForTesting();
    platform::RunLoop::resetMainForTesting();
  }
  bool pickerShown() const { return dynamic_cast<CRHistoryController*>(nav->topViewController().get()) != nullptr; }
};

TEST_F(CallingBoardConsole, HistoryWaitsUntilNoCallScreenIsUp) {
  auto board = std::make_shared<DQCallingBoard>();
  DQCallingBoard::setCallingBoard(board);
  console->handleLine("history");
  EXPECT_NE(out.str().find("history: a call screen is up"), std::string::npos) << out.str();
  EXPECT_FALSE(pickerShown()) << "the picker read the history while the call's row was not complete";

  board.reset();  // the screen's teardown cleared it
  ASSERT_FALSE(DQCallingBoard::viewLoaded());
  console->handleLine("history");
  EXPECT_TRUE(pickerShown()) << out.str();
}

}  // namespace
