// Feeds arbitrary challenge texts to the digest and AKA code: the bytes are a WWW-Authenticate
// (and Proxy-Authenticate) value of a 401 answer, and also an AKA nonce on its own. Build as the
// other fuzzers (see sipua_incoming_fuzzer.cpp), then:
//   build/fuzz/fuzz/sipua_auth_fuzzer -max_total_time=60 fuzz/corpus/sipua_auth
#include <cstddef>
#include <cstdint>
#include <string>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

// Each input is used three ways inside a context opened and closed for it alone. It is first an
// AKA nonce, then a challenge header that is parsed, answered and stored, and last the challenge
// of a whole 401 answer, from which credentials are added to a REGISTER. The option and the
// accounts are set before all three. No result is compared with an expected one; return codes only
// decide what may be used or freed.
const unsigned char kOp[16] = {0xcd, 0xc2, 0x02, 0xd5, 0x12, 0x3e, 0x20, 0xf6,
                               0x2b, 0x6d, 0x67, 0x6a, 0xc7, 0x2c, 0xb3, 0x18};

// The caller owns the message returned; after a failed parse it is freed here and null comes back.
osip_message_t *Parse(const std::string &text) {
  osip_message_t *m = nullptr;
  if (osip_message_init(&m) != 0) return nullptr;
  if (osip_message_parse(m, text.c_str(), text.size()) != 0) {
    osip_message_free(m);
    return nullptr;
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    sipua_rtp_set_log_mask(0);
    return true;
  }();
  (void)quiet;
  std::string input(reinterpret_cast<const char *>(data), size);
  // Several calls below take a C string, which would end at the first NUL, while the 401 text is
  // joined by full length.
  if (input.find('\0') != std::string::npos) return 0;
  if (sipua_context_init() != 0) return 0;
  sipua_option_set(16, kOp);
  sipua_auth_info_add("alice", "alice", "secret", nullptr, "zuna.test");
  sipua_auth_info_add("alice", "alice", "0123456789abcdef", nullptr, "ims.test");

  char pw[96];
  sipua_aka_password("0123456789abcdef", input.c_str(), 1, pw, sizeof pw);
  sipua_aka_password("0123456789abcdef", input.c_str(), 2, pw, sizeof pw);

  osip_www_authenticate_t *wa = nullptr;
  // A line break would end a header value, so such input skips this step. It still goes into the
  // 401 below, where the text after the break can read as further headers.
  if (input.find_first_of("\r\n") == std::string::npos && osip_www_authenticate_init(&wa) == 0) {
    if (osip_www_authenticate_parse(wa, input.c_str()) == 0) {
      osip_authorization_t *h = nullptr;
      if (sipua_auth_build_authorization(wa, "sip:zuna.test", "alice", "0123456789abcdef", nullptr, &h, "REGISTER",
                                         "0a4f113b0a4f113b", 1) == 0) {
        osip_authorization_free(h);
      }
      sipua_challenge_store("fuzz-call", wa, 407);
    }
    osip_www_authenticate_free(wa);
  }

  std::string request =
      "REGISTER sip:zuna.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
      "From: <sip:alice@zuna.test>;tag=1\r\nTo: <sip:alice@zuna.test>\r\nCall-ID: fuzz-call\r\n"
      "CSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
  std::string answer =
      "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
      "From: <sip:alice@zuna.test>;tag=1\r\nTo: <sip:alice@zuna.test>;tag=2\r\nCall-ID: fuzz-call\r\n"
      "CSeq: 1 REGISTER\r\nWWW-Authenticate: " + input + "\r\nProxy-Authenticate: " + input +
      "\r\nContent-Length: 0\r\n\r\n";
  osip_message_t *req = Parse(request);
  osip_message_t *ans = Parse(answer);
  if (req != nullptr && ans != nullptr) {
    sipua_auth_credentials_add(req, ans);
    // With no answer given, this call has only the request and what the context already holds.
    sipua_auth_credentials_add(req, nullptr);
  }
  // Either message may be null here, which osip_message_free accepts.
  osip_message_free(req);
  osip_message_free(ans);
  sipua_context_quit();
  return 0;
}
