// The paid-call pages against the development HTTP API: the dial pad's rate query, the rate query
// page, the rate lists in the exchange rates the server gives, the call class report over TLS with
// the password, and plain HTTP refused for it.
#include <gtest/gtest.h>

#include "paidcalls/tests/peer/paid_server_fixture.h"
#include "paidcalls/dq_currency.h"
#include "paidcalls/mq_call_controller.h"
#include "paidcalls/paid_call_flow.h"
#include "paidcalls/rate_pages.h"
#include "service/tests/service_test_support.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

namespace {

using namespace std::chrono_literals;

class PaidPagesServerTest : public PaidServerTest {
 protected:
  std::shared_ptr<MQCallController> openPad() {
    auto pad = std::make_shared<MQCallController>();
    pad->setZunaCall(true);
    show(pad);
    return pad;
  }
  void TearDown() override {
    // An exchange-rate request still on its way completes before the settings go.
    pumpUntil([] { return !DQCurrency::sharedCurrency().euroRequestInFlight(); });
    DQCurrency::sharedCurrency().resetForTesting();
    PaidServerTest::TearDown();
  }
};

TEST_F(PaidPagesServerTest, DialPadAsksTheServerForTheRate) {
  struct Case {
    std::string country;  // picked with rule B from the number
    int callClass;
    std::string label;    // empty: the previous text stays
  };
  // London fixed 0.006, a British mobile 0.01863 (shown as 0.019 with three decimals), business
  // class 0.00923; euros at 0.76934916 per dollar: 0.0046, 0.0143, 0.0071.
  const Case cases[] = {
      {"+44\u00a020\u00a07946\u00a00958", 0, "USD $0.006/min\nEUR €0.0046/min"},
      {"+44\u00a07700\u00a0900123", 0, "USD $0.019/min\nEUR €0.0143/min"},
      {"+44\u00a020\u00a07946\u00a00958", 2, "USD $0.009/min\nEUR €0.0071/min"},
      {"+53\u00a05\u00a0123\u00a04567", 0, ""},  // Cuba: no rate
  };
  std::string shown;
  auto pad = openPad();
  for (const Case& c : cases) {
    Preference::writeIntWithVal("ClassSelection", c.callClass);
    pad->getRealNumberByFullnumber(c.country);
    const size_t before = requestsTo("/onair/queryrate.php").size();
    ASSERT_TRUE(driver.tap("searchBtn")) << driver.lastError();
    ASSERT_TRUE(pumpUntil([&] { return !pad->searchBtn()->hidden(); }));
    platform::RunLoop::main().runPending();
    auto sent = requestsTo("/onair/queryrate.php");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().field("num"), pad->prefixNum() + pad->number());
    EXPECT_EQ(sent.back().field("callplan"), std::to_string(c.callClass));
    if (!c.label.empty()) shown = c.label;
    EXPECT_EQ(pad->rateLabel()->text(), shown) << c.country;
  }
}

// The rate query page asks the server; a rate is shown 2 s after its answer, in dollars and (for a
// dollar user) euros, with the country of the number and the server's destination; no rate leaves
// the last text and stops the indicator.
TEST_F(PaidPagesServerTest, RateQueryPageShowsTheServersRateTwoSecondsAfterItsAnswer) {
  struct Case {
    std::string typed;
    int callClass;
    std::string label;  // empty: no rate, the previous text stays
  };
  // Euros at 0.76934916 per dollar (no exchange-rate service here): London fixed 0.006 -> 0.0046,
  // a British mobile 0.01863 -> 0.0143, London in business class 0.00923 -> 0.0071, a Taiwanese
  // mobile in premium class 0.10287 -> 0.0791.
  const Case cases[] = {
      {"+442079460958", 0, "USD $0.0060/min = EUR €0.0046/min\nUNITED KINGDOM United Kingdom"},
      {"+447700900123", 0, "USD $0.0186/min = EUR €0.0143/min\nUNITED KINGDOM United Kingdom Mobile"},
      {"+442079460959", 2, "USD $0.0092/min = EUR €0.0071/min\nUNITED KINGDOM United Kingdom"},
      {"+5351234567", 0, ""},  // Cuba: "fail,norate"
      {"+886912345678", 1, "USD $0.1029/min = EUR €0.0791/min\nTAIWAN Taiwan Mobile"},
  };
  auto page = std::make_shared<DQQueryRateBoard>();
  show(page);
  std::string shown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Preference::writeIntWithVal("ClassSelection", c.callClass);
    const size_t before = requestsTo("/onair/queryrate.php").size();
    page->numberField()->setText(c.typed);
    ASSERT_TRUE(driver.tap("searchButton")) << driver.lastError();
    if (c.label.empty()) {
      // The refusal stops the indicator as it comes, which may be before the tap returns.
      ASSERT_TRUE(pumpUntil([&] { return !page->waiting()->isAnimating(); }));
    } else {
      ASSERT_TRUE(page->waiting()->isAnimating());
      ASSERT_TRUE(pumpUntil([&] { return page->resultWaiting(); }));
      platform::RunLoop::main().advance(std::chrono::milliseconds(1999));
      EXPECT_EQ(page->resultLabel()->text(), shown);
      EXPECT_TRUE(page->waiting()->isAnimating());
      platform::RunLoop::main().advance(std::chrono::milliseconds(1));
      shown = c.label;
      EXPECT_FALSE(page->waiting()->isAnimating());
    }
    EXPECT_EQ(page->resultLabel()->text(), shown);
    const auto sent = requestsTo("/onair/queryrate.php");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().field("num"), c.typed);
    EXPECT_EQ(sent.back().field("callplan"), std::to_string(c.callClass));
  }
}

