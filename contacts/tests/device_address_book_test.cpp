// The device address book: the contact and number lists, their caps, the name look-up over the
// cached people, the permission rule, and the vCard file as the book.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "contacts/address_book_provider.h"
#include "contacts/vcard_reader.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/address_book.h"
#include "store/preference.h"
#include "store/tests/test_support.h"

namespace {

using Person = AddressBook::Person;
using Auth = AddressBook::Authorization;

// A book of |people| whose permission state the test sets; counts what is read and asked.
struct FakeBook {
  std::vector<Person> people;
  Auth status = Auth::Authorized;
  bool answer = true;  // the person's answer to the prompt
  bool opens = true;
  bool walksNumbers = false;  // the book hands its numbers alone, without its people
  std::atomic<int> reads{0}, prompts{0}, walks{0};

  void install() {
    AddressBook::setSource({[this] { return status; },
                            [this](std::function<void(bool)> done) {
                              ++prompts;
                              status = answer ? Auth::Authorized : Auth::Denied;
                              platform::RunLoop::main().post([done, a = answer] { done(a); });
                            },
                            [this](bool) -> std::optional<std::vector<Person>> {
                              ++reads;
                              if (!opens) return std::nullopt;
                              return people;
                            },
                            walksNumbers ? std::function<bool(const std::function<bool(std::string_view)>&)>(
                                               [this](const std::function<bool(std::string_view)>& take) {
                                                 ++walks;
                                                 if (!opens) return false;
                                                 for (const auto& p : people)
                                                   for (const auto& n : p.numbers)
                                                     if (!take(n)) return true;
                                                 return true;
                                               })
                                         : nullptr});
  }
};

class DeviceAddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override { book.install(); }
  void TearDown() override {
    AddressBook::setSource({});
    platform::RunLoop::main().runPending();
  }
  std::optional<std::vector<nlohmann::json>> numberList() {
    std::optional<std::optional<std::vector<nlohmann::json>>> got;
    AddressBook::getContactListMobileOnly([&](auto r) { got = std::move(r); });
    platform::RunLoop::main().runUntil([&] { return got.has_value(); });
    EXPECT_TRUE(got.has_value());
    return got ? *got : std::nullopt;
  }
  static std::vector<std::string> field(const std::optional<std::vector<nlohmann::json>>& list, const char* key) {
    std::vector<std::string> out;
    if (list)
      for (const auto& e : *list) out.push_back(e[key].get<std::string>());
    return out;
  }

  FakeBook book;
};

