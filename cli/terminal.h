// The console's terminal: standard input read on the event loop without changing the mode of the
// description that standard output shares with it, and standard output written whole.
#pragma once

#include <streambuf>

namespace cli {

// A descriptor that reads what |fd| reads and whose mode is its own: the event loop makes it
// non-blocking, and a terminal's description is shared with standard output (and a pipe's with
// whoever else reads it), so a terminal or pipe is opened anew; another kind (a socket, a file)
// gets a duplicate. Close-on-exec. -1 when neither works (errno says why).
int openInputOfItsOwn(int fd);

// An unbuffered stream buffer that writes every byte handed to it to |fd|: a full terminal or
// pipe on a non-blocking description (EAGAIN) is waited out instead of failing the stream, so
// output of any length arrives whole. Only a real write error fails it. Thread: its user's.
class WholeWriter : public std::streambuf {
 public:
  explicit WholeWriter(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  // Writes all |n| bytes; false on an error other than a full descriptor or an interruption.
  bool writeAll(const char* s, std::streamsize n);
  int fd_;
};

}  // namespace cli
