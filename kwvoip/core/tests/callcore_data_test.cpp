// The core's data rules without a network: credentials (find, add, clear, sections), proxy
// configurations (addresses, identity, check, contact, normalisation, list), SIP addresses and
// ENUM over canned NAPTR answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/core/address.h"
#include "kwvoip/core/auth_info.h"
#include "kwvoip/core/config_store.h"
#include "kwvoip/core/core_internal.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/local_ip.h"
#include "kwvoip/core/proxy_config.h"

namespace {

// A zeroed core record with a configuration store and the warnings it shows.
struct BareCore {
  // No start-up runs here, so there are no sockets, no signalling layer and no clock. Tests may
  // use just those functions that get along with a zeroed record, a store and a warning callback.
  BareCore() {
    core.config = tovo_voip_config_new(nullptr);
    core.vtable.display_warning = [](KWVoip*, const char* t) { warnings().push_back(t); };
    // The list is shared by all BareCore objects and outlives them, so each new one has to start
    // by emptying it.
    warnings().clear();
  }
  ~BareCore() {
    // Clearing the credentials also removes their sections from the store, so the store must still
    // exist now and is destroyed last.
    tovo_voip_core_clear_all_auth_info(&core);
    for (MSList* e = core.sip_conf.proxies; e != nullptr; e = e->next)
      tovo_voip_proxy_config_destroy(static_cast<ProxyConfig*>(e->data));
    ms_list_free(core.sip_conf.proxies);
    // Removed configurations wait in this list for an iterate pass, which does not run here, so
    // they are freed by hand. ms_list_free releases the nodes and not the records.
    for (MSList* e = core.sip_conf.deleted_proxies; e != nullptr; e = e->next)
      tovo_voip_proxy_config_destroy(static_cast<ProxyConfig*>(e->data));
    ms_list_free(core.sip_conf.deleted_proxies);
    tovo_voip_config_destroy(core.config);
  }
  // Static, because the callback is a captureless lambda and has no other way to reach the list.
  static std::vector<std::string>& warnings() {
    static std::vector<std::string> w;
    return w;
  }
  // The core's list keeps its own copy, which is why the local record can be destroyed straight
  // after the add. In tovo_voip_auth_info_new the realm comes last, after the password.
  void Add(const char* user, const char* realm, const char* password = "pw") {
    AuthInfo* ai = tovo_voip_auth_info_new(user, nullptr, password, nullptr, realm);
    tovo_voip_core_add_auth_info(&core, ai);
    tovo_voip_auth_info_destroy(ai);
  }
  KWVoip core{};
};

// Takes over a string allocated by the library and frees it, so a test can compare it in one
// expression. Null becomes "(none)" and then differs from any address expected here.
std::string Text(char* s) {
  std::string out = s != nullptr ? s : "(none)";
  free(s);
  return out;
}

}  // namespace

TEST(CoreAuthInfo, FindRulesOverATable) {
  BareCore b;
  b.Add("100", nullptr, "a");
  // The two entries of user 200 live side by side: the second add looks for realm S, does not find
  // R's entry and so replaces nothing.
  b.Add("200", "R", "b");
  b.Add("200", "S", "c");
  b.Add("300", "\"Q\"", "d");
  // A realm that is given must match, unless the user's entry has none: T finds nothing for 200,
  // while any realm finds 100. Without a realm the user alone decides, which works as long as
  // there is one entry for him.
  struct Case {
    const char* realm;
    const char* user;
    const char* password;  // nullptr: none found
  } cases[] = {
      {"anything", "100", "a"},  // a realm-less entry serves any realm
      {nullptr, "100", "a"},
      {"R", "200", "b"},
      {"S", "200", "c"},
      {nullptr, "200", nullptr},  // two entries: ambiguous
      {"T", "200", nullptr},
      {"Q", "300", "d"},  // quotes do not count
      {"\"R\"", "200", "b"},
      {"R", "999", nullptr},
  };
  for (const Case& c : cases) {
    AuthInfo* ai = tovo_voip_core_find_auth_info(&b.core, c.realm, c.user);
    if (c.password == nullptr) {
      EXPECT_EQ(ai, nullptr) << (c.realm ? c.realm : "-") << "/" << c.user;
    } else {
      ASSERT_NE(ai, nullptr) << (c.realm ? c.realm : "-") << "/" << c.user;
      EXPECT_STREQ(ai->password, c.password);
    }
  }
}

