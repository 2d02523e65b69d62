// The fixture of the walkie-talkie screens' tests: a phone on the manual clock, the engines on a
// hand-run virtual card, a walkie-talkie client of the test's, the beeps and late logouts counted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "channel/channel_settings.h"
#include "platform/device.h"
#include "service/tests/service_test_support.h"
#include "voice/dq_audio_16k.h"
#include "voice/dq_rwt_socket.h"
#include "voice/dq_wt_view.h"
#include "voice/tests/manual_card.h"

namespace voicetest {

class WalkieScreenTest : public service_test::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    platform::Device::setState(platform::Device::phone());
    ui::Screen::main().setBounds(ui::Rect(0, 0, 320, 568));
    DQAudioMsg::clear();
    DQAudio16K::clear();
    card = std::make_unique<ManualCard>();
  }
  void TearDown() override {
    DQWTTalkView::setHooks({});
    DQAudio16K::clear();
    DQAudioMsg::clear();
    platform::RunLoop::main().runPending();
    client.reset();
    card.reset();
    ServiceTest::TearDown();
  }
  // The client the screens use, on the main loop, and the screens' hooks around it.
  void useClient(DQRWTSocketHooks h, RWTConfig config, DQWTTalkHooks t = {}) {
    client = std::make_unique<DQRWTSocket>(platform::RunLoop::main(), settings, config, std::move(h));
    t.client = [this]() -> DQRWTSocket& { return *client; };
    t.beep = [this](bool begin) { beeps.push_back(begin ? "begin" : "end"); };
    t.logoutLater = [this] { ++logouts; };
    DQWTTalkView::setHooks(std::move(t));
  }
  void advance(std::chrono::milliseconds d) { platform::RunLoop::main().advance(d); }

  std::unique_ptr<ManualCard> card;
  MemoryChannelSettings settings;
  std::unique_ptr<DQRWTSocket> client;
  std::vector<std::string> beeps;
  int logouts = 0;
};

}  // namespace voicetest
