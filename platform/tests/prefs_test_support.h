// Helpers of the settings-store tests: a scratch folder and whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/prefs_files.h"

namespace platform::prefs_test {

// A fresh folder under the test's temporary directory, removed with everything in it at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& label) {
    std::string tmpl = ::testing::TempDir() + "zuna-" + label + "-XXXXXX";
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string readBytes(const std::filesystem::path& p) {
  return prefs_files::readAll(p, nullptr, nullptr).value_or("");
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace platform::prefs_test
