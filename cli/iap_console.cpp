/*
 * Lets the console ask the store for its products and buy one by its number. The answer comes
 * through a callback that replaces the kept list and prints it, and a purchase then picks from
 * that list, so the products must be asked for first. Announced purchases reach the screen through
 * a notification observer, which the first of either command adds.
 */
#include "cli/iap_console.h"

#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "cli/console.h"
#include "paidcalls/xd_iap_helper.h"
#include "platform/notification_center.h"

namespace cli {
namespace {

// The products of the last answer, numbered from 1 for "iap buy".
std::vector<SKProduct>& listed() {
  // Allocated once and not deleted, so a callback that comes while the program exits still finds a
  // valid list.
  static auto* products = new std::vector<SKProduct>();
  return *products;
}

// These lines come outside a command's own reply, so the prompt is printed again and flushed at
// once.
void printLine(const std::string& line) { std::cout << line << "\n> " << std::flush; }

// Prints each purchase the helper announces (once, from the first command on).
void watchPurchases() {
  // Keeps a second command from adding another observer, which would print each purchase twice.
  static bool watching = false;
  if (watching) return;
  watching = true;
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver("IAPHelperProductPurchasedNotification", [](const platform::Notification& n) {
    printLine("iap: IAPHelperProductPurchasedNotification " +
              (n.userInfo.is_object() ? n.userInfo.value("productIdentifier", "") : std::string()));
  });
}

std::string products() {
  watchPurchases();
  XDIAPHelper::shareIAPData().requestProductsWithCompletionHandler([](bool ok, std::vector<SKProduct> found) {
    // A failed request leaves the earlier list in place, and its numbers stay usable.
    if (!ok) return printLine("iap: no products");
    listed() = std::move(found);
    std::ostringstream text;
    text << "iap: " << listed().size() << " products";
    for (size_t i = 0; i < listed().size(); ++i) {
      const auto& p = listed()[i];
      text << "\n  " << i + 1 << ". " << p.productIdentifier << " \"" << p.localizedTitle << "\" " << p.priceAsString();
    }
    printLine(text.str());
  });
  return "iap: asking the store for the products";
}

std::string buy(const std::string& number) {
  watchPurchases();
  char* end = nullptr;
  const long n = std::strtol(number.c_str(), &end, 10);
  // The whole word must be a number: "2x" stops at the x and is refused. Before any products are
  // listed the size is 0, so every number is refused. An overflowing number becomes LONG_MAX or
  // LONG_MIN and fails the range test.
  if (number.empty() || *end != '\0' || n < 1 || static_cast<size_t>(n) > listed().size()) {
    return "iap: buy <n>, n one of the products \"iap products\" listed";
  }
  // A copy, so the product stays valid if a later answer replaces the list.
  const SKProduct product = listed()[static_cast<size_t>(n - 1)];
  XDIAPHelper::shareIAPData().buyProduct(product);
  return "iap: buying " + product.productIdentifier;
}

}  // namespace

void addIapCommands(Console& console) {
  console.addCommand("iap", "iap products | iap buy <n>  the store's credit products; buy one of them",
                     [](const std::string& args) {
                       std::istringstream in(args);
                       std::string verb, rest;
                       in >> verb;
                       // Skips the blanks after the verb and takes the rest of the line. With
                       // nothing left, rest is empty and buy answers with its usage.
                       std::getline(in >> std::ws, rest);
                       if (verb == "products") return products();
                       if (verb == "buy") return buy(rest);
                       return std::string("iap: products | buy <n>");
                     });
}

}  // namespace cli
