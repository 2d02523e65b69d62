// Credentials of the user, digest (MD5) and AKA (Milenage) answers to challenges, and the
// challenge cache that lets later requests of a call or registration carry credentials.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <osipparser2/osip_md5.h>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

// Size limit for one credential text with its closing zero, so text_fits accepts at most 49
// characters. An HA1 of 32 hex digits fits well within it.
constexpr size_t kCredentialText = 50;

// The text without one pair of surrounding double quotes.
std::string unquoted(const char *text) {
  // A null text counts as empty, so callers can pass a header field that the message did not have.
  if (text == nullptr) return {};
  size_t len = strlen(text);
  // The length test matters for a lone quote character, which would otherwise pass as both the
  // opening and the closing one. It comes back unchanged.
  if (len >= 2 && text[0] == '"' && text[len - 1] == '"') return std::string(text + 1, len - 2);
  return text;
}

// A record's realm fits a challenge realm when both name the same realm (quotes aside, any case),
// or when neither names one.
bool realm_fits(const char *wanted, const char *stored) {
  std::string w = unquoted(wanted);
  // Two empty realms fit; one empty and one named do not. Only the challenge side loses its
  // quotes, so a record must hold its realm without them.
  if (w.empty() || stored == nullptr || stored[0] == '\0') return w.empty() && (stored == nullptr || stored[0] == '\0');
  return osip_strcasecmp(w.c_str(), stored) == 0;
}

// Writes 32 lowercase hex digits and a closing zero. HA1 and HA2 enter the next hash in this text
// form, not as raw bytes.
void md5_hex(const std::string &input, char out[33]) {
  osip_MD5_CTX ctx;
  unsigned char digest[16];
  osip_MD5Init(&ctx);
  osip_MD5Update(&ctx, reinterpret_cast<unsigned char *>(const_cast<char *>(input.data())),
                 static_cast<unsigned int>(input.size()));
  osip_MD5Final(digest, &ctx);
  sipua_hex_digest(digest, out);
}

std::string to_hex(const unsigned char *bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // The high four bits come first and leading zeros stay: byte 0x0a gives "0a", so n bytes give
    // exactly 2n characters.
    s += kHex[bytes[i] >> 4];
    s += kHex[bytes[i] & 15];
  }
  return s;
}

