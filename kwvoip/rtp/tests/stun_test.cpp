// STUN codec: RFC 5769 vectors, the parser's length rules, encode/parse round trips, Binding
// requests, server texts and the UDP send.
#include "kwvoip/rtp/stun.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// RFC 5769 2.1: sample request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME,
// MESSAGE-INTEGRITY (short-term password below) and FINGERPRINT.
const Bytes kRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// RFC 5769 2.2: sample IPv4 response, XOR-MAPPED-ADDRESS 192.0.2.1 port 32853.
const Bytes kResponse = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// Used directly as the HMAC key, without the terminating zero; that is why the callers pass strlen
// and not sizeof.
const char kPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// Builds a length-counted text. The structure starts zeroed, so a string shorter than the value
// array stays zero-terminated and can be compared with EXPECT_STREQ. The string must fit the
// array, as its length is not checked here.
stun_text text(const std::string& s) {
  stun_text t{};
  memcpy(t.value, s.data(), s.size());
  t.size = static_cast<uint16_t>(s.size());
  return t;
}

// Checks the trailing MESSAGE-INTEGRITY (+24 bytes) and FINGERPRINT (+8) of an encoded message
// the way a receiver does: length field rewound, HMAC over what precedes the attribute.
void expectIntegrityAndFingerprint(const Bytes& m, const uint8_t* key, size_t key_size) {
  // The smallest possible message is the 20-byte header plus the two trailing attributes. The
  // offsets below count back from the end, so the vector passed in must have exactly the size of
  // the message.
  ASSERT_GE(m.size(), 20u + 24 + 8);
  // For kRequest with 108 bytes this gives fp = 100 and mi = 76.
  const size_t fp = m.size() - 8;
  const size_t mi = fp - 24;
  ASSERT_EQ((m[fp] << 8) | m[fp + 1], 0x8028);
  ASSERT_EQ((m[mi] << 8) | m[mi + 1], 0x0008);
  const uint32_t crc =
      (static_cast<uint32_t>(m[fp + 4]) << 24) | (m[fp + 5] << 16) | (m[fp + 6] << 8) | m[fp + 7];
  // The checksum covers everything before the FINGERPRINT attribute, with the header length
  // already counting that attribute, so the bytes are used unchanged.
  EXPECT_EQ(stun_crc32(m.data(), fp) ^ 0x5354554Eu, crc);
  Bytes head(m.begin(), m.begin() + static_cast<long>(mi));
  // The HMAC is computed as if MESSAGE-INTEGRITY were the last attribute. For kRequest the length
  // becomes 76 + 24 - 20 = 80, while the message itself says 88 because it includes the 8 bytes of
  // FINGERPRINT. Without this change the two MACs would differ.
  const size_t len = mi + 24 - 20;
  head[2] = static_cast<uint8_t>(len >> 8);
  head[3] = static_cast<uint8_t>(len);
  uint8_t mac[20];
  stun_compute_hmac(key, key_size, head.data(), head.size(), mac);
  EXPECT_EQ(0, memcmp(mac, m.data() + mi + 4, 20));
}

TEST(StunVectors, RequestIntegrityAndFingerprintVerify) {
  expectIntegrityAndFingerprint(kRequest, reinterpret_cast<const uint8_t*>(kPassword),
                                strlen(kPassword));
  stun_msg m;
  ASSERT_TRUE(stun_msg_parse(kRequest.data(), kRequest.size(), &m));
  EXPECT_EQ(m.header.msg_type, STUN_BINDING_REQUEST);
  // The parsed header keeps the cookie in network byte order, unlike the attribute values below,
  // which are already in host order.
  EXPECT_EQ(ntohl(m.header.magic_cookie), kStunMagicCookie);
  EXPECT_EQ(0, memcmp(m.header.tr_id, kRequest.data() + 8, 12));
  EXPECT_STREQ(m.software.value, "STUN test client");
  EXPECT_EQ(m.priority, 0x6e0001ffu);
  EXPECT_EQ(m.ice_controlled, 0x932ff9b151263b36ull);
  EXPECT_STREQ(m.username.value, "evtj:h6vY");
  // The username has 9 bytes and is followed by three padding bytes that are spaces, not zeros.
  // The size must leave them out, and the text comparison above fails if one slips into the value.
  EXPECT_EQ(m.username.size, 9);
  EXPECT_TRUE(m.has_message_integrity);
  // The MAC starts at 76 + 4 = 80, after the type and length of the attribute.
  EXPECT_EQ(0, memcmp(m.message_integrity, kRequest.data() + 80, 20));
  EXPECT_EQ(m.fingerprint, 0xe57a3bcfu);
}

