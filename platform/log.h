// The application's logger: levelled lines to standard error (or a file set later).
#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace platform {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, None = 4 };

// Thread-safe. Never pass a password, token or key to it.
class Log {
 public:
  static void write(LogLevel level, std::string_view tag, std::string_view message);
  static void setLevel(LogLevel level);
  static LogLevel level();
  // Sends lines to |path| (appending) instead of standard error; empty restores stderr.
  static bool redirectToFile(const std::string& path);
  // Tests capture lines here instead of writing them; nullptr stops capturing.
  static void setCaptureForTesting(std::string* sink);
  // Moves what the capture sink holds out of it, safely while other threads log.
  static std::string takeCapturedForTesting();
  // A copy of what the capture sink holds, safely while other threads log.
  static std::string copyCapturedForTesting();
};

namespace detail {
class LogLine {
 public:
  LogLine(LogLevel level, std::string_view tag) : level_(level), tag_(tag) {}
  ~LogLine() { Log::write(level_, tag_, stream_.str()); }
  template <typename T>
  LogLine& operator<<(const T& v) {
    stream_ << v;
    return *this;
  }

 private:
  LogLevel level_;
  std::string_view tag_;
  std::ostringstream stream_;
};
}  // namespace detail

}  // namespace platform

// Streams one line; the arguments are not evaluated when the level is off.
#define ZLOG(lvl, tag)                                                               \
  for (bool zlog_on_ = ::platform::LogLevel::lvl >= ::platform::Log::level(); zlog_on_; \
       zlog_on_ = false)                                                             \
  ::platform::detail::LogLine(::platform::LogLevel::lvl, tag)
#define ZLOGD(tag) ZLOG(Debug, tag)
#define ZLOGI(tag) ZLOG(Info, tag)
#define ZLOGW(tag) ZLOG(Warning, tag)
#define ZLOGE(tag) ZLOG(Error, tag)
