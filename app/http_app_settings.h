// The one place where the HTTP client, the reply readers and the photo downloads find the
// application's settings (the settings store, the configuration file).
#pragma once

#include "app/image_util.h"
#include "app/reply_readers.h"

// The settings the reply readers use when no test installed its own: Preference when the
// settings store is part of the build, else a store in memory.
ReplySettings& appReplySettings();

// The photo hosts used when nothing was set with DQImageUtil::setHosts: "PHPServerIP", else the
// configured HTTP API host; the web-call pictures come from the configured web-call host.
DQImageHosts appImageHosts();
