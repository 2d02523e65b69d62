// Small file helpers of the settings and credential stores: whole-file reads, atomic replacement
// (temporary file, fsync, rename, fsync of the folder; caches without the syncs) and setting a
// damaged file aside.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::prefs_files {

// The whole content of |path|; nullopt with |missing| set when there is no such file, nullopt with
// |error| filled when it exists but cannot be read.
std::optional<std::string> readAll(const std::filesystem::path& path, bool* missing,
                                   std::string* error);

// Replaces |path| by |bytes| so that a reader sees either the old or the new content, never a mix.
// The file gets |mode|. |beforeRename| (tests) runs after the temporary file is written and synced.
[[nodiscard]] bool writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                                   mode_t mode, std::string* error,
                                   const std::function<void()>& beforeRename = {});

// Replaces |path| by |bytes| as writeAtomically does (a reader sees the old or the new content,
// never a mix) without waiting for the disk: for files remade whenever they are wanted, such as
// previews in the caches, which a crash may leave old or missing.
[[nodiscard]] bool replaceCacheFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                    std::string* error);

// Renames |path| to "<path>.<why>-<UTC time>" (with a counter when that exists) and returns the new
// path; an empty path when the rename failed.
std::filesystem::path setAside(const std::filesystem::path& path, std::string_view why);

}  // namespace platform::prefs_files
