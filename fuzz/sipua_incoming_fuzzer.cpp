// Feeds arbitrary datagrams to the user agent's incoming-message path (parse, transaction match,
// dialog dispatch and the answers it builds), with a fresh context per input. Run it with
//   scripts/fuzz.sh 60 sipua_incoming_fuzzer
// (inputs under fuzz/corpus/sipua_incoming_fuzzer/, replayed by the asan tests).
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
