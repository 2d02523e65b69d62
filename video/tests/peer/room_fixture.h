// What the room tests on the development EasyRTC server share: a run loop on the manual clock with
// the log captured, and the gst back end's settings for loopback.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/run_loop.h"

// Time moves only when a test moves it; socket traffic still flows while a test waits.
class EasyRtcLoopTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::RunLoop loop{*clock};
  std::string logText;

  void SetUp() override { platform::Log::setCaptureForTesting(&logText); }
  void TearDown() override { platform::Log::setCaptureForTesting(nullptr); }
  bool until(const std::function<bool()>& done) { return loop.runUntil(done, std::chrono::seconds(15)); }
};

// The gst back end on loopback (ICE on 127.0.0.1, STUN and TURN hosts there) for the life of the
// object.
class GstLoopbackSettings {
 public:
  GstLoopbackSettings() {
    auto config = std::make_shared<platform::Config>();
    config->apply("webrtc.engine = gst\nwebrtc.ice.addresses = 127.0.0.1\nturn.host = 127.0.0.1\nstun.host = 127.0.0.1\n");
    platform::Config::setCurrent(config);
  }
  ~GstLoopbackSettings() { platform::Config::setCurrent(nullptr); }
  GstLoopbackSettings(const GstLoopbackSettings&) = delete;
  GstLoopbackSettings& operator=(const GstLoopbackSettings&) = delete;
};