TEST(StunVectors, ResponseXorMappedAddressAndIntegrity) {
  expectIntegrityAndFingerprint(kResponse, reinterpret_cast<const uint8_t*>(kPassword),
                                strlen(kPassword));
  stun_msg m;
  ASSERT_TRUE(stun_msg_parse(kResponse.data(), kResponse.size(), &m));
  EXPECT_EQ(m.header.msg_type, STUN_BINDING_SUCCESS);
  ASSERT_TRUE(m.has_xor_mapped_addr);
  EXPECT_EQ(m.xor_mapped_addr.family, 1);
  // The parser returns the address with the XOR already removed: the port on the wire is 0xA147,
  // and 0xA147 ^ 0x2112 = 0x8055 = 32853. The address is undone with the whole cookie: 0xE112A643
  // ^ 0x2112A442 = 0xC0000201.
  EXPECT_EQ(m.xor_mapped_addr.port, 32853);
  EXPECT_EQ(m.xor_mapped_addr.addr, 0xC0000201u);  // 192.0.2.1
  EXPECT_STREQ(m.software.value, "test vector");
  EXPECT_EQ(m.fingerprint, 0xc07d4c96u);
}

// Re-encoding the parsed 2.1 request (our attribute order differs from the vector's) still gives
// integrity and fingerprint a receiver accepts, and the same values back.
TEST(StunVectors, ReencodedRequestVerifiesAndRoundTrips) {
  stun_msg m;
  ASSERT_TRUE(stun_msg_parse(kRequest.data(), kRequest.size(), &m));
  const stun_text pw = text(kPassword);
  Bytes out(kStunMaxMessageSize);
  const size_t n = stun_msg_encode(&m, out.data(), out.size(), &pw);
  // The order of the attributes does not affect the size: the same values with the same padding
  // again take 108 bytes.
  ASSERT_EQ(n, kRequest.size());
  // The checker finds the trailing attributes from the end of the vector, so the unused rest of
  // the buffer has to be cut off first.
  out.resize(n);
  // The request has no realm, so the password itself is the key. The MAC must be a new one, since
  // the attributes it covers now stand in another order.
  expectIntegrityAndFingerprint(out, reinterpret_cast<const uint8_t*>(kPassword),
                                strlen(kPassword));
  stun_msg back;
  ASSERT_TRUE(stun_msg_parse(out.data(), out.size(), &back));
  EXPECT_EQ(0, memcmp(back.header.tr_id, m.header.tr_id, 12));
  EXPECT_STREQ(back.username.value, "evtj:h6vY");
  EXPECT_STREQ(back.software.value, "STUN test client");
  EXPECT_EQ(back.priority, m.priority);
  EXPECT_EQ(back.ice_controlled, m.ice_controlled);
}

// --- parser edge cases --------------------------------------------------------------------------

struct Attr {
  uint16_t type;
  Bytes value;
  // An explicit 0 leaves the padding out, which builds a message whose last attribute ends before
  // its 4-byte boundary.
  size_t pad = SIZE_MAX;  // SIZE_MAX: zero padding to 4
};

