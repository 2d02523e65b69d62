// A service sandbox with a location source of the test's own and helpers for listed friends.
#pragma once

#include "../service_test_support.h"
#include "platform/location_source.h"
#include "service/dq_location_agent.h"
#include "store/users.h"
#include "ui/shared_alerts.h"

namespace location_test {

class LocationTest : public service_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    source = platform::LocationSource::none();
    platform::LocationSource::setCurrent(source);
    Preference::writeIntWithVal("myIDX", 1001);
  }
  void TearDown() override {
    settleFixes();
    DQLocationAgent::release();
    DQLocationAgent::setOneTimeFlag(false);
    GRAlertView::CheckLastAlertView();
    platform::LocationSource::setCurrent(nullptr);
    ServiceTest::TearDown();
  }
  // A friend in the in-memory list.
  void listFriend(int32_t idx, const std::string& nickname) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(idx);
    u->setNickname(nickname);
    DQLock::withUsers([&] { AllUsers::getList().push_back(u); });
  }
  // Delivers a fix and waits until the agent has handled |n| fixes in all.
  void fixAndSettle(double lat, double lon) {
    auto before = DQLocationAgent::fixesDone();
    source->injectFix(lat, lon);
    ASSERT_TRUE(pumpUntil([&] { return DQLocationAgent::fixesDone() > before; }));
    settleFixes();
  }
  void settleFixes() {
    if (!DQService::exists()) return;
    platform::RunLoop::main().runPending();
    DQService::sharedService().joinWorkers();
    platform::RunLoop::main().runPending();
  }

  std::shared_ptr<platform::LocationSource> source;
};

}  // namespace location_test
