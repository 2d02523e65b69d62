// The end of a call on the call screen: from the End tap to the engine destroyed and the
// call-log message stored (the screen's delay before its end runs on a manual clock), beside
// the anchor of the same run: the engine destroyed and one message stored, alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "calls/calling_board.h"
#include "calls/dq_call.h"
#include "calls/tovo_manager.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/threads.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/window.h"

namespace {

using namespace std::chrono_literals;

// A home under /tmp, the manual clock on the main loop, and an own account whose SIP server is a
// closed loopback port (the engine starts; nothing answers).
struct Home {
  std::filesystem::path root;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  Home() {
    std::string tmpl = "/tmp/zuna-board-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    platform::Log::setLevel(platform::LogLevel::Warning);
    platform::Paths::setRootForTesting(root);
    Preference::resetForTesting();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    Preference::writeIntWithVal("myIDX", 1001);
    Preference::writeStringWithVal("myUsername", "bench");
    Preference::writeStringWithVal("myPassword", "bench-pw-1");
    Preference::writeStringWithVal("mySipAddress", "127.0.0.1:9");
    DQCallHooks h;
    h.sendCallTerminate = [] {};
    h.enterStreamsRunning = [] {};
    h.clearIncomingRinging = [] {};
    h.applicationInactive = [] { return false; };
    DQCall::setHooks(std::move(h));
  }
  ~Home() {
    platform::TrackedThreads::joinAll();
    TovoManager::resetForTesting();
    DQCall::resetForTesting();
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::filesystem::remove_all(root);
  }
  static void startEngine() {
    auto& m = TovoManager::instance();
    m.mVoipType = 0;
    m.startLibtovovoip();
  }
};

DQMsg callLog() {
  DQMsg m;
  m.idx = 1002;
  m.type = 2;
  m.status = 1;
  m.read = 1;
  m.content = "(COt) Duration  1:05";
  m.date = platform::Clock::current().now() - 120s;
  return m;
}

void BM_EngineDestroyAndOneInsert(benchmark::State& state) {
  Home home;
  for (auto _ : state) {
    state.PauseTiming();
    Home::startEngine();
    state.ResumeTiming();
    TovoManager::instance().destroyLibtovovoip();
    benchmark::DoNotOptimize(DBManager::sharedService().msgDB_insertDQMsg(callLog()));
  }
}
BENCHMARK(BM_EngineDestroyAndOneInsert)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CallScreenTeardownFromEndTap(benchmark::State& state) {
  Home home;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<DQCallingBoard> board;
  DQCallingBoard::setDismissHandler([&] {
    window->setRootViewController(nullptr);
    board->prepareToDestoryCallingBoard();
    board->destroyCallingBoard();
  });
  for (auto _ : state) {
    state.PauseTiming();
    ui::Application::resetForTesting();
    Home::startEngine();
    DQCall::instance().setCurrentUser("peer");
    board = std::make_shared<DQCallingBoard>();
    board->setCurrentIdx(1002);
    board->setDirection(2);
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    window->setRootViewController(board);
    window->makeKeyAndVisible();
    platform::RunLoop::main().runPending();
    board->kernelMessageForUserWithMessage(7, "peer", "Streams running");
    state.ResumeTiming();
    board->buttonOver();
    platform::RunLoop::main().advance(1500ms);
    platform::TrackedThreads::joinAll();  // the call-log message stored
    state.PauseTiming();
    if (DQCallingBoard::viewLoaded() || TovoManager::runningCore()) state.SkipWithError("the screen was not torn down");
    board.reset();
    window.reset();
    state.ResumeTiming();
  }
  DQCallingBoard::setDismissHandler(nullptr);
}
BENCHMARK(BM_CallScreenTeardownFromEndTap)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
