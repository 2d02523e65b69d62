// STUN message parsing and encoding, MESSAGE-INTEGRITY and FINGERPRINT.
#include "kwvoip/rtp/stun.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <cstring>

namespace {

// Converts STUN messages between wire bytes and the stun_msg record. Parsing checks the header,
// then walks the list of type, length and value, and readAttr stores a value and raises its
// presence flag. Encoding goes the other way: a Writer appends flagged attributes in a fixed order
// and remembers a failed put, so most room checks collapse into one test at the end. Integrity and
// fingerprint come last because they are computed over the bytes already written, with the header
// length raised beforehand to count the attribute about to follow.
constexpr size_t kHeaderSize = 20;
constexpr uint32_t kFingerprintXor = 0x5354554Eu;

uint16_t rd16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t rd32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint64_t rd64(const uint8_t* p) {
  return (static_cast<uint64_t>(rd32(p)) << 32) | rd32(p + 4);
}

// Rounds up to a multiple of four, the STUN attribute alignment: 5 gives 8, 8 stays 8. Working in
// size_t lets a 16-bit length of 65535 become 65536 without wrapping.
size_t padded(size_t n) {
  return (n + 3) & ~static_cast<size_t>(3);
}

// Address value: length 8 and family 1 (IPv4), else the message fails.
bool readAddr(const uint8_t* v, uint16_t len, stun_addr4* out) {
  if (len != 8 || v[1] != 1) return false;
  out->pad = v[0];
  out->family = v[1];
  out->port = rd16(v + 2);
  out->addr = rd32(v + 4);
  return true;
}

bool readText(const uint8_t* v, uint16_t len, stun_text* out) {
  // The limit of 255 leaves the last byte of value[256] for the terminating zero.
  if (len > 255) return false;
  memcpy(out->value, v, len);
  out->value[len] = '\0';
  out->size = len;
  return true;
}

// Stores one attribute; false when its length breaks the attribute's rule or the type is
// comprehension-required and unknown.
bool readAttr(uint16_t type, const uint8_t* v, uint16_t len, stun_msg* m) {
  switch (type) {
    case 0x0001:
      // The assignment doubles as the result, so a malformed address leaves the flag false and
      // fails the message. A repeated attribute overwrites the earlier value.
      return m->has_mapped_addr = readAddr(v, len, &m->mapped_addr);
    case 0x0002:
      return m->has_response_addr = readAddr(v, len, &m->response_addr);
    case 0x0003:
      if (len != 4) return false;
      m->change_request = rd32(v);
      return m->has_change_request = true;
    case 0x0004:
      return m->has_source_addr = readAddr(v, len, &m->source_addr);
    case 0x0005:
      return m->has_changed_addr = readAddr(v, len, &m->changed_addr);
    case 0x0006:
      return m->has_username = readText(v, len, &m->username);
    case 0x0007:
      return m->has_password = readText(v, len, &m->password);
    case 0x0008:
      if (len != 20) return false;
      memcpy(m->message_integrity, v, 20);
      return m->has_message_integrity = true;
    case 0x0009: {
      // Four fixed bytes come before the reason text. 131 is 4 + 127, which leaves room for the
      // terminating zero in reason[128].
      if (len < 4 || len > 131) return false;
      m->error_code.reserved = rd16(v);
      m->error_code.err_class = v[2];
      m->error_code.number = v[3];
      const uint16_t n = static_cast<uint16_t>(len - 4);
      memcpy(m->error_code.reason, v + 4, n);
      m->error_code.reason[n] = '\0';
      m->error_code.reason_size = n;
      return m->has_error_code = true;
    }
    case 0x000A:
      // Takes an empty list or exactly two types, the capacity of types[2]: length 4 gives count
      // 2, while length 2 fails the message.
      if (len != 0 && len != 4) return false;
      m->unknown_attrs.count = static_cast<uint16_t>(len / 2);
      for (uint16_t i = 0; i < m->unknown_attrs.count; ++i)
        m->unknown_attrs.types[i] = rd16(v + 2 * i);
      return m->has_unknown_attrs = true;
    case 0x000B:
      return m->has_reflected_from = readAddr(v, len, &m->reflected_from);
    case 0x000C:
      if (len != 0 && len != 4) return false;
      // An empty value still raises the flag; number and rffu then stay zero from the memset in
      // stun_msg_parse.
      if (len == 4) {
        m->channel_number.number = rd16(v);
        m->channel_number.rffu = rd16(v + 2);
      }
      return m->has_channel_number = true;
    case 0x000D:
      if (len != 4) return false;
      m->lifetime = rd32(v);
      return m->has_lifetime = true;
    case 0x0012:
      return m->has_peer_addr = readAddr(v, len, &m->peer_addr);
    case 0x0013:
      // A longer value fails the message instead of being cut, so data.size is the exact length
      // received.
      if (len > sizeof(m->data.value)) return false;
      memcpy(m->data.value, v, len);
      m->data.size = len;
      return m->has_data = true;
    case 0x0014:
      return m->has_realm = readText(v, len, &m->realm);
    case 0x0015:
      return m->has_nonce = readText(v, len, &m->nonce);
    case 0x0016:
      return m->has_relay_addr = readAddr(v, len, &m->relay_addr);
    case 0x0019:
      if (len != 4) return false;
      memcpy(m->requested_transport, v, 4);
      return m->has_requested_transport = true;
    case 0x001A:
      return m->has_dont_fragment = true;
    case 0x0020:
    case 0x8020:
      if (!readAddr(v, len, &m->xor_mapped_addr)) return false;
      // The port is masked with the upper half of the cookie, 0x2112, and the address with the
      // whole of it. A wire port of 0x2C84 becomes 0x0D96, which is 3478.
      m->xor_mapped_addr.port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
      m->xor_mapped_addr.addr ^= kStunMagicCookie;
      return m->has_xor_mapped_addr = true;
    case 0x0022:
      if (len != 8) return false;
      m->reservation_token = rd64(v);
      return m->has_reservation_token = true;
    case 0x0024:
      if (len != 4) return false;
      m->priority = rd32(v);
      return m->has_priority = true;
    case 0x0025:
      return m->has_use_candidate = true;
    case 0x8022:
      return m->has_software = readText(v, len, &m->software);
    case 0x8028:
      if (len != 4) return false;
      m->fingerprint = rd32(v);
      return m->has_fingerprint = true;
    case 0x8029:
      if (len != 8) return false;
      m->ice_controlled = rd64(v);
      return m->has_ice_controlled = true;
    case 0x802A:
      if (len != 8) return false;
      m->ice_controlling = rd64(v);
      return m->has_ice_controlling = true;
    // These types are accepted without being stored. Without the cases they would reach the
    // default and fail the message, being below 0x8000.
    case 0x0010:
    case 0x0018:
    case 0x0021:
    case 0x0050:
      return true;
    default:
      // An unknown 0x8023 is skipped and parsing goes on, while an unknown 0x0026 rejects the
      // whole message.
      return type >= 0x8000;
  }
}

// Bounded writer: every put checks the room first and latches a failure.
class Writer {
 public:
  Writer(uint8_t* buf, size_t cap) : buf_(buf), cap_(cap) {}
  bool ok() const { return ok_; }
  size_t size() const { return pos_; }
  uint8_t* data() { return buf_; }

