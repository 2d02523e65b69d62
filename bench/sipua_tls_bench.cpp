// SIP over TLS beside UDP and TCP through the same user agent:
// - Calls/<transport>: our agent places calls (10 at a time) through kamailio to a sipp UAS; each
//   call is answered, acknowledged and hung up. The counter calls_per_s is the figure.
// - Handshakes: our client's TLS handshakes per second against openssl s_server, and openssl
//   s_time -new against the same server in the same run (its_time_per_s); ratio = ours / s_time.
// - FirstRegister/<transport>: from the REGISTER send to its 200 (a 401 round on the way) over a
//   new connection.
//
// Run: build/release/bench/sipua_tls_bench
#include <benchmark/benchmark.h>

#include <sys/select.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/sip_peers.h"
#include "kwvoip/sipua/sipua.h"
#include "kwvoip/sipua/sipua_rtp_services.h"
#include "kwvoip/sipua/sipua_stream.h"

namespace {

// Drives the process-wide SIP agent over loopback against real peers that run as child processes.
// Certs comes first, because its folder supplies the server's key and certificate and the CA file
// that Agent loads; the peers start next and the Agent last. The call and register loops then poll
// the agent's events and handle them under its context lock, while Handshakes steps TLS
// connections itself. Setup happens inside the benchmark loop, so the figures to read are the
// counters, taken from a steady clock started after the peers are up.
constexpr const char *kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 6000 RTP/AVP 0\r\n";

using bench_peers::FreePort;
using bench_peers::Spawn;
using bench_peers::Stop;
using bench_peers::WaitPortTaken;

// The redirection is added to the end of the text, so in a list such as "a > file; true" it
// applies to the last command alone.
bool Run(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A CA and a certificate for 127.0.0.1 made by openssl in a scratch folder.
struct Certs {
  std::string dir;
  Certs() {
    char tmpl[] = "/tmp/sipua-bench-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    dir = mkdtemp(tmpl);
    std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before openssl reads it below.
    std::ofstream(dir + "/leaf.ext") << "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n";
    // The order matters: the last command signs leaf.csr with the CA key made by the first. A
    // failing step skips the rest and leaves ok false.
    ok = Run("openssl req -x509 " + ec + " -keyout " + dir + "/ca.key -out " + dir +
             "/ca.pem -days 3 -subj /CN=bench-ca -addext basicConstraints=critical,CA:TRUE") &&
         Run("openssl req " + ec + " -keyout " + dir + "/leaf.key -out " + dir + "/leaf.csr -subj /CN=bench") &&
         Run("openssl x509 -req -in " + dir + "/leaf.csr -CA " + dir + "/ca.pem -CAkey " + dir +
             "/ca.key -CAcreateserial -days 3 -extfile " + dir + "/leaf.ext -out " + dir + "/leaf.pem");
    std::ofstream(dir + "/tls.cfg") << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                       "require_certificate = no\nprivate_key = "
                                    << dir << "/leaf.key\ncertificate = " << dir
                                    << "/leaf.pem\n\n[client:default]\nverify_certificate = no\n";
  }
  ~Certs() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code e;
    std::filesystem::remove_all(dir, e);
  }
  bool ok = false;
};

struct Kamailio {
  // These initialisers run before the constructor body, which puts the numbers on the command
  // line. TCP and TLS both listen on stream sockets, so they can't share a port.
  int udp = FreePort(), tcp = FreePort(), tls = FreePort();
  pid_t pid = -1;
  bool ready = false;
  Kamailio(const Certs &certs, int uas_port) {
    pid = Spawn({"kamailio", "-f", SIPUA_TLS_KAMAILIO_CFG, "-DD", "-E", "-m", "128", "-M", "16", "-w", certs.dir,
                 "-Y", certs.dir, "-A", "UAS_URI=\"sip:127.0.0.1:" + std::to_string(uas_port) + "\"", "-A",
                 "TLS_CFG=\"" + certs.dir + "/tls.cfg\"", "-l", "udp:127.0.0.1:" + std::to_string(udp), "-l",
                 "tcp:127.0.0.1:" + std::to_string(tcp), "-l", "tls:127.0.0.1:" + std::to_string(tls)});
    ready = WaitPortTaken(udp, SOCK_DGRAM) && WaitPortTaken(tcp, SOCK_STREAM) && WaitPortTaken(tls, SOCK_STREAM);
  }
  ~Kamailio() { Stop(pid); }
  int port(int protocol) const { return protocol == 0 ? udp : protocol == 1 ? tcp : tls; }
};

// The agent listening on one transport (0 UDP, 1 TCP, 2 TLS), trusting the bench CA.
struct Agent {
  explicit Agent(const Certs &certs, int protocol) {
    // The sipua calls take no handle, so their state is shared by the whole process and one Agent
    // must be gone before the next is built.
    sipua_rtp_set_log_mask(0);
    sipua_context_init();
    sipua_option_set(8, "127.0.0.1");
    sipua_tls_context ctx;
    memset(&ctx, 0, sizeof ctx);
    snprintf(ctx.root_ca, sizeof ctx.root_ca, "%s/ca.pem", certs.dir.c_str());
    sipua_tls_set_context(&ctx);
    int p = protocol == 0 ? IPPROTO_UDP : IPPROTO_TCP;
    // TLS is asked for as TCP plus a last argument of 1; port 0 lets the system choose a free
    // local port.
    ok = sipua_transport_listen(p, "127.0.0.1", 0, AF_INET, protocol == 2 ? 1 : 0) == 0;
  }
  ~Agent() { sipua_context_quit(); }
  bool ok;
};

// Returns the build's code if that is not 0, otherwise the send's result. Calls counts a result of
// 0 or less as a failed call.
int PlaceCall(const std::string &to) {
  sipua_context_lock();
  osip_message_t *inv = nullptr;
  int i = sipua_call_build_initial_invite(&inv, to.c_str(), "<sip:alice@zuna.test>", nullptr, nullptr);
  if (i == 0) {
    osip_message_set_body(inv, kSdp, strlen(kSdp));
    osip_message_set_content_type(inv, "application/sdp");
    i = sipua_call_send_initial_invite(inv);
  }
  sipua_context_unlock();
  return i;
}

void Calls(benchmark::State &state) {
  int protocol = static_cast<int>(state.range(0));
  constexpr int kCalls = 300;
  constexpr int kInFlight = 10;
  for (auto _ : state) {
    Certs certs;
    int uas_port = FreePort();
    pid_t uas = Spawn({"sipp", "-sf", std::string(SIPUA_SCENARIO_DIR) + "/uas_record_route.xml", "-i", "127.0.0.1",
                       "-p", std::to_string(uas_port), "-nostdin"});
    Kamailio kamailio(certs, uas_port);
    // Kamailio and Certs clean up in their destructors, but sipp is a bare pid, so each way out
    // from here has to stop it.
    if (!certs.ok || !kamailio.ready || !WaitPortTaken(uas_port, SOCK_DGRAM)) {
      Stop(uas);
      state.SkipWithError("a peer did not start");
      return;
    }
    Agent agent(certs, protocol);
    std::string to = "<sip:bob@127.0.0.1:" + std::to_string(kamailio.port(protocol)) + ">";
    int placed = 0, done = 0, failed = 0;
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(120);
    while (done + failed < kCalls && std::chrono::steady_clock::now() < deadline) {
      // Tops up the calls in flight. With 10 placed, 3 done and 1 failed, 6 are open and 4 more go
      // out. A call that fails to send raises both failed and placed, so it takes no place in the
      // window.
      while (placed < kCalls && placed - done - failed < kInFlight) {
        if (PlaceCall(to) <= 0) ++failed;
        ++placed;
      }
      // Waits up to 50 ms for a first event, then takes what is already queued without waiting, so
      // the window is refilled and the deadline checked between batches.
      sipua_event *je = sipua_event_wait(0, 50);
      for (; je != nullptr; je = sipua_event_wait(0, 0)) {
        sipua_context_lock();
        if (je->type == SIPUA_EVENT_CALL_ANSWERED) {
          osip_message_t *ack = nullptr;
          if (sipua_call_build_ack(je->did, &ack) == 0) sipua_call_send_ack(je->did, ack);
          sipua_call_terminate(je->cid, je->did);
          // A call is done once its hang-up is requested; the answer to the BYE is not waited for.
          ++done;
        } else if (je->type == SIPUA_EVENT_CALL_4XX || je->type == SIPUA_EVENT_CALL_5XX ||
                   je->type == SIPUA_EVENT_CALL_6XX || je->type == SIPUA_EVENT_CALL_NO_ANSWER) {
          ++failed;
        }
        sipua_context_unlock();
        sipua_event_free(je);
      }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["calls_per_s"] = seconds > 0 ? done / seconds : 0;
    state.counters["answered"] = done;
    // Calls with no outcome by the deadline count as failed: 290 done and 4 failed give 4 + 6 =
    // 10.
    state.counters["failed"] = failed + (kCalls - done - failed);
    Stop(uas);
  }
}

// Our handshakes against s_server, then s_time's against the same server.
void Handshakes(benchmark::State &state) {
  for (auto _ : state) {
    Certs certs;
    int port = FreePort();
    // tail never writes or ends, so s_server's standard input stays open and silent; at end of
    // input it would quit.
    std::string cmd = "tail -f /dev/null | exec openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(port) +
                      " -cert " + certs.dir + "/leaf.pem -key " + certs.dir + "/leaf.key";
    pid_t server = Spawn({"sh", "-c", cmd});
    if (!certs.ok || !WaitPortTaken(port, SOCK_STREAM)) {
      Stop(server);
      state.SkipWithError("openssl s_server did not start");
      return;
    }
    Agent agent(certs, 2);
    int ok = 0;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
      // Held through the whole handshake, waits included, because the loop works directly on the
      // agent's connection table.
      sipua_context_lock();
      int pos = _tls_tl_connect_socket("127.0.0.1", port, "127.0.0.1");
      // The connect and the handshake advance a step at a time without waiting: the bench waits
      // for the socket between steps (at most 100 steps of 50 ms).
      for (int k = 0; pos >= 0 && k < 100 && sipua_tls_state.conns[pos].state < 3; ++k) {
        sipua_stream_connection *c = &sipua_tls_state.conns[pos];
        if (c->state == 0) {
          // Negative is a failed connect, 0 is connected, and a positive result means still
          // pending, so the next pass waits again.
          int st = sipua_stream_wait_connected(c->socket, 50);
          if (st < 0) break;
          if (st == 0) sipua_stream_start_handshake(c);
          continue;
        }
        if (tls_connect(c) < 0) break;
        // Still in the handshake, so wait for the peer's bytes. select changes the set and may
        // change the timeout, so both are rebuilt on each pass; a timeout just leads to another
        // step.
        if (c->state == 1) {
          fd_set rd;
          FD_ZERO(&rd);
          FD_SET(c->socket, &rd);
          timeval tv{0, 50000};
          select(c->socket + 1, &rd, nullptr, nullptr, &tv);
        }
      }
      // A negative pos is no index, so it is tested first. Connections that broke off or ran out
      // of steps are closed below but not counted.
      if (pos >= 0 && sipua_tls_state.conns[pos].state == 3) ++ok;
      if (pos >= 0) sipua_tls_close_connection(&sipua_tls_state.conns[pos]);
      sipua_context_unlock();
    }
    // Divides by the time really spent, since the last handshake may run past the 3 seconds.
    double ours = ok / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string out = certs.dir + "/s_time.txt";
    // The "; true" takes the redirection that Run adds, so s_time's output still reaches the file.
    Run("openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time 3 -CAfile " + certs.dir +
        "/ca.pem > " + out + " 2>&1; true");
    std::ifstream in(out);
    std::string line;
    double theirs = 0;
    while (std::getline(in, line)) {
      // "N connections in T real seconds, ..."
      long n = 0;
      double t = 0;
      // sscanf returns 2 once both numbers are read, whatever follows them, so the search for
      // "real seconds" picks the line. "1500 connections in 4 real seconds" gives 375.
      if (line.find("connections in") != std::string::npos && line.find("real seconds") != std::string::npos &&
          sscanf(line.c_str(), "%ld connections in %lf real seconds", &n, &t) == 2 && t > 0 && theirs == 0) {
        theirs = n / t;
      }
    }
    state.counters["ours_per_s"] = ours;
    state.counters["s_time_per_s"] = theirs;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    Stop(server);
  }
}

void FirstRegister(benchmark::State &state) {
  int protocol = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Certs certs;
    // No call is placed here, so no UAS is started and port 9 only fills in the config's define.
    Kamailio kamailio(certs, 9);
    if (!certs.ok || !kamailio.ready) {
      state.SkipWithError("kamailio did not start");
      return;
    }
    double total_ms = 0;
    int runs = 0;
    for (int k = 0; k < 10; ++k) {
      // A new agent on each pass, torn down at its end, keeps one run's connection from serving
      // the next.
      Agent agent(certs, protocol);
      sipua_context_lock();
      sipua_auth_info_add("alice", "alice", "alice-secret-1", nullptr, "zuna.test");
      sipua_context_unlock();
      std::string registrar = "sip:127.0.0.1:" + std::to_string(kamailio.port(protocol));
      // The clock starts before the request is built, so building it is part of the figure.
      auto start = std::chrono::steady_clock::now();
      sipua_context_lock();
      osip_message_t *req = nullptr;
      int id = sipua_register_build_initial("<sip:alice@zuna.test>", registrar.c_str(), nullptr, 3600, &req);
      if (id > 0) sipua_register_send(id, req);
      sipua_context_unlock();
      bool ok = false;
      auto deadline = start + std::chrono::seconds(10);
      while (!ok && std::chrono::steady_clock::now() < deadline) {
        sipua_event *je = sipua_event_wait(0, 20);
        if (je == nullptr) continue;
        sipua_context_lock();
        // The 401 arrives as a failed registration, and the default action answers it with the
        // credentials added above. Other failures are passed over, and the loop waits on until the
        // deadline.
        if (je->type == SIPUA_EVENT_REG_FAILED && je->response != nullptr && je->response->status_code == 401) {
          sipua_default_action(je);
        } else if (je->type == SIPUA_EVENT_REG_OK) {
          ok = true;
        }
        sipua_context_unlock();
        sipua_event_free(je);
      }
      if (ok) {
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++runs;
      }
    }
    // The mean covers successful runs only: 9 runs totalling 45 ms give 5, and registered shows 9.
    state.counters["first_register_ms"] = runs > 0 ? total_ms / runs : 0;
    state.counters["registered"] = runs;
  }
}

}  // namespace

// One iteration, because the body is a complete timed run of 300 calls with its own peers.
BENCHMARK(Calls)->Arg(0)->Arg(1)->Arg(2)->ArgName("udp0_tcp1_tls2")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Handshakes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(FirstRegister)->Arg(1)->Arg(2)->ArgName("tcp1_tls2")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
