// The shared user table on SQLite; password hashes checked with OpenSSL's PBKDF2.
#include "devserver/signal/user_table.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <vector>

#include "platform/log.h"

namespace signal_server {
namespace {

// Answers questions about users and groups from a SQLite file that another server also writes, and
// keeps texts for absent users in it. Each operation opens its own connection, sets a busy
// timeout, runs its statements and closes the connection, so nothing but the file path lasts
// between calls. A failure comes back as an empty optional, false or an empty list. Both login
// checks run through check(), which reads index, salt and hash and closes the file before
// passwordMatches() does the slow derivation.
constexpr const char* kTag = "signal-users";

// Two digits make one byte, high half first and in either letter case: "1f" gives 1 * 16 + 15 =
// 31. An odd length or a foreign character refuses the whole string. An empty string is accepted
// and gives an empty vector, so callers must check for that themselves.
std::optional<std::vector<unsigned char>> fromHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<unsigned char> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// SQLite returns a null pointer for a NULL column, from which a std::string must not be built, so
// NULL becomes "". The text is copied because SQLite's pointer dies with the next step or
// finalize.
std::string column(sqlite3_stmt* st, int i) {
  const unsigned char* text = sqlite3_column_text(st, i);
  return text ? reinterpret_cast<const char*>(text) : std::string();
}

// A short read-only connection to |file| that waits up to 2 s for the HTTP API server's writes;
// nullptr when the file cannot be opened.
sqlite3* openReadOnly(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's lock on the connection, so the handle must stay with one thread at
  // a time. The callers keep it in a local variable.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle that has to be closed; closing a null one does
    // nothing.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 2000);
  return db;
}

}  // namespace

bool passwordMatches(const std::string& password, const std::string& saltHex,
                     const std::string& hashHex, int rounds) {
  auto salt = fromHex(saltHex);
  auto want = fromHex(hashHex);
  // An empty hash has to be refused here, since comparing zero bytes would succeed for any
  // password. The limit of 64 bytes bounds the work, as PBKDF2 runs the full rounds again for each
  // 32 bytes of output.
  if (!salt || !want || want->empty() || want->size() > 64 || rounds < 1) return false;
  // The stored hash decides the output length: 64 hex digits ask for 32 bytes. Both buffers
  // therefore have the same size in the comparison below.
  std::vector<unsigned char> got(want->size());
  if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt->data(), int(salt->size()),
                        rounds, EVP_sha256(), int(got.size()), got.data()) != 1) {
    return false;
  }
  return CRYPTO_memcmp(got.data(), want->data(), got.size()) == 0;
}