// Builds a message with a fixed cookie and the transaction id 1 to 12, then fills in the length. A
// length_delta other than 0 changes only the length field and not the bytes, to make the two
// disagree.
Bytes message(const std::vector<Attr>& attrs, int length_delta = 0, uint16_t type = 0x0101) {
  Bytes b = {static_cast<uint8_t>(type >> 8),
             static_cast<uint8_t>(type),
             0,
             0,
             0x21,
             0x12,
             0xa4,
             0x42,
             1,
             2,
             3,
             4,
             5,
             6,
             7,
             8,
             9,
             10,
             11,
             12};
  for (const Attr& a : attrs) {
    b.push_back(static_cast<uint8_t>(a.type >> 8));
    b.push_back(static_cast<uint8_t>(a.type));
    // The length field of an attribute holds the size without padding.
    b.push_back(static_cast<uint8_t>(a.value.size() >> 8));
    b.push_back(static_cast<uint8_t>(a.value.size()));
    b.insert(b.end(), a.value.begin(), a.value.end());
    // A 5-byte value gets (4 - 1) % 4 = 3 bytes. The outer % 4 turns the 4 that a full 4-byte
    // value would give into 0.
    const size_t pad = a.pad == SIZE_MAX ? (4 - a.value.size() % 4) % 4 : a.pad;
    b.insert(b.end(), pad, 0);
  }
  // The length excludes the 20-byte header. A negative delta also works, because the unsigned
  // addition wraps around.
  const size_t len = b.size() - 20 + static_cast<size_t>(length_delta);
  b[2] = static_cast<uint8_t>(len >> 8);
  b[3] = static_cast<uint8_t>(len);
  return b;
}

// Builds the 8-byte IPv4 value of an address attribute. It applies no XOR, so for XOR-ed
// attributes the caller passes port and address as they stand on the wire.
Bytes addr(uint8_t family, uint16_t port, uint32_t a) {
  return {0,
          family,
          static_cast<uint8_t>(port >> 8),
          static_cast<uint8_t>(port),
          static_cast<uint8_t>(a >> 24),
          static_cast<uint8_t>(a >> 16),
          static_cast<uint8_t>(a >> 8),
          static_cast<uint8_t>(a)};
}

struct ParseCase {
  // Printed when a case fails, as all cases run through the same check.
  const char* name;
  Bytes bytes;
  bool valid;
};

