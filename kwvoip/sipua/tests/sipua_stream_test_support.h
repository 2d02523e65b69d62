// Test helpers for SIP over TCP and TLS: an agent listening on a stream transport, a raw TCP
// client, free TCP ports, and certificates made by the openssl program in a scratch folder.
#pragma once

#include <string>
#include <vector>

#include "kwvoip/sipua/sipua.h"

namespace sipua_test {

// A free TCP port on 127.0.0.1 (bound once with port 0, then released).
int FreeTcpPort();
// Blocks until something listens on TCP 127.0.0.1:port (checked by binding, no connection).
bool WaitTcpListening(int port, int timeout_ms);

// The user agent listening on TCP (or TLS) on 127.0.0.1; DNS queries get no answer (nothing
// leaves the machine). Settings, when given, are applied before the listen. Quit on destruction.
class StreamAgent {
 public:
  explicit StreamAgent(bool tls, const sipua_tls_context *settings = nullptr, bool verify = true);
  ~StreamAgent();
  int port() const { return port_; }

 private:
  int port_ = 0;
};

// A plain TCP client on loopback.
class TcpClient {
 public:
  explicit TcpClient(int port, const char *bind_ip = nullptr);
  ~TcpClient();
  bool connected() const { return fd_ >= 0; }
  void Send(const std::string &bytes);
  // Bytes until a complete SIP message of the given start is read (Content-Length framed), "" on time-out.
  std::string ReceiveMessage(int timeout_ms);
  // True once the peer closed the connection (reading gives end of file or a reset).
  bool WaitClosed(int timeout_ms);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;
};

// Certificates made with the openssl program in a folder removed afterwards.
class CertDir {
 public:
  CertDir();
  ~CertDir();
  const std::string &path() const { return dir_; }
  std::string File(const std::string &name) const { return dir_ + "/" + name; }
  // A CA (self-signed, or signed by issuer when given): name.pem and name.key.
  bool MakeCa(const std::string &name, const std::string &issuer = "");
  // A leaf signed by issuer ("" = self-signed) with the subject CN and extension lines (OpenSSL
  // config syntax, e.g. "subjectAltName=DNS:a.zuna.test"); days < 0 makes it expired. name.pem/key.
  bool MakeLeaf(const std::string &name, const std::string &issuer, const std::string &cn,
                const std::vector<std::string> &ext, int days = 30, const std::string &password = "");
  // Concatenates PEM files into one.
  bool Cat(const std::string &out, const std::vector<std::string> &names);

 private:
  std::string dir_;
};

// A call placed through the API to sip:x@127.0.0.1:port over the transport ("tcp", "tls"): the
// call's id, or the error (<= 0).
int PlaceCall(int port, const std::string &transport);

// Runs a shell command line quietly; true on exit status 0.
bool Run(const std::string &cmd);

}  // namespace sipua_test
