// The signalling channel as the application delegate uses it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

// The operations of the signalling channel (DQSocket) that start-up, the reachability reaction
// and the call window call. The channel installs itself with setAppChannel when it is linked
// in; until then a stand-in that is never logged in does nothing. Main thread only.
class AppChannel {
 public:
  virtual ~AppChannel() = default;
  // DQSocket::isLogged
  virtual bool isLogged() const { return false; }
  // DQSocket::setLogged:
  virtual void setLogged(bool) {}
  // DQSocket::login
  virtual void login() {}
  // DQSocket::send800:msgID:dictionary:
  virtual void send800MsgIDDictionary(int32_t /*peer*/, int32_t /*msgID*/, const nlohmann::json& /*dictionary*/) {}
  // DQSocket::isBackgroundCallReset, DQSocket::isBackgroundCall
  virtual void isBackgroundCallReset() {}
  virtual bool isBackgroundCall() const { return false; }
  // DQSocket::requestServerMessages (350)
  virtual void requestServerMessages() {}
  // DQSocket::disconnect (300 and close)
  virtual void disconnect() {}
  // DQConnection::queryStatus (450 batches)
  virtual void queryStatus() {}
  // DQSocket::setOriginalCaller:
  virtual void setOriginalCaller(int32_t) {}
};

// The installed channel (the stand-in until one is set).
AppChannel& appChannel();
// |channel| must outlive its use; nullptr returns to the stand-in.
void setAppChannel(AppChannel* channel);
