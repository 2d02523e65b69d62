// Deployment values of the signalling channel: the cipher's fixed key words and the built-in hosts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utils/xtea.h"

struct ChannelConfig {
  XteaKeyWords keyWords;             // secret: never logged
  std::string defaultHost;           // signalling server when "TovoServerIP" is unset
  uint16_t defaultPort = 9135;       // when "TovoServerPort" is unset
  std::string supportNicknamePrefix; // no call notice is sent to the support account
  std::string conferenceHost;        // built-in conference server
  std::string supportCallerPrefix;   // the support account takes calls only from these ids
};

// The one place the channel reads the deployment configuration (platform::Config::current()):
// the key words, the international signalling host ("host" keeps port 9135, "host:port" sets
// it), the support nickname prefix and the conference host. Always a value today; nullopt is
// kept for a configuration that cannot give key words.
std::optional<ChannelConfig> channelConfigFromPlatform();
