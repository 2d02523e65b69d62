// The call class page, the rate lists and the rate query page through the UI test driver.
#include "paidcalls/rate_pages.h"

#include "paidcalls/dq_rate.h"
#include "paidcalls/tests/paid_ui_fixture.h"
#include "ui/shared_alerts.h"

namespace {

using namespace std::chrono_literals;

// Each test writes the settings a page reads, shows the page, acts on it through taps or direct
// calls, and then reads back widgets, alerts and preferences. The ClassSelection preference links
// the pages: the class page leaves 0, 1 or 2 there, and a rate list opened afterwards lists the
// countries of that class. The tests set iso before making a page, and with us the amounts come
// out in dollars next to euros. Delayed results appear when a test advances the clock.
class RatePagesTest : public PaidUiTest {};

TEST_F(RatePagesTest, ClassPageKeepsExactlyOneClassMarked) {
  struct Case {
    std::optional<int> stored;
    std::vector<std::string> touches;
    int written;
  };
  const Case cases[] = {
      {std::nullopt, {}, 0},                                    // no setting: standard
      {std::nullopt, {"businessClass"}, 2},
      {1, {"premiumClass"}, 1},                                 // touching the marked one keeps it
      {1, {"standardClass", "businessClass"}, 2},
  };
  for (const Case& c : cases) {
    // Clears what the previous case stored, so that a case without a stored class really meets a
    // missing setting.
    Preference::resetForTesting();
    if (c.stored) Preference::writeIntWithVal("ClassSelection", *c.stored);
    auto page = std::make_shared<DQZunaClassBoard>();
    show(page);
    EXPECT_EQ(page->classAtOpening(), c.stored.value_or(0));
    for (const auto& id : c.touches) {
      ASSERT_TRUE(driver.tap(id)) << driver.lastError();
      advance(1s);
    }
    int marked = 0;
    // Counting all three buttons catches an old one left marked, which checking the expected
    // button alone would miss.
    for (int i = 0; i < 3; ++i) marked += page->radio(i)->isChecked() ? 1 : 0;
    EXPECT_EQ(marked, 1);
    EXPECT_TRUE(page->radio(c.written)->isChecked());
    page->navBackBt();
    // The default of -1 is no class number, so a 0 read here was really stored, even when nothing
    // was touched.
    EXPECT_EQ(Preference::readIntWithDefault("ClassSelection", -1), c.written);
  }
}

TEST_F(RatePagesTest, RateListHoldsTheCountriesWithAFixedRateInTheClass) {
  Preference::writeStringWithVal("iso", "us");
  auto page = std::make_shared<RateBoardDetail>();
  show(page);
  auto has = [&](const std::string& iso) {
    for (const auto& e : page->entries()) {
      // The semicolon is part of the comparison, so the code cannot match the end of a longer
      // word. The size test comes first because the start position, size minus code length minus
      // 1, would wrap around on a shorter entry.
      if (e.size() > iso.size() && e.compare(e.size() - iso.size() - 1, std::string::npos, ";" + iso) == 0) return true;
    }
    return false;
  };
  size_t expected = 0;
  // Counted from the rate table itself, so the expected size follows changes to the table. Class 0
  // is used because this test has stored no class yet.
  for (int i = 0; i < DQRate::kRowCount; ++i) expected += DQRate::getFixedRate(i, 0) > 0 ? 1 : 0;
  EXPECT_EQ(page->entries().size(), expected);
  EXPECT_TRUE(has("cl"));
  EXPECT_TRUE(has("gb"));
  EXPECT_FALSE(has("pr"));  // no rates at all
  // Sorted by name: "AUSTRALIA" before "UNITED KINGDOM" before "VIETNAM".
  const auto& l = page->entries();
  auto at = [&](const std::string& iso) {
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i].size() > 3 && l[i].substr(l[i].size() - 3) == ";" + iso) return i;
    }
    // A missing country gives the list's size, one past the last index.
    return l.size();
  };
  EXPECT_LT(at("au"), at("gb"));
  EXPECT_LT(at("gb"), at("vn"));
  // An entry is the name, two rates with five decimals and the country code, joined by semicolons.
  EXPECT_EQ(l[at("gb")], "UNITED KINGDOM;0.00600;0.00600;gb");

  // A dollar user sees dollars in the list, two decimals on a phone.
  auto table = page->table();
  // The row in section 0 is the entry's index. The entry's 0.00600 reads $0.01 once rounded to two
  // decimals.
  auto cell = std::dynamic_pointer_cast<DQRateCell>(table->dataSource()->tableViewCellForRowAtIndexPath(*table, {0, static_cast<int>(at("gb"))}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->nameLabel().text(), "UNITED KINGDOM");
  EXPECT_EQ(cell->rateLabel().text(), "USD $0.01");

  // Business class: Chile has no fixed rate there.
  Preference::writeIntWithVal("ClassSelection", 2);
  // A second page is made after the class is written, because the first was filled for class 0.
  auto business = std::make_shared<RateBoardDetail>();
  show(business);
  bool chile = false;
  for (const auto& e : business->entries()) chile = chile || e.substr(e.size() - 3) == ";cl";
  EXPECT_FALSE(chile);
}