// Qop to answer with: "auth" when the challenge offers it, none when it offers none; false when it
// offers only other kinds (auth-int and the like), which this agent cannot compute.
bool qop_choice(const char *options, bool *use_auth) {
  *use_auth = false;
  std::string list = unquoted(options);
  bool any = false;
  size_t pos = 0;
  while (pos <= list.size()) {
    // Without a further comma, comma becomes list.size(), so the last token is cut like the others
    // and pos then lands one past the end, which stops the loop. "auth-int, auth" yields both
    // tokens and sets use_auth.
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    std::string token = list.substr(pos, comma - pos);
    while (!token.empty() && isspace(static_cast<unsigned char>(token.front()))) token.erase(0, 1);
    while (!token.empty() && isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    if (!token.empty()) {
      any = true;
      if (osip_strcasecmp(token.c_str(), "auth") == 0) *use_auth = true;
    }
    pos = comma + 1;
  }
  // "auth-int" alone gives false. An empty or blank list gives true with use_auth still false, and
  // build_header then answers without qop.
  return *use_auth || !any;
}

// Moves whole bytes, so bits must be a multiple of 8; the callers pass 0, 32 and 64. With 32 the
// shift is 4 bytes: out[0] takes in[4] and out[12] takes in[0]. The buffers must differ, since
// early input bytes are read again after the first outputs are written.
void rotate_left(const unsigned char in[16], int bits, unsigned char out[16]) {
  int bytes = bits / 8;
  for (int i = 0; i < 16; ++i) out[i] = in[(i + bytes) % 16];
}

// OUT = E_K(rot(TEMP xor OPc, r) xor c) xor OPc, with c all zero but its last byte.
int milenage_out(const unsigned char k[16], const unsigned char opc[16], const unsigned char temp[16], int r,
                 unsigned char c_last, unsigned char out[16]) {
  unsigned char x[16], rot[16];
  for (int i = 0; i < 16; ++i) x[i] = temp[i] ^ opc[i];
  rotate_left(x, r, rot);
  // The constant goes in after the rotation, so it lands in the last byte whatever r is.
  rot[15] ^= c_last;
  if (sipua_aes_encrypt(k, rot, out) != 0) return -1;
  for (int i = 0; i < 16; ++i) out[i] ^= opc[i];
  return 0;
}

// TEMP = E_K(RAND xor OPc), the block from which f1 and f2 to f5 start. A nonzero result means AES
// failed and temp must not be used.
int milenage_temp(const unsigned char opc[16], const unsigned char k[16], const unsigned char rand[16],
                  unsigned char temp[16]) {
  unsigned char x[16];
  for (int i = 0; i < 16; ++i) x[i] = rand[i] ^ opc[i];
  return sipua_aes_encrypt(k, x, temp);
}

// Selects the trace text only; build_header makes both kinds of header in the same way.
enum class Kind { kWww, kProxy };

// Checks the challenge, computes the response and fills a new header, which the caller owns on
// SIPUA_OK; on failure *out stays null. Realm and nonce are hashed without quotes but repeated in
// the header as the challenge wrote them.
int build_header(Kind kind, osip_www_authenticate_t *wa, const char *uri, const char *username, const char *passwd,
                 const char *ha1_given, osip_authorization_t **out, const char *method, const char *cnonce,
                 int nonce_count) {
  *out = nullptr;
  // passwd must be non-null even when ha1_given is used. A record that holds just an HA1 meets
  // this with its empty passwd array.
  if (passwd == nullptr || wa == nullptr) return SIPUA_BADPARAMETER;
  if (wa->auth_type == nullptr || wa->nonce == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "www_authenticate header is not acceptable.\n");
    return SIPUA_SYNTAXERROR;
  }
  if (wa->realm == nullptr) {
    // A missing realm is logged but does not stop the answer: the hash takes an empty realm and
    // the header carries an empty pair of quotes.
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "www_authenticate header contains an empty realm: contact your admin!\n");
  }
  if (osip_strcasecmp("Digest", wa->auth_type) != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Authentication method not supported. (Digest only).\n");
    return SIPUA_UNDEFINED_ERROR;
  }
  // MD5 is the digest default when the challenge names no algorithm. The header later uses these
  // literals, whatever case or quotes the challenge had.
  const char *algorithm = "MD5";
  int aka_version = 0;
  if (wa->algorithm != nullptr) {
    std::string named = unquoted(wa->algorithm);
    if (osip_strcasecmp(named.c_str(), "MD5") == 0) {
      algorithm = "MD5";
    } else if (osip_strcasecmp(named.c_str(), "AKAv1-MD5") == 0) {
      algorithm = "AKAv1-MD5";
      aka_version = 1;
    } else if (osip_strcasecmp(named.c_str(), "AKAv2-MD5") == 0) {
      algorithm = "AKAv2-MD5";
      aka_version = 2;
    } else {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Authentication method not supported. (MD5, AKAv1-MD5, AKAv2-MD5)\n");
      return SIPUA_UNDEFINED_ERROR;
    }
  }
  bool use_qop = false;
  if (wa->qop_options != nullptr && !qop_choice(wa->qop_options, &use_qop)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Authentication qop not supported. (auth only)\n");
    return SIPUA_UNDEFINED_ERROR;
  }
  // With qop the client nonce is part of the answer, so an empty one is refused. This also catches
  // the empty text that sipua_cnonce_new leaves when it fails.
  if (use_qop && (cnonce == nullptr || cnonce[0] == '\0')) return SIPUA_BADPARAMETER;
  std::string realm = unquoted(wa->realm);
  std::string nonce = unquoted(wa->nonce);
  std::string secret = passwd;
  if (aka_version != 0) {
    char aka[96];
    // For AKA, passwd is the subscriber key. The digest secret is derived from it and the nonce,
    // and a failed check of the network ends the answer here.
    if (sipua_aka_password(passwd, wa->nonce, aka_version, aka, sizeof aka) != 0) return SIPUA_UNDEFINED_ERROR;
    secret = aka;
  }
  char ha1[33];
  // An HA1 already contains username, realm and password, so it is of use just for the realm it
  // was computed with.
  if (ha1_given != nullptr && ha1_given[0] != '\0') {
    snprintf(ha1, sizeof ha1, "%s", ha1_given);
  } else {
    sipua_digest_ha1(username, realm.c_str(), secret.c_str(), ha1);
  }
  char nc[9];
  // Eight digits with leading zeros: 1 becomes "00000001". The same text goes into the hash and
  // the header, because the server repeats the hash from what the header says.
  snprintf(nc, sizeof nc, "%.8i", nonce_count);
  char response[33];
  sipua_digest_response(ha1, nonce.c_str(), nc, cnonce, use_qop ? "auth" : nullptr, aka_version != 0, method, uri,
                        response);

  osip_authorization_t *aut = nullptr;
  int i = osip_authorization_init(&aut);
  if (i != 0) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "allocation with authorization_init failed.\n");
    return i;
  }
  // Adds the quotes to username, uri, cnonce and response. Realm, nonce and opaque are copied from
  // the challenge along with any quotes they have there, so they must not pass through here.
  auto quoted = [](const char *text) { return sipua_strdup_printf("\"%s\"", text); };
  osip_authorization_set_auth_type(aut, osip_strdup("Digest"));
  osip_authorization_set_realm(aut, osip_strdup(wa->realm != nullptr ? wa->realm : "\"\""));
  osip_authorization_set_nonce(aut, osip_strdup(wa->nonce));
  if (wa->opaque != nullptr) osip_authorization_set_opaque(aut, osip_strdup(wa->opaque));
  osip_authorization_set_username(aut, quoted(username));
  osip_authorization_set_uri(aut, quoted(uri));
  osip_authorization_set_algorithm(aut, osip_strdup(algorithm));
  if (use_qop) {
    osip_authorization_set_message_qop(aut, osip_strdup("auth"));
    osip_authorization_set_nonce_count(aut, osip_strdup(nc));
    osip_authorization_set_cnonce(aut, quoted(cnonce));
  }
  osip_authorization_set_response(aut, quoted(response));
  // The setters take over strings that are null after a failed allocation, so one test here covers
  // them. Freeing aut also releases the strings it already holds.
  if (aut->realm == nullptr || aut->nonce == nullptr || aut->username == nullptr || aut->uri == nullptr ||
      aut->response == nullptr || aut->algorithm == nullptr || (use_qop && aut->cnonce == nullptr)) {
    osip_authorization_free(aut);
    return SIPUA_NOMEM;
  }
  // The response proves knowledge of the password: it never reaches the log.
  SIPUA_TRACE(SIPUA_TRACE_INFO4, kind == Kind::kWww ? "Response in authorization |%s|\n"
                                                    : "Response in proxy_authorization |%s|\n",
              "<redacted>");
  *out = aut;
  return SIPUA_OK;
}

