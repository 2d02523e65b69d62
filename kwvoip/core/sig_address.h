// SIP address utilities of the signalling layer on the SIP parser's From-header record: empty
// parts read as absent, a quoted display name is stored without quotes, port 5060 is dropped.
#pragma once

struct osip_from;
typedef struct osip_from SipAddress;

// Parses a SIP address with or without a display name; none when it does not parse.
SipAddress* sig_address_parse(const char* text);
SipAddress* sig_address_clone(const SipAddress* addr);
void sig_address_free(SipAddress* addr);
// New texts (free with free()): the whole address (display name quoted) or the URI alone.
char* sig_address_to_string(const SipAddress* addr);
char* sig_address_uri_to_string(const SipAddress* addr);
// Getters: none when the part is absent or empty.
const char* sig_address_get_display_name(const SipAddress* addr);
const char* sig_address_get_username(const SipAddress* addr);
const char* sig_address_get_host(const SipAddress* addr);
const char* sig_address_get_port_text(const SipAddress* addr);
// The port, 5060 when there is none.
int sig_address_get_port(const SipAddress* addr);
const char* sig_address_get_scheme(const SipAddress* addr);
// Setters: none (or an empty display name) removes the part.
void sig_address_set_display_name(SipAddress* addr, const char* name);
void sig_address_set_username(SipAddress* addr, const char* user);
void sig_address_set_host(SipAddress* addr, const char* host);
void sig_address_set_port_text(SipAddress* addr, const char* port);
// 5060 removes the port.
void sig_address_set_port(SipAddress* addr, int port);
// Removes every header parameter and every URI parameter.
void sig_address_clean(SipAddress* addr);
// Replaces the value of an existing URI parameter or adds it (value may be none).
void sig_address_set_param(SipAddress* addr, const char* name, const char* value);
// The "transport" URI parameter as a SigTransport (udp when absent).
int sig_address_get_transport(const SipAddress* addr);
void sig_address_set_transport(SipAddress* addr, int transport);
