// The paced video sender: queue, sending thread and the pacing level table.
#include "kwvoip/rtp/rtp_sending_ticker.h"

#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <new>

#include "kwvoip/rtp/rtp_port.h"
#include "kwvoip/rtp/rtp_session.h"

std::atomic<int> ms_video_pacing_level{1};

int rtp_pacing_level(int r, const msgb* m) {
  if (r > 960000) return 1;
  if (r > 700000) return 2;
  if (r >= 584000) return 3;
  if (r >= 320000) return 4;
  int nal = (m != nullptr && msgb_len(m) > RTP_FIXED_HEADER_SIZE) ? (m->b_rptr[RTP_FIXED_HEADER_SIZE] & 0x1F) : 0;
  return nal >= 2 ? 7 : 5;
}

namespace {
int64_t wall_ms() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + (tv.tv_usec + 500) / 1000;
}
}  // namespace

void rtp_sending_ticker_init(RTPSendingTicker* t, rtp_session* s) {
  new (t) RTPSendingTicker();
  t->session = s;
  t->name = rtp_strdup("RTPSendingTicker");
  t->run.store(1);
  t->thread = std::thread([t] { rtp_sending_ticker_run(t); });
}

RTPSendingTicker* rtp_sending_ticker_new(rtp_session* s) {
  void* mem = rtp_mem_alloc(sizeof(RTPSendingTicker));
  if (mem == nullptr) return nullptr;
  auto* t = static_cast<RTPSendingTicker*>(mem);
  rtp_sending_ticker_init(t, s);
  return t;
}

void rtp_sending_ticker_set_name(RTPSendingTicker* t, const char* name) {
  char* copy = rtp_strdup(name);
  std::lock_guard<std::mutex> g(t->queue_lock);
  rtp_mem_free(t->name);
  t->name = copy;
}

int rtp_sending_ticker_enqueue(RTPSendingTicker* t, msgb* m, int kind) {
  if (t == nullptr || m == nullptr) return 0;
  RTPSendingTicker::Item item{kind == RTP_SEND_KIND_PRIORITY ? RTP_SEND_KIND_PRIORITY : RTP_SEND_KIND_MEDIA,
                              msgb_dup_chain(m)};
  msgb* dropped = nullptr;
  {
    std::lock_guard<std::mutex> g(t->queue_lock);
    if (item.kind == RTP_SEND_KIND_PRIORITY) {
      auto it = t->queue.begin();
      while (it != t->queue.end() && it->kind >= item.kind) ++it;
      t->queue.insert(it, item);
    } else {
      t->queue.push_back(item);
    }
    // Bounded: a stalled or slow sender loses its oldest media packets, never feedback.
    if (static_cast<int>(t->queue.size()) > RTP_SENDING_QUEUE_CAP) {
      for (auto it = t->queue.begin(); it != t->queue.end(); ++it) {
        if (it->kind == RTP_SEND_KIND_MEDIA) {
          dropped = it->packet;
          t->queue.erase(it);
          break;
        }
      }
    }
  }
  if (dropped != nullptr) {
    msgb_free_chain(dropped);
    t->dropped.fetch_add(1);
  }
  // The thread waits for work while the queue is empty: wake it. The flag is set under the
  // sleep lock before the thread looks at the queue, so either it sees this item or we see it
  // waiting and reach it once it is blocked.
  if (t->waiting_for_work.load()) {
    { std::lock_guard<std::mutex> sl(t->sleep_lock); }
    t->sleep_cv.notify_all();
  }
  return 0;
}

namespace {
bool queue_empty(RTPSendingTicker* t) {
  std::lock_guard<std::mutex> g(t->queue_lock);
  return t->queue.empty();
}

// Takes the head item; |now_empty| tells whether the queue is empty behind it.
RTPSendingTicker::Item take_head(RTPSendingTicker* t, bool* now_empty) {
  RTPSendingTicker::Item item{0, nullptr};
  std::lock_guard<std::mutex> g(t->queue_lock);
  if (!t->queue.empty()) {
    item = t->queue.front();
    t->queue.pop_front();
  }
  *now_empty = t->queue.empty();
  return item;
}

void send_item(RTPSendingTicker* t, const RTPSendingTicker::Item& item) {
  if (item.packet == nullptr) return;
  rtpsess_raw_send(t->session, item.packet, item.kind == RTP_SEND_KIND_PRIORITY);
  t->sent.fetch_add(1);
  msgb_free_chain(item.packet);
}
}  // namespace

