// The one serial queue that owns every store connection ("evdbmQueue").
#pragma once

#include "platform/threads.h"

// Created on first use and never destroyed. Every open-operations-close cycle of a store file,
// and every raw statement on one, runs as a job of this queue (see DBManager::runStoreCycle).
platform::SerialQueue& dbStoreQueue();

// True on the queue's own thread. Store code asserts it at its entry points.
bool dbOnStoreQueue();
