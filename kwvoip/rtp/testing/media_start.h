// The call engine's media start for tests that run media graphs beside the call harness:
// ms_init, one global event queue pumped on every 0.1 s iteration, the payload limit from the
// MTU setting, a skip of waiting events after the graphs stop, and ms_exit.
//
// Header only, so the RTP harness library does not link the media engine; tests that use it
// link kwvoip_media. Thread: create, iterate and destroy on the test's main thread.
//
//   rtptest::CallHarness h;
//   rtptest::MediaStart media(1500);          // before any graph is built
//   media.startIterate(h, loop);              // the engine's 0.1 s loop pumps the events
//   ... build, attach, run, detach graphs ...
//   media.graphsStopped();                    // right after the streams stop
#pragma once

#include <functional>

#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_event_queue.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/rtp/testing/call_harness.h"

namespace rtptest {

class MediaStart {
 public:
  // |mtu| 0: no MTU setting, so the engine tries discovery, which fails and keeps the limit.
  explicit MediaStart(int mtu = 0) {
    ms_init();
    ms_load_plugins(".");  // loads nothing
    queue_ = ms_event_queue_new();
    ms_set_global_event_queue(queue_);
    if (mtu > 0) {
      ms_set_mtu(mtu < 500 ? 500 : mtu);
    } else {
      ms_discover_mtu("127.0.0.1");
    }
  }
  ~MediaStart() {
    ms_exit();
    ms_set_global_event_queue(nullptr);
    ms_event_queue_destroy(queue_);
  }
  MediaStart(const MediaStart&) = delete;
  MediaStart& operator=(const MediaStart&) = delete;

  MSEventQueue* queue() { return queue_; }
  void pump() { ms_event_queue_pump(queue_); }
  // Events of filters that are gone must never be delivered.
  void graphsStopped() { ms_event_queue_skip(queue_); }

  // The engine's iteration on |loop|: pumps the queue, then runs |fn|, every 0.1 s.
  void startIterate(CallHarness& h, platform::RunLoop& loop, std::function<void()> fn = nullptr) {
    h.startIterate(loop, [this, fn = std::move(fn)] {
      pump();
      if (fn) fn();
    });
  }

 private:
  MSEventQueue* queue_ = nullptr;
};

}  // namespace rtptest
