#include "cli/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace cli {

int openInputOfItsOwn(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    // Opening the same terminal or pipe again makes a new description. Non-blocking from the
    // start: a pipe whose writer has gone would otherwise block the open.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    int own = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own >= 0) return own;
  }
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

WholeWriter::int_type WholeWriter::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  return writeAll(&c, 1) ? ch : traits_type::eof();
}

std::streamsize WholeWriter::xsputn(const char* s, std::streamsize n) { return writeAll(s, n) ? n : 0; }

bool WholeWriter::writeAll(const char* s, std::streamsize n) {
  while (n > 0) {
    const ssize_t put = ::write(fd_, s, static_cast<size_t>(n));
    if (put > 0) {
      s += put;
      n -= put;
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The reader is behind: wait until the terminal or pipe takes bytes again.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace cli
