// STUN message codec (RFC 5389 with the RFC 3489, ICE and TURN attributes), Binding requests,
// server texts and a UDP send. Stateless apart from the random source; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kStunMagicCookie = 0x2112A442u;
inline constexpr uint16_t kStunDefaultPort = 3478;
// Callers give the encoder this much room: more than the largest message a record describes.
inline constexpr size_t kStunMaxMessageSize = 2048;

enum : uint16_t {
  STUN_BINDING_REQUEST = 0x0001,
  STUN_BINDING_SUCCESS = 0x0101,
  STUN_BINDING_ERROR = 0x0111,
};

// An IPv4 address value; port and address in host byte order.
struct stun_addr4 {
  uint8_t pad;
  uint8_t family;  // 1 = IPv4
  uint16_t port;
  uint32_t addr;
};

// A text value: up to 255 bytes plus a terminating zero.
struct stun_text {
  char value[256];
  uint16_t size;
};

struct stun_error_code {
  uint16_t reserved;
  uint8_t err_class;
  uint8_t number;
  char reason[128];  // up to 127 bytes plus a terminating zero
  uint16_t reason_size;
};

struct stun_unknown_attrs {
  uint16_t types[2];
  uint16_t count;  // 0 to 2
};

struct stun_channel_number {
  uint16_t number;
  uint16_t rffu;
};

struct stun_data {
  uint8_t value[1499];
  uint16_t size;
};

struct stun_header {
  uint16_t msg_type;      // host order
  uint16_t msg_len;       // host order: bytes after the header
  uint32_t magic_cookie;  // as on the wire (network order)
  uint8_t tr_id[12];
};

// One STUN message: the header and, per attribute, a presence flag and its value.
struct stun_msg {
  stun_header header;

  bool has_mapped_addr, has_response_addr, has_change_request, has_source_addr, has_changed_addr;
  bool has_username, has_password, has_message_integrity, has_error_code, has_unknown_attrs;
  bool has_reflected_from, has_channel_number, has_lifetime, has_peer_addr, has_data;
  bool has_realm, has_nonce, has_relay_addr, has_requested_transport, has_dont_fragment;
  bool has_xor_mapped_addr, has_reservation_token, has_priority, has_use_candidate;
  bool has_software, has_fingerprint, has_ice_controlled, has_ice_controlling;

  stun_addr4 mapped_addr, response_addr, source_addr, changed_addr, reflected_from;
  stun_addr4 peer_addr, relay_addr, xor_mapped_addr;
  uint32_t change_request;  // 4 change IP, 2 change port
  stun_text username, password, realm, nonce, software;
  uint8_t message_integrity[20];
  stun_error_code error_code;
  stun_unknown_attrs unknown_attrs;
  stun_channel_number channel_number;
  uint32_t lifetime;
  stun_data data;
  uint8_t requested_transport[4];
  uint64_t reservation_token;
  uint32_t priority;
  uint32_t fingerprint;
  uint64_t ice_controlled;   // tie-breaker
  uint64_t ice_controlling;  // tie-breaker
};

enum : uint32_t { STUN_CHANGE_PORT = 2, STUN_CHANGE_IP = 4 };

// True when the bytes form a valid message; the record is cleared first and may be partly filled
// on failure. XOR-MAPPED-ADDRESS is stored un-XOR-ed.
[[nodiscard]] bool stun_msg_parse(const uint8_t* bytes, size_t size, stun_msg* msg);

// Writes the message; XOR-MAPPED-ADDRESS is written as held (callers XOR it). MESSAGE-INTEGRITY
// is written only with USERNAME and a non-empty password. Returns the size, or 0 when the record
// holds an out-of-range length or the message would not fit the buffer.
[[nodiscard]] size_t stun_msg_encode(const stun_msg* msg, uint8_t* buffer, size_t buffer_size,
                                     const stun_text* password);

// Clears the record and fills a Binding request with a fresh random transaction id; a non-zero
// id replaces its first byte.
void stun_build_binding_request(stun_msg* msg, const stun_text* username, bool change_port,
                                bool change_ip, uint8_t id);

// Unpredictable 32-bit words from the kernel's generator (transaction ids, tie-breakers).
uint32_t stun_random();

// host[:port] with the default port 3478; on failure the port becomes 0xffff.
[[nodiscard]] bool stun_parse_server_addr(const char* text, uint32_t* addr, uint16_t* port);
// host[:port]: a port below 1024 or of 65535 and above fails; a port that is not a plain number
// gives the default. The first IPv4 address of the host (host order) is stored.
[[nodiscard]] bool stun_parse_host_port(const char* text, uint32_t* addr, uint16_t* port,
                                        uint16_t default_port);

// True when the whole message went out: to addr:port (host order), or with port 0 on the
// connected socket.
[[nodiscard]] bool stun_send_udp(int fd, const uint8_t* bytes, size_t size, uint32_t addr,
                                 uint16_t port);

// HMAC-SHA1 of the bytes under the key (the MESSAGE-INTEGRITY value).
void stun_compute_hmac(const uint8_t* key, size_t key_size, const uint8_t* bytes, size_t size,
                       uint8_t out[20]);
// CRC-32 of IEEE 802.3 as used by FINGERPRINT (before its XOR with 0x5354554E).
uint32_t stun_crc32(const uint8_t* bytes, size_t size);
