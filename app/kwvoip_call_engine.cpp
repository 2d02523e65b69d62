// The program's call engine: the engine bridge (TovoManager) over the VoIP library. The bridge
// creates, configures and iterates the core on the main loop; this adapter lets the older call
// paths (DQCall's start, the channel's crossed-call accept) reach it, and enters the core only on
// the main thread.
#include "app/kwvoip_call_engine.h"

#include "calls/tovo_manager.h"
#include "calls/voip_functions.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/run_loop.h"

#include <functional>

namespace {

constexpr const char* kTag = "call";

class BridgeCallEngine final : public CallEngine {
 public:
  void start(int mode) override {
    onMain([mode] {
      auto& bridge = TovoManager::instance();
      bridge.mVoipType = mode;
      bridge.startLibtovovoip();
    });
  }
  // The bridge's destroy stops this engine too; nothing of its own to stop.
  void stop() override {}
  KWVoip* core() override { return TovoManager::runningCore(); }
  // With a core the bridge answers from its own flag (an atomic), so this never asks itself.
  bool isRegistered() const override { return TovoManager::runningCore() && TovoManager::isRegistered(); }
  void clearRegistration() override {}
  tovoCall* currentCall() override {
    tovoCall* call = nullptr;
    onMain([&call] {
      if (KWVoip* core = TovoManager::runningCore()) call = voipFunctions().core_get_current_call(core);
    });
    return call;
  }
  int acceptCall(tovoCall* call) override {
    int rc = -1;
    onMain([&rc, call] {
      KWVoip* core = TovoManager::runningCore();
      if (core && call) rc = voipFunctions().core_accept_call(core, call);
    });
    return rc;
  }

 private:
  // Only the main thread enters the core: other threads wait for it to run |fn|.
  static void onMain(const std::function<void()>& fn) {
    auto& loop = platform::RunLoop::main();
    if (loop.isLoopThread()) {
      fn();
    } else {
      loop.runOnMainAndWait(fn);
    }
  }
};

}  // namespace

std::unique_ptr<CallEngine> makeConfiguredCallEngine() {
  auto config = platform::Config::current();
  if (config->callEngine() == "fake") {
    const int ms = config->callFakeRegisterMs();
    ZLOGI(kTag) << "call engine: the stand-in (registration " << (ms < 0 ? std::string("never") : std::to_string(ms) + " ms") << ")";
    return std::make_unique<FakeCallEngine>(ms < 0 ? platform::Duration(-1) : platform::Duration(std::chrono::milliseconds(ms)));
  }
  return std::make_unique<BridgeCallEngine>();
}
