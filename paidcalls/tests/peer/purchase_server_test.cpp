// The credit purchase against the development HTTP API and its store stand-in: a package bought
// is reported with its receipt, the server credits it once per store transaction, the row is
// confirmed and the credit re-read; a sandbox receipt is reported again for the sandbox; two
// lost replies give one retry and then the failure popup; pending payments are reported again.
#include <gtest/gtest.h>

#include "contacts/qr_code.h"
#include "paidcalls/tests/peer/paid_server_fixture.h"
#include "paidcalls/rate_board.h"
#include "paidcalls/xd_iap_helper.h"
#include "service/tests/service_test_support.h"
#include "store/paypal_history_db.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

namespace {

using devserver::ScriptedReply;
using namespace std::chrono_literals;

class PurchaseServerTest : public PaidServerTest {
 protected:
  void SetUp() override {
    PaidServerTest::SetUp();
    server.paidControl("/_dev/credit", R"({"idx": 1001, "credit": "1.5"})");
    RateBoard::setSelectedPackage(-1);
    XDIAPHelper::shareIAPData().setPaymentsAllowed(true);
  }
  void TearDown() override {
    auto& s = DQService::sharedService();
    pumpUntil([&] { return s.repliesHandled() == s.requestsIssued(); });
    page.reset();
    GRAlertView::ReleaseAlert();
    PaidServerTest::TearDown();
  }
  std::vector<devserver::OnAirRequest> reports() { return requestsTo("/onair/iapPurchase_New.php"); }
  std::string serverCredit() { return nlohmann::json::parse(server.paidControl("/_dev/credit")).value("1001", ""); }
  void openPage() {
    page = std::make_shared<RateBoard>();
    show(page);
    ASSERT_TRUE(pumpUntil([&] { return page->refreshed(); }));
  }
  std::string popup() {
    auto a = GRAlertView::current();
    return a ? a->message() : std::string();
  }
  std::vector<PaypalHistoryRecord> history() {
    std::vector<PaypalHistoryRecord> rows;
    DBManager::sharedService().runStoreCycle([&] {
      rows = PaypalHistoryDB::getDB().fetchHistory();
      PaypalHistoryDB::close();
    });
    return rows;
  }

  // The package |package| is being bought and its purchase is announced.
  void announcePurchase(int package) {
    RateBoard::setSelectedPackage(package);
    platform::NotificationCenter::defaultCenter().post("IAPHelperProductPurchasedNotification", nullptr,
                                                       {{"productIdentifier", XDIAPHelper::productIdentifiers()[package]}});
  }

  std::shared_ptr<RateBoard> page;
};

TEST_F(PurchaseServerTest, PackageBoughtIsCreditedOnceAndConfirmed) {
  Preference::writeFloatWithVal("Credit", 1.5f);
  openPage();
  EXPECT_EQ(page->packageButton(0)->currentTitle(), "USD $4.99");
  EXPECT_EQ(page->packageButton(1)->currentTitle(), "USD $9.99");
  EXPECT_EQ(page->packageTitle(0)->text(), "ZunaCall $5 Pack");
  EXPECT_EQ(page->creditLabel()->text(), "Credit: $1.500");
  ASSERT_TRUE(driver.tap("package0")) << driver.lastError();
  ASSERT_TRUE(pumpUntil([&] { return popup() == "Thank you for buying ZunaCall $5 Pack."; }));
  EXPECT_EQ(serverCredit(), "6.50000");
  auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].scheme, "https");
  EXPECT_EQ(sent[0].formNames(), (std::vector<std::string>{"receipt-data", "sandbox", "idx", "id", "password", "imei",
                                                           "amount", "payment_id", "version"}));
  EXPECT_EQ(sent[0].field("amount"), "4.99");
  EXPECT_EQ(sent[0].field("sandbox"), "0");
  EXPECT_EQ(sent[0].field("payment_id").rfind("IAP-1001-4.99-", 0), 0u);
  EXPECT_EQ(RateBoard::selectedPackage(), -1);
  auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, 1);
  EXPECT_EQ(rows[0].title, "ZunaCall $5 Pack");
  // The credit is re-read, and shown 3.5 s after it was asked for.
  ASSERT_TRUE(pumpUntil([&] { return Preference::readFloat("Credit") == 6.5f; }));
  platform::RunLoop::main().advance(3499ms);
  EXPECT_EQ(page->creditLabel()->text(), "Credit: $1.500");
  platform::RunLoop::main().advance(1ms);
  EXPECT_EQ(page->creditLabel()->text(), "Credit: $6.500");

  // The same receipt reported again: "Done" with no second credit.
  page->sendIAPCompleteToServer("4.99", page->paymentId(), false);
  ASSERT_TRUE(pumpUntil([&] { return reports().size() == 2; }));
  ASSERT_TRUE(pumpUntil([&] { return DQService::sharedService().repliesHandled() == DQService::sharedService().requestsIssued(); }));
  EXPECT_EQ(serverCredit(), "6.50000");
}

