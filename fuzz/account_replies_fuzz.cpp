// The sign-up exchange's reply readers, the SMS replies' checks and the region list reader on
// arbitrary bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "account/sign_up_exchange.h"
#include "account/xd_change_password_view_controller.h"
#include "account/xd_forget_password_view_controller.h"
#include "account/xd_region_view_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)SignUpExchange::readPreregisterReply(text);
  auto r = SignUpExchange::readRegisterReply(text);
  // An index may be missing from the reply, but one that is present must be positive; the trap
  // turns a zero or negative one into a crash the fuzzer reports.
  if (r.idx && *r.idx <= 0) __builtin_trap();
  // refusalMessage is given only texts that begin with "fail,".
  if (text.rfind("fail,", 0) == 0) (void)SignUpExchange::refusalMessage(text);
  (void)XDForgetPasswordViewController::codeSent(text);
  (void)XDChangePasswordViewController::passwordChanged(text);
  // The process id keeps parallel fuzzing processes off each other's file; within one process each
  // input overwrites the last.
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("fuzz-region-" + std::to_string(::getpid()) + ".plist");
  {
    // The block closes the stream, so the bytes are flushed before readSections opens the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  for (const auto& section : RegionLists::readSections(file)) {
    for (const auto& e : section) {
      // The size test comes first, so e[0] is not touched on an empty entry.
      if (e.size() < 2 || e[0].empty()) __builtin_trap();
    }
  }
  std::vector<std::string> keys;
  std::vector<std::vector<RegionEntry>> sections;
  XDRegionViewController::groupEnglish(RegionLists::readEntries(file), keys, sections);
  if (keys.size() != sections.size()) __builtin_trap();
  return 0;
}
