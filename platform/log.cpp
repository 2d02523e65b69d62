/*
 * Turns a level, a tag and a message into one timestamped line and sends it to a single place: the
 * capture string when one is set, else the redirected file, else standard error. The threshold is
 * atomic and checked without the mutex, while g_mu guards both destinations, so lines written here
 * do not interleave and the file cannot be closed in the middle of a write.
 */
#include "platform/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform {
namespace {
std::atomic<LogLevel> g_level{LogLevel::Info};
std::mutex g_mu;
FILE* g_file = nullptr;
std::string* g_capture = nullptr;

const char* levelName(LogLevel l) {
  switch (l) {
    case LogLevel::Debug: return "D";
    case LogLevel::Info: return "I";
    case LogLevel::Warning: return "W";
    case LogLevel::Error: return "E";
    default: return "-";
  }
}
}  // namespace

void Log::write(LogLevel level, std::string_view tag, std::string_view message) {
  // None as the threshold silences Error too, since 3 < 4.
  if (level < g_level.load()) return;
  auto now = std::chrono::system_clock::now();
  auto t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  std::string line;
  // The fixed parts take 19 bytes: 12 for the stamp and 7 for the spaces, level letter, brackets
  // and newline. 24 therefore covers them without a second allocation.
  line.reserve(message.size() + tag.size() + 24);
  line.append(stamp).append(" ").append(levelName(level)).append(" [").append(tag).append("] ");
  line.append(message).append("\n");
  std::lock_guard lock(g_mu);
  if (g_capture) {
    g_capture->append(line);
    return;
  }
  FILE* out = g_file ? g_file : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void Log::setLevel(LogLevel level) { g_level.store(level); }
LogLevel Log::level() { return g_level.load(); }

bool Log::redirectToFile(const std::string& path) {
  std::lock_guard lock(g_mu);
  if (g_file) std::fclose(g_file);
  g_file = nullptr;
  if (path.empty()) return true;
  g_file = std::fopen(path.c_str(), "a");
  // After a failed open g_file stays null, so lines go to standard error even though the caller
  // gets false.
  return g_file != nullptr;
}

std::string Log::takeCapturedForTesting() {
  std::lock_guard lock(g_mu);
  if (!g_capture) return {};
  std::string taken = std::move(*g_capture);
  // A moved-from string has unspecified content, so it is emptied before the next line is
  // appended.
  g_capture->clear();
  return taken;
}

std::string Log::copyCapturedForTesting() {
  std::lock_guard lock(g_mu);
  return g_capture ? *g_capture : std::string();
}

void Log::setCaptureForTesting(std::string* sink) {
  std::lock_guard lock(g_mu);
  // The sink still belongs to the caller and must stay alive until another sink or nullptr
  // replaces it.
  g_capture = sink;
}

}  // namespace platform
