// Digest and AKA answers against independent vectors, the header builder's refusals, credential
// look-up and the challenge cache.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "kwvoip/sipua/sipua.h"
#include "sipua_test_support.h"

using namespace sipua_test;

namespace {

// Takes the digits in pairs, so "465b" gives the bytes 0x46 and 0x5b. The bound i + 1 < size drops
// a lone digit at the end, and an empty text gives an empty vector.
std::vector<unsigned char> Hex(const std::string &hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the high four bits first and in lower case, so the result can be compared directly with
// the lower-case literals in the Milenage test.
std::string ToHex(const unsigned char *b, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[b[i] >> 4];
    s += k[b[i] & 15];
  }
  return s;
}

std::string Base64(const std::vector<unsigned char> &bytes) {
  // EVP_EncodeBlock writes four characters for every three bytes begun and then a terminating
  // zero, which is what the + 1 is for. The 32 bytes of an AKA nonce need 4 * 11 + 1 = 45 places;
  // the returned count of 44 leaves out the zero, and the resize cuts it off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Owns one parsed challenge for the length of a scope. A parse failure shows only in ok, so tests
// assert it before they rely on the fields. Keep it as a named local: a copy would share wa and
// both destructors would free it.
struct Challenge {
  explicit Challenge(const std::string &text) {
    osip_www_authenticate_init(&wa);
    ok = osip_www_authenticate_parse(wa, text.c_str()) == 0;
  }
  ~Challenge() { osip_www_authenticate_free(wa); }
  osip_www_authenticate_t *wa = nullptr;
  bool ok = false;
};

// Owns the header that the builder writes through &h.h. The pointer starts as null, which lets a
// test see that a refused build has left it untouched.
struct AuthHeader {
  ~AuthHeader() { osip_authorization_free(h); }
  std::string text() const {
    char *t = nullptr;
    osip_authorization_to_str(h, &t);
    std::string s = t != nullptr ? t : "";
    osip_free(t);
    return s;
  }
  osip_authorization_t *h = nullptr;
};

// osip keeps the quotes of a header parameter in its value, while the digest functions work on the
// bare text. A null pointer gives an empty string, a text without an opening quote comes back
// unchanged, and a lone quote stays because two characters are needed to strip a pair.
std::string Unquote(const char *t) {
  std::string s = t != nullptr ? t : "";
  if (s.size() >= 2 && s.front() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// TS 35.208 test set 1.
const char *kK = "465b5ce8b199b49faa5f0a2ee238a6bc";
const char *kRand = "23553cbe9637a89d218ae64dae47bf35";
// Six bytes, the same length as AK, because AkaNonce combines the two byte by byte.
const char *kSqn = "ff9bb4d0b607";
const char *kAmf = "b9b9";
const char *kOp = "cdc202d5123e20f62b6d676ac72cb318";

// An AKA nonce built from set 1: RAND, SQN xor AK, AMF, MAC (one MAC bit flipped when asked).
std::string AkaNonce(bool flip_mac) {
  auto k = Hex(kK), rand = Hex(kRand), sqn = Hex(kSqn), amf = Hex(kAmf), op = Hex(kOp);
  unsigned char opc[16], mac[8], res[8], ck[16], ik[16], ak[6];
  sipua_milenage_opc(k.data(), op.data(), opc);
  sipua_milenage_f1(opc, k.data(), rand.data(), sqn.data(), amf.data(), mac);
  sipua_milenage_f2345(opc, k.data(), rand.data(), res, ck, ik, ak);
  std::vector<unsigned char> nonce(rand);
  // The sequence number travels hidden under AK: the first byte is 0xff xor 0xaa = 0x55. With RAND
  // (16 bytes) in front and AMF (2) and MAC (8) behind, the nonce comes to 32 bytes.
  for (int i = 0; i < 6; ++i) nonce.push_back(sqn[i] ^ ak[i]);
  nonce.insert(nonce.end(), amf.begin(), amf.end());
  // Flipped only after everything else has been computed, so the MAC is the one part that
  // disagrees: its fourth byte turns from 0xc3 into 0xd3.
  if (flip_mac) mac[3] ^= 0x10;
  nonce.insert(nonce.end(), mac, mac + 8);
  return Base64(nonce);
}

// The key of set 1 as the password text (its bytes are the key).
std::string AkaKeyText() {
  // These are raw bytes, not hexadecimal digits. Callers pass the string on with c_str(), which
  // works because none of the 16 key bytes is zero; another key with a zero byte would be cut
  // there.
  auto k = Hex(kK);
  return std::string(k.begin(), k.end());
}

// Gives each of its tests an initialised context and closes it afterwards, since credentials,
// options and cached challenges live in shared state. The Milenage test depends on this: it
// expects AKA to be refused before it has set the operator value itself.
class SipuaAuth : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sipua_context_init(), 0); }
  void TearDown() override { sipua_context_quit(); }
};

}  // namespace