  void u8(uint8_t v) { bytes(&v, 1); }
  void u16(uint16_t v) {
    // Shifting the bytes out gives network order whatever the host's byte order; u32 and u64 build
    // on this by writing their upper half first.
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
  }
  void bytes(const void* p, size_t n) {
    // pos_ never exceeds cap_, so the subtraction cannot wrap. A put that does not fit writes
    // nothing, and later puts are refused too, even ones that would fit.
    if (!ok_ || n > cap_ - pos_) {
      ok_ = false;
      return;
    }
    // memcpy needs valid pointers even for zero bytes, so an empty put skips it.
    if (n != 0) memcpy(buf_ + pos_, p, n);
    pos_ += n;
  }
  void pad() {
    static const uint8_t zeros[3] = {0, 0, 0};
    // Alignment is counted from the start of the message. That matches the value's own padding
    // because the 20-byte header and the 4-byte attribute headers are multiples of four: position
    // 27 gets one zero, position 28 none.
    bytes(zeros, padded(pos_) - pos_);
  }
  void fail() { ok_ = false; }
  // The header's length field: bytes after the header plus what is still to come.
  void setLength(size_t extra) {
    if (!ok_) return;
    // Needs the header already written, or the subtraction would wrap; stun_msg_encode writes it
    // first. With 60 bytes written and 24 to come the field becomes 64.
    const size_t len = pos_ - kHeaderSize + extra;
    if (len > 0xFFFF) {
      ok_ = false;
      return;
    }
    buf_[2] = static_cast<uint8_t>(len >> 8);
    buf_[3] = static_cast<uint8_t>(len);
  }

