// The test stand-in for the call engine: fake call records, AV profile fill, stream sessions.
#include "kwvoip/rtp/testing/call_harness.h"

#include <arpa/inet.h>

#include <chrono>

#include "kwvoip/rtp/payload.h"

namespace rtptest {

namespace {
// Lets RTP code run in tests without a real call engine. The fake operations read state, sessions
// and sender straight from a FakeCall, and CallHarness owns the library setup, the profile, the
// scheduler and the calls. A test creates a call, gives it audio or video sessions with
// makeStreamSession and joins two of them with connectPair. Teardown runs in the reverse
// direction: ICE first, then the sessions, then the scheduler and profile they use.
int fakeState(const tovoCall* c) { return reinterpret_cast<const FakeCall*>(c)->state; }
rtp_session* fakeAudio(tovoCall* c) { return FakeCall::from(c)->audio; }
rtp_session* fakeVideo(tovoCall* c) { return FakeCall::from(c)->video; }
void* fakeSender(tovoCall* c) { return FakeCall::from(c)->video_sender; }
int fakeExternal(tovoCall* c, void** cb) {
  *cb = FakeCall::from(c)->h264_external_callback;
  return FakeCall::from(c)->h264_external;
}
const rtp_call_ops kFakeOps = {fakeState, fakeAudio, fakeVideo, fakeSender, fakeExternal};

int sendAtOnce(void*, rtp_session* s, msgb* m, int kind) { return rtpsess_raw_send(s, m, kind == 2); }

void resyncOnSignal(rtp_session* s, uintptr_t, uintptr_t, void*) { rtpsess_resync(s); }

payload_desc* numbered(const payload_desc* tmpl, int number, const char* recvFmtp) {
  // Works on a clone, so the number and fmtp do not end up in the shared template.
  payload_desc* d = payload_desc_clone(tmpl);
  d->user_data = static_cast<uintptr_t>(number);
  if (recvFmtp != nullptr) payload_desc_set_recv_fmtp(d, recvFmtp);
  return d;
}
}  // namespace

void installFakeCallOps() { rtp_set_call_ops(&kFakeOps); }

void fillAvProfile(payload_profile* p, bool ownCodecSet, int videoLevel) {
  payload_profile_set(p, 0, numbered(&payload_type_pcmu8000, 0, nullptr));
  payload_profile_set(p, 8, numbered(&payload_type_pcma8000, 8, nullptr));
  payload_profile_set(p, 101, numbered(&payload_type_telephone_event, 101, "0-11"));
  payload_profile_set(p, 102, numbered(&payload_type_h264, 102, videoLevel <= 10 ? "VGA=0" : "VGA=1;HD=1"));
  if (ownCodecSet) {
    // Number 115 stands for a different Opus rate in each branch, so both ends of a pair need the
    // same ownCodecSet.
    payload_profile_set(p, 115, numbered(&payload_type_opus16000, 115, "newv=1"));
    payload_profile_set(p, 113, numbered(&payload_type_amr, 113, "newv=1"));
  } else {
    payload_profile_set(p, 115, numbered(&payload_type_opus48000, 115, nullptr));
  }
}

CallHarness::CallHarness() : CallHarness(Options{}) {}

CallHarness::CallHarness(Options opts) : opts_(opts) {
  installFakeCallOps();
  rtp_lib_init(0, &profile_, opts_.startScheduler ? &sched_ : nullptr);
  // Sessions are given a scheduler in either case; here it is created separately because
  // rtp_lib_init received a null slot for it.
  if (!opts_.startScheduler) sched_ = session_scheduler_new();
  fillAvProfile(profile_, opts_.ownCodecSet, opts_.videoLevel);
}

CallHarness::~CallHarness() {
  // The timer goes first so that its callback cannot run against calls being torn down. Sessions
  // are then freed before the scheduler and profile, which they were created with.
  stopIterate();
  for (auto& c : calls_) endCall(*c);
  if (directSender_) rtp_set_video_enqueue(nullptr);
  releaseVideoLayers();
  rtp_lib_exit(0, sched_);
  payload_profile_free(profile_);
  rtp_set_call_ops(nullptr);
}

FakeCall& CallHarness::newCall() {
  // Calls are held by pointer, so the returned reference stays valid when the container grows.
  calls_.push_back(std::make_unique<FakeCall>());
  return *calls_.back();
}

rtp_session* CallHarness::makeStreamSession(FakeCall& call, bool video, const char* bindAddr, int port) {
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, video, profile_);
  rtpsess_set_recv_buffer_size(s, 1500);
  rtpsess_set_scheduler(s, sched_);
  rtpsess_set_scheduling(s, true);
  rtpsess_set_blocking(s, false);
  rtpsess_set_adaptive_jitter(s, true);
  rtpsess_set_symmetric(s, true);
  rtpsess_set_ssrc_switch_threshold(s, 0);
  // On a failed bind the session is freed and the call is left unchanged, since its audio or video
  // field is set only at the end.
  if (rtpsess_bind_local(s, bindAddr, port) != 0) {
    rtpsess_free(s);
    return nullptr;
  }
  rtpsess_connect_signal(s, "timestamp_jump", resyncOnSignal, nullptr);
  rtpsess_connect_signal(s, "ssrc_changed", resyncOnSignal, nullptr);
  s->ice.store(call.ice);
  // The session points into the call record, so the call must outlive it.
  s->ice_in_use = &call.ice_in_use;
  s->local_net_type = &localNetType;
  s->remote_net_type = &remoteNetType;
  s->call = call.handle();
  if (video) {
    call.video = s;
  } else {
    call.audio = s;
  }
  return s;
}

