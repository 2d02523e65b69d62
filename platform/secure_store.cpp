/*
 * Keeps named secrets in memory and writes them out as one encrypted file after a change. open()
 * loads the key first and then decrypts the values with it; files it cannot use are set aside, and
 * a new key is made if none was loaded. set() and remove() edit the map and hand over to
 * saveLocked(), which seals the whole map again. open() has to come before the first change, since
 * saving without a loaded key makes a new one. Methods ending in Locked expect the caller to hold
 * mu_.
 */
#include "platform/secure_store.h"

#include <sodium.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/prefs_files.h"

namespace platform {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr std::string_view kMagic = "ZSS1";
// The header declares key_ as 32 bytes without including libsodium, and the cipher calls take a
// bare pointer with no length, so a different key size has to stop the build.
static_assert(crypto_secretbox_KEYBYTES == 32);

std::mutex g_standard_mu;
std::unique_ptr<SecureStore> g_standard;
SecureStore::OpenReport g_standard_report;

// sodium_init() returns 0 the first time, 1 when the library was already started and -1 on
// failure. The result is kept, so a failure lasts for the life of the process.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Joins failures with "; " so a bad key and a bad value file both appear in one report.
void appendError(SecureStore::OpenReport& r, const std::string& what) {
  r.ok = false;
  if (!r.error.empty()) r.error += "; ";
  r.error += what;
}
}  // namespace

SecureStore::SecureStore(fs::path folder) : folder_(std::move(folder)) {}

SecureStore::~SecureStore() { sodium_memzero(key_.data(), key_.size()); }

SecureStore& SecureStore::standard() {
  std::lock_guard lock(g_standard_mu);
  if (!g_standard) {
    // The lock is held through open(), so a second thread cannot get the store before its values
    // are loaded.
    g_standard = std::make_unique<SecureStore>(Paths::library() / "Keychain");
    g_standard_report = g_standard->open();
  }
  return *g_standard;
}

SecureStore::OpenReport SecureStore::standardOpenReport() {
  // Called before the lock is taken, because standard() locks the same non-recursive mutex.
  standard();
  std::lock_guard lock(g_standard_mu);
  return g_standard_report;
}

void SecureStore::resetStandardForTesting() {
  std::lock_guard lock(g_standard_mu);
  // References handed out earlier by standard() dangle after this.
  g_standard.reset();
  g_standard_report = {};
}

SecureStore::OpenReport SecureStore::open() {
  OpenReport report;
  std::lock_guard lock(mu_);
  // Opening again starts from nothing: values held in memory are replaced by what the file holds.
  haveKey_ = false;
  values_.clear();
  if (!sodiumReady()) {
    appendError(report, "the crypto library could not start");
    ZLOGE("securestore") << report.error;
    return report;
  }
  std::error_code ec;
  fs::create_directories(folder_, ec);
  // Replacing the mode with the owner's bits alone gives 0700, whatever the folder had before.
  fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ec);

  // The key.
  bool keyMissing = false;
  std::string error;
  // Three outcomes are told apart below: contents, a missing file, and a file that could not be
  // read. A missing key alone is no error, since a first run has neither file.
  std::optional<std::string> key = prefs_files::readAll(keyFile(), &keyMissing, &error);
  bool keyBad = false;
  if (key && key->size() == key_.size()) {
    std::copy(key->begin(), key->end(), key_.begin());
    haveKey_ = true;
    struct stat st {};
    // The mask picks the group and other bits: mode 0644 leaves 044, so the file is set to 0600.
    // The key stays in use.
    if (::stat(keyFile().c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      ZLOGW("securestore") << "key file " << keyFile().string()
                           << " was readable by others; made it private";
      ::chmod(keyFile().c_str(), 0600);
    }
  } else if (key) {
    keyBad = true;
    appendError(report, "key file " + keyFile().string() + " is damaged (" +
                            std::to_string(key->size()) + " bytes)");
  } else if (!keyMissing) {
    keyBad = true;
    appendError(report, error);
  }
  if (key) sodium_memzero(key->data(), key->size());

  // The values.
  bool valuesMissing = false;
  error.clear();
  std::optional<std::string> blob = prefs_files::readAll(valueFile(), &valuesMissing, &error);
  bool valuesBad = false;
  // Values without a usable key cannot be decrypted, so they are treated like a damaged file and
  // moved out of the way.
  if (blob && !haveKey_) {
    valuesBad = true;
    appendError(report, keyMissing ? "key file " + keyFile().string() +
                                         " is missing; stored credentials cannot be read"
                                   : "stored credentials cannot be read without a valid key");
  } else if (blob) {
    constexpr size_t kHead = kMagic.size() + crypto_secretbox_NONCEBYTES;
    std::string plain;
    bool opened = false;
    // The shortest file that is tried has 4 + 24 + 16 = 44 bytes: tag, nonce and authenticator.
    // The check also keeps the subtraction below from wrapping. A 60-byte file has 32 bytes after
    // the head and so 16 bytes of plaintext.
    if (blob->size() >= kHead + crypto_secretbox_MACBYTES &&
        std::string_view(*blob).substr(0, kMagic.size()) == kMagic) {
      const auto* nonce = reinterpret_cast<const unsigned char*>(blob->data() + kMagic.size());
      const auto* cipher = reinterpret_cast<const unsigned char*>(blob->data() + kHead);
      size_t cipherLen = blob->size() - kHead;
      plain.resize(cipherLen - crypto_secretbox_MACBYTES);
      // Opening authenticates before it decrypts, so a wrong key and an altered file both fail
      // here and cannot be told apart.
      opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), cipher,
                                          cipherLen, nonce, key_.data()) == 0;
    }
    // Parsing with exceptions off gives a discarded value on bad JSON. That, like the null used
    // when decryption failed, is not an object and ends in the damaged branch.
    json parsed = opened ? json::parse(plain, nullptr, false) : json();
    sodium_memzero(plain.data(), plain.size());
    if (parsed.is_object()) {
      for (auto& [name, value] : parsed.items()) {
        // Entries that are not strings are skipped, so the next save leaves them out of the file.
        if (value.is_string()) values_[name] = value.get<std::string>();
      }
    } else {
      valuesBad = true;
      appendError(report, "value file " + valueFile().string() +
                              " is damaged or was made with another key");
    }
    sodium_memzero(blob->data(), blob->size());
  } else if (!valuesMissing) {
    valuesBad = true;
    appendError(report, error);
  }

  // Recovery: keep the unreadable files for inspection and start afresh.
  if (valuesBad) {
    fs::path aside = prefs_files::setAside(valueFile(), "unreadable");
    if (!aside.empty()) report.error += "; set aside as " + aside.string();
  }
  if (keyBad) {
    fs::path aside = prefs_files::setAside(keyFile(), "unreadable");
    if (!aside.empty()) report.error += "; key set aside as " + aside.string();
  }
  if (!haveKey_ || valuesBad) {
    // A value file made with the old key can no longer be read by the new one: it was set aside
    // above. A good key stays when only the value file was damaged.
    if (!haveKey_) {
      std::string why;
      // If the key cannot be written, the store goes on without one and saveLocked() tries again
      // at the next change.
      if (!makeKeyLocked(&why)) appendError(report, why);
    }
  }
  if (!report.ok) ZLOGE("securestore") << report.error << "; credentials start empty";
  return report;
}

