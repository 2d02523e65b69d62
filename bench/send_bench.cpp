// The send path through the development servers on loopback: 1 kB texts per second and send →
// delivered (status 1) latency over the whole send step, beside the raw channel's 200 → 230 loop
// in the same run; the chat page's send (what `say` does) beside the service's send step, p50
// and p99 of send → delivered (target: at most 1.2 times); and the upload of a 20 MB file through
// the service beside curl -F posting the same file to the same script.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "channel/dq_socket.h"
#include "bench/ratios.h"
#include "devserver/http/onair_server_process.h"
#include "devserver/signal/server.h"
#include "messaging/msg_page_board.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "service/server_dispatch.h"
#include "service/sms_language.h"
#include "service/sms_parse.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/record.h"
#include "store/users.h"
#include "utils/network_state.h"

extern char** environ;

namespace {

constexpr int32_t kMine = 1001;
constexpr int32_t kPeer = 1002;
const XteaKeyWords kWords{0x5a554e41, 0x8d444556, 0xcb455953};
const std::string kText(1000, 'x');

// Our client (service, channel, dispatcher) and an acknowledging peer, both logged in to an
// in-process signalling server, with the HTTP server as a process: for one benchmark.
struct World {
  World() {
    platform::Log::setLevel(platform::LogLevel::Warning);
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zuna-send-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl.c_str();
    // One main loop for the whole run: replies of an earlier world may still be on their way.
    platform::RunLoop::main();
    platform::Paths::setRootForTesting(root);
    Preference::resetForTesting();
    AllUsers::resetForTesting();
    onair = std::make_unique<devserver::OnAirServerProcess>(
        devserver::OnAirServerProcess::Options{false, ""});
    const std::string host = onair->httpHost();
    MyServers::setSources({[host] { return std::optional<std::string>(host); }, [host] { return host; }});
    auto c = std::make_shared<platform::Config>();
    c->apply("http.api.host = " + host + "\nhttp.api.tls.host = " + host +
             "\nattachment.port = " + std::to_string(onair->httpPort()) + "\n");
    platform::Config::setCurrent(c);
    Preference::writeIntWithVal("myIDX", kMine);
    Preference::writeStringWithVal("myLocalPhpServer", "127.0.0.1");
    Preference::writeStringWithVal("myLocalPhpServerHex", "7f000001");

    signal_server::Options o;
    o.keyWords = {kWords.k0, kWords.k1, kWords.k3};
    server = std::make_unique<signal_server::Server>(o);
    server->addUser({kMine, "me", "pw-me"});
    server->addUser({kPeer, "peer", "pw-peer"});
    if (!server->start()) std::abort();

    ChannelConfig config;
    config.keyWords = kWords;
    auto settingsOf = [&](MemoryChannelSettings& s, int32_t idx, const char* pw) {
      s.writeBool("Registered", true);
      s.writeInt("myIDX", idx);
      s.writeString("myPassword", pw);
      s.writeString("TovoServerIP", "127.0.0.1");
      s.writeInt("TovoServerPort", server->port());
    };
    settingsOf(me, kMine, "pw-me");
    settingsOf(peerSettings, kPeer, "pw-peer");
    DQSocketHooks hooks;
    hooks.internetAvailable = [] { return true; };
    hooks.netType = [] { return 3; };
    hooks.dispatch = [this](const std::string& t) {
      if (t.rfind("230/", 0) == 0) {
        auto f = smslang::split(t, "/");
        if (f.size() >= 3) {
          std::lock_guard lock(ackMu);
          ackedAt[int32_t(std::strtoul(f[f.size() - 2].c_str(), nullptr, 16))] =
              std::chrono::steady_clock::now();
        }
        ++acks230;
      }
      dispatcher->dispatch(t);
    };
    socket = std::make_unique<DQSocket>(platform::RunLoop::main(), me, config, hooks);
    dispatcher = std::make_unique<DQServerDispatch>(*socket, DQSmsParse::shareInstance());
    DQSocketHooks ph;
    ph.internetAvailable = [] { return true; };
    ph.netType = [] { return 3; };
    ph.sleep = [](platform::Duration) {};
    ph.dispatch = [this](const std::string& t) {
      if (t.rfind("210/", 0) != 0) return;
      auto f = smslang::split(t, "/");
      auto row = smslang::splitRowId(t);
      if (!row.hasMarker) return;
      char ack[64];
      std::snprintf(ack, sizeof ack, "220/%s/%x/%x", f[1].c_str(), kPeer, row.rowId);
      peer->writeSignal(ack);
    };
    peer = std::make_unique<DQSocket>(platform::RunLoop::main(), peerSettings, config, ph);

    DQServiceHooks sh;
    sh.internetAvailable = [] { return true; };
    sh.channelLogged = [this] { return socket->isLogged(); };
    sh.sendMessage200 = [this](int32_t p, const std::string& text) {
      socket->sendMsg200WithContent(p, text);
    };
    sh.sendMessage850 = [this](int32_t g, int32_t row, const std::string& json) {
      socket->send850MsgIDDictionary(g, row, json);
    };
    DQService::setHooks(sh);
    DQService::sharedService();

    socket->login();
    peer->login();
    if (!pump([&] { return socket->isLogged() && peer->isLogged(); })) std::abort();
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(kPeer);
    DQLock::lockUsers().lock();
    AllUsers::getList().push_back(u);
    DQLock::lockUsers().unlock();
  }
  ~World() {
    DQServerDispatch::waitForAcks();
    DQService::resetForTesting();
    DQService::setHooks({});
    socket->disconnect();
    peer->disconnect();
    socket.reset();
    peer.reset();
    dispatcher.reset();
    server->stop();
    onair.reset();
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    Preference::resetForTesting();
    platform::Config::setCurrent(nullptr);
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  bool pump(const std::function<bool()>& done,
            platform::Duration bound = std::chrono::seconds(120)) {
    return platform::RunLoop::main().runUntil(done, bound);
  }
  // The rows still waiting for their acknowledgement.
  std::set<int32_t> pendingRows() {
    std::set<int32_t> out;
    for (auto& r : DBManager::sharedService().msgDB_getPendingMsg())
      out.insert(int32_t(r._id.value_or(0)));
    return out;
  }

  std::filesystem::path root;
  std::unique_ptr<devserver::OnAirServerProcess> onair;
  std::unique_ptr<signal_server::Server> server;
  MemoryChannelSettings me, peerSettings;
  std::unique_ptr<DQSocket> socket, peer;
  std::unique_ptr<DQServerDispatch> dispatcher;
  std::atomic<int64_t> acks230{0};
  std::mutex ackMu;
  std::map<int32_t, std::chrono::steady_clock::time_point> ackedAt;  // row id -> its 230
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

constexpr int kBatch = 50;

// 1 kB texts through the send step (check, split, store, 200), a batch of 50 at a time, until
// their acknowledgements came back and marked every row delivered; send -> 230 of each row gives
// p50/p99.
void BM_SendTextToDelivered(benchmark::State& state) {
  World w;
  auto& service = DQService::sharedService();
  std::vector<double> latencies;
  for (auto _ : state) {
    std::vector<std::pair<int32_t, std::chrono::steady_clock::time_point>> sent;
    const int64_t want = w.acks230.load() + kBatch;
    for (int i = 0; i < kBatch; ++i) {
      const auto at = std::chrono::steady_clock::now();
      auto rows = service.sendTextMessage(kPeer, kText);
      if (rows.size() != 1) {
        state.SkipWithError("not sent");
        return;
      }
      sent.emplace_back(rows[0], at);
    }
    if (!w.pump([&] { return w.acks230.load() >= want; })) {
      state.SkipWithError("acknowledgements missing");
      return;
    }
    DQServerDispatch::waitForAcks();
    const auto pending = w.pendingRows();
    std::lock_guard lock(w.ackMu);
    for (auto& [row, at] : sent) {
      auto it = w.ackedAt.find(row);
      if (pending.count(row) || it == w.ackedAt.end()) {
        state.SkipWithError("a row was not marked delivered");
        return;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(it->second - at).count());
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["p50_ms"] = percentile(latencies, 0.50);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
}

// The chat page's send (the input bar's, which `say` runs: check, store, then a worker sends)
// beside the service's send step, a batch of 50 texts of 1 kB each way in turn, each text's
// send -> 230 latency kept per side.
void BM_SayBesideSendTextMessage(benchmark::State& state) {
  World w;
  auto& service = DQService::sharedService();
  auto page = std::make_shared<MsgPageBoard>();
  page->setCurrentUserIdx(kPeer);
  std::vector<double> say, send;
  // Sends a batch through |one| (which returns the row and the time it was sent), waits for
  // every acknowledgement and keeps each row's latency in |into|.
  auto batch = [&](const std::function<int32_t()>& one, std::vector<double>& into) {
    std::vector<std::pair<int32_t, std::chrono::steady_clock::time_point>> sent;
    const int64_t want = w.acks230.load() + kBatch;
    for (int i = 0; i < kBatch; ++i) {
      const auto at = std::chrono::steady_clock::now();
      const int32_t row = one();
      if (row <= 0) return false;
      sent.emplace_back(row, at);
    }
    if (!w.pump([&] { return w.acks230.load() >= want; })) return false;
    service.joinWorkers();
    std::lock_guard lock(w.ackMu);
    for (auto& [row, at] : sent) {
      auto it = w.ackedAt.find(row);
      if (it == w.ackedAt.end()) return false;
      into.push_back(std::chrono::duration<double, std::milli>(it->second - at).count());
    }
    return true;
  };
  for (auto _ : state) {
    const bool ok = batch(
                        [&] {
                          const size_t before = page->bubbleData().size();
                          page->sendTextAction(kText);
                          return page->bubbleData().size() > before ? page->bubbleData().back()._id : 0;
                        },
                        say) &&
                    batch(
                        [&] {
                          auto rows = service.sendTextMessage(kPeer, kText);
                          return rows.size() == 1 ? rows[0] : 0;
                        },
                        send);
    if (!ok) return state.SkipWithError("a text was not sent or not acknowledged");
  }
  DQServerDispatch::waitForAcks();
  state.counters["say_p50_ms"] = percentile(say, 0.50);
  state.counters["say_p99_ms"] = percentile(say, 0.99);
  state.counters["send_p50_ms"] = percentile(send, 0.50);
  state.counters["send_p99_ms"] = percentile(send, 0.99);
  page.reset();
}

// The send step alone (no waiting for acknowledgements): where the time of the above goes.
void BM_SendStepOnly(benchmark::State& state) {
  World w;
  auto& service = DQService::sharedService();
  for (auto _ : state) {
    if (service.sendTextMessage(kPeer, kText).size() != 1) {
      state.SkipWithError("not sent");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Everything sent is answered before the world goes.
  w.pump([&] { return w.acks230.load() >= int64_t(state.iterations()); });
  DQServerDispatch::waitForAcks();
}

// The raw channel: 50 texts of 1 kB written as 200 commands, until their 50 230s came back.
void BM_Raw200To230Loop(benchmark::State& state) {
  World w;
  int32_t row = 1;
  std::vector<double> latencies;
  for (auto _ : state) {
    const int64_t want = w.acks230.load() + kBatch;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
      char mark[16];
      std::snprintf(mark, sizeof mark, "/`%x", 0x100000 + row++);
      w.socket->sendMsg200WithContent(kPeer, kText + mark);
    }
    if (!w.pump([&] { return w.acks230.load() >= want; })) {
      state.SkipWithError("acknowledgements missing");
      return;
    }
    latencies.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["batch_p50_ms"] = percentile(latencies, 0.50);
}

constexpr size_t kFileBytes = 20u * 1024 * 1024;

std::string writeBigFile(const std::filesystem::path& path) {
  std::mt19937 rng(5);
  std::string bytes(kFileBytes, '\0');
  for (auto& c : bytes) c = char(rng());
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return bytes;
}

// A 20 MB file through uploadAttachedMessage: from the send step until the row holds the stored
// name (the reply came and completed it).
void BM_UploadThroughService(benchmark::State& state) {
  World w;
  writeBigFile(platform::Paths::documents() / "big.bin");
  auto& service = DQService::sharedService();
  for (auto _ : state) {
    const int32_t row = service.sendAttachmentMessage(kPeer, 8, "big.bin", "(fl)");
    if (row <= 0 || !w.pump([&] { return service.sendingQueue().empty(); })) {
      state.SkipWithError("upload did not end");
      return;
    }
    state.PauseTiming();
    bool completed = false;
    for (auto& r : DBManager::sharedService().msgDB_fetchAllWithLimit(kPeer, 0)) {
      if (r._id == row) completed = r.remote.has_value();
    }
    state.ResumeTiming();
    if (!completed) {
      state.SkipWithError("upload did not complete");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kFileBytes));
}

// The same file posted by curl -F to the same script.
void BM_UploadWithCurl(benchmark::State& state) {
  World w;
  const auto file = w.root / "big.bin";
  writeBigFile(file);
  const std::string url = "http://" + w.onair->httpHost() + "/onair/uploadfiles_zuna.php";
  const std::string ufile = "ufile=@" + file.string() + ";filename=ufile";
  for (auto _ : state) {
    std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "--noproxy", "*",
                                     "-F", "to=1002", "-F", "fn=big.bin", "-F", "id=1001",
                                     "-F", ufile, url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("curl did not start");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kFileBytes));
}

BENCHMARK(BM_SendTextToDelivered)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_SayBesideSendTextMessage)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_SendStepOnly)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Raw200To230Loop)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_UploadThroughService)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UploadWithCurl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(
      argc, argv,
      {
          {"say to delivered p50 / sendTextMessage p50", "BM_SayBesideSendTextMessage", "BM_SayBesideSendTextMessage",
           1.2, "say_p50_ms", "send_p50_ms"},
          {"say to delivered p99 / sendTextMessage p99", "BM_SayBesideSendTextMessage", "BM_SayBesideSendTextMessage",
           1.2, "say_p99_ms", "send_p99_ms"},
      });
}
