// The call harness's video and time parts: the real paced sender per video call, the frame
// assembler on the stack's seams and the manual clock of the stack.
#include <atomic>

#include "kwvoip/rtp/rtp_hooks.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/video_assembler.h"

namespace rtptest {

namespace {
// The stack takes its clock as a plain function pointer, which cannot carry a harness object, so
// the manual time is a process-wide value; it is atomic so that other threads may read it while a
// test advances it.
std::atomic<int64_t> g_manual_ms{0};
int64_t manualNow() { return g_manual_ms.load(); }
}  // namespace

// The call's video session must exist, otherwise nothing is installed and null comes back. A
// second call keeps the existing ticker and only makes it the call's sender again.
RTPSendingTicker* CallHarness::usePacedVideoSender(FakeCall& call) {
  if (call.video == nullptr) return nullptr;
  if (call.paced_sender == nullptr) {
    call.paced_sender = rtp_sending_ticker_new(call.video);
    rtp_sending_ticker_set_name(call.paced_sender, "Video Sending Queue Ticker");
  }
  call.video_sender = call.paced_sender;
  rtp_set_video_enqueue(&rtp_sending_ticker_enqueue_seam);
  pacedSender_ = true;
  return call.paced_sender;
}

void CallHarness::releasePacedSender(FakeCall& call) {
  if (call.paced_sender == nullptr) return;
  // The sender is cleared only while it is still this ticker, so another sender set later stays in
  // place.
  if (call.video_sender == call.paced_sender) call.video_sender = nullptr;
  rtp_sending_ticker_free(call.paced_sender);
  call.paced_sender = nullptr;
}

void CallHarness::useFrameAssembler() {
  rtp_video_layers_install();
  assembler_ = true;
}

void CallHarness::useManualClock(int64_t startMs) {
  g_manual_ms.store(startMs);
  rtp_set_clock_ms(&manualNow);
  manualClock_ = true;
}

void CallHarness::advanceClock(int64_t ms) { g_manual_ms.fetch_add(ms); }

int64_t CallHarness::clockMs() { return rtp_now_ms(); }

void CallHarness::releaseVideoLayers() {
  // The flags limit the undo to the seams this harness set itself.
  if (pacedSender_) rtp_set_video_enqueue(nullptr);
  if (assembler_) rtp_video_layers_uninstall();
  if (manualClock_) rtp_set_clock_ms(nullptr);
  pacedSender_ = assembler_ = manualClock_ = false;
}

}  // namespace rtptest
