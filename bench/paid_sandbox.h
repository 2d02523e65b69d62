// The paid-call benches' sandbox: a fresh folder (under $ZUNA_BENCH_DIR, else /tmp) made the
// program's root for the store's files while it lives.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace zunabench {

class PaidSandbox {
 public:
  explicit PaidSandbox(const char* tag) {
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zuna-" + tag + "-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root_ = tmpl.c_str();
    platform::Paths::setRootForTesting(root_);
  }
  ~PaidSandbox() {
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  PaidSandbox(const PaidSandbox&) = delete;
  PaidSandbox& operator=(const PaidSandbox&) = delete;
  // The store's file |name| in the sandbox.
  std::filesystem::path database(const std::string& name) const { return root_ / "Library" / "AppDatabase" / name; }

 private:
  std::filesystem::path root_;
};

}  // namespace zunabench
