// The keyed number of the dialer board and the tablet pad.
#include "paidcalls/keyed_number.h"

#include <cmath>

#include "paidcalls/paid_call_flow.h"
#include "platform/config.h"
#include "service/address_book.h"
#include "store/preference.h"
#include "utils/dq_telephony.h"

bool KeyedNumber::key(const std::string& character) {
  if (text.size() > kMaxLength - 1) return false;
  // The fields are public, so the cursor may have been left outside the text; inserting past the
  // end would throw.
  if (cursor < 0 || cursor > static_cast<int>(text.size())) toEnd();
  text.insert(static_cast<size_t>(cursor), character);
  cursor += static_cast<int>(character.size());
  return true;
}

bool KeyedNumber::erase() {
  if (text.empty() || cursor <= 0) return false;
  // A cursor beyond the end is handled as the end, and toEnd() puts it right.
  if (cursor >= static_cast<int>(text.size())) {
    text.pop_back();
    toEnd();
    return false;
  }
  text.erase(static_cast<size_t>(cursor - 1), 1);
  --cursor;
  // With "123" and the cursor at 1, the "1" goes and the cursor is set back to 1, now behind the
  // "2". The end case was handled above, so at least one character is left and 1 is a valid place.
  if (cursor <= 0) {
    cursor = 1;
    return true;
  }
  return false;
}

bool KeyedNumber::plus() {
  if (!text.empty() && text[0] == '+') return false;
  text = "+" + text;
  return true;
}

void KeyedNumber::clear() {
  text.clear();
  cursor = 0;
}

void KeyedNumber::setText(std::string t) {
  text = std::move(t);
  toEnd();
}

// The characters are taken as equally wide. Five characters 100 wide ending at 270 give w = 20; a
// tap at 215 gives e = 2, so the cursor becomes 3 and the bar stands at 229.5. The early returns
// keep the cursor at the end, with the bar at 269.
double KeyedNumber::tapAt(double x, double rightEdge, double numberWidth) {
  toEnd();
  if (text.empty()) return rightEdge - 1;
  const double w = numberWidth / static_cast<double>(text.size());
  if (w <= 0 || x < rightEdge - numberWidth || x > rightEdge - w) return rightEdge - 1;
  const int e = static_cast<int>(std::floor((rightEdge - x) / w));
  cursor = static_cast<int>(text.size()) - e;
  return rightEdge - w * e - 0.5;
}

bool keyedCallAllowed(const std::string& number) {
  if (number.size() < 6 || number.size() > KeyedNumber::kMaxLength || number[0] == '*') return false;
  // Written before the refusal is looked up, so the setting is cleared even when the call is then
  // refused.
  Preference::writeBoolWithVal("incomingChatroom", false);
  const PaidCallRefusal refusal = paidCallRefusal();
  if (refusal == PaidCallRefusal::None) return true;
  showRefusalPopup(refusalMessageKey(refusal));
  return false;
}

std::string internationalFormOfCurrentCountry(const std::string& number) {
  auto& t = DQTelephony::sharedTelephony();
  // There is no failure result: a number that does not pass the first check takes the fixed-line
  // form.
  return t.validWithCurrentISO(number) ? t.addPrefix(number) : t.addLandLinePrefix(number);
}

std::string callDisplayName(const std::optional<std::string>& name, const std::string& dialled) {
  if (!name || name->empty() || *name == dialled) return dialled;
  return *name + "\n" + dialled;
}

std::optional<std::string> addressBookNameUnlessDemo(const std::string& dialled) {
  if (Preference::readString("myUsername").value_or("") == platform::Config::current()->demoAccountName())
    return std::nullopt;
  return AddressBook::getContactName(dialled);
}

std::string cutBeforeParenthesis(const std::string& text) {
  const size_t open = text.find('(');
  // The test for 3 also keeps the unsigned subtraction below from wrapping. "abcdef(g" gives
  // "abc", while "ab(c" comes back whole.
  if (open == std::string::npos || open < 3) return text;
  return text.substr(0, open - 3);
}
