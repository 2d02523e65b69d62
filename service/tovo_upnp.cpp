// TovoService's UPnP operations: map the media ports after each login and keep them in the
// settings for the call engine.
#include "service/tovo_service.h"

#include "kwvoip/core/upnp_portmap.h"
#include "platform/config.h"
#include "platform/log.h"
#include "store/preference.h"

void TovoService::setUpnpcPorts() {
  if (!platform::Config::current()->upnpMediaPorts()) {
    // Switched off by the configuration: no gateway search; calls use their own ports.
    ZLOGI("upnp") << "UPnP media-port mapping off";
    Preference::writeIntWithVal("UPNP_audio_port", 0);
    Preference::writeIntWithVal("UPNP_video_port", 0);
    return;
  }
  // upnp_set_media_ports logs "start upnp", runs 'D', maps, logs the pair and hands it here.
  upnp_set_media_ports(
      [](void*, uint16_t audio, uint16_t video) {
        Preference::writeIntWithVal("UPNP_audio_port", audio);
        Preference::writeIntWithVal("UPNP_video_port", video);
      },
      nullptr);
}

void TovoService::releaseUpnpcPorts() {
  if (!platform::Config::current()->upnpMediaPorts()) return;
  const auto audio = static_cast<uint16_t>(Preference::readInt("UPNP_audio_port"));
  const auto video = static_cast<uint16_t>(Preference::readInt("UPNP_video_port"));
  upnp_release_media_ports(audio, video);
}
