// The core's credentials: find, add (serving the waiting operations) and clear.
#include "kwvoip/core/auth_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kwvoip/core/config_store.h"
#include "kwvoip/core/core_internal.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/sig_layer.h"

namespace {

// The caller owns the result and frees it. An empty text becomes null, so the rest of the code has
// one form of "absent" to test for.
char* copy_or_absent(const char* s) { return s != nullptr && s[0] != '\0' ? strdup(s) : nullptr; }

// Two absent texts match, but null does not match an empty string: a search for user "" misses an
// entry stored without a user name.
bool texts_match(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// At most 127 characters, one leading quote skipped, cut at the next quote.
void unquote(const char* in, char out[128]) {
  snprintf(out, 128, "%s", in);
  char* p = out[0] == '"' ? out + 1 : out;
  char* q = strchr(p, '"');
  if (q != nullptr) *q = '\0';
  // The ranges overlap, hence memmove; the extra byte carries the terminator along.
  if (p != out) memmove(out, p, strlen(p) + 1);
}

// Quotes are ignored on either side: a stored "example.org" with its quotes matches the bare text.
// An absent realm matches only another absent one.
bool realms_match(const char* a, const char* b) {
  if (texts_match(a, b)) return true;
  if (a == nullptr || b == nullptr) return false;
  char ua[128];
  char ub[128];
  unquote(a, ua);
  unquote(b, ub);
  return strcmp(ua, ub) == 0;
}

}  // namespace

AuthInfo* tovo_voip_auth_info_new(const char* username, const char* userid, const char* password, const char* ha1,
                                  const char* realm) {
  auto* ai = static_cast<AuthInfo*>(calloc(1, sizeof(AuthInfo)));
  ai->username = copy_or_absent(username);
  ai->userid = copy_or_absent(userid);
  ai->password = copy_or_absent(password);
  ai->ha1 = copy_or_absent(ha1);
  ai->realm = copy_or_absent(realm);
  return ai;
}

AuthInfo* tovo_voip_auth_info_clone(const AuthInfo* ai) {
  // Only the texts are copied: the clone starts with usecount 0 and works false.
  return tovo_voip_auth_info_new(ai->username, ai->userid, ai->password, ai->ha1, ai->realm);
}

void tovo_voip_auth_info_destroy(AuthInfo* ai) {
  if (ai == nullptr) return;
  free(ai->username);
  free(ai->userid);
  // Wiping must come before the free, and volatile keeps the compiler from dropping these writes
  // as dead stores.
  if (ai->password != nullptr) {
    // The secret does not linger in freed memory.
    volatile char* p = ai->password;
    while (*p != '\0') *p++ = '\0';
  }
  free(ai->password);
  free(ai->ha1);
  free(ai->realm);
  free(ai);
}

AuthInfo* tovo_voip_core_find_auth_info(KWVoip* core, const char* realm, const char* username) {
  AuthInfo* hit = nullptr;
  AuthInfo* candidate = nullptr;
  for (MSList* e = core->auth_info; e != nullptr; e = e->next) {
    auto* ai = static_cast<AuthInfo*>(e->data);
    if (realm == nullptr) {
      if (texts_match(ai->username, username)) {
        if (hit != nullptr) return nullptr;  // ambiguous
        hit = ai;
      }
      continue;
    }
    if (ai->realm != nullptr) {
      if (realms_match(ai->realm, realm) && texts_match(ai->username, username)) hit = ai;
    } else if (texts_match(ai->username, username)) {
      candidate = ai;
    }
  }
  return hit != nullptr ? hit : candidate;
}

void tovo_voip_core_add_auth_info(KWVoip* core, const AuthInfo* info) {
  if (info == nullptr) return;
  // The find rules can pick a realm-less entry: adding alice for realm "a" when the list holds
  // only alice without a realm replaces that entry. With no realm given and two alices stored, the
  // search yields null, so nothing is removed and a third is appended. The info passed in must not
  // be the stored entry itself, because the match is freed before info is cloned.
  AuthInfo* old = tovo_voip_core_find_auth_info(core, info->realm, info->username);
  if (old != nullptr) {
    core->auth_info = ms_list_remove(core->auth_info, old);
    tovo_voip_auth_info_destroy(old);
  }
  core->auth_info = ms_list_append(core->auth_info, tovo_voip_auth_info_clone(info));
  if (core->sig == nullptr) return;
  // Serve the operations that wait for credentials (over a copy: serving changes the list).
  std::vector<SigOp*> pending = core->sig->pending_auths;
  for (SigOp* op : pending) {
    char* realm = nullptr;
    char* user = nullptr;
    if (op->pending_auth == nullptr || sig_event_get_auth_realm(op->pending_auth, &realm, &user) != 0) continue;
    tovo_voip_core_answer_challenge(core, op, realm, user, false);
    free(realm);
    free(user);
  }
}

void tovo_voip_core_clear_all_auth_info(KWVoip* core) {
  int n = 0;
  for (MSList* e = core->auth_info; e != nullptr; e = e->next) {
    tovo_voip_auth_info_destroy(static_cast<AuthInfo*>(e->data));
    ++n;
  }
  // Three entries clear auth_info_0 to auth_info_2. The list nodes still point at freed entries
  // here, so nothing may walk the list before it is released below.
  for (int i = 0; i < n; ++i) tovo_voip_auth_info_write_config(core->config, nullptr, i);
  core->auth_info = ms_list_free(core->auth_info);
}

void tovo_voip_auth_info_write_config(KWVoipConfig* config, const AuthInfo* ai, int index) {
  if (config == nullptr) return;
  char section[64];
  snprintf(section, sizeof section, "auth_info_%i", index);
  // Cleaning first keeps a field of the section's previous entry from surviving when the new entry
  // lacks it.
  tovo_voip_config_clean_section(config, section);
  if (ai == nullptr) return;
  if (ai->username != nullptr) tovo_voip_config_set_string(config, section, "username", ai->username);
  if (ai->userid != nullptr) tovo_voip_config_set_string(config, section, "userid", ai->userid);
  if (ai->ha1 != nullptr) tovo_voip_config_set_string(config, section, "ha1", ai->ha1);
  if (ai->realm != nullptr) tovo_voip_config_set_string(config, section, "realm", ai->realm);
}