TEST(CoreAuthInfo, AddReplacesTheEntryTheFindRulesGive) {
  BareCore b;
  // Empty strings are stored as null. For the realm this matters most: an empty one must count as
  // "no realm" and match any, not as a realm with an empty name.
  AuthInfo* empty = tovo_voip_auth_info_new("100", "", "pw", "", "");
  EXPECT_EQ(empty->userid, nullptr);
  EXPECT_EQ(empty->ha1, nullptr);
  EXPECT_EQ(empty->realm, nullptr);
  tovo_voip_core_add_auth_info(&b.core, empty);
  tovo_voip_auth_info_destroy(empty);
  b.Add("100", nullptr, "second");  // same user without realm: replaced
  EXPECT_EQ(ms_list_size(b.core.auth_info), 1);
  // Looking for user 100 with realm R gives the realm-less entry, and the add replaces what the
  // look-up gives. The list therefore stays at one entry.
  b.Add("100", "R", "third");  // the realm-less candidate for R is replaced
  ASSERT_EQ(ms_list_size(b.core.auth_info), 1);
  EXPECT_STREQ(static_cast<AuthInfo*>(b.core.auth_info->data)->password, "third");
}

TEST(CoreAuthInfo, SectionsNeverHoldThePasswordAndClearRemovesThem) {
  BareCore b;
  AuthInfo* ai = tovo_voip_auth_info_new("alice", "alice-id", "secret", "ha1hex", "zuna.test");
  for (int i = 0; i < 3; ++i) tovo_voip_auth_info_write_config(b.core.config, ai, i);
  EXPECT_STREQ(tovo_voip_config_get_string(b.core.config, "auth_info_1", "userid", nullptr), "alice-id");
  EXPECT_STREQ(tovo_voip_config_get_string(b.core.config, "auth_info_1", "realm", nullptr), "zuna.test");
  EXPECT_EQ(tovo_voip_config_get_string(b.core.config, "auth_info_1", "password", nullptr), nullptr);
  // Five values went into the record and four were written; the one held back is the password.
  EXPECT_EQ(tovo_voip_config_item_count(b.core.config, "auth_info_1"), 4);
  // The realm is changed in place after each add, so the entries get "zuna.test", "auna.test" and
  // "buna.test". With the same realm each add would replace the one before and the list would stay
  // at one.
  for (int i = 0; i < 3; ++i) tovo_voip_core_add_auth_info(&b.core, ai), ai->realm[0] = static_cast<char>('a' + i);
  tovo_voip_auth_info_destroy(ai);
  ASSERT_EQ(ms_list_size(b.core.auth_info), 3);
  tovo_voip_core_clear_all_auth_info(&b.core);
  EXPECT_EQ(b.core.auth_info, nullptr);
  // The sections written at the start of the test must be gone as well, otherwise cleared accounts
  // would come back from the store.
  for (const char* s : {"auth_info_0", "auth_info_1", "auth_info_2"})
    EXPECT_FALSE(tovo_voip_config_has_section(b.core.config, s)) << s;
}

