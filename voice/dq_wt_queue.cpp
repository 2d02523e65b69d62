/*
 * Keeps each clip and its sender as one entry in a mutex-guarded deque, so a reader looks at the
 * front with pop and popIDX and then drops both with removeOne.
 */
#include "voice/dq_wt_queue.h"

DQWTQueue& DQWTQueue::getQ() {
  // Allocated once and not deleted, so the queue is still usable while other static objects are
  // destroyed at exit.
  static DQWTQueue* q = new DQWTQueue();
  return *q;
}

void DQWTQueue::push(const DQMsg& m) {
  std::lock_guard lock(mu_);
  entries_.push_back({m, m.idx});
}

void DQWTQueue::pushIDX(int32_t idx) {
  std::lock_guard lock(mu_);
  if (!entries_.empty()) entries_.back().sender = idx;
}

size_t DQWTQueue::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::optional<DQMsg> DQWTQueue::pop() const {
  std::lock_guard lock(mu_);
  if (entries_.empty()) return std::nullopt;
  return entries_.front().msg;
}

void DQWTQueue::removeOne() {
  std::lock_guard lock(mu_);
  if (!entries_.empty()) entries_.pop_front();
}

std::optional<int32_t> DQWTQueue::popIDX() const {
  std::lock_guard lock(mu_);
  if (entries_.empty()) return std::nullopt;
  return entries_.front().sender;
}

void DQWTQueue::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}
