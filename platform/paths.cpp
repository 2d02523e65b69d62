/*
 * Works out the sandbox root afresh on each call and builds the other locations from it, so a
 * changed override or environment applies at once. The accessors chain: preferences() makes the
 * root, then Library, then Preferences. The Location variants only compute a path and leave the
 * disk alone.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;
namespace {
std::mutex g_mu;
fs::path g_override;

fs::path ensure(const fs::path& p) {
  // The error is dropped and the path returned regardless; a caller learns of a failure when it
  // uses the folder.
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
}
}  // namespace

fs::path Paths::rootLocation() {
  fs::path r;
  {
    std::lock_guard lock(g_mu);
    r = g_override;
  }
  if (r.empty()) {
    // A variable set to an empty string counts as unset and falls through to the next choice.
    if (const char* home = std::getenv("ZUNA_HOME"); home && *home) {
      r = home;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
      r = fs::path(h) / ".local/share/zuna";
    } else {
      r = fs::temp_directory_path() / "zuna";
    }
  }
  return r;
}

fs::path Paths::root() {
  fs::path r = rootLocation();
  std::error_code ec;
  // Only a root made here gets owner-only access; an existing folder keeps the mode it has.
  if (!fs::exists(r, ec)) {
    fs::create_directories(r, ec);
    fs::permissions(r, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  return r;
}

fs::path Paths::library() { return ensure(root() / "Library"); }
fs::path Paths::preferences() { return ensure(library() / "Preferences"); }
fs::path Paths::appDatabase() { return ensure(library() / "AppDatabase"); }
fs::path Paths::inbox() { return ensure(library() / "inbox"); }
fs::path Paths::inboxLocation() { return rootLocation() / "Library" / "inbox"; }

std::string Paths::inboxFileLocation(std::string_view name) {
  std::string out = rootLocation().native();
  // Both "/data" and "/data/" give "/data/Library/inbox/a.jpg" for the name "a.jpg".
  if (!out.empty() && out.back() != '/') out += '/';
  out += "Library/inbox/";
  out += name;
  return out;
}
fs::path Paths::caches() { return ensure(library() / "Caches"); }
fs::path Paths::documents() { return ensure(root() / "Documents"); }

fs::path Paths::photoLibrary() {
  if (const char* env = std::getenv("ZUNA_PHOTO_LIBRARY"); env && *env) return env;
  // Documents is created on this branch, but not the Saved Photos folder inside it.
  return documents() / "Saved Photos";
}

fs::path Paths::outputLog(int n) { return documents() / ("dr_" + std::to_string(n) + ".log"); }

void Paths::setRootForTesting(const fs::path& root) {
  std::lock_guard lock(g_mu);
  g_override = root;
}

}  // namespace platform
