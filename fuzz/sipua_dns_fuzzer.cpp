// DNS answers to the SIP server location queries (NAPTR, then SRV for every transport the NAPTR
// records name): the input's first two bytes give the NAPTR answer's length, the rest is the
// answer to every SRV query. Every name kept is a closed text of its field, and rotation stays
// within the stored entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

const uint8_t* g_naptr = nullptr;
size_t g_naptr_size = 0;
const uint8_t* g_srv = nullptr;
size_t g_srv_size = 0;

int Answer(const char*, int type, unsigned char* answer, int anslen) {
  const uint8_t* data = type == 35 ? g_naptr : g_srv;  // 35: NAPTR
  const size_t size = type == 35 ? g_naptr_size : g_srv_size;
  if (size == 0) return -1;
  const size_t n = size < static_cast<size_t>(anslen) ? size : static_cast<size_t>(anslen);
  memcpy(answer, data, n);
  return static_cast<int>(n);
}

void CheckSrv(sipua_srv_record* srv) {
  if (strnlen(srv->name, sizeof srv->name) == sizeof srv->name) abort();
  for (auto& e : srv->entries) {
    if (strnlen(e.target, sizeof e.target) == sizeof e.target) abort();
  }
  for (int i = 0; i < 12; ++i) {
    const int last = sipua_srv_rotate(srv);
    if (last > 9 || srv->index < 0 || srv->index >= 10) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sipua_rtp_set_log_mask(0);
  sipua_dns_set_query_hook(Answer);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t naptr = static_cast<size_t>(data[0]) << 8 | data[1];
  if (naptr > size - 2) naptr = size - 2;
  g_naptr = data + 2;
  g_naptr_size = naptr;
  g_srv = data + 2 + naptr;
  g_srv_size = size - 2 - naptr;
  sipua_naptr_record* rec = sipua_dnsutils_naptr("example.org", "sip", "UDP", 0);
  if (rec == nullptr) return 0;
  if (strnlen(rec->domain, sizeof rec->domain) == sizeof rec->domain) abort();
  for (sipua_srv_record* srv : {&rec->sipudp, &rec->siptcp, &rec->siptls, &rec->sipdtls, &rec->sipsctp}) CheckSrv(srv);
  sipua_naptr_free(rec);
  return 0;
}
