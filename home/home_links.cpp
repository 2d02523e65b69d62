// The home pages' hooks to the channel and their servers.
#include "home/home_links.h"

#include "channel/dq_connection.h"
#include "channel/dq_socket.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "ui/date_formatter.h"

// Routes channel calls through replaceable hooks kept in one process-wide object, falling back to
// the real connection where a hook is empty, and builds script URLs and message ids for the
// callers.
HomeLinks& HomeLinks::get() {
  static HomeLinks links;
  return links;
}

// Replaces the whole set: hooks left empty in the argument return to the real channel.
void HomeLinks::set(HomeLinks links) { get() = std::move(links); }

void HomeLinks::sendText(int32_t peer, const std::string& text) const {
  if (send200) return send200(peer, text);
  DQConnection::sendMessage200WithContent(peer, text);
}

bool HomeLinks::logged() const { return isLogged ? isLogged() : DQSocket::getTCPScoket().isLogged(); }

void HomeLinks::sendCommand(int32_t peer, int32_t msgId, const nlohmann::json& json) const {
  // The hook gets the JSON object itself, the socket its serialized text.
  if (send800) return send800(peer, msgId, json);
  DQSocket::getTCPScoket().send800MsgIDDictionary(peer, msgId, json.dump());
}

namespace home {
namespace {
// Trailing slashes are stripped, so bases with and without one give the same URL.
std::string scriptUrl(std::string base, const std::string& script) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/webcall/acphp/" + script;
}
}  // namespace

std::string statusScriptUrl(const std::string& script) {
  return scriptUrl(platform::Config::current()->homeStatusUrl(), script);
}
std::string switchScriptUrl(const std::string& script) {
  return scriptUrl(platform::Config::current()->homeSwitchUrl(), script);
}

int32_t timeOfDayMessageId() {
  const auto f = ui::DateFormatter().fieldsOfDate(platform::Clock::current().now());
  // 14:05:09 gives 140509 and 00:00:07 gives 7; two calls within one second get the same id.
  return f.hour * 10000 + f.minute * 100 + f.second;
}
}  // namespace home
