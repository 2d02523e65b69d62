// The program's call engine: the VoIP library's call core behind the CallEngine seam.
#pragma once

#include <memory>

#include "calls/call_engine.h"

// The call engine the configuration chooses ("call.engine": "core" or "fake"). Lives as long as
// the process.
std::unique_ptr<CallEngine> makeConfiguredCallEngine();