TEST(SipuaDigest, IndependentVectorsOfRfc2617AndRfc7616) {
  // The passwords differ in one letter, "Circle Of Life" against "Circle of Life". Each belongs to
  // its own published vector, so making them alike would break one of the expected hashes.
  struct Case {
    const char *user, *realm, *passwd, *nonce, *cnonce, *method, *uri, *expected;
  } cases[] = {
      {"Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b", "GET",
       "/dir/index.html", "6629fae49393a05397450978507c4ef1"},
      {"Mufasa", "http-auth@example.org", "Circle of Life", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "GET", "/dir/index.html", "8ca523f5e9506fed4657c9700eebdbec"},
  };
  for (const auto &c : cases) {
    // An MD5 value as text takes 32 hexadecimal digits and a terminating zero.
    char ha1[33], response[33];
    sipua_digest_ha1(c.user, c.realm, c.passwd, ha1);
    sipua_digest_response(ha1, c.nonce, "00000001", c.cnonce, "auth", 0, c.method, c.uri, response);
    EXPECT_STREQ(response, c.expected) << c.realm;
    // The same through the header builder, from a parsed challenge.
    Challenge ch(std::string("Digest realm=\"") + c.realm + "\", nonce=\"" + c.nonce + "\", qop=\"auth\"");
    ASSERT_TRUE(ch.ok);
    AuthHeader h;
    // Has to exist before the header is built, because the log line it looks for is written during
    // that call.
    LogCapture log;
    // The builder gets the count as the number 1 and the client nonce from the table. Both enter
    // the hash, so the published response comes out only if they match the "00000001" and cnonce
    // used in the direct call above.
    ASSERT_EQ(sipua_auth_build_authorization(ch.wa, c.uri, c.user, c.passwd, nullptr, &h.h, c.method, c.cnonce, 1), 0);
    EXPECT_EQ(Unquote(h.h->response), c.expected);
    // The response proves the password: the log names it without its value.
    EXPECT_TRUE(log.Contains("Response in authorization |<redacted>|"));
    EXPECT_FALSE(log.Contains(c.expected));
    EXPECT_STREQ(h.h->nonce_count, "00000001");
    EXPECT_EQ(Unquote(h.h->cnonce), c.cnonce);
  }
}

