/*
 * Takes a credit purchase from the product list to the announcement. buyProduct() registers the
 * queue observer and pays; the store's updates come back to paymentQueueUpdatedTransactions(),
 * which picks a handler by state. A purchased transaction has its receipt checked over HTTP before
 * the purchase is announced, while failed and restored ones are just finished. Callbacks that
 * touch the helper carry the token alive_ and do nothing once resetForTesting() has turned it
 * false. One product block is stored at a time, so a newer request replaces the block of an older
 * one.
 */
#include "paidcalls/xd_iap_helper.h"

#include <nlohmann/json.hpp>

#include "contacts/qr_code.h"
#include "http/http_tool.h"
#include "paidcalls/rate_board.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "utils/ns_strings.h"

namespace {

constexpr const char* kIapTag = "XDIAPHelper";
// Used twice for each check: as the HTTP request's total time and as the delay of the main loop's
// own timer.
constexpr auto kVerifyTimeout = std::chrono::seconds(10);

// An answer without a readable status: the purchase goes on to the credit server, whose own
// receipt check is the one that grants credit.
bool noReceiptStatus() {
  ZLOGW(kIapTag) << "no receipt status: the credit server checks";
  return true;
}

}  // namespace

// The instance is never deleted, so callbacks that hold a plain pointer to it stay valid until the
// process ends.
XDIAPHelper& XDIAPHelper::shareIAPData() {
  static XDIAPHelper* helper = new XDIAPHelper();
  return *helper;
}

// DevAppStore::requestProducts() compares these texts exactly with its own list and leaves out
// what does not match, so the two lists must change together.
const std::vector<std::string>& XDIAPHelper::productIdentifiers() {
  static const std::vector<std::string> ids = {"Harnwick.Brelvonta.Credit.Crazy.05", "Harnwick.Brelvonta.Credit.Crazy.10"};
  return ids;
}

void XDIAPHelper::setPaymentsAllowed(bool allowed) {
  static_cast<DevAppStore&>(currentAppStore()).setPaymentsAllowed(allowed);
}

// The old token is set to false before it is replaced, because pending callbacks share it and
// would keep it true if it were only dropped. Clearing observing_ makes the next purchase register
// its observer again.
void XDIAPHelper::resetForTesting() {
  completionHandler_ = nullptr;
  productsRequest_ = 0;
  observing_ = false;
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
}

void XDIAPHelper::requestProductsWithCompletionHandler(std::function<void(bool, std::vector<SKProduct>)> done) {
  completionHandler_ = std::move(done);
  AppStore& store = currentAppStore();
  if (!store.canMakePayments()) return;
  const uint64_t request = ++productsRequest_;
  store.requestProducts(productIdentifiers(), [this, alive = alive_, request](bool ok, std::vector<SKProduct> products) {
    if (!*alive) return;
    ZLOGI(kIapTag) << (ok ? "获取商品信息成功 打印list" : "获取商品信息失败");
    // Only the newest request clears the number. If request 2 starts while 1 runs, the answer to 1
    // leaves the 2 standing and the answer to 2 sets it to 0.
    if (request == productsRequest_) productsRequest_ = 0;
    // Whichever request answers first calls the stored block; a later answer finds none.
    auto handler = std::move(completionHandler_);
    // The member is emptied before the block is called, so a block that asks for products again
    // stores its new block without having it wiped here. The explicit null is needed because a
    // moved-from std::function has no specified content.
    completionHandler_ = nullptr;
    if (!handler) return;
    if (ok) {
      handler(true, std::move(products));
    } else {
      handler(false, {});
    }
  });
}

void XDIAPHelper::buyProduct(const SKProduct& product) {
  AppStore& store = currentAppStore();
  // The observer is registered once and before the payment, so the payment's result finds it.
  // Registering also makes DevAppStore deliver transactions left unfinished earlier.
  if (!observing_) {
    observing_ = true;
    store.setTransactionObserver([this, alive = alive_](const std::vector<SKPaymentTransaction>& update) {
      if (*alive) paymentQueueUpdatedTransactions(update);
    });
  }
  ZLOGI(kIapTag) << "Buying \"" << product.productIdentifier << "\"";
  store.addPayment(product.productIdentifier, 1);
}