TEST(CoreProxyConfig, ServerAddressAndIdentityRules) {
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  EXPECT_EQ(cfg->expires, 300);
  // A bare host gets "sip:" in front, while angle brackets and a display name are dropped. An
  // empty text is a valid way to remove the address and returns 0; a scheme without a host is an
  // error.
  struct Case {
    const char* text;
    int rc;
    const char* stored;
  } servers[] = {
      {"host:5080", 0, "sip:host:5080"},
      {"<sip:proxy.zuna.test;transport=tcp>", 0, "sip:proxy.zuna.test;transport=tcp"},
      {"\"Name\" <sip:10.0.0.1>", 0, "sip:10.0.0.1"},
      {"", 0, nullptr},
      {"sip:", -1, nullptr},
  };
  for (const Case& c : servers) {
    // Stores an address first, so that a null afterwards proves it was cleared. This holds for the
    // refused text too: after -1 the old address is gone.
    EXPECT_EQ(tovo_voip_proxy_config_set_server_addr(cfg, "sip:old"), 0);
    EXPECT_EQ(tovo_voip_proxy_config_set_server_addr(cfg, c.text), c.rc) << c.text;
    if (c.stored == nullptr) {
      EXPECT_EQ(tovo_voip_proxy_config_get_server_addr(cfg), nullptr) << c.text;
    } else {
      EXPECT_STREQ(tovo_voip_proxy_config_get_server_addr(cfg), c.stored) << c.text;
    }
  }
  // Unlike the server address, the identity keeps its text whole, with display name and brackets;
  // the domain is taken from its host.
  EXPECT_EQ(tovo_voip_proxy_config_set_identity(cfg, "\"Alice\" <sip:alice@zuna.test>"), 0);
  EXPECT_STREQ(tovo_voip_proxy_config_get_identity(cfg), "\"Alice\" <sip:alice@zuna.test>");
  EXPECT_STREQ(tovo_voip_proxy_config_get_domain(cfg), "zuna.test");
  // "sip:zuna.test" is refused because it has no user part. A refused identity leaves the old one
  // in place, as the check after the loop shows, which is the opposite of what the server address
  // does.
  for (const char* bad : {"", "sip:zuna.test", "not an address <"})
    EXPECT_EQ(tovo_voip_proxy_config_set_identity(cfg, bad), -1) << bad;
  EXPECT_STREQ(tovo_voip_proxy_config_get_identity(cfg), "\"Alice\" <sip:alice@zuna.test>");
  tovo_voip_proxy_config_destroy(cfg);
}

TEST(CoreProxyConfig, NormalizeNumberTable) {
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  // Separators are removed first. A prefix takes the place of one leading 0, so 0123456789 becomes
  // 33123456789, and is simply put in front of 12345. A number with a plus is already
  // international and gets no prefix; with escape_plus its "+" turns into "00". Text that is no
  // phone number is copied as it is.
  struct Case {
    const char* prefix;
    bool escape_plus;
    const char* number;
    size_t size;
    const char* result;
  } cases[] = {
      {nullptr, false, "(012) 345-6789", 128, "0123456789"},
      {"33", false, "(012) 345-6789", 128, "33123456789"},
      {"33", false, "12345", 128, "3312345"},
      {"33", false, "+4912", 128, "+4912"},
      {nullptr, true, "+33 1 23", 128, "0033123"},
      {nullptr, false, "+33 1 23", 128, "+33123"},
      {nullptr, false, "alice", 128, "alice"},
      {nullptr, false, "alice", 3, "al"},
      {nullptr, true, "+3312", 2, "+"},  // no room for "00"
      {nullptr, true, "+3312", 3, "00"},
      {nullptr, true, "+3312", 4, "003"},
      {nullptr, false, "", 128, ""},
  };
  for (const Case& c : cases) {
    tovo_voip_proxy_config_set_dial_prefix(cfg, c.prefix);
    tovo_voip_proxy_config_set_dial_escape_plus(cfg, c.escape_plus);
    char out[128];
    // Filled with a visible letter, so that a missing terminator shows up in the comparison.
    memset(out, 'Z', sizeof out);
    // The size counts the terminator, so "alice" in 3 bytes gives "al". The "00" is written whole
    // or not at all: 2 bytes leave room for one character and the plus stays, 3 bytes give "00"
    // and 4 give "003". A shortened result still returns 0.
    EXPECT_EQ(tovo_voip_proxy_config_normalize_number(cfg, c.number, out, c.size), 0);
    EXPECT_STREQ(out, c.result) << c.number << " prefix " << (c.prefix ? c.prefix : "-") << " size " << c.size;
  }
  tovo_voip_proxy_config_destroy(cfg);
}

