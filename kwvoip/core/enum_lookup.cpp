// ENUM: E.164 numbers to SIP URIs through the NAPTR records of their e164.arpa domain.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kwvoip/core/address.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/rtp/rtp_log.h"

namespace {

// Guards both the resolver state and its ready flag, which worker threads and the configuring
// thread share.
std::mutex g_res_lock;
struct __res_state g_res;
bool g_res_ready = false;

// The caller must hold g_res_lock. Later calls return early, so a server set by hand is not
// overwritten by a new initialisation.
void resolver_init_locked() {
  if (g_res_ready) return;
  memset(&g_res, 0, sizeof g_res);
  res_ninit(&g_res);
  // Set after res_ninit, which fills in the system's defaults and would otherwise replace these
  // shorter limits.
  g_res.retrans = 1;
  g_res.retry = 2;
  g_res_ready = true;
}

// The regular-expression field of one NAPTR record's data (order, preference, flags, services,
// regexp, replacement); false when the record is cut short.
bool naptr_regexp(const unsigned char* rdata, int size, std::string* out) {
  // Order and preference take two bytes each, so the first length-prefixed string starts at offset
  // 4.
  int at = 4;
  for (int field = 0; field < 3; ++field) {
    if (at >= size) return false;
    int n = rdata[at];
    // The length byte comes from the network, so the whole string must fit into the record before
    // it is read or skipped. Flags "u" at offset 4 take two bytes, which puts the services field
    // at 6.
    if (at + 1 + n > size) return false;
    if (field == 2) {
      out->assign(reinterpret_cast<const char*>(rdata + at + 1), static_cast<size_t>(n));
      return true;
    }
    at += 1 + n;
  }
  return false;
}

// "sip:user@host?headers" → "sip:user@host".
std::string without_headers(std::string uri) {
  size_t q = uri.find('?');
  if (q != std::string::npos) uri.resize(q);
  return uri;
}

}  // namespace

// True for "sip:" followed by digits and optional spaces up to the end: "sip:1234" passes,
// "sip:1234@host" does not. When |domain| is given it receives a string the caller must free, or
// NULL when the answer is false.
bool tovo_voip_enum_is_number(const char* text, char** domain) {
  if (domain != nullptr) *domain = nullptr;
  if (text == nullptr) return false;
  // The scheme may stand anywhere in the text, so whatever precedes it is ignored.
  const char* p = strstr(text, "sip:");
  if (p == nullptr) return false;
  p += 4;
  const char* digits = p;
  int count = 0;
  while (*p >= '0' && *p <= '9') {
    ++p;
    ++count;
  }
  if (count == 0) return false;
  while (*p == ' ') ++p;
  if (*p != '\0') return false;
  // The domain is made of the digits alone (trailing spaces are no part of the number).
  if (domain != nullptr) *domain = tovo_voip_enum_domain(std::string(digits, static_cast<size_t>(count)).c_str());
  return true;
}

// Writes the characters in reverse, each followed by a dot: "123" gives "3.2.1.e164.arpa". The
// input is not checked for being digits, and the caller frees the result.
char* tovo_voip_enum_domain(const char* number) {
  size_t n = strlen(number);
  std::string out;
  // Two characters for each digit, plus room for the nine of the suffix.
  out.reserve(n * 2 + 10);
  for (size_t i = n; i > 0; --i) {
    out += number[i - 1];
    out += '.';
  }
  out += "e164.arpa";
  return strdup(out.c_str());
}

// Returns how many URIs were found, or -1 with |*result| left NULL. On success the caller owns the
// result and releases it with tovo_voip_enum_result_free.
int tovo_voip_enum_parse_answer(const unsigned char* answer, int size, tovo_enum_result** result) {
  *result = nullptr;
  if (answer == nullptr || size <= 0) return -1;
  ns_msg msg;
  if (ns_initparse(answer, size, &msg) != 0) return -1;
  int count = ns_msg_count(msg, ns_s_an);
  if (count <= 0) return -1;
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) return -1;
    // An answer may carry other record types, such as the aliases that led to the NAPTR records.
    if (ns_rr_type(rr) != ns_t_naptr) continue;
    std::string re;
    // A record cut short inside its data is skipped, whereas one the resolver library cannot parse
    // fails the whole answer.
    if (naptr_regexp(ns_rr_rdata(rr), ns_rr_rdlen(rr), &re)) records.push_back(re);
  }
  // Records in answer order; every "sip:" must be closed by a '!' of its own record.
  auto* res = static_cast<tovo_enum_result*>(calloc(1, sizeof(tovo_enum_result)));
  int filled = 0;
  for (const std::string& re : records) {
    // Takes the text from each "sip:" to the next '!': "!^.*$!sip:bob@host?x=1!" yields
    // "sip:bob@host". The search ends once the result array is full.
    for (size_t at = re.find("sip:"); at != std::string::npos && filled < TOVO_ENUM_MAX_RESULTS;
         at = re.find("sip:", at)) {
      size_t bang = re.find('!', at);
      if (bang == std::string::npos) {
        // One unclosed URI discards the addresses already copied as well.
        tovo_voip_enum_result_free(res);
        return -1;
      }
      res->sip_address[filled++] = strdup(without_headers(re.substr(at, bang - at)).c_str());
      at = bang;
    }
  }
  if (filled == 0) {
    tovo_voip_enum_result_free(res);
    return -1;
  }
  *result = res;
  return filled;
}

