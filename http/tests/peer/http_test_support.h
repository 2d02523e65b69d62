// Small helpers shared by the tests that talk to the development HTTP API server.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace http_test {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace http_test
