/*
 * Drives the user agent from the calling thread and runs a kamailio process as its peer. Each pass
 * of a wait takes at most one event, reacts to it, runs the periodic work, and only then hands the
 * event to the caller or frees it. The UA lock is taken for those actions and is not held while
 * waiting for an event.
 */
#include "sipua_signalling_driver.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sipua_test {

void SignallingDriver::Handle(sipua_event *je) {
  seen.push_back(je->type);
  int status = je->response != nullptr ? je->response->status_code : 0;
  sipua_context_lock();
  if (status == 401 || status == 407 || status == 422 || (status >= 300 && status <= 399)) {
    actions.push_back({je->type, status, sipua_default_action(je)});
  } else if (status == 412) {
    sipua_automatic_action();
  }
  sipua_context_unlock();
}

sipua_event *SignallingDriver::WaitEvent(const std::vector<int> &types, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Waits in slices of 50 ms so that the refresh below runs even when no event comes; the
    // deadline may be overrun by about one slice.
    sipua_event *je = sipua_event_wait(0, 50);
    if (je != nullptr) Handle(je);
    sipua_context_lock();
    sipua_automatic_refresh();
    if (run_automatic_action) sipua_automatic_action();
    sipua_context_unlock();
    if (je == nullptr) continue;
    for (int t : types) {
      if (je->type == t) return je;
    }
    sipua_event_free(je);
  }
  return nullptr;
}

void SignallingDriver::PumpFor(int duration_ms) {
  // An empty list matches no type, so the wait lasts the whole duration and frees each event
  // itself.
  sipua_event *je = WaitEvent({}, duration_ms);
  if (je != nullptr) sipua_event_free(je);
}

KamailioServer::KamailioServer(int uas_port) : port_(FreeUdpPort()) {
  char tmpl[] = "/tmp/sipua-kamailio-XXXXXX";
  char *d = mkdtemp(tmpl);
  dir_ = d != nullptr ? d : "/tmp";
  std::string uas = "UAS_URI=\"sip:127.0.0.1:" + std::to_string(uas_port) + "\"";
  process_ = new PeerProcess({"kamailio", "-f", SourceDir() + "/peers/kamailio.cfg", "-DD", "-E", "-m", "32", "-M", "8",
                              "-Y", dir_, "-w", dir_, "-A", uas, "-l", "udp:127.0.0.1:" + std::to_string(port_)},
                             dir_ + "/kamailio.log");
  ready_ = process_->started() && WaitUdpBound(*process_, port_, zuna_testing::kPeerStartMs);
}

KamailioServer::~KamailioServer() {
  delete process_;
  std::string cmd = "rm -rf '" + dir_ + "'";
  // When mkdtemp failed, dir_ is plain /tmp, which does not pass this prefix check and is not
  // removed.
  if (dir_.rfind("/tmp/sipua-kamailio-", 0) == 0) (void)system(cmd.c_str());
}

std::string KamailioServer::log() const {
  std::ifstream in(dir_ + "/kamailio.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int ContactCount(osip_message_t *sip) { return sip != nullptr ? osip_list_size(&sip->contacts) : 0; }

}  // namespace sipua_test
