// Friends list and address-book match. Targets, each from one run:
//  - BM_GroupFriends (5,000 friends: ASCII, accented, Han) at most 2 x BM_TransliterateNames
//    (ICU's "Han-Latin" then "Latin-ASCII" over the same names alone);
//  - BM_MatchContacts (350 numbers: vCard read, normalising, reply read) at most 3 x
//    BM_ParseReplyOnly (pugixml reading the same reply alone).
#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <vector>

#include "contacts/address_book_provider.h"
#include "contacts/friends_controller.h"
#include "contacts/match_reply_reader.h"
#include "contacts/vcard_reader.h"
#include "contacts/xd_contact_list_view_controller.h"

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
    const auto cards = VCardReader::read(in.vcf);
    std::vector<std::string> numbers;
    for (const auto& c : cards.contacts)
      for (const auto& n : c.numbers) numbers.push_back(AddressBookProvider::cleanNumber(n));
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

void BM_MatchPartReply(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MatchReplyReader::read(matchInput().reply, 1001));
}
BENCHMARK(BM_MatchPartReply)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