// Null fits, because password, HA1 and realm may each be left out.
bool text_fits(const char *text) { return text == nullptr || strlen(text) < kCredentialText; }

const char *from_user(osip_message_t *request) {
  // The user name of the From URL is the key for the credential lookup. Without one the result is
  // null, for which sipua_auth_info_find returns no record.
  if (request == nullptr || request->from == nullptr || request->from->url == nullptr) return nullptr;
  return request->from->url->username;
}

// Answers one challenge of the request; code 401 adds an Authorization, 407 a Proxy-Authorization.
int answer_challenge(osip_message_t *request, osip_www_authenticate_t *wa, int code, const char *cnonce, int nc) {
  const char *user = from_user(request);
  // The record is chosen by the From user and the challenge's realm, but the digest below is made
  // with its userid, which may be a different name.
  sipua_auth_info *info = sipua_auth_info_find(user, wa->realm);
  if (info == nullptr) {
    if (wa->realm != nullptr) SIPUA_TRACE(SIPUA_TRACE_ERROR, "authinfo: No authentication found for %s %s\n", user, wa->realm);
    return SIPUA_NOTFOUND;
  }
  if (code == 407) SIPUA_TRACE(SIPUA_TRACE_INFO1, "authinfo: %s\n", info->username);
  char *uri = nullptr;
  // The URI is hashed as it stands now, so a caller that changes the request URI, as a redirection
  // does, must do so before it asks for credentials.
  int i = osip_uri_to_str(request->req_uri, &uri);
  if (i != 0) return i;
  OsipTextPtr uri_text(uri);
  osip_authorization_t *aut = nullptr;
  i = build_header(code == 401 ? Kind::kWww : Kind::kProxy, wa, uri, info->userid, info->passwd, info->ha1, &aut,
                   request->sip_method, cnonce, nc);
  if (i != 0) return i;
  // The list owns aut from here. Appending keeps the answers to several challenges side by side.
  osip_list_add(code == 401 ? &request->authorizations : &request->proxy_authorizations, aut, -1);
  // osip keeps the text of a message it has already built; without this mark the old text, lacking
  // the new header, could go out.
  osip_message_force_update(request);
  return SIPUA_OK;
}

}  // namespace

