// A stand-in for the signalling layer in the user agent's tests: it pumps the event queue, gives
// every challenged, redirected or too brief answer the default action, runs the automatic refresh
// after every pump (and, when asked, the automatic action), all under the UA lock.
#pragma once

#include <string>
#include <vector>

#include "kwvoip/sipua/sipua.h"
#include "sipua_test_support.h"

namespace sipua_test {

class SignallingDriver {
 public:
  // One default action taken: the event type, the answer's status and the action's result.
  struct Action {
    int type;
    int status;
    int result;
  };

  // Pumps until an event of one of the types arrives (the caller owns it), or nullptr after
  // timeout_ms. Events of other types are handled as above and dropped.
  sipua_event *WaitEvent(const std::vector<int> &types, int timeout_ms);
  // Pumps for duration_ms, handling every event (for peers that only need answers driven).
  void PumpFor(int duration_ms);

  bool run_automatic_action = false;
  std::vector<Action> actions;
  std::vector<int> seen;

 private:
  void Handle(sipua_event *je);
};

// kamailio as registrar and proxy (peers/kamailio.cfg) on a free UDP port of 127.0.0.1; INVITEs
// that pass its challenge go to uas_port. Killed when the object goes.
class KamailioServer {
 public:
  explicit KamailioServer(int uas_port);
  ~KamailioServer();
  int port() const { return port_; }
  bool ready() const { return ready_; }
  std::string log() const;

 private:
  int port_;
  std::string dir_;
  PeerProcess *process_ = nullptr;
  bool ready_ = false;
};

// Number of Contact header fields in a message.
int ContactCount(osip_message_t *sip);

}  // namespace sipua_test
