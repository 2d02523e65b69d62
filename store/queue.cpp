#include "store/queue.h"

platform::SerialQueue& dbStoreQueue() {
  // Leaked on purpose: the queue lives until the process ends, as the facade does.
  static platform::SerialQueue* queue = new platform::SerialQueue("evdbmQueue");
  return *queue;
}

bool dbOnStoreQueue() { return dbStoreQueue().isCurrent(); }
