// The presence reader on arbitrary bodies (never zero-terminated here: the input is copied into a
// buffer of its exact length), and the document writer with the same bytes as entity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/core/sig_presence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> body(data, data + size);
  int status = sig_presence_status_from_body(body.data(), body.size());
  if (status < 0 || status > 6) abort();
  int dialect = sig_presence_dialect_from_body(body.data(), body.size(), 0);
  if (dialect < 0 || dialect > 2) abort();
  std::string entity(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  char out[SIG_NOTIFY_BODY_SIZE];
  sig_make_presence_body(static_cast<int>(size % 12), entity.c_str(), out, sizeof out, dialect);
  if (strlen(out) >= sizeof out) abort();
  return 0;
}
