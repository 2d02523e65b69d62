// Reads the channel's deployment values from the process's configuration.
#include "channel/channel_config.h"

#include <charconv>

#include "platform/config.h"

namespace {

// "host" keeps the built-in port; "host:port" (not a bare IPv6 address) sets both.
void splitHostPort(const std::string& value, ChannelConfig& c) {
  c.defaultHost = value;
  size_t colon = value.rfind(':');
  if (colon == std::string::npos || value.find(':') != colon) return;
  unsigned port = 0;
  const char* first = value.data() + colon + 1;
  const char* last = value.data() + value.size();
  auto r = std::from_chars(first, last, port);
  if (r.ec != std::errc() || r.ptr != last || port == 0 || port > 65535) return;
  c.defaultHost = value.substr(0, colon);
  c.defaultPort = uint16_t(port);
}

}  // namespace

std::optional<ChannelConfig> channelConfigFromPlatform() {
  auto config = platform::Config::current();
  const auto k = config->channelKeyWords();
  ChannelConfig c;
  c.keyWords = {k.k0, k.k1, k.k3};
  splitHostPort(config->signallingHostInternational(), c);
  c.supportNicknamePrefix = config->supportNicknamePrefix();
  c.supportCallerPrefix = config->supportCallerPrefix();
  c.conferenceHost = config->conferenceHost();
  return c;
}
