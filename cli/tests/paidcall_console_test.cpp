// The console's paidcall: a telephone number called as the dial pad calls it, the credit before
// the call remembered for the call log's cost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "calls/calling_board.h"
#include "cli/calling_board_console.h"
#include "cli/console.h"
#include "paidcalls/paid_call_flow.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "store/preference.h"

namespace {

// Types paidcall lines into a console and inspects the call request that results, without placing
// a call. SetUp points the program's paths at a temporary directory and replaces the placeCall
// hook with one that stores the request in placed and reports success. The tests set the credit
// through Preference, run the command, then compare placed with the previous credit kept by
// DQService. TearDown clears the service, hooks and settings before it deletes the directory.
class PaidCallConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    // The process id keeps test processes running at the same time out of each other's directory;
    // the removal below clears what an earlier process with the same id may have left.
    home = std::filesystem::temp_directory_path() / ("zuna-paidcall-console-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    platform::Paths::setRootForTesting(home);
    Preference::resetForTesting();
    DQCallingBoard::resetForTesting();
    PaidCallHooks::get() = {};
    // The lambda captures this fixture, so TearDown has to clear the hooks before placed is
    // destroyed.
    PaidCallHooks::get().placeCall = [this](const PaidCallRequest& r) {
      placed.push_back(r);
      return true;
    };
    console = std::make_unique<cli::Console>(out);
    cli::addCallingBoardCommands(*console);
  }
  void TearDown() override {
    console.reset();
    DQService::resetForTesting();
    PaidCallHooks::get() = {};
    DQCallingBoard::resetForTesting();
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    // With the error code, a failed removal does not throw out of TearDown.
    std::filesystem::remove_all(home, ec);
    platform::RunLoop::resetMainForTesting();
  }

  std::filesystem::path home;
  std::ostringstream out;
  std::unique_ptr<cli::Console> console;
  std::vector<PaidCallRequest> placed;
};

TEST_F(PaidCallConsole, RemembersTheCreditBeforeTheCall) {
  struct Case {
    float credit;
    const char* typed;
    const char* dialled;
    const char* prefix;
  };
  // Both credits are exact in binary (1.25 = 5/4, 7.5 = 15/2), so they can be compared with ==.
  // The rows cover a two-digit and a three-digit country prefix.
  const Case cases[] = {{1.25f, "+442079460958", "+442079460958", "+44"},
                        {7.5f, "+886912345678", "+886912345678", "+886"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Emptied for each row, so a size of 1 means that this row's command placed exactly one call.
    placed.clear();
    Preference::writeFloatWithVal("Credit", c.credit);
    console->handleLine(std::string("paidcall ") + c.typed);
    ASSERT_EQ(placed.size(), 1u) << out.str();
    EXPECT_EQ(placed[0].dialled, c.dialled);
    EXPECT_EQ(placed[0].prefixNum, c.prefix);
    EXPECT_TRUE(placed[0].withCountry);
    EXPECT_EQ(DQService::sharedService().PreviousCredit(), c.credit);
  }
}

TEST_F(PaidCallConsole, ALowCreditPlacesNoCallAndKeepsThePreviousCredit) {
  Preference::writeFloatWithVal("Credit", 3.0f);
  console->handleLine("paidcall +442079460958");
  // This accepted call is what sets the previous credit to 3.0, the value the refused call must
  // not replace.
  ASSERT_EQ(placed.size(), 1u);
  Preference::writeFloatWithVal("Credit", 0.019f);
  console->handleLine("paidcall +442079460958");
  EXPECT_NE(out.str().find("paidcall: the credit is too low"), std::string::npos) << out.str();
  // Still 1, the call from before: the attempt at 0.019 never reached the hook.
  EXPECT_EQ(placed.size(), 1u);
  EXPECT_EQ(DQService::sharedService().PreviousCredit(), 3.0f);
}

}  // namespace
