// The SMS request key.
#include "account/sms_request_key.h"

#include <openssl/evp.h>

std::string smsRequestKey(const std::string& number) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(number.data(), number.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (unsigned int i = 0; i < size; i += 3) {
    const unsigned int n = (digest[i] << 16) | ((i + 1 < size ? digest[i + 1] : 0) << 8) | (i + 2 < size ? digest[i + 2] : 0);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? kAlphabet[n & 63] : '=');
  }
  return out.substr(0, 8);
}
