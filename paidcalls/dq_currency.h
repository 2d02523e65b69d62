// DQCurrency: the user's second currency. Knows, for the user's country (setting "iso"), the
// currency code, its symbol and how many units make one US dollar: a built-in table of 118
// countries, refreshed from the exchange-rate service (configuration "exchange.rate.host") at
// most every 12 hours. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/clock.h"

class DQCurrency {
 public:
  static DQCurrency& sharedCurrency();

  // The remembered code, else the table's code for "iso"; "USD" when the table has none.
  std::string getCurrencyCode() const;
  // The table's symbol for "iso"; "$" when the table has none.
  std::string getCurrencySymbol() const;
  // Units of the user's currency per US dollar: 1.0 for "USD"; else the latest received rate,
  // the table's, or 1.0. Asks the service again when the last request is 12 hours old.
  float getCurrencyFromUSD();
  // Euros per US dollar: the latest received rate, or 0.76934916 until one arrives. One euro
  // request at most is in flight, and none follows an unanswered one within 60 s.
  float getEuroCurrency();
  // Asks the exchange-rate service for |code|; a good reply stores its rate under the code.
  void updateCurrency(const std::string& code);

  // The rate of a reply ("{"to":"THB","rate": 32.5,"from":"USD"}"): three comma-separated parts,
  // the middle one "rate": x. Only a finite rate above 0 and below 10^7 is a rate.
  static std::optional<float> readReply(const std::string& reply);

  bool euroRequestInFlight() const { return euroInFlight_; }

  // Forgets the remembered code and the euro requests (tests start from a fresh object).
  void resetForTesting();

 private:
  DQCurrency() = default;
  std::string code_;              // the user's code, remembered on the first getCurrencyFromUSD
  std::string requestCode_;       // the code of the request in flight
  bool euroInFlight_ = false;
  std::optional<platform::MonoTime> euroAskedAt_;  // when the last euro request was sent
};

// What a rate screen shows beside a dollar amount: the user's currency, or the euro for a user
// whose currency is the US dollar. The product is taken in double.
struct SecondCurrency {
  std::string code;    // "EUR", "THB": shown through the localized text of the code
  std::string symbol;  // "€", "฿"
  double amount = 0;
};
SecondCurrency secondCurrencyOf(float dollars);
