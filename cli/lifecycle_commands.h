// The console's lifecycle and notification commands: the stand-ins for what the platform does to
// a phone application (background, return, keep-alive runs, termination, opened links, tapped
// notifications).
#pragma once

#include "cli/console.h"

namespace cli {

// Adds "background", "active", "keepalive", "terminate", "open <url>" and
// "notify <type> <idx>" to |console|; they drive ui::Application::shared().
void addLifecycleCommands(Console& console);

}  // namespace cli