TEST(CoreProxyConfig, CheckAddAndDefault) {
  BareCore b;
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  // The server address is checked before the identity, and each refused add shows one warning. The
  // configuration is not taken over in that case, so the test can complete it and try again.
  EXPECT_EQ(tovo_voip_core_add_proxy_config(&b.core, cfg), -1);
  ASSERT_EQ(BareCore::warnings().size(), 1u);
  EXPECT_NE(BareCore::warnings()[0].find("must start with \"sip:\""), std::string::npos);
  tovo_voip_proxy_config_set_server_addr(cfg, "sip:127.0.0.1");
  EXPECT_EQ(tovo_voip_core_add_proxy_config(&b.core, cfg), -1);
  ASSERT_EQ(BareCore::warnings().size(), 2u);
  EXPECT_EQ(BareCore::warnings()[1].rfind("The sip identity you entered is invalid.\n", 0), 0u);
  tovo_voip_proxy_config_set_identity(cfg, "sip:alice@zuna.test");
  EXPECT_EQ(tovo_voip_core_add_proxy_config(&b.core, cfg), 0);
  // Adding the same record twice is accepted but does not list it twice; a double entry would also
  // be freed twice by the destructor of BareCore.
  EXPECT_EQ(tovo_voip_core_add_proxy_config(&b.core, cfg), 0);
  EXPECT_EQ(ms_list_size(tovo_voip_core_get_proxy_config_list(&b.core)), 1);
  EXPECT_EQ(cfg->commit, 1);
  EXPECT_EQ(cfg->core, &b.core);

  // Starts from a pointer that is not null, to show that the call itself writes null when there is
  // no default.
  ProxyConfig* out = reinterpret_cast<ProxyConfig*>(1);
  EXPECT_EQ(tovo_voip_core_get_default_proxy(&b.core, &out), -1);
  EXPECT_EQ(out, nullptr);
  tovo_voip_core_set_default_proxy(&b.core, cfg);
  EXPECT_EQ(tovo_voip_core_get_default_proxy(&b.core, &out), 0);
  EXPECT_EQ(out, cfg);
  // Removing the default (registration off: nothing is sent) clears it and keeps the record 5 s.
  tovo_voip_core_remove_proxy_config(&b.core, cfg);
  EXPECT_EQ(tovo_voip_core_get_default_proxy(&b.core, &out), -1);
  EXPECT_EQ(out, nullptr);
  // The record is still held by the core, and the destructor of BareCore frees it from this list.
  EXPECT_EQ(ms_list_size(b.core.sip_conf.deleted_proxies), 1);
}

namespace {
// A fixed address makes the contact independent of the machine's interfaces. It is from a range
// reserved for documentation.
int ProbeFixed(int, const char*, char* out) {
  strcpy(out, "192.0.2.10");
  return 0;
}
}  // namespace

