/*
 * Reads whole files, replaces them through a temporary file and a rename, and moves damaged ones
 * out of the way. Both public writers go through replaceFile and differ in whether the data and
 * its folder are synced. Failures come back as return values with optional text built from errno,
 * and a failed replacement leaves the old file in place.
 */
#include "platform/prefs_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace platform::prefs_files {
namespace fs = std::filesystem;
namespace {

// Call it directly after the failing call, as any later system call may change errno.
std::string errnoText(std::string_view what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, so the destructor will not close the descriptor a second time.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> readAll(const fs::path& path, bool* missing, std::string* error) {
  if (missing) *missing = false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file is reported through |missing| alone; |error| is left untouched.
    if (errno == ENOENT) {
      if (missing) *missing = true;
    } else if (error) {
      *error = errnoText("cannot open", path);
    }
    return std::nullopt;
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errnoText("cannot read", path);
      return std::nullopt;
    }
    // End of file. A 40000-byte file can arrive as 16384, 16384 and 7232 bytes, then 0; an empty
    // file yields an empty string, not nullopt.
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

namespace {

// The temporary file written (and synced when |durable|), then renamed over |path|.
bool replaceFile(const fs::path& path, std::string_view bytes, mode_t mode, std::string* error,
                 const std::function<void()>& beforeRename, bool durable) {
  // The temporary file sits beside its target because rename cannot cross file systems.
  fs::path tmp = path;
  tmp += ".tmp";
  // O_TRUNC discards what an earlier run left. The umask may narrow |mode| here, which the fchmod
  // below also corrects.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    if (error) *error = errnoText("cannot create", tmp);
    return false;
  }
  // A temporary file left by an earlier run keeps its old mode: set it again.
  ::fchmod(fd.get(), mode);
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the data: if 4 of 10 bytes go out, the next round starts at
    // offset 4 with 6 left.
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built before the unlink, which could overwrite errno.
      if (error) *error = errnoText("cannot write", tmp);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (durable && ::fsync(fd.get()) != 0) {
    if (error) *error = errnoText("cannot sync", tmp);
    ::unlink(tmp.c_str());
    return false;
  }
  // Closed by hand instead of by Fd because close can report a late write error, which must stop
  // the rename.
  if (::close(fd.release()) != 0) {
    if (error) *error = errnoText("cannot close", tmp);
    ::unlink(tmp.c_str());
    return false;
  }
  // At this point |path| still holds the old content and the temporary file the complete new one.
  if (beforeRename) beforeRename();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = errnoText("cannot replace", path);
    ::unlink(tmp.c_str());
    return false;
  }
  if (!durable) return true;
  // The rename itself must reach the disk too.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is ignored: the new content is already in place under its name.
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return true;
}

}  // namespace

bool writeAtomically(const fs::path& path, std::string_view bytes, mode_t mode, std::string* error,
                     const std::function<void()>& beforeRename) {
  return replaceFile(path, bytes, mode, error, beforeRename, true);
}

bool replaceCacheFile(const fs::path& path, std::string_view bytes, mode_t mode, std::string* error) {
  return replaceFile(path, bytes, mode, error, {}, false);
}

// The stamp counts whole seconds, so a second file set aside within one second finds the name
// taken and gets "-1", then "-2", up to "-999".
fs::path setAside(const fs::path& path, std::string_view why) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::string base = path.string() + "." + std::string(why) + "-" + stamp;
  std::error_code ec;
  for (int i = 0; i < 1000; ++i) {
    fs::path target = i == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(i));
    if (fs::exists(target, ec)) continue;
    if (::rename(path.c_str(), target.c_str()) == 0) return target;
    // A failed rename ends the search, since only a taken name is a reason to try the next one.
    return {};
  }
  return {};
}

}  // namespace platform::prefs_files
