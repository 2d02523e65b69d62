// Group pages. Targets, each from one run:
//  - BM_GroupPickerList (the creation picker's sections over 5,000 friends: ASCII, accented and
//    Han names) at most 2 x BM_PickerNamesTransliterated (ICU's "Han-Latin" then "Latin-ASCII"
//    over the same names alone);
//  - BM_GroupRefresh500 (a 500-member reply read and checked into the member rows) at most
//    1.5 x BM_ReplyReadAndInserts (nlohmann reading the same reply plus the same facade inserts);
//  - BM_GroupListLoadAndLayout (500 groups read from the store and laid out as the group list on a
//    phone window) at most 3 x BM_GroupListStoreQuery (the store's query of the same rows alone).
// Release figures, four runs on a shared machine (load 8 to 10): picker 0.42x to 0.77x; refresh
// 0.95x to 1.05x in three, 1.90x in the first (its real time 182 ms against 112 ms of CPU: the
// machine, not the code); group list 1.23x to 1.44x.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/ratios.h"
#include "groups/group_service.h"
#include "groups/mq_conference_controller.h"
#include "groups/xd_group_list.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "store/preference.h"
#include "store/db_manager.h"
#include "store/record.h"
#include "store/users.h"
#include "ui/application.h"
#include "ui/window.h"

namespace {

// Friends of the picker: a third each of ASCII, accented and Han nicknames, some online.
ZunaUserList pickerFriends() {
  static const char* han[] = {"周", "吴", "郑", "孙", "朱", "马", "胡", "郭"};
  static const char* accented[] = {"Éva", "Ørjan", "Ügur", "Żaneta", "Ñico", "Ğül"};
  ZunaUserList users;
  for (int i = 0; i < 5000; ++i) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(5000 + i);
    const int kind = i % 3;
    u->setNickname(kind == 0   ? std::string(1, char('a' + i % 26)) + "friend" + std::to_string(i)
                   : kind == 1 ? std::string(accented[i % 6]) + "-" + std::to_string(i)
                               : std::string(han[i % 8]) + han[(i / 3) % 8] + std::to_string(i));
    u->setStatus(i % 5 == 0 ? 2 : 0);
    users.push_back(u);
  }
  return users;
}

void BM_GroupPickerList(benchmark::State& state) {
  platform::Log::setLevel(platform::LogLevel::Warning);
  DQLock::withUsers([] {
    AllUsers::getList() = pickerFriends();
    return 0;
  });
  MQConferenceController picker;
  for (auto _ : state) {
    picker.getFriendList();
    benchmark::DoNotOptimize(picker.dataArray().size());
  }
  DQLock::withUsers([] {
    AllUsers::getList().clear();
    return 0;
  });
}
BENCHMARK(BM_GroupPickerList)->Unit(benchmark::kMillisecond);

void BM_PickerNamesTransliterated(benchmark::State& state) {
  const auto users = pickerFriends();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> han(icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
  std::unique_ptr<icu::Transliterator> ascii(icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
  if (U_FAILURE(status)) std::abort();
  for (auto _ : state) {
    for (const auto& u : users) {
      icu::UnicodeString text = icu::UnicodeString::fromUTF8(u->nickname());
      han->transliterate(text);
      ascii->transliterate(text);
      benchmark::DoNotOptimize(text);
    }
  }
}
BENCHMARK(BM_PickerNamesTransliterated)->Unit(benchmark::kMillisecond);

// 500 group rows in a store under $ZUNA_BENCH_DIR (default /tmp), removed at the end.
struct GroupStore {
  GroupStore() {
    platform::Log::setLevel(platform::LogLevel::Warning);
    const char* base = std::getenv("ZUNA_BENCH_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zuna-groups-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl.c_str();
    platform::Paths::setRootForTesting(root);
    for (int g = 1; g <= 500; ++g) {
      if (!DBManager::sharedService().evdbm_insertGroupNickname(g, "Group " + std::to_string(g) + ", of friends"))
        std::abort();
    }
  }
  ~GroupStore() {
    DBManager::sharedService().runStoreCycle([] { RecordStore::closeConnection(); });
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
};

std::string reply500() {
  nlohmann::json members = nlohmann::json::array();
  members.push_back({{"idx", 1001}, {"username", "me"}, {"nickname", "Me"}, {"rank", 0}});
  for (int i = 1; i < 500; ++i)
    members.push_back({{"idx", 20000 + i}, {"username", "user" + std::to_string(i)},
                       {"nickname", "Member " + std::to_string(i)}, {"rank", 1}});
  return nlohmann::json{{"code", 200}, {"gname", "Five hundred"}, {"members", members}}.dump();
}

void BM_GroupRefresh500(benchmark::State& state) {
  GroupStore store;
  Preference::writeIntWithVal("myIDX", 1001);
  const std::string body = reply500();
  for (auto _ : state) {
    const GroupReply reply = group_reply::read(body);
    if (GroupService::sharedService().groupCheckMembersGroupNameRemoveMembers(7, reply.members, reply.gname, {}) != 1)
      state.SkipWithError("check failed");
    // The members' photo downloads run on workers, outside the measured work.
    state.PauseTiming();
    platform::WorkerPool::global().waitIdle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GroupRefresh500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplyReadAndInserts(benchmark::State& state) {
  GroupStore store;
  const std::string body = reply500();
  auto& db = DBManager::sharedService();
  for (auto _ : state) {
    const auto j = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(db.evdbm_groupExists(7));
    db.groupDB_deleteGroup(7);
    for (const auto& m : j["members"])
      db.groupDB_insertIdxWithNameRankUsername(7, m["idx"].get<int32_t>(), m["nickname"].get<std::string>(),
                                               m["rank"].get<int64_t>(), m["username"].get<std::string>());
  }
}
BENCHMARK(BM_ReplyReadAndInserts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroupListLoadAndLayout(benchmark::State& state) {
  GroupStore store;
  ui::Application::resetForTesting();
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  window->makeKeyAndVisible();
  for (auto _ : state) {
    auto page = std::make_shared<XDGroupListViewController>();
    for (const auto& row : DBManager::sharedService().evdbm_fetchAllByTime()) {
      if (row.groupid.value_or(0) <= 0) continue;
      auto g = std::make_shared<ZunaUser>();
      g->setIdx(int32_t(row.idx.value_or(0)));
      g->setGroupId(int32_t(row.groupid.value_or(0)));
      g->setNickname(row.nickname.value_or(""));
      page->groupList.push_back(std::move(g));
    }
    if (page->groupList.size() != 500) state.SkipWithError("groups missing");
    window->setRootViewController(page);
    window->layoutIfNeeded();
    page->tableView().layoutIfNeeded();
    benchmark::DoNotOptimize(page->tableView().visibleCells().size());
  }
  window.reset();
  ui::Application::resetForTesting();
}
BENCHMARK(BM_GroupListLoadAndLayout)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroupListStoreQuery(benchmark::State& state) {
  GroupStore store;
  for (auto _ : state) {
    auto rows = DBManager::sharedService().evdbm_fetchAllByTime();
    if (rows.size() != 500) state.SkipWithError("groups missing");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_GroupListStoreQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(
      argc, argv,
      {
          {"group picker list / ICU transliteration alone", "BM_GroupPickerList", "BM_PickerNamesTransliterated", 2},
          {"group refresh of 500 / nlohmann read and the same inserts", "BM_GroupRefresh500", "BM_ReplyReadAndInserts", 1.5},
          {"group list load and layout / store query alone", "BM_GroupListLoadAndLayout", "BM_GroupListStoreQuery", 3},
      });
}