TEST(SipuaDigest, HeaderBuilderTable) {
  // Each row gives a challenge and either the header it must lead to or the code it is refused
  // with. An offer of "auth-int,auth" is answered with auth, while "auth-int" alone gives -1. A
  // missing realm is answered as an empty quoted one, but a missing nonce gives -5. A quoted "MD5"
  // is accepted; SHA-256 and the Basic scheme are not.
  struct Case {
    const char *challenge;
    const char *ha1;
    int nc;
    int result;
    const char *qop;     // expected qop in the header, nullptr for none
    const char *realm;   // expected realm text
  } cases[] = {
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", nullptr, 1, 0, "auth", "\"r\""},
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int,auth\"", nullptr, 12, 0, "auth", "\"r\""},
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", nullptr, 1, -1, nullptr, nullptr},
      {"Digest realm=\"r\", nonce=\"n\"", nullptr, 1, 0, nullptr, "\"r\""},
      {"Digest nonce=\"n\"", nullptr, 1, 0, nullptr, "\"\""},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=\"MD5\"", nullptr, 1, 0, nullptr, "\"r\""},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", nullptr, 1, -1, nullptr, nullptr},
      {"Digest realm=\"r\"", nullptr, 1, -5, nullptr, nullptr},
      {"Basic realm=\"r\", nonce=\"n\"", nullptr, 1, -1, nullptr, nullptr},
      {"Digest realm=\"r\", nonce=\"n\"", "0123456789abcdef0123456789abcdef", 1, 0, nullptr, "\"r\""},
      {"Digest realm=\"r\", nonce=\"n\", algorithm=AKAv1-MD5", nullptr, 1, -1, nullptr, nullptr},  // no OP set
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.challenge);
    Challenge ch(c.challenge);
    ASSERT_TRUE(ch.ok);
    AuthHeader h;
    int r = sipua_auth_build_authorization(ch.wa, "sip:x@y", "u", "p", c.ha1, &h.h, "REGISTER", "0a4f113b0a4f113b", c.nc);
    ASSERT_EQ(r, c.result);
    if (r != 0) {
      // A refusal must leave the output pointer null, so the caller has nothing to free. The
      // remaining checks read the header and have to be skipped.
      EXPECT_EQ(h.h, nullptr);
      continue;
    }
    EXPECT_STREQ(h.h->realm, c.realm);
    std::string nonce = "n";
    char ha1[33], expected[33], nc[9];
    snprintf(nc, sizeof nc, "%.8i", c.nc);
    // A ready HA1 in the row takes the place of the one computed from user, realm and password.
    // The builder still receives the password "p" there, so the comparison shows that the HA1
    // wins.
    if (c.ha1 != nullptr) snprintf(ha1, sizeof ha1, "%s", c.ha1);
    else sipua_digest_ha1("u", Unquote(c.realm).c_str(), "p", ha1);
    // The expected value is computed separately with the row's qop, so a builder that picked
    // another qop from the list would produce a different hash.
    sipua_digest_response(ha1, "n", nc, "0a4f113b0a4f113b", c.qop, 0, "REGISTER", "sip:x@y", expected);
    EXPECT_EQ(Unquote(h.h->response), expected);
    if (c.qop != nullptr) {
      EXPECT_STREQ(h.h->message_qop, c.qop);
      EXPECT_STREQ(h.h->nonce_count, nc);
    } else {
      // Without a qop in the challenge, the quality, the count and the client nonce must all be
      // left out together; the client nonce passed to the builder is then not sent.
      EXPECT_EQ(h.h->message_qop, nullptr);
      EXPECT_EQ(h.h->nonce_count, nullptr);
      EXPECT_EQ(h.h->cnonce, nullptr);
    }
  }
  Challenge ch("Digest realm=\"r\", nonce=\"n\"");
  AuthHeader h;
  // A missing challenge or password is an argument error, -2, and so can be told apart from the -1
  // for a challenge that cannot be answered and the -5 for one without a nonce.
  EXPECT_EQ(sipua_auth_build_authorization(nullptr, "sip:x", "u", "p", nullptr, &h.h, "REGISTER", "c", 1), -2);
  EXPECT_EQ(sipua_auth_build_authorization(ch.wa, "sip:x", "u", nullptr, nullptr, &h.h, "REGISTER", "c", 1), -2);
}

