// TLS settings, the client and server contexts made from them, and the checks that decide
// whether a server's certificate is trusted.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "kwvoip/sipua/sipua_internal.h"
#include "kwvoip/sipua/sipua_stream.h"

namespace {

// Keeps the TLS file names and passwords in one global record, builds OpenSSL contexts from it and
// judges the certificate a server presents. sipua_tls_set_context fills the record; a context
// takes what it needs when it is built, so later changes reach only later contexts. During a
// client handshake OpenSSL calls sipua_tls_verify_callback on the chain, and afterwards
// sipua_tls_check_peer reads the verdict and compares the host name. The two verify flags are read
// at each check, so a change also affects contexts that already exist. Nothing here takes a lock.
sipua_tls_context g_settings;
// Verification is on unless a caller turns it off.
int g_verify = 1;
// Has an effect only while g_verify is on too; sipua_tls_check_peer tests both.
int g_verify_host = 1;

// Null and empty text both count as not given, which is why a zeroed record means that nothing is
// configured.
bool set(const char *text) { return text != nullptr && text[0] != '\0'; }

// Always terminates the copy; text longer than 1023 characters is cut. The source must not be
// null.
void copy_field(char (&dst)[1024], const char *src) { snprintf(dst, sizeof dst, "%s", src); }

// The library's interoperability workarounds, without the unsafe legacy renegotiation, and
// without compression.
constexpr uint64_t kOptions = (SSL_OP_ALL & ~SSL_OP_LEGACY_SERVER_CONNECT) | SSL_OP_NO_COMPRESSION;

bool is_address(const char *host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

// Loads a certificate and its key into a context. Failures are traced but not returned: a client
// context can go on without an identity, while sipua_tls_server_context finds the gap with its key
// check.
void load_identity(SSL_CTX *ctx, const char *key, const char *cert, const char *password, const char *side) {
  // The callback must be in place before the key is read, because an encrypted PEM key is
  // decrypted during that call.
  if (set(password)) {
    SSL_CTX_set_default_passwd_cb(ctx, sipua_tls_password_callback);
    // The context keeps this pointer, not a copy, so the password has to stay valid for as long as
    // the callback may run.
    SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char *>(password));
  }
  if (!set(cert)) return;
  // The file holds the own certificate first, followed by any intermediates to be sent with it.
  if (SSL_CTX_use_certificate_chain_file(ctx, cert) != 1) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Couldn't read %s certificate file %s!\n", side, cert);
  }
  if (!set(key) || SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Couldn't read %s pkey file %s!\n", side, key != nullptr ? key : "");
  }
  ERR_clear_error();
}

}  // namespace

