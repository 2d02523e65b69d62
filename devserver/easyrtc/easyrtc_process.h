// Starts the development video-room servers of devserver/easyrtc (node) for a test: the EasyRTC
// signalling server (server.js) or the plain Socket.IO fixture (socketio_fixture.js).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace devserver {

// One server process on a loopback address of its own (127.x.y.z chosen at random, so tests
// running side by side never meet), with a dev CA made for it in a temporary folder. The process
// dies with the test; the folder is removed at destruction. Construction throws
// std::runtime_error when node or the server cannot start, so the test fails loudly.
class EasyRtcProcess {
 public:
  enum class Kind { EasyRtc, SocketIoFixture };
  struct Options {
    Kind kind = Kind::EasyRtc;
    int port = 8443;
    // The fixture's ping interval (and time-out) in milliseconds; 0 keeps Socket.IO's 25 s.
    int pingIntervalMs = 0;
  };
  explicit EasyRtcProcess(Options options);
  ~EasyRtcProcess();
  EasyRtcProcess(const EasyRtcProcess&) = delete;
  EasyRtcProcess& operator=(const EasyRtcProcess&) = delete;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // "https://<host>:<port>", the form the rooms hand to their signalling client.
  std::string url() const;
  // The CA that signed the server's certificate, and one that signed nothing of it.
  std::filesystem::path caFile() const { return dir_ / "ca.pem"; }
  std::filesystem::path otherCaFile() const { return dir_ / "other-ca.pem"; }
  // The server's output so far (its log).
  std::string log() const;
  // Ends the server now (tests of a server that went away).
  void stop();

 private:
  std::filesystem::path dir_;
  std::string host_;
  int port_ = 0;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
};

}  // namespace devserver
