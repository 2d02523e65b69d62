// CallEngine: the one way call control reaches the VoIP library's call core. The program installs
// the real core behind it; tests install FakeCallEngine.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/run_loop.h"

struct KWVoip;    // the call core, opaque here
struct tovoCall;  // a call of the core, opaque here

// The operations DQCall, TovoManager and DQCallingBoard need of the call core. Implementations
// are thread-safe: the answer threads of the channel poll isRegistered() and read the current
// call from their own threads.
class CallEngine {
 public:
  virtual ~CallEngine() = default;
  // (Re)starts the engine in |mode| (0 own account, 1 web call, 2 paid call, 3 conference),
  // destroying it first when the mode changes. Main thread.
  virtual void start(int mode) = 0;
  // Stops the engine and forgets its registrations. Main thread.
  virtual void stop() = 0;
  // The running core's handle, or none.
  virtual KWVoip* core() = 0;
  // YES once the SIP registration has succeeded.
  virtual bool isRegistered() const = 0;
  // Forgets the registration so the next call registers again.
  virtual void clearRegistration() = 0;
  // tovo_voip_core_get_current_call.
  virtual tovoCall* currentCall() = 0;
  // tovo_voip_core_accept_call: 0, or -1 when the core refuses.
  virtual int acceptCall(tovoCall* call) = 0;
};

// The installed engine. Without one, an engine that never runs answers (no call, never
// registered).
CallEngine& callEngine();
// |engine| must outlive its use; nullptr goes back to the idle engine.
void setCallEngine(CallEngine* engine);

// The engine of the tests (and of the program's "call.engine = fake"): a current call that the
// test sets, the accepts it was asked for, and a SIP registration that comes a given time after
// start() on the main loop's clock, or never.
class FakeCallEngine final : public CallEngine {
 public:
  // |registerAfter| < 0: the registration never comes.
  explicit FakeCallEngine(platform::Duration registerAfter = platform::Duration::zero());
  ~FakeCallEngine() override;

  void start(int mode) override;
  void stop() override;
  KWVoip* core() override;
  bool isRegistered() const override { return registered_.load(); }
  void clearRegistration() override { registered_.store(false); }
  tovoCall* currentCall() override;
  int acceptCall(tovoCall* call) override;

  void setRegisterAfter(platform::Duration d);
  void setRegistered(bool v) { registered_.store(v); }
  void setCurrentCall(tovoCall* call);
  void setRefuseAccept(bool v) { refuse_.store(v); }
  std::vector<tovoCall*> accepted() const;
  std::vector<int> starts() const;
  int mode() const { return mode_.load(); }
  bool running() const { return running_.load(); }

 private:
  mutable std::mutex mu_;
  platform::Duration registerAfter_;
  tovoCall* current_ = nullptr;
  std::vector<tovoCall*> accepted_;
  std::vector<int> starts_;
  platform::TimerPtr registerTimer_;
  std::atomic<bool> registered_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> refuse_{false};
  std::atomic<int> mode_{-1};
};