// ---- Credentials ----

int sipua_auth_info_add(const char *username, const char *userid, const char *passwd, const char *ha1,
                        const char *realm) {
  // username is matched against the From user, while userid is the name used in the digest. Both
  // are required, along with a password or an HA1.
  if (username == nullptr || username[0] == '\0' || userid == nullptr || userid[0] == '\0') return SIPUA_BADPARAMETER;
  bool has_passwd = passwd != nullptr && passwd[0] != '\0';
  bool has_ha1 = ha1 != nullptr && ha1[0] != '\0';
  if (!has_passwd && !has_ha1) return SIPUA_BADPARAMETER;
  // A cut password or name would fail every challenge with no word why: refuse it instead.
  if (!text_fits(username) || !text_fits(userid) || !text_fits(passwd) || !text_fits(ha1) || !text_fits(realm)) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "authinfo: credential text longer than %i characters\n",
                static_cast<int>(kCredentialText - 1));
    return SIPUA_BADPARAMETER;
  }
  auto *info = static_cast<sipua_auth_info *>(sipua_rtp_mem_alloc_zeroed(sizeof(sipua_auth_info)));
  if (info == nullptr) return SIPUA_NOMEM;
  snprintf(info->username, sizeof info->username, "%s", username);
  snprintf(info->userid, sizeof info->userid, "%s", userid);
  // The password wins when both are given. The zeroed ha1 then makes build_header compute it from
  // the realm of each challenge.
  if (has_passwd) snprintf(info->passwd, sizeof info->passwd, "%s", passwd);
  else snprintf(info->ha1, sizeof info->ha1, "%s", ha1);
  if (realm != nullptr && realm[0] != '\0') snprintf(info->realm, sizeof info->realm, "%s", realm);
  // sipua_auth_info_find walks from the head, so a newer record for the same user and realm is met
  // before an older one.
  sipua_list_add_head(sipua_ctx.credentials, info);
  return SIPUA_OK;
}

int sipua_auth_info_clear() {
  while (sipua_ctx.credentials != nullptr) {
    sipua_auth_info *info = sipua_ctx.credentials;
    // Unlinking comes before the wipe, because the wipe also clears the record's own list link.
    // OPENSSL_cleanse is used since a compiler may drop a plain memset before a free.
    sipua_list_unlink(sipua_ctx.credentials, info);
    OPENSSL_cleanse(info, sizeof *info);
    sipua_rtp_mem_free(info);
  }
  return SIPUA_OK;
}

// Only credentials of the user for the challenge's own realm answer it: a server in another
// realm gets nothing, neither a realm-less record nor another user's.
sipua_auth_info *sipua_auth_info_find(const char *username, const char *realm) {
  if (username == nullptr) return nullptr;
  for (sipua_auth_info *info = sipua_ctx.credentials; info != nullptr; info = info->next) {
    if (realm != nullptr) SIPUA_TRACE(SIPUA_TRACE_INFO1, "INFO: authinfo: %s %s\n", realm, info->realm);
    if (osip_strcasecmp(info->username, username) != 0) continue;
    if (realm_fits(realm, info->realm)) return info;
  }
  return nullptr;
}

