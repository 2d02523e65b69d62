// The console's notification command: a known type reaches the delegate as a tapped local
// notification; anything else is said to be wrong and reaches nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <vector>

#include "cli/console.h"
#include "cli/lifecycle_commands.h"
#include "ui/application.h"

namespace {

// Feeds notify lines to a console and checks both ends: the text printed and what arrives at the
// application's delegate. This delegate only stores each notification's JSON, so a test can tell
// one delivery from none. Every table row gets its own application, delegate and console, which
// keeps an earlier row's delivery or output from satisfying a later one.
class Recording : public ui::ApplicationDelegate {
 public:
  void applicationDidReceiveLocalNotification(ui::Application&, const nlohmann::json& n) override { seen.push_back(n); }
  std::vector<nlohmann::json> seen;
};

}  // namespace

TEST(LifecycleCommands, NotifyDeliversTheKnownTypesAndNamesAnUnknownOne) {
  struct Case {
    const char* line;
    // Either the whole reply or, for an unknown type, just the number, which the loop builds into
    // the full message.
    const char* said;
    const char* typeDelivered;  // nullptr: nothing reaches the delegate
  };
  const std::string unknown = "notify: unknown type ";
  const std::string types = " (0 message, 1 call, 3 walkie-talkie, 5 stranger, 6 conference)\n";
  // The unknown types cover the gaps 2 and 4 and values beyond both ends. An idx of 0 is refused
  // with the same usage line as a missing one.
  for (const Case& c : std::vector<Case>{
           {"notify 0 1002", "notification 0 handled\n", "0"},
           {"notify 1 1002", "notification 1 handled\n", "1"},
           {"notify 3 1002", "notification 3 handled\n", "3"},
           {"notify 5 1002", "notification 5 handled\n", "5"},
           {"notify 6 1002", "notification 6 handled\n", "6"},
           {"notify 2 1002", "2", nullptr},
           {"notify 4 1002", "4", nullptr},
           {"notify 7 1002", "7", nullptr},
           {"notify -1 1002", "-1", nullptr},
           {"notify 99 1002", "99", nullptr},
           {"notify x 1002", "notify: <type> <idx>\n", nullptr},
           {"notify 0 0", "notify: <type> <idx>\n", nullptr},
           {"notify 0", "notify: <type> <idx>\n", nullptr},
       }) {
    ui::Application::resetForTesting();
    auto delegate = std::make_shared<Recording>();
    ui::Application::shared().setDelegate(delegate);
    std::ostringstream out;
    cli::Console console(out);
    cli::addLifecycleCommands(console);
    EXPECT_TRUE(console.handleLine(c.line));
    std::string want = c.said;
    // For "notify 2 1002" the row holds "2", so want becomes "notify: unknown type 2 (0 message,
    // ...". Rows that already start with "notify:" are left as they are.
    if (!c.typeDelivered && want.find("notify:") != 0) want = unknown + want + types;
    // Compares only the first want.size() characters, so text the console prints after the reply
    // does not matter.
    EXPECT_EQ(out.str().substr(0, want.size()), want) << c.line;
    if (c.typeDelivered) {
      ASSERT_EQ(delegate->seen.size(), 1u) << c.line;
      // The type arrives as a string, while idx on the next line arrives as a number.
      EXPECT_EQ(delegate->seen[0]["userInfo"]["type"], c.typeDelivered) << c.line;
      EXPECT_EQ(delegate->seen[0]["userInfo"]["idx"], 1002) << c.line;
    } else {
      EXPECT_TRUE(delegate->seen.empty()) << c.line;
    }
  }
  ui::Application::resetForTesting();
}
