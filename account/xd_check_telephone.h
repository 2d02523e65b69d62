// XDCheckTelephone: the mobile-number check of the phone sign-up screen, on the shared mobile
// table (utils/country_code_model.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/country_code_model.h"

// One shared checker, created once (thread-safely) on first use; read-only afterwards, so the
// checks may run on any thread.
class XDCheckTelephone {
 public:
  static XDCheckTelephone& shareCheckTelephone();

  const std::vector<CountryCodeModel>& allCountryList() const { return allCountryList_; }
  // A new list of the table's rows, in table order.
  static std::vector<CountryCodeModel> getCountryCodeList();
  // The first row whose ISO code equals |iso| exactly; 89 for an absent, empty or unlisted code.
  int64_t getCountryCodeIndex(const std::optional<std::string>& iso) const;
  // Whether the full international |number| begins with one of row |idx|'s beginnings and has
  // one of its lengths; logs "电话长度有问题" when not. An index beyond the table fits nothing.
  bool validate(const std::string& number, uint64_t idx) const;
  // Whether the national |number| is a mobile number of the device's country (setting "iso")
  // whose calling code is |selectISO|; logs "+86类似的区号不一致" when not.
  bool checkValidWithCurrentISOWithSelectISO(const std::string& number, const std::string& selectISO) const;

 private:
  XDCheckTelephone();
  std::vector<CountryCodeModel> allCountryList_;
};