void XDIAPHelper::paymentQueueUpdatedTransactions(const std::vector<SKPaymentTransaction>& transactions) {
  for (const auto& t : transactions) {
    switch (t.transactionState) {
      case SKPaymentTransactionState::Purchased:
        // The product identifier is copied into the callback, since the answer can come after the
        // store's update list is gone.
        completeTransaction(t, [this, alive = alive_, id = t.productIdentifier](bool verified) {
          if (*alive && verified) provideContentForProductIdentifier(id);
        });
        break;
      case SKPaymentTransactionState::Failed: failedTransaction(t); break;
      case SKPaymentTransactionState::Restored: restoreTransaction(t); break;
      // These states are not final: the transaction is left unfinished and nothing is announced.
      case SKPaymentTransactionState::Purchasing:
      case SKPaymentTransactionState::Deferred: break;
    }
  }
}

// Parsing does not throw; unreadable text becomes a value that is not an object. A status of 0 or
// "0" is accepted, a status of 1 is not.
bool XDIAPHelper::receiptAnswerAccepted(const std::string& body) {
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object() || !answer.contains("status")) return noReceiptStatus();
  const auto& status = answer["status"];
  if (status.is_number_integer()) return status.get<int64_t>() == 0;
  if (status.is_string()) return nsstr::intValue(status.get<std::string>()) == 0;
  return noReceiptStatus();
}

void XDIAPHelper::completeTransaction(const SKPaymentTransaction& transaction, std::function<void(bool)> verified) {
  AppStore& store = currentAppStore();
  const std::string receipt = qrcode::base64Encode(store.appStoreReceipt().value_or(""));
  HttpRequest request;
  request.url = store.verifyReceiptUrl();
  // Base64 text has no character that JSON must escape, so the body can be joined by hand. Without
  // a stored receipt the field is empty.
  request.body = "{\"receipt-data\" : \"" + receipt + "\"}";
  request.contentType = "application/json";
  request.totalTimeout = kVerifyTimeout;
  // The answer, a failure or the time-out on the main loop's clock, whichever comes first.
  auto answered = std::make_shared<bool>(false);
  // The timer and both HTTP callbacks hold copies of this function but share one flag, so only the
  // first call gets through. If the timer fires at 10 s and an answer follows, that answer is
  // ignored.
  auto finish = [answered, transaction, verified = std::move(verified)](std::optional<std::string> body) {
    if (*answered) return;
    *answered = true;
    if (body) {
      const auto json = nlohmann::json::parse(*body, nullptr, false, true);
      ZLOGI(kIapTag) << "verifyReceipt:" << (json.is_discarded() ? std::string("(unreadable)") : json.dump());
    } else {
      ZLOGW(kIapTag) << "verifyReceipt: no answer";
    }
    // The transaction is finished whatever the answer was, and before the caller is told. Left
    // unfinished, it would stay in the store's list and be delivered again to the next observer.
    currentAppStore().finishTransaction(transaction);
    verified(body ? receiptAnswerAccepted(*body) : noReceiptStatus());
  };
  // The timer is made before the request is sent, because both HTTP callbacks need it to cancel
  // the wait.
  auto timer = platform::RunLoop::main().postAfter(kVerifyTimeout, [finish] { finish(std::nullopt); });
  HttpTool::send(
      request,
      [finish, timer](const HttpResult& r) {
        timer->cancel();
        finish(r.body);
      },
      [finish, timer](const HttpError& e) {
        timer->cancel();
        // An error status still carries the service's answer.
        finish(e.isHttpStatus() ? std::optional<std::string>(e.body) : std::nullopt);
      });
}

// The purchase board is told only if one exists, and for every error code. The transaction is
// finished in either case.
void XDIAPHelper::failedTransaction(const SKPaymentTransaction& transaction) {
  ZLOGI(kIapTag) << "failedTransaction...";
  if (transaction.errorCode != 2) ZLOGW(kIapTag) << "Transaction error: " << transaction.errorDescription;
  if (auto* board = RateBoard::instance()) board->productCancelled();
  currentAppStore().finishTransaction(transaction);
}

// A restored transaction is finished without a receipt check and without an announcement.
void XDIAPHelper::restoreTransaction(const SKPaymentTransaction& transaction) {
  ZLOGI(kIapTag) << "restoreTransaction...";
  currentAppStore().finishTransaction(transaction);
}

void XDIAPHelper::provideContentForProductIdentifier(const std::string& productIdentifier) {
  platform::NotificationCenter::defaultCenter().post("IAPHelperProductPurchasedNotification", nullptr,
                                                     {{"productIdentifier", productIdentifier}});
}

std::optional<std::string> XDIAPHelper::receiptData() const { return currentAppStore().appStoreReceipt(); }
