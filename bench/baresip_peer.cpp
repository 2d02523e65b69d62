/*
 * Runs a baresip process as the far end of a SIP call for the benches and talks to its control
 * port. Baresip writes a configuration and an account into a temporary folder, starts the program
 * there and watches its log until it is ready or has failed. Its destructor stops the process and
 * removes the folder. Ctrl is a separate TCP client: it sends commands and waits for events, and
 * needs a peer that was set up with a control port.
 */
#include "bench/baresip_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "bench/sip_peers.h"

namespace bench_peers {

namespace {

using Clock = std::chrono::steady_clock;

// A loopback port free for UDP and TCP on |ip| as well, with the next one (baresip's TLS
// transport takes it) free for TCP.
int FreePortOn(const std::string &ip) {
  for (;;) {
    int port = FreePort();
    bool free = !PortTaken(port + 1, SOCK_STREAM);
    // For port 5070 this means UDP 5070, TCP 5070 and TCP 5071. One failed bind rejects the
    // candidate and the loop asks for another.
    const std::pair<int, int> binds[] = {{SOCK_DGRAM, port}, {SOCK_STREAM, port}, {SOCK_STREAM, port + 1}};
    for (auto [type, p] : binds) {
      int fd = socket(AF_INET, type, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(p));
      inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
      free = free && bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
      // The probe must let go of the port for baresip to take it, so another process can grab it
      // in between; the constructor's retries cover that.
      close(fd);
    }
    if (free) return port;
  }
}

}  // namespace

std::string TempDir(const char *tag) {
  std::string t = std::string("/tmp/zuna-bench-") + tag + "-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
  // terminator.
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  char *d = mkdtemp(buf.data());
  return d != nullptr ? d : "/tmp";
}

void RemoveDir(const std::string &dir) {
  // TempDir returns plain "/tmp" when it cannot make a folder; the prefix test keeps that from
  // being deleted.
  if (dir.rfind("/tmp/zuna-bench-", 0) == 0) (void)system(("rm -rf '" + dir + "'").c_str());
}

bool Tone(const std::string &path, int rate, int hz, int seconds) {
  // Needs sox on the path; a missing program or a failed run gives false.
  return system(("sox -n -r " + std::to_string(rate) + " -c 1 -b 16 " + path + " synth " + std::to_string(seconds) +
                 " sine " + std::to_string(hz) + " vol 0.5")
                    .c_str()) == 0;
}

std::string ReadFile(const std::string &path) {
  // A file that cannot be opened reads as an empty string, so a log that does not exist yet needs
  // no special case.
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WaitFor(const std::function<bool()> &done, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  // The condition is not tested again after the deadline, and with ms at 0 it is not tested at
  // all.
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

Baresip::Baresip(const BaresipSetup &setup) : ip_(setup.ip) {
  dir_ = TempDir("baresip");
  // Each instance takes its own RTP port range (baresip binds RTP on every address).
  static int next_rtp = 0;
  int width = setup.rtp_ports;
  // Ranges start between 20000 and 60000 and wrap round to the beginning. With a width of 100 the
  // first instance gets 20000-20099 and the second 20100-20199.
  if (next_rtp + width > 40000) next_rtp = 0;
  int rtp = 20000 + next_rtp;
  next_rtp += width;
  std::string source = setup.tone.empty() ? dir_ + "/tone.wav" : setup.tone;
  // Without a tone there is nothing to send, so ok_ stays false and no process is started.
  if (setup.tone.empty() && !Tone(source, setup.tone_rate, 1000, 60)) return;
  bool opus = setup.codecs.find("opus") != std::string::npos;
  // A port free on 127.0.0.1 may still be taken on |ip|: a start that cannot bind is tried again
  // on another port.
  for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
    if (attempt > 0) Stop(pid_);
    sip_port_ = FreePortOn(ip_);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before baresip is spawned.
    std::ofstream(dir_ + "/config") << "poll_method poll\nsip_listen " << ip_ << ":" << sip_port_ << "\n"
                                    << "net_interface " << ip_ << "\naudio_player aufile,/dev/null\n"
                                    << "audio_source aufile," << source << "\n"
                                    << "audio_alert aufile," << source << "\n"
                                    << "call_max_calls " << setup.max_calls << "\n"
                                    << "module_path /usr/lib/baresip/modules\nmodule g711.so\n"
                                    << (opus ? "module opus.so\nopus_bitrate 20000\nopus_stereo no\n" : "")
                                    << (opus && !setup.opus_application.empty()
                                            ? "opus_application " + setup.opus_application + "\n"
                                            : "") << "module aufile.so\n"
                                    << "module_app account.so\nmodule_app menu.so\nmodule_app rtcpsummary.so\n"
                                    << (setup.ctrl_port > 0 ? "module_app ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" +
                                                                  std::to_string(setup.ctrl_port) + "\n"
                                                            : "")
                                    << "rtp_ports " << rtp << "-" << rtp + width - 1 << "\n";
    // The account registers nowhere (regint=0) and answers incoming calls by itself.
    std::ofstream(dir_ + "/accounts") << "<sip:bob@" << ip_ << ":" << sip_port_
                                      << ">;regint=0;answermode=auto;audio_codecs=" << setup.codecs << "\n";
    pid_ = Spawn({"baresip", "-f", dir_}, setup.cpu, dir_ + "/baresip.log");
    std::string log;
    // Waiting for either message lets a failed start go to its next attempt at once and not after
    // the full minute.
    WaitFor(
        [&] {
          log = Log();
          return log.find("baresip is ready") != std::string::npos || log.find("init failed") != std::string::npos;
        },
        60000);
    // The log alone is not enough when a control port was asked for: that port must be taken too,
    // so that a Ctrl made next can connect.
    ok_ = log.find("baresip is ready") != std::string::npos &&
          (setup.ctrl_port <= 0 || WaitPortTaken(setup.ctrl_port, SOCK_STREAM));
  }
}

Baresip::~Baresip() {
  // The process goes first, as it still reads and writes in the folder.
  Stop(pid_);
  RemoveDir(dir_);
}

std::string Baresip::Log() const { return ReadFile(dir_ + "/baresip.log"); }

std::string Baresip::LogTail(size_t bytes) const {
  std::string log = Log();
  // A log shorter than the limit comes back whole; of 500 bytes with a limit of 200, the text from
  // offset 300 on is returned.
  return log.substr(log.size() > bytes ? log.size() - bytes : 0);
}

Ctrl::Ctrl(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ok_ = connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
}

Ctrl::~Ctrl() { close(fd_); }

void Ctrl::Command(const std::string &cmd, const std::string &params) {
  // Both strings are inserted without escaping, so they must not contain quotes or backslashes.
  std::string json = "{\"command\":\"" + cmd + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
  // Netstring framing: byte count, colon, text, comma. The command "quit" with empty params makes
  // 42 bytes of JSON, so the message starts with "42:".
  std::string ns = std::to_string(json.size()) + ":" + json + ",";
  (void)!write(fd_, ns.data(), ns.size());
}

bool Ctrl::WaitEvent(const std::string &type, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The buffer is searched before the socket is read, so an event that arrived during an earlier
    // wait still counts, even with ms at 0. An event split over two reads is found once its rest
    // has been appended.
    size_t at = buf_.find("\"type\":\"" + type + "\"");
    if (at != std::string::npos) {
      // Drops everything before the match and cuts into the match itself, so the same event is not
      // found twice. Events of other types that came earlier are lost, so waits must follow the
      // order in which events arrive.
      buf_.erase(0, at + type.size());
      return true;
    }
    // Recomputed on each round, so a stream of other events cannot stretch the wait beyond ms.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    char b[4096];
    ssize_t n = read(fd_, b, sizeof b);
    // Zero means that baresip closed the connection; like a read error it ends the wait early.
    if (n <= 0) return false;
    buf_.append(b, static_cast<size_t>(n));
  }
}

}  // namespace bench_peers
