// The credential store: named secrets encrypted at rest with a key that only the owner can read.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Secrets (passwords, tokens) by name, saved in "secure.store" beside a 32-byte key in
// "secure.key" (mode 0600, folder mode 0700). The value file holds "ZSS1", a fresh 24-byte nonce
// and the libsodium secretbox of a JSON object {name: value}; names are hidden as well as values.
//
// A change is saved at once (there is no explicit save), as a platform credential store does.
// A missing or damaged key or value file never stops the application: open() reports a clear
// error, the unreadable files are set aside, a new key is made and the store starts empty, so
// the user signs in again. Values are never logged.
//
// Thread-safe. standard() lives until the process ends (or resetStandardForTesting()).
class SecureStore {
 public:
  struct OpenReport {
    bool ok = true;     // false: stored secrets could not be read (they are empty now)
    std::string error;  // what went wrong; never contains a secret
  };

  explicit SecureStore(std::filesystem::path folder);
  ~SecureStore();
  SecureStore(const SecureStore&) = delete;
  SecureStore& operator=(const SecureStore&) = delete;

  // The application's store, Library/Keychain/ under the sandbox root, opened on first use.
  static SecureStore& standard();
  static OpenReport standardOpenReport();
  static void resetStandardForTesting();

  OpenReport open();
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path keyFile() const { return folder_ / "secure.key"; }
  std::filesystem::path valueFile() const { return folder_ / "secure.store"; }

  std::optional<std::string> get(std::string_view name) const;
  // Stores and saves. False when the store could not be saved (the value is kept in memory).
  bool set(std::string_view name, std::string value);
  bool remove(std::string_view name);
  std::vector<std::string> names() const;

 private:
  bool saveLocked(std::string* error);
  bool makeKeyLocked(std::string* error);

  const std::filesystem::path folder_;
  mutable std::mutex mu_;
  bool haveKey_ = false;
  std::array<unsigned char, 32> key_{};
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace platform
