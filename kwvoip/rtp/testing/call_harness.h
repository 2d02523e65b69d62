// A stand-in for the call engine that RTP, ICE and media tests drive: a fake tovoCall with its
// network types and ICE fields, the library start with the "AV profile" fill of the call
// engine, media-stream-style sessions, and the engine's 0.1 s iterate loop on a RunLoop.
//
// Usage:
//   rtptest::CallHarness h;                        // rtp_lib_init, AV profile, scheduler
//   rtptest::FakeCall& a = h.newCall();
//   rtptest::FakeCall& b = h.newCall();
//   rtp_session* sa = h.makeStreamSession(a, false, "127.0.0.1");
//   rtp_session* sb = h.makeStreamSession(b, false, "127.0.0.1");
//   h.connectPair(sa, sb, 0);                      // PCMU both ways on loopback
//   ... rtpsess_send_packet / rtpsess_recv_packet ...
//   // the harness frees sessions, calls and the library in its destructor
//
// Thread: create and destroy on one thread. The call ops it installs are process-wide, so one
// harness lives at a time (each test case runs in its own process).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kwvoip/rtp/rtp_scheduler.h"
#include "kwvoip/rtp/rtp_sending_ticker.h"
#include "kwvoip/rtp/rtp_session.h"
#include "platform/run_loop.h"

namespace rtptest {

// The fields of the call record that the RTP stack, the ICE glue and the media engine use.
struct FakeCall {
  int32_t state = 0;             // 12 error, 13 ended, 18 released give no session
  int32_t ice_in_use = 0;        // 1 while media go through ICE
  int32_t last_ice_status = 0;   // 1, 4 or 5, written by the stack's status callback
  int32_t h264_external = 0;
  void* h264_external_callback = nullptr;  // a MSH264ExternalDecodeFunc
  ICETransport* ice = nullptr;   // the call's ICE transport
  void* local_ice_desc = nullptr;
  void* remote_ice_desc = nullptr;
  rtp_session* audio = nullptr;  // the audio stream's session
  rtp_session* video = nullptr;  // the video stream's session
  void* video_sender = nullptr;  // the video stream's paced sender
  RTPSendingTicker* paced_sender = nullptr;  // set by usePacedVideoSender; freed with the session
  // Set by whoever gave the call a real ICE transport: clears the sessions' references and
  // destroys it (joining its threads). The harness runs it before it frees any session of the
  // call, so no ICE callback can reach a freed session.
  std::function<void(FakeCall&)> releaseIce;
  // Set once the call's sessions are being freed (after its transport is gone).
  std::atomic<bool> sessionsReleased{false};
  tovoCall* handle() { return reinterpret_cast<tovoCall*>(this); }
  static FakeCall* from(tovoCall* c) { return reinterpret_cast<FakeCall*>(c); }
};

// Installs call ops that read a tovoCall* as a FakeCall*.
void installFakeCallOps();

// The call engine's "AV profile" fill: clones of the static descriptions at 0, 8, 101, 102 and
// 115 (+113 for the system's own codec set), each clone carrying its number in its user word.
void fillAvProfile(payload_profile* profile, bool ownCodecSet, int videoLevel);

class CallHarness {
 public:
  struct Options {
    bool ownCodecSet = true;   // the "newv" codec set: opus/16000 and AMR
    int videoLevel = 10;
    bool startScheduler = true;
    // Options for tests that drive time themselves: no scheduler thread runs.
    static Options withoutSchedulerThread() {
      Options o;
      o.startScheduler = false;
      return o;
    }
  };
  CallHarness();
  explicit CallHarness(Options opts);
  ~CallHarness();
  CallHarness(const CallHarness&) = delete;
  CallHarness& operator=(const CallHarness&) = delete;

  payload_profile* profile() { return profile_; }
  session_scheduler* scheduler() { return sched_; }

  // The engine's network types (1 none, 2 internet, 3 Wi-Fi; remote 1..4), read by sessions
  // through pointers.
  int32_t localNetType = 2;
  int32_t remoteNetType = 2;

  FakeCall& newCall();
  // A session configured as the media streams configure theirs (mode 2, scheduling, symmetric,
  // SSRC threshold 0, resync on "timestamp_jump"/"ssrc_changed") and bound to |bindAddr|:|port|
  // (0 = a random even port), then attached to |call| as its audio or video session.
  rtp_session* makeStreamSession(FakeCall& call, bool video, const char* bindAddr = "0.0.0.0", int port = 0);
  // Points each session at the other's local port on the loopback address of its family and
  // sets both payload types to |pt|.
  static void connectPair(rtp_session* a, rtp_session* b, int pt);
  // Frees the session of a call now (as a stream stop does). A call with a live ICE transport
  // loses it first (releaseIce).
  void releaseSession(FakeCall& call, bool video);
  // Frees the session of a call as a stream stop does, its ICE transport left running: whoever
  // calls it keeps the transport's packets away meanwhile (its receive held).
  void freeSession(FakeCall& call, bool video);
  // Ends a call as the engine does: its ICE transport is destroyed first, then its sessions
  // are freed. The destructor ends every call this way.
  void endCall(FakeCall& call);
  // A stand-in for the video stream's paced sender: each video packet the send path queues is
  // sent at once through rtpsess_raw_send (feedback packets with the socket forced).
  void useDirectVideoSender(FakeCall& call);
  // The video stream's real paced sender, "Video Sending Queue Ticker", for the call's video
  // session (made first); stopped and freed before that session is freed.
  RTPSendingTicker* usePacedVideoSender(FakeCall& call);
  // The frame assembler and the feedback handler on the stack's video seams.
  void useFrameAssembler();

  // A manual clock for the stack's seconds and milliseconds rules (3 s reachability, 30 s relay
  // reports, 380 ms request wait): time moves only through advanceClock.
  void useManualClock(int64_t startMs = 1000000);
  void advanceClock(int64_t ms);
  static int64_t clockMs();

  // The engine's 0.1 s iterate timer on |loop|: |fn| runs on every tick until stopIterate.
  void startIterate(platform::RunLoop& loop, std::function<void()> fn);
  void stopIterate();
  int iterations() const { return iterations_; }

 private:
  Options opts_;
  payload_profile* profile_ = nullptr;
  session_scheduler* sched_ = nullptr;
  std::vector<std::unique_ptr<FakeCall>> calls_;
  platform::TimerPtr timer_;
  int iterations_ = 0;
  bool directSender_ = false;
  bool pacedSender_ = false;
  bool assembler_ = false;
  bool manualClock_ = false;
  void releasePacedSender(FakeCall& call);
  void releaseVideoLayers();
};

}  // namespace rtptest
