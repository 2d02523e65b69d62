// Received 1 kB chat texts per second through the whole receive path (server command dispatch,
// the 220 acknowledgement, the message language reader, the stranger and duplicate rules and the
// store), beside DBManager::msgDB_insertReceivedDQMsgUnlessDuplicate alone, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "channel/dq_socket.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/server_dispatch.h"
#include "service/sms_parse.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/record.h"
#include "store/users.h"

namespace {

// The same number stands as the second field of the command line built in the dispatch benchmark;
// change both together.
constexpr int32_t kFriend = 5;
const std::string kText(1000, 'x');

// A fresh sandbox under $ZUNA_BENCH_DIR (default /tmp: a disk, as on a device), with one friend.
struct Sandbox {
  Sandbox() {
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zuna-receive-bench-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the template has to be a writable
    // string.
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl.c_str();
    // The root is set before anything touches the preferences or the store, so that both are
    // opened inside the sandbox.
    platform::Paths::setRootForTesting(root);
    Preference::resetForTesting();
    AllUsers::resetForTesting();
    Preference::writeIntWithVal("myIDX", 0x4d2);
    // The friend goes into the store and into the list in memory, so the sender is known in both
    // places and the texts are not a stranger's.
    DBManager::sharedService().evdbm_insertAddressNickname(kFriend, "friend", "Friend");
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(kFriend);
    DQLock::lockUsers().lock();
    AllUsers::getList().push_back(u);
    DQLock::lockUsers().unlock();
  }
  ~Sandbox() {
    // The connection is closed before its files are removed, and the next Sandbox then starts with
    // a new one. remove_all takes an error code so that the destructor does not throw.
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
};

void BM_ReceiveDispatchParseStore(benchmark::State& state) {
  platform::Log::setLevel(platform::LogLevel::Warning);
  // Destruction runs in reverse order: dispatch and socket go first, the sandbox with its store
  // last.
  Sandbox box;
  MemoryChannelSettings settings;
  ChannelConfig config;
  config.keyWords = {1, 2, 3};
  platform::RunLoop loop;
  DQSocket socket(loop, settings, config);
  DQServerDispatch dispatch(socket, DQSmsParse::shareInstance());
  int row = 1;
  char head[64];
  for (auto _ : state) {
    std::snprintf(head, sizeof head, "210/5/6553f100/<Z>");
    std::string text = head + kText;
    // The row number ends the line in hex, so message 26 ends in 1a. A new number each time keeps
    // the duplicate rule from dropping the text. head can be reused because text already holds a
    // copy of its first contents.
    std::snprintf(head, sizeof head, "/`%x", row++);
    text += head;
    dispatch.dispatch(text);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(kText.size()));
  // row starts at 1 and is raised after each use: after 3 messages it is 4, and 3 rows are
  // expected. The count is exact because each call of this function has its own empty sandbox.
  if (DBManager::sharedService().msgDB_fetchCount(kFriend) != row - 1)
    state.SkipWithError("rows missing");
}

void BM_StoreReceivedUnlessDuplicateAlone(benchmark::State& state) {
  Sandbox box;
  auto& db = DBManager::sharedService();
  int row = 1;
  for (auto _ : state) {
    DQMsg m;
    // A new id each round, so that each call inserts a row instead of stopping at a duplicate.
    m._id = row++;
    m.idx = kFriend;
    m.type = 1;
    m.status = 1;
    m.content = kText;
    benchmark::DoNotOptimize(db.msgDB_insertReceivedDQMsgUnlessDuplicate(m));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(kText.size()));
}

// Wall time on both sides, so that waiting for the disk is counted.
BENCHMARK(BM_ReceiveDispatchParseStore)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_StoreReceivedUnlessDuplicateAlone)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
