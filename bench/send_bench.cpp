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
#include "bench/loopback_world.h"
#include "bench/ratios.h"
#include "devserver/http/onair_server_process.h"
#include "messaging/msg_page_board.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "service/server_dispatch.h"
#include "service/sms_language.h"
#include "service/sms_parse.h"
#include "store/db_manager.h"

extern char** environ;

namespace {

constexpr int32_t kMine = zunabench::LoopbackWorld::kMine;
constexpr int32_t kPeer = zunabench::LoopbackWorld::kOther;
const std::string kText(1000, 'x');

// Our client and an acknowledging peer on the development servers: for one benchmark. Each 230
// our channel receives is counted and its row's arrival time kept.
struct World {
  World() : net(options(this)), socket(net.socket), peer(net.other), onair(net.onair), root(net.root) {}
  static zunabench::LoopbackWorld::Options options(World* self) {
    zunabench::LoopbackWorld::Options o;
    o.name = "zuna-send-bench";
    o.mineSaw = [self](const std::string& t) {
      if (t.rfind("230/", 0) != 0) return;
      auto f = smslang::split(t, "/");
      if (f.size() >= 3) {
        std::lock_guard lock(self->ackMu);
        self->ackedAt[int32_t(std::strtoul(f[f.size() - 2].c_str(), nullptr, 16))] = std::chrono::steady_clock::now();
      }
      ++self->acks230;
    };
    o.otherSaw = [self](const std::string& t) {
      if (t.rfind("210/", 0) != 0) return;
      auto f = smslang::split(t, "/");
      auto row = smslang::splitRowId(t);
      if (!row.hasMarker) return;
      char ack[64];
      std::snprintf(ack, sizeof ack, "220/%s/%x/%x", f[1].c_str(), kPeer, row.rowId);
      self->peer->writeSignal(ack);
    };
    return o;
  }
  bool pump(const std::function<bool()>& done, platform::Duration bound = std::chrono::seconds(120)) {
    return net.pump(done, bound);
  }
  // The rows still waiting for their acknowledgement.
  std::set<int32_t> pendingRows() {
    std::set<int32_t> out;
    for (auto& r : DBManager::sharedService().msgDB_getPendingMsg())
      out.insert(int32_t(r._id.value_or(0)));
    return out;
  }

  std::atomic<int64_t> acks230{0};
  std::mutex ackMu;
  std::map<int32_t, std::chrono::steady_clock::time_point> ackedAt;  // row id -> its 230
  zunabench::LoopbackWorld net;
  std::unique_ptr<DQSocket>& socket;
  std::unique_ptr<DQSocket>& peer;
  std::unique_ptr<devserver::OnAirServerProcess>& onair;
  std::filesystem::path& root;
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
