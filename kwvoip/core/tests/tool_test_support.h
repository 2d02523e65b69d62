// What the tests that run peers and zuna-core as programs share: shell commands with a time
// bound, sox's measurements of recordings, and files the programs write.
#pragma once

#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace coretest {

// Runs |cmd| through the shell for at most |timeout_s|; its output (stderr too unless
// |with_stderr| is false), and its exit status in |rc|.
inline std::string RunShell(const std::string& cmd, int* rc, int timeout_s = 120, bool with_stderr = true) {
  std::string out;
  std::string err = with_stderr ? " 2>&1" : " 2>/dev/null";
  FILE* p = popen(("timeout " + std::to_string(timeout_s) + " " + cmd + err).c_str(), "r");
  if (p == nullptr) {
    *rc = -1;
    return out;
  }
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  int status = pclose(p);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Runs |cmd| quietly; its exit status.
inline int Sh(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A value of sox's "stat" output ("Rough   frequency:", "Length (seconds):"); NAN when absent.
inline double SoxStat(const std::string& wav, const std::string& key, const std::string& effects = "") {
  int rc = 0;
  std::string out = RunShell("sox " + wav + " -n " + effects + " stat", &rc, 60);
  size_t at = out.find(key);
  return at == std::string::npos ? NAN : atof(out.c_str() + at + key.size());
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits until the file at |path| holds |text|; false after |timeout_ms|.
inline bool WaitFileHas(const std::string& path, const std::string& text, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    poll(nullptr, 0, 50);
  }
  return false;
}

}  // namespace coretest
