// Wiring of the photo downloads to the settings store and configuration.
#include "photos/app_hosts.h"

#include "platform/config.h"
#include "store/preference.h"

DQImageHosts appImageHosts() {
  DQImageHosts hosts;
  hosts.photoHost = [] {
    auto host = Preference::readString("PHPServerIP");
    return host && !host->empty() ? *host : platform::Config::current()->httpApiHost();
  };
  hosts.webCallHost = [] { return platform::Config::current()->webCallHost(); };
  return hosts;
}
