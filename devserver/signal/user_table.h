// The user table the development servers share: the HTTP API server's SQLite file
// (devserver/http/README.md), read by the signalling server at each login so that a user created
// through the HTTP API can log in at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace signal_server {

class UserTable {
 public:
  explicit UserTable(std::filesystem::path file) : file_(std::move(file)) {}

  // The index of the user whose account name (login 100) or index (login 101) and password
  // match; nothing when the user is unknown, the password is wrong or the file cannot be read.
  std::optional<int32_t> checkName(const std::string& account, const std::string& password) const;
  std::optional<int32_t> checkIndex(int32_t idx, const std::string& password) const;

  // Whether the table holds a user with index |idx|; nothing when the file cannot be read.
  std::optional<bool> hasUser(int32_t idx) const;

  // The SIP server of user |idx| (column sipip, "" when unset); nothing when the user is unknown
  // or the file cannot be read.
  std::optional<std::string> sipServer(int32_t idx) const;

  // The members of group |groupId| (table group_members), in index order; nothing when the
  // file or the table cannot be read.
  std::optional<std::vector<int32_t>> groupMembers(int32_t groupId) const;

  // Keeps a text for an absent user in the offline table (the HTTP API lists it with
  // olm_new.php): |owner| the addressee, |sent| the server's time in seconds, |body| the message
  // text as the sender wrote it. False when the file cannot be written.
  bool storeOffline(int32_t owner, int32_t sender, uint32_t sent, const std::string& body) const;

  // Takes the group deletion notices (table group_notices, filled by the HTTP API) of the users
  // for whom |online| says yes: (owner, group id) pairs in the order written, deleted from the
  // table. Empty when the file or the table cannot be read.
  std::vector<std::pair<int32_t, int32_t>> takeGroupNotices(
      const std::function<bool(int32_t owner)>& online) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::optional<int32_t> check(const char* sql, const std::string* text, int32_t idx,
                               const std::string& password) const;
  std::filesystem::path file_;
};

// PBKDF2-HMAC-SHA256 of |password| with the hexadecimal |saltHex| over |rounds| rounds, compared
// in constant time with the hexadecimal |hashHex| (the table's form).
bool passwordMatches(const std::string& password, const std::string& saltHex,
                     const std::string& hashHex, int rounds = 20000);

}  // namespace signal_server