TEST_F(SipuaAuth, MilenageSetOneAndAkaChallenges) {
  // The Milenage functions are checked against fixed values first, because AkaNonce builds its
  // nonces with the same functions. Without this, an error shared by both sides could cancel out
  // in the AKA checks further down.
  auto k = Hex(kK), rand = Hex(kRand), sqn = Hex(kSqn), amf = Hex(kAmf), op = Hex(kOp);
  unsigned char opc[16], mac[8], res[8], ck[16], ik[16], ak[6];
  sipua_milenage_opc(k.data(), op.data(), opc);
  // OPc is derived from OP and the key and feeds both calls below, so a wrong value here makes the
  // later comparisons fail as well.
  EXPECT_EQ(ToHex(opc, 16), "cd63cb71954a9f4e48a5994e37a02baf");
  ASSERT_EQ(sipua_milenage_f1(opc, k.data(), rand.data(), sqn.data(), amf.data(), mac), 0);
  EXPECT_EQ(ToHex(mac, 8), "4a9ffac354dfafb3");
  ASSERT_EQ(sipua_milenage_f2345(opc, k.data(), rand.data(), res, ck, ik, ak), 0);
  EXPECT_EQ(ToHex(res, 8), "a54211d5e3ba50bf");
  EXPECT_EQ(ToHex(ck, 16), "b40ba9a3c58b2a05bbf0d987b21bf8cb");
  EXPECT_EQ(ToHex(ik, 16), "f769bcd751044604127672711c6d3441");
  EXPECT_EQ(ToHex(ak, 6), "aa689c648370");

  std::string key = AkaKeyText();
  // The quotes are added because sipua_aka_password is given the nonce as it stands in a parsed
  // header.
  std::string good = "\"" + AkaNonce(false) + "\"";
  // The longest result is the one for version 2: 16 + 32 + 32 = 80 digits and a terminating zero,
  // 81 bytes in all.
  char pw[96];
  // Without the operator value AKA is refused.
  EXPECT_EQ(sipua_aka_password(key.c_str(), good.c_str(), 1, pw, sizeof pw), -1);
  // Takes the 16 raw bytes of OP. The same call gave -1 just before and succeeds from here on, so
  // the refusal check cannot be moved below this line.
  ASSERT_EQ(sipua_option_set(16, op.data()), 0);
  ASSERT_EQ(sipua_aka_password(key.c_str(), good.c_str(), 1, pw, sizeof pw), 0);
  // For version 1 the password is RES written as 16 hexadecimal digits.
  EXPECT_STREQ(pw, "a54211d5e3ba50bf");
  ASSERT_EQ(sipua_aka_password(key.c_str(), good.c_str(), 2, pw, sizeof pw), 0);
  // For version 2 RES is followed by IK and then CK, the reverse of the order in which
  // sipua_milenage_f2345 returns those two keys.
  EXPECT_EQ(std::string(pw), "a54211d5e3ba50bf" + ToHex(ik, 16) + ToHex(ck, 16));

  Challenge ch("Digest realm=\"ims.test\", nonce=" + good + ", algorithm=AKAv1-MD5, qop=\"auth\"");
  ASSERT_TRUE(ch.ok);
  AuthHeader h;
  // The caller passes the AKA key where a password normally goes. The algorithm of the challenge
  // makes the builder turn it into RES first, which is why the expected HA1 below is computed with
  // the RES digits.
  ASSERT_EQ(sipua_auth_build_authorization(ch.wa, "sip:ims.test", "u@ims.test", key.c_str(), nullptr, &h.h, "REGISTER",
                                           "0011223344556677", 1),
            0);
  EXPECT_STREQ(h.h->algorithm, "AKAv1-MD5");
  char ha1[33], expected[33];
  sipua_digest_ha1("u@ims.test", "ims.test", "a54211d5e3ba50bf", ha1);
  // The nonce goes in without quotes here. The argument after the qop is 1 for this AKAv1
  // challenge, where the plain MD5 tests pass 0.
  sipua_digest_response(ha1, AkaNonce(false).c_str(), "00000001", "0011223344556677", "auth", 1, "REGISTER",
                        "sip:ims.test", expected);
  EXPECT_EQ(Unquote(h.h->response), expected);

  // Refusals: a flipped MAC bit, a nonce too short for RAND and AUTN, a key over 16 bytes.
  std::string bad = "\"" + AkaNonce(true) + "\"";
  std::string shortened = "\"" + Base64(Hex(kRand)) + "\"";
  std::string long_key = key + "x";
  EXPECT_EQ(sipua_aka_password(key.c_str(), bad.c_str(), 1, pw, sizeof pw), -1);
  EXPECT_EQ(sipua_aka_password(key.c_str(), shortened.c_str(), 1, pw, sizeof pw), -1);
  EXPECT_EQ(sipua_aka_password(long_key.c_str(), good.c_str(), 1, pw, sizeof pw), -1);
  Challenge flipped("Digest realm=\"ims.test\", nonce=" + bad + ", algorithm=AKAv1-MD5");
  AuthHeader none;
  // The same flipped bit has to stop the header builder too, without leaving a header behind.
  EXPECT_EQ(sipua_auth_build_authorization(flipped.wa, "sip:ims.test", "u", key.c_str(), nullptr, &none.h, "REGISTER",
                                           "0011223344556677", 1),
            -1);
  EXPECT_EQ(none.h, nullptr);
}

