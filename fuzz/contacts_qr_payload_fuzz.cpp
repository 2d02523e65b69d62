// A scanned code's text fed any bytes: the add-friend text comes back only as UTF-8, the user
// index only in 1…4999999, a web link's host only for http(s) links; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "contacts/characters.h"
#include "contacts/qr_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto plain = QRCodeViewController::encodeIDXEncode(text, false)) {
    if (Characters::utf8OrReplacement(*plain) != *plain) std::abort();
    if (auto idx = ScanViewController::friendIndexOf(*plain); idx && (*idx < 1 || *idx > 4999999)) std::abort();
    // What decodes, encodes back to a payload that decodes to the same text.
    if (QRCodeViewController::encodeIDXEncode(*QRCodeViewController::encodeIDXEncode(*plain, true), false) != plain &&
        plain->size() * 4 / 3 < 4000)
      std::abort();
  }
  if (auto host = ScanViewController::hostOfLink(text)) {
    if (host->empty() || text.size() > ScanViewController::kMaxLinkLength) std::abort();
    if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0) std::abort();
  }
  return 0;
}