// The rate lists show the fixed-line rate in the user's currency at the rate the exchange-rate
// service gave, and a country's popup both rates in dollars and the second currency (euros for a
// dollar user), from the service too.
TEST_F(PaidPagesServerTest, RateListsUseTheExchangeRatesTheServerGives) {
  useHosts(server.httpHost(), server.httpsHost(), "exchange.rate.host = " + server.httpHost() + "\n");
  // Rates no built-in table holds, so the shown amounts can only come from the service.
  server.exchange({{"code", "GBP"}, {"rate", 2.5}});
  server.exchange({{"code", "EUR"}, {"rate", 0.5}});
  struct Case {
    std::string iso, currency;
    std::string myanmar;       // the list's row: fixed 0.27945 in the user's currency, 2 decimals
    std::string taiwanSecond;  // the popup's second currency of fixed 0.0162 and mobile 0.072
    std::string taiwanMobile;
  };
  const Case cases[] = {
      // A dollar user: dollars in the list (0.28), euros at 0.5 in the popup (0.0081, 0.0360).
      {"us", "EUR", "USD $0.28", "EUR €0.0081", "EUR €0.0360"},
      // A British user: pounds at 2.5 in both (0.698625 -> 0.70; 0.0405, 0.1800).
      {"gb", "GBP", "GBP £0.70", "GBP £0.0405", "GBP £0.1800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iso);
    Preference::writeStringWithVal("iso", c.iso);
    DQCurrency::sharedCurrency().resetForTesting();
    // The first look starts the refresh and answers with what it has; the list is opened after.
    auto& currency = DQCurrency::sharedCurrency();
    if (c.iso == "us") currency.getEuroCurrency();
    else currency.getCurrencyFromUSD();
    ASSERT_TRUE(pumpUntil([&] { return Preference::readFloat(c.currency) == (c.iso == "us" ? 0.5f : 2.5f); }));

    auto page = std::make_shared<RateBoardDetail>();
    show(page);
    const auto& entries = page->entries();
    auto rowOf = [&](const std::string& iso) {
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].size() > 3 && entries[i].substr(entries[i].size() - 3) == ";" + iso) return static_cast<int>(i);
      }
      return -1;
    };
    const int myanmar = rowOf("mm"), taiwan = rowOf("tw");
    ASSERT_GE(myanmar, 0);
    ASSERT_GE(taiwan, 0);
    auto table = page->table();
    auto cell = std::dynamic_pointer_cast<DQRateCell>(table->dataSource()->tableViewCellForRowAtIndexPath(*table, {0, myanmar}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->rateLabel().text(), c.myanmar);
    ASSERT_TRUE(driver.selectRow("rateTable", {0, taiwan})) << driver.lastError();
    auto alert = GRAlertView::current();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "TAIWAN (+886), Standard class\nFixed: USD $0.0162 = " + c.taiwanSecond +
                                    "\nMobile: USD $0.0720 = " + c.taiwanMobile +
                                    "\nRates per minute, charged per started minute.");
  }
  // Each code was asked of the service once.
  std::vector<std::string> asked;
  for (const auto& r : server.requests()) {
    if (r.path == "/currency") asked.push_back(r.field("to"));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"EUR", "GBP"}));
}

TEST_F(PaidPagesServerTest, CallClassGoesOverTlsWithThePassword) {
  Preference::writeIntWithVal("ClassSelection", 2);
  auto& s = DQService::sharedService();
  s.updateClassInServer();
  ASSERT_TRUE(pumpUntil([&] { return s.repliesHandled() == s.requestsIssued(); }));
  auto sent = requestsTo("/onair/selectclass.php");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].scheme, "https");
  EXPECT_EQ(sent[0].formNames(), (std::vector<std::string>{"idx", "id", "password", "class"}));
  EXPECT_EQ(sent[0].field("class"), "2");

  // Plain HTTP with the password is refused; a wrong password changes nothing.
  struct Case {
    std::string url, password;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"http://" + server.httpHost() + "/onair/selectclass.php", "pw-demo-1", 403, ""},
      {"https://" + server.httpsHost() + "/onair/selectclass.php", "wrong", 200, "fail,password"},
      {"https://" + server.httpsHost() + "/onair/selectclass.php", "pw-demo-1", 200, "Done"},
  };
  for (const Case& c : cases) {
    bool done = false;
    long status = 0;
    std::string body;
    HttpTool::postParamsSuccessFailure(
        c.url, {{"idx", "1001"}, {"id", "demo"}, {"password", c.password}, {"class", "1"}},
        [&](const std::string& b) {
          status = 200;
          body = b;
          done = true;
        },
        [&](const HttpError& e) {
          status = e.status;
          done = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(status, c.status) << c.url;
    if (c.status == 200) {
      EXPECT_EQ(body, c.body);
    }
  }
}

}  // namespace