TEST_F(SipuaAuth, CredentialsAnswerOnlyTheirOwnUserAndRealm) {
  // The arguments are user, user id, password, HA1 and realm. Alice gets one entry without a realm
  // and one for "example", so the table can tell which of the two was chosen by its user id.
  ASSERT_EQ(sipua_auth_info_add("alice", "alice-id", "pw", nullptr, nullptr), 0);
  ASSERT_EQ(sipua_auth_info_add("bob", "bob-id", "pw", nullptr, "R"), 0);
  ASSERT_EQ(sipua_auth_info_add("alice", "alice-ex", "pw", "0123456789abcdef0123456789abcdef", "example"), 0);
  // A null expected id means that nothing may be found. User and realm are compared without regard
  // to case, and the realm with or without quotes, but as a whole: "exam" does not find "example".
  // Alice's entry without a realm is no fallback for a realm that is not listed; it answers only a
  // look-up with no realm.
  struct Case {
    const char *user, *realm, *expected_userid;
  } cases[] = {
      {"alice", "\"example\"", "alice-ex"}, {"ALICE", "\"EXAMPLE\"", "alice-ex"}, {"alice", "example", "alice-ex"},
      {"alice", "\"exam\"", nullptr},       {"alice", "\"R\"", nullptr},          {"alice", "\"other\"", nullptr},
      {"alice", nullptr, "alice-id"},       {"bob", "\"R\"", "bob-id"},           {"carol", "\"R\"", nullptr},
  };
  for (const auto &c : cases) {
    sipua_auth_info *info = sipua_auth_info_find(c.user, c.realm);
    SCOPED_TRACE(std::string(c.user) + " " + (c.realm != nullptr ? c.realm : "(none)"));
    if (c.expected_userid == nullptr) {
      EXPECT_EQ(info, nullptr);
    } else {
      ASSERT_NE(info, nullptr);
      EXPECT_STREQ(info->userid, c.expected_userid);
    }
  }
  // A password and an HA1 keep only the password.
  sipua_auth_info *ex = sipua_auth_info_find("alice", "\"example\"");
  EXPECT_STREQ(ex->passwd, "pw");
  EXPECT_STREQ(ex->ha1, "");
  // Refusals: missing names or secrets, and texts longer than 49 characters, never cut.
  std::string fifty(50, 'a');
  // The two lengths stand on either side of the limit: 49 characters are accepted and 50 refused.
  std::string fortynine(49, 'a');
  EXPECT_EQ(sipua_auth_info_add("", "id", "pw", nullptr, nullptr), -2);
  EXPECT_EQ(sipua_auth_info_add("u", nullptr, "pw", nullptr, nullptr), -2);
  // Empty texts count as missing, so this entry has neither a password nor an HA1.
  EXPECT_EQ(sipua_auth_info_add("u", "id", "", "", nullptr), -2);
  EXPECT_EQ(sipua_auth_info_add("u", "id", fifty.c_str(), nullptr, nullptr), -2);
  EXPECT_EQ(sipua_auth_info_add(fifty.c_str(), "id", "pw", nullptr, nullptr), -2);
  EXPECT_EQ(sipua_auth_info_add("u", "id", "pw", nullptr, fifty.c_str()), -2);
  EXPECT_EQ(sipua_auth_info_add("u", "id", fortynine.c_str(), nullptr, nullptr), 0);
  // Reading the text back shows that all 49 characters were kept. It also relies on the refused
  // calls for "u" having stored nothing that this look-up could find first.
  EXPECT_STREQ(sipua_auth_info_find("u", nullptr)->passwd, fortynine.c_str());
  EXPECT_EQ(sipua_auth_info_clear(), 0);
  EXPECT_EQ(sipua_auth_info_find("alice", nullptr), nullptr);
}