// Hands OpenSSL the password and returns its length, 0 when there is none. One byte is kept for
// the terminator: with size 5, "secret" becomes "secr" and 4 is returned.
int sipua_tls_password_callback(char *buf, int size, int, void *userdata) {
  const char *password = static_cast<const char *>(userdata);
  if (password == nullptr || size <= 0) return 0;
  size_t n = strlen(password);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(buf, password, n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

void sipua_tls_settings_reset() {
  memset(&g_settings, 0, sizeof g_settings);
  g_verify = 1;
  g_verify_host = 1;
}

// Checks everything before touching the stored settings, so a refused call leaves the old ones in
// force. The argument must not be the record returned by sipua_tls_settings, which is cleared
// before the fields are copied.
int sipua_tls_set_context(const sipua_tls_context *in) {
  if (in == nullptr) return SIPUA_BADPARAMETER;
  // Comparing the two results with != is true when just one of the pair is given: a certificate
  // without its key, or the reverse.
  if (set(in->client_cert) != set(in->client_key) || set(in->server_cert) != set(in->server_key)) {
    return SIPUA_SYNTAXERROR;
  }
  // A key always needs a password here, even a key file that is not encrypted.
  if ((set(in->client_key) && !set(in->client_passwd)) || (set(in->server_key) && !set(in->server_passwd))) {
    return SIPUA_WRONG_STATE;
  }
  memset(&g_settings, 0, sizeof g_settings);
  copy_field(g_settings.spare_file, in->spare_file);
  copy_field(g_settings.dh_param, in->dh_param);
  copy_field(g_settings.root_ca, in->root_ca);
  const char *ck = in->client_key, *cp = in->client_passwd, *cc = in->client_cert;
  const char *sk = in->server_key, *sp = in->server_passwd, *sc = in->server_cert;
  // A single identity serves both directions. With only the client fields filled in, the server
  // fields get the same files, and sipua_tls_server_ready turns true. When both or neither are
  // given they are stored as they are.
  if (set(cc) && !set(sc)) {
    sk = ck;
    sp = cp;
    sc = cc;
  } else if (set(sc) && !set(cc)) {
    ck = sk;
    cp = sp;
    cc = sc;
  }
  copy_field(g_settings.client_key, ck);
  copy_field(g_settings.client_passwd, cp);
  copy_field(g_settings.client_cert, cc);
  copy_field(g_settings.server_key, sk);
  copy_field(g_settings.server_passwd, sp);
  copy_field(g_settings.server_cert, sc);
  return SIPUA_OK;
}

int sipua_tls_set_verify(int on) {
  g_verify = on;
  return 0;
}

int sipua_tls_set_verify_host(int on) {
  g_verify_host = on;
  return 0;
}

// A reference to the live record, not a snapshot: a later set or reset changes what its holder
// sees.
const sipua_tls_context &sipua_tls_settings() { return g_settings; }

// Builds a new context that the caller owns. The identity comes from the arguments, but the
// trusted CAs come from the stored settings. Trouble with the CA or the identity is only traced;
// missing trust shows up later, when the server's chain is verified.
SSL_CTX *sipua_tls_client_context(const char *key, const char *cert, const char *password) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Couldn't create SSL_CTX!\n");
    return nullptr;
  }
  load_identity(ctx, key, cert, password, "client");
  const char *ca = g_settings.root_ca;
  // The system's default CA store is not loaded, so without root_ca no issuer is trusted.
  if (set(ca)) {
    struct stat st;
    if (stat(ca, &st) != 0) {
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "stat of %s failed: %s", ca, strerror(errno));
    } else {
      bool folder = S_ISDIR(st.st_mode);
      SIPUA_TRACE(SIPUA_TRACE_INFO2, "sipua: Trusted CA %s : '%s'\n", folder ? "folder" : "file", ca);
      // A folder is searched by file names made from the subject hash, as OpenSSL's rehash tool
      // creates them; a single file may hold many PEM certificates.
      int ok = folder ? SSL_CTX_load_verify_locations(ctx, nullptr, ca) : SSL_CTX_load_verify_locations(ctx, ca, nullptr);
      if (ok != 1) SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Couldn't read CA list ('%s')\n", ca);
      ERR_clear_error();
    }
  }
  // On a client, SSL_VERIFY_PEER ends the handshake as soon as the callback returns 0.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, sipua_tls_verify_callback);
  // One more than the limit of 10 in the callback, so a chain that reaches depth 11 gets to the
  // callback's own test and its error.
  SSL_CTX_set_verify_depth(ctx, 11);
  SSL_CTX_set_options(ctx, kOptions);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // sipua_tls_flush depends on these modes: it shifts the unsent bytes to the front of its buffer
  // between attempts.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

bool sipua_tls_server_ready() { return set(g_settings.server_cert) && set(g_settings.server_key); }

