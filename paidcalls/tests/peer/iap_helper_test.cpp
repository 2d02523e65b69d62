// The purchase helper against the development API's receipt verification (real HTTPS server on
// loopback, scripted answers where a status is to be chosen), with a store of the test's own
// driving the payment queue; the time-out runs on the manual clock.
#include <gtest/gtest.h>

#include "paidcalls/rate_board.h"
#include "paidcalls/tests/peer/paid_server_fixture.h"
#include "paidcalls/xd_iap_helper.h"
#include "platform/notification_center.h"

namespace {

using devserver::ScriptedReply;
using namespace std::chrono_literals;

// The platform store as the test plays it.
struct TestStore : AppStore {
  // When false, the helper must neither ask for products nor call its completion block.
  bool payments = true;
  // The answers are kept uncalled, so a test can give them later and in an order of its choice.
  std::vector<std::function<void(bool, std::vector<SKProduct>)>> productRequests;
  // Stays empty until the helper registers itself, which lets a test see when that happens.
  std::function<void(const std::vector<SKPaymentTransaction>&)> observer;
  // The two lists hold different identifiers: products in the first, transactions in the second.
  std::vector<std::string> paid, finished;
  std::optional<std::string> receipt = std::string("the receipt");
  // Set in SetUp, once the server's address is known.
  std::string url;

  bool canMakePayments() override { return payments; }
  void requestProducts(const std::vector<std::string>& ids,
                       std::function<void(bool, std::vector<SKProduct>)> answer) override {
    // The helper has to ask for its full product list, in order.
    EXPECT_EQ(ids, XDIAPHelper::productIdentifiers());
    productRequests.push_back(std::move(answer));
  }
  void setTransactionObserver(std::function<void(const std::vector<SKPaymentTransaction>&)> o) override {
    observer = std::move(o);
  }
  void addPayment(const std::string& id, int quantity) override {
    EXPECT_EQ(quantity, 1);
    paid.push_back(id);
  }
  void finishTransaction(const SKPaymentTransaction& t) override { finished.push_back(t.transactionIdentifier); }
  std::optional<std::string> appStoreReceipt() override { return receipt; }
  std::string verifyReceiptUrl() override { return url; }
};

// A scripted answer of the verification service for the next |times| requests, held until a
// request to |after| when one is named.
ScriptedReply verifyAnswer(const std::string& body, int times, const std::string& after = "") {
  ScriptedReply r;
  r.path = "/verifyReceipt";
  r.body = body;
  r.contentType = "application/json";
  r.times = times;
  r.after = after;
  return r;
}

// Each transaction is for the first product. The error text is set whatever the state or code, so
// when a test finds no error line in the log, the cause is the helper's decision and not a missing
// text.
SKPaymentTransaction transaction(const std::string& id, SKPaymentTransactionState state, int errorCode = 0) {
  SKPaymentTransaction t;
  t.transactionIdentifier = id;
  t.productIdentifier = XDIAPHelper::productIdentifiers()[0];
  t.transactionState = state;
  t.errorCode = errorCode;
  t.errorDescription = "the card was refused";
  return t;
}

// Stands the test's store between the helper and the payment queue and records each announced
// product. Tests feed transactions in directly, or through the registered observer, and read the
// outcome from the store's finished list, the announcements, the server's requests and the log.
class IapHelperTest : public PaidServerTest {
 protected:
  void SetUp() override {
    PaidServerTest::SetUp();
    store.url = "https://" + server.httpsHost() + "/verifyReceipt";
    setAppStoreForTesting(&store);
    // The helper is one shared object, so whatever an earlier test left in it is cleared before
    // use.
    helper.resetForTesting();
    auto& center = platform::NotificationCenter::defaultCenter();
    purchased = platform::ScopedObserver(
        center, center.addObserver("IAPHelperProductPurchasedNotification", [this](const platform::Notification& n) {
          announced.push_back(n.userInfo.value("productIdentifier", ""));
        }));
  }
  void TearDown() override {
    // The observer's handler writes to this fixture's list, so it is given up before the rest is
    // taken down.
    purchased = {};
    helper.resetForTesting();
    // The store is a member of this fixture and was handed over by address; it must not stay
    // installed once the fixture is gone.
    setAppStoreForTesting(nullptr);
    PaidServerTest::TearDown();
  }
  size_t verifications() { return requestsTo("/verifyReceipt").size(); }

