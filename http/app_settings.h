// The one place where the HTTP client and the reply readers find the application's settings (the
// settings store).
#pragma once

#include "http/reply_readers.h"

// The settings the reply readers use when no test installed its own: Preference.
ReplySettings& appReplySettings();