TEST_F(SipuaAuth, ChallengeCacheStoresPerCallIdAndRealm) {
  // The realms "A" and "a" differ only in case and must share an entry, while "B" needs one of its
  // own. The different nonces show which challenge an entry holds.
  Challenge a("Digest realm=\"A\", nonce=\"n1\"");
  Challenge a2("Digest realm=\"a\", nonce=\"n2\"");
  Challenge b("Digest realm=\"B\", nonce=\"n3\"");
  ASSERT_EQ(sipua_challenge_store("call-1", a.wa, 401), 0);
  // Any count other than 1 would do; it makes the restart at 1 visible when a new nonce replaces
  // the old one.
  sipua_ctx.challenges[0].nc = 7;
  ASSERT_EQ(sipua_challenge_store("CALL-1", a2.wa, 407), 0);  // same Call-ID and realm: replaced
  EXPECT_EQ(sipua_ctx.challenges[0].nc, 1);
  EXPECT_STREQ(sipua_ctx.challenges[0].challenge->nonce, "\"n2\"");
  // The replacement came with 407, but the entry keeps the code of its first challenge.
  EXPECT_EQ(sipua_ctx.challenges[0].answer_code, 401);
  // An empty Call-ID marks a free entry, so this shows that the replacement took no second place.
  EXPECT_EQ(sipua_ctx.challenges[1].call_id[0], '\0');
  ASSERT_EQ(sipua_challenge_store("call-1", b.wa, 407), 0);  // another realm: a second entry
  EXPECT_STREQ(sipua_ctx.challenges[1].call_id, "call-1");
  EXPECT_EQ(strlen(sipua_ctx.challenges[1].cnonce), 16u);
  // Two entries are in use, and the 98 new Call-IDs from c2 to c99 fill the cache to 100. They
  // must differ, since a repeated Call-ID with the same realm would only replace its entry.
  for (int n = 2; n < 100; ++n) ASSERT_EQ(sipua_challenge_store(("c" + std::to_string(n)).c_str(), a.wa, 401), 0);
  LogCapture log;
  // A full cache refuses the new challenge with -1 instead of dropping an older one.
  EXPECT_EQ(sipua_challenge_store("one-too-many", a.wa, 401), -1);
  EXPECT_TRUE(log.Contains("Compile with higher MAX_SIPUA_HTTP_AUTH value (current=100)"));
  EXPECT_EQ(sipua_challenge_remove("call-1"), 0);  // both realms of the call go
  EXPECT_EQ(sipua_ctx.challenges[0].call_id[0], '\0');
  EXPECT_EQ(sipua_ctx.challenges[1].call_id[0], '\0');
  // The first removal took both entries, so nothing of this call is left to find.
  EXPECT_EQ(sipua_challenge_remove("call-1"), -6);
}