  TestStore store;
  XDIAPHelper& helper = XDIAPHelper::shareIAPData();
  std::vector<std::string> announced;
  platform::ScopedObserver purchased;
};

TEST_F(IapHelperTest, TheVerificationAnswerDecidesWhetherThePurchaseIsAnnounced) {
  // Only a status that can be read and is not 0 holds back the announcement. A missing or
  // unreadable status lets the purchase through, and the log says that the credit server checks
  // it.
  struct Case {
    const char* what;
    std::string answer;
    bool announced;
  } cases[] = {
      {"status 0", R"({"status": 0})", true},
      {"bad receipt 21002", R"({"status": 21002})", false},
      {"sandbox receipt at production 21007", R"({"status": 21007})", false},
      {"no status", R"({"environment": "Production"})", true},
      {"unreadable", "<html>busy</html>", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    announced.clear();
    store.finished.clear();
    server.script(verifyAnswer(c.answer, 1));
    const std::string id = "t" + std::to_string(++n);
    helper.paymentQueueUpdatedTransactions({transaction(id, SKPaymentTransactionState::Purchased)});
    ASSERT_TRUE(pumpUntil([&] { return !store.finished.empty(); }));
    // The transaction is finished whatever the verdict: t2, with status 21002, ends up here just
    // like t1.
    EXPECT_EQ(store.finished, std::vector<std::string>{id});
    // Looked at as soon as the finish is seen, so the helper has to announce no later than it
    // finishes.
    EXPECT_EQ(announced.size(), c.announced ? 1u : 0u);
    if (c.announced) EXPECT_EQ(announced[0], XDIAPHelper::productIdentifiers()[0]);
  }
  // Over HTTPS, as JSON (the real service reads its receipt in the end-to-end test below).
  auto sent = requestsTo("/verifyReceipt");
  // Exactly one request for each case: a refused or unreadable answer is not asked for again.
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent[0].scheme, "https");
  // rfind with position 0 tests for a prefix, so a charset after the type is accepted.
  EXPECT_EQ(sent[0].contentType.rfind("application/json", 0), 0u) << sent[0].contentType;
  EXPECT_TRUE(logged("no receipt status: the credit server checks"));
}

TEST_F(IapHelperTest, TwoPurchasedTransactionsAreCheckedTwiceAndAnnouncedTwice) {
  server.script(verifyAnswer(R"({"status": 0})", 2));
  helper.paymentQueueUpdatedTransactions({transaction("a", SKPaymentTransactionState::Purchased),
                                          transaction("b", SKPaymentTransactionState::Purchasing),
                                          transaction("c", SKPaymentTransactionState::Purchased),
                                          transaction("d", SKPaymentTransactionState::Deferred)});
  ASSERT_TRUE(pumpUntil([&] { return store.finished.size() == 2; }));
  EXPECT_EQ(verifications(), 2u);
  EXPECT_EQ(announced.size(), 2u);
  // The two checks run over the network and may end in either order.
  std::sort(store.finished.begin(), store.finished.end());
  EXPECT_EQ(store.finished, (std::vector<std::string>{"a", "c"}));  // never the open ones
}

TEST_F(IapHelperTest, AVerificationWithoutAnswerEndsAfterTenSecondsOnTheClock) {
  // The service holds its answer until a request that never comes.
  server.script(verifyAnswer(R"({"status": 21002})", 1, "/never"));
  helper.paymentQueueUpdatedTransactions({transaction("slow", SKPaymentTransactionState::Purchased)});
  // The request must have reached the server before the clock moves, so that the time-out meets a
  // verification truly under way.
  ASSERT_TRUE(pumpUntil([&] { return verifications() == 1; }));
  platform::RunLoop::main().advance(9s);
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(store.finished.empty());
  // Brings the total to 9 + 1 = 10 s. The time-out does its work within this call, as the checks
  // below follow without any pumping.
  platform::RunLoop::main().advance(1s);
  EXPECT_EQ(store.finished, std::vector<std::string>{"slow"});
  // The held answer was 21002, which would have refused the purchase; one announcement shows that
  // the time-out was treated as having no status.
  EXPECT_EQ(announced.size(), 1u);  // no status: the credit server checks
  EXPECT_TRUE(logged("no receipt status: the credit server checks"));
}

TEST_F(IapHelperTest, FailedAndRestoredTransactionsAreFinishedWithoutAVerification) {
  // Error code 2 is a cancellation by the user and leaves no error line; code 0 is logged. Both
  // failures clear the board's selected package to -1, while a restored transaction leaves it at
  // 1.
  struct Case {
    const char* what;
    SKPaymentTransaction t;
    bool errorLine;
    bool boardForgets;
  } cases[] = {
      {"cancelled by the user", transaction("f2", SKPaymentTransactionState::Failed, 2), false, true},
      {"refused", transaction("f0", SKPaymentTransactionState::Failed, 0), true, true},
      {"restored", transaction("r", SKPaymentTransactionState::Restored), false, false},
  };
  // A board is on show while the transactions arrive, so that its response to a failure can be
  // checked.
  auto page = std::make_shared<RateBoard>();
  show(page);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Chosen afresh each round, since a failed transaction has just set it to -1 and the restored
    // case expects to find 1.
    RateBoard::setSelectedPackage(1);
    store.finished.clear();
    platform::Log::takeCapturedForTesting();
    // Both the captured log and the text gathered so far are emptied; otherwise the line from the
    // refused case would still be found in the restored one.
    logText.clear();
    helper.paymentQueueUpdatedTransactions({c.t});
    // No pumping is needed: without a verification, the finish happens inside the call.
    EXPECT_EQ(store.finished, std::vector<std::string>{c.t.transactionIdentifier});
    logText += platform::Log::takeCapturedForTesting();
    EXPECT_EQ(logged("Transaction error: the card was refused"), c.errorLine);
    EXPECT_EQ(RateBoard::selectedPackage(), c.boardForgets ? -1 : 1);
  }
  EXPECT_EQ(verifications(), 0u);
  EXPECT_TRUE(announced.empty());
  // The selection is static and would otherwise carry over into later tests.
  RateBoard::setSelectedPackage(-1);
}

