// The development SIP server with the HTTP API server that writes its digests: every user's three
// SIP names register (the account name over TLS, "**<index>" and the web-call account over UDP),
// with the passwords the client has, and only with those; a password change rewrites them.
// The registering side is the zuna-core program (the system's own call core).
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <regex>
#include <string>
#include <vector>

#include "cmake/testing/test_peer.h"
#include "devserver/http/onair_server_process.h"
#include "devserver/tests/sip/dev_sip_server.h"

namespace {

// A form POST to /onair/<script> of the plain HTTP listener; the reply body ("" on failure).
std::string post(const devserver::OnAirServerProcess& http, const std::string& script,
                 const std::vector<std::pair<std::string, std::string>>& form) {
  return http.postScript(script, form);
}

// The SMS request key: the first 8 characters of the Base64 form of the number's MD5 digest.
std::string requestKey(const std::string& number) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(number.data(), number.size(), digest, &len, EVP_md5(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, int(len));
  return std::string(reinterpret_cast<char*>(b64), 8);
}

struct SipAccount {
  std::string user, password, server;
};

// getsipaccount_ios.php's first account: <s id=".." u=".." p=".." ip=".."/>.
SipAccount webCallAccount(const devserver::OnAirServerProcess& http, const std::string& id, const std::string& pw) {
  std::string xml = post(http, "getsipaccount_ios.php", {{"id", id}, {"password", pw}});
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex(R"re(u="([^"]*)" p="([^"]*)" ip="([^"]*)")re"))) return {};
  return {m[1], m[2], m[3]};
}

class DevSip : public ::testing::Test {
 protected:
  devserver::DevSipServer::Ports ports = devserver::DevSipServer::freePorts();
  devserver::OnAirServerProcess http{devserver::OnAirServerProcess::Options{
      true, {}, {"--sip-server", "127.0.0.1:" + std::to_string(ports.tls), "--sip-udp-server",
                 "127.0.0.1:" + std::to_string(ports.udp)}}};
  devserver::DevSipServer sip{ports, http.userTable(), http.tlsDir()};

  // zuna-core registering |user| with |password| at |server| over |transport|, started.
  pid_t startRegister(const std::string& user, const std::string& password, const std::string& server,
                      const std::string& transport) {
    std::vector<std::string> args = {ZUNA_CORE_BINARY, "register", "--proxy", "sip:" + server,
                                     "--identity", "sip:" + user + "@" + server, "--transport", transport,
                                     "--ca", http.caFile().string(), "--timeout", "15"};
    return zuna_testing::StartPeer(args, zuna_testing::LogTo("", {"ZUNA_SIP_PASSWORD=" + password}));
  }

  struct Case {
    std::string what, user, password, server, transport;
    bool accepted;
  };
  // All cases at once (each in its own zuna-core): exit status 0 when the registrar accepted.
  void check(const std::vector<Case>& cases) {
    std::vector<pid_t> pids;
    for (const auto& c : cases) pids.push_back(startRegister(c.user, c.password, c.server, c.transport));
    for (size_t i = 0; i < cases.size(); ++i) {
      if (pids[i] < 0) {
        ADD_FAILURE() << "zuna-core did not start: " << cases[i].what;
        continue;
      }
      const int status = zuna_testing::WaitPeer(pids[i], 40000);
      if (status < 0) zuna_testing::StopPeer(pids[i]);
      EXPECT_TRUE(status == 0 || status == 1) << cases[i].what << ": zuna-core ended with " << status;
      EXPECT_EQ(status == 0, cases[i].accepted) << cases[i].what;
    }
  }
};

TEST_F(DevSip, EachOfAUsersThreeSipNamesRegistersWithItsPasswordUntilThePasswordChanges) {
  const std::string phone = "+15550001234", pw = "first-pw-1", pw2 = "second-pw-2";
  ASSERT_EQ(post(http, "preregister_zuna.php", {{"id", phone}, {"password", pw}, {"email", "a@example.org"}}),
            "ok,preregistered");
  const std::string registered = post(http, "register_zuna.php", {{"id", phone}, {"password", pw}});
  ASSERT_EQ(registered.rfind("ok,registered,", 0), 0u) << registered;
  const std::string idx = registered.substr(14);
  const SipAccount web = webCallAccount(http, phone, pw);
  ASSERT_EQ(web.user, idx);
  ASSERT_FALSE(web.password.empty());
  EXPECT_EQ(web.server, sip.udpHost());

  // The login reply names the SIP server's TLS listener.
  const std::string login = post(http, "login_zuna_json.php", {{"id", phone}, {"password", pw}});
  EXPECT_NE(login.find("\"sipip\": \"" + sip.tlsHost() + "\""), std::string::npos) << login;

  check({
      {"account name over TLS", phone, pw, sip.tlsHost(), "tls", true},
      {"paid-call name over UDP", "**" + idx, pw, sip.udpHost(), "udp", true},
      {"web-call account over UDP", idx, web.password, sip.udpHost(), "udp", true},
      {"account name, wrong password", phone, pw2, sip.tlsHost(), "tls", false},
      {"index with the account password", idx, pw, sip.udpHost(), "udp", false},
      {"a name nobody has", "**99999", pw, sip.udpHost(), "udp", false},
  });

  // A new password by SMS code: the digests follow it.
  ASSERT_EQ(post(http, "sms/send_code.php", {{"id", phone}, {"phone", phone}, {"key", requestKey(phone)}}),
            "OK,sent");
  const std::string code = http.smsCode(phone);
  ASSERT_EQ(post(http, "sms/update_password_bycode.php", {{"id", phone}, {"code", code}, {"newpassword", pw2}}),
            "done");
  const SipAccount web2 = webCallAccount(http, phone, pw2);
  ASSERT_NE(web2.password, web.password);
  check({
      {"account name, old password", phone, pw, sip.tlsHost(), "tls", false},
      {"account name, new password", phone, pw2, sip.tlsHost(), "tls", true},
      {"paid-call name, old password", "**" + idx, pw, sip.udpHost(), "udp", false},
      {"paid-call name, new password", "**" + idx, pw2, sip.udpHost(), "udp", true},
      {"web-call account, old password", idx, web.password, sip.udpHost(), "udp", false},
      {"web-call account, new password", idx, web2.password, sip.udpHost(), "udp", true},
  });
}

}  // namespace