TEST_F(RatePagesTest, TouchingACountryShowsBothRatesInTwoCurrencies) {
  Preference::writeStringWithVal("iso", "us");
  auto page = std::make_shared<RateVC>();
  show(page);
  size_t tw = 0;
  for (; tw < page->entries().size(); ++tw) {
    if (page->entries()[tw].substr(page->entries()[tw].size() - 3) == ";tw") break;
  }
  // If no entry ends in tw, the loop stops at the size and the test ends here instead of selecting
  // a row that does not exist.
  ASSERT_LT(tw, page->entries().size());
  ASSERT_TRUE(driver.selectRow("rateTable", {0, static_cast<int>(tw)})) << driver.lastError();
  auto alert = GRAlertView::current();
  ASSERT_TRUE(alert);
  // Taiwan, class 0: fixed 0.0162 and mobile 0.072 dollars; euros at 0.76934916 per dollar:
  // 0.0162 x 0.76934916 = 0.012463, 0.072 x 0.76934916 = 0.055393.
  EXPECT_EQ(alert->message(),
            "TAIWAN (+886), Standard class\nFixed: USD $0.0162 = EUR €0.0125\nMobile: USD $0.0720 = EUR €0.0554\n"
            "Rates per minute, charged per started minute.");
  // A usable entry has four parts; this one has two and gives an empty message.
  EXPECT_EQ(page->detailMessage("broken;entry"), "");
}

TEST_F(RatePagesTest, RateQueryPageSendsOnceAndShowsTheAnswer) {
  Preference::writeStringWithVal("iso", "us");
  auto page = std::make_shared<DQQueryRateBoard>();
  show(page);
  struct Case {
    std::string typed, field;
    bool sent;
  };
  const Case cases[] = {
      {"12345", "12345", false},                                 // 5 characters
      {"+4420712345678901", "+4420712345678901", false},         // 17
      {"+442071234567", "+442071234567", true},
      {"+442071234567", "+442071234567", false},                 // the same number again
      {"+8869123456789012", "+8869123456789012", false},
  };
  for (const Case& c : cases) {
    // The cases share one page and build on each other: the fourth is not sent because the third
    // already sent that number. A send shows as a change of lastSent, so the value before the tap
    // is kept.
    const std::string before = page->lastSent();
    page->numberField()->setText(c.typed);
    ASSERT_TRUE(driver.tap("searchButton"));
    EXPECT_EQ(page->numberField()->text(), c.field) << c.typed;
    EXPECT_EQ(page->lastSent() != before, c.sent) << c.typed;
  }
  // The last case was refused, so the stored number is still that of the third.
  EXPECT_EQ(Preference::readString("lastNumberQueried").value_or(""), "+442071234567");

  // The country shown is the one of the number in the field.
  page->numberField()->setText("+442071234567");
  // The second part of the answer is the dollar rate and the third the place; the country name
  // comes from the +44 in the field.
  page->handleRequest(true, "Done,0.0120,London\n");
  advance(1999ms);  // shown two seconds later
  EXPECT_EQ(page->resultLabel()->text(), "");
  advance(1ms);
  // 0.012 x 0.76934916 = 0.009232.
  EXPECT_EQ(page->resultLabel()->text(), "USD $0.0120/min = EUR €0.0092/min\nUNITED KINGDOM London");
  EXPECT_EQ(page->resultPanel()->alpha(), 1);

  // Fewer than three parts: nothing changes.
  page->displayResult("Done,0.5");
  EXPECT_EQ(page->resultLabel()->text(), "USD $0.0120/min = EUR €0.0092/min\nUNITED KINGDOM London");
  // Started by hand, so that the stop seen below comes from the failed answer.
  page->waiting()->startAnimating();
  page->handleRequest(true, "fail,norate");
  EXPECT_FALSE(page->waiting()->isAnimating());

  // The bookmark opens the rate list.
  page->navRateDetail();
  driver.settle();
  EXPECT_TRUE(std::dynamic_pointer_cast<RateBoardDetail>(nav->topViewController()));
}

}  // namespace
