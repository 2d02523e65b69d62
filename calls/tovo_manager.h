// TovoManager: the one bridge from call control to the VoIP library's call core. It creates the
// core in one of four SIP modes, sets up that mode's account and codecs, iterates the core every
// 0.1 s on the main loop and turns the core's reports into notifications and delegate calls.
//
// Thread rule: only the main thread enters the core (start, account, iterate, callbacks,
// destroy). Other threads read the registration flag and the core handle (atomics) and post work
// to the main loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/run_loop.h"

struct KWVoip;
struct ProxyConfig;
struct tovoCall;

// Whoever the bridge tells about calls: DQCall outside a call screen, the call screen during one.
class DQUICallDelegate {
 public:
  virtual ~DQUICallDelegate() = default;
  // An incoming call from |peer| (SIP user name).
  virtual void incomingCallReceived(const std::string& peer) { (void)peer; }
  // Call state 2, 6, 7, 12 or 13 of the call with |peer|; |message| is the core's state text.
  virtual void kernelMessageForUserWithMessage(int state, const std::string& peer, const std::string& message) {
    (void)state, (void)peer, (void)message;
  }
  virtual void displayStatus(const std::string& text) { (void)text; }
  virtual void displayVideoCall() {}
};
using TovoCallDelegate = DQUICallDelegate;

class TovoManager {
 public:
  // The user name a call is reported with when its remote address has no user part.
  static constexpr const char* kUnknownPeer = "unknown";

  static TovoManager& instance();
  static bool instanceExists();
  // The running core, or none. Any thread.
  static KWVoip* getVoip();
  // The core this bridge created (none while another engine stands in). Any thread.
  static KWVoip* runningCore();
  // 1 after a successful REGISTER of the shared bridge. Any thread.
  static bool isRegistered();
  static void resetForTesting();

  // Creates and configures the core for mVoipType, or re-sends REGISTER when one runs. Main.
  void startLibtovovoip();
  // The account, reachability and codecs of the current mode. Main, from startLibtovovoip.
  void doProxyConfig();
  // Applies the current reachability of the SIP server. Main.
  void doRegister();
  // Reachability flags of the SIP server's host (bit 1 reachable, bit 2 connection required,
  // bit 3 connection on traffic): reachable marks the account for a new REGISTER, anything else
  // marks it unregistered and writes "hello" to the configured network kick host, if any. Main.
  void reachabilityChanged(uint32_t flags);
  // Destroys the core and discards the shared bridge: the next instance() is a fresh one. Main.
  void destroyLibtovovoip();
  // One core step (the 0.1 s timer's work). Main.
  void iterate();
  void configurePayloadTypeWithEnabledWithRate(const char* mime, bool enabled, int rate);
  // Background keep-alive: without an account the engine is destroyed ("lite" mode); otherwise
  // the account registers anew (one core step now, then one each 100 ms of the main loop's clock
  // until it is registered, at most 40) and a keep-alive re-registers every 600 s. Main.
  void enterBackgroundMode();
  // Back from the background: the keep-alive ends and the account registers anew. Main.
  void becomeActive();
  bool inBackgroundMode() const { return keepAlive_ != nullptr; }
  bool isShowingVideo() const { return showingVideo_; }
  void setShowingVideo(bool v) { showingVideo_ = v; }

  // The core's reports (main thread, inside iterate).
  void onRegisterCfgStateMessage(KWVoip* core, ProxyConfig* cfg, int state, const char* message);
  void onCallStateChangedWithMessage(tovoCall* call, int state, const char* message);
  void displayStatus(const std::string& text);

  void setCallDelegate(DQUICallDelegate* d) { callDelegate_ = d; }
  DQUICallDelegate* callDelegate() const { return callDelegate_; }
  // NO also makes the engine register again on the next call.
  void setSipRegistered(bool v);
  bool sipRegistered() const { return sipRegistered_.load(); }
  bool useVideoCall() const { return useVideoCall_; }
  void setUseVideoCall(bool v) { useVideoCall_ = v; }
  const std::string& frontCamId() const { return frontCamId_; }
  const std::string& backCamId() const { return backCamId_; }
  const std::string& currentUsername() const { return currentUsername_; }
  ProxyConfig* proxyCfg() const { return proxyCfg_; }
  int mVoipType = 0;
  // Stands for a started core in tests of other parts (never entered).
  void setVoipForTesting(KWVoip* core) { core_.store(core); }

  ~TovoManager();

 private:
  void chooseCameras();
  void applyCodecs();
  std::atomic<KWVoip*> core_{nullptr};
  std::atomic<bool> sipRegistered_{false};
  bool showingVideo_ = false;
  bool useVideoCall_ = false;
  DQUICallDelegate* callDelegate_ = nullptr;
  std::string frontCamId_, backCamId_, currentUsername_;
  ProxyConfig* proxyCfg_ = nullptr;
  uint32_t reachability_ = 0;
  bool createdCore_ = false;
  platform::TimerPtr iterateTimer_;
  // Steps the core as soon as its SIP side has an event, between the periodic steps.
  struct EventWatch;
  std::shared_ptr<EventWatch> eventWatch_;
  void watchCoreEvents(KWVoip* core);
  static void awaitCoreEvent(const std::shared_ptr<EventWatch>& watch);
  platform::TimerPtr backgroundSteps_, keepAlive_;
  int backgroundRounds_ = 0;
};
