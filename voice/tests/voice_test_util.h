// Helpers of the voice tests: a sandbox home, a runner for command-line peers (sox, GStreamer,
// lame, mpg123) and bounded waits for conditions on other threads.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"

namespace voicetest {

// Runs |cmd| through the shell; its standard output and error go to |out| when given.
inline int run(const std::string& cmd, std::string* out = nullptr) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  std::string text;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int rc = pclose(p);
  if (out) *out = text;
  return rc;
}

// A value from sox's "stat" output ("Rough   frequency:" -> |key| "Rough   frequency").
// |effects| (such as "trim 0.5 2") apply before the measurement.
inline double soxStat(const std::string& path, const std::string& key, const std::string& effects = "") {
  std::string out;
  run("sox " + path + " -n " + effects + " stat", &out);
  const auto at = out.find(key + ":");
  if (at == std::string::npos) return NAN;
  return std::stod(out.substr(at + key.size() + 1));
}

// Waits until |done| holds, at most |limit| of real time (a bound, not a pace).
inline bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

inline std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// |n| samples of a sine of |hz| at |rate| with amplitude |amp|.
inline std::vector<int16_t> sine(int n, double hz, int rate, double amp = 8000) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * i / rate));
  return s;
}

// A fresh sandbox home under the system's temporary folder, removed at the end.
struct Sandbox {
  std::filesystem::path root;
  Sandbox() {
    char tmpl[] = "/tmp/zuna-voice-XXXXXX";
    root = mkdtemp(tmpl);
    platform::Paths::setRootForTesting(root);
  }
  ~Sandbox() {
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path documents() const { return platform::Paths::documents(); }
};

}  // namespace voicetest
