// Rules A and B of the dial pads over any text: no crash, no read past the end, and the dialled
// number is always the code in force followed by the label (less one doubled "1").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "paidcalls/dialled_number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DialPadNumber keyed;
  keyed.setCountryRow(15);
  keyed.numLabel = text;
  keyed.applyKeyedNumber();
  DialPadNumber picked;
  picked.setCountryRow(15);
  picked.applyPickedNumber(text);
  for (const DialPadNumber* pad : {&keyed, &picked}) {
    const std::string whole = pad->prefixNum + pad->numLabel;
    const std::string dialled = pad->dialledNumber();
    if (dialled != whole && !(whole.rfind("+11", 0) == 0 && dialled == "+" + whole.substr(2))) std::abort();
    if (pad->numLabel.size() > text.size() + 1) std::abort();
  }
  return 0;
}
