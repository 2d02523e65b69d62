// The call core behind CallEngine: created on start, iterated every 100 ms on the main loop,
// registration read from its default proxy.
#include "app/kwvoip_call_engine.h"

#include <mutex>

#include "kwvoip/core/call.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/proxy_config.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/run_loop.h"

namespace {

constexpr const char* kTag = "call";

class KwvoipCallEngine final : public CallEngine {
 public:
  ~KwvoipCallEngine() override { stop(); }

  void start(int mode) override {
    std::lock_guard lock(mu_);
    if (core_ && mode_ == mode) return;
    stopLocked();
    KWVoipInitParams params{};
    core_ = tovo_voip_core_new(&params);
    mode_ = mode;
    if (!core_) {
      ZLOGE(kTag) << "the call core did not start";
      return;
    }
    iterate_ = platform::RunLoop::main().scheduleTimer(std::chrono::milliseconds(100), true, [this](platform::Timer&) {
      std::lock_guard lock(mu_);
      if (core_) tovo_voip_core_iterate(core_);
    });
  }
  void stop() override {
    std::lock_guard lock(mu_);
    stopLocked();
  }
  KWVoip* core() override {
    std::lock_guard lock(mu_);
    return core_;
  }
  bool isRegistered() const override {
    std::lock_guard lock(mu_);
    if (!core_ || cleared_) return false;
    ProxyConfig* cfg = nullptr;
    tovo_voip_core_get_default_proxy(core_, &cfg);
    return cfg && tovo_voip_proxy_config_is_registered(cfg);
  }
  void clearRegistration() override {
    std::lock_guard lock(mu_);
    cleared_ = core_ != nullptr;
  }
  tovoCall* currentCall() override {
    std::lock_guard lock(mu_);
    return core_ ? tovo_voip_core_get_current_call(core_) : nullptr;
  }
  int acceptCall(tovoCall* call) override {
    std::lock_guard lock(mu_);
    return core_ && call ? tovo_voip_core_accept_call(core_, call) : -1;
  }

 private:
  void stopLocked() {
    if (iterate_) iterate_->cancel();
    iterate_.reset();
    if (core_) tovo_voip_core_destroy(core_);
    core_ = nullptr;
    cleared_ = false;
    mode_ = -1;
  }
  mutable std::mutex mu_;
  KWVoip* core_ = nullptr;
  int mode_ = -1;
  bool cleared_ = false;
  platform::TimerPtr iterate_;
};

}  // namespace

std::unique_ptr<CallEngine> makeConfiguredCallEngine() {
  auto config = platform::Config::current();
  if (config->callEngine() == "fake") {
    const int ms = config->callFakeRegisterMs();
    ZLOGI(kTag) << "call engine: the stand-in (registration " << (ms < 0 ? std::string("never") : std::to_string(ms) + " ms") << ")";
    return std::make_unique<FakeCallEngine>(ms < 0 ? platform::Duration(-1) : platform::Duration(std::chrono::milliseconds(ms)));
  }
  return std::make_unique<KwvoipCallEngine>();
}
