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
  // DQSocket::isBackgroundCallReset
  virtual void isBackgroundCallReset() {}
};

// The installed channel (the stand-in until one is set).
AppChannel& appChannel();
// |channel| must outlive its use; nullptr returns to the stand-in.
void setAppChannel(AppChannel* channel);