TEST(CoreProxyConfig, RegisterContactByTransport) {
  tovo_voip_set_local_ip_probe(ProbeFixed);
  BareCore b;
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  tovo_voip_proxy_config_set_server_addr(cfg, "sip:127.0.0.1:5999");
  tovo_voip_proxy_config_set_identity(cfg, "\"Alice\" <sip:alice@zuna.test>");
  ASSERT_EQ(tovo_voip_core_add_proxy_config(&b.core, cfg), 0);
  // In the braces the first number is the UDP port, the second TCP and the fourth TLS. UDP adds no
  // transport parameter, the others do, and port 5060 is left out of the text. Contact parameters
  // are put inside the brackets, after a semicolon.
  struct Case {
    KWVoipSipTransports tr;
    const char* params;
    const char* contact;
  } cases[] = {
      {{5070, 0, 0, 0}, nullptr, "<sip:alice@192.0.2.10:5070>"},
      {{0, 5060, 0, 0}, nullptr, "<sip:alice@192.0.2.10;transport=tcp>"},
      {{0, 0, 0, 5061}, nullptr, "<sip:alice@192.0.2.10:5061;transport=tls>"},
      {{5070, 0, 0, 0}, "+sip.instance=\"x\"", "<sip:alice@192.0.2.10:5070;+sip.instance=\"x\">"},
  };
  for (const Case& c : cases) {
    // Set by hand, since BareCore opens no sockets; the contact is built from this record alone.
    b.core.sip_conf.transports = c.tr;
    tovo_voip_proxy_config_set_contact_params(cfg, c.params);
    // The user comes from the identity, without its display name, and the host from the probe, not
    // from the account's domain.
    EXPECT_EQ(Text(tovo_voip_proxy_config_build_contact(cfg)), c.contact);
  }
  // Without a server address there is nothing to register with, so no contact is built and the
  // result is null.
  tovo_voip_proxy_config_set_server_addr(cfg, nullptr);
  EXPECT_EQ(tovo_voip_proxy_config_build_contact(cfg), nullptr);
  tovo_voip_set_local_ip_probe(nullptr);
}

TEST(CoreAddress, ParsePrintAndChange) {
  SipAddress* a = tovo_voip_address_new("\"Front Desk\" <sip:100@host>");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(tovo_voip_address_get_display_name(a), "Front Desk");
  EXPECT_EQ(Text(tovo_voip_address_as_string(a)), "\"Front Desk\" <sip:100@host>");
  // An empty name removes the display name, quotes included, and the angle brackets stay.
  tovo_voip_address_set_display_name(a, "");
  EXPECT_EQ(Text(tovo_voip_address_as_string(a)), "<sip:100@host>");
  tovo_voip_address_set_port_number(a, 5070);
  EXPECT_STREQ(tovo_voip_address_get_port(a), "5070");
  // 5060 is the default, so it is stored as no port at all: the text getter gives null and the
  // printed address has no port, while the number getter still answers 5060.
  tovo_voip_address_set_port_number(a, 5060);
  EXPECT_EQ(tovo_voip_address_get_port(a), nullptr);
  EXPECT_EQ(tovo_voip_address_get_port_number(a), 5060);
  EXPECT_EQ(Text(tovo_voip_address_uri_as_string(a)), "sip:100@host");
  tovo_voip_address_destroy(a);
  EXPECT_EQ(tovo_voip_address_new("<sip:broken"), nullptr);
}

TEST(CoreAddress, MatchesTable) {
  // The display name, the tag and the URI parameters play no part; user, host and port do. A
  // missing port equals 5060, and a missing user matches just another missing user.
  struct Case {
    const char* a;
    const char* b;
    bool match;
  } cases[] = {
      {"\"A\" <sip:100@host>;tag=1", "<sip:100@host;transport=udp>;tag=2", true},
      {"sip:100@host", "sip:100@host:5060", true},
      {"sip:100@host", "sip:100@host:5061", false},
      {"sip:host", "sip:host", true},
      {"sip:host", "sip:100@host", false},
      {"sip:100@host", "sip:100@other", false},
  };
  for (const Case& c : cases) {
    SipAddress* a = tovo_voip_address_new(c.a);
    SipAddress* b = tovo_voip_address_new(c.b);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(tovo_voip_address_matches(a, b), c.match) << c.a << " / " << c.b;
    tovo_voip_address_destroy(a);
    tovo_voip_address_destroy(b);
  }
}

