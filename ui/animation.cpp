// The record of animations and the timers of the timed ones.
#include "ui/animation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>

#include "platform/run_loop.h"
#include "ui/view.h"

namespace ui {

namespace {

// Keeps a bounded history of started animations and runs the ends of the timed ones. A serial
// number links an animation's entry in the history with its entry among the running ones.
// Immediate animations enter the history already finished; timed ones also get a timer. Both the
// timer and finishAll go through end, where removal from the running map ensures that the callback
// runs once. All this state sits in one unlocked static record, so calls belong on the main
// thread.
struct Running {
  platform::MonoTime end;
  uint64_t serial = 0;
  platform::TimerPtr timer;
  std::function<void()> ended;
};

struct Record {
  std::deque<std::pair<uint64_t, RecordedAnimation>> kept;
  std::map<uint64_t, Running> running;
  uint64_t next = 1;
};

Record& record() {
  static Record r;
  return r;
}

std::string viewName(const View* v) {
  if (!v) return {};
  std::string name = v->kind();
  if (!v->accessibilityIdentifier().empty()) name += "#" + v->accessibilityIdentifier();
  return name;
}

// Serials keep rising, even across resetForTesting, so an old one cannot match a newer animation.
// The history is trimmed after the insertion, and a trimmed animation may still be running.
uint64_t keep(RecordedAnimation a) {
  Record& r = record();
  const uint64_t serial = r.next++;
  r.kept.emplace_back(serial, std::move(a));
  while (r.kept.size() > Animations::kKept) r.kept.pop_front();
  return serial;
}

void markFinished(uint64_t serial) {
  for (auto& [s, a] : record().kept)
    if (s == serial) a.finished = true;
}

// Runs the end of |serial| once: from its timer or from finishAll.
void end(uint64_t serial) {
  Record& r = record();
  auto it = r.running.find(serial);
  if (it == r.running.end()) return;
  // The entry leaves the map before the callback runs, so a callback that starts animations or
  // calls finishAll does not meet it again.
  Running run = std::move(it->second);
  r.running.erase(it);
  if (run.timer) run.timer->cancel();
  markFinished(serial);
  if (run.ended) run.ended();
}

platform::Duration seconds(double s) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

}  // namespace

void Animations::recordImmediate(const char* kind, const View* v, double duration, double delay) {
  keep({kind, viewName(v), duration, delay, false, true});
}

void Animations::runTimed(std::string kind, const View* v, double duration, double delay, std::function<void()> ended) {
  auto& loop = platform::RunLoop::main();
  const uint64_t serial = keep({std::move(kind), viewName(v), duration, delay, true, false});
  // Each part is clamped at zero by itself: a delay of -1 with a duration of 0.5 gives 0.5 s.
  const platform::Duration length = seconds(delay) + seconds(duration);
  Running run;
  run.end = loop.clock().monotonic() + length;
  run.serial = serial;
  run.ended = std::move(ended);
  // Stored before the timer is set, so that end can find it. The timer captures just the serial,
  // which is harmless once the entry is gone.
  auto& entry = record().running[serial] = std::move(run);
  entry.timer = loop.postAfter(length, [serial] { end(serial); });
}

size_t Animations::finishAll() {
  Record& r = record();
  auto& loop = platform::RunLoop::main();
  size_t ended = 0;
  // Ends that start new animations are finished too, a bounded number of rounds.
  for (int round = 0; round < 16 && !r.running.empty(); ++round) {
    // The order is a snapshot, because callbacks add and remove entries in the map while it is
    // worked through. Equal end times fall back to the serial, that is, to starting order.
    std::vector<std::pair<platform::MonoTime, uint64_t>> order;
    for (auto& [serial, run] : r.running) order.emplace_back(run.end, serial);
    std::sort(order.begin(), order.end());
    if (loop.clock().isManual()) {
      const platform::MonoTime last = order.back().first;
      const platform::MonoTime now = loop.clock().monotonic();
      // The timers fire in their order as the clock passes them.
      if (last > now) loop.advance(last - now);
    }
    for (auto& [at, serial] : order) {
      // Under a manual clock the timers have usually removed the entry already; it still counts as
      // ended in this round.
      if (r.running.count(serial)) end(serial);
      ++ended;
    }
  }
  return ended;
}

std::vector<RecordedAnimation> Animations::recorded() {
  std::vector<RecordedAnimation> out;
  for (auto& [s, a] : record().kept) out.push_back(a);
  return out;
}

std::vector<RecordedAnimation> Animations::running() {
  std::vector<std::pair<platform::MonoTime, uint64_t>> order;
  for (auto& [serial, run] : record().running) order.emplace_back(run.end, serial);
  std::sort(order.begin(), order.end());
  std::vector<RecordedAnimation> out;
  for (auto& [at, serial] : order)
    for (auto& [s, a] : record().kept)
      if (s == serial) out.push_back(a);
  return out;
}

std::string Animations::describe(const RecordedAnimation& a) {
  char buf[96];
  // Only the number goes through the fixed buffer; kind and view are joined as strings, so their
  // length does not matter.
  std::snprintf(buf, sizeof buf, " %g s", a.duration);
  std::string out = a.kind + (a.view.empty() ? "" : " " + a.view) + buf;
  if (a.delay > 0) {
    std::snprintf(buf, sizeof buf, " after %g s", a.delay);
    out += buf;
  }
  return out;
}

// Cancels the timers and drops the callbacks without running them.
void Animations::resetForTesting() {
  Record& r = record();
  for (auto& [serial, run] : r.running)
    if (run.timer) run.timer->cancel();
  r.running.clear();
  r.kept.clear();
}

}  // namespace ui