// With an answer, its challenges are answered; without one, the challenges cached for the
// request's Call-ID are. The first failure ends the work, and headers added before it stay on the
// request.
int sipua_auth_credentials_add(osip_message_t *request, osip_message_t *answer) {
  const char *user = from_user(request);
  if (user == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "authinfo: Invalid message\n");
    return SIPUA_BADPARAMETER;
  }
  if (answer == nullptr) {
    const char *call_id = request->call_id != nullptr ? request->call_id->number : nullptr;
    // No Call-ID, or no cached challenge for it, is not an error: the request simply goes out
    // without credentials.
    if (call_id == nullptr) return SIPUA_OK;
    for (auto &entry : sipua_ctx.challenges) {
      if (entry.call_id[0] == '\0' || entry.challenge == nullptr || osip_strcasecmp(entry.call_id, call_id) != 0) continue;
      if (sipua_auth_info_find(user, entry.challenge->realm) == nullptr) {
        if (entry.challenge->realm != nullptr)
          SIPUA_TRACE(SIPUA_TRACE_ERROR, "authinfo: No authentication found for %s %s\n", user, entry.challenge->realm);
        return SIPUA_NOTFOUND;
      }
      // The same nonce is used again, so its count must rise first: an entry is stored with 1, and
      // the next request sends "00000002".
      entry.nc++;
      sipua_cnonce_new(entry.cnonce, sizeof entry.cnonce);
      int i = answer_challenge(request, entry.challenge, entry.answer_code == 401 ? 401 : 407, entry.cnonce, entry.nc);
      if (i != 0) return i;
    }
    return SIPUA_OK;
  }
  osip_www_authenticate_t *www = static_cast<osip_www_authenticate_t *>(osip_list_get(&answer->www_authenticates, 0));
  osip_proxy_authenticate_t *proxy =
      static_cast<osip_proxy_authenticate_t *>(osip_list_get(&answer->proxy_authenticates, 0));
  if (www == nullptr && proxy == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "authinfo: No WWW-Authenticate or Proxy-Authenticate\n");
    return SIPUA_SYNTAXERROR;
  }
  // A challenge is kept where later requests can share the Call-ID: for REGISTER, INVITE and
  // SUBSCRIBE, and for a request whose To tag shows that it belongs to a dialog.
  bool cache = false;
  if (request->sip_method != nullptr && (osip_strcasecmp(request->sip_method, "REGISTER") == 0 ||
                                         osip_strcasecmp(request->sip_method, "INVITE") == 0 ||
                                         osip_strcasecmp(request->sip_method, "SUBSCRIBE") == 0)) {
    cache = true;
  }
  osip_generic_param_t *tag = nullptr;
  if (request->to != nullptr && osip_to_get_tag(request->to, &tag) == 0 && tag != nullptr) cache = true;
  const char *call_id = request->call_id != nullptr ? request->call_id->number : nullptr;
  // osip uses one structure for both challenge headers, so one loop serves both lists. The list,
  // not the status of the answer, decides which header replies.
  struct Kind2 {
    osip_list_t *list;
    int code;
  } kinds[] = {{&answer->www_authenticates, 401}, {&answer->proxy_authenticates, 407}};
  for (const auto &k : kinds) {
    for (int pos = 0; pos < osip_list_size(k.list); ++pos) {
      auto *wa = static_cast<osip_www_authenticate_t *>(osip_list_get(k.list, pos));
      char cnonce[17];
      if (sipua_cnonce_new(cnonce, sizeof cnonce) != 0) return SIPUA_UNDEFINED_ERROR;
      // A nonce just received starts at count 1, the value that sipua_challenge_store records too.
      int i = answer_challenge(request, wa, k.code, cnonce, 1);
      if (i != 0) return i;
      // Storing follows a successful answer, so a challenge without matching credentials is not
      // cached.
      if (cache && call_id != nullptr) sipua_challenge_store(call_id, wa, k.code);
    }
  }
  return SIPUA_OK;
}

// ---- Header builders ----

int sipua_auth_build_authorization(osip_www_authenticate_t *challenge, const char *uri, const char *username,
                                   const char *passwd, const char *ha1, osip_authorization_t **out,
                                   const char *method, const char *cnonce, int nonce_count) {
  return build_header(Kind::kWww, challenge, uri, username, passwd, ha1, out, method, cnonce, nonce_count);
}

int sipua_auth_build_proxy_authorization(osip_proxy_authenticate_t *challenge, const char *uri,
                                         const char *username, const char *passwd, const char *ha1,
                                         osip_proxy_authorization_t **out, const char *method, const char *cnonce,
                                         int nonce_count) {
  return build_header(Kind::kProxy, challenge, uri, username, passwd, ha1, out, method, cnonce, nonce_count);
}

// ---- Challenge cache ----

