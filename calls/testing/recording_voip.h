// A stand-in of the VoIP library for call-control tests: every entry is recorded in order (with
// whether it came from the thread that installed it), the creation record is kept, and the test
// raises the core's reports through the callback table the bridge gave.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calls/voip_functions.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/kwvoip.h"

namespace calltest {

struct CodecSwitch {
  std::string mime;
  int rate = 0;
  bool on = false;
  bool operator==(const CodecSwitch&) const = default;
};

class RecordingVoip {
 public:
  // Installs the table (setVoipFunctions) for the object's lifetime; one at a time.
  RecordingVoip();
  ~RecordingVoip();

  // Entries by name, in order ("core_new", "core_iterate", ...).
  std::vector<std::string> calls() const;
  size_t count(const std::string& name) const;
  // Entries from a thread other than the one that made this object.
  size_t offThreadEntries() const;

  // What core_new was given (texts copied); valid once a core was made.
  struct Init {
    bool made = false;
    const KWVoipCallbacks* callbacks = nullptr;
    std::string stun;
    bool ownServiceCodecs = false;
    void* userData = nullptr;
    int videoLevel = -1, receiveOnly = -1, transport = -1, hd = -1;
    std::string rootCa;
  };
  Init init() const;
  // The engine bridge's SIP mode at each core_new (the bridge is the creation record's user data).
  std::vector<int> coreModes() const;
  // The codec switches after the switch-off of every audio codec, in order; then the video
  // switches as (capture, display).
  std::vector<CodecSwitch> codecSwitches() const;
  std::vector<std::pair<bool, bool>> videoSwitches() const;
  size_t audioSwitchOffs() const;
  // The account: identity, server, register flag, credential (user, password).
  std::string identity, server, authUser, authPassword;
  int registerEnabled = -1, escapePlus = -1;
  std::vector<bool> reachable;  // core_set_network_reachable arguments, in order
  // What proxy_config_is_registered answers; whether the core has a default account.
  bool proxyRegistered = false;
  // The descriptor core_get_event_fd answers (-1: none, the bridge steps on its period alone);
  // each iterate step reads it empty, as the real core's does. Non-blocking, owned by the test.
  int eventFd = -1;
  bool hasDefaultProxy = true;

  // The core's reports, as the core would raise them during an iterate step.
  void raiseRegistration(int state, int error = 0);
  void raiseCall(tovoCall* call, int state, const char* text = "");
  // A call handle whose remote user part is |user| ("" for none) and whose parameters say
  // |video|.
  tovoCall* makeCall(const std::string& user, bool video = false);
  std::vector<tovoCall*> terminated() const;
  std::vector<tovoCall*> accepted() const;
  // The INVITEs: destination text and whether video capture was on when it went.
  struct Invite {
    std::string to;
    bool video = false;
    bool operator==(const Invite&) const = default;
  };
  std::vector<Invite> invites() const;
  // core_set_net_types arguments (local, remote), in order.
  std::vector<std::pair<int, int>> netTypes() const;
  // The core's current call (none by default): core_in_call and core_get_current_call answer it.
  void setCurrentCall(tovoCall* call);
  // Video devices the core reports (null-terminated copy kept).
  void setVideoDevices(std::vector<std::string> names);
  // Whether the core offers |mime|/|rate| (find_payload_type finds it); all of the table by
  // default.
  void removeCodec(const std::string& mime, int rate);

  // The table's entries reach the current object through this.
  static RecordingVoip* current();
  void note(const char* name);
  void noteText(const std::string& text);
  // The call screen's engine state: the capture device, the device rotation, the video size
  // (width | height << 32), the overlay's flag word, ICE state and statistics.
  std::string videoDevice_;
  int rotation_ = 0;
  uint64_t videoSize_ = 0;
  int debugFlags_ = 0;
  bool p2p_ = false;
  CallDebugStats stats_{};
  mutable std::mutex mu;
  Init init_;
  std::vector<CodecSwitch> switches_;
  std::vector<std::pair<bool, bool>> video_;
  size_t switchOffs_ = 0;
  std::vector<std::string> calls_;
  size_t offThread_ = 0;
  std::thread::id owner_;
  std::string stunCopy_, caCopy_;
  std::vector<std::string> devices_;
  std::vector<const char*> devicePtrs_;
  std::vector<std::pair<std::string, int>> removed_;
  std::vector<int> modes_;
  std::vector<tovoCall*> terminated_, accepted_;
  std::vector<Invite> invites_;
  std::vector<std::pair<int, int>> netTypes_;
  tovoCall* current_ = nullptr;
  int error_ = 0;
};

}  // namespace calltest
