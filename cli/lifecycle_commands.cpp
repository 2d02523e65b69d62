// The lifecycle commands of the console.
#include "cli/lifecycle_commands.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>

#include "ui/application.h"

namespace cli {

namespace {

// Parses a whole decimal number or gives nothing. "12x" fails because the parse stops before the
// end, and an overflow fails through the error code. Unlike strtol, from_chars accepts no leading
// blank and no plus sign.
std::optional<long> number(std::string_view s) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The types of the local notifications the application posts.
constexpr const char* kNotificationTypes = "0 message, 1 call, 3 walkie-talkie, 5 stranger, 6 conference";

}  // namespace

void addLifecycleCommands(Console& console) {
  console.addCommand("background", "background           the application goes to the background", [](const std::string&) {
    ui::Application::shared().enterBackground();
    return std::string("in the background");
  });
  console.addCommand("active", "active               the application comes back and becomes active", [](const std::string&) {
    auto& app = ui::Application::shared();
    // The return to the foreground is made just when the application is in the background, and it
    // comes before becoming active. An application already in front skips that step.
    if (app.applicationState() == ui::ApplicationState::Background) app.enterForeground();
    app.becomeActive();
    return std::string("active");
  });
  console.addCommand("keepalive", "keepalive            one background keep-alive run", [](const std::string&) {
    auto& app = ui::Application::shared();
    // A keep-alive run belongs to the background, so it is refused in any other state. Run
    // "background" first.
    if (app.applicationState() != ui::ApplicationState::Background) return std::string("keepalive: not in the background");
    return std::string(app.runKeepAliveHandler() ? "keep-alive ran" : "keepalive: no handler");
  });
  console.addCommand("terminate", "terminate            the platform ends the application", [](const std::string&) {
    ui::Application::shared().terminate();
    return std::string("terminated");
  });
  console.addCommand("open", "open <url>           another program opens a URL with the application", [](const std::string& args) {
    if (args.empty()) return std::string("open: a URL");
    // The delivery reports whether the URL was accepted, and the answer repeats that. The text is
    // passed on as typed.
    bool taken = ui::Application::shared().deliverOpenURL(args);
    return std::string(taken ? "URL taken" : "URL refused");
  });
  console.addCommand("notify", "notify <type> <idx>  the user taps a local notification (" + std::string(kNotificationTypes) + ")",
                     [](const std::string& args) {
                       // The line is split at the first blank. A second blank would stay at the
                       // front of the index, and number() would then refuse it.
                       auto blank = args.find(' ');
                       if (blank == std::string::npos) return std::string("notify: <type> <idx>");
                       auto type = number(std::string_view(args).substr(0, blank));
                       auto idx = number(std::string_view(args).substr(blank + 1));
                       // Type and index must both parse, and the index must lie between 1 and
                       // 999999999, which fits a 32-bit integer. Type 0 is valid, so the type is
                       // tested for presence and not for being positive.
                       if (!type || !idx || *idx <= 0 || *idx > 999999999) return std::string("notify: <type> <idx>");
                       // This list must agree with kNotificationTypes, which the help and the
                       // error text show. A new type has to be added in both places.
                       if (*type != 0 && *type != 1 && *type != 3 && *type != 5 && *type != 6)
                         return "notify: unknown type " + std::to_string(*type) + " (" + kNotificationTypes + ")";
                       auto& app = ui::Application::shared();
                       // The type goes in as a string and the index as a number, so "notify 1 42"
                       // gives {"type":"1","idx":42}. The delegate receives this object under
                       // "userInfo".
                       nlohmann::json info = {{"type", std::to_string(*type)}, {"idx", *idx}};
                       if (auto d = app.delegate()) d->applicationDidReceiveLocalNotification(app, {{"userInfo", info}});
                       return std::string("notification ") + std::to_string(*type) + " handled";
                     });
}

}  // namespace cli
