// Plain base names and atomic file writes for data from the network.
#include "http/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// Cuts a name taken from the network down to its last component, and replaces whole files through
// a temporary sibling and a rename. The two functions share no state. For "a/b\c.txt" the last
// separator is at index 3, so four characters go and "c.txt" remains; "docs/" leaves nothing and
// gives no name.
std::optional<std::string> httpPlainFileName(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  return std::string(name);
}

bool httpWriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of string +.
  std::string name = ".";
  name.append(path.filename().string()).append(".tmp-XXXXXX");
  std::string tmp = (path.parent_path() / name).string();
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  size_t off = 0;
  while (ok && off < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else off += static_cast<size_t>(w);
  }
  // mkostemp creates the file for its owner only, so the mode is widened here. Syncing before the
  // rename keeps the path from naming data not yet stored.
  ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) {
    std::filesystem::rename(tmp, path, ec);
    ok = !ec;
  }
  if (!ok) std::filesystem::remove(tmp, ec);
  return ok;
}