// Builds the context for accepted connections, owned by the caller. It sets no verify mode, so
// clients are not asked for a certificate.
SSL_CTX *sipua_tls_server_context() {
  SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: Couldn't create SSL_CTX!\n");
    return nullptr;
  }
  load_identity(ctx, g_settings.server_key, g_settings.server_cert, g_settings.server_passwd, "server");
  SSL_CTX_set_options(ctx, kOptions);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Also fails when load_identity could not read the certificate or the key, so unreadable files
  // end in a null result as a mismatch does.
  if (SSL_CTX_check_private_key(ctx) != 1) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "sipua: server certificate and key do not match: no inbound TLS\n");
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// OpenSSL calls this while it walks the chain, with its own verdict in ok; the return value
// replaces that verdict, and 0 stops the handshake.
int sipua_tls_verify_callback(int ok, X509_STORE_CTX *store) {
  X509 *cert = X509_STORE_CTX_get_current_cert(store);
  int err = X509_STORE_CTX_get_error(store);
  int depth = X509_STORE_CTX_get_error_depth(store);
  char subject[256] = "";
  char issuer[256] = "";
  if (cert != nullptr) {
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof issuer);
  }
  // Depth 0 is the server's own certificate. Depth 10 still passes, 11 is refused, and the error
  // is stored so that SSL_get_verify_result reports it.
  if (depth > 10) {
    ok = 0;
    err = X509_V_ERR_CERT_CHAIN_TOO_LONG;
    X509_STORE_CTX_set_error(store, err);
  }
  if (!ok) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "verify error:num=%d:%s:depth=%d:%s\n", err, X509_verify_cert_error_string(err),
                depth, subject);
  } else {
    SIPUA_TRACE(SIPUA_TRACE_INFO2, "depth=%d:%s\n", depth, subject);
  }
  if (!ok && err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT) SIPUA_TRACE(SIPUA_TRACE_ERROR, "issuer= %s\n", issuer);
  // With verification off just these three errors are forgiven; an unknown issuer or a chain that
  // is too long still fails.
  if (!g_verify && !ok &&
      (err == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN || err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
       err == X509_V_ERR_CERT_HAS_EXPIRED)) {
    SIPUA_TRACE(SIPUA_TRACE_WARNING, "issuer= %s\n", issuer);
    // Returning 1 is not enough: sipua_tls_check_peer refuses any stored result other than
    // X509_V_OK.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    ok = 1;
  }
  return ok;
}

void sipua_tls_log_certificate(const char *prefix, X509 *cert) {
  char name[256];
  X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
  SIPUA_TRACE(SIPUA_TRACE_INFO2, "%s subject:%s\n", prefix, name);
  X509_NAME_oneline(X509_get_issuer_name(cert), name, sizeof name);
  SIPUA_TRACE(SIPUA_TRACE_INFO2, "%s issuer: %s\n", prefix, name);
}

// Turns the verify result into text for the trace. A code that is not listed, such as the 51 set
// by sipua_tls_check_peer, gets the default text.
const char *sipua_tls_verify_error_text(long code) {
  switch (code) {
    case 2: return "unable to get issuer certificate";
    case 3: return "unable to get certificate CRL";
    case 4: return "unable to decrypt certificate's signature";
    case 5: return "unable to decrypt CRL's signature";
    case 6: return "unable to decode issuer public key";
    case 7: return "certificate signature failure";
    case 8: return "CRL signature failure";
    case 9: return "certificate is not yet valid";
    case 10: return "certificate has expired";
    case 11: return "CRL is not yet valid";
    case 12: return "CRL has expired";
    case 13: return "format error in certificate's notBefore field";
    case 14: return "format error in certificate's notAfter field";
    case 15: return "format error in CRL's lastUpdate field";
    case 16: return "format error in CRL's nextUpdate field";
    case 17: return "out of memory";
    case 18: return "self signed certificate";
    case 19: return "self signed certificate in certificate chain";
    case 20: return "unable to get local issuer certificate";
    case 21: return "unable to verify the first certificate";
    case 22: return "certificate chain too long";
    case 23: return "certificate revoked";
    case 24: return "invalid CA certificate";
    case 25: return "path length constraint exceeded";
    case 26: return "unsupported certificate purpose";
    case 27: return "certificate not trusted";
    case 28: return "certificate rejected";
    case 29: return "subject issuer mismatch";
    case 30: return "authority and subject key identifier mismatch";
    case 31: return "authority and issuer serial number mismatch";
    case 32: return "key usage does not include certificate signing";
    case 50: return "application verification failure";
    default: return "unknown errror";
  }
}

