// The call tab's lists, each beside its anchor in the same run:
//  - BM_PickListSections: 5,000 friends, a third with Han nicknames, filed into sections by the
//    friend pick list; anchor BM_TransliterateHanNames: the same Han nicknames transliterated
//    alone. Target: at most 1.5 times.
//  - BM_DialerFilterOneDigit: the dialer board's list for one typed digit over 30 log rows and
//    5,000 contacts; anchor BM_SubstringScan: the 5,030 numbers searched for the digit as plain
//    strings. Target: at most 2 times.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/ratios.h"
#include "contacts/characters.h"
#include "paidcalls/dq_dialer_board.h"
#include "paidcalls/mq_friends_controller.h"
#include "store/users.h"

namespace {

constexpr int kFriends = 5000;

std::string hanName(int i) {
  // Two characters from a run of common surnames and given-name characters.
  static const char* const kFirst[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴"};
  static const char* const kSecond[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋"};
  return std::string(kFirst[i % 10]) + kSecond[(i / 10) % 10];
}

ZunaUserList friends() {
  ZunaUserList users;
  for (int i = 0; i < kFriends; ++i) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(1000 + i);
    std::string latin = "Friend";
    latin.push_back(static_cast<char>('a' + i % 26));
    latin.append(std::to_string(i));
    u->setNickname(i % 3 == 0 ? hanName(i) : latin);
    u->setStatus(i % 7 == 0 ? 1 : 0);
    users.push_back(u);
  }
  return users;
}

void BM_PickListSections(benchmark::State& state) {
  const ZunaUserList users = friends();
  for (auto _ : state) {
    auto sections = MQFriendsController::sectionsOf(users);
    benchmark::DoNotOptimize(sections.keys.data());
  }
}
BENCHMARK(BM_PickListSections)->Unit(benchmark::kMillisecond);

void BM_TransliterateHanNames(benchmark::State& state) {
  std::vector<std::string> han;
  for (int i = 0; i < kFriends; i += 3) han.push_back(hanName(i));
  for (auto _ : state) {
    size_t bytes = 0;
    for (const auto& n : han) bytes += Characters::pinyinOfName(n).size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_TransliterateHanNames)->Unit(benchmark::kMillisecond);

DialerItems dialerRows() {
  DialerItems rows;
  for (int i = 0; i < 30; ++i) {
    std::string number = "0911";
    number.append(std::to_string(100000 + i * 37));
    CallingHistoryRecord call;
    call._id = i;
    call.phonenum = number;
    call.name = "";
    call.date = DbDate(std::chrono::seconds(1700000000 + i));
    call.duration = 60;
    call.cost = 0.1;
    rows.push_back(DialerItem::ofCall(call));
  }
  for (int i = 0; i < kFriends; ++i) {
    std::string number = "0";
    number.append(std::to_string(200000000 + i * 7919));
    rows.push_back(DialerItem::contact("Contact", number));
  }
  return rows;
}

void BM_DialerFilterOneDigit(benchmark::State& state) {
  // Prepared once, as the board does when it loads its list; each key only filters.
  const DialerRows rows = DQDialerBoard::prepareRows(dialerRows());
  for (auto _ : state) {
    ShownRows shown = DQDialerBoard::filterRows(rows, "7");
    benchmark::DoNotOptimize(shown.data());
  }
}
BENCHMARK(BM_DialerFilterOneDigit)->Unit(benchmark::kMillisecond);

void BM_SubstringScan(benchmark::State& state) {
  std::vector<std::string> numbers;
  for (const auto& r : dialerRows()) numbers.push_back(r.call.phonenum.value_or(""));
  for (auto _ : state) {
    std::vector<const std::string*> hits;
    for (const auto& n : numbers) {
      if (n.find('7') != std::string::npos) hits.push_back(&n);
    }
    benchmark::DoNotOptimize(hits.data());
  }
}
BENCHMARK(BM_SubstringScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(
      argc, argv,
      {zunabench::Ratio("pick list of 5,000 / Han names transliterated", "BM_PickListSections",
                        "BM_TransliterateHanNames", 1.5),
       zunabench::Ratio("dialer list for one digit / plain substring scan", "BM_DialerFilterOneDigit",
                        "BM_SubstringScan", 2.0)});
}