TEST(CoreEnum, NumbersAndDomains) {
  struct Case {
    const char* text;
    bool number;
    const char* domain;
  } cases[] = {
      {"sip:4912", true, "2.1.9.4.e164.arpa"}, {"sip:4912  ", true, "2.1.9.4.e164.arpa"},
      {"sip:+4912", false, nullptr},           {"sip:49 12", false, nullptr},
      {"sip:", false, nullptr},                {"4912", false, nullptr},
      {"sip:49a", false, nullptr},
  };
  for (const Case& c : cases) {
    char* domain = nullptr;
    EXPECT_EQ(tovo_voip_enum_is_number(c.text, &domain), c.number) << c.text;
    if (c.number) {
      EXPECT_STREQ(domain, c.domain) << c.text;
    } else {
      EXPECT_EQ(domain, nullptr);
    }
    // The domain is allocated for the caller. On a refusal it stays null, and freeing null does
    // nothing.
    free(domain);
  }
}

namespace {

// A DNS answer to a NAPTR query of |name| with one record per regular expression.
std::vector<unsigned char> NaptrAnswer(const std::string& name, const std::vector<std::string>& regexps) {
  // The DNS header with its counts: one question and one answer per expression. The answer count
  // is written into a single byte, so this helper can take up to 255 expressions.
  std::vector<unsigned char> m = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, static_cast<unsigned char>(regexps.size()), 0, 0, 0, 0};
  // Writes a name in DNS form, each label with its length in front and a zero byte at the end:
  // "e164.arpa" becomes 4 e164 4 arpa 0.
  auto put_name = [&m](const std::string& n) {
    size_t at = 0;
    while (at < n.size()) {
      size_t dot = n.find('.', at);
      // The last label has no dot after it, so the end of the text stands in for one. The position
      // then moves past the end and the loop stops.
      if (dot == std::string::npos) dot = n.size();
      m.push_back(static_cast<unsigned char>(dot - at));
      m.insert(m.end(), n.begin() + static_cast<long>(at), n.begin() + static_cast<long>(dot));
      at = dot + 1;
    }
    m.push_back(0);
  };
  put_name(name);
  m.insert(m.end(), {0, 35, 0, 1});
  for (const std::string& re : regexps) {
    // The owner name is a pointer to offset 12, where the name of the question starts right after
    // the 12 header bytes. It must change along with the header if that ever changes size.
    m.insert(m.end(), {0xc0, 12, 0, 35, 0, 1, 0, 0, 0, 60});
    // Each record gets the same order and preference, so neither can rank them and the results are
    // expected in the order of the message.
    std::vector<unsigned char> rd = {0, 100, 0, 10, 1, 'u'};
    std::string svc = "E2U+sip";
    rd.push_back(static_cast<unsigned char>(svc.size()));
    rd.insert(rd.end(), svc.begin(), svc.end());
    // The length has one byte, so an expression must not be longer than 255 characters.
    rd.push_back(static_cast<unsigned char>(re.size()));
    rd.insert(rd.end(), re.begin(), re.end());
    rd.push_back(0);  // empty replacement
    // The record data is built apart because its length goes in front of it, high byte first.
    m.push_back(static_cast<unsigned char>(rd.size() >> 8));
    m.push_back(static_cast<unsigned char>(rd.size() & 0xff));
    m.insert(m.end(), rd.begin(), rd.end());
  }
  return m;
}

}  // namespace

