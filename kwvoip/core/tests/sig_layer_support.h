// Test helpers of the signalling layer: a recording fake core on the 22 slots, a started layer on
// UDP 127.0.0.1, and SIP request texts for a hand-played peer.
#pragma once

#include <string>
#include <vector>

#include "kwvoip/core/sig_layer.h"

namespace sigtest {

// One slot call as the fake core saw it.
struct SlotCall {
  int slot;
  SigOp* op;
  int a = 0;     // SigError, registered flag, digit
  int b = 0;     // SigReason
  int code = 0;  // status code of slot 6
  std::string t1, t2;
};

// The recording fake core: every slot appends a SlotCall; slot 14 refuses when refuse_refer is set.
struct FakeCore {
  std::vector<SlotCall> calls;
  bool refuse_refer = false;
  // Slot 0 ops are released with the layer; the test may release them earlier.
  std::vector<SigOp*> owned;
};
extern FakeCore* g_core;

SigCallbacks RecordingCallbacks();

// A layer with the recording core, listening on UDP 127.0.0.1 on a port of its own.
class LayerFixture {
 public:
  LayerFixture();
  ~LayerFixture();
  sip_signalling_layer* layer() const { return layer_; }
  int port() const { return port_; }
  FakeCore& core() { return core_; }
  // Pumps until slot |slot| was called at or after index |from|; its index or -1 after timeout.
  int WaitSlot(int slot, int timeout_ms, size_t from = 0);
  // WaitSlot, with the transactions' waits past their final answers run out on each pass (up to
  // 32 s in real time): for the release of a call the test does not time.
  int WaitSlotAgingWaits(int slot, int timeout_ms, size_t from = 0);
  // Pumps for a while (lets answers leave).
  void PumpFor(int ms);
  // A new op owned by the fixture, with a user pointer.
  SigOp* NewOp();
  // A local media description with one PCMU audio stream on |rtp_port|.
  static SigMediaDesc* PcmuMedia(int rtp_port);
  int Count(int slot) const;

 private:
  int Wait(int slot, int timeout_ms, size_t from, bool age_waits);
  sip_signalling_layer* layer_ = nullptr;
  int port_ = 0;
  FakeCore core_;
};

// A request text from a peer on 127.0.0.1:peer_port to the layer; headers/body as given.
std::string Request(const std::string& method, int layer_port, int peer_port, const std::string& call_id,
                    int cseq, const std::string& extra_headers = "", const std::string& body = "",
                    const std::string& content_type = "", const std::string& from_tag = "ft1",
                    const std::string& to_tag = "", const std::string& via_host = "127.0.0.1");
// An SDP offer with PCMU on the port.
std::string PcmuSdp(int rtp_port);
// Status code of a response text (0 when not a response).
int StatusOf(const std::string& msg);
// To-tag of a response text.
std::string ToTag(const std::string& msg);

}  // namespace sigtest
