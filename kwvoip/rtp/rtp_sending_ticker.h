// The paced video sender: a queue with its own thread that sends one video packet at a time
// through the session's raw send and sleeps the pacing level (1 to 7 ms, from the encoder's bit
// rate) after each, so a large frame leaves as a spread-out train. With nothing queued the
// thread blocks until a packet is queued instead of waking every level. Priority packets (feedback
// and retransmissions, kind 2) go ahead of every queued media packet (kind 1).
//
// Threads: any thread queues; the sender's own thread sends. The queue lock is held only to link
// or unlink an item; the ticker lock is held while one packet is sent and never while sleeping.
// Lifetime: the session must outlive the sender (free the sender first).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "kwvoip/rtp/msgb.h"

struct rtp_session;

enum { RTP_SEND_KIND_MEDIA = 1, RTP_SEND_KIND_PRIORITY = 2 };
constexpr int RTP_SENDING_QUEUE_CAP = 1000;  // queued packets; above it the oldest media go

struct RTPSendingTicker {
  struct Item {
    int kind;
    msgb* packet;
  };
  std::mutex ticker_lock;
  std::mutex queue_lock;
  std::thread thread;
  std::atomic<uint8_t> run{0};
  char* name = nullptr;
  std::deque<Item> queue;
  rtp_session* session = nullptr;
  int64_t start_ms = 0;                 // wall-clock ms when the thread started
  std::atomic<int64_t> dropped{0};      // media packets dropped by the queue cap
  std::atomic<int64_t> sent{0};         // packets handed to the raw send
  // Wakes the pause early when the sender stops, and the wait for work when a packet comes.
  std::mutex sleep_lock;
  std::condition_variable sleep_cv;
  std::atomic<bool> waiting_for_work{false};  // the thread waits for a packet (queue empty)
  std::atomic<int64_t> idle_waits{0};         // waits for work that ended (a packet or the stop)
};

RTPSendingTicker* rtp_sending_ticker_new(rtp_session* s);
void rtp_sending_ticker_init(RTPSendingTicker* t, rtp_session* s);
void rtp_sending_ticker_set_name(RTPSendingTicker* t, const char* name);
int rtp_sending_ticker_enqueue(RTPSendingTicker* t, msgb* m, int kind);  // queues a duplicate; 0
void rtp_sending_ticker_stop(RTPSendingTicker* t);
void rtp_sending_ticker_uninit(RTPSendingTicker* t);  // for a sender made by _init
void rtp_sending_ticker_free(RTPSendingTicker* t);    // for a sender made by _new
void rtp_sending_ticker_run(RTPSendingTicker* t);
void rtp_sending_ticker_send_one(RTPSendingTicker* t);
int rtp_sending_ticker_length(RTPSendingTicker* t);
// The enqueue seam of the send path for a sender of this kind (install with
// rtp_set_video_enqueue).
int rtp_sending_ticker_enqueue_seam(void* sender, rtp_session* s, msgb* m, int kind);
