// Two zuna programs calling each other for the call benches, each on its console (input and output
// through pipes) with a virtual sound card, through the development servers on free loopback
// ports: the HTTP API server, kamailio on its user table, and the signalling server in this
// process, whose login reply names no STUN server, as scripts/devservers.sh's does. Five users: zunademo (1001) and zunademo2 (1002), friends, for the programs, 1003
// and 1004 for the call core's own peers (zuna-core, or the core in this process) and a telephone
// number (1005) for a zuna-core the programs' paid calls reach, all with SIP names at kamailio.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devserver/tests/sip/dev_sip_stack.h"

namespace signal_server {
class Server;
}

namespace callbench {

struct User {
  int idx;
  const char* id;
  const char* password;
};
inline constexpr User kCaller{1001, "zunademo", "bench-pw-1001"};
inline constexpr User kCallee{1002, "zunademo2", "bench-pw-1002"};
inline constexpr User kCoreCaller{1003, "corecaller", "bench-pw-1003"};
inline constexpr User kCoreCallee{1004, "corecallee", "bench-pw-1004"};
// A telephone: a SIP name that is a London number as kamailio sees it dialled, for a zuna-core
// registered under it that the programs' paid calls reach.
inline constexpr User kPhoneNumber{1005, "442079460958", "bench-pw-1005"};
// The login reply's STUN server when there is none: the unspecified address.
inline constexpr const char* kNoStunServer = "0.0.0.0";

// Wall time in milliseconds since the local midnight, as the programs' log lines stamp it.
double localMsOfDay(std::chrono::system_clock::time_point t);
// The stamp of the first log line after |from| (a local time of day) in |log| that holds |text|;
// negative when there is none.
double stampOf(const std::string& log, const std::string& text, double from = 0);

// The first of the extra friends a Servers can give zunademo (1101, 1102, ...: "friend1101", ...).
inline constexpr int kFirstExtraFriend = 1101;

class Servers {
 public:
  // |callerFriends| more users, each a friend of zunademo only. With |conference| the HTTP API
  // server opens rooms on a conference server's control port 127.0.0.1:5071 (the caller starts
  // that server), with conference keys the programs' configuration shares.
  // With |phoneSip| ("127.0.0.1:<port>") kamailio routes calls to numbers to the phone network
  // there (the caller starts devserver/gateway/phone_gateway.py on it).
  explicit Servers(int callerFriends = 0, bool conference = false, std::string phoneSip = {});
  ~Servers();
  bool ok() const { return ok_; }
  const std::filesystem::path& dir() const { return dir_; }
  // A copy of the programs' configuration with a virtual sound card that captures a sine of |hz|.
  std::filesystem::path configFor(const std::string& name, int hz) const;
  std::string sipUdpHost() const { return stack_.sip.udpHost(); }
  std::string httpHost() const { return stack_.http.httpHost(); }
  // A development control of the HTTP API ("/_dev/gateway", "/_dev/calls", ...), its answer.
  std::string paidControl(const std::string& path, const std::string& body = "{}") {
    return stack_.http.paidControl(path, body);
  }
  // The signalling server's log lines ("recv code 700 ..."), stamped as the programs' are.
  std::string signalLog() const;

 private:
  bool ok_ = false;
  std::filesystem::path dir_, conf_;
  // The conference keys' folder (before the stack: the HTTP API server reads them at its start).
  std::filesystem::path keysDir_;
  std::string keys_;
  devserver::DevSipStack stack_;
  std::unique_ptr<signal_server::Server> signal_;
};

// A zuna program on its console, pinned to |cpu| (-1: any).
class Program {
 public:
  Program(const std::string& exe, const std::filesystem::path& home, const std::filesystem::path& conf, int cpu = -1);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool running() const;
  pid_t pid() const { return pid_; }
  // Types a line.
  void send(const std::string& line);
  // Where the output stands now: later answers come after it.
  size_t mark() const { return seen_.size(); }
  // Reads until the output after |since| holds |text|, at most |timeout|; true when it does.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout, size_t since = 0);
  // Types |line| and reads its answer: the output from there on, once it holds |marker| (the
  // answer's own text: screens the program prints meanwhile come first) and the prompt after it.
  std::string ask(const std::string& line, const std::string& marker,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::string& seen() const { return seen_; }
  std::string log() const;

 private:
  bool pump(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string seen_;
  std::filesystem::path home_;
};

// Logs |p| in as |u| and waits until its signalling channel has logged in; false on the way.
bool logIn(Program& p, const User& u);
// zunademo's and zunademo2's programs |exe| ("one" and "two") on |servers|, their cards capturing
// 440 and 1000 Hz, |extraConf| added to both configurations, pinned to |cpuA| and |cpuB|, both
// logged in; "" when they are, else why not.
std::string startLoggedInPair(const std::string& exe, const Servers& servers, std::unique_ptr<Program>& a,
                              std::unique_ptr<Program>& b, const std::string& extraConf = {}, int cpuA = -1,
                              int cpuB = -1);
// Taps Answer on |callee|'s call screen as soon as the screen offers it; false when it never did
// within |timeout|. Returns once the screen took the tap (it shows "Connecting...").
bool answerWhenOffered(Program& callee, std::chrono::milliseconds timeout);
// The RTP packets the program's current call has received, from its console's "sip" answer; -1
// while it has no call with audio.
long rtpIn(Program& p);
// The codec of the program's current call ("opus/48000"), from the same answer; "" without one.
std::string codecOf(Program& p);
std::string readText(const std::filesystem::path& path);
// Milliseconds of |d|.
inline double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
// How many times |word| is in |text| (overlaps counted).
inline size_t count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}
// Waits (bounded) until |done| holds, checking every |step|.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(5));

// The CPU seconds (user + system) the process has used so far.
double cpuSeconds(pid_t pid);

}  // namespace callbench
