// XDIAPHelper: the in-app purchase service of the program. It sells the credit products; a
// payment goes to the store stand-in of the development HTTP API, which approves or declines it
// and signs its receipt. Purchases are told by "IAPHelperProductPurchasedNotification" (user
// info "productIdentifier"); failures through the failure handler. Main thread only.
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

class XDIAPHelper {
 public:
  static XDIAPHelper& shareIAPData();
  // The products sold, in package order.
  static const std::vector<std::string>& productIdentifiers();

  // The products (none when payments are not allowed), on the main loop.
  void requestProductsWithCompletionHandler(std::function<void(bool success, std::vector<SKProduct> products)> done);
  // Pays for |product|; on approval the receipt is stored and the notification posted.
  void buyProduct(const SKProduct& product);
  // The stored receipt, Base64 (none before the first purchase).
  std::optional<std::string> receiptData() const;
  // Told when a payment failed or was declined.
  void setFailureHandler(std::function<void()> handler) { failed_ = std::move(handler); }
  // Whether this device may pay (configuration; allowed by default).
  void setPaymentsAllowed(bool allowed) { allowed_ = allowed; }
  bool paymentsAllowed() const { return allowed_; }

 private:
  std::function<void()> failed_;
  bool allowed_ = true;
};
