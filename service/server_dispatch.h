// DQServerDispatch: the server commands that the signalling channel hands on (everything but the
// login replies): acknowledgements, deliveries for the message parser, call progress.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"

class DQSocket;
class DQSmsParse;

// What the dispatcher asks of the call screens and the application delegate; unset hooks answer
// as a foreground device with no call.
struct DQServerDispatchHooks {
  std::function<bool()> applicationActive;
  // DQCallingBoard::viewLoaded.
  std::function<bool()> callScreenLoaded;
  // TovoManager::mVoipType is 3 (conference).
  std::function<bool()> conferenceMode;
  // DQCall::setBHangingUp YES.
  std::function<void()> setHangingUp;
  // Cancels the ringing notification that the channel presented for |caller|'s call in the
  // background (DQSocket's presentRingingNotification hook).
  std::function<void(int32_t caller)> cancelRingingNotification;
  // DQService::appPush.
  std::function<void(int32_t peer, int command, const std::string& message)> appPush;
};

// Main-thread object; the parser and the channel must outlive it. recvAck runs on a thread of
// its own per acknowledgement.
class DQServerDispatch {
 public:
  DQServerDispatch(DQSocket& socket, DQSmsParse& parser, DQServerDispatchHooks hooks = {});

  // One server command (the channel's DQSocketHooks::dispatch).
  void dispatch(const std::string& text);
  // Marks an own sent message (type 2) delivered at |date|; other rows are left alone.
  static void recvAck(int32_t rowid, platform::WallTime date);
  // Acknowledgements still being written to the store (tests wait for none).
  static int acksInFlight();
  static void waitForAcks();

 private:
  void acknowledged(const std::string& text, int code);

  DQSocket& socket_;
  DQSmsParse& parser_;
  DQServerDispatchHooks hooks_;
};