int sipua_challenge_store(const char *call_id, osip_www_authenticate_t *challenge, int answer_code) {
  if (call_id == nullptr || challenge == nullptr) return SIPUA_BADPARAMETER;
  // A new challenge of the same realm replaces the old one, since its nonce supersedes the cached
  // one. Realms are compared with their quotes, as they arrived.
  for (auto &entry : sipua_ctx.challenges) {
    if (entry.call_id[0] == '\0' || osip_strcasecmp(entry.call_id, call_id) != 0 || entry.challenge == nullptr) continue;
    const char *old_realm = entry.challenge->realm;
    bool same = (old_realm == nullptr && challenge->realm == nullptr) ||
                (old_realm != nullptr && challenge->realm != nullptr && osip_strcasecmp(old_realm, challenge->realm) == 0);
    if (!same) continue;
    osip_www_authenticate_free(entry.challenge);
    entry.challenge = nullptr;
    if (osip_www_authenticate_clone(challenge, &entry.challenge) != 0) {
      // A failed clone empties the slot rather than leave a Call-ID without a challenge. The loss
      // costs only the reuse, hence SIPUA_OK.
      memset(&entry, 0, sizeof entry);
      return SIPUA_OK;
    }
    entry.nc = 1;
    return SIPUA_OK;
  }
  for (auto &entry : sipua_ctx.challenges) {
    // An empty call_id marks a free slot, which is why entries are given up by zeroing them.
    if (entry.call_id[0] != '\0') continue;
    snprintf(entry.call_id, sizeof entry.call_id, "%s", call_id);
    sipua_cnonce_new(entry.cnonce, sizeof entry.cnonce);
    entry.nc = 1;
    entry.answer_code = answer_code;
    if (osip_www_authenticate_clone(challenge, &entry.challenge) != 0) memset(&entry, 0, sizeof entry);
    return SIPUA_OK;
  }
  // With the table full the request at hand is still answered, as sipua_auth_credentials_add does
  // not look at this result.
  SIPUA_TRACE(SIPUA_TRACE_ERROR, "Compile with higher MAX_SIPUA_HTTP_AUTH value (current=%i)\n", MAX_SIPUA_HTTP_AUTH);
  return SIPUA_UNDEFINED_ERROR;
}

// Forgets every cached challenge of a Call-ID (one per realm), so a released record leaves none.
int sipua_challenge_remove(const char *call_id) {
  if (call_id == nullptr) return SIPUA_NOTFOUND;
  int result = SIPUA_NOTFOUND;
  for (auto &entry : sipua_ctx.challenges) {
    if (entry.call_id[0] == '\0' || osip_strcasecmp(entry.call_id, call_id) != 0) continue;
    // The clone must be freed before memset wipes the pointer to it.
    if (entry.challenge != nullptr) osip_www_authenticate_free(entry.challenge);
    memset(&entry, 0, sizeof entry);
    result = SIPUA_OK;
  }
  return result;
}

// Eight random bytes make 16 hex digits, so out needs 17 bytes. On failure out becomes an empty
// text if it has any room.
int sipua_cnonce_new(char *out, size_t size) {
  unsigned char bytes[8];
  if (size < 17 || RAND_bytes(bytes, sizeof bytes) != 1) {
    if (size > 0) out[0] = '\0';
    return SIPUA_UNDEFINED_ERROR;
  }
  snprintf(out, size, "%s", to_hex(bytes, sizeof bytes).c_str());
  return SIPUA_OK;
}

// ---- Digest ----

void sipua_hex_digest(const unsigned char digest[16], char out[33]) {
  snprintf(out, 33, "%s", to_hex(digest, 16).c_str());
}

// HA1 is the MD5 of username, realm and secret joined by colons. A null part counts as empty but
// keeps its colon.
void sipua_digest_ha1(const char *username, const char *realm, const char *secret, char out[33]) {
  md5_hex(std::string(username != nullptr ? username : "") + ":" + (realm != nullptr ? realm : "") + ":" +
              (secret != nullptr ? secret : ""),
          out);
}

void sipua_digest_response(const char *ha1, const char *nonce, const char *nc, const char *cnonce, const char *qop,
                           int aka, const char *method, const char *uri, char out[33]) {
  auto s = [](const char *t) { return std::string(t != nullptr ? t : ""); };
  char ha2[33];
  // HA2 ties the response to this method and URI, so an answer made for one request does not fit
  // another with a different method or URI.
  md5_hex(s(method) + ":" + s(uri), ha2);
  if (qop != nullptr && osip_strcasecmp(qop, "auth") == 0 && aka == 0) {
    md5_hex(s(ha1) + ":" + s(nonce) + ":" + s(nc) + ":" + s(cnonce) + ":" + s(qop) + ":" + ha2, out);
  } else {
    md5_hex(s(ha1) + ":" + s(nonce) + ":" + ha2, out);
  }
}

