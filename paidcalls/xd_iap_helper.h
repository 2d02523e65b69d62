// XDIAPHelper: buys call credit in the application store. It fetches the two credit products,
// pays for the one the credit purchase board hands it, watches the payment queue, checks a
// purchased transaction with the store's receipt verification, and announces a verified purchase
// by "IAPHelperProductPurchasedNotification" (user info "productIdentifier"). Main thread only;
// one instance for the process.
#pragma once

#include "paidcalls/xd_iap_store.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class XDIAPHelper {
 public:
  static XDIAPHelper& shareIAPData();
  // The products sold, in package order.
  static const std::vector<std::string>& productIdentifiers();

  // Stores |done| and, when the store allows payments, asks for the products; |done| is called
  // once, by whichever request answers first. Nothing is asked (and |done| never called) when
  // payments are not allowed.
  void requestProductsWithCompletionHandler(std::function<void(bool success, std::vector<SKProduct> products)> done);
  // Starts watching the payment queue (from the first purchase on) and pays for |product|.
  void buyProduct(const SKProduct& product);
  // The store's update of transactions, each handled by its state in order.
  void paymentQueueUpdatedTransactions(const std::vector<SKPaymentTransaction>& transactions);
  // Checks a purchased transaction's receipt (10 s at most) while the main loop turns, finishes
  // the transaction on the answer and tells |verified| whether the purchase counts.
  void completeTransaction(const SKPaymentTransaction& transaction, std::function<void(bool verified)> verified);
  void failedTransaction(const SKPaymentTransaction& transaction);
  void restoreTransaction(const SKPaymentTransaction& transaction);
  void provideContentForProductIdentifier(const std::string& productIdentifier);
  // Whether an answer of the receipt verification counts: its "status" is 0; an answer without
  // a readable status counts too (the credit server checks the receipt itself).
  static bool receiptAnswerAccepted(const std::string& body);
  // The application's receipt, as the purchase report carries it (none before a purchase).
  std::optional<std::string> receiptData() const;

  // Whether the development store lets this device pay (configuration; allowed by default).
  static void setPaymentsAllowed(bool allowed);

  // A fresh helper state (tests).
  void resetForTesting();

 private:
  std::function<void(bool, std::vector<SKProduct>)> completionHandler_;
  uint64_t productsRequest_ = 0;  // the running request's number; 0 when none runs
  bool observing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
