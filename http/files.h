// File helpers for what arrives over the network: plain base names and atomic writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The plain base name of a file name taken from a server or a peer: the text after the last "/"
// or "\", or nothing when that is empty, ".", ".." or holds a NUL. Build paths only from this.
std::optional<std::string> httpPlainFileName(std::string_view name);

// Replaces |path| with |bytes| atomically: a temporary file beside it, fsync, rename. The path
// then holds either the old or the whole new content. False (and no change) on any failure.
bool httpWriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);