TEST(StunParse, LengthAndTypeRules) {
  // The length field says 0, but 21 bytes are passed.
  Bytes longer = message({});
  longer.push_back(0);
  // The length field says 8, but after pop_back only 7 bytes follow the header.
  Bytes shorter = message({{0x0024, {0, 0, 0, 1}}});
  shorter.pop_back();
  Bytes nineteen = message({});
  nineteen.pop_back();
  // Many cases come in pairs around a limit: a username may have 255 bytes, and an error code 131,
  // which is 4 fixed bytes plus 127 of reason. Unknown types from 0x8000 up are skipped, while the
  // lower type 0x0030 rejects the message. In the padding case a 5-byte value needs 8 bytes, but
  // the message ends after 5.
  const std::vector<ParseCase> cases = {
      {"empty response", message({}), true},
      {"19 bytes", nineteen, false},
      {"datagram one byte longer than length", longer, false},
      {"datagram one byte shorter than length", shorter, false},
      {"length field one more", message({{0x0024, {0, 0, 0, 1}}}, 1), false},
      {"optional unknown 0x8001 skipped", message({{0x8001, {1, 2, 3}}}), true},
      {"required unknown 0x0030 rejects", message({{0x0030, {1, 2, 3, 4}}}), false},
      {"ignored 0x0021 accepted", message({{0x0021, {1, 2, 3, 4}}}), true},
      {"padding past the end", message({{0x0006, {'a', 'b', 'c', 'd', 'e'}, 0}}), false},
      {"address family 2", message({{0x0001, addr(2, 1, 1)}}), false},
      {"address length 12", message({{0x0001, Bytes(12, 0)}}), false},
      {"xor address family 1", message({{0x8020, addr(1, 1, 1)}}), true},
      {"username 255", message({{0x0006, Bytes(255, 'u')}}), true},
      {"username 256", message({{0x0006, Bytes(256, 'u')}}), false},
      {"error code 3 bytes", message({{0x0009, {0, 0, 4}}}), false},
      {"error code 131 bytes", message({{0x0009, Bytes(131, 'r')}}), true},
      {"error code 132 bytes", message({{0x0009, Bytes(132, 'r')}}), false},
      {"unknown-attributes 2 bytes", message({{0x000A, {0, 1}}}), false},
      {"unknown-attributes 4 bytes", message({{0x000A, {0, 1, 0, 2}}}), true},
      {"channel number 0 bytes", message({{0x000C, {}}}), true},
      {"channel number 2 bytes", message({{0x000C, {0, 1}}}), false},
      {"data 1499 bytes", message({{0x0013, Bytes(1499, 7)}}), true},
      {"data 1500 bytes", message({{0x0013, Bytes(1500, 7)}}), false},
      {"priority 3 bytes", message({{0x0024, {0, 0, 1}}}), false},
      {"ice-controlling 4 bytes", message({{0x802A, {0, 0, 0, 1}}}), false},
      {"message-integrity 19 bytes", message({{0x0008, Bytes(19, 1)}}), false},
      {"fingerprint 8 bytes", message({{0x8028, Bytes(8, 1)}}), false},
      {"use-candidate any length", message({{0x0025, {1, 2}}}), true},
  };
  for (const ParseCase& c : cases) {
    stun_msg m;
    EXPECT_EQ(stun_msg_parse(c.bytes.data(), c.bytes.size(), &m), c.valid) << c.name;
  }
  // Two bytes left after the last attribute: not room for an attribute header.
  Bytes cut = message({{0x0024, {0, 0, 0, 1}}});
  cut.push_back(0);
  cut.push_back(0x24);
  // The length is updated to 10, which is 8 for the attribute and 2 for the rest, so it agrees
  // with the datagram and the rejection comes from the two leftover bytes.
  cut[3] = static_cast<uint8_t>(cut.size() - 20);
  stun_msg m;
  EXPECT_FALSE(stun_msg_parse(cut.data(), cut.size(), &m));
}

TEST(StunParse, XorMappedPortA147IsPort8055AndValuesAreStored) {
  // Two attributes carry an address, but only type 0x0020 is XOR-ed: its port 0xA147 reads back as
  // 0x8055, while port 3478 under type 0x0001 comes back unchanged.
  const Bytes b = message({{0x0020, addr(1, 0xA147, 0xE112A643)},
                           {0x0001, addr(1, 3478, 0x0A000001)},
                           {0x0009, {0, 0, 4, 1, 'N', 'o', 'p', 'e'}},
                           {0x000A, {0x00, 0x30, 0x00, 0x31}}});
  stun_msg m;
  ASSERT_TRUE(stun_msg_parse(b.data(), b.size(), &m));
  EXPECT_EQ(m.xor_mapped_addr.port, 0x8055);
  EXPECT_EQ(m.xor_mapped_addr.addr, 0xC0000201u);
  EXPECT_EQ(m.mapped_addr.port, 3478);
  EXPECT_EQ(m.mapped_addr.addr, 0x0A000001u);
  // The code is split into class and number: 4 and 1 stand for 401. The reason text starts after
  // the first four bytes.
  EXPECT_EQ(m.error_code.err_class, 4);
  EXPECT_EQ(m.error_code.number, 1);
  EXPECT_STREQ(m.error_code.reason, "Nope");
  // The 4-byte value holds two 16-bit types, so the count is in types and not in bytes.
  ASSERT_EQ(m.unknown_attrs.count, 2);
  EXPECT_EQ(m.unknown_attrs.types[1], 0x0031);
}

