// libFuzzer target: the SDP ICE line reader and what is built from its result.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/pj_helper.h"

namespace {
void Quiet(int, const char*, int) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    pjhelper_set_log_callback(&Quiet);
    pjhelper_init(3);
    return true;
  }();
  (void)started;
  // The raw reader, bounded by the length (the text need not end in a zero).
  ICERemoteInfo info;
  const bool ok = ice_interface_set_remote_candidate(reinterpret_cast<const char*>(data),
                                                     static_cast<int>(size), &info);
  if (ok && (info.cand_cnt == 0 || info.cand_cnt > ICE_MAX_REMOTE_CANDS)) __builtin_trap();
  if (ok && (strnlen(info.ufrag, sizeof(info.ufrag)) == sizeof(info.ufrag) ||
             strnlen(info.pwd, sizeof(info.pwd)) == sizeof(info.pwd)))
    __builtin_trap();

  // The description path the call engine takes, and a write back into SDP lines.
  const std::string text(reinterpret_cast<const char*>(data), size);
  ICEDesc* desc = nullptr;
  if (ParseSdp(text.c_str(), &desc)) {
    char lines[4098];
    ICEDescToSdp(desc, lines, sizeof(lines));
    char plain[8192];
    ICEDescToText(desc, plain, sizeof(plain));
    char addr[128];
    uint16_t p1 = 0, p2 = 0;
    GetICESrflxAddr(desc, addr, sizeof(addr), &p1, &p2);
    ICEDesc* copy = nullptr;
    CloneICEDesc(desc, &copy);
    DeleteICEDesc(copy);
    DeleteICEDesc(desc);
  }
  return 0;
}
