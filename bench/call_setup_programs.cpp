/*
 * Runs the development servers and the program's console processes for the call benches, and
 * drives those processes by typing lines into a pipe and searching what they print. A Servers
 * comes first and has to outlive the programs, because their configs and home folders lie in its
 * folder. startLoggedInPair then brings up two logged-in programs, and the answering, RTP and
 * codec helpers question them through ask(). Output collects in one growing buffer per program, so
 * a position marked before a command separates its reply from older text. Phase times come from
 * log stamps and localMsOfDay, both in milliseconds of the day.
 */
#include "bench/call_setup_programs.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <mutex>
#include <sstream>
#include <thread>

#include "devserver/signal/server.h"
#include "platform/config.h"
#include "platform/log.h"

extern char** environ;

namespace callbench {

namespace {

// Everything this process logs (the signalling server's lines), kept since the first Servers.
std::mutex g_logMu;
std::string g_log;
// The logger is handed this string's address. It is a global so that the address stays valid
// whichever Servers is alive.
std::string g_sink;
// Moves what the logger has captured so far to the end of g_log. Text from an earlier Servers
// stays there, so readers pick out their own lines by time.
void takeLog() {
  std::lock_guard lock(g_logMu);
  g_log += platform::Log::takeCapturedForTesting();
}

}  // namespace

// Milliseconds since local midnight, the scale stampOf uses: 01:02:03.004 gives (62 * 60 + 3) *
// 1000 + 4 = 3723004. Two values can be compared only within one day.
double localMsOfDay(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  return ((tm.tm_hour * 60.0 + tm.tm_min) * 60.0 + tm.tm_sec) * 1000.0 + double(ms);
}

// The time of the first line that holds |text|, starts with a clock stamp and is not earlier than
// |from|; -1 when there is none. The fraction is read as a whole number of milliseconds, so it
// needs three digits: ".050" is 50.
double stampOf(const std::string& log, const std::string& text, double from) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    int h = 0, m = 0, s = 0, ms = 0;
    if (line.find(text) == std::string::npos || std::sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) {
      continue;
    }
    const double at = ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
    if (at >= from) return at;
  }
  return -1;
}

namespace {

std::string randomHex(size_t digits) {
  std::random_device rd;
  std::string out;
  while (out.size() < digits) out += "0123456789abcdef"[rd() % 16];
  return out;
}

}  // namespace

