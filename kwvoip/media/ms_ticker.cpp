// The ticker thread: virtual time, tick waits, run order and priority.
#include "kwvoip/media/ms_ticker.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "kwvoip/media/ms_filter.h"
#include "kwvoip/rtp/rtp_scheduler.h"

// Drives media filter graphs from one thread per ticker. The thread starts in
// ms_ticker_new_with_clock and repeats one cycle: count a tick, let the RTP scheduler run if one
// is set, walk the graphs from their source filters, then wait for the next step of virtual time.
// Attach prepares a graph's filters and adds its sources to execution_list; detach removes the
// sources and then finishes the filters. The thread gives up the ticker's lock just for the wait,
// so changes to the list land between ticks.
std::atomic<uint32_t> ms_global_tick{0};
std::atomic<int> ms_decoder_catchup{0};
std::atomic<int> ms_decoder_catchup_done{0};
std::atomic<uint32_t> ms_playout_tick_count{0};

namespace {

uint64_t mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Sleeps until the wall clock reaches the virtual time, at most 9 times; a late tick is not
// skipped, so the next one runs at once and the graph catches up.
int default_wait(void* data, uint64_t virt) {
  auto* t = static_cast<MSTicker*>(data);
  if (t->get_cur_time == ms_ticker_wall_clock_ms) {
    // The target is an absolute time, so a sleep cut short by a signal is simply resumed and
    // errors do not add up: virt 30 aims at orig_ns plus 30,000,000 ns.
    uint64_t target = t->orig_ns + virt * 1000000ull;
    for (int i = 0; i < 9; ++i) {
      uint64_t now = mono_ns();
      if (now >= target) {
        if (i == 0) t->late_ticks++;
        return static_cast<int>((now - target) / 1000000ull);
      }
      timespec ts{static_cast<time_t>(target / 1000000000ull), static_cast<long>(target % 1000000000ull)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
    return 0;
  }
  // Any other clock is waited on with relative sleeps and read again after each: 1250 ms to go
  // becomes 1 s and 250,000,000 ns.
  for (int i = 0; i < 9; ++i) {
    uint64_t real = t->get_cur_time(t->get_cur_time_data) - t->orig;
    if (real >= virt) return static_cast<int>(real - virt);
    timespec ts{static_cast<time_t>((virt - real) / 1000), static_cast<long>(((virt - real) % 1000) * 1000000)};
    nanosleep(&ts, nullptr);
  }
  return 0;
}

// Runs on the ticker thread itself, since it changes the calling thread. MS_TICKER_SCHEDPRIO is
// clamped to the policy's range, and text without a number keeps the maximum. Where real-time
// scheduling is not permitted, the nice value is lowered instead.
void apply_priority(MSTicker* t) {
  if (t->prio == MS_TICKER_PRIO_NORMAL) return;
  int policy = t->prio == MS_TICKER_PRIO_HIGH ? SCHED_RR : SCHED_FIFO;
  int lo = sched_get_priority_min(policy);
  int hi = sched_get_priority_max(policy);
  int prio = hi;
  if (const char* env = getenv("MS_TICKER_SCHEDPRIO")) {
    char* end = nullptr;
    long v = strtol(env, &end, 10);
    if (end != env) prio = v < lo ? lo : (v > hi ? hi : static_cast<int>(v));
  }
  sched_param sp{};
  sp.sched_priority = prio;
  int err = pthread_setschedparam(pthread_self(), policy, &sp);
  if (err == EPERM) setpriority(PRIO_PROCESS, 0, -20);
}

// The id first: every other filter is told apart without a string compare.
bool is_opus_decoder(const MSFilter* f) {
  return f->desc->id == MS_OPUS_DEC_ID && strcmp(f->desc->name, "MSOpusDec") == 0;
}

// Sources and pumps run once a tick. Others run again while input is waiting, so their process
// method must consume its input or the tick never ends. A raised ms_decoder_catchup gives the opus
// decoder a run even without input, and is cleared after each run so that it counts once.
void call_process(MSFilter* f) {
  bool once = f->desc->ninputs == 0 || (f->desc->flags & MS_FILTER_IS_PUMP) != 0;
  if (once) {
    ms_filter_process(f);
    return;
  }
  bool opus = is_opus_decoder(f);
  while (ms_filter_inputs_have_data(f) || (opus && ms_decoder_catchup.load() != 0)) {
    ms_filter_process(f);
    if (opus) ms_decoder_catchup.store(0);
  }
}

// Unconnected inputs do not hold a filter back; a connected one does until the filter feeding it
// carries this tick's number.
bool filter_ready(const MSFilter* f, uint32_t tick) {
  for (int i = 0; i < f->desc->ninputs; ++i) {
    MSQueue* q = f->inputs[i];
    if (q != nullptr && q->prev.filter->last_tick != tick) return false;
  }
  return true;
}

// Depth first. If sources A and B both feed M, A's walk finds B not yet run and postpones M; B's
// walk then runs it, and the postponed entry later returns at the first test.
void run_graph(MSFilter* f, uint32_t tick, std::vector<MSFilter*>* postponed, bool force) {
  if (f->last_tick == tick) return;
  if (!filter_ready(f, tick) && !force) {
    postponed->push_back(f);
    return;
  }
  // Stamped before the outputs are followed, so a graph that loops back to this filter stops at
  // the first test instead of recursing without end.
  f->last_tick = tick;
  call_process(f);
  for (int i = 0; i < f->desc->noutputs; ++i)
    if (MSQueue* q = f->outputs[i]) run_graph(q->next.filter, tick, postponed, force);
}

// Filters waiting for an input that has not run yet in this tick are run last, the most
// recently postponed first. The list keeps its storage from tick to tick.
void run_tick(MSTicker* t) {
  std::vector<MSFilter*>& postponed = t->postponed;
  postponed.clear();
  for (MSList* e = t->execution_list; e != nullptr; e = e->next)
    run_graph(static_cast<MSFilter*>(e->data), t->ticks, &postponed, false);
  // A forced run postpones nothing, so the list does not change while it is walked.
  for (size_t i = postponed.size(); i > 0; --i) run_graph(postponed[i - 1], t->ticks, &postponed, true);
}

// The clock origins are taken here, not at creation, so thread start-up time does not count as
// lateness. run is tested with the lock held, which is how ms_ticker_destroy gets through to the
// loop.
void ticker_thread(MSTicker* t) {
  apply_priority(t);
  t->ticks = 1;
  t->orig_ns = mono_ns();
  t->orig = t->get_cur_time(t->get_cur_time_data);
  std::unique_lock<std::mutex> lk(t->lock);
  while (t->run) {
    t->ticks++;
    ms_global_tick.store(t->ticks);
    uint64_t start = mono_ns();
    if (t->rtp_sched != nullptr) session_scheduler_drive(t->rtp_sched, t, static_cast<uint32_t>(t->interval));
    run_tick(t);
    uint64_t spent = mono_ns() - start;
    // Share of the interval spent working, smoothed: 2 ms of a 10 ms tick is 20 percent, which
    // moves an average of 0 to 2.
    double load = 100.0 * (static_cast<double>(spent) / 1e6) / t->interval;
    t->av_load = 0.9 * t->av_load + 0.1 * load;
    lk.unlock();
    // Advances by a fixed step however long the tick took. After a 27 ms first tick the waits for
    // 10 and 20 return at once, and the one for 30 sleeps again if the ticks between are short.
    t->time += static_cast<uint64_t>(t->interval);
    t->wait_next_tick(t->wait_next_tick_data, t->time);
    lk.lock();
  }
}

MSList* sources_of(MSList* graph) {
  MSList* out = nullptr;
  for (MSList* e = graph; e != nullptr; e = e->next) {
    auto* f = static_cast<MSFilter*>(e->data);
    if (f->desc->ninputs == 0) out = ms_list_append(out, f);
  }
  return out;
}

}  // namespace

// Adding half a millisecond rounds to nearest and may carry into the next second: 2 s and
// 999,600,000 ns give 3000.
uint64_t ms_ticker_wall_clock_ms(void*) {
  uint64_t s = 0, ns = 0;
  ms_get_cur_time(&s, &ns);
  return s * 1000 + (ns + 500000) / 1000000;
}

MSTicker* ms_ticker_new() {
  MSTickerParams p{MS_TICKER_PRIO_NORMAL, "MSTicker"};
  return ms_ticker_new_with_params(&p);
}

MSTicker* ms_ticker_new_with_params(const MSTickerParams* params) {
  return ms_ticker_new_with_clock(params, nullptr, nullptr, nullptr, nullptr);
}

MSTicker* ms_ticker_new_with_clock(const MSTickerParams* params, MSTickerTimeFunc time, void* time_data,
                                   MSTickerTickFunc tick, void* tick_data) {
  auto* t = new MSTicker{};
  t->interval = 10;
  t->get_cur_time = time != nullptr ? time : ms_ticker_wall_clock_ms;
  t->get_cur_time_data = time_data;
  t->name = strdup(params != nullptr && params->name != nullptr ? params->name : "MSTicker");
  t->prio = params != nullptr ? params->prio : 0;
  t->wait_next_tick = tick != nullptr ? tick : default_wait;
  // default_wait casts its data back to the ticker, so tick_data is used just with a caller's own
  // wait function.
  t->wait_next_tick_data = tick != nullptr ? tick_data : t;
  t->run = 1;
  ms_global_tick.store(0);
  // Started last, because the thread reads the fields set above as soon as it runs.
  t->thread = std::thread(ticker_thread, t);
  return t;
}

void ms_ticker_set_name(MSTicker* t, const char* name) {
  std::lock_guard<std::mutex> g(t->lock);
  free(t->name);
  t->name = strdup(name != nullptr ? name : "");
}

int ms_ticker_attach(MSTicker* t, MSFilter* f) { return ms_ticker_attach_multiple(t, f, nullptr); }

// Filters that already have a ticker are skipped. The first graph without a source ends the walk,
// and the sources gathered up to then are still added. Call it from outside the ticker thread,
// which already holds the lock during a tick.
int ms_ticker_attach_multiple(MSTicker* t, MSFilter* f, ...) {
  MSList* pending = nullptr;
  va_list ap;
  va_start(ap, f);
  for (MSFilter* cur = f; cur != nullptr; cur = va_arg(ap, MSFilter*)) {
    if (cur->ticker != nullptr) continue;
    MSList* graph = ms_filter_find_neighbours(cur);
    MSList* sources = sources_of(graph);
    if (sources == nullptr) {
      ms_list_free(graph);
      break;
    }
    // Done before the sources join execution_list, so no filter is processed before its preprocess
    // call.
    for (MSList* e = graph; e != nullptr; e = e->next) ms_filter_preprocess(static_cast<MSFilter*>(e->data), t);
    ms_list_free(graph);
    pending = ms_list_concat(pending, sources);
  }
  va_end(ap);
  std::lock_guard<std::mutex> g(t->lock);
  t->execution_list = ms_list_concat(t->execution_list, pending);
  return 0;
}

// Returns 0 for a filter without a ticker and -1, changing nothing, for a graph without a source.
// It must not be called from a filter's process method, where the lock is already held.
int ms_ticker_detach(MSTicker* t, MSFilter* f) {
  if (f->ticker == nullptr) return 0;
  MSList* graph;
  {
    std::lock_guard<std::mutex> g(t->lock);
    graph = ms_filter_find_neighbours(f);
    MSList* sources = sources_of(graph);
    if (sources == nullptr) {
      ms_list_free(graph);
      return -1;
    }
    for (MSList* e = sources; e != nullptr; e = e->next) t->execution_list = ms_list_remove(t->execution_list, e->data);
    ms_list_free(sources);
  }
  // With the sources gone from the list the ticker thread can no longer reach this graph, so this
  // needs no lock.
  for (MSList* e = graph; e != nullptr; e = e->next) ms_filter_postprocess(static_cast<MSFilter*>(e->data));
  ms_list_free(graph);
  return 0;
}

void ms_ticker_destroy(MSTicker* t) {
  if (t == nullptr) return;
  {
    std::lock_guard<std::mutex> g(t->lock);
    t->run = 0;
  }
  // The lock has to be released before joining, as the thread takes it once more after its wait to
  // see run cleared. Everything the thread uses is freed after the join.
  if (t->thread.joinable()) t->thread.join();
  if (t->rtp_sched != nullptr) session_scheduler_release_driver(t->rtp_sched, t);
  ms_list_free(t->execution_list);
  free(t->name);
  delete t;
}

double ms_ticker_get_average_load(MSTicker* t) { return t->av_load; }

bool ms_ticker_drive_rtp_scheduler(MSTicker* t, session_scheduler* sched) {
  if (t == nullptr || sched == nullptr) return false;
  std::lock_guard<std::mutex> g(t->lock);
  if (t->rtp_sched == sched) return true;
  // The new scheduler is claimed before the old one is released, so a refusal leaves the old one
  // being driven.
  if (!session_scheduler_take_driver(sched, t)) return false;
  if (t->rtp_sched != nullptr) session_scheduler_release_driver(t->rtp_sched, t);
  t->rtp_sched = sched;
  return true;
}
