// The view model lives on the main thread; public entry points check it in debug builds.
#pragma once

#include <cassert>

#include "platform/run_loop.h"

#define UI_ASSERT_MAIN_THREAD() \
  assert(::platform::RunLoop::main().isLoopThread() && "the view model is used off the main thread")
