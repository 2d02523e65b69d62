// DQWTQueue: the received walkie-talkie clips waiting to be played in the pop-up, first in first
// out, each with its sender. Filled by the service, drained on the main thread; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "store/dqmsg.h"

class DQWTQueue {
 public:
  static DQWTQueue& getQ();

  // A clip; its sender is the message's idx until pushIDX names it.
  void push(const DQMsg& m);
  // The sender of the clip pushed last (the service pushes the two together).
  void pushIDX(int32_t idx);
  size_t size() const;
  // The first clip, left in the queue; none when empty.
  std::optional<DQMsg> pop() const;
  // Removes the first clip and its sender.
  void removeOne();
  // The sender of the first clip; none when empty.
  std::optional<int32_t> popIDX() const;
  void clear();

 private:
  struct Entry {
    DQMsg msg;
    int32_t sender;
  };
  mutable std::mutex mu_;
  std::deque<Entry> entries_;
};