// Decodes up to the first '=' or zero byte and returns a buffer that the caller frees with
// sipua_rtp_mem_free. A negative length counts as zero.
unsigned char *sipua_base64_decode(const char *text, int len, int *out_len) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
  };
  if (len < 0) len = 0;
  // Four characters give three bytes; the 8 spare bytes hold the closing zero and the rest of an
  // incomplete group.
  auto *buf = static_cast<unsigned char *>(sipua_rtp_mem_alloc_zeroed(static_cast<size_t>(len) * 3 / 4 + 8));
  if (buf == nullptr) return nullptr;
  int n = 0;
  unsigned int acc = 0;
  int group = 0;
  for (int i = 0; i < len && text[i] != '=' && text[i] != '\0'; ++i) {
    acc = (acc << 6) | static_cast<unsigned int>(value(text[i]));
    if (++group == 4) {
      buf[n++] = static_cast<unsigned char>(acc >> 16);
      buf[n++] = static_cast<unsigned char>(acc >> 8);
      buf[n++] = static_cast<unsigned char>(acc);
      acc = 0;
      group = 0;
    }
  }
  // Two characters left over hold 12 bits: one byte, with 4 padding bits shifted out. Three hold
  // 18 bits: two bytes, taken at shifts 10 and 2. A single one holds too few bits and is dropped.
  if (group == 2) {
    buf[n++] = static_cast<unsigned char>(acc >> 4);
  } else if (group == 3) {
    buf[n++] = static_cast<unsigned char>(acc >> 10);
    buf[n++] = static_cast<unsigned char>(acc >> 2);
  }
  buf[n] = '\0';
  // The length includes the closing zero: "AAAA" decodes to three bytes and reports 4.
  if (out_len != nullptr) *out_len = n + 1;
  return buf;
}

// ---- AKA ----

int sipua_aes_encrypt(const unsigned char key[16], const unsigned char in[16], unsigned char out[16]) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return SIPUA_NOMEM;
  int len = 0;
  // One AES-128 block. With padding off, 16 bytes in give 16 bytes out and no final block has to
  // be fetched.
  int ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out, &len, in, 16) == 1 && len == 16;
  EVP_CIPHER_CTX_free(ctx);
  return ok ? SIPUA_OK : SIPUA_UNDEFINED_ERROR;
}

void sipua_milenage_opc(const unsigned char k[16], const unsigned char op[16], unsigned char opc[16]) {
  unsigned char e[16];
  sipua_aes_encrypt(k, op, e);
  for (int i = 0; i < 16; ++i) opc[i] = e[i] ^ op[i];
}

int sipua_milenage_f1(const unsigned char opc[16], const unsigned char k[16], const unsigned char rand[16],
                      const unsigned char sqn[6], const unsigned char amf[2], unsigned char mac_a[8]) {
  unsigned char temp[16], in1[16], out1[16];
  if (milenage_temp(opc, k, rand, temp) != 0) return SIPUA_UNDEFINED_ERROR;
  // IN1 is SQN, AMF, SQN, AMF: 6 + 2 + 6 + 2 = 16 bytes. SQN must already be free of its AK mask.
  memcpy(in1, sqn, 6);
  memcpy(in1 + 6, amf, 2);
  memcpy(in1 + 8, sqn, 6);
  memcpy(in1 + 14, amf, 2);
  // OUT1 = E_K(TEMP xor rot(IN1 xor OPc, 64) xor c1) xor OPc, c1 = 0.
  unsigned char x[16], rot[16];
  for (int i = 0; i < 16; ++i) x[i] = in1[i] ^ opc[i];
  rotate_left(x, 64, rot);
  // TEMP enters after the rotation here, unlike in f2 to f5, so milenage_out cannot do this step.
  for (int i = 0; i < 16; ++i) rot[i] ^= temp[i];
  if (sipua_aes_encrypt(k, rot, out1) != 0) return SIPUA_UNDEFINED_ERROR;
  for (int i = 0; i < 8; ++i) mac_a[i] = out1[i] ^ opc[i];
  return SIPUA_OK;
}

int sipua_milenage_f2345(const unsigned char opc[16], const unsigned char k[16], const unsigned char rand[16],
                         unsigned char res[8], unsigned char ck[16], unsigned char ik[16], unsigned char ak[6]) {
  unsigned char temp[16], out[16];
  if (milenage_temp(opc, k, rand, temp) != 0) return SIPUA_UNDEFINED_ERROR;
  if (milenage_out(k, opc, temp, 0, 1, out) != 0) return SIPUA_UNDEFINED_ERROR;
  // One block serves two results: RES is bytes 8 to 15 and AK bytes 0 to 5. CK and IK need runs of
  // their own, with other rotations and constants.
  memcpy(res, out + 8, 8);
  memcpy(ak, out, 6);
  if (milenage_out(k, opc, temp, 32, 2, ck) != 0) return SIPUA_UNDEFINED_ERROR;
  if (milenage_out(k, opc, temp, 64, 4, ik) != 0) return SIPUA_UNDEFINED_ERROR;
  return SIPUA_OK;
}

