// The application store as the purchase helper sees it: whether payments are allowed, the product
// request, the payment queue with its transactions, and the application's receipt. The program's
// store is the development API's store stand-in; tests put a store of their own in its place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SKProduct {
  std::string productIdentifier;
  std::string localizedTitle;
  double price = 0;
  std::string currencyCode = "USD";
  // The price as currency text of the price's locale ("$4.99").
  std::string priceAsString() const;
};

enum class SKPaymentTransactionState { Purchasing = 0, Purchased = 1, Failed = 2, Restored = 3, Deferred = 4 };

struct SKPaymentTransaction {
  std::string transactionIdentifier;
  std::string productIdentifier;
  SKPaymentTransactionState transactionState = SKPaymentTransactionState::Purchasing;
  // A failed payment's error: code 2 is the payment the user cancelled.
  int errorCode = 0;
  std::string errorDescription;
};

// Main thread only; every answer comes on the main loop.
class AppStore {
 public:
  virtual ~AppStore() = default;
  virtual bool canMakePayments() = 0;
  // Answers once: the products found (in the store's order), or false.
  virtual void requestProducts(const std::vector<std::string>& identifiers,
                               std::function<void(bool ok, std::vector<SKProduct> products)> answer) = 0;
  // The payment queue's observer gets every update of transactions, those left unfinished before
  // it came among them.
  virtual void setTransactionObserver(std::function<void(const std::vector<SKPaymentTransaction>&)> observer) = 0;
  virtual void addPayment(const std::string& productIdentifier, int quantity) = 0;
  virtual void finishTransaction(const SKPaymentTransaction& transaction) = 0;
  // The application's whole receipt file; none before the first purchase.
  virtual std::optional<std::string> appStoreReceipt() = 0;
  // Where the store's production receipt-verification service answers (HTTPS).
  virtual std::string verifyReceiptUrl() = 0;
};

// The store in use (the development store unless a test set another). |store| must outlive its use.
AppStore& currentAppStore();
void setAppStoreForTesting(AppStore* store);

// The development store: products of the program's own list, payments through the API's store
// stand-in ("/store/pay"), whose signed receipt is kept as the application's receipt file.
class DevAppStore : public AppStore {
 public:
  bool canMakePayments() override { return allowed_; }
  void setPaymentsAllowed(bool allowed) { allowed_ = allowed; }
  void requestProducts(const std::vector<std::string>& identifiers,
                       std::function<void(bool, std::vector<SKProduct>)> answer) override;
  void setTransactionObserver(std::function<void(const std::vector<SKPaymentTransaction>&)> observer) override;
  void addPayment(const std::string& productIdentifier, int quantity) override;
  void finishTransaction(const SKPaymentTransaction& transaction) override;
  std::optional<std::string> appStoreReceipt() override;
  std::string verifyReceiptUrl() override;

 private:
  void deliver(std::vector<SKPaymentTransaction> update);

  bool allowed_ = true;
  std::function<void(const std::vector<SKPaymentTransaction>&)> observer_;
  std::vector<SKPaymentTransaction> unfinished_;
  int nextLocal_ = 0;
};