TEST_F(DeviceAddressBookTest, NamesFollowTheFirstLastOrganisationRule) {
  struct Case { Person p; std::optional<std::string> name; } cases[] = {
      {{"Ann", "Lee", "Acme", {}}, "Ann Lee"},
      {{"Ann", "", "Acme", {}}, "Ann"},
      {{"", "Lee", "Acme", {}}, "Lee"},
      {{"", "", "Acme", {}}, "Acme"},
      {{"", "", "", {}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressBook::displayName(c.p), c.name) << c.p.organization;
}

TEST_F(DeviceAddressBookTest, TheContactListCleansNumbersAndNamesNamelessEntriesByTheirNumber) {
  book.people = {
      {"Ann", "Lee", "", {"+1 (555) 010-0001", "*31#"}},
      {"", "", "Acme", {"020 7946 0000", "12345"}},
      {"", "", "", {"+86-138-0013-8000", "555 0199"}},
  };
  auto list = AddressBook::getContactList();
  ASSERT_TRUE(list);
  const std::vector<nlohmann::json> want = {
      {{"name", "Ann Lee"}, {"phonenum", "+15550100001"}},  // the plus stays, no prefix is added
      {{"name", "Ann Lee"}, {"phonenum", "31"}},             // "*" and "#" go as well
      {{"name", "Acme"}, {"phonenum", "02079460000"}},
      {{"name", "Acme"}, {"phonenum", "12345"}},             // short numbers are listed here
      {{"name", "+8613800138000"}, {"phonenum", "+8613800138000"}},
      {{"name", "5550199"}, {"phonenum", "5550199"}},
  };
  EXPECT_EQ(*list, want);
  // The number list keeps only numbers of 6 characters or more, whatever their kind.
  EXPECT_EQ(field(numberList(), "phonenum"),
            (std::vector<std::string>{"+15550100001", "02079460000", "+8613800138000", "5550199"}));
}

TEST_F(DeviceAddressBookTest, SixHundredNumbersGiveFiveHundredContactsAndThreeHundredFiftyNumbers) {
  // 200 people with three numbers each; the first of every three is 5 characters long.
  for (int i = 0, n = 0; i < 200; ++i) {
    Person p{"P" + std::to_string(i), "", "", {}};
    for (int k = 0; k < 3; ++k, ++n)
      p.numbers.push_back(n % 3 == 0 ? std::to_string(90000 + n % 10000) : std::to_string(20000000 + n));
    book.people.push_back(p);
  }
  auto list = AddressBook::getContactList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 500u);
  // Entry 500 is number 499, the second of person 166: that person is cut after it.
  EXPECT_EQ(list->back()["name"], "P166");
  EXPECT_EQ(list->back()["phonenum"], std::to_string(20000000 + 499));
  // Read from the people, then from a book that walks its numbers alone (the file's way).
  for (bool walks : {false, true}) {
    SCOPED_TRACE(walks ? "numbers alone" : "people");
    book.walksNumbers = walks;
    book.install();
    const int readsBefore = book.reads;
    auto numbers = numberList();
    ASSERT_TRUE(numbers);
    ASSERT_EQ(numbers->size(), 350u);
    for (const auto& e : *numbers) EXPECT_GE(e["phonenum"].get<std::string>().size(), 6u);
    // Two of every three numbers are long: the 350th long one is number 524.
    EXPECT_EQ(numbers->back()["phonenum"], std::to_string(20000000 + 524));
    EXPECT_EQ(book.reads - readsBefore, walks ? 0 : 1);
    EXPECT_EQ(book.walks, walks ? 1 : 0);
  }
  // A book that cannot be opened gives no list either way.
  book.opens = false;
  EXPECT_FALSE(numberList());
}

TEST_F(DeviceAddressBookTest, TheLookUpMatchesTheLastEightCharactersAndSkipsNamelessPeople) {
  book.people = {
      {"", "", "", {"+86 138 0013 8000"}},    // a match without any name: passed over
      {"Bo", "", "", {"(010) 0013-8000"}},    // cleaned, it ends with the same eight characters
      {"Cy", "", "", {"12345678"}},
      {"", "", "", {"99998888"}},             // nameless and alone
  };
  struct Case { const char* number; std::optional<std::string> name; } cases[] = {
      {"8613800138000", "Bo"},
      {"00138000", "Bo"},
      {"0138000", std::nullopt},    // 7 characters: nothing
      {"12345678", "Cy"},           // 8 characters: matched on all of them
      {"+4412345678", "Cy"},
      {"99998888", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressBook::getContactName(c.number), c.name) << c.number;
}

TEST_F(DeviceAddressBookTest, TheLookUpReadsTheBookOnceUntilReset) {
  book.people = {{"Ann", "", "", {"13800138000"}}};
  EXPECT_EQ(AddressBook::getContactName("13800138000"), std::optional<std::string>("Ann"));
  book.people = {{"Eve", "", "", {"13800138000"}}};
  EXPECT_EQ(AddressBook::getContactName("13800138000"), std::optional<std::string>("Ann"));
  EXPECT_EQ(book.reads.load(), 1);
  const int resetsBefore = AddressBook::resets();
  AddressBook::resetList();
  EXPECT_EQ(AddressBook::resets(), resetsBefore + 1);
  EXPECT_EQ(AddressBook::getContactName("13800138000"), std::optional<std::string>("Eve"));
  // The lists read afresh each time.
  AddressBook::getContactList();
  AddressBook::getContactList();
  EXPECT_EQ(book.reads.load(), 4);
  // A book that cannot be opened: nothing.
  AddressBook::resetList();
  book.opens = false;
  EXPECT_FALSE(AddressBook::getContactName("13800138000"));
  EXPECT_FALSE(AddressBook::getContactList());
  EXPECT_FALSE(numberList());
}

TEST_F(DeviceAddressBookTest, OnlyTheNumberListAsksAndOnlyWhileNotDetermined) {
  book.people = {{"Ann", "", "", {"13800138000"}}};
  struct Case { Auth status; bool answer; bool listed; int prompts; } cases[] = {
      {Auth::Denied, true, false, 0},
      {Auth::Restricted, true, false, 0},
      {Auth::NotDetermined, false, false, 1},
      {Auth::NotDetermined, true, true, 1},
      {Auth::Authorized, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    AddressBook::resetList();
    book.status = c.status;
    book.answer = c.answer;
    book.prompts = 0;
    // The contact list and the look-up never ask.
    const bool authorized = c.status == Auth::Authorized;
    EXPECT_EQ(AddressBook::getContactList().has_value(), authorized);
    EXPECT_EQ(AddressBook::getContactName("13800138000").has_value(), authorized);
    EXPECT_EQ(book.prompts.load(), 0);
    EXPECT_EQ(numberList().has_value(), c.listed);
    EXPECT_EQ(book.prompts.load(), c.prompts);
  }
}

TEST_F(DeviceAddressBookTest, TheBlockingNumberListRefusesOnTheMainThreadAndWaitsElsewhere) {
  book.people = {{"Ann", "", "", {"13800138000"}}};
  book.status = Auth::NotDetermined;
  std::string log;
  platform::Log::setCaptureForTesting(&log);
  EXPECT_FALSE(AddressBook::getContactListMobileOnly());
  platform::Log::setCaptureForTesting(nullptr);
  EXPECT_NE(log.find("refused"), std::string::npos);
  EXPECT_EQ(book.prompts.load(), 0);
  // A worker waits while the main loop carries the answer.
  std::atomic<bool> done{false};
  std::optional<std::vector<nlohmann::json>> got;
  std::thread worker([&] {
    got = AddressBook::getContactListMobileOnly();
    done = true;
  });
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(field(got, "phonenum"), std::vector<std::string>{"13800138000"});
  EXPECT_EQ(book.prompts.load(), 1);
}

class VCardBookTest : public StoreTest {
 protected:
  void TearDown() override {
    AddressBook::setSource({});
    StoreTest::TearDown();
  }
  void writeFile(const std::string& text) {
    std::filesystem::create_directories(AddressBookProvider::filePath().parent_path());
    std::ofstream(AddressBookProvider::filePath(), std::ios::binary) << text;
  }
  size_t numberEntriesOf() {
    std::optional<std::optional<std::vector<nlohmann::json>>> got;
    AddressBook::getContactListMobileOnly([&](auto r) { got = std::move(r); });
    platform::RunLoop::main().runUntil([&] { return got.has_value(); });
    return got && *got ? (*got)->size() : 0;
  }
};

TEST_F(VCardBookTest, TheFileIsTheBookSortedByGivenNameInCollationOrder) {
  writeFile(VCardReader::writeCard("Zoe", "+44 1111 1111") + VCardReader::writeCard("émile", "2222222") +
            "BEGIN:VCARD\nN:Lee;anna;;;\nTEL:3333333\nEND:VCARD\n" + VCardReader::writeCard("Bob", "4444444") +
            "BEGIN:VCARD\nORG:Acme\nTEL:5555555\nEND:VCARD\n");
  AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
  AddressBookProvider::installSource();
  auto list = AddressBook::getContactList();
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& e : *list) names.push_back(e["name"].get<std::string>());
  // No given name sorts first; then by given name, case and accents aside.
  EXPECT_EQ(names, (std::vector<std::string>{"Acme", "anna Lee", "Bob", "émile", "Zoe"}));
  EXPECT_EQ(AddressBook::getContactName("+863333333"), std::nullopt);  // 7 characters stored, 8 asked
  EXPECT_EQ(AddressBook::getContactName("0011111111"), std::optional<std::string>("Zoe"));
  // Access withdrawn in the settings: nothing.
  AddressBookProvider::setAccess(AddressBookProvider::Access::Denied);
  EXPECT_FALSE(AddressBook::getContactList());
}

TEST_F(VCardBookTest, FilesOfAnyBytesOrSizeGiveAClearResult) {
  AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
  AddressBookProvider::installSource();
  // No file: an empty book.
  ASSERT_TRUE(AddressBook::getContactList());
  EXPECT_TRUE(AddressBook::getContactList()->empty());
  // Bytes of every value.
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) & 0xff);
  writeFile("BEGIN:VCARD\nFN:" + junk + "\nTEL:12345678\nEND:VCARD\n" + junk);
  auto list = AddressBook::getContactList();
  ASSERT_TRUE(list);
  // 100,000 cards: the reader's card limit holds and the list its cap.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += VCardReader::writeCard("P" + std::to_string(i), std::to_string(10000000 + i));
  writeFile(many);
  list = AddressBook::getContactList();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), AddressBook::kMaxContactEntries);
  EXPECT_EQ(numberEntriesOf(), AddressBook::kMaxNumberEntries);
}

