// SIP addresses of the core's interface (the SIP parser's From record with the signalling layer's
// conventions) and ENUM: E.164 numbers turned into SIP URIs through DNS NAPTR records.
#pragma once

#include <cstddef>

#include "kwvoip/core/sig_address.h"

SipAddress* tovo_voip_address_new(const char* text);
SipAddress* tovo_voip_address_clone(const SipAddress* addr);
const char* tovo_voip_address_get_display_name(const SipAddress* addr);
const char* tovo_voip_address_get_username(const SipAddress* addr);
const char* tovo_voip_address_get_domain(const SipAddress* addr);
const char* tovo_voip_address_get_port(const SipAddress* addr);
int tovo_voip_address_get_port_number(const SipAddress* addr);
void tovo_voip_address_set_display_name(SipAddress* addr, const char* name);
void tovo_voip_address_set_username(SipAddress* addr, const char* user);
void tovo_voip_address_set_domain(SipAddress* addr, const char* host);
void tovo_voip_address_set_port_number(SipAddress* addr, int port);
void tovo_voip_address_strip_params(SipAddress* addr);
// New texts (free with free()).
char* tovo_voip_address_as_string(const SipAddress* addr);
char* tovo_voip_address_uri_as_string(const SipAddress* addr);
// Same user, host and port number; two absent parts are equal.
bool tovo_voip_address_matches(const SipAddress* a, const SipAddress* b);
void tovo_voip_address_destroy(SipAddress* addr);

// ---- ENUM ----
constexpr int TOVO_ENUM_MAX_RESULTS = 10;

struct tovo_enum_result {
  char* sip_address[TOVO_ENUM_MAX_RESULTS];  // SIP URIs, NULL when unfilled
};

// True for "sip:" followed by at least one digit, then only digits and trailing spaces; |domain|
// (optional) receives the ENUM domain (free with free()).
bool tovo_voip_enum_is_number(const char* text, char** domain);
// The digits reversed, each followed by '.', then "e164.arpa" (free with free()).
char* tovo_voip_enum_domain(const char* number);
// NAPTR look-up of |domain|: 1..10 URIs found and a new result, or -1 and none. Blocks for the
// DNS query (1 s retransmission, 2 retries); run it on a worker thread.
int tovo_voip_enum_lookup(const char* domain, tovo_enum_result** result);
// The URIs of a NAPTR answer (the DNS message as received); same results as the look-up. A URI's
// header part ("?..." after the host) is dropped: a DNS answer never brings headers into a call.
int tovo_voip_enum_parse_answer(const unsigned char* answer, int size, tovo_enum_result** result);
void tovo_voip_enum_result_free(tovo_enum_result* result);
// Initialises the resolver once: 1 s retransmission, 2 retries.
void tovo_voip_resolver_init();
// Sends the look-ups to this server (tests and tools); 0, or -1 for a bad address.
int tovo_voip_resolver_set_server(const char* ipv4, int port);

struct KWVoip;
// The ENUM look-up of |domain| on a worker thread of the core; |done| runs inside
// tovo_voip_core_iterate with the count (-1 on failure) and the result (the callee frees it).
void tovo_voip_core_enum_lookup(KWVoip* core, const char* domain,
                                void (*done)(KWVoip* core, int count, tovo_enum_result* result, void* user),
                                void* user);