 private:
  uint8_t* buf_;
  size_t cap_;
  size_t pos_ = 0;
  bool ok_ = true;
};

void putAddr(Writer& w, uint16_t type, const stun_addr4& a) {
  w.u16(type);
  w.u16(8);
  w.u8(a.pad);
  // The family is written as IPv4 whatever a.family holds, so callers may leave that field unset.
  w.u8(1);
  w.u16(a.port);
  w.u32(a.addr);
}

void putText(Writer& w, uint16_t type, const stun_text& t) {
  if (t.size > 255) {
    w.fail();
    return;
  }
  w.u16(type);
  // The length field carries the size without padding: a 5-byte text is announced as 5 and
  // followed by three zeros.
  w.u16(t.size);
  w.bytes(t.value, t.size);
  w.pad();
}

// Long-term credential: MD5(username ":" realm ":" password); short-term: the password.
void integrity(Writer& w, const stun_msg& m, const stun_text& password) {
  uint8_t key[256];
  size_t key_size = 0;
  uint8_t md5[MD5_DIGEST_LENGTH];
  // The presence of REALM selects the long-term key, so a record that carries a realm gets a
  // different digest from the same password.
  if (m.has_realm) {
    if (m.realm.size > 255) {
      w.fail();
      return;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int n = 0;
    // The chain stops at the first failing step, and then the message is given up instead of being
    // signed with an incomplete key.
    bool done = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
                EVP_DigestUpdate(ctx, m.username.value, m.username.size) == 1 &&
                EVP_DigestUpdate(ctx, ":", 1) == 1 &&
                EVP_DigestUpdate(ctx, m.realm.value, m.realm.size) == 1 &&
                EVP_DigestUpdate(ctx, ":", 1) == 1 &&
                EVP_DigestUpdate(ctx, password.value, password.size) == 1 &&
                EVP_DigestFinal_ex(ctx, md5, &n) == 1;
    // Runs on success and failure alike; freeing a null context is allowed.
    EVP_MD_CTX_free(ctx);
    if (!done) {
      w.fail();
      return;
    }
    memcpy(key, md5, sizeof(md5));
    key_size = sizeof(md5);
  } else {
    // The caller has checked that the password holds 1 to 255 bytes, so it fits key[256].
    memcpy(key, password.value, password.size);
    key_size = password.size;
  }
  // 24 is the 4-byte attribute header plus the 20-byte digest. The length must count this
  // attribute before the HMAC is taken, although the digest covers only the bytes ahead of it; a
  // receiver computes it the same way.
  w.setLength(24);
  if (!w.ok()) return;
  uint8_t mac[20];
  stun_compute_hmac(key, key_size, w.data(), w.size(), mac);
  w.u16(0x0008);
  w.u16(20);
  w.bytes(mac, 20);
}

}  // namespace

bool stun_msg_parse(const uint8_t* bytes, size_t size, stun_msg* msg) {
  memset(msg, 0, sizeof(*msg));
  if (bytes == nullptr || size < kHeaderSize) return false;
  msg->header.msg_type = rd16(bytes);
  msg->header.msg_len = rd16(bytes + 2);
  // Copied as raw bytes, so the field keeps network order, unlike the two host-order fields before
  // it.
  memcpy(&msg->header.magic_cookie, bytes + 4, 4);
  memcpy(msg->header.tr_id, bytes + 8, 12);
  // The datagram must hold exactly one message: a msg_len of 8 requires 28 bytes, and both
  // truncated and trailing data fail.
  if (static_cast<size_t>(msg->header.msg_len) + kHeaderSize != size) return false;
  size_t pos = kHeaderSize;
  while (pos < size) {
    if (size - pos < 4) return false;
    const uint16_t type = rd16(bytes + pos);
    const uint16_t len = rd16(bytes + pos + 2);
    pos += 4;
    // Checks the padded length, which covers the value as well, so readAttr stays inside the
    // buffer and pos cannot run past size. The last attribute needs its padding too.
    if (padded(len) > size - pos) return false;
    if (!readAttr(type, bytes + pos, len, msg)) return false;
    pos += padded(len);
  }
  return true;
}

size_t stun_msg_encode(const stun_msg* msg, uint8_t* buffer, size_t buffer_size,
                       const stun_text* password) {
  if (msg == nullptr || buffer == nullptr) return 0;
  const stun_msg& m = *msg;
  Writer w(buffer, buffer_size);
  w.u16(m.header.msg_type);
  // Placeholder for the length, which setLength fills in once the size is known.
  w.u16(0);
  w.bytes(&m.header.magic_cookie, 4);
  w.bytes(m.header.tr_id, 12);

  if (m.has_requested_transport) {
    w.u16(0x0019);
    w.u16(4);
    w.bytes(m.requested_transport, 4);
  }
  if (m.has_lifetime) {
    w.u16(0x000D);
    w.u16(4);
    w.u32(m.lifetime);
  }
  if (m.has_dont_fragment) {
    w.u16(0x001A);
    w.u16(0);
  }
  if (m.has_mapped_addr) putAddr(w, 0x0001, m.mapped_addr);
  if (m.has_response_addr) putAddr(w, 0x0002, m.response_addr);
  if (m.has_change_request) {
    w.u16(0x0003);
    w.u16(4);
    w.u32(m.change_request);
  }
  if (m.has_source_addr) putAddr(w, 0x0004, m.source_addr);
  if (m.has_changed_addr) putAddr(w, 0x0005, m.changed_addr);
  if (m.has_username) putText(w, 0x0006, m.username);
  if (m.has_error_code) {
    // Checked ahead of the copy, since the Writer bounds only the destination and not the read
    // from reason.
    if (m.error_code.reason_size > 127) return 0;
    w.u16(0x0009);
    w.u16(static_cast<uint16_t>(m.error_code.reason_size + 4));
    w.u16(m.error_code.reserved);
    w.u8(m.error_code.err_class);
    w.u8(m.error_code.number);
    w.bytes(m.error_code.reason, m.error_code.reason_size);
    w.pad();
  }
  if (m.has_unknown_attrs) {
    if (m.unknown_attrs.count > 2) return 0;
    w.u16(0x000A);
    w.u16(static_cast<uint16_t>(2 * m.unknown_attrs.count));
    for (uint16_t i = 0; i < m.unknown_attrs.count; ++i) w.u16(m.unknown_attrs.types[i]);
    // Only a count of 1 needs filling: two value bytes are followed by two zeros.
    w.pad();
  }
  if (m.has_reflected_from) putAddr(w, 0x000B, m.reflected_from);
  if (m.has_nonce) putText(w, 0x0015, m.nonce);
  if (m.has_realm) putText(w, 0x0014, m.realm);
  if (m.has_xor_mapped_addr) putAddr(w, 0x0020, m.xor_mapped_addr);
  if (m.has_priority) {
    w.u16(0x0024);
    w.u16(4);
    w.u32(m.priority);
  }
  if (m.has_use_candidate) {
    w.u16(0x0025);
    w.u16(0);
  }
  if (m.has_ice_controlled) {
    w.u16(0x8029);
    w.u16(8);
    w.u64(m.ice_controlled);
  }
  if (m.has_ice_controlling) {
    w.u16(0x802A);
    w.u16(8);
    w.u64(m.ice_controlling);
  }
  if (m.has_software) putText(w, 0x8022, m.software);
  // The record's own digest bytes are not used; the flag asks for a newly computed one. It covers
  // the attributes written so far, so a new attribute that needs protection belongs above this
  // step.
  if (m.has_message_integrity && m.has_username && password != nullptr && password->size != 0) {
    if (password->size > 255) return 0;
    integrity(w, m, *password);
  }
  if (m.has_fingerprint) {
    // 8 is this attribute's header and value. The CRC covers the header with that final length, so
    // the field has to be set first, and nothing may be appended after the fingerprint.
    w.setLength(8);
    if (!w.ok()) return 0;
    const uint32_t crc = stun_crc32(w.data(), w.size()) ^ kFingerprintXor;
    w.u16(0x8028);
    w.u16(4);
    w.u32(crc);
  }
  // Sets the final length when neither integrity nor fingerprint was added; after either of them
  // it writes the same value again.
  w.setLength(0);
  return w.ok() ? w.size() : 0;
}

void stun_compute_hmac(const uint8_t* key, size_t key_size, const uint8_t* bytes, size_t size,
                       uint8_t out[20]) {
  unsigned int n = 20;
  static const uint8_t empty = 0;
  // Empty input is passed as a pointer to a static byte, so HMAC gets a non-null address along
  // with the zero length.
  if (HMAC(EVP_sha1(), key_size != 0 ? key : &empty, static_cast<int>(key_size),
           size != 0 ? bytes : &empty, size, out, &n) == nullptr) {
    memset(out, 0, 20);
  }
}

uint32_t stun_crc32(const uint8_t* bytes, size_t size) {
  // Built once on the first call; initialisation of a function-level static is thread-safe in C++.
  static const auto table = [] {
    struct T {
      uint32_t v[256];
    } t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Reflected form of the CRC: bits leave at the low end, and the polynomial is applied when
      // the bit shifted out was 1.
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t.v[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  // Each byte selects the table entry that replaces eight single-bit steps. The text "123456789"
  // gives 0xCBF43926, and empty input gives 0.
  for (size_t i = 0; i < size; ++i) crc = table.v[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}
