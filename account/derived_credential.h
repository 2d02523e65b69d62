// The account password of a sign-up made from a Google or Facebook identity: the same text for
// the same account name on every device, and unguessable without the deployment's secret.
#pragma once

#include <optional>
#include <string>

namespace derived_credential {

// HMAC-SHA256 of |account| keyed with |secret|, its first 12 bytes as 16 URL-safe Base64
// characters. Nothing when |secret| is empty.
std::optional<std::string> passwordFor(const std::string& account, const std::string& secret);
// The same with the configuration's "signin.secret".
std::optional<std::string> passwordFor(const std::string& account);

}  // namespace derived_credential
