// Digest registrations per second (REGISTER, 401, REGISTER with credentials, 200) against one
// kamailio registrar: first through our user agent, keeping a window of registrations in flight
// and answering each challenge with the default action as the signalling layer does, then through
// sipp as UAC at a high offered rate. One core each (sipp or our agent on 1, kamailio on 2).
//
// Run: build/release/bench/sipua_register_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_rtp_services.h"

namespace {

constexpr int kRegistrations = 4000;
constexpr int kWindow = 200;

int FreePort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
  close(s);
  return ntohs(sa.sin_port);
}

bool Bound(int port) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  int r = bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  close(s);
  return r != 0;
}

void Pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu >= 0) {
    CPU_SET(cpu, &set);
  } else {
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
  }
  sched_setaffinity(0, sizeof set, &set);
}

pid_t Spawn(std::vector<std::string> argv, int cpu) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    Pin(cpu);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct Kamailio {
  Kamailio() : port(FreePort()) {
    pid = Spawn({"kamailio", "-f", SIPUA_KAMAILIO_AUTH_CFG, "-DD", "-E", "--debug=0", "-m", "64", "-M", "8", "-w", "/tmp",
                 "-Y", "/tmp", "-A", "UAS_URI=\"sip:127.0.0.1:9\"", "-l", "udp:127.0.0.1:" + std::to_string(port)},
                2);
    for (int i = 0; i < 250 && !Bound(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Kamailio() { Stop(pid); }
  int port;
  pid_t pid;
};

struct Result {
  long ok = 0;
  long failed = 0;
  double seconds = 0;
};

// Our agent: kWindow registrations in flight, each a new registration of one account with one
// Contact (display names keep the records apart), until kRegistrations are bound.
Result RunAgent(int registrar_port) {
  Pin(1);
  sipua_rtp_set_log_mask(0);
  sipua_context_init();
  sipua_option_set(8, "127.0.0.1");
  sipua_transport_listen(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0);
  std::string registrar = "sip:127.0.0.1:" + std::to_string(registrar_port);
  std::string contact = "<sip:alice@127.0.0.1:" + std::to_string(sipua_udp.port) + ">";
  sipua_context_lock();
  sipua_auth_info_add("alice", "alice", "alice-secret-1", nullptr, "zuna.test");
  sipua_context_unlock();
  Result r;
  long started = 0;
  auto start_one = [&](int slot) {
    std::string aor = "\"slot" + std::to_string(slot) + "\" <sip:alice@zuna.test>";
    osip_message_t *req = nullptr;
    int id = sipua_register_build_initial(aor.c_str(), registrar.c_str(), contact.c_str(), 3600, &req);
    if (id > 0 && sipua_register_send(id, req) == 0) ++started;
  };
  auto t0 = std::chrono::steady_clock::now();
  sipua_context_lock();
  for (int slot = 0; slot < kWindow; ++slot) start_one(slot);
  sipua_context_unlock();
  auto deadline = t0 + std::chrono::seconds(60);
  while (r.ok + r.failed < kRegistrations && std::chrono::steady_clock::now() < deadline) {
    sipua_event *je = sipua_event_wait(0, 50);
    if (je == nullptr) continue;
    sipua_context_lock();
    int status = je->response != nullptr ? je->response->status_code : 0;
    bool done = false;
    if (je->type == SIPUA_EVENT_REG_OK) {
      ++r.ok;
      done = true;
    } else if (je->type == SIPUA_EVENT_REG_FAILED) {
      if (status == 401 && sipua_default_action(je) == 0) {
        // answered: the registration goes on
      } else {
        ++r.failed;
        done = true;
      }
    }
    if (done && started < kRegistrations) {
      sipua_registration *reg = sipua_registration_find(je->reg_id);
      int slot = 0;
      if (reg != nullptr && reg->aor != nullptr) slot = atoi(reg->aor + 5);
      start_one(slot);
    }
    sipua_context_unlock();
    sipua_event_free(je);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sipua_context_quit();
  Pin(-1);
  return r;
}

Result RunSipp(int registrar_port, int rate) {
  int port = FreePort();
  std::string stats = "/tmp/sipua_regbench_" + std::to_string(getpid()) + ".csv";
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = Spawn({"sipp", "127.0.0.1:" + std::to_string(registrar_port), "-i", "127.0.0.1", "-p",
                     std::to_string(port), "-nostdin", "-sf", SIPUA_REGISTER_UAC, "-r", std::to_string(rate), "-m",
                     std::to_string(kRegistrations), "-l", std::to_string(kWindow), "-timeout", "60s",
                     "-trace_stat", "-stf", stats, "-fd", "1"},
                    1);
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::ifstream in(stats);
  std::string header, line, last;
  std::getline(in, header);
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  std::vector<std::string> names, values;
  std::stringstream hs(header), vs(last);
  std::string cell;
  while (std::getline(hs, cell, ';')) names.push_back(cell);
  while (std::getline(vs, cell, ';')) values.push_back(cell);
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == "SuccessfulCall(C)") r.ok = atol(values[i].c_str());
    if (names[i] == "FailedCall(C)") r.failed = atol(values[i].c_str());
  }
  unlink(stats.c_str());
  return r;
}

void Report(benchmark::State &state, const std::string &prefix, const Result &r) {
  state.counters[prefix + "_ok"] = static_cast<double>(r.ok);
  state.counters[prefix + "_failed"] = static_cast<double>(r.failed);
  state.counters[prefix + "_per_s"] = r.seconds > 0 ? static_cast<double>(r.ok) / r.seconds : 0;
}

void Registrations_AgentBesideSipp(benchmark::State &state) {
  int sipp_rate = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Kamailio k;
    if (!Bound(k.port)) {
      state.SkipWithError("kamailio did not start");
      return;
    }
    Result ours = RunAgent(k.port);
    Result sipp = RunSipp(k.port, sipp_rate);
    Report(state, "agent", ours);
    Report(state, "sipp", sipp);
    double a = ours.seconds > 0 ? static_cast<double>(ours.ok) / ours.seconds : 0;
    double s = sipp.seconds > 0 ? static_cast<double>(sipp.ok) / sipp.seconds : 0;
    state.counters["agent_to_sipp"] = s > 0 ? a / s : 0;
  }
}

}  // namespace

BENCHMARK(Registrations_AgentBesideSipp)->Arg(2000)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