void rtp_sending_ticker_send_one(RTPSendingTicker* t) {
  bool now_empty = false;
  send_item(t, take_head(t, &now_empty));
}

void rtp_sending_ticker_run(RTPSendingTicker* t) {
  using Steady = std::chrono::steady_clock;
  std::unique_lock<std::mutex> tick(t->ticker_lock);
  t->start_ms = wall_ms();
  Steady::time_point wake = Steady::now();
  // The earliest time the next packet may leave: a level after the last one sent.
  Steady::time_point next_allowed = wake;
  while (t->run.load()) {
    bool now_empty = false;
    const RTPSendingTicker::Item item = take_head(t, &now_empty);
    send_item(t, item);
    tick.unlock();
    // The pause is the level that the packet just sent selected.
    const auto level = std::chrono::milliseconds(ms_video_pacing_level.load());
    if (item.packet != nullptr) next_allowed = Steady::now() + level;
    if (now_empty) {
      // Nothing (more) queued: rather than sleeping the level and then finding nothing, the
      // thread waits for the next packet (or the stop) instead of waking every level. The
      // packet that ends the wait leaves once a level has passed since the last one, which
      // frames queued tens of milliseconds apart have long done.
      {
        std::unique_lock<std::mutex> sl(t->sleep_lock);
        t->waiting_for_work.store(true);
        t->sleep_cv.wait(sl, [t] { return t->run.load() == 0 || !queue_empty(t); });
        t->waiting_for_work.store(false);
        if (t->run.load() != 0 && Steady::now() < next_allowed)
          t->sleep_cv.wait_until(sl, next_allowed, [t] { return t->run.load() == 0; });
      }
      t->idle_waits.fetch_add(1);
      wake = Steady::now();
      tick.lock();
      continue;
    }
    // Measured from the previous wake-up target, so the time spent sending and waking up
    // late is not added to every gap; after a longer stall the schedule restarts from now.
    Steady::time_point now = Steady::now();
    wake += level;
    if (wake < now) wake = now + level;
    {
      std::unique_lock<std::mutex> sl(t->sleep_lock);
      t->sleep_cv.wait_until(sl, wake, [t] { return t->run.load() == 0; });
    }
    tick.lock();
  }
}

void rtp_sending_ticker_stop(RTPSendingTicker* t) {
  if (t == nullptr) return;
  {
    std::lock_guard<std::mutex> g(t->ticker_lock);
    std::lock_guard<std::mutex> sl(t->sleep_lock);
    t->run.store(0);
  }
  t->sleep_cv.notify_all();
  if (t->thread.joinable()) t->thread.join();
}

int rtp_sending_ticker_length(RTPSendingTicker* t) {
  std::lock_guard<std::mutex> g(t->queue_lock);
  return static_cast<int>(t->queue.size());
}

void rtp_sending_ticker_uninit(RTPSendingTicker* t) {
  if (t == nullptr) return;
  rtp_sending_ticker_stop(t);
  for (auto& item : t->queue) msgb_free_chain(item.packet);
  t->queue.clear();
  rtp_mem_free(t->name);
  t->name = nullptr;
  t->~RTPSendingTicker();
}

void rtp_sending_ticker_free(RTPSendingTicker* t) {
  if (t == nullptr) return;
  rtp_sending_ticker_uninit(t);
  rtp_mem_free(t);
}

int rtp_sending_ticker_enqueue_seam(void* sender, rtp_session*, msgb* m, int kind) {
  return rtp_sending_ticker_enqueue(static_cast<RTPSendingTicker*>(sender), m, kind);
}
