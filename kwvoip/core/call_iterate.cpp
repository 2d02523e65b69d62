// The calls' share of the core's iteration: hang-up on lost RTP, the video streams' periodic work
// and the telephone events that the audio RTP sessions received on their own threads, handed to
// the application here.
#include <mutex>
#include <utility>
#include <vector>

#include "kwvoip/core/call.h"
#include "kwvoip/core/call_video.h"
#include "kwvoip/media/audio_stream.h"

namespace {

std::mutex g_events_lock;
std::vector<std::pair<tovoCall*, char>> g_events;  // guarded by g_events_lock

// Runs on the audio ticker's thread: only queues the digit.
void on_telephone_event(rtp_session*, uintptr_t event, uintptr_t, void* user) {
  static const char kDigits[] = "0123456789*#ABCD";
  if (event > 15) return;
  std::lock_guard<std::mutex> lock(g_events_lock);
  g_events.emplace_back(static_cast<tovoCall*>(user), kDigits[event]);
}

}  // namespace

void tovo_voip_call_watch_telephone_events(tovoCall* call) {
  if (call->audiostream != nullptr && call->audiostream->session != nullptr)
    rtpsess_connect_signal(call->audiostream->session, "telephone-event", on_telephone_event, call);
}

void tovo_voip_call_forget_telephone_events(tovoCall* call) {
  std::lock_guard<std::mutex> lock(g_events_lock);
  std::erase_if(g_events, [call](const std::pair<tovoCall*, char>& e) { return e.first == call; });
}

void tovo_voip_core_calls_iterate(KWVoip* core) {
  std::vector<std::pair<tovoCall*, char>> events;
  {
    std::lock_guard<std::mutex> lock(g_events_lock);
    events.swap(g_events);
  }
  for (auto& [call, digit] : events) {
    // Only digits of a call that is still the core's reach the application.
    if (ms_list_find(core->calls, call) == nullptr) continue;
    if (core->vtable.dtmf_received != nullptr) core->vtable.dtmf_received(core, core->current_call, digit);
  }
  // Every call with video: what its RTCP reported (loss, key-frame requests) acts here.
  const VideoStreamOps* video = tovo_voip_video_stream_ops();
  for (MSList* e = core->calls; e != nullptr; e = e->next) {
    auto* c = static_cast<tovoCall*>(e->data);
    if (c->videostream != nullptr && video->iterate != nullptr) video->iterate(c->videostream);
  }
  tovoCall* call = core->current_call;
  int timeout = core->rtp_conf.nortp_timeout;
  if (call != nullptr && call->audiostream != nullptr && timeout > 0 && !audio_stream_is_alive(call->audiostream, timeout))
    tovo_voip_core_terminate_call(core, call);
}