bool SecureStore::makeKeyLocked(std::string* error) {
  randombytes_buf(key_.data(), key_.size());
  std::string bytes(reinterpret_cast<const char*>(key_.data()), key_.size());
  bool ok = prefs_files::writeAtomically(keyFile(), bytes, 0600, error);
  sodium_memzero(bytes.data(), bytes.size());
  // The key counts as present only once it is on disk. Values sealed with a key that was never
  // saved could not be read by the next run.
  haveKey_ = ok;
  if (!ok) sodium_memzero(key_.data(), key_.size());
  return ok;
}

std::optional<std::string> SecureStore::get(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  // Hands out a copy, so the caller's string stays valid after the lock is released and the entry
  // changes.
  return it->second;
}

bool SecureStore::set(std::string_view name, std::string value) {
  std::lock_guard lock(mu_);
  auto it = values_.find(name);
  if (it != values_.end() && it->second == value) return true;
  if (it != values_.end()) {
    // The old secret is overwritten first, because assigning the new one may free the old buffer
    // with its contents intact.
    sodium_memzero(it->second.data(), it->second.size());
    it->second = std::move(value);
  } else {
    values_.emplace(std::string(name), std::move(value));
  }
  std::string error;
  if (!saveLocked(&error)) {
    ZLOGE("securestore") << "saving credentials failed: " << error;
    return false;
  }
  return true;
}

bool SecureStore::remove(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = values_.find(name);
  // Removing an unknown name succeeds and leaves the file untouched.
  if (it == values_.end()) return true;
  sodium_memzero(it->second.data(), it->second.size());
  values_.erase(it);
  std::string error;
  if (!saveLocked(&error)) {
    ZLOGE("securestore") << "saving credentials failed: " << error;
    return false;
  }
  return true;
}

std::vector<std::string> SecureStore::names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, value] : values_) out.push_back(name);
  return out;
}

bool SecureStore::saveLocked(std::string* error) {
  if (!sodiumReady()) {
    *error = "the crypto library could not start";
    return false;
  }
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (!haveKey_ && !makeKeyLocked(error)) return false;
  json doc = json::object();
  for (const auto& [name, value] : values_) doc[name] = value;
  // By default dump() throws on invalid UTF-8; with this handler it writes the replacement
  // character in place of the bad bytes.
  std::string plain = doc.dump(-1, ' ', false, json::error_handler_t::replace);
  doc.clear();
  std::string blob(kMagic);
  // Sized for tag, nonce, authenticator and ciphertext: an empty map dumps as "{}", giving 4 + 24
  // + 16 + 2 = 46 bytes.
  blob.resize(kMagic.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + kMagic.size());
  // The same key seals each save, and secretbox requires that a nonce is not used twice with one
  // key, so a new random one is drawn every time.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key_.data());
  sodium_memzero(plain.data(), plain.size());
  return prefs_files::writeAtomically(valueFile(), blob, 0600, error);
}

}  // namespace platform
