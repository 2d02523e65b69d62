// The mobile-number check.
#include "account/xd_check_telephone.h"

#include "platform/log.h"
#include "store/preference.h"
#include "utils/ns_strings.h"

namespace {
constexpr const char* kTag = "checkphone";
}

XDCheckTelephone& XDCheckTelephone::shareCheckTelephone() {
  static XDCheckTelephone checker;  // initialised once, even when first calls race
  return checker;
}

XDCheckTelephone::XDCheckTelephone() : allCountryList_(getCountryCodeList()) {}

std::vector<CountryCodeModel> XDCheckTelephone::getCountryCodeList() { return mobileCountryCodeTable(); }

// The comparison is case-sensitive, and with duplicate codes the earliest row wins.
int64_t XDCheckTelephone::getCountryCodeIndex(const std::optional<std::string>& iso) const {
  if (!iso || iso->empty()) return kMobileFallbackRow;
  for (size_t i = 0; i < allCountryList_.size(); ++i) {
    if (allCountryList_[i].m_isoCountryCode == *iso) return static_cast<int64_t>(i);
  }
  return kMobileFallbackRow;
}

// Beginnings and lengths are "|"-separated lists, and any beginning may pair with any length. For
// a row with beginnings "8613|8615" and length "13", "8613800000000" fits; one digit fewer does
// not. The calling code counts towards the length.
bool XDCheckTelephone::validate(const std::string& number, uint64_t idx) const {
  if (idx < allCountryList_.size()) {
    const CountryCodeModel& row = allCountryList_[idx];
    const size_t length = nsstr::utf16Length(number);
    for (const auto& beginning : nsstr::componentsSeparatedBy(row.m_beginning, "|")) {
      if (!nsstr::hasPrefix(number, beginning)) continue;
      for (const auto& l : nsstr::componentsSeparatedBy(row.m_length, "|")) {
        if (static_cast<int64_t>(length) == nsstr::intValue(l)) return true;
      }
    }
  }
  ZLOGI(kTag) << "电话长度有问题";
  return false;
}

bool XDCheckTelephone::checkValidWithCurrentISOWithSelectISO(const std::string& number,
                                                             const std::string& selectISO) const {
  const int64_t idx = getCountryCodeIndex(Preference::readString("iso"));
  std::string national = number;
  // Drops a single trunk zero: "013800000000" becomes "13800000000". A number starting with "00"
  // is left alone.
  if (nsstr::hasPrefix(national, "0") && !nsstr::hasPrefix(national, "00")) national.erase(0, 1);
  // Not range-checked, so the table must reach the fallback row.
  const CountryCodeModel& row = allCountryList_[static_cast<size_t>(idx)];
  // The chosen calling code must equal the device country's own, even if the number would be valid
  // elsewhere.
  if (row.m_countrycode == selectISO && validate(row.m_countrycode + national, static_cast<uint64_t>(idx))) return true;
  ZLOGI(kTag) << "+86类似的区号不一致";
  return false;
}
