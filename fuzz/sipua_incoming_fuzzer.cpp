// Feeds arbitrary datagrams to the user agent's incoming-message path (parse, transaction match,
// dialog dispatch and the answers it builds), with a fresh context per input. Build:
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DZUNA_BUILD_FUZZ=ON -DZUNA_BUILD_TESTS=OFF \
//     -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined
//   build/fuzz/fuzz/sipua_incoming_fuzzer -max_total_time=60 fuzz/sipua_corpus
#include <cstddef>
#include <cstdint>
#include <string>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    sipua_rtp_set_log_mask(0);
    return true;
  }();
  (void)quiet;
  if (sipua_context_init() != 0) return 0;
  std::string datagram(reinterpret_cast<const char *>(data), size);
  // Twice: the second copy meets the transaction or dialog the first one created.
  _sipua_handle_incoming_message(datagram.c_str(), datagram.size(), -1, "127.0.0.1", 5060);
  _sipua_handle_incoming_message(datagram.c_str(), datagram.size(), -1, "127.0.0.1", 5060);
  sipua_context_quit();
  return 0;
}
