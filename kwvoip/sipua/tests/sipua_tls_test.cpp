// SIP over TLS against openssl s_server: the settings, the chain and host-name verdicts with
// both switches, a handshake that stalls and resumes, a silent peer that holds up no other call,
// and the 500-byte write pieces.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_stream.h"
#include "sipua_stream_test_support.h"
#include "sipua_test_support.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

using namespace sipua_test;

namespace {

// Drives the TLS transport against real openssl s_server processes and checks the outcome from
// both ends. A test makes its certificates first, since the agent's settings and the server's
// command line both refer to those files. Most tests then send an OPTIONS request with SendTls,
// which repeats the send until the handshake has ended. The library's verdict is read from its
// result and the captured log, and arrival at the peer from the server's own log. The connection
// table in sipua_tls_state is shared with the agent, so the tests read it under the UA lock.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// openssl s_server on a free loopback port with a certificate, started and waited for.
class SServer {
 public:
  SServer(const CertDir &certs, const std::string &name, std::vector<std::string> extra = {}) {
    // A free port can be taken by another test before s_server binds it: then try another.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
      port_ = FreeTcpPort();
      // The port in the name gives each attempt its own log, apart from those of servers on other
      // ports.
      log_ = certs.File(name + "-" + std::to_string(port_) + ".log");
      // s_server ends its connection when its input ends: give it an input that stays open.
      std::string cmd = "tail -f /dev/null | exec openssl s_server -accept 127.0.0.1:" + std::to_string(port_) +
                        " -cert " + certs.File(name + ".pem") + " -key " + certs.File(name + ".key");
      // Single quotes keep the shell from interpreting the extra arguments, which must therefore
      // contain no single quote themselves.
      for (auto &e : extra) cmd += " '" + e + "'";
      std::vector<std::string> args = {"sh", "-c", cmd};
      proc_ = std::make_unique<PeerProcess>(args, log_);
      // Waiting for the listening socket means that a test which finds ready() true can connect at
      // once.
      ready_ = proc_->started() && WaitTcpListening(port_, 10000);
    }
  }
  int port() const { return port_; }
  bool ready() const { return ready_; }
  // The process group of the server and its input.
  int pid() const { return -proc_->pid(); }
  std::string Log() const { return ReadFile(log_); }
  bool WaitLog(const std::string &text, int timeout_ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      // The whole file is read again on each round because the server is still writing to it.
      if (ReadFile(log_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  int port_ = 0;
  std::string log_;
  std::unique_ptr<PeerProcess> proc_;
  bool ready_ = false;
};

// host goes into the request URI and the To header. The certificate is compared with that name,
// although the connection itself goes to 127.0.0.1.
SipMessagePtr OptionsFor(const std::string &host, size_t body = 0) {
  std::string text = "OPTIONS sip:x@" + host + " SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:5999;branch=z9hG4bKt\r\n"
                     "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:x@" + host + ">\r\nCall-ID: tls1\r\nCSeq: 1 OPTIONS\r\n"
                     "Content-Length: 0\r\n\r\n";
  osip_message_t *m = nullptr;
  osip_message_init(&m);
  EXPECT_EQ(osip_message_parse(m, text.c_str(), text.size()), 0);
  // The body is attached after the parse because the text itself declares a Content-Length of 0.
  if (body > 0) {
    std::string b(body, 'b');
    osip_message_set_body(m, b.data(), b.size());
    osip_message_set_content_type(m, "text/plain");
  }
  // The returned pointer owns the message, so callers pass on get() and do not free it.
  return SipMessagePtr(m);
}

// Sends over TLS to 127.0.0.1:port for the requested host; a handshake still running (1) is
// driven by sending again, within a generous bound.
int SendTls(osip_message_t *m, int port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int r = 1;
  while (r == 1 && std::chrono::steady_clock::now() < deadline) {
    // The lock is held for one attempt at a time and is free during the sleep, so the worker can
    // run between attempts. The result is the last send's: still 1 if the handshake has not ended
    // by the deadline.
    r = Locked([&] { return sipua_tls.send_message(nullptr, m, "127.0.0.1", port, 0); });
    if (r == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return r;
}

sipua_tls_context Settings(const CertDir &certs) {
  sipua_tls_context ctx;
  // Zeroing makes every field an empty string. Only root_ca is then filled, and a test that needs
  // a client certificate adds it to the returned record.
  memset(&ctx, 0, sizeof ctx);
  snprintf(ctx.root_ca, sizeof ctx.root_ca, "%s", certs.File("ca.pem").c_str());
  return ctx;
}

// The trusted CA, an untrusted one, and the server certificates of the verification table.
bool MakeCertificates(CertDir &c) {
  // The chained conditions stop at the first failure, so no leaf is attempted when its CA could
  // not be made.
  bool ok = c.MakeCa("ca") && c.MakeCa("other");
  ok = ok && c.MakeLeaf("good", "ca", "sip.zuna.test", {"subjectAltName=DNS:sip.zuna.test"});
  // No issuer is named, which makes this certificate self-signed.
  ok = ok && c.MakeLeaf("self", "", "sip.zuna.test", {"subjectAltName=DNS:sip.zuna.test"});
  // The -1 puts the end of validity in the past; the other fields equal those of "good", so expiry
  // is the only difference.
  ok = ok && c.MakeLeaf("expired", "ca", "sip.zuna.test", {"subjectAltName=DNS:sip.zuna.test"}, -1);
  // Signed by the CA that the settings do not list, so its issuer cannot be found.
  ok = ok && c.MakeLeaf("stranger", "other", "sip.zuna.test", {"subjectAltName=DNS:sip.zuna.test"});
  ok = ok && c.MakeLeaf("wild", "ca", "wild", {"subjectAltName=DNS:*.zuna.test"});
  ok = ok && c.MakeLeaf("star", "ca", "star", {"subjectAltName=DNS:*"});
  ok = ok && c.MakeLeaf("partial", "ca", "partial", {"subjectAltName=DNS:*zuna.test"});
  // Together with the next one this pins down when the CN counts: a certificate without
  // alternative names is judged by its CN, while one that has them is judged by those alone, even
  // if its CN is right.
  ok = ok && c.MakeLeaf("cnonly", "ca", "sip.zuna.test", {});
  ok = ok && c.MakeLeaf("cnright", "ca", "sip.zuna.test", {"subjectAltName=DNS:other.zuna.test"});
  // dNSName "sip.zuna.test\0.evil"
  ok = ok && c.MakeLeaf("nul", "ca", "nul",
                        {"subjectAltName=DER:30:15:82:13:73:69:70:2e:7a:75:6e:61:2e:74:65:73:74:00:2e:65:76:69:6c"});
  // The name is an IP entry, not a DNS one, for requests whose host is an address.
  ok = ok && c.MakeLeaf("address", "ca", "address", {"subjectAltName=IP:127.0.0.1"});
  return ok;
}

}  // namespace

TEST(SipuaTls, SettingsNeedKeysWithCertificatesAndPasswordsWithKeys) {
  StreamAgent agent(true);
  sipua_tls_context ctx;
  memset(&ctx, 0, sizeof ctx);
  snprintf(ctx.client_cert, sizeof ctx.client_cert, "%s", "/x/c.pem");
  // The record is completed step by step: a certificate without a key is a syntax error, adding
  // the key but no password gives a wrong state, and adding the password makes it acceptable.
  EXPECT_EQ(sipua_tls_set_context(&ctx), SIPUA_SYNTAXERROR);
  snprintf(ctx.client_key, sizeof ctx.client_key, "%s", "/x/c.key");
  EXPECT_EQ(sipua_tls_set_context(&ctx), SIPUA_WRONG_STATE);
  snprintf(ctx.client_passwd, sizeof ctx.client_passwd, "%s", "pw");
  snprintf(ctx.root_ca, sizeof ctx.root_ca, "%s", "/x/ca.pem");
  EXPECT_EQ(sipua_tls_set_context(&ctx), 0);
  // One side's certificate serves both sides.
  EXPECT_STREQ(sipua_tls_settings().server_cert, "/x/c.pem");
  EXPECT_STREQ(sipua_tls_settings().server_passwd, "pw");
  EXPECT_STREQ(sipua_tls_settings().root_ca, "/x/ca.pem");
  // A refused record leaves the stored one as it was.
  sipua_tls_context bad;
  memset(&bad, 0, sizeof bad);
  snprintf(bad.server_key, sizeof bad.server_key, "%s", "/y/s.key");
  // The reverse case: a key without its certificate is refused as well.
  EXPECT_EQ(sipua_tls_set_context(&bad), SIPUA_SYNTAXERROR);
  EXPECT_STREQ(sipua_tls_settings().client_cert, "/x/c.pem");
  // The texts of verification codes.
  EXPECT_TRUE(sipua_tls_verify_error_text(22) == std::string("certificate chain too long"));
  EXPECT_TRUE(sipua_tls_verify_error_text(77) == std::string("unknown errror"));
}

TEST(SipuaPeerTls, ServerCertificatesAreJudgedByChainAndHostName) {
  CertDir certs;
  ASSERT_TRUE(MakeCertificates(certs)) << "openssl could not make the test certificates";
  sipua_tls_context settings = Settings(certs);
  StreamAgent agent(true, &settings);
  struct Case {
    const char *name;
    std::string cert;
    std::string host;
    int verify;
    int verify_host;
    int expected;
    std::string log;  // a line the verdict must have logged
  };
  // Switching verify off forgives a self-signed or expired certificate but not an unknown issuer,
  // which still expects -1. For the wildcard, *.zuna.test covers a.zuna.test, but neither
  // zuna.test nor a.b.zuna.test, because the star stands for exactly one label.
  std::vector<Case> cases = {
      {"good chain", "good", "sip.zuna.test", 1, 1, 0, "SSL_connect succeeded"},
      {"address in the certificate", "address", "127.0.0.1", 1, 1, 0, "SSL_connect succeeded"},
      {"self-signed", "self", "sip.zuna.test", 1, 1, -1, "verify error:num=18:"},
      {"self-signed forgiven", "self", "sip.zuna.test", 0, 1, 0, "issuer= "},
      {"expired", "expired", "sip.zuna.test", 1, 1, -1, "verify error:num=10:"},
      {"expired forgiven", "expired", "sip.zuna.test", 0, 1, 0, "SSL_connect succeeded"},
      {"unknown issuer even without verify", "stranger", "sip.zuna.test", 0, 1, -1, "verify error:num=20:"},
      {"wrong host", "good", "other.zuna.test", 1, 1, -1,
       "Certificate's subject CN doesn't match connection requested: sip.zuna.test != other.zuna.test"},
      {"wrong host, host check off", "good", "other.zuna.test", 1, 0, 0, "SSL_connect succeeded"},
      {"wildcard, one more label", "wild", "a.zuna.test", 1, 1, 0, "SSL_connect succeeded"},
      {"wildcard, bare domain", "wild", "zuna.test", 1, 1, -1, "doesn't match connection requested"},
      {"wildcard, two more labels", "wild", "a.b.zuna.test", 1, 1, -1, "doesn't match connection requested"},
      {"a lone star", "star", "sip.zuna.test", 1, 1, -1, "doesn't match connection requested"},
      {"a star inside a label", "partial", "sip.zuna.test", 1, 1, -1, "doesn't match connection requested"},
      {"CN only", "cnonly", "sip.zuna.test", 1, 1, 0, "SSL_connect succeeded"},
      {"CN right but SAN wrong", "cnright", "sip.zuna.test", 1, 1, -1, "doesn't match connection requested"},
      {"embedded NUL", "nul", "sip.zuna.test", 1, 1, -1,
       "Maflormed certificate detected during alternate name detection for sip.zuna.test"},
  };
  for (auto &c : cases) {
    // A new capture for each case empties the buffer, so a verdict logged by an earlier case
    // cannot pass for this one.
    LogCapture log;
    SServer server(certs, c.cert);
    ASSERT_TRUE(server.ready()) << "openssl s_server did not start for " << c.name;
    // Both switches are set for every case, because a value left by the case before would
    // otherwise still apply.
    sipua_tls_set_verify(c.verify);
    sipua_tls_set_verify_host(c.verify_host);
    auto m = OptionsFor(c.host);
    EXPECT_EQ(SendTls(m.get(), server.port()), c.expected) << c.name;
    EXPECT_TRUE(log.Contains(c.log)) << c.name << ": no \"" << c.log << "\"";
    if (c.expected == 0) {
      // A result of 0 only tells that the message left this side; the server's log shows that it
      // arrived and could be decrypted.
      EXPECT_TRUE(server.WaitLog("OPTIONS sip:x@", 10000)) << c.name;
    }
    // Each case starts from a fresh table.
    Locked([] {
      for (auto &e : sipua_tls_state.conns) {
        // A socket of 0 marks an unused slot.
        if (e.socket != 0) sipua_tls_close_connection(&e);
      }
      return 0;
    });
  }
}

TEST(SipuaPeerTls, ChainsDeeperThanTenAreRefusedEvenWithoutVerify) {
  CertDir certs;
  ASSERT_TRUE(certs.MakeCa("ca"));
  std::string prev = "ca";
  std::vector<std::string> chain;
  // Each CA is signed by the one before: i1 by ca, i2 by i1, up to i11 by i10. The leaf is then
  // signed by i11, which puts eleven intermediates between it and the root.
  for (int k = 1; k <= 11; ++k) {
    std::string name = "i" + std::to_string(k);
    ASSERT_TRUE(certs.MakeCa(name, prev));
    // Inserting at the front makes the file run from i11 down to i1, so each certificate is
    // followed by its issuer, the order in which TLS sends a chain.
    chain.insert(chain.begin(), name + ".pem");
    prev = name;
  }
  ASSERT_TRUE(certs.MakeLeaf("deep", prev, "sip.zuna.test", {"subjectAltName=DNS:sip.zuna.test"}));
  ASSERT_TRUE(certs.Cat("chain.pem", chain));
  sipua_tls_context settings = Settings(certs);
  StreamAgent agent(true, &settings, false);
  LogCapture log;
  // The server has to send the intermediates itself, since the agent's settings name only the
  // root.
  SServer server(certs, "deep", {"-cert_chain", certs.File("chain.pem")});
  ASSERT_TRUE(server.ready());
  auto m = OptionsFor("sip.zuna.test");
  EXPECT_EQ(SendTls(m.get(), server.port()), -1);
  // Code 22 is the one whose text is "certificate chain too long", so this tells the depth limit
  // from other reasons for a -1.
  EXPECT_TRUE(log.Contains("verify error:num=22:")) << "no chain-too-long verdict";
}

TEST(SipuaPeerTls, OldProtocolServersAreRefused) {
  CertDir certs;
  ASSERT_TRUE(certs.MakeCa("ca"));
  ASSERT_TRUE(certs.MakeLeaf("good", "ca", "sip.zuna.test", {"subjectAltName=DNS:sip.zuna.test"}));
  sipua_tls_context settings = Settings(certs);
  StreamAgent agent(true, &settings);
  LogCapture log;
  // Security level 0 is needed because current OpenSSL does not offer TLS 1.1 at its default
  // level. Without it the server itself could not speak the protocol, and the refusal would say
  // nothing about the client.
  SServer server(certs, "good", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
  ASSERT_TRUE(server.ready());
  auto m = OptionsFor("sip.zuna.test");
  EXPECT_EQ(SendTls(m.get(), server.port()), -1);
  // Shows that the attempt failed in the handshake and not already at the TCP connect.
  EXPECT_TRUE(log.Contains("SSL_connect error"));
}

TEST(SipuaPeerTls, ServersAskingForAClientCertificateGetOursWithItsPassword) {
  CertDir certs;
  ASSERT_TRUE(certs.MakeCa("ca"));
  ASSERT_TRUE(certs.MakeLeaf("good", "ca", "sip.zuna.test", {"subjectAltName=DNS:sip.zuna.test"}));
  // The key is encrypted with this password, so the agent can use it only if client_passwd reaches
  // the key loading.
  ASSERT_TRUE(certs.MakeLeaf("client", "ca", "zuna-client", {"extendedKeyUsage=clientAuth"}, 30, "sekret"));
  sipua_tls_context settings = Settings(certs);
  snprintf(settings.client_cert, sizeof settings.client_cert, "%s", certs.File("client.pem").c_str());
  snprintf(settings.client_key, sizeof settings.client_key, "%s", certs.File("client.key").c_str());
  snprintf(settings.client_passwd, sizeof settings.client_passwd, "%s", "sekret");
  StreamAgent agent(true, &settings);
  // -Verify makes a client certificate mandatory, and -verify_return_error ends the connection if
  // it does not check out against the CA.
  SServer server(certs, "good", {"-Verify", "1", "-CAfile", certs.File("ca.pem"), "-verify_return_error"});
  ASSERT_TRUE(server.ready());
  auto m = OptionsFor("sip.zuna.test");
  EXPECT_EQ(SendTls(m.get(), server.port()), 0);
  // In TLS 1.3 a client can finish its side before the server has judged the client certificate,
  // so the server's log is needed as proof besides the result above.
  EXPECT_TRUE(server.WaitLog("zuna-client", 10000)) << "the server saw no client certificate";
  EXPECT_TRUE(server.WaitLog("OPTIONS sip:x@", 10000));
}

TEST(SipuaPeerTls, AStalledHandshakeReportsNotYetAndContinuesWhereItStopped) {
  CertDir certs;
  ASSERT_TRUE(certs.MakeCa("ca"));
  ASSERT_TRUE(certs.MakeLeaf("good", "ca", "sip.zuna.test", {"subjectAltName=DNS:sip.zuna.test"}));
  sipua_tls_context settings = Settings(certs);
  StreamAgent agent(true, &settings);
  LogCapture log;
  SServer server(certs, "good");
  ASSERT_TRUE(server.ready());
  // The negative pid stops the server together with the process feeding its input. The kernel
  // still completes TCP connections for a stopped listener, so the connect succeeds and only the
  // handshake gets no answer.
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  auto m = OptionsFor("sip.zuna.test");
  // Sent once and not through SendTls, which would keep repeating on the 1 expected here.
  EXPECT_EQ(Locked([&] { return sipua_tls.send_message(nullptr, m.get(), "127.0.0.1", server.port(), 0); }), 1);
  EXPECT_TRUE(log.Contains("SSL_connect in progress (waiting for the peer)"));
  // Remembered so that the check after the resume can tell a continued connection from a new one
  // in the same slot.
  int sock = Locked([] { return sipua_tls_state.conns[0].socket; });
  EXPECT_GT(sock, 0);
  ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
  EXPECT_EQ(SendTls(m.get(), server.port()), 0);
  // The same connection carried on: no second connection was opened.
  EXPECT_EQ(Locked([] { return sipua_tls_state.conns[0].socket; }), sock);
  EXPECT_EQ(Locked([] { return sipua_tls_state.conns[1].socket; }), 0);
  EXPECT_TRUE(server.WaitLog("OPTIONS sip:x@", 10000));
}

TEST(SipuaPeerTls, APeerThatNeverAnswersTheHandshakeDoesNotHoldUpACallPlacedAfterIt) {
  CertDir certs;
  ASSERT_TRUE(certs.MakeCa("ca"));
  ASSERT_TRUE(certs.MakeLeaf("address", "ca", "address", {"subjectAltName=IP:127.0.0.1"}));
  sipua_tls_context settings = Settings(certs);
  StreamAgent agent(true, &settings);
  LogCapture log;
  SServer live(certs, "address");
  ASSERT_TRUE(live.ready()) << "openssl s_server did not start";
  // Accepts, reads the first handshake message and answers nothing.
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = Loopback(0);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  // The backlog lets the kernel complete the agent's connect before accept is called, so one
  // thread is enough for this test.
  ASSERT_EQ(listen(silent, 4), 0);
  socklen_t len = sizeof sa;
  getsockname(silent, reinterpret_cast<sockaddr *>(&sa), &len);
  int silent_port = ntohs(sa.sin_port);

  EXPECT_GT(PlaceCall(silent_port, "tls"), 0);
  // held is neither read nor written and stays open until the end, so the handshake gets no answer
  // and no closed connection to fail on.
  int held = accept(silent, nullptr, nullptr);
  ASSERT_GE(held, 0);
  // The second call must not be placed before the first handshake is known to be waiting, or the
  // test could pass without the two overlapping.
  ASSERT_TRUE(log.WaitFor("SSL_connect in progress (waiting for the peer)", 20000));
  // The call placed next reaches its peer while the first handshake still waits.
  EXPECT_GT(PlaceCall(live.port(), "tls"), 0);
  EXPECT_TRUE(live.WaitLog("INVITE sip:x@127.0.0.1:" + std::to_string(live.port()), 20000)) << live.Log() << log.Text();
  // Checked after the second INVITE has arrived, which proves that both were under way at once. A
  // connection no longer in the table gives a negative position and counts as ended.
  EXPECT_EQ(Locked([&] {
              int pos = sipua_stream_find_connection(sipua_tls_state, "127.0.0.1", silent_port);
              return pos >= 0 && sipua_tls_state.conns[pos].state == SIPUA_TLS_STATE_HANDSHAKE ? 1 : 0;
            }),
            1)
      << "the silent peer's handshake ended before the second call left";
  close(held);
  close(silent);
}

TEST(SipuaPeerTls, MessagesLeaveInPiecesOfAtMost500Bytes) {
  CertDir certs;
  ASSERT_TRUE(certs.MakeCa("ca"));
  ASSERT_TRUE(certs.MakeLeaf("good", "ca", "sip.zuna.test", {"subjectAltName=DNS:sip.zuna.test"}));
  sipua_tls_context settings = Settings(certs);
  StreamAgent agent(true, &settings);
  SServer server(certs, "good");
  ASSERT_TRUE(server.ready());
  // A message of exactly 1200 bytes.
  auto probe = OptionsFor("sip.zuna.test", 100);
  char *text = nullptr;
  size_t len = 0;
  // Only the length is wanted, so the text is freed at once. It shows how much the headers add to
  // a 100-byte body.
  osip_message_to_str(probe.get(), &text, &len);
  osip_free(text);
  // If the first message came to 330 bytes, this body gets 100 + 870 = 970 bytes and the total is
  // 1200. That holds only while both body lengths have three digits, since Content-Length is part
  // of the total; the assertion below checks it.
  auto m = OptionsFor("sip.zuna.test", 100 + (1200 - len));
  osip_message_to_str(m.get(), &text, &len);
  osip_free(text);
  ASSERT_EQ(len, 1200u);
  LogCapture log;
  EXPECT_EQ(SendTls(m.get(), server.port()), 0);
  // A run of b's this long occurs only in the body, so it shows that more than the headers
  // arrived.
  EXPECT_TRUE(server.WaitLog(std::string(50, 'b'), 10000));
  // 1200 bytes split into 500, 500 and 200, so a full piece and the remainder must both be logged,
  // and no single piece of 1200.
  EXPECT_TRUE(log.Contains("TLS piece of 500 bytes written"));
  EXPECT_FALSE(log.Contains("TLS piece of 1200 bytes written"));
  EXPECT_TRUE(log.Contains("TLS piece of 200 bytes written"));
}

TEST(SipuaTls, NoPortAnd5060BecomeTheTlsPort) {
  StreamAgent agent(true);
  struct Case {
    const char *uri;
    const char *expected;
  };
  // A missing port and 5060 both lead to 5181, while any other explicit port, here 5070, is kept.
  for (const Case &c : {Case{"sip:x@127.0.0.1", "port 5181"}, Case{"sip:x@127.0.0.1:5060", "port 5181"},
                        Case{"sip:x@127.0.0.1:5070", "port 5070"}}) {
    LogCapture log;
    std::string text = std::string("OPTIONS ") + c.uri +
                       " SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:5999;branch=z9hG4bKp\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\n"
                       "To: <sip:x@127.0.0.1>\r\nCall-ID: p1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    osip_message_t *m = nullptr;
    osip_message_init(&m);
    ASSERT_EQ(osip_message_parse(m, text.c_str(), text.size()), 0);
    // Nothing listens there: the connect fails, after naming its port.
    Locked([&] { return sipua_tls.send_message(nullptr, m, nullptr, 0, 0); });
    EXPECT_TRUE(log.Contains(std::string("_tls_tl_connect_socket with 127.0.0.1 127.0.0.1 ") + c.expected)) << c.uri;
    osip_message_free(m);
  }
}