TEST_F(VCardBookTest, TheBookIsReadUpToSixteenMegabytesAndTwentyThousandCards) {
  AddressBookProvider::setAccess(AddressBookProvider::Access::Authorized);
  AddressBookProvider::installSource();
  auto card = [](const std::string& name, const std::string& number) {
    return "BEGIN:VCARD\nFN:" + name + "\nTEL:" + number + "\nEND:VCARD\n";
  };
  // |bytes| of text outside any card, in lines of at most 1,024.
  auto padding = [](size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
      const size_t line = std::min<size_t>(1024, bytes - out.size());
      out.append(line - 1, 'x');
      out += '\n';
    }
    return out;
  };
  const size_t mark = 16u * 1024 * 1024;
  const std::string early = card("Early", "11111111"), edge = card("Edge", "22222222"), cut = card("Cut", "33333333");
  std::string many;
  for (int i = 0; i < 100000; ++i) many += card("P" + std::to_string(i), std::to_string(10000000 + i));
  struct Case {
    const char* what;
    std::string file;
    size_t cards;
    std::string first, last;
    size_t numbers;
  } cases[] = {
      {"the last card ends at the 16 MB mark", early + padding(mark - early.size() - edge.size()) + edge, 2, "Early",
       "Edge", 2},
      // The file's last five bytes lie past the mark: the card is read without "CARD" and its
      // line end, so it is not closed.
      {"the last card is cut at the mark", early + padding(mark - early.size() - cut.size() + 5) + cut, 1, "Early",
       "Early", 1},
      {"a card wholly past the mark", early + padding(mark) + card("Late", "44444444"), 1, "Early", "Early", 1},
      {"100,000 cards", many, 20000, "P0", "P19999", 350},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(c.file);
    const auto read = AddressBookProvider::readFile();
    ASSERT_EQ(read.contacts.size(), c.cards);
    EXPECT_EQ(read.contacts.front().displayName(), c.first);
    EXPECT_EQ(read.contacts.back().displayName(), c.last);
    EXPECT_EQ(numberEntriesOf(), c.numbers);
  }
}

}  // namespace