TEST_F(SipuaAuth, CredentialsOnRequestsFromAnswersAndFromTheCache) {
  // One entry for each realm in the answer below, because credentials stored for one realm do not
  // serve another.
  ASSERT_EQ(sipua_auth_info_add("alice", "alice", "pw", nullptr, "A"), 0);
  ASSERT_EQ(sipua_auth_info_add("alice", "alice", "pw", nullptr, "B"), 0);
  ASSERT_EQ(sipua_auth_info_add("alice", "alice", "pw", nullptr, "C"), 0);
  // The caller owns the message that comes back; each one is released at the end of the test.
  auto parse = [](const std::string &text) {
    osip_message_t *m = nullptr;
    osip_message_init(&m);
    osip_message_parse(m, text.c_str(), text.size());
    return m;
  };
  std::string request =
      "INVITE sip:bob@example.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
      "From: <sip:alice@example.test>;tag=1\r\nTo: <sip:bob@example.test>\r\nCall-ID: cid-9\r\n"
      "CSeq: 20 INVITE\r\nContent-Length: 0\r\n\r\n";
  std::string answer =
      "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
      "From: <sip:alice@example.test>;tag=1\r\nTo: <sip:bob@example.test>;tag=2\r\nCall-ID: cid-9\r\n"
      "CSeq: 20 INVITE\r\nWWW-Authenticate: Digest realm=\"A\", nonce=\"x\", qop=\"auth\"\r\n"
      "WWW-Authenticate: Digest realm=\"B\", nonce=\"y\", qop=\"auth\"\r\n"
      "Proxy-Authenticate: Digest realm=\"C\", nonce=\"z\"\r\nContent-Length: 0\r\n\r\n";
  osip_message_t *req = parse(request);
  osip_message_t *ans = parse(answer);
  // Also fills the challenge cache, under the Call-ID cid-9. The two WWW-Authenticate challenges
  // become Authorization headers and the Proxy-Authenticate one becomes a Proxy-Authorization
  // header.
  ASSERT_EQ(sipua_auth_credentials_add(req, ans), 0);
  ASSERT_EQ(osip_list_size(&req->authorizations), 2);
  ASSERT_EQ(osip_list_size(&req->proxy_authorizations), 1);
  // Both pointers refer to entries inside the request's list; they are not freed on their own and
  // end with the request.
  auto *first = static_cast<osip_authorization_t *>(osip_list_get(&req->authorizations, 0));
  auto *second = static_cast<osip_authorization_t *>(osip_list_get(&req->authorizations, 1));
  // A fresh client nonce of 16 hexadecimal digits for every header.
  EXPECT_EQ(Unquote(first->cnonce).size(), 16u);
  EXPECT_NE(std::string(first->cnonce), std::string(second->cnonce));
  // The cache answers the next request of the call: nonce counts go up, whatever the method.
  osip_message_t *bye = parse(
      "BYE sip:bob@example.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK2\r\n"
      "From: <sip:alice@example.test>;tag=1\r\nTo: <sip:bob@example.test>;tag=2\r\nCall-ID: cid-9\r\n"
      "CSeq: 21 BYE\r\nContent-Length: 0\r\n\r\n");
  ASSERT_NE(bye, nullptr);
  // With no answer given, the challenges come from the cache. The BYE finds them because it
  // carries the same Call-ID as the INVITE.
  ASSERT_EQ(sipua_auth_credentials_add(bye, nullptr), 0);
  EXPECT_EQ(osip_list_size(&bye->authorizations), 2);
  ASSERT_EQ(osip_list_size(&bye->proxy_authorizations), 1);
  auto *cached = static_cast<osip_authorization_t *>(osip_list_get(&bye->authorizations, 0));
  // The INVITE used this nonce with count 1, so its second use must carry 2.
  EXPECT_STREQ(cached->nonce_count, "00000002");
  // Without credentials for a realm the answer is refused, and a request without From user too.
  ASSERT_EQ(sipua_auth_info_clear(), 0);
  ASSERT_EQ(sipua_auth_info_add("alice", "alice", "pw", nullptr, "A"), 0);
  osip_message_t *again = parse(request);
  // Realm A could still be answered, but B no longer has credentials, and one such realm is enough
  // to refuse the whole answer.
  EXPECT_EQ(sipua_auth_credentials_add(again, ans), -6);
  // Cutting the text at the first WWW-Authenticate removes all three challenges, and the added
  // Content-Length closes the headers again. An answer with nothing to respond to gives -5, not
  // the -6 for missing credentials.
  osip_message_t *no_answer = parse(answer.substr(0, answer.find("WWW-Authenticate")) + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(sipua_auth_credentials_add(again, no_answer), -5);
  osip_message_free(req);
  osip_message_free(ans);
  osip_message_free(bye);
  osip_message_free(again);
  osip_message_free(no_answer);
}