TEST(CoreEnum, CannedAnswers) {
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("!^.*$!sip:" + std::to_string(i) + "@zuna.test!");
  // The field "first" holds the leading addresses to compare and may be shorter than the count:
  // twelve records give ten results, of which two are compared. A broken first record fails the
  // whole answer, even with a good second one. An answer without a sip address gives -1 and not 0,
  // and whatever follows the question mark in an address is cut off.
  struct Case {
    const char* what;
    std::vector<std::string> regexps;
    int count;
    std::vector<std::string> first;
  } cases[] = {
      {"one", {"!^.*$!sip:alice@zuna.test!"}, 1, {"sip:alice@zuna.test"}},
      {"two in order", {"!^.*$!sip:b@x!", "!^.*$!sip:a@y!"}, 2, {"sip:b@x", "sip:a@y"}},
      {"twelve give ten", twelve, 10, {"sip:0@zuna.test", "sip:1@zuna.test"}},
      {"first unclosed fails", {"!^.*$!sip:alice@zuna.test", "!^.*$!sip:bob@zuna.test!"}, -1, {}},
      {"no sip", {"!^.*$!mailto:a@x!"}, -1, {}},
      {"headers dropped", {"!^.*$!sip:alice@zuna.test?Subject=x&Call-Info=evil!"}, 1, {"sip:alice@zuna.test"}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> answer = NaptrAnswer("2.1.9.4.e164.arpa", c.regexps);
    tovo_enum_result* res = nullptr;
    EXPECT_EQ(tovo_voip_enum_parse_answer(answer.data(), static_cast<int>(answer.size()), &res), c.count) << c.what;
    // A failed parse leaves the result null, so there is nothing to free.
    if (c.count < 0) {
      EXPECT_EQ(res, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(res, nullptr) << c.what;
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_STREQ(res->sip_address[i], c.first[i].c_str()) << c.what;
    // With fewer results than the maximum, the entry after the last one is null and marks the end.
    // A full list has no such entry to look at.
    if (c.count < TOVO_ENUM_MAX_RESULTS) {
      EXPECT_EQ(res->sip_address[c.count], nullptr) << c.what;
    }
    tovo_voip_enum_result_free(res);
  }
  // Bytes that are not a DNS message, and an answer cut short.
  unsigned char junk[5] = {1, 2, 3, 4, 5};
  tovo_enum_result* res = nullptr;
  EXPECT_EQ(tovo_voip_enum_parse_answer(junk, 5, &res), -1);
  std::vector<unsigned char> cut = NaptrAnswer("2.1.e164.arpa", {"!^.*$!sip:a@b!"});
  // The six missing bytes belong to the last record, whose length field now promises more than is
  // left. The parser has to check that length against the end of the message.
  EXPECT_EQ(tovo_voip_enum_parse_answer(cut.data(), static_cast<int>(cut.size()) - 6, &res), -1);
  EXPECT_EQ(res, nullptr);
}

TEST(CoreAccountSetup, SipLoginSetsIdentityCredentialsAndRegistration) {
  BareCore b;
  // The known setups have to be registered first, otherwise the name given below could not be
  // found.
  tovo_voip_account_setups_init();
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  tovo_voip_proxy_config_set_server_addr(cfg, "sip:127.0.0.1:5999");
  tovo_voip_proxy_config_set_identity(cfg, "sip:someone@zuna.test");
  tovo_voip_proxy_config_enable_register(cfg, 1);
  tovo_voip_proxy_config_set_setup_name(cfg, "siplogin");  // names compare case-insensitively
  ASSERT_EQ(tovo_voip_core_add_proxy_config(&b.core, cfg), 0);
  tovo_voip_proxy_config_activate_setup(cfg);
  ASSERT_NE(cfg->setup_ctx, nullptr);
  EXPECT_FALSE(tovo_voip_proxy_config_register_enabled(cfg));  // the instance init switched it off
  // Cleared so that the 1 expected after the login is known to come from the login.
  cfg->commit = 0;
  EXPECT_EQ(tovo_voip_account_setup_login(cfg->setup_ctx, "not an uri <", "pw"), -1);
  // The given display name "x" is not used. The new one is made from the user name: the first two
  // parts between dots, each with a capital, so "john.smith.jr" becomes "John Smith".
  ASSERT_EQ(tovo_voip_account_setup_login(cfg->setup_ctx, "\"x\" <sip:john.smith.jr@zuna.test>", "pw"), 0);
  EXPECT_STREQ(cfg->setup_ctx->domain, "zuna.test");
  EXPECT_STREQ(cfg->setup_ctx->username, "john.smith.jr");
  EXPECT_STREQ(tovo_voip_proxy_config_get_identity(cfg), "\"John Smith\" <sip:john.smith.jr@zuna.test>");
  // The look-up works without a realm because this user has a single entry.
  AuthInfo* ai = tovo_voip_core_find_auth_info(&b.core, nullptr, "john.smith.jr");
  ASSERT_NE(ai, nullptr);
  EXPECT_STREQ(ai->password, "pw");
  EXPECT_TRUE(tovo_voip_proxy_config_register_enabled(cfg));
  EXPECT_EQ(cfg->commit, 1);
  // The logout switches registration off again, which undoes what the login did.
  EXPECT_EQ(tovo_voip_account_setup_logout(cfg->setup_ctx), 0);
  EXPECT_FALSE(tovo_voip_proxy_config_register_enabled(cfg));
  tovo_voip_account_setups_uninit();
}

TEST(CoreStunServer, PortFromTheTextOrTheDefault) {
  // Without a port in the text 3478 is taken. A host name such as localhost is resolved, and an
  // empty text is an error.
  struct Case {
    const char* text;
    int rc;
    int port;
  } cases[] = {{"127.0.0.1:3479", 0, 3479}, {"127.0.0.1", 0, 3478}, {"localhost:3480", 0, 3480}, {"", -1, 0}};
  for (const Case& c : cases) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    EXPECT_EQ(tovo_voip_stun_parse_server(c.text, &ss, &len), c.rc) << c.text;
    if (c.rc == 0) {
      // The port lies in the structure in network byte order. The cast to sockaddr_in works for an
      // IPv4 result, so localhost is expected to resolve to one as well.
      EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port), c.port) << c.text;
    }
  }
}