TEST_F(PurchaseServerTest, SandboxReceiptIsReportedAgainForTheSandbox) {
  server.paidControl("/_dev/store", R"({"sandbox": true})");
  openPage();
  ASSERT_TRUE(driver.tap("package1"));
  // The helper checks at the store's production service only: a sandbox receipt is refused
  // there (21007) and the purchase is not announced.
  ASSERT_TRUE(pumpUntil([&] { return logged("\"status\":21007"); }));
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(reports().empty());
  // A purchase announced with that receipt (as a store that does not check would): the board
  // reports it, and again for the sandbox when the server finds a sandbox receipt.
  announcePurchase(1);
  ASSERT_TRUE(pumpUntil([&] { return popup() == "Thank you for buying ZunaCall $10 Pack."; }));
  auto sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].field("sandbox"), "0");
  EXPECT_EQ(sent[1].field("sandbox"), "1");
  EXPECT_EQ(sent[1].field("payment_id"), sent[0].field("payment_id"));
  EXPECT_EQ(sent[1].field("amount"), "9.99");
  EXPECT_EQ(serverCredit(), "11.50000");
}

TEST_F(PurchaseServerTest, TwoLostRepliesGiveOneRetryThenTheFailure) {
  server.script(ScriptedReply{.path = "/onair/iapPurchase_New.php", .body = "", .times = 2, .after = "", .drop = true, .headers = {}});
  openPage();
  // Announced as the helper announces a verified purchase (its verification would leave a kept
  // connection to the API host that the HTTP client replays a dropped report on).
  announcePurchase(0);
  ASSERT_TRUE(pumpUntil([&] { return reports().size() == 1; }));
  ASSERT_TRUE(pumpUntil([&] { return page->waitView() && !page->waitView()->showing(); }));
  EXPECT_EQ(popup(), "");
  platform::RunLoop::main().advance(499ms);
  EXPECT_EQ(reports().size(), 1u);
  platform::RunLoop::main().advance(1ms);  // the one retry
  ASSERT_TRUE(pumpUntil([&] { return popup().rfind("The purchase failed.", 0) == 0; }));
  EXPECT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports()[1].field("payment_id"), reports()[0].field("payment_id"));
  platform::RunLoop::main().advance(1s);
  EXPECT_EQ(reports().size(), 2u);
  auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, 0);  // still pending
  EXPECT_EQ(serverCredit(), "1.50000");
}

TEST_F(PurchaseServerTest, CreditColourAndBannerLanguage) {
  struct Case {
    float credit;
    bool red;
  };
  for (const Case& c : {Case{0.019f, true}, Case{0.02f, true}, Case{0.021f, false}}) {
    Preference::writeFloatWithVal("Credit", c.credit);
    openPage();
    EXPECT_EQ(page->creditLabel()->textColor() == ui::Color::rgb(1, 0.2, 0.2), c.red) << c.credit;
  }
  for (const auto& [language, banner] : std::vector<std::pair<std::string, std::string>>{
           {"de", "en"}, {"zh-Hant", "zh-Hant"}, {"ar", "ar"}, {"en-US", "en"}}) {
    EXPECT_EQ(RateBoard::bannerLanguage(language), banner);
  }
}

TEST_F(PurchaseServerTest, PendingPaymentsAreReportedAgainOldestFirstAndCreditedOnce) {
  // Two store purchases whose reports never arrived: their receipts from the store stand-in.
  std::vector<std::string> receipts;
  for (const char* product : {"Harnwick.Brelvonta.Credit.Crazy.05", "Harnwick.Brelvonta.Credit.Crazy.10"}) {
    bool done = false;
    HttpTool::postParamsSuccessFailure(
        "http://" + server.httpHost() + "/store/pay", {{"product_id", product}},
        [&](const std::string& body) {
          receipts.push_back(nlohmann::json::parse(body).value("receipt", ""));
          done = true;
        },
        [&](const HttpError&) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
  }
  ASSERT_EQ(receipts.size(), 2u);
  DBManager::sharedService().runStoreCycle([&] {
    auto& db = PaypalHistoryDB::getDB();
    db.insertStorePayment("4.99", "ZunaCall $5 Pack", "IAP-1001-4.99-A0", qrcode::base64Encode(receipts[0]));
    clock->advance(1s);
    db.insertStorePayment("9.99", "ZunaCall $10 Pack", "IAP-1001-9.99-A1", qrcode::base64Encode(receipts[1]));
    PaypalHistoryDB::close();
  });
  auto& s = DQService::sharedService();
  s.resendPendingPayment();
  ASSERT_TRUE(pumpUntil([&] { return reports().size() == 2 && s.repliesHandled() == s.requestsIssued(); }));
  auto sent = reports();
  EXPECT_EQ(sent[0].field("payment_id"), "IAP-1001-4.99-A0");  // oldest first
  EXPECT_EQ(sent[1].field("payment_id"), "IAP-1001-9.99-A1");
  EXPECT_EQ(serverCredit(), "16.50000");
  for (const auto& row : history()) EXPECT_EQ(row.status, 1);
  // Nothing pending: a second start reports nothing, and the server credited each once.
  s.resendPendingPayment();
  ASSERT_TRUE(pumpUntil([&] { return s.repliesHandled() == s.requestsIssued(); }));
  EXPECT_EQ(reports().size(), 2u);
  EXPECT_EQ(serverCredit(), "16.50000");
}

}  // namespace