// True when the certificate names the host: OpenSSL's RFC 6125 check, a wildcard only as the
// whole left-most label covering one label, the subject CN only when no DNS name is present.
bool sipua_tls_host_matches(const char *host, X509 *cert) {
  if (!set(host)) return false;
  // An address is compared with the certificate's IP entries, not with its DNS names.
  if (is_address(host)) return X509_check_ip_asc(cert, host, 0) == 1;
  return X509_check_host(cert, host, 0, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

// Returns 0 when the host matches, 1 when there are alternative names but none fits, 2 when the
// certificate has no such extension, and 3 when a DNS name is malformed.
int sipua_tls_check_alt_names(const char *host, X509 *cert) {
  auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return 2;
  int result = 1;
  for (int k = 0; k < sk_GENERAL_NAME_num(names); ++k) {
    const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, k);
    if (name->type != GEN_DNS) continue;
    const ASN1_IA5STRING *dns = name->d.dNSName;
    const char *text = reinterpret_cast<const char *>(ASN1_STRING_get0_data(dns));
    // A DNS name with a zero byte inside would read shorter as C text than it is. For "a.org", a
    // zero byte and "b.net" the stored length is 11 but strnlen gives 5, so the result is 3.
    if (static_cast<size_t>(ASN1_STRING_length(dns)) != strnlen(text, static_cast<size_t>(ASN1_STRING_length(dns)))) {
      result = 3;
      break;
    }
  }
  GENERAL_NAMES_free(names);
  if (result == 3) return 3;
  return sipua_tls_host_matches(host, cert) ? 0 : 1;
}

// The last gate of tls_connect, run once the handshake is done: 0 lets the connection become
// established, -1 refuses it.
int sipua_tls_check_peer(sipua_tls_connection *c) {
  // Returns a reference of our own, which is why each later exit frees the certificate.
  X509 *cert = SSL_get1_peer_certificate(c->session);
  if (cert == nullptr) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "No certificate received\n");
    return -1;
  }
  sipua_tls_log_certificate("tls_connect: remote certificate: ", cert);
  long res = SSL_get_verify_result(c->session);
  if (res != X509_V_OK) {
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "Failed to verify remote certificate\n");
    SIPUA_TRACE(SIPUA_TRACE_ERROR, "verification failure: %s\n", sipua_tls_verify_error_text(res));
    X509_free(cert);
    return -1;
  }
  if (g_verify && g_verify_host) {
    char cn[256] = "";
    // The common name is read only for the trace below; the comparison itself works on the
    // certificate.
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    int alt = sipua_tls_check_alt_names(c->requested_host, cert);
    if (alt == 3) {
      // Leaves the refusal on the session too, where the chain check had stored X509_V_OK.
      SSL_set_verify_result(c->session, 51);
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Maflormed certificate detected during alternate name detection for %s\n",
                  c->requested_host);
      X509_free(cert);
      return -1;
    }
    // With result 2 the second comparison is again made by sipua_tls_host_matches, which may use
    // the subject CN when there are no DNS names. For result 1 it repeats a comparison that has
    // already failed.
    if (alt != 0 && !sipua_tls_host_matches(c->requested_host, cert)) {
      SSL_set_verify_result(c->session, 51);
      SIPUA_TRACE(SIPUA_TRACE_ERROR, "Certificate's subject CN doesn't match connection requested: %s != %s\n", cn,
                  c->requested_host);
      X509_free(cert);
      return -1;
    }
  }
  X509_free(cert);
  return 0;
}