namespace {

// Runs |fn| in a child process inside a new, empty network namespace; its text comes back.
std::string InFreshNetns(std::string (*fn)()) {
  // The namespace is changed in a child process so that the test program keeps its own network.
  // The child has no shared variables with its parent, so the text comes back through a pipe.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // A failed unshare is returned as text, so the comparison in the test fails with the reason in
    // its message.
    std::string out = unshare(CLONE_NEWNET) == 0 ? fn() : "unshare failed (needs root)";
    (void)!write(fds[1], out.data(), out.size());
    close(fds[1]);
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, which
    // would otherwise repeat the test program's output and cleanup.
    _exit(0);
  }
  // The parent has to close its own write end, or the read below would never see the end of the
  // data.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // Waits after reading and not before: a child with more text than the pipe holds would block in
  // write, and both sides would wait for each other.
  waitpid(pid, nullptr, 0);
  return out;
}

// Puts both return codes and both addresses into one line. The buffers are printed even when the
// code is -1, so a failed look-up must still write an address.
std::string LocalIps() {
  char v4[64];
  char v6[64];
  int rc4 = tovo_voip_get_local_ip_for(AF_INET, nullptr, v4);
  int rc6 = tovo_voip_get_local_ip_for(AF_INET6, nullptr, v6);
  return std::to_string(rc4) + " " + v4 + " " + std::to_string(rc6) + " " + v6;
}

// Both ends of the veth pair are brought up, because an end has no carrier while its peer is down.
// The default route through zc0 makes its address the one the system picks when no destination is
// given.
std::string LocalIpsWithARoute() {
  if (system("ip link set lo up && ip link add zc0 type veth peer name zc1 && ip addr add 192.0.2.9/24 dev zc0 && "
             "ip link set zc0 up && ip link set zc1 up && ip route add default dev zc0") != 0)
    return "ip failed";
  char v4[64];
  int rc = tovo_voip_get_local_ip_for(AF_INET, nullptr, v4);
  return std::to_string(rc) + " " + v4;
}

}  // namespace

TEST(CoreLocalIp, LoopbackWithoutInterfacesAndTheRoutedAddressWithOne) {
  // A new namespace has just a loopback interface that is down, so there is no route. The look-up
  // then reports -1 and falls back to the loopback address of the family.
  EXPECT_EQ(InFreshNetns(LocalIps), "-1 127.0.0.1 -1 ::1");
  EXPECT_EQ(InFreshNetns(LocalIpsWithARoute), "0 192.0.2.9");
}