// keysDir_, keys_ and stack_ are each built from the one before, so their order of declaration in
// the class matters. An early return in the body leaves ok_ unset, which callers check before
// using the servers.
Servers::Servers(int callerFriends, bool conference, std::string phoneSip)
    : keysDir_([conference] {
        // An empty path stands for "no conference" from here on: the keys, the stack's arguments,
        // the backend host line and the clean-up all test it.
        if (!conference) return std::filesystem::path();
        std::string t = "/tmp/zuna-call-bench-keys-XXXXXX";
        return ::mkdtemp(t.data()) ? std::filesystem::path(t) : std::filesystem::path();
      }()),
      keys_(keysDir_.empty() ? ""
                             : "conference.password = " + randomHex(13) + "\nconference.cipher.key = " + randomHex(32) +
                                   "\n"),
      stack_([this] {
        if (keysDir_.empty()) return std::vector<std::string>{};
        // The temporary stream closes at the end of this statement, so the keys are on disk before
        // the stack is given the file's path.
        std::ofstream(keysDir_ / "conference.conf") << keys_;
        return std::vector<std::string>{"--conference-control", "127.0.0.1:5071", "--conference-config",
                                        (keysDir_ / "conference.conf").string()};
      }(),
             std::move(phoneSip)) {
  std::string tmpl = "/tmp/zuna-call-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return;
  dir_ = tmpl;
  nlohmann::json users = nlohmann::json::array();
  for (const User& u : {kCaller, kCallee, kCoreCaller, kCoreCallee, kPhoneNumber}) {
    nlohmann::json user = {{"idx", u.idx}, {"id", u.id}, {"password", u.password}, {"nickname", u.id}};
    if (u.idx == kCaller.idx) user["buddies"] = {kCallee.idx};
    if (u.idx == kCallee.idx) user["buddies"] = {kCaller.idx};
    users.push_back(user);
  }
  for (int i = 0; i < callerFriends; ++i) {
    const int idx = kFirstExtraFriend + i;
    const std::string id = "friend" + std::to_string(idx);
    users.push_back({{"idx", idx}, {"id", id}, {"password", "bench-pw-" + std::to_string(idx)}, {"nickname", id},
                     {"buddies", {kCaller.idx}}});
    // Friendship is entered on both sides. users[0] is the caller only because kCaller comes first
    // in the list above.
    users[0]["buddies"].push_back(idx);
  }
  stack_.http.addUsers(users);

  // Level and capture are set before the signalling server starts, so that its first lines are
  // kept too.
  platform::Log::setLevel(platform::LogLevel::Debug);
  platform::Log::setCaptureForTesting(&g_sink);
  signal_server::Options o;
  // As the development servers: the login reply names no STUN server (everything runs on this
  // machine), so the programs' calls gather no candidates from one before the INVITE leaves.
  o.stunHost = kNoStunServer;
  const auto k = platform::Config().channelKeyWords();
  o.keyWords = {k.k0, k.k1, k.k3};
  o.userTable = stack_.http.userTable();
  signal_ = std::make_unique<signal_server::Server>(o);
  if (!signal_->start()) return;

  conf_ = dir_ / "zuna.conf";
  std::ofstream f(conf_);
  // The port is asked of the running server, so this has to come after start().
  const std::string sig = "127.0.0.1:" + std::to_string(signal_->port());
  f << "signalling.host.china = " << sig << "\n"
    << "signalling.host.international = " << sig << "\n"
    << "http.api.host = " << stack_.http.httpHost() << "\n"
    << "http.api.tls.host = " << stack_.http.httpsHost() << "\n"
    << "http.ca.file = " << stack_.http.caFile().string() << "\n"
    << "sip.ca.file = " << stack_.http.caFile().string() << "\n"
    << "upnp.media.ports = off\n"
    << keys_;
  if (!keysDir_.empty()) f << "conference.backend.host = " << stack_.http.httpHost() << "\n";
  // Closing flushes the text; configFor reads this file back and would otherwise find it
  // incomplete.
  f.close();
  std::filesystem::permissions(conf_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ok_ = true;
}

// The server is stopped before the capture is taken away, and the folders go last. Programs using
// them should be destroyed earlier, as happens when they are declared after the Servers.
Servers::~Servers() {
  if (signal_) signal_->stop();
  signal_.reset();
  platform::Log::setCaptureForTesting(nullptr);
  platform::Log::setLevel(platform::LogLevel::Warning);
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
  if (!keysDir_.empty()) std::filesystem::remove_all(keysDir_);
}

// A copy of the shared config plus a virtual sound device that captures a sine of |hz|. The name
// decides the file, so two programs need different names or the second overwrites the first's.
std::filesystem::path Servers::configFor(const std::string& name, int hz) const {
  const auto path = dir_ / (name + ".conf");
  std::ofstream f(path);
  f << readText(conf_) << "sound.device = virtual\nsound.virtual.capture = sine:" << hz
    << "\nsound.virtual.playback = ring\n";
  f.close();
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return path;
}

std::string Servers::signalLog() const {
  // takeLog locks g_logMu itself and the mutex is not recursive, so it has to finish before the
  // lock below is taken.
  takeLog();
  std::lock_guard lock(g_logMu);
  return g_log;
}

Program::Program(const std::string& exe, const std::filesystem::path& home, const std::filesystem::path& conf,
                 int cpu)
    : home_(home) {
  // Close-on-exec keeps these ends out of other programs started later. A copy of the write end
  // held elsewhere would stop this child from seeing end of input when in_ is closed. dup2 clears
  // the flag on the child's own 0, 1 and 2.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  // The environment and arguments are built before the fork, because a child forked from a
  // threaded process should not allocate memory before exec. Inherited ZUNA_ settings and proxies
  // are dropped so that they cannot redirect the program, and LANG is fixed.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (kv.rfind("ZUNA_", 0) == 0 || kv.rfind("LANG=", 0) == 0 || kv.rfind("http_proxy=", 0) == 0 ||
        kv.rfind("https_proxy=", 0) == 0) {
      continue;
    }
    env.push_back(kv);
  }
  env.push_back("ZUNA_HOME=" + home.string());
  env.push_back("ZUNA_CONFIG=" + conf.string());
  env.push_back("LANG=en_US.UTF-8");
  env.push_back("no_proxy=127.0.0.1,localhost");
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not change from here to the exec.
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::string exeCopy = exe, console = "--console";
  char* argv[] = {exeCopy.data(), console.data(), nullptr};
  pid_ = ::fork();
  // The child is killed if the thread that started it ends, and it leads its own process group so
  // that the destructor can signal its descendants as well. A failed exec leaves by _exit, which
  // skips this process's exit handlers.
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setpgid(0, 0);
    // The affinity survives the exec and passes to the program's threads; a negative |cpu| leaves
    // it as inherited.
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      ::sched_setaffinity(0, sizeof set, &set);
    }
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
}

