// The ticker: one clock thread per media graph that runs every attached graph once per 10 ms
// tick, sources first and each filter after the filters that feed it, in virtual time that
// catches up after a late tick instead of skipping one.
//
// Threads: the ticker's own thread runs the graphs under the ticker's lock; attach (at its
// end), detach and destroy take the same lock from the caller's thread, so the execution list
// never changes during a tick and no filter of a graph runs after its detach returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "kwvoip/media/ms_list.h"

struct MSFilter;
struct session_scheduler;

using MSTickerTimeFunc = uint64_t (*)(void* user_data);
// Sleeps until the wall clock reaches the virtual time; returns how late it is (ms).
using MSTickerTickFunc = int (*)(void* user_data, uint64_t virt_time);

enum MSTickerPrio { MS_TICKER_PRIO_NORMAL = 0, MS_TICKER_PRIO_HIGH = 1, MS_TICKER_PRIO_REALTIME = 2 };

struct MSTickerParams {
  int prio;
  const char* name;
};

struct MSTicker {
  std::mutex lock;
  MSList* execution_list;  // source filters, in attach order
  std::thread thread;
  int interval;            // ms
  uint32_t ticks;
  uint64_t time;           // virtual ms since the start
  uint64_t orig;           // wall-clock ms at the start
  MSTickerTimeFunc get_cur_time;
  void* get_cur_time_data;
  char* name;
  double av_load;          // percent
  int prio;
  MSTickerTickFunc wait_next_tick;
  void* wait_next_tick_data;
  uint8_t run;
  // Our own: the start in nanoseconds, for sleeps finer than a millisecond.
  uint64_t orig_ns;
  uint64_t late_ticks;     // ticks whose wait found the clock already past them
  // The RTP scheduler whose ticks this ticker runs at the start of each of its own, under
  // the ticker's lock (ms_ticker_drive_rtp_scheduler), or null.
  session_scheduler* rtp_sched;
  // The ticker thread's own: filters postponed within a tick (kept to spare an allocation each).
  std::vector<MSFilter*> postponed;
};

MSTicker* ms_ticker_new();
MSTicker* ms_ticker_new_with_params(const MSTickerParams* params);
// A ticker whose thread waits with |tick| (and reads time with |time|, null: the wall clock)
// from its first tick on: tests step the graph with it.
MSTicker* ms_ticker_new_with_clock(const MSTickerParams* params, MSTickerTimeFunc time, void* time_data,
                                   MSTickerTickFunc tick, void* tick_data);
void ms_ticker_set_name(MSTicker* t, const char* name);
int ms_ticker_attach(MSTicker* t, MSFilter* f);
// Attaches the graph around each listed filter; the list ends with null. Returns 0.
int ms_ticker_attach_multiple(MSTicker* t, MSFilter* f, ...);
int ms_ticker_detach(MSTicker* t, MSFilter* f);
// Stops and joins the thread and frees the ticker; detach its graphs first.
void ms_ticker_destroy(MSTicker* t);
double ms_ticker_get_average_load(MSTicker* t);
// Lets the ticker run the RTP scheduler's 10 ms ticks in its own, so the call's RTP timing
// needs no wake-up of its own (session_scheduler_take_driver). Returns false, and changes
// nothing, when another ticker already drives |sched|. The scheduler must outlive the ticker;
// ms_ticker_destroy hands the ticks back to the scheduler's thread.
bool ms_ticker_drive_rtp_scheduler(MSTicker* t, session_scheduler* sched);

// The number of the tick last reached by any ticker (0 at each ticker's creation).
extern std::atomic<uint32_t> ms_global_tick;
// Raised by the playout filter when the opus decoder must run once more in a tick.
extern std::atomic<int> ms_decoder_catchup;
// Raised by the opus decoder when it produced catch-up audio, lowered when it decodes a packet.
extern std::atomic<int> ms_decoder_catchup_done;
// The playout filter's tick count, published for the opus decoder.
extern std::atomic<uint32_t> ms_playout_tick_count;

// The wall clock in ms, rounded: the tickers' default time source.
uint64_t ms_ticker_wall_clock_ms(void* unused);
