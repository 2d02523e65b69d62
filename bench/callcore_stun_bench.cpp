// One STUN Binding success response (XOR-MAPPED-ADDRESS, SOFTWARE, FINGERPRINT): our parser beside
// libnice's buffer validation and XOR-MAPPED-ADDRESS look-up on the same bytes, in the same run.
//
// Run: build/release/bench/callcore_stun_bench
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stun/stunmessage.h>

#include <cstring>
#include <vector>

#include "kwvoip/rtp/stun.h"

namespace {

// Encodes the single message that both benchmarks parse, so their timings compare the same bytes.
// The transaction id is fixed (1, 8, 15, ...), which keeps the input identical from run to run.
std::vector<uint8_t> BindingResponse() {
  stun_msg m{};
  m.header.msg_type = STUN_BINDING_SUCCESS;
  m.header.magic_cookie = htonl(kStunMagicCookie);
  for (int i = 0; i < 12; ++i) m.header.tr_id[i] = static_cast<uint8_t>(i * 7 + 1);
  m.has_xor_mapped_addr = true;
  m.xor_mapped_addr.family = 1;
  // Port and address go in already XORed with the magic cookie: 40000 is 0x9C40, and 0x9C40 ^
  // 0x2112 gives 0xBD52. The checks after each loop expect the plain 40000 back.
  m.xor_mapped_addr.port = static_cast<uint16_t>(40000 ^ (kStunMagicCookie >> 16));
  m.xor_mapped_addr.addr = 0xCB00710Au ^ kStunMagicCookie;
  m.has_software = true;
  std::strcpy(m.software.value, "zuna bench");
  // Length of the text without its terminating zero.
  m.software.size = 10;
  m.has_fingerprint = true;
  std::vector<uint8_t> out(kStunMaxMessageSize);
  size_t n = stun_msg_encode(&m, out.data(), out.size(), nullptr);
  // Trims to the encoded length, because the libnice check requires the validated length to equal
  // the vector's size.
  out.resize(n);
  return out;
}

void BM_StunMsgParse(benchmark::State& state) {
  std::vector<uint8_t> bytes = BindingResponse();
  stun_msg msg;
  for (auto _ : state) {
    bool ok = stun_msg_parse(bytes.data(), bytes.size(), &msg);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(msg.xor_mapped_addr.addr);
  }
  // Checked once outside the timed loop, so a failed parse is reported without adding to the
  // measurement.
  if (!stun_msg_parse(bytes.data(), bytes.size(), &msg) || msg.xor_mapped_addr.port != 40000)
    state.SkipWithError("our parser did not read the response");
}

void BM_LibniceValidateAndXorAddress(benchmark::State& state) {
  std::vector<uint8_t> bytes = BindingResponse();
  for (auto _ : state) {
    int len = stun_message_validate_buffer_length(bytes.data(), bytes.size(), true);
    // Only the buffer and its length are set; with no agent involved, libnice does not verify
    // FINGERPRINT here.
    StunMessage msg{};
    msg.buffer = bytes.data();
    msg.buffer_len = bytes.size();
    sockaddr_storage addr;
    // Reset on each pass because the look-up takes the capacity in and writes the address length
    // back.
    socklen_t addrlen = sizeof addr;
    StunMessageReturn rc = stun_message_find_xor_addr(&msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &addr, &addrlen);
    benchmark::DoNotOptimize(len);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(addr);
  }
  StunMessage msg{};
  msg.buffer = bytes.data();
  msg.buffer_len = bytes.size();
  sockaddr_storage addr;
  socklen_t addrlen = sizeof addr;
  // The order matters: the port is read, in network byte order, only once the look-up has filled
  // addr.
  if (stun_message_validate_buffer_length(bytes.data(), bytes.size(), true) != static_cast<int>(bytes.size()) ||
      stun_message_find_xor_addr(&msg, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, &addr, &addrlen) != STUN_MESSAGE_RETURN_SUCCESS ||
      ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port) != 40000)
    state.SkipWithError("libnice did not read the response");
}

}  // namespace

BENCHMARK(BM_StunMsgParse);
BENCHMARK(BM_LibniceValidateAndXorAddress);

BENCHMARK_MAIN();
