// For console tests: what a command line made the console say, before the screen it printed.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/console.h"

namespace console_test {

// Runs |line| on |console| (writing to |out|) and answers what it said, without the screen and
// without the prompt printed when the screen stayed as it was.
inline std::string said(cli::Console& console, std::ostringstream& out, const std::string& line) {
  out.str("");
  EXPECT_TRUE(console.handleLine(line));
  std::string s = out.str();
  s = s.substr(0, s.find("---- screen ----"));
  if (s.ends_with("> ")) s.resize(s.size() - 2);
  return s;
}

}  // namespace console_test
