// The console's conference start refuses to run while the configuration lacks the conference
// back end's access password or cipher key (none is built into the program).
#include <gtest/gtest.h>

#include <memory>

#include "cli/conference_console.h"
#include "platform/config.h"

namespace {

TEST(ConferenceConsole, StartNeedsThePasswordAndKeyOfTheConfiguration) {
  const std::string refusal =
      "conference: no conference password and cipher key in the configuration (conference.password, "
      "conference.cipher.key)";
  struct Case {
    const char* lines;
    bool refused;
  };
  const Case cases[] = {
      {"", true},
      {"conference.password = Abc123456789x\n", true},
      {"conference.cipher.key = 0123456789abcdef0123456789abcdef\n", true},
      {"conference.password = Abc123456789x\nconference.cipher.key = 0123456789abcdef0123456789abcdef\n", false},
  };
  for (const auto& c : cases) {
    auto config = std::make_shared<platform::Config>();
    config->apply(c.lines);
    platform::Config::setCurrent(config);
    // Past the check, an unknown user is what stops this one.
    EXPECT_EQ(cli::conference("nobody-here"), c.refused ? refusal : "conference: no user \"nobody-here\"") << c.lines;
  }
  platform::Config::setCurrent(nullptr);
}

}  // namespace
