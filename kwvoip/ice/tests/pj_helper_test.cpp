// PJHelper: one-time start, shutdown, thread registration and candidate type tables.
#include <gtest/gtest.h>

#include <nice/agent.h>

#include <thread>

#include "kwvoip/ice/pj_helper.h"
#include "kwvoip/ice/tests/ice_test_util.h"

namespace {

// Checks PJHelper through its static calls: start and stop, thread registration, candidate type
// tables and the log level. The tests share one static state, so each one that starts the helper
// ends with Shutdown. Thread counts are compared with a value read just before or taken after a
// restart.
TEST(PJHelper, StartsOnceAndStopsCleanly) {
  EXPECT_EQ(PJHelper::Shutdown(), 0);  // before any start: nothing
  EXPECT_FALSE(PJHelper::IsInitialized());
  EXPECT_NE(PJHelper::GetPoolFactory(), nullptr);  // starts with level 3
  EXPECT_TRUE(PJHelper::IsInitialized());
  EXPECT_EQ(PJHelper::Init(5), 0);
  EXPECT_EQ(PJHelper::Shutdown(), 0);
  EXPECT_FALSE(PJHelper::IsInitialized());
}

TEST(PJHelper, RegistersEachThreadOnceAndAfreshAfterRestart) {
  icetest::LogCapture::Install();
  EXPECT_TRUE(PJHelper::CheckRegisterExternalThead());
  EXPECT_FALSE(PJHelper::CheckRegisterExternalThead());
  // Read after this thread has registered itself, so the second thread must raise the count by
  // exactly one.
  const int before = PJHelper::RegisteredThreadCount();
  bool other = false;
  std::thread t([&] { other = PJHelper::CheckRegisterExternalThead(); });
  t.join();
  EXPECT_TRUE(other);
  EXPECT_EQ(PJHelper::RegisteredThreadCount(), before + 1);
  EXPECT_TRUE(icetest::LogCapture::Contains("CheckRegisterExternalThead: "));

  // A restart forgets earlier registrations: the count falls to 0, and the thread refused above is
  // accepted as new.
  PJHelper::Shutdown();
  PJHelper::Init(3);
  EXPECT_EQ(PJHelper::RegisteredThreadCount(), 0);
  EXPECT_TRUE(PJHelper::CheckRegisterExternalThead());
  EXPECT_EQ(PJHelper::RegisteredThreadCount(), 1);
  PJHelper::Shutdown();
}

TEST(PJHelper, ConcurrentRegistrationsAreAllCounted) {
  PJHelper::Init(3);
  const int before = PJHelper::RegisteredThreadCount();
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) threads.emplace_back([] { PJHelper::CheckRegisterExternalThead(); });
  // The join comes before the count is read; one lost update among the racing threads would leave
  // it below before + 16.
  for (auto& t : threads) t.join();
  EXPECT_EQ(PJHelper::RegisteredThreadCount(), before + 16);
  PJHelper::Shutdown();
}

TEST(PJHelper, CandidateTypeTables) {
  struct {
    int lib;
    int ours;
    const char* name;
  } const cases[] = {{NICE_CANDIDATE_TYPE_HOST, 1, "host"},
                     {NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE, 2, "srflx"},
                     {NICE_CANDIDATE_TYPE_PEER_REFLEXIVE, 3, "prflx"},
                     {NICE_CANDIDATE_TYPE_RELAYED, 4, "relay"},
                     {9, 0, "none"}};
  for (const auto& c : cases) {
    EXPECT_EQ(PJHelper::CandTypeFromLib(c.lib), c.ours);
    EXPECT_STREQ(PJHelper::CandTypeName(c.ours), c.name);
  }
  // 7 is outside our types 1 to 4 and gets the same name as 0.
  EXPECT_STREQ(PJHelper::CandTypeName(7), "none");
}

TEST(PJHelper, LevelFiltersLines) {
  icetest::LogCapture::Install();  // level 3
  icetest::LogCapture::Clear();
  // Level 4 is above the limit of 3 and is dropped, while a line at the limit itself is kept.
  PJHelper::Log(4, "PJHelper", "too detailed");
  PJHelper::Log(3, "PJHelper", "kept %d", 3);
  EXPECT_FALSE(icetest::LogCapture::Contains("too detailed"));
  EXPECT_TRUE(icetest::LogCapture::Contains("PJHelper kept 3"));
  PJHelper::Shutdown();
}

}  // namespace
