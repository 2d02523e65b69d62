// The zuna program: runs the application's start-up and, on a terminal, the console front end.
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read_until.hpp>
#include <asio/signal_set.hpp>
#include <asio/streambuf.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <istream>
#include <string>
#include <utility>

#include "app/app_delegate.h"
#include "app/app_delegate_settings.h"
#include "app/app_services.h"
#include "service/dq_service.h"
#include "cli/send_console.h"
#include "cli/settings_console.h"
#include "store/preference.h"
#include "cli/console.h"
#include "cli/lifecycle_commands.h"
#include "cli/account_console.h"
#include "cli/chat_console.h"
#include "cli/chat_page_console.h"
#include "cli/bubble_console.h"
#include "cli/groups_console.h"
#include "cli/location_console.h"
#include "cli/timeline_console.h"
#include "cli/home_guard_console.h"
#include "cli/voice_console.h"
#include "cli/walkie_console.h"
#include "cli/paidcall_console.h"
#include "cli/paid_console.h"
#include "cli/iap_console.h"
#include "cli/web_console.h"
#include "cli/video_console.h"
#include "cli/video_room_console.h"
#include "cli/video_call_view_console.h"
#include "cli/gesture_console.h"
#include "cli/home_console.h"
#include "cli/friends_console.h"
#include "cli/add_friends_console.h"
#include "cli/friends_grid_console.h"
#include "cli/kit_console.h"
#include "cli/call_console.h"
#include "cli/call_tab_console.h"
#include "cli/calling_board_console.h"
#include "cli/conference_console.h"
#include "cli/video_call_console.h"
#include "cli/file_viewer_console.h"
#include "cli/terminal.h"
#include "kwvoip/media/ms_au_card.h"
#include "kwvoip/media/ms_devices.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/threads.h"
#include "settings/widgets/widget_gallery.h"
#include "ui/page_registry.h"
#include "ui/window.h"

namespace {

void usage() {
  std::cout << "usage: zuna [--tablet] [--console | --no-console] [--locale <id>]\n"
               "       zuna --media-devices   list the sound cards (zuna.conf's sound.* keys choose them) and cameras\n"
            << cli::Console::help();
}

// "en_US.UTF-8" → "en_US".
std::string localeFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string s = v;
    if (auto dot = s.find_first_of(".@"); dot != std::string::npos) s.resize(dot);
    if (s == "C" || s == "POSIX") continue;
    return s;
  }
  return "en_US";
}

// Reads command lines from standard input on the main loop, through a description of its own
// (the loop's non-blocking mode never reaches standard output).
class ConsoleInput {
 public:
  ConsoleInput(asio::io_context& io, cli::Console& console, std::function<void()> quit)
      : in_(io), console_(console), quit_(std::move(quit)) {}
  // False when standard input cannot be read.
  bool start() {
    int fd = cli::openInputOfItsOwn(STDIN_FILENO);
    if (fd < 0) return false;
    in_.assign(fd);
    readLine();
    return true;
  }

 private:
  void readLine() {
    asio::async_read_until(in_, buf_, '\n', [this](const std::error_code& ec, size_t) {
      if (ec) {
        quit_();  // end of input
        return;
      }
      std::istream is(&buf_);
      std::string line;
      std::getline(is, line);
      if (!console_.handleLine(line)) {
        quit_();
        return;
      }
      readLine();
    });
  }

  asio::posix::stream_descriptor in_;
  asio::streambuf buf_;
  cli::Console& console_;
  std::function<void()> quit_;
};

}  // namespace

