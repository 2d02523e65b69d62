// Friends list, address-book match and recent conversations. Targets, each from one run:
//  - BM_GroupFriends (5,000 friends: ASCII, accented, Han) at most 2 x BM_TransliterateNames
//    (ICU's "Han-Latin" then "Latin-ASCII" over the same names alone);
//  - BM_MatchContacts (350 numbers: vCard read, normalising, reply read) at most 3 x
//    BM_ParseReplyOnly (pugixml reading the same reply alone);
//  - BM_RecentsLoadAndScreen (1,000 conversations over 100,000 stored messages: the recents page
//    loads them and lays out a phone screen of rows) at most 1.5 x BM_RecentsGroupedQuery
//    (SQLite's grouped query of the same rows on a connection of its own, every column read).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <pugixml.hpp>
#include <sqlite3.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/conversation_store.h"
#include "bench/ratios.h"
#include "bench/sqlite_rows.h"
#include "contacts/address_book_provider.h"
#include "contacts/friends_controller.h"
#include "contacts/match_reply_reader.h"
#include "contacts/vcard_reader.h"
#include "contacts/xd_contact_list_view_controller.h"
#include "messaging/recent_call_controller.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "store/db_manager.h"
#include "store/msg_db.h"
#include "store/record.h"
#include "store/records.h"
#include "ui/application.h"
#include "ui/window.h"

namespace {

ZunaUserList friends5000() {
  static const char* han[] = {"张", "王", "李", "赵", "陈", "刘", "杨", "黄"};
  static const char* accented[] = {"émile", "Åsa", "Ödön", "Łukasz", "Ñandú", "Çelik"};
  ZunaUserList users;
  for (int i = 0; i < 5000; ++i) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(1000 + i);
    std::string name;
    switch (i % 3) {
      case 0: name = std::string(1, static_cast<char>('A' + i % 26)) + "name" + std::to_string(i); break;
      case 1: name = std::string(accented[i % 6]) + std::to_string(i); break;
      default: name = std::string(han[i % 8]) + han[(i / 8) % 8] + std::to_string(i); break;
    }
    u->setNickname(name);
    u->setStatus(i % 7 == 0 ? 1 : 0);
    users.push_back(u);
  }
  return users;
}

void BM_GroupFriends(benchmark::State& state) {
  const auto users = friends5000();
  for (auto _ : state) benchmark::DoNotOptimize(FriendsController::groupUsers(users));
}
BENCHMARK(BM_GroupFriends)->Unit(benchmark::kMillisecond);

