// Digest credentials of the call core: the list that answers challenges, its find rules, and the
// configuration sections that describe the entries (never the password). Core's thread only.
#pragma once

struct KWVoip;
struct KWVoipConfig;

struct AuthInfo {
  char* username;
  char* realm;  // absent: serves a realm no entry names exactly
  char* userid;
  char* password;
  char* ha1;
  int usecount;  // times handed out for a challenge
  bool works;    // a challenged request succeeded with it
};

// Empty texts are stored as absent.
AuthInfo* tovo_voip_auth_info_new(const char* username, const char* userid, const char* password, const char* ha1,
                                  const char* realm);
AuthInfo* tovo_voip_auth_info_clone(const AuthInfo* ai);
void tovo_voip_auth_info_destroy(AuthInfo* ai);
// Realm given: the last exact hit, else the last realm-less candidate. No realm: the only entry of
// that user name (none when two match).
AuthInfo* tovo_voip_core_find_auth_info(KWVoip* core, const char* realm, const char* username);
// Replaces the entry the find rules give for its realm and user name, stores a copy, then serves
// the operations waiting for credentials.
void tovo_voip_core_add_auth_info(KWVoip* core, const AuthInfo* ai);
void tovo_voip_core_clear_all_auth_info(KWVoip* core);
// Writes (or with NULL only removes) the section "auth_info_<index>"; the password is never written.
void tovo_voip_auth_info_write_config(KWVoipConfig* config, const AuthInfo* ai, int index);
