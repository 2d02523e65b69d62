/*
 * Offers the phone-number form and the country picker as pages whose outcome is printed on the
 * console, and turns a country code into a text of rates. For the rates, the stored call class
 * selects the fixed and mobile dollar prices, and each price is then converted and formatted on a
 * line of its own.
 */
#include "cli/paidcall_console.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/console.h"
#include "paidcalls/dq_currency.h"
#include "paidcalls/dq_rate.h"
#include "paidcalls/mq_call_controller.h"
#include "paidcalls/mq_country_controller.h"
#include "store/preference.h"
#include "ui/page_registry.h"
#include "ui/shared_alerts.h"

namespace cli {
namespace {

// Prints what the form hands on, as the conference picker will take it.
class PrintingNumberTaker : public MQCallVCdelegate {
 public:
  // Called while the console waits for input, so it prints the prompt again after the number and
  // flushes.
  void callVCgobuttonAction(const std::string& number) override { std::cout << "number: " << number << "\n> " << std::flush; }
};

// One taker is made on the first call and lives until exit, so the delegate outlasts any form,
// whichever way the form holds it.
std::shared_ptr<PrintingNumberTaker>& numberTaker() {
  static auto taker = std::make_shared<PrintingNumberTaker>();
  return taker;
}

std::string money(double amount, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, amount);
  return text;
}

std::string rateLine(const char* kind, float dollars) {
  // Exactly zero means that there is no price, so it is caught before the conversion. A price of
  // 0.02 starts the line with "$0.0200/min".
  if (dollars == 0) return std::string(kind) + ": no rate";
  const SecondCurrency second = secondCurrencyOf(dollars);
  return std::string(kind) + ": $" + money(dollars, 4) + "/min = " + second.symbol + money(second.amount, 4) + " " +
         ui::localizedText(second.code) + "/min";
}

}  // namespace

std::string ratesText(const std::string& iso) {
  const int cls = static_cast<int>(Preference::readIntWithDefault("ClassSelection", 0));
  // The stored class may be any integer; only 0 to 2 may reach the rate lookups. A missing setting
  // counts as class 0.
  if (cls < 0 || cls > 2) return "rates: unknown call class";
  const float fixed = DQRate::getFixedRateByIso(iso, cls);
  const float mobile = DQRate::getMobileRateByIso(iso, cls);
  // Only a country without both prices is an error. If just one is zero, its line says "no rate"
  // and the other is still shown.
  if (fixed == 0 && mobile == 0) return "rates: no rates for \"" + iso + "\"";
  return iso + " class " + std::to_string(cls) + "\n" + rateLine("fixed", fixed) + "\n" + rateLine("mobile", mobile);
}

void addPaidCallCommands(Console& console) {
  ui::PageRegistry::add("MQCallController", [](const std::vector<std::string>&) -> ui::ViewControllerPtr {
    auto form = std::make_shared<MQCallController>();
    form->setDelegate(numberTaker());
    return form;
  });
  ui::PageRegistry::add("MQCountryController", [](const std::vector<std::string>&) -> ui::ViewControllerPtr {
    auto picker = std::make_shared<MQCountryController>();
    picker->setBlock([](const MQCountrys& c) { std::cout << "country: " << c.countryName() << " " << c.prefix() << "\n> " << std::flush; });
    return picker;
  });
  console.addCommand("phoneform", "phoneform            the phone-number form (Go prints the number)",
                     [](const std::string&) { return ui::PageRegistry::open("MQCallController", {}); });
  console.addCommand("rates", "rates <iso>          a country's rates per minute in dollars and the second currency",
                     [](const std::string& args) {
                       if (args.empty()) return std::string("rates: a country code (gb)");
                       return ratesText(args);
                     });
}

}  // namespace cli