TEST_F(IapHelperTest, ProductsAreAskedOnlyWhenPaymentsAreAllowedAndAnsweredOnce) {
  int calls = 0;
  bool lastOk = false;
  auto done = [&](bool ok, std::vector<SKProduct>) {
    ++calls;
    lastOk = ok;
  };
  store.payments = false;
  helper.requestProductsWithCompletionHandler(done);
  EXPECT_TRUE(store.productRequests.empty());
  EXPECT_EQ(calls, 0);

  // A second request before the first answers: whichever answers first calls the block once.
  store.payments = true;
  helper.requestProductsWithCompletionHandler(done);
  helper.requestProductsWithCompletionHandler(done);
  ASSERT_EQ(store.productRequests.size(), 2u);
  // The later request is answered first, and its success is what the block receives. The empty
  // answer to the earlier one then finds nothing left to call, so the count stays at 1.
  store.productRequests[1](true, {{XDIAPHelper::productIdentifiers()[1], "ten", 9.99}});
  store.productRequests[0](true, {});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(lastOk);
  EXPECT_TRUE(logged("获取商品信息成功 打印list"));

  // The block is used up by one answer, but a new request sets it again; this time the failure is
  // passed on.
  helper.requestProductsWithCompletionHandler(done);
  store.productRequests.back()(false, {});
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(lastOk);
  EXPECT_TRUE(logged("获取商品信息失败"));
}

TEST_F(IapHelperTest, BuyingWatchesTheQueueFromTheFirstPurchaseOn) {
  // Resetting the helper does not register an observer; buying does.
  EXPECT_FALSE(store.observer);
  helper.buyProduct({XDIAPHelper::productIdentifiers()[1], "ten", 9.99});
  // Stops the test here if nothing was registered, as calling an empty std::function below would
  // throw.
  ASSERT_TRUE(store.observer);
  EXPECT_EQ(store.paid, std::vector<std::string>{XDIAPHelper::productIdentifiers()[1]});
  EXPECT_TRUE(logged("Buying \"Harnwick.Brelvonta.Credit.Crazy.10\""));
  // The queue's updates reach the helper.
  store.observer({transaction("x", SKPaymentTransactionState::Restored)});
  EXPECT_EQ(store.finished, std::vector<std::string>{"x"});
}

// The development store end to end: a payment at the store stand-in, its signed receipt checked
// by the real verification service, the purchase announced; a sandbox receipt is refused (21007).
TEST_F(IapHelperTest, TheDevelopmentStorePaysAndTheRealServiceVerifies) {
  // Takes the test's store out, so that the helper works with the development store;
  // store.finished and store.paid therefore play no part here.
  setAppStoreForTesting(nullptr);
  helper.resetForTesting();
  XDIAPHelper::setPaymentsAllowed(true);
  helper.buyProduct({XDIAPHelper::productIdentifiers()[0], "five", 4.99});
  ASSERT_TRUE(pumpUntil([&] { return announced.size() == 1; }));
  EXPECT_EQ(announced[0], XDIAPHelper::productIdentifiers()[0]);
  EXPECT_EQ(verifications(), 1u);
  EXPECT_TRUE(logged("verifyReceipt:{\"receipt\""));

  server.paidControl("/_dev/store", R"({"sandbox": true})");
  helper.buyProduct({XDIAPHelper::productIdentifiers()[1], "ten", 9.99});
  // Waits for the logged reply as well as the request, because a request that has arrived says
  // nothing yet about the verdict.
  ASSERT_TRUE(pumpUntil([&] { return verifications() == 2 && logged("\"status\":21007"); }));
  // Runs whatever is still queued, so that a wrongly made second announcement would show in the
  // count below.
  platform::RunLoop::main().runPending();
  EXPECT_EQ(announced.size(), 1u);
}

}  // namespace