int main(int argc, char** argv) {
  bool tablet = false;
  int console = -1;  // -1: when standard input is a terminal
  std::string locale = localeFromEnvironment();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--tablet") tablet = true;
    else if (a == "--console") console = 1;
    else if (a == "--no-console") console = 0;
    else if (a == "--locale") {
      if (i + 1 >= argc) {
        std::cerr << "zuna: --locale needs a locale identifier (say en_US)\n";
        usage();
        return 2;
      }
      locale = argv[++i];
    }
    else if (a == "--media-devices") {
      // The media engine's sound cards as the configuration picks them; nothing else starts.
      platform::Config::loadAtStart();
      ms_init();
      std::cout << ms_sound_cards_listing();
      MSWebCamManager* cams = ms_web_cam_manager_get();
      MSWebCam* default_cam = ms_web_cam_manager_get_default_cam(cams);
      for (const MSList* e = ms_web_cam_manager_get_list(cams); e != nullptr; e = e->next) {
        auto* cam = static_cast<MSWebCam*>(e->data);
        std::cout << ms_web_cam_get_string_id(cam) << "\tcamera" << (cam == default_cam ? "\tdefault" : "") << "\n";
      }
      ms_exit();
      return 0;
    }
    else if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else {
      std::cerr << "zuna: unknown option " << a << "\n";
      usage();
      return 2;
    }
  }
  if (console < 0) console = ::isatty(STDIN_FILENO) ? 1 : 0;

  auto& loop = platform::RunLoop::main();
  platform::Paths::library();
  platform::Paths::documents();
  if (console) {
    // Log lines would tear the screen apart: they go to a file.
    auto logFile = platform::Paths::caches() / "zuna.log";
    if (platform::Log::redirectToFile(logFile.string())) std::cout << "zuna: log in " << logFile.string() << "\n";
  }
  ZLOGI("zuna") << "home " << platform::Paths::root().string();

  platform::Config::loadAtStart();
  Preference::open();
  AppSettings::setTablet(tablet);
  AppSettings::setLocaleIdentifier(locale);
  ui::Screen::main().setBounds(tablet ? ui::Rect(0, 0, 1024, 768) : ui::Rect(0, 0, 375, 667));

  // Log out and close the channel; the loop turns a little longer so the close goes out.
  bool quitting = false;
  auto quit = [&] {
    if (std::exchange(quitting, true)) return;
    ZLOGI("zuna") << "quitting";
    stopServices();
    loop.postAfter(std::chrono::milliseconds(200), [&] { loop.stop(); });
  };
  asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& ec, int sig) {
    if (!ec) ZLOGI("zuna") << "signal " << sig << ", stopping";
    quit();
  });

  // The services go in before the delegate starts, so its first login reaches the real channel.
  startServices();
  auto delegate = DQAppDelegate::runApplication();

  cli::Console screen(std::cout);
  // Until the receive path hands them in, a stranger's friend request is typed in.
  screen.addCommand("stranger", "stranger <idx>       a friend request from that user arrives", [](const std::string& args) {
    char* end = nullptr;
    long idx = std::strtol(args.c_str(), &end, 10);
    if (args.empty() || *end != '\0' || idx <= 0 || idx > 99999999) return std::string("stranger: a user number");
    if (!DQService::exists()) return std::string("stranger: not logged in");
    DQService::sharedService().handleNewFriendRequest(static_cast<int32_t>(idx));
    return std::string();
  });
  screen.addCommand("send", "send <user> <text>   send a text (user number or nickname)",
                    [](const std::string& args) { return sendconsole::send(args); });
  screen.addCommand("sendfile", "sendfile <user> <path> send a picture, voice memo (.amr, .mp3) or file",
                    [](const std::string& args) { return sendconsole::sendfile(args); });
  screen.addCommand("messages", "messages <user>      the conversation with pending/delivered/failed",
                    [](const std::string& args) { return sendconsole::messages(args); });
  cli::addLifecycleCommands(screen);
  cli::addLocationCommands(screen);
  cli::addTimelineCommands(screen);
  cli::addVoiceCommands(screen);
  cli::addChatCommands(screen);
  cli::addChatPageCommands(screen);
  cli::addBubbleCommands(screen);
  cli::addCallCommands(screen);
  cli::addCallingBoardCommands(screen);
  cli::addConferenceCommands(screen);
  cli::addCallTabCommands(screen);
  cli::addVideoCallCommands(screen);
  cli::addAccountCommands(screen);
  cli::addPaidCallCommands(screen);
  cli::addPaidPageCommands(screen);
  cli::addIapCommands(screen);
  cli::addWebCommands(screen);
  cli::addGestureCommands(screen);
  cli::addHomeCommands(screen);
  cli::addHomeGuardCommands(screen);
  cli::addFriendsCommands(screen);
  cli::addAddFriendsCommands(screen);
  cli::addFriendsGridCommands(screen);
  cli::addKitCommands(screen);
  cli::addVideoCommands(screen);
  cli::addVideoRoomCommands(screen);
  cli::addVideoCallViewCommands(screen);
  cli::addSettingsCommands(screen);
  cli::addFileViewerCommands(screen);
  cli::addWalkieCommands(screen);
  cli::addGroupCommands(screen);
  registerWidgetPages();
  screen.addCommand("page", "page [<ClassName> [args]]  open a try-out page (none: list them)",
                    [](const std::string& args) { return ui::PageRegistry::command(args); });
  std::unique_ptr<ConsoleInput> input;
  platform::TimerPtr refresh;
  // The console's output arrives whole, also when a reader of the terminal falls behind.
  cli::WholeWriter wholeOutput(STDOUT_FILENO);
  std::streambuf* standardOutput = nullptr;
  // Where input had to share standard input's description, its mode is put back at the end.
  const int standardInputFlags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (console) {
    standardOutput = std::cout.rdbuf(&wholeOutput);
    std::cout << "zuna console: type help for the commands\n";
    screen.showIfChanged(true);
    input = std::make_unique<ConsoleInput>(loop.context(), screen, quit);
    if (!input->start()) {
      std::cerr << "zuna: cannot read standard input: " << std::strerror(errno) << "\n";
      quit();
    }
    // Screens change on their own too (timers, the network): show each change.
    refresh = loop.scheduleTimer(std::chrono::milliseconds(250), true, [&](platform::Timer&) { screen.showIfChanged(); });
  }
  loop.run();
  if (refresh) refresh->cancel();
  if (console) std::cout << "\nbye\n";
  if (standardOutput) std::cout.rdbuf(standardOutput);
  ui::Application::shared().terminate();
  // The service's runs and its timer stop before the loop and the stores go.
  DQService::shutdown();
  Preference::synchronize();
  input.reset();
  if (console && standardInputFlags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, standardInputFlags);
  // The delegate goes before the process's shared objects (notification centre, loop) do.
  ui::Application::shared().setDelegate(nullptr);
  delegate.reset();
  platform::TrackedThreads::joinAll();
  return 0;
}