// --- encoder ------------------------------------------------------------------------------------

stun_msg fullRecord() {
  // Starting from zero clears all has_ flags, so the record holds just the attributes switched on
  // below. The tests copy it and change single fields.
  stun_msg m{};
  m.header.msg_type = 0x0111;
  // The header keeps the cookie in network byte order, so it has to be converted here; the
  // attribute values are given in host order.
  m.header.magic_cookie = htonl(kStunMagicCookie);
  for (int i = 0; i < 12; ++i) m.header.tr_id[i] = static_cast<uint8_t>(0xA0 + i);
  m.has_requested_transport = true;
  m.requested_transport[0] = 17;
  m.has_lifetime = true;
  m.lifetime = 600;
  m.has_dont_fragment = true;
  m.has_mapped_addr = true;
  m.mapped_addr = {0, 1, 5000, 0x7F000001};
  m.has_change_request = true;
  m.change_request = 6;
  m.has_username = true;
  m.username = text("alice:bob");
  m.has_error_code = true;
  // Class 4 and number 87 together mean error 487.
  m.error_code.err_class = 4;
  m.error_code.number = 87;
  memcpy(m.error_code.reason, "Role Conflict", 13);
  // The size counts the 13 letters without a terminating zero.
  m.error_code.reason_size = 13;
  m.has_unknown_attrs = true;
  m.unknown_attrs = {{0x0030, 0x0040}, 2};
  m.has_nonce = true;
  m.nonce = text("n0nce");
  m.has_realm = true;
  m.realm = text("zuna.example");
  m.has_xor_mapped_addr = true;
  // The encoder writes this attribute exactly as held, so the record must already contain the
  // XOR-ed values, here port 0xA147. The parser removes the XOR, so a parsed address cannot be
  // compared with this field directly.
  m.xor_mapped_addr = {0, 1, 0x8055 ^ 0x2112, 0xC0000201u ^ kStunMagicCookie};
  m.has_priority = true;
  m.priority = 0x6e0001ff;
  m.has_use_candidate = true;
  m.has_ice_controlling = true;
  m.ice_controlling = 0x0102030405060708ull;
  m.has_software = true;
  m.software = text("zuna");
  // These flags only ask for the two attributes; the encoder computes their contents, and it
  // leaves integrity out when it has no key.
  m.has_message_integrity = true;
  m.has_fingerprint = true;
  return m;
}

TEST(StunEncode, RoundTripWithLongTermIntegrity) {
  const stun_msg m = fullRecord();
  const stun_text pw = text("secret");
  Bytes out(kStunMaxMessageSize);
  const size_t n = stun_msg_encode(&m, out.data(), out.size(), &pw);
  ASSERT_GT(n, 0u);
  out.resize(n);
  // Long-term key: MD5 of username ":" realm ":" password.
  const std::string creds = "alice:bob:zuna.example:secret";
  uint8_t key[16];
  unsigned int key_size = 0;
  ASSERT_EQ(EVP_Digest(creds.data(), creds.size(), key, &key_size, EVP_md5(), nullptr), 1);
  // The key is the 16 raw bytes of the digest, not its hex text.
  expectIntegrityAndFingerprint(out, key, sizeof(key));

  stun_msg b;
  ASSERT_TRUE(stun_msg_parse(out.data(), out.size(), &b));
  EXPECT_EQ(b.header.msg_type, 0x0111);
  EXPECT_EQ(0, memcmp(b.header.tr_id, m.header.tr_id, 12));
  EXPECT_EQ(b.lifetime, 600u);
  EXPECT_TRUE(b.has_dont_fragment);
  EXPECT_EQ(b.requested_transport[0], 17);
  EXPECT_EQ(b.mapped_addr.port, 5000);
  EXPECT_EQ(b.change_request, 6u);
  EXPECT_STREQ(b.username.value, "alice:bob");
  EXPECT_STREQ(b.error_code.reason, "Role Conflict");
  EXPECT_EQ(b.error_code.number, 87);
  EXPECT_EQ(b.unknown_attrs.count, 2);
  EXPECT_EQ(b.unknown_attrs.types[1], 0x0040);
  EXPECT_STREQ(b.nonce.value, "n0nce");
  EXPECT_STREQ(b.realm.value, "zuna.example");
  EXPECT_EQ(b.xor_mapped_addr.port, 0x8055);  // written as held, read back XOR-ed
  EXPECT_EQ(b.xor_mapped_addr.addr, 0xC0000201u);
  EXPECT_EQ(b.priority, 0x6e0001ffu);
  EXPECT_TRUE(b.has_use_candidate);
  EXPECT_EQ(b.ice_controlling, 0x0102030405060708ull);
  EXPECT_STREQ(b.software.value, "zuna");
  EXPECT_TRUE(b.has_message_integrity);
  EXPECT_TRUE(b.has_fingerprint);
}