// Blocks until the DNS answer or the time-out, so the core runs it in a worker through
// tovo_voip_core_enum_lookup.
int tovo_voip_enum_lookup(const char* domain, tovo_enum_result** result) {
  *result = nullptr;
  if (domain == nullptr) return -1;
  unsigned char answer[NS_PACKETSZ * 4];
  int n;
  {
    // Held for the whole query because the resolver state is not shareable: parallel look-ups run
    // one after another.
    std::lock_guard<std::mutex> lock(g_res_lock);
    resolver_init_locked();
    n = res_nquery(&g_res, domain, ns_c_in, ns_t_naptr, answer, sizeof answer);
  }
  if (n <= 0) {
    rtp_message("ENUM lookup of %s failed", domain);
    return -1;
  }
  // The resolver may report the full length of an answer that did not fit, so the length is capped
  // at what the buffer holds.
  return tovo_voip_enum_parse_answer(answer, n < static_cast<int>(sizeof answer) ? n : static_cast<int>(sizeof answer),
                                     result);
}

void tovo_voip_enum_result_free(tovo_enum_result* result) {
  if (result == nullptr) return;
  // Unused slots are NULL from calloc, which free accepts.
  for (char*& s : result->sip_address) free(s);
  free(result);
}

void tovo_voip_resolver_init() {
  std::lock_guard<std::mutex> lock(g_res_lock);
  resolver_init_locked();
}

// Takes a numeric IPv4 address and a port from 1 to 65535. Anything else returns -1 before the
// resolver is touched.
int tovo_voip_resolver_set_server(const char* ipv4, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (ipv4 == nullptr || inet_pton(AF_INET, ipv4, &sa.sin_addr) != 1 || port <= 0 || port > 65535) return -1;
  std::lock_guard<std::mutex> lock(g_res_lock);
  // Initialising first matters: a later first initialisation would replace the server set here.
  resolver_init_locked();
  // The given server replaces the system's whole list instead of being added to it.
  g_res.nscount = 1;
  g_res.nsaddr_list[0] = sa;
  return 0;
}

namespace {

// Carries one look-up to the worker and back. The worker fills in count and result, and enum_done
// deletes the job.
struct EnumJob {
  std::string domain;
  int count = -1;
  tovo_enum_result* result = nullptr;
  void (*done)(KWVoip*, int, tovo_enum_result*, void*);
  void* user;
};

// Runs on the worker thread and touches only the job, never the core.
void enum_work(void* arg) {
  auto* job = static_cast<EnumJob*>(arg);
  job->count = tovo_voip_enum_lookup(job->domain.c_str(), &job->result);
}

void enum_done(KWVoip* core, void* arg) {
  auto* job = static_cast<EnumJob*>(arg);
  // The callback takes ownership of the result. With no core or no callback nobody receives it, so
  // it is freed here.
  if (core != nullptr && job->done != nullptr) {
    job->done(core, job->count, job->result, job->user);
  } else {
    tovo_voip_enum_result_free(job->result);
  }
  delete job;
}

}  // namespace

// Returns at once. |done| is called later from enum_done with the count, or with -1 and a NULL
// result.
void tovo_voip_core_enum_lookup(KWVoip* core, const char* domain,
                                void (*done)(KWVoip*, int, tovo_enum_result*, void*), void* user) {
  auto* job = new EnumJob;
  job->domain = domain != nullptr ? domain : "";
  job->done = done;
  job->user = user;
  tovo_voip_core_run_in_worker(core, enum_work, enum_done, job);
}