void CallHarness::connectPair(rtp_session* a, rtp_session* b, int pt) {
  const char* la = a->rtp_family == AF_INET6 ? "::1" : "127.0.0.1";
  const char* lb = b->rtp_family == AF_INET6 ? "::1" : "127.0.0.1";
  // Both sessions must already be bound, because the local ports are read here. RTCP is expected
  // one port above RTP: 5000 pairs with 5001.
  rtpsess_set_remote(a, lb, b->local_port, b->local_port + 1);
  rtpsess_set_remote(b, la, a->local_port, a->local_port + 1);
  rtpsess_set_payload_type(a, pt);
  rtpsess_set_payload_type(b, pt);
}

namespace {
void releaseIceOf(FakeCall& call) {
  if (!call.releaseIce) return;
  // The callback is moved out and cleared before it runs, so a nested or later release does not
  // run it twice.
  auto release = std::move(call.releaseIce);
  call.releaseIce = nullptr;
  release(call);
}
}  // namespace

void CallHarness::releaseSession(FakeCall& call, bool video) {
  if ((video ? call.video : call.audio) == nullptr) return;
  // ICE is let go while the session still exists. It belongs to the whole call, so releasing
  // either session ends it for both.
  releaseIceOf(call);
  call.sessionsReleased.store(true);
  freeSession(call, video);
}

void CallHarness::freeSession(FakeCall& call, bool video) {
  // A reference to the call's own field, so setting it to null below makes a second release
  // harmless.
  rtp_session*& s = video ? call.video : call.audio;
  if (s == nullptr) return;
  // The paced sender is released while its video session is still alive.
  if (video) releasePacedSender(call);
  rtpsess_free(s);
  s = nullptr;
}

void CallHarness::endCall(FakeCall& call) {
  // Needed for a call without sessions, where releaseSession returns before it reaches the ICE
  // release.
  releaseIceOf(call);
  releaseSession(call, true);
  releaseSession(call, false);
}

void CallHarness::useDirectVideoSender(FakeCall& call) {
  call.video_sender = &call;
  rtp_set_video_enqueue(&sendAtOnce);
  // Tells the destructor to remove the process-wide enqueue hook.
  directSender_ = true;
}

void CallHarness::startIterate(platform::RunLoop& loop, std::function<void()> fn) {
  // Cancels an earlier timer, so at most one is active per harness.
  stopIterate();
  timer_ = loop.scheduleTimer(std::chrono::milliseconds(100), true,
                              [this, fn = std::move(fn)](platform::Timer&) {
                                // Ticks are counted even when no function was given.
                                ++iterations_;
                                if (fn) fn();
                              });
}

void CallHarness::stopIterate() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

}  // namespace rtptest
