// What the home-guard and smart switch pages use of the signalling channel and the servers: each
// a hook that tests replace; unset hooks reach the process-wide channel. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

struct HomeLinks {
  // DQConnection::sendMessage200:withContent: (sends nothing while the channel is logged out).
  std::function<void(int32_t peer, const std::string& text)> send200;
  std::function<bool()> isLogged;
  // DQSocket::send800:msgID:dictionary:.
  std::function<void(int32_t peer, int32_t msgId, const nlohmann::json& json)> send800;

  static HomeLinks& get();
  static void set(HomeLinks links);

  void sendText(int32_t peer, const std::string& text) const;
  bool logged() const;
  void sendCommand(int32_t peer, int32_t msgId, const nlohmann::json& json) const;
};

namespace home {
// "<base>/webcall/acphp/<script>" on the device status server and the switch control server
// (the settings home.status.url and home.switch.url).
std::string statusScriptUrl(const std::string& script);
std::string switchScriptUrl(const std::string& script);
// The local time of day "HHmmss" read as a decimal number (the message id of an 800 command).
int32_t timeOfDayMessageId();
}  // namespace home