void BM_TransliterateNames(benchmark::State& state) {
  const auto users = friends5000();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> han(
      icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
  std::unique_ptr<icu::Transliterator> ascii(
      icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
  for (auto _ : state) {
    for (const auto& u : users) {
      icu::UnicodeString text = icu::UnicodeString::fromUTF8(u->nickname());
      const int32_t limit = han->transliterate(text, 0, 1);
      ascii->transliterate(text, 0, limit);
      benchmark::DoNotOptimize(text);
    }
  }
}
BENCHMARK(BM_TransliterateNames)->Unit(benchmark::kMillisecond);

struct MatchInput {
  std::string vcf;
  std::string reply;
};

const MatchInput& matchInput() {
  static const MatchInput input = [] {
    MatchInput in;
    in.reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fs>\n";
    for (int i = 0; i < 350; ++i) {
      const std::string number = "+1 (202) 555-" + std::to_string(1000 + i);
      in.vcf += VCardReader::writeCard("Person " + std::to_string(i), number);
      in.reply += "<f idx=\"" + std::to_string(2000 + i) + "\" id=\"user" + std::to_string(i) +
                  "\" nn=\"Person%20" + std::to_string(i) + "%E5%BC%A0\"/>\n";
    }
    in.reply += "</fs>";
    return in;
  }();
  return input;
}

void BM_MatchContacts(benchmark::State& state) {
  const auto& in = matchInput();
  for (auto _ : state) {
    // The numbers alone are read from the cards, as in the program, where the request goes out
    // and the reply comes back later.
    const auto numbers = AddressBook::mobileNumbersOf(
        [&](const std::function<bool(std::string_view)>& take) { VCardReader::readNumbers(in.vcf, take); });
    if (numbers.size() != 350) std::abort();
    benchmark::DoNotOptimize(XDContactListViewController::addrField(numbers));
    benchmark::DoNotOptimize(MatchReplyReader::read(in.reply, 1001));
  }
}
BENCHMARK(BM_MatchContacts)->Unit(benchmark::kMicrosecond);

void BM_ParseReplyOnly(benchmark::State& state) {
  const auto& in = matchInput();
  for (auto _ : state) {
    pugi::xml_document doc;
    doc.load_buffer(in.reply.data(), in.reply.size());
    size_t n = 0;
    for (auto f = doc.child("fs").child("f"); f; f = f.next_sibling("f")) n += f.attribute("idx").as_int() > 0;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ParseReplyOnly)->Unit(benchmark::kMicrosecond);

// The match's parts, to see where its time goes.
void BM_MatchPartVCard(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(VCardReader::read(matchInput().vcf));
}
BENCHMARK(BM_MatchPartVCard)->Unit(benchmark::kMicrosecond);

void BM_MatchPartNumbers(benchmark::State& state) {
  for (auto _ : state)
    VCardReader::readNumbers(matchInput().vcf, [](std::string_view n) {
      benchmark::DoNotOptimize(n);
      return true;
    });
}
BENCHMARK(BM_MatchPartNumbers)->Unit(benchmark::kMicrosecond);

void BM_MatchPartNormalise(benchmark::State& state) {
  const auto numbers = AddressBook::mobileNumbersOf(
      [&](const std::function<bool(std::string_view)>& take) { VCardReader::readNumbers(matchInput().vcf, take); });
  for (auto _ : state) benchmark::DoNotOptimize(XDContactListViewController::addrField(numbers));
}
BENCHMARK(BM_MatchPartNormalise)->Unit(benchmark::kMicrosecond);

void BM_MatchPartReply(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MatchReplyReader::read(matchInput().reply, 1001));
}
BENCHMARK(BM_MatchPartReply)->Unit(benchmark::kMicrosecond);

// ---- recent conversations

constexpr int kConversations = 1000;
constexpr int kStoredMessages = 100000;

// A store under $ZUNA_BENCH_DIR (default /tmp) holding 100,000 messages over 1,000
// conversations, written in one transaction; removed at the end.
struct RecentsStore {
  RecentsStore() {
    zunabench::storeMessages(
        kStoredMessages, [](int i) { return 2000 + (i * 7919) % kConversations; }, [](int i) { return i % 5 == 0; },
        "a");
  }
  zunabench::ScratchRoot scratch{"zuna-recents-bench"};
};

// The recents page on a phone window: each pass reads the conversations from the store and lays
// out the screen of rows the table shows.
void BM_RecentsLoadAndScreen(benchmark::State& state) {
  RecentsStore store;
  ui::Application::resetForTesting();
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  auto page = std::make_shared<RecentCallController>();
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  window->layoutIfNeeded();
  for (auto _ : state) {
    page->loadRecentMessages();
    page->tableView()->reloadData();
    window->layoutIfNeeded();
    if (page->recents().size() != kConversations || page->tableView()->indexPathsForVisibleRows().empty())
      state.SkipWithError("rows missing");
  }
  state.counters["rows"] = double(page->recents().size());
  state.counters["shown"] = double(page->tableView()->indexPathsForVisibleRows().size());
  window.reset();
  page.reset();
  ui::Application::resetForTesting();
}
BENCHMARK(BM_RecentsLoadAndScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the grouped query of the same rows on a connection of its own to the same file,
// every column of every row read by its type.
void BM_RecentsGroupedQuery(benchmark::State& state) {
  RecentsStore store;
  sqlite3* db = nullptr;
  if (sqlite3_open(RecordStore::pathFor(MsgDB::kFileName).c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_stmt* sel = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT * FROM table_msgrecord WHERE _id IN "
                         "(SELECT MAX(_id) FROM table_msgrecord GROUP BY idx) "
                         "ORDER BY CAST(date AS REAL) DESC, _id DESC",
                         -1, &sel, nullptr) != SQLITE_OK)
    std::abort();
  for (auto _ : state)
    if (zunabench::readAllRows(sel) != kConversations) state.SkipWithError("rows missing");
  sqlite3_finalize(sel);
  sqlite3_close(db);
}
BENCHMARK(BM_RecentsGroupedQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // glibc hands freed heap back to the kernel once more than 128 KiB lies free at its top. The
  // match's working set (cards, the reply's document and users) passes that and the anchor's
  // (the document alone) stays under it, so in a loop every match pass would pay for page
  // faults and TLB flushes that the anchor never sees and the program, matching once per page,
  // does not either. Both sides run with the freed heap kept.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return zunabench::runWithRatios(
      argc, argv,
      {
          {"friends grouped / ICU transliteration alone", "BM_GroupFriends", "BM_TransliterateNames", 2},
          {"address-book match / pugixml reading the reply alone", "BM_MatchContacts", "BM_ParseReplyOnly", 3},
          {"recents load and screen / SQLite grouped query", "BM_RecentsLoadAndScreen", "BM_RecentsGroupedQuery", 1.5},
      });
}