TEST(StunEncode, IntegrityLeftOutWithoutPasswordOrUsername) {
  stun_msg m = fullRecord();
  // Without FINGERPRINT the integrity attribute would be the last one, so its absence is tested on
  // its own.
  m.has_fingerprint = false;
  Bytes out(kStunMaxMessageSize);
  const stun_text empty = text("");
  // A null password and an empty one must act alike: encoding succeeds and leaves the attribute
  // out, although has_message_integrity is set.
  for (const stun_text* pw : {static_cast<const stun_text*>(nullptr), &empty}) {
    const size_t n = stun_msg_encode(&m, out.data(), out.size(), pw);
    stun_msg b;
    ASSERT_TRUE(stun_msg_parse(out.data(), n, &b));
    EXPECT_FALSE(b.has_message_integrity);
  }
  // Now the password is there and the username is missing, which must also drop the integrity.
  m.has_username = false;
  const stun_text pw = text("secret");
  const size_t n = stun_msg_encode(&m, out.data(), out.size(), &pw);
  stun_msg b;
  ASSERT_TRUE(stun_msg_parse(out.data(), n, &b));
  EXPECT_FALSE(b.has_message_integrity);
}

TEST(StunEncode, RefusesSmallBufferAndOutOfRangeLengths) {
  const stun_msg m = fullRecord();
  const stun_text pw = text("secret");
  Bytes out(kStunMaxMessageSize);
  // Gives the exact size needed, from which the capacities below are derived. A buffer of just n
  // bytes must still work.
  const size_t n = stun_msg_encode(&m, out.data(), out.size(), &pw);
  ASSERT_GT(n, 0u);
  Bytes exact(n);
  EXPECT_EQ(stun_msg_encode(&m, exact.data(), exact.size(), &pw), n);
  // The capacities stop the encoder at different places: before the header is complete, right
  // after it, amid the attributes, before the 8 bytes of FINGERPRINT and one byte short of the
  // end.
  for (size_t cap : {size_t{0}, size_t{19}, size_t{20}, n / 2, n - 8, n - 1}) {
    // The extra byte lies just past the capacity the encoder is told about, so a changed 0xEE
    // reveals a write beyond it.
    Bytes small(cap + 1, 0xEE);
    EXPECT_EQ(stun_msg_encode(&m, small.data(), cap, &pw), 0u) << cap;
    EXPECT_EQ(small[cap], 0xEE) << "wrote past " << cap;
  }
  // Each round starts again from the good record, so only one field is out of range. A size of 0
  // is the refusal in all three.
  stun_msg bad = m;
  bad.username.size = 300;
  EXPECT_EQ(stun_msg_encode(&bad, out.data(), out.size(), &pw), 0u);
  // A reason of 127 bytes is still accepted, as the next test shows, so 128 is the first size
  // refused.
  bad = m;
  bad.error_code.reason_size = 128;
  EXPECT_EQ(stun_msg_encode(&bad, out.data(), out.size(), &pw), 0u);
  bad = m;
  bad.unknown_attrs.count = 3;
  EXPECT_EQ(stun_msg_encode(&bad, out.data(), out.size(), &pw), 0u);
}

