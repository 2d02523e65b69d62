/*
 * Computes the password afresh at each call, so the same secret must stay configured for an
 * account to keep its password. An empty result means that none could be made, and callers have to
 * handle it.
 */
#include "account/derived_credential.h"

#include <sodium.h>

#include "platform/config.h"

namespace derived_credential {

std::optional<std::string> passwordFor(const std::string& account, const std::string& secret) {
  if (secret.empty()) return std::nullopt;
  // Repeated calls are fine: libsodium returns 1 when already initialised, and only a negative
  // value is a failure.
  if (sodium_init() < 0) return std::nullopt;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(account.data()), account.size());
  crypto_auth_hmacsha256_final(&st, mac);
  // 12 bytes give 12 / 3 * 4 = 16 characters without padding, and the macro adds one for the
  // closing zero.
  char out[sodium_base64_ENCODED_LEN(12, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, mac, 12, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(mac, sizeof mac);
  sodium_memzero(&st, sizeof st);
  return std::string(out);
}

std::optional<std::string> passwordFor(const std::string& account) {
  return passwordFor(account, platform::Config::current()->signInSecret());
}

}  // namespace derived_credential
