// The application's sandbox on disk: one root holding Library/ and Documents/.
#pragma once

#include <filesystem>

namespace platform {

// Thread-safe. Every accessor creates its directory on demand (mode 0700 for the root).
class Paths {
 public:
  // $ZUNA_HOME, else ~/.local/share/zuna.
  static std::filesystem::path root();
  // Where root() is, without touching the disk (root() makes the folder when it is missing).
  static std::filesystem::path rootLocation();
  static std::filesystem::path library();
  static std::filesystem::path preferences();
  static std::filesystem::path appDatabase();
  static std::filesystem::path inbox();
  static std::filesystem::path documents();
  static std::filesystem::path caches();
  // Points the sandbox at |root| (tests); an empty path returns to the environment's choice.
  static void setRootForTesting(const std::filesystem::path& root);
};

}  // namespace platform