TEST(StunEncode, LargestRecordFitsTheUsualBuffer) {
  // Shows that kStunMaxMessageSize, the buffer size used throughout these tests, holds a record
  // with its texts at full length. Raising a text limit means checking that constant again.
  stun_msg m = fullRecord();
  m.username = text(std::string(255, 'u'));
  m.realm = text(std::string(255, 'r'));
  m.nonce = text(std::string(255, 'n'));
  m.software = text(std::string(255, 's'));
  m.error_code.reason_size = 127;
  memset(m.error_code.reason, 'e', 127);
  m.has_response_addr = m.has_source_addr = m.has_changed_addr = m.has_reflected_from = true;
  // ICE-CONTROLLING is already on. A real agent sends only one of the two, but here only the size
  // counts.
  m.has_ice_controlled = true;
  // The password goes only into the key, so its length does not add to the message.
  const stun_text pw = text(std::string(255, 'p'));
  Bytes out(kStunMaxMessageSize);
  const size_t n = stun_msg_encode(&m, out.data(), out.size(), &pw);
  ASSERT_GT(n, 0u);
  stun_msg b;
  EXPECT_TRUE(stun_msg_parse(out.data(), n, &b));
}

// --- Binding requests ---------------------------------------------------------------------------

TEST(StunBinding, ChangeFlagsUsernameAndId) {
  stun_msg m;
  // The two flags ask for another port (2) and another address (4), which together make 6. The
  // last argument becomes the first byte of the transaction id.
  stun_build_binding_request(&m, nullptr, true, true, 11);
  EXPECT_EQ(m.header.msg_type, STUN_BINDING_REQUEST);
  EXPECT_EQ(ntohl(m.header.magic_cookie), kStunMagicCookie);
  EXPECT_EQ(m.header.tr_id[0], 11);
  ASSERT_TRUE(m.has_change_request);
  EXPECT_EQ(m.change_request, 6u);
  EXPECT_FALSE(m.has_username);
  Bytes out(kStunMaxMessageSize);
  const stun_text empty = text("");
  const size_t n = stun_msg_encode(&m, out.data(), out.size(), &empty);
  // Header 20, attribute header 4 and value 4 make 28 bytes. The empty password adds no integrity.
  ASSERT_EQ(n, 28u);
  const Bytes head = {0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin()));
  // The value is written with the high byte first, so the 6 stands in the last byte.
  EXPECT_EQ(out[27], 6);

  struct Case {
    bool port, ip;
    bool present;
    uint32_t value;
  };
  // The same message is built again and again, so the builder has to clear what the previous call
  // left: the first case expects no change request after one with value 6.
  for (const Case& c :
       {Case{false, false, false, 0}, Case{true, false, true, 2}, Case{false, true, true, 4}}) {
    stun_build_binding_request(&m, nullptr, c.port, c.ip, 0);
    EXPECT_EQ(m.has_change_request, c.present);
    EXPECT_EQ(m.change_request, c.value);
  }

  const stun_text user = text("a:b");
  stun_build_binding_request(&m, &user, false, false, 0);
  EXPECT_TRUE(m.has_username);
  EXPECT_STREQ(m.username.value, "a:b");
  // An empty username counts as none, and the one set by the call before must be gone.
  stun_build_binding_request(&m, &empty, false, false, 0);
  EXPECT_FALSE(m.has_username);
}

TEST(StunBinding, TransactionIdsDiffer) {
  stun_msg a;
  stun_msg b;
  stun_build_binding_request(&a, nullptr, false, false, 0);
  stun_build_binding_request(&b, nullptr, false, false, 0);
  // Both calls pass the same id argument, so the difference has to come from the remaining bytes,
  // which the builder varies from call to call.
  EXPECT_NE(0, memcmp(a.header.tr_id, b.header.tr_id, 12));
}

