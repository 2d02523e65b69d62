#include "paidcalls/xd_iap_helper.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "http/http_tool.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "utils/network_state.h"

namespace {

constexpr const char* kIapTag = "XDIAPHelper";

std::filesystem::path receiptPath() { return platform::Paths::library() / "StoreReceipt"; }

}  // namespace

std::string SKProduct::priceAsString() const {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", price);
  return (currencyCode == "USD" ? "$" : currencyCode + " ") + text;
}

XDIAPHelper& XDIAPHelper::shareIAPData() {
  static XDIAPHelper helper;
  return helper;
}

const std::vector<std::string>& XDIAPHelper::productIdentifiers() {
  static const std::vector<std::string> ids = {"Harnwick.Brelvonta.Credit.Crazy.05", "Harnwick.Brelvonta.Credit.Crazy.10"};
  return ids;
}

void XDIAPHelper::requestProductsWithCompletionHandler(std::function<void(bool, std::vector<SKProduct>)> done) {
  std::vector<SKProduct> products;
  const bool ok = allowed_;
  if (ok) {
    products.push_back({productIdentifiers()[0], "ZunaCall $5 Pack", 4.99, "USD"});
    products.push_back({productIdentifiers()[1], "ZunaCall $10 Pack", 9.99, "USD"});
  }
  platform::RunLoop::main().post([done, ok, products] {
    if (done) done(ok, products);
  });
}

void XDIAPHelper::buyProduct(const SKProduct& product) {
  const std::string id = product.productIdentifier;
  auto fail = [this](const std::string& why) {
    ZLOGW(kIapTag) << "payment failed: " << why;
    if (failed_) failed_();
  };
  if (!allowed_) return fail("payments are not allowed");
  HttpTool::postParamsSuccessFailure(
      "http://" + MyServers::getMainPhpServerAddress() + "/store/pay", {{"product_id", id}},
      [fail, id](const std::string& body) {
        const auto answer = nlohmann::json::parse(body, nullptr, false);
        if (!answer.is_object() || answer.value("status", "") != "approved" || !answer.contains("receipt") ||
            !answer["receipt"].is_string()) {
          return fail("declined");
        }
        std::ofstream out(receiptPath(), std::ios::binary | std::ios::trunc);
        out << answer["receipt"].get<std::string>();
        out.close();
        if (!out) return fail("the receipt could not be stored");
        platform::NotificationCenter::defaultCenter().post("IAPHelperProductPurchasedNotification", nullptr,
                                                           {{"productIdentifier", id}});
      },
      [fail](const HttpError& e) { fail(e.message); });
}

std::optional<std::string> XDIAPHelper::receiptData() const {
  std::ifstream in(receiptPath(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return data;
}
