// Where the photo downloads find the application's settings (the settings store, the
// configuration file).
#pragma once

#include "photos/image_util.h"

// The photo hosts used when nothing was set with DQImageUtil::setHosts: "PHPServerIP", else the
// configured HTTP API host; the web-call pictures come from the configured web-call host.
DQImageHosts appImageHosts();
