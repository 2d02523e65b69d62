// DNS answers to ENUM NAPTR queries: every URI the parser hands out is a closed text of the
// answer's bytes, without a header part, and at most 10 come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kwvoip/core/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  tovo_enum_result* res = nullptr;
  int n = tovo_voip_enum_parse_answer(data, static_cast<int>(size), &res);
  if (n < 0) {
    if (res != nullptr) abort();
    return 0;
  }
  if (res == nullptr || n < 1 || n > TOVO_ENUM_MAX_RESULTS) abort();
  for (int i = 0; i < TOVO_ENUM_MAX_RESULTS; ++i) {
    const char* uri = res->sip_address[i];
    if ((i < n) != (uri != nullptr)) abort();
    if (uri != nullptr && (strncmp(uri, "sip:", 4) != 0 || strchr(uri, '?') != nullptr || strchr(uri, '!') != nullptr))
      abort();
  }
  tovo_voip_enum_result_free(res);
  return 0;
}