int sipua_aka_password(const char *passwd, const char *nonce, int version, char *out, size_t out_size) {
  // Version 2 writes 16 digits of RES, 32 of IK and 32 of CK: 80 characters and the closing zero.
  if (out == nullptr || out_size < 81) return SIPUA_BADPARAMETER;
  out[0] = '\0';
  if (!sipua_ctx.aka_op_set) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "AKA refused: no operator value set\n");
    return SIPUA_UNDEFINED_ERROR;
  }
  size_t key_len = passwd != nullptr ? strlen(passwd) : 0;
  // The characters of passwd are the AES key bytes themselves. A shorter key is filled up with
  // zero bytes in k below.
  if (key_len > 16) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "AKA refused: key over 16 bytes\n");
    return SIPUA_UNDEFINED_ERROR;
  }
  std::string text = unquoted(nonce);
  if (text.size() > 2048) text.resize(2048);
  int n = 0;
  unsigned char *raw = sipua_base64_decode(text.c_str(), static_cast<int>(text.size()), &n);
  if (raw == nullptr) return SIPUA_NOMEM;
  // The decoder's length counts its closing zero, which is dropped here so that the size test sees
  // decoded bytes alone: 33 becomes 32.
  std::vector<unsigned char> bytes(raw, raw + (n > 0 ? n - 1 : 0));
  sipua_rtp_mem_free(raw);
  // A nonce without RAND and AUTN cannot authenticate the network: refused like a bad MAC.
  if (bytes.size() < 32) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "AKA refused: nonce too short for RAND and AUTN\n");
    return SIPUA_UNDEFINED_ERROR;
  }
  unsigned char rand[16], sqn[6], amf[2], mac[8];
  // Bytes 0 to 15 are RAND, 16 to 21 the masked SQN, 22 and 23 AMF, and 24 to 31 the network's
  // MAC. Further bytes are ignored.
  memcpy(rand, bytes.data(), 16);
  memcpy(sqn, bytes.data() + 16, 6);
  memcpy(amf, bytes.data() + 22, 2);
  memcpy(mac, bytes.data() + 24, 8);
  unsigned char k[16] = {0};
  if (key_len > 0) memcpy(k, passwd, key_len);
  unsigned char opc[16], res[8], ck[16], ik[16], ak[6], xmac[8];
  sipua_milenage_opc(k, sipua_ctx.aka_op, opc);
  int result = SIPUA_UNDEFINED_ERROR;
  if (sipua_milenage_f2345(opc, k, rand, res, ck, ik, ak) == 0) {
    // The nonce carries SQN xor AK. So f2345 has to run first to give AK, and f1 then checks the
    // MAC over the plain SQN.
    for (int i = 0; i < 6; ++i) sqn[i] ^= ak[i];
    // CRYPTO_memcmp takes the same time wherever the bytes differ. The secret is written to out
    // after a match and not before.
    if (sipua_milenage_f1(opc, k, rand, sqn, amf, xmac) == 0 && CRYPTO_memcmp(xmac, mac, 8) == 0) {
      std::string pw = to_hex(res, 8);
      if (version == 2) pw += to_hex(ik, 16) + to_hex(ck, 16);
      snprintf(out, out_size, "%s", pw.c_str());
      result = SIPUA_OK;
    } else {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "AKA refused: network authentication failed\n");
    }
  }
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(opc, sizeof opc);
  OPENSSL_cleanse(ck, sizeof ck);
  OPENSSL_cleanse(ik, sizeof ik);
  return result;
}

// Tests beforehand whether credentials exist for the whole answer. One challenge without a fitting
// record gives false, as it would make sipua_auth_credentials_add fail; an answer with no
// challenge gives false too.
bool sipua_auth_can_answer(osip_message_t *request, osip_message_t *answer) {
  const char *user = from_user(request);
  if (user == nullptr || answer == nullptr) return false;
  bool any = false;
  for (osip_list_t *list : {&answer->www_authenticates, &answer->proxy_authenticates}) {
    for (int pos = 0; pos < osip_list_size(list); ++pos) {
      auto *wa = static_cast<osip_www_authenticate_t *>(osip_list_get(list, pos));
      if (sipua_auth_info_find(user, wa->realm) == nullptr) return false;
      any = true;
    }
  }
  return any;
}
