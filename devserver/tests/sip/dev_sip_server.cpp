/*
 * Runs kamailio as a child process for the lifetime of one object. The constructor writes a TLS
 * configuration into a new temporary folder, passes the ports, user table and definitions on the
 * command line, and returns only once the process holds both ports. The same folder takes the
 * process's log, which goes into the exception when the start fails. The destructor stops the
 * process and then removes the folder.
 */
#include "devserver/tests/sip/dev_sip_server.h"

#include <sys/socket.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "cmake/testing/test_peer.h"

namespace devserver {

DevSipServer::Ports DevSipServer::freePorts() {
  Ports p;
  p.udp = zuna_testing::PeerPort(SOCK_DGRAM);
  p.tls = zuna_testing::PeerPort(SOCK_STREAM);
  return p;
}

DevSipServer::DevSipServer(Ports ports, const std::filesystem::path& userTable, const std::filesystem::path& tlsDir,
                           const std::vector<std::string>& defines)
    : ports_(ports) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/dev-sip-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("dev SIP server: cannot make a temporary folder");
  dir_ = tmpl;
  {
    // The enclosing block closes the stream, so the file is fully written before kamailio reads
    // it.
    std::ofstream tls(dir_ / "tls.cfg");
    tls << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n"
        << "certificate = " << (tlsDir / "server.pem").string() << "\n"
        << "private_key = " << (tlsDir / "server.key").string() << "\n\n"
        << "[client:default]\nmethod = TLSv1.2+\nverify_certificate = no\nrequire_certificate = no\n";
  }
  std::vector<std::string> args = {"kamailio", "-f", ZUNA_DEV_SIP_CONFIG, "-DD", "-E", "-m", "32", "-M", "8",
                                   "-Y", dir_.string(), "-w", dir_.string(),
                                   "-A", "DBURL=\"sqlite:///" + userTable.string() + "\"",
                                   "-A", "TLS_CFG=\"" + (dir_ / "tls.cfg").string() + "\"",
                                   "-A", std::string("SIP_REALM=\"") + kRealm + "\"",
                                   "-l", "udp:127.0.0.1:" + std::to_string(ports.udp),
                                   "-l", "tls:127.0.0.1:" + std::to_string(ports.tls)};
  for (const std::string& d : defines) {
    args.push_back("-A");
    args.push_back(d);
  }
  // kamailio's start (modules, TLS contexts, eight children) took over 10 s in a loaded run. Now
  // and then, on a loaded machine, it stops for good after setting up its TLS contexts and never
  // listens on its TLS port: such a start is ended and made again, with the same ports.
  const int attempts = 2;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    pid_ = zuna_testing::StartPeer(args, zuna_testing::LogTo((dir_ / "kamailio.log").string()));
    // The TLS port is waited for only after the UDP port is held, each with half of kPeerStartMs.
    if (pid_ >= 0 && zuna_testing::WaitHoldsPort(pid_, ports.udp, zuna_testing::kPeerStartMs / attempts) &&
        zuna_testing::WaitHoldsPort(pid_, ports.tls, zuna_testing::kPeerStartMs / attempts, true)) {
      return;
    }
    // Read now, because the last attempt deletes the folder before it throws.
    std::string said = log();
    if (pid_ >= 0) zuna_testing::StopPeer(pid_);
    pid_ = -1;
    if (attempt == attempts) {
      // A constructor that throws gets no destructor call, so the folder is removed here.
      std::filesystem::remove_all(dir_);
      throw std::runtime_error("dev SIP server (kamailio) did not start:\n" + said);
    }
  }
}

DevSipServer::~DevSipServer() {
  if (pid_ >= 0) zuna_testing::StopPeer(pid_, 15, 3000);
  // With an error code remove_all reports a failed removal without throwing, which would end the
  // program in a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string DevSipServer::udpHost() const { return "127.0.0.1:" + std::to_string(ports_.udp); }
std::string DevSipServer::tlsHost() const { return "127.0.0.1:" + std::to_string(ports_.tls); }

std::string DevSipServer::log() const {
  std::ifstream in(dir_ / "kamailio.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace devserver
