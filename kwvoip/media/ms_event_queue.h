// The event queue: a fixed ring that carries filter events from ticker threads to the thread
// that pumps it (the call engine's main loop), where they reach the filters' notify callbacks.
//
// Threads: any number of writers (ticker threads, serialised by the queue's lock) and one
// reader (the pumping thread). The lock is never held while a callback runs.
#pragma once

#include <cstdint>
#include <mutex>

struct MSFilter;

constexpr int MS_EVENT_QUEUE_SIZE = 8192;
constexpr int MS_EVENT_HEADER_SIZE = 16;  // filter pointer and widened event id

struct MSEventQueue {
  std::mutex lock;
  uint8_t* rptr;
  uint8_t* wptr;
  uint8_t* endptr;  // end of valid records on the lap the reader is on
  uint8_t* lim;
  int freeroom;     // bytes neither holding undelivered records nor wasted at a wrap
  int size;
  alignas(8) uint8_t buffer[MS_EVENT_QUEUE_SIZE];
};

MSEventQueue* ms_event_queue_new();
void ms_event_queue_destroy(MSEventQueue* q);
void ms_set_global_event_queue(MSEventQueue* q);
MSEventQueue* ms_get_global_event_queue();
// Delivers every waiting event, oldest first, on the caller's thread.
void ms_event_queue_pump(MSEventQueue* q);
// Drops every waiting event.
void ms_event_queue_skip(MSEventQueue* q);
// Writes one record (used by ms_filter_notify); dropped silently when it does not fit.
void ms_event_queue_write(MSEventQueue* q, MSFilter* f, uint32_t id, const void* arg);
