// Helpers of the TCP and TLS tests: agents on stream transports, raw clients and certificates.
#include "sipua_stream_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "sipua_test_support.h"

namespace sipua_test {

namespace {

// Fails every query at once and leaves the answer buffer untouched; StreamAgent installs it as the
// DNS hook.
int NoDns(const char *, int, unsigned char *, int) { return -1; }

}  // namespace

// The port is free only at the moment it is returned: its socket is closed again, so the caller
// should bind it soon.
int FreeTcpPort() {
  // A port handed out once is not handed out again by this process: two peers of one test never
  // get the same one.
  static std::set<int> given;
  for (;;) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick a free port, and getsockname then reads back which one it chose.
    sockaddr_in sa = Loopback(0);
    bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    close(s);
    int port = ntohs(sa.sin_port);
    // insert reports false for a port already in the set, and the loop then asks the kernel for
    // another.
    if (given.insert(port).second) return port;
  }
}

// A refused bind is the sign of success here: it means that another socket holds the port. Since
// nothing connects, the server under test sees no stray connection. A timeout_ms of 0 returns
// false without probing.
bool WaitTcpListening(int port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = Loopback(port);
    int r = bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    // Closed before the result is looked at, so the probe does not hold the port during the pause
    // and the awaited server can bind it.
    close(s);
    if (r != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The order matters: the context is initialised first, then the DNS hook, TLS settings and verify
// flag are put in place, and only then does the listen start. Failures are EXPECTs, so
// construction goes on and the test reports them.
StreamAgent::StreamAgent(bool tls, const sipua_tls_context *settings, bool verify) {
  EXPECT_EQ(sipua_context_init(), 0);
  // The hook answers nothing: no query leaves the machine.
  sipua_dns_set_query_hook(NoDns);
  const char probe[] = "127.0.0.1";
  sipua_option_set(8, probe);
  if (settings != nullptr) {
    EXPECT_EQ(sipua_tls_set_context(settings), 0);
  }
  sipua_tls_set_verify(verify ? 1 : 0);
  // Listening on port 0 leaves the choice to the system; the port really used is read back
  // afterwards from the global of the chosen transport.
  EXPECT_EQ(sipua_transport_listen(IPPROTO_TCP, "127.0.0.1", 0, AF_INET, tls ? 1 : 0), 0);
  port_ = tls ? sipua_tls.port : sipua_tcp.port;
}

int PlaceCall(int port, const std::string &transport) {
  std::string to = "<sip:x@127.0.0.1:" + std::to_string(port) + ";transport=" + transport + ">";
  return Locked([&] {
    osip_message_t *inv = nullptr;
    int i = sipua_call_build_initial_invite(&inv, to.c_str(), "<sip:alice@127.0.0.1>", nullptr, nullptr);
    return i != 0 ? i : sipua_call_send_initial_invite(inv);
  });
}

// The hook is removed only after the quit, so a query made while the context shuts down still
// meets NoDns.
StreamAgent::~StreamAgent() {
  sipua_context_quit();
  sipua_dns_set_query_hook(nullptr);
}

// A bind_ip fixes the source address of the connection and leaves its port to the kernel. A failed
// connect sets fd_ to -1, which connected() reports and which keeps the destructor from closing
// the descriptor twice.
TcpClient::TcpClient(int port, const char *bind_ip) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (bind_ip != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, bind_ip, &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local);
  }
  sockaddr_in sa = Loopback(port);
  if (connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

TcpClient::~TcpClient() {
  if (fd_ >= 0) close(fd_);
}

// send may take only part of the bytes, hence the loop. An error ends it silently. MSG_NOSIGNAL
// turns a write to a closed peer into such an error instead of a SIGPIPE that would kill the test
// program.
void TcpClient::Send(const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// TCP keeps no message borders, so bytes gather in pending_ until one message is whole, and what
// follows it stays for the next call. With the blank line at offset 200 and Content-Length 50, the
// message is 200 + 4 + 50 = 254 bytes long. No Content-Length counts as an empty body. "" also
// comes back when the peer closes.
std::string TcpClient::ReceiveMessage(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t end = pending_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = pending_.substr(0, end);
      size_t body = 0;
      std::string cl = HeaderOf(pending_, "Content-Length");
      if (!cl.empty()) body = static_cast<size_t>(atoi(cl.c_str()));
      if (pending_.size() >= end + 4 + body) {
        std::string msg = pending_.substr(0, end + 4 + body);
        pending_.erase(0, end + 4 + body);
        return msg;
      }
    }
    // Recomputed on every round, so a message arriving in small pieces cannot stretch the wait
    // beyond timeout_ms.
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return "";
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fd_, &rd);
    // timeval wants seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval tv{left / 1000, (left % 1000) * 1000};
    if (select(fd_ + 1, &rd, nullptr, nullptr, &tv) <= 0) return "";
    char buf[8192];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return "";
    pending_.append(buf, static_cast<size_t>(n));
  }
}

