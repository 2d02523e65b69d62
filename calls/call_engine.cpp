// The installed call engine and the fake one.
#include "calls/call_engine.h"

#include "calls/tovo_manager.h"
#include "platform/log.h"

namespace {

// The engine while none is installed: the bridge itself starts the call core (main thread).
class BridgeEngine final : public CallEngine {
 public:
  void start(int mode) override {
    auto& bridge = TovoManager::instance();
    // startLibtovovoip() is called without an argument, so the mode has to be in the bridge's
    // field before it.
    bridge.mVoipType = mode;
    bridge.startLibtovovoip();
  }
  void stop() override {}
  KWVoip* core() override { return TovoManager::runningCore(); }
  bool isRegistered() const override { return false; }
  void clearRegistration() override {}
  tovoCall* currentCall() override { return nullptr; }
  int acceptCall(tovoCall*) override { return -1; }
};

BridgeEngine idle;
std::atomic<CallEngine*> installed{nullptr};

// A handle that stands for a running core: never dereferenced.
alignas(8) char fakeCore[8];

}  // namespace

CallEngine& callEngine() {
  // The pointer is loaded once, so a setCallEngine(nullptr) on another thread cannot turn it null
  // between the test and the dereference.
  CallEngine* e = installed.load();
  return e ? *e : idle;
}

void setCallEngine(CallEngine* engine) { installed.store(engine); }

FakeCallEngine::FakeCallEngine(platform::Duration registerAfter) : registerAfter_(registerAfter) {}

FakeCallEngine::~FakeCallEngine() {
  std::lock_guard lock(mu_);
  // The timer's callback holds a raw this, so it must not stay pending past the destructor.
  if (registerTimer_) registerTimer_->cancel();
}

void FakeCallEngine::start(int mode) {
  std::lock_guard lock(mu_);
  starts_.push_back(mode);
  // A start in the running mode registers again, as the bridge re-sends REGISTER.
  mode_.store(mode);
  running_.store(true);
  // Cleared before the delay is looked at: a restart counts as unregistered until the new
  // registration comes, and the old timer cannot deliver it.
  registered_.store(false);
  if (registerTimer_) registerTimer_->cancel();
  registerTimer_.reset();
  if (registerAfter_ < platform::Duration::zero()) return;
  // A zero delay registers inside start() itself, with no turn of the loop needed.
  if (registerAfter_ == platform::Duration::zero()) {
    registered_.store(true);
    return;
  }
  registerTimer_ = platform::RunLoop::main().postAfter(registerAfter_, [this] { registered_.store(true); });
}

void FakeCallEngine::stop() {
  std::lock_guard lock(mu_);
  if (registerTimer_) registerTimer_->cancel();
  registerTimer_.reset();
  running_.store(false);
  registered_.store(false);
  mode_.store(-1);
}

// Non-null tells callers that the engine runs; the pointer is the address of a static buffer.
KWVoip* FakeCallEngine::core() { return running_.load() ? reinterpret_cast<KWVoip*>(fakeCore) : nullptr; }

tovoCall* FakeCallEngine::currentCall() {
  std::lock_guard lock(mu_);
  return current_;
}

int FakeCallEngine::acceptCall(tovoCall* call) {
  std::lock_guard lock(mu_);
  // Recorded before the refusal is decided, so accepted() lists refused and null calls too.
  accepted_.push_back(call);
  return refuse_.load() || call == nullptr ? -1 : 0;
}

void FakeCallEngine::setRegisterAfter(platform::Duration d) {
  std::lock_guard lock(mu_);
  // Takes effect at the next start(); a timer already pending keeps its old delay.
  registerAfter_ = d;
}

void FakeCallEngine::setCurrentCall(tovoCall* call) {
  std::lock_guard lock(mu_);
  current_ = call;
}

std::vector<tovoCall*> FakeCallEngine::accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

std::vector<int> FakeCallEngine::starts() const {
  std::lock_guard lock(mu_);
  return starts_;
}
