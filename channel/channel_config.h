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
};

// The one place the channel reads the deployment configuration (platform::Config). Returns
// nullopt while no key words are configured; the channel then refuses to connect.
std::optional<ChannelConfig> channelConfigFromPlatform();
