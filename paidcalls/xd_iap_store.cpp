/*
 * Provides the store the purchase helper talks to: a development store that sells two credit
 * packs, has payments approved by the main PHP server and keeps the receipt in a file. Each
 * payment ends as a transaction that is put in unfinished_ and sent to the one observer. It stays
 * there until finishTransaction() removes it, and a newly set observer is sent whatever is left.
 * Products and transactions are handed over through the main run loop, not from inside the
 * caller's own call.
 */
#include "paidcalls/xd_iap_store.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "http/http_tool.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "service/dq_service.h"
#include "utils/network_state.h"

namespace {

constexpr const char* kStoreTag = "AppStore";

// One file holds the receipt, so an approved payment overwrites the one before. addPayment()
// writes it and appStoreReceipt() reads it.
std::filesystem::path receiptPath() { return platform::Paths::library() / "StoreReceipt"; }

// Returns a reference to the pointer, so the setter and currentAppStore() work on the same
// variable.
AppStore*& testStore() {
  static AppStore* store = nullptr;
  return store;
}

}  // namespace

// A price of 4.99 gives "$4.99" in USD and "EUR 4.99" in EUR.
std::string SKProduct::priceAsString() const {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", price);
  return (currencyCode == "USD" ? "$" : currencyCode + " ") + text;
}

// The choice is made on each call, so a reference kept from before a test store was set still
// means the old store. The development store is never deleted, which keeps its pending HTTP
// callbacks valid.
AppStore& currentAppStore() {
  static DevAppStore* dev = new DevAppStore();
  return testStore() ? *testStore() : *dev;
}

// The store is not owned here and must outlive its use; null brings the development store back.
void setAppStoreForTesting(AppStore* store) { testStore() = store; }

void DevAppStore::requestProducts(const std::vector<std::string>& identifiers,
                                  std::function<void(bool, std::vector<SKProduct>)> answer) {
  // The development store sells the two credit packs.
  static const std::vector<SKProduct> sold = {{"Harnwick.Brelvonta.Credit.Crazy.05", "ZunaCall $5 Pack", 4.99, "USD"},
                                              {"Harnwick.Brelvonta.Credit.Crazy.10", "ZunaCall $10 Pack", 9.99, "USD"}};
  std::vector<SKProduct> found;
  // The result follows the order of the sold list, not of the request. Unknown identifiers are
  // left out, and the answer is a success even when nothing was found.
  for (const auto& p : sold) {
    for (const auto& id : identifiers) {
      if (p.productIdentifier == id) found.push_back(p);
    }
  }
  platform::RunLoop::main().post([answer = std::move(answer), found] { answer(true, found); });
}

void DevAppStore::setTransactionObserver(std::function<void(const std::vector<SKPaymentTransaction>&)> observer) {
  observer_ = std::move(observer);
  // Payments that ended while nobody was observing are still in the list and arrive now.
  if (!unfinished_.empty()) deliver(unfinished_);
}

void DevAppStore::deliver(std::vector<SKPaymentTransaction> update) {
  // Without an observer the update is dropped here, but its transactions remain in unfinished_ for
  // a later one.
  if (!observer_) return;
  // The posted call keeps its own copy, so an observer replaced in the meantime still gets this
  // update.
  auto observer = observer_;
  platform::RunLoop::main().post([observer, update = std::move(update)] { observer(update); });
}

void DevAppStore::addPayment(const std::string& productIdentifier, int quantity) {
  SKPaymentTransaction t;
  t.transactionIdentifier = "local-" + std::to_string(++nextLocal_);
  t.productIdentifier = productIdentifier;
  // Only single items are sold. A refusal still becomes a failed transaction, so the buyer hears
  // of it in the same way as of any other result.
  if (quantity != 1 || !allowed_) {
    t.transactionState = SKPaymentTransactionState::Failed;
    t.errorDescription = "payments are not allowed";
    unfinished_.push_back(t);
    return deliver({t});
  }
  HttpTool::postParamsSuccessFailure(
      "http://" + MyServers::getMainPhpServerAddress() + "/store/pay", {{"product_id", productIdentifier}},
      [this, t](const std::string& body) mutable {
        const auto answer = nlohmann::json::parse(body, nullptr, false);
        // An approval that carries no receipt text is treated as declined.
        const bool approved = answer.is_object() && answer.value("status", "") == "approved" &&
                              answer.contains("receipt") && answer["receipt"].is_string();
        if (approved) {
          // The receipt is stored before the transaction is reported as purchased, because the
          // helper reads it from this file when it checks the purchase.
          std::ofstream out(receiptPath(), std::ios::binary | std::ios::trunc);
          out << answer["receipt"].get<std::string>();
          out.close();
          // Tested after close(), so an error in writing out the last buffered bytes is noticed
          // too.
          if (!out) {
            t.errorDescription = "the receipt could not be stored";
          } else {
            t.transactionState = SKPaymentTransactionState::Purchased;
            // The server's identifier replaces the local one, such as "local-1", before the
            // transaction is listed, so finishTransaction() later finds it under the new one.
            if (answer.contains("transaction_id") && answer["transaction_id"].is_string())
              t.transactionIdentifier = answer["transaction_id"].get<std::string>();
          }
        } else {
          t.errorDescription = "the payment was declined";
        }
        if (t.transactionState != SKPaymentTransactionState::Purchased) t.transactionState = SKPaymentTransactionState::Failed;
        // Listed before it is delivered, so the observer can finish it as soon as it arrives.
        unfinished_.push_back(t);
        deliver({t});
      },
      [this, t](const HttpError& e) mutable {
        // A request that fails also ends as a listed, failed transaction, carrying the HTTP
        // error's message.
        t.transactionState = SKPaymentTransactionState::Failed;
        t.errorDescription = e.message;
        unfinished_.push_back(t);
        deliver({t});
      });
}

// Matches by identifier alone; one that is not in the list changes nothing.
void DevAppStore::finishTransaction(const SKPaymentTransaction& transaction) {
  std::erase_if(unfinished_, [&](const SKPaymentTransaction& t) {
    return t.transactionIdentifier == transaction.transactionIdentifier;
  });
  ZLOGD(kStoreTag) << "transaction finished";
}

// No file gives no value, whereas an empty file gives an empty text.
std::optional<std::string> DevAppStore::appStoreReceipt() {
  std::ifstream in(receiptPath(), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string DevAppStore::verifyReceiptUrl() {
  // The development servers' verification service sits at the root of the API's HTTPS host.
  std::string url = DQService::secretApiUrl("");
  // Cuts from the last "/onair/" on, its leading slash included: HOST/onair/x becomes
  // HOST/verifyReceipt. A URL without that part is kept whole and only extended.
  if (const auto at = url.rfind("/onair/"); at != std::string::npos) url.resize(at);
  return url + "/verifyReceipt";
}