// Bytes that still arrive are read and thrown away, not added to pending_, so call ReceiveMessage
// first for any message that matters.
bool TcpClient::WaitClosed(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fd_, &rd);
    timeval tv{left / 1000, (left % 1000) * 1000};
    if (select(fd_ + 1, &rd, nullptr, nullptr, &tv) <= 0) return false;
    char buf[8192];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

// The redirection is appended to the text, so in a line of several commands it covers only the
// last one.
bool Run(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// mkdtemp writes the final name into the template, which therefore has to be a writable array. On
// failure dir_ stays empty.
CertDir::CertDir() {
  char tmpl[] = "/tmp/sipua-certs-XXXXXX";
  const char *d = mkdtemp(tmpl);
  dir_ = d != nullptr ? d : "";
}

// An empty dir_ means no folder was made, so there is nothing to remove. The error_code overload
// keeps a failed removal from throwing out of the destructor.
CertDir::~CertDir() {
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool CertDir::MakeCa(const std::string &name, const std::string &issuer) {
  std::string ext = File(name + ".ext");
  // The temporary stream is destroyed at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(ext) << "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                        "subjectKeyIdentifier=hash\n";
  std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + File(name + ".key");
  if (issuer.empty()) {
    return Run("openssl req -x509 " + key + " -out " + File(name + ".pem") + " -days 30 -subj '/CN=" + name +
               "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  }
  return Run("openssl req " + key + " -out " + File(name + ".csr") + " -subj '/CN=" + name + "'") &&
         Run("openssl x509 -req -in " + File(name + ".csr") + " -CA " + File(issuer + ".pem") + " -CAkey " +
             File(issuer + ".key") + " -CAcreateserial -days 30 -extfile " + ext + " -out " + File(name + ".pem"));
}

bool CertDir::MakeLeaf(const std::string &name, const std::string &issuer, const std::string &cn,
                       const std::vector<std::string> &ext, int days, const std::string &password) {
  std::string extfile = File(name + ".ext");
  {
    // The inner block closes the stream, and so flushes the file, before openssl is started.
    std::ofstream out(extfile);
    out << "basicConstraints=CA:FALSE\n";
    for (auto &e : ext) out << e << "\n";
  }
  // An empty cn gives a subject without a common name, so a host name can then come only from the
  // extension lines.
  std::string subj = cn.empty() ? "/O=Zuna" : "/CN=" + cn;
  std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout " + File(name + ".key") +
                    (password.empty() ? " -nodes" : " -passout pass:" + password);
  if (issuer.empty()) {
    // Signing the request with its own key makes the leaf self-signed, while days and the
    // extension file apply just as they do with an issuer.
    return Run("openssl req " + key + " -out " + File(name + ".csr") + " -subj '" + subj + "'") &&
           Run("openssl x509 -req -in " + File(name + ".csr") + " -key " + File(name + ".key") + " -days " +
               std::to_string(days) + " -extfile " + extfile + " -out " + File(name + ".pem"));
  }
  return Run("openssl req " + key + " -out " + File(name + ".csr") + " -subj '" + subj + "'") &&
         Run("openssl x509 -req -in " + File(name + ".csr") + " -CA " + File(issuer + ".pem") + " -CAkey " +
             File(issuer + ".key") + " -CAcreateserial -days " + std::to_string(days) + " -extfile " + extfile +
             " -out " + File(name + ".pem"));
}

// Keeps the order of names, which matters for chain files. It does not go through Run, whose
// redirection to /dev/null would win over the one to the output file and leave that empty.
bool CertDir::Cat(const std::string &out, const std::vector<std::string> &names) {
  std::string cmd = "cat";
  for (auto &n : names) cmd += " " + File(n);
  return system((cmd + " > " + File(out) + " 2>/dev/null").c_str()) == 0;
}

}  // namespace sipua_test