std::optional<std::vector<int32_t>> UserTable::groupMembers(int32_t groupId) const {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  std::optional<std::vector<int32_t>> out;
  if (sqlite3_prepare_v2(db, "SELECT idx FROM group_members WHERE gid = ?1 ORDER BY idx", -1, &st, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_int(st, 1, groupId);
    // Set before the first row is read, so a group without rows answers an empty list, while a
    // failed prepare (no such table) answers nothing.
    out.emplace();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out->push_back(sqlite3_column_int(st, 0));
    // The loop also ends on an error, such as a lock that outlasts the timeout. A partly read list
    // is dropped so that it cannot pass for the whole group.
    if (rc != SQLITE_DONE) out.reset();
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

std::optional<int32_t> UserTable::checkName(const std::string& account,
                                            const std::string& password) const {
  return check("SELECT idx, salt, pwhash FROM users WHERE id = ?1", &account, 0, password);
}

std::optional<int32_t> UserTable::checkIndex(int32_t idx, const std::string& password) const {
  // The null text pointer makes check() bind the index; checkName() passes a pointer, and its 0 is
  // ignored.
  return check("SELECT idx, salt, pwhash FROM users WHERE idx = ?1", nullptr, idx, password);
}

std::optional<bool> UserTable::hasUser(int32_t idx) const {
  sqlite3* db = openReadOnly(file_);
  if (!db) return std::nullopt;
  sqlite3_stmt* st = nullptr;
  std::optional<bool> found;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM users WHERE idx = ?1", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, idx);
    const int rc = sqlite3_step(st);
    // A row means yes and a regular end means no. Other results leave the optional empty, so a
    // read error is not taken for an unknown user.
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) found = rc == SQLITE_ROW;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return found;
}

std::optional<std::string> UserTable::sipServer(int32_t idx) const {
  sqlite3* db = openReadOnly(file_);
  if (!db) return std::nullopt;
  sqlite3_stmt* st = nullptr;
  std::optional<std::string> server;
  if (sqlite3_prepare_v2(db, "SELECT sipip FROM users WHERE idx = ?1", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, idx);
    // A row whose sipip is NULL gives an engaged "", which differs from the empty optional of an
    // unknown user.
    if (sqlite3_step(st) == SQLITE_ROW) server = column(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return server;
}

// |sql| must select index, salt and hash in that order and take one parameter, ?1. It is bound to
// |text| when that is set and to |idx| otherwise.
std::optional<int32_t> UserTable::check(const char* sql, const std::string* text, int32_t idx,
                                        const std::string& password) const {
  // One short read-only connection per login: the HTTP API server writes the file meanwhile.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    ZLOGW(kTag) << "cannot open the user table " << file_.string();
    sqlite3_close(db);
    return std::nullopt;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  std::optional<int32_t> found;
  std::string salt, hash;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    ZLOGW(kTag) << "user table unreadable: " << sqlite3_errmsg(db);
  } else {
    if (text) {
      sqlite3_bind_text(st, 1, text->data(), int(text->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_int64(st, 1, idx);
    }
    if (sqlite3_step(st) == SQLITE_ROW) {
      found = int32_t(sqlite3_column_int64(st, 0));
      salt = column(st, 1);
      hash = column(st, 2);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  // The connection is already closed, so the 20000 default rounds do not keep the file open. An
  // unknown user and a wrong password give the same answer.
  if (!found || !passwordMatches(password, salt, hash)) return std::nullopt;
  return found;
}

}  // namespace signal_server

namespace signal_server {

bool UserTable::storeOffline(int32_t owner, int32_t sender, uint32_t sent,
                             const std::string& body) const {
  sqlite3* db = nullptr;
  // CREATE lets the first stored text make a missing file; the reading methods open without it and
  // fail instead.
  if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 5000);
  // Does nothing once the table exists. AUTOINCREMENT never hands out the id of a deleted row
  // again, so ids rise in the order of storing.
  bool ok = sqlite3_exec(db,
                         "CREATE TABLE IF NOT EXISTS offline (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                         "owner INTEGER NOT NULL, sender INTEGER NOT NULL, sent INTEGER NOT NULL, "
                         "body TEXT NOT NULL)",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* st = nullptr;
  if (ok) {
    ok = sqlite3_prepare_v2(db, "INSERT INTO offline (owner, sender, sent, body) VALUES (?, ?, ?, ?)", -1,
                            &st, nullptr) == SQLITE_OK;
  }
  if (ok) {
    sqlite3_bind_int(st, 1, owner);
    sqlite3_bind_int(st, 2, sender);
    // Bound as 64 bits because |sent| is unsigned: 2147483648 and above would turn negative as a
    // 32-bit int.
    sqlite3_bind_int64(st, 3, int64_t(sent));
    sqlite3_bind_text(st, 4, body.data(), int(body.size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(st) == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

std::vector<std::pair<int32_t, int32_t>> UserTable::takeGroupNotices(
    const std::function<bool(int32_t owner)>& online) const {
  std::vector<std::pair<int32_t, int32_t>> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return out;
  }
  sqlite3_busy_timeout(db, 2000);
  std::vector<int64_t> taken;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id, owner, gid FROM group_notices ORDER BY id", -1, &st, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const int32_t owner = sqlite3_column_int(st, 1);
      // The notice of an absent owner stays in the table for a later call.
      if (!online(owner)) continue;
      taken.push_back(sqlite3_column_int64(st, 0));
      out.emplace_back(owner, sqlite3_column_int(st, 2));
    }
  }
  sqlite3_finalize(st);
  // The pointer is stale after finalize. Without this reset, the second finalize below would free
  // the statement twice when nothing was taken and no DELETE is prepared.
  st = nullptr;
  if (!taken.empty() &&
      sqlite3_prepare_v2(db, "DELETE FROM group_notices WHERE id = ?1", -1, &st, nullptr) == SQLITE_OK) {
    for (int64_t id : taken) {
      sqlite3_bind_int64(st, 1, id);
      sqlite3_step(st);
      // A stepped statement must be reset before the next id can be bound to it.
      sqlite3_reset(st);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace signal_server
