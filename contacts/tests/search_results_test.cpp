// The search result pages: the friends search (nickname, any case, the opener's order, shared
// nicknames) and the address-book search (names and numbers alike, title and subtitle, the number
// handed back).
#include "contacts/friends_search_controller.h"
#include "contacts/search_controller.h"
#include "service/tests/receive_test_support.h"
#include "ui/window.h"

namespace {

// Only the index and the nickname are set; the friend tests tell results apart by index and taps
// by nickname.
std::shared_ptr<ZunaUser> named(int32_t idx, const std::string& nickname) {
  auto u = std::make_shared<ZunaUser>();
  u->setIdx(idx);
  u->setNickname(nickname);
  return u;
}

// One recorder stands in for the delegates of both pages. Each callback appends a prefixed line to
// the same list, so a single comparison shows which callback ran, for whom and in what order.
class Picks : public SearchControllerDelegate, public SearchContactsDelegate {
 public:
  // The answer given to respondsToPushToMsgeBoard: true leads a tap to the chat, false to the
  // selection.
  bool pushes = true;
  std::vector<std::string> seen;
  void pushToMsgeBoard(const std::shared_ptr<ZunaUser>& u) override { seen.push_back("chat " + u->nickname()); }
  void addToConferenceList(const std::shared_ptr<ZunaUser>& u) override { seen.push_back("add " + u->nickname()); }
  bool respondsToPushToMsgeBoard() const override { return pushes; }
  void phoneNumber(const std::string& n) override { seen.push_back("number " + n); }
};

TEST(FriendSearchResults, TwoLettersFindNicknamesInAnyCaseInTheOpenersOrder) {
  SearchController page;
  // Indexes 1 and 4 share the nickname Mary in different sections, so the results are compared by
  // index.
  page.setDataArray({{named(1, "Mary"), named(2, "Bob")}, {named(3, "ARYA"), named(4, "Mary"), named(5, "Tom")}});
  page.view();
  struct Case {
    const char* text;
    std::vector<int32_t> found;
  } cases[] = {
      {"ar", {1, 3, 4}},  // both Marys and ARYA, sections in order
      {"Ob", {2}},
      {"xy", {}},
  };
  for (const auto& c : cases) {
    // One page serves every case, so each filter must replace the last results: after "ar" left 1,
    // 3 and 4, "Ob" must leave 2 alone.
    page.filter(c.text);
    std::vector<int32_t> got;
    for (const auto& u : page.results()) got.push_back(u->idx());
    EXPECT_EQ(got, c.found) << c.text;
  }
}

TEST(FriendSearchResults, ATapOpensTheChatOrAddsToTheSelection) {
  SearchController page;
  page.setDataArray({{named(1, "Mary")}});
  page.view();
  page.filter("ma");
  Picks picks;
  page.setDelegate(&picks);
  ui::TableView table;
  page.tableViewDidSelectRowAtIndexPath(table, {0, 0});
  // The same row is tapped again with only this answer changed, so the page has to ask the
  // delegate at each tap and not once in setDelegate.
  picks.pushes = false;
  page.tableViewDidSelectRowAtIndexPath(table, {0, 0});
  EXPECT_EQ(picks.seen, (std::vector<std::string>{"chat Mary", "add Mary"}));
}

TEST(ContactSearchResults, NamesAndNumbersMatchAndTheTapHandsBackTheNumber) {
  SearchContactsController page;
  page.setDataArray({{{"name", "Ann Lee"}, {"phonenum", "+15550100"}},
                     {{"name", "Bob"}, {"phonenum", "5551234"}},
                     {{"name", "+15557777"}, {"phonenum", "+15557777"}}});
  page.view();
  struct Case {
    const char* text;
    std::vector<std::string> titles, subtitles;
  } cases[] = {
      {"555", {"Ann Lee", "Bob", "+15557777"}, {"+15550100", "5551234", "+15557777"}},
      {"ann", {"Ann Lee"}, {"+15550100"}},
      {"1234", {"Bob"}, {"5551234"}},
      {"7777", {"+15557777"}, {"+15557777"}},  // no name: the number is the title too
      {"zed", {}, {}},
  };
  ui::TableView table;
  for (const auto& c : cases) {
    page.filter(c.text);
    std::vector<std::string> titles, subtitles;
    // The rows are read through the table's own methods, so the count and the cells are checked
    // together. For "zed" there are no rows and both lists stay empty.
    for (int r = 0; r < page.tableViewNumberOfRowsInSection(table, 0); ++r) {
      auto cell = page.tableViewCellForRowAtIndexPath(table, {0, r});
      titles.push_back(cell->textLabel()->text());
      subtitles.push_back(cell->detailTextLabel()->text());
    }
    EXPECT_EQ(titles, c.titles) << c.text;
    EXPECT_EQ(subtitles, c.subtitles) << c.text;
  }
  Picks picks;
  page.setDelegate(&picks);
  // Bob is the second entry but the only result, so row 0 must count within the results. Counted
  // in the full data it would hand back Ann's number.
  page.filter("bob");
  page.tableViewDidSelectRowAtIndexPath(table, {0, 0});
  EXPECT_EQ(picks.seen, std::vector<std::string>{"number 5551234"});
}

// The title ends at the first bar and the number starts after the last, so the middle "B" belongs
// to neither.
TEST(ContactSearchResults, ALineSplitsAtItsFirstAndLastBar) {
  EXPECT_EQ(SearchContactsController::titleOf("A|B|123"), "A");
  EXPECT_EQ(SearchContactsController::numberOf("A|B|123"), "123");
}

}  // namespace
