// Reads the channel's deployment values.
#include "channel/channel_config.h"

#include <cstdlib>
#include <cstring>

#include "platform/log.h"

// Until platform::Config is available here, the values come from the environment:
//   ZUNA_CHANNEL_KEY_WORDS="k0:k1:k3" (hexadecimal words), ZUNA_SIGNAL_HOST, ZUNA_SIGNAL_PORT.
// When it lands, this function becomes:
//   auto c = platform::Config::current();
//   auto k = c->channelKeyWords();
//   return ChannelConfig{{k.k0, k.k1, k.k3}, c->signallingHostInternational(), 9135,
//                        c->supportNicknamePrefix(), c->conferenceHost()};
std::optional<ChannelConfig> channelConfigFromPlatform() {
  const char* words = std::getenv("ZUNA_CHANNEL_KEY_WORDS");
  if (!words) {
    ZLOGW("channel") << "no channel key words configured";
    return std::nullopt;
  }
  unsigned long k[3] = {0, 0, 0};
  const char* p = words;
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    k[i] = std::strtoul(p, &end, 16);
    if (end == p || (i < 2 && *end != ':') || k[i] > 0xffffffffUL) {
      ZLOGE("channel") << "ZUNA_CHANNEL_KEY_WORDS is malformed";
      return std::nullopt;
    }
    p = end + 1;
  }
  ChannelConfig c;
  c.keyWords = {uint32_t(k[0]), uint32_t(k[1]), uint32_t(k[2])};
  const char* host = std::getenv("ZUNA_SIGNAL_HOST");
  c.defaultHost = host ? host : "127.0.0.1";
  if (const char* port = std::getenv("ZUNA_SIGNAL_PORT")) c.defaultPort = uint16_t(std::atoi(port));
  return c;
}
