// Reading what a peer program writes into its log file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "cmake/testing/test_peer.h"

namespace calltest {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (bounded) until |path| holds |text| or |pid| ended.
inline bool waitFileHas(const std::filesystem::path& path, const std::string& text, pid_t pid, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (readFile(path).find(text) != std::string::npos) return true;
    if (!zuna_testing::PeerRunning(pid)) return readFile(path).find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a file another process writes
  }
  return false;
}

}  // namespace calltest