// --- server texts -------------------------------------------------------------------------------

TEST(StunServerText, PortRules) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t port;
  };
  // A port has to lie between 1024 and 65534. A port text that is empty or contains other
  // characters falls back to 3478, while a number out of range is refused and yields 0xffff. A
  // missing host fails even with a good port.
  const Case cases[] = {
      {"127.0.0.1", true, 3478},
      {"127.0.0.1:80", false, 0xffff},
      {"127.0.0.1:34x8", true, 3478},
      {"127.0.0.1:", true, 3478},
      {"127.0.0.1:1024", true, 1024},
      {"127.0.0.1:1023", false, 0xffff},
      {"127.0.0.1:65534", true, 65534},
      {"127.0.0.1:65535", false, 0xffff},
      {"127.0.0.1:99999999999999999999", false, 0xffff},
      {"localhost:5000", true, 5000},
      {":5000", false, 0xffff},
  };
  for (const Case& c : cases) {
    uint32_t a = 0;
    // Starts at a value no case expects, so the port must be written on failure too.
    uint16_t p = 1;
    EXPECT_EQ(stun_parse_server_addr(c.text, &a, &p), c.ok) << c.text;
    EXPECT_EQ(p, c.port) << c.text;
    if (c.ok) {
      // The address is in host byte order, and it is checked only on success.
      EXPECT_EQ(a, 0x7F000001u) << c.text;
    }
  }
  uint32_t a = 0;
  uint16_t p = 0;
  // A text of 2014 characters must be handled without failing. The digits 3479 at its start are
  // not taken as the port.
  const std::string huge = "127.0.0.1:3479" + std::string(2000, 'x');
  EXPECT_TRUE(stun_parse_host_port(huge.c_str(), &a, &p, 9999));
  EXPECT_EQ(p, 9999);  // the port text has letters: default
}

// --- UDP send -----------------------------------------------------------------------------------

TEST(StunSend, ToAddressAndOnConnectedSocket) {
  const int rx = socket(AF_INET, SOCK_DGRAM, 0);
  const int tx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port. getsockname then writes it into sa, which connect
  // uses again further down.
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  socklen_t sl = sizeof(sa);
  ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&sa), &sl), 0);
  const uint16_t port = ntohs(sa.sin_port);

  stun_msg m;
  stun_build_binding_request(&m, nullptr, false, false, 0);
  uint8_t buf[kStunMaxMessageSize];
  const size_t n = stun_msg_encode(&m, buf, sizeof(buf), nullptr);
  // Two refusals come first: an invalid socket, and address 0 together with a port while the
  // socket is not connected. Neither may send anything, or the count of datagrams received below
  // would be off.
  EXPECT_FALSE(stun_send_udp(-1, buf, n, 0x7F000001, port));
  EXPECT_FALSE(stun_send_udp(tx, buf, n, 0, port));
  ASSERT_TRUE(stun_send_udp(tx, buf, n, 0x7F000001, port));
  ASSERT_EQ(connect(tx, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  // Address 0 and port 0 together mean to send to the peer of the connected socket, so connect has
  // to come before this call.
  ASSERT_TRUE(stun_send_udp(tx, buf, n, 0, 0));
  // Exactly two sends succeeded. A third recv would block, and both datagrams carry the same id
  // because they come from the same buffer.
  for (int i = 0; i < 2; ++i) {
    uint8_t in[kStunMaxMessageSize];
    const ssize_t got = recv(rx, in, sizeof(in), 0);  // blocking: both datagrams were sent
    ASSERT_EQ(got, static_cast<ssize_t>(n));
    stun_msg r;
    ASSERT_TRUE(stun_msg_parse(in, static_cast<size_t>(got), &r));
    EXPECT_EQ(0, memcmp(r.header.tr_id, m.header.tr_id, 12));
  }
  close(rx);
  close(tx);
}

}  // namespace