Program::~Program() {
  if (in_ >= 0) ::close(in_);
  // Both the group and the process are signalled, as the group does not exist until the child has
  // run setpgid.
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    // WNOHANG returns 0 while the child still runs and its pid once it is reaped. After five
    // seconds without that, SIGKILL and a blocking wait follow, so no zombie is left.
    bool gone = waitUntil(
        [&] {
          int status = 0;
          return ::waitpid(pid_, &status, WNOHANG) == pid_;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(20));
    if (!gone) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

bool Program::running() const {
  return pid_ > 0 && ::kill(pid_, 0) == 0;
}

// A pipe may take only part of a line, so writing goes on from where it stopped. An error ends it
// silently, and the caller notices by the missing reply.
void Program::send(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size() && in_ >= 0) {
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Adds at most one read's worth of output to seen_. False means that nothing was added: timeout,
// end of output or an error.
bool Program::pump(std::chrono::milliseconds timeout) {
  pollfd p{out_, POLLIN, 0};
  if (::poll(&p, 1, int(timeout.count())) <= 0) return false;
  char buf[65536];
  const ssize_t n = ::read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  seen_.append(buf, size_t(n));
  return true;
}

// The buffer is searched before any waiting, so text that has already arrived after |since| counts
// at once.
bool Program::waitFor(const std::string& text, std::chrono::milliseconds timeout, size_t since) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (seen_.find(text, since) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pump(std::min(left, std::chrono::milliseconds(50)));
  }
  return true;
}

// The mark is taken before sending, so an older reply cannot match. After |marker| it waits for
// the next prompt, by which time the whole reply is in; that second wait has the full timeout
// again. Without the marker it returns whatever was printed, so callers have to search the result.
std::string Program::ask(const std::string& line, const std::string& marker, std::chrono::milliseconds timeout) {
  const size_t from = mark();
  send(line);
  if (waitFor(marker, timeout, from)) waitFor("\n> ", timeout, seen_.find(marker, from));
  return seen_.substr(from);
}

std::string Program::log() const { return readText(home_ / "Library" / "Caches" / "zuna.log"); }

// The username's echo is awaited before the password is typed. The password and the tap go out
// together, since the pipe keeps their order. The tab bar shows that the account is in, but the
// signalling channel logs in later and shows only in the log.
bool logIn(Program& p, const User& u) {
  using namespace std::chrono_literals;
  if (!p.waitFor("\"Log in\"", 60s) || !p.waitFor("> ", 10s)) return false;
  size_t from = p.mark();
  p.send(std::string("type username ") + u.id);
  if (!p.waitFor(std::string("TextField #username \"") + u.id + "\"", 10s, from)) return false;
  from = p.mark();
  p.send(std::string("type password ") + u.password);
  p.send("tap login");
  if (!p.waitFor("XDTabBarController", 60s, from)) return false;
  // The service's job timer logs the channel in within about a minute.
  return waitUntil([&] { return p.log().find("TovoServer Login Successfully") != std::string::npos; }, 180s,
                   200ms);
}

// Returns an empty string on success and otherwise the reason. After a failed login, |a| and |b|
// still hold their programs, so their logs can be read.
std::string startLoggedInPair(const std::string& exe, const Servers& servers, std::unique_ptr<Program>& a,
                              std::unique_ptr<Program>& b, const std::string& extraConf, int cpuA, int cpuB) {
  if (!servers.ok()) return "the development servers did not start";
  auto conf = [&](const char* name, int hz) {
    const auto path = servers.configFor(name, hz);
    if (!extraConf.empty()) std::ofstream(path, std::ios::app) << extraConf;
    return path;
  };
  // Both processes start before either logs in, so their start-up overlaps. The tones differ, 440
  // and 1000 Hz, which tells the two directions apart.
  a = std::make_unique<Program>(exe, servers.dir() / "one", conf("one", 440), cpuA);
  b = std::make_unique<Program>(exe, servers.dir() / "two", conf("two", 1000), cpuB);
  if (!logIn(*a, kCaller) || !logIn(*b, kCallee)) return "a program did not log in";
  return {};
}

// Taps until the screen accepts: a refusal ends one try and waitUntil makes the next 1 ms later.
// The timeout is tested only between tries, so a try without any answer can overrun it by up to 10
// s.
bool answerWhenOffered(Program& callee, std::chrono::milliseconds timeout) {
  using namespace std::chrono_literals;
  return waitUntil(
      [&] {
        // A new mark per try, or the refusal of an earlier tap would be taken for this one's.
        const size_t from = callee.mark();
        callee.send("tap Answer");
        // The screen's own answer: its status after the tap, or the console's refusal.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
          const std::string& seen = callee.seen();
          if (seen.find("#callStatus \"Connecting", from) != std::string::npos) return true;
          if (seen.find("could not tap", from) != std::string::npos) return false;
          // Looks for a line break beyond what has been read, so it returns when another line
          // arrives or after 50 ms.
          callee.waitFor("\n", 50ms, callee.mark());
        }
        return false;
      },
      timeout, std::chrono::milliseconds(1));
}

// The received RTP count as the console reports it, or -1 when it reports none. The 12 is the
// length of "call rtp in ", and atol stops at the first character after the digits.
long rtpIn(Program& p) {
  const std::string said = p.ask("sip", "sip: ");
  const size_t at = said.find("call rtp in ");
  return at == std::string::npos ? -1 : std::atol(said.c_str() + at + 12);
}

// The name runs from after ", codec " (8 characters) to the next comma or line end. In "x, codec
// PCMU, y" at is 1 and end is 13, so 13 - 1 - 8 = 4 characters are taken. Empty when no codec is
// named.
std::string codecOf(Program& p) {
  const std::string said = p.ask("sip", "sip: ");
  const size_t at = said.find(", codec ");
  if (at == std::string::npos) return {};
  const size_t end = said.find_first_of(",\r\n", at + 8);
  return said.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
}

// A file that cannot be opened gives an empty string, so pollers can read a log before it exists.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// |done| is called before the clock is looked at, so it runs at least once even with a zero
// timeout. It may do work of its own on each call, as the answering loop does.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(step);  // polling another process's state
  }
  return true;
}

// User plus system time of the whole process, NAN when its stat cannot be read. The process name
// may itself hold spaces and brackets, so counting starts after the last ')', at field 3. Fields
// 14 and 15 are clock ticks: 150 and 50 at 100 per second make 2.0.
double cpuSeconds(pid_t pid) {
  const std::string text = readText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return NAN;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(f.c_str());
  }
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace callbench
