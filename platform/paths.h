// The application's sandbox on disk: one root holding Library/ and Documents/.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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
  // Where inbox() is, without touching the disk: for looking a file up, not for writing one.
  static std::filesystem::path inboxLocation();
  // The text of inboxLocation() / |name|, put together without parsing a path: for the look-ups
  // made for every shown row.
  static std::string inboxFileLocation(std::string_view name);
  static std::filesystem::path documents();
  static std::filesystem::path caches();
  // The photo library: $ZUNA_PHOTO_LIBRARY, else Documents/Saved Photos. Not made here; those
  // who save into it make it.
  static std::filesystem::path photoLibrary();
  // The program's output logs, Documents/dr_<n>.log for n from 0 to kOutputLogs - 1.
  static constexpr int kOutputLogs = 10;
  static std::filesystem::path outputLog(int n);
  // Points the sandbox at |root| (tests); an empty path returns to the environment's choice.
  static void setRootForTesting(const std::filesystem::path& root);
};

}  // namespace platform
