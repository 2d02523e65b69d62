// The second currency: built-in table, exchange-rate refresh and the reply reader.
#include "paidcalls/dq_currency.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/log.h"
#include "store/preference.h"
#include "utils/ns_strings.h"

namespace {

// Converts dollar amounts into a second currency without making the caller wait for the network.
// The getters answer from the rate stored in Preference, else from a built-in figure, and send a
// request when the stored date is too old. A good reply is written to Preference under its
// currency code, where later getter calls find it. The request dates live in Preference too, while
// the remembered code and the euro request state live in the one shared object, which the reply
// callbacks also change.
constexpr const char* kTag = "currency";
constexpr auto kRefreshAge = std::chrono::seconds(43200);
constexpr auto kEuroRetryGap = std::chrono::seconds(60);
// About the table's own euro figure, so a first conversion is plausible before a reply has come:
// 10 dollars show as roughly 7.69 euros.
constexpr float kEuroFallback = 0.76934916f;

// Rates stay as text and are parsed when used, so a row holds nothing but pointers to literals.
struct CurrencyRow {
  const char* iso;
  const char* code;
  const char* unitsPerDollar;
  const char* symbol;
};

// Country code, currency code, units per US dollar, symbol. The countries of the rate table but
// "pr", "dm", "vi", "vg" and the rows without a code; "ee" stands twice.
constexpr CurrencyRow kCurrencies[] = {
    {"tw", "NTD", "30.0327357", "$"},
    {"th", "THB", "31.075202", "฿"},
    {"mm", "MMK", "1000", "K"},
    {"sg", "SGD", "1.27169997", "$"},
    {"hk", "HKD", "7.75398167", "$"},
    {"kr", "KRW", "1140.25086", "₩"},
    {"jp", "JPY", "99.8402556", "¥"},
    {"do", "DOP", "41.949828", "$"},
    {"jm", "JMD", "100.877635", "$"},
    {"ca", "CAD", "1.05079987", "$"},
    {"us", "USD", "1", "$"},
    {"cn", "CNY", "6.12718817", "¥"},
    {"br", "BRL", "2.26649955", "R$"},
    {"ar", "ARS", "5.39580961", "$"},
    {"mx", "MXN", "12.9242381", "$"},
    {"cr", "CRC", "500.500501", "₡"},
    {"au", "AUD", "1.10023105", "$"},
    {"at", "EUR", "0.769349131", "€"},
    {"bd", "USD", "1", "$"},
    {"by", "EUR", "0.769349131", "€"},
    {"be", "EUR", "0.769349131", "€"},
    {"bg", "BGN", "1.50199991", "лв"},
    {"cf", "USD", "1", "$"},
    {"co", "COP", "1915.70881", "$"},
    {"ck", "USD", "1", "$"},
    {"cu", "USD", "1", "$"},
    {"dk", "DKK", "5.73950675", "kr"},
    {"eg", "EGP", "7.02878992", "£"},
    {"ee", "EUR", "0.769349131", "€"},
    {"fi", "EUR", "0.769349131", "€"},
    {"fr", "EUR", "0.769349131", "€"},
    {"de", "EUR", "0.769349131", "€"},
    {"gr", "EUR", "0.769349131", "€"},
    {"hu", "HUF", "226.500566", "Ft"},
    {"in", "INR", "60.2119461", "$"},
    {"id", "IDR", "9900.9901", "Rp"},
    {"ir", "USD", "1", "$"},
    {"iq", "USD", "1", "$"},
    {"ie", "EUR", "0.769349131", "€"},
    {"il", "ILS", "3.63410388", "₪"},
    {"it", "EUR", "0.769349131", "€"},
    {"kz", "KZT", "151.998784", "$"},
    {"la", "USD", "1", "$"},
    {"li", "CHF", "0.947400333", "Fr"},
    {"mo", "HKD", "7.75398167", "P"},
    {"my", "MYR", "3.18250387", "RM"},
    {"mt", "USD", "1", "$"},
    {"mn", "USD", "1", "$"},
    {"mc", "EUR", "0.769349131", "€"},
    {"nl", "EUR", "0.769349131", "€"},
    {"nz", "NZD", "1.28584287", "$"},
    {"no", "NOK", "6.11071391", "kr"},
    {"om", "OMR", "0.38499001", "$"},
    {"pk", "PKR", "99.950025", "₨"},
    {"pe", "PEN", "2.78500331", "S/."},
    {"ph", "PHP", "43.3801839", "₱"},
    {"pl", "PLN", "3.30980065", "zł"},
    {"pt", "EUR", "0.769349131", "€"},
    {"ro", "RON", "3.41770508", "L"},
    {"ru", "RUB", "33.1564987", "руб."},
    {"za", "ZAR", "10.087153", "R"},
    {"es", "EUR", "0.769349131", "€"},
    {"sd", "USD", "1", "$"},
    {"se", "SEK", "6.69160404", "kr"},
    {"ch", "CHF", "0.947400333", "Fr"},
    {"ua", "UAH", "8.1530158", "₴"},
    {"gb", "GBP", "0.655093351", "£"},
    {"uz", "UZS", "2092.05021", "лв"},
    {"vn", "VND", "21276.5957", "₫"},
    {"gt", "USD", "1", "$"},
    {"sv", "USD", "1", "$"},
    {"hn", "HNL", "20.3000345", "L"},
    {"ni", "NIO", "24.6099326", "C$"},
    {"pa", "USD", "1", "$"},
    {"ve", "VEF", "2145.92275", "Bs F"},
    {"ec", "USD", "1", "$"},
    {"bo", "BOB", "6.90999046", "Bs."},
    {"py", "PYG", "4524.88688", "₲"},
    {"uy", "UYU", "20.7550694", "$"},
    {"cl", "CLP", "503.524673", "$"},
    {"gy", "USD", "1", "$"},
    {"tr", "TRY", "1.94649854", "₤"},
    {"sy", "USD", "1", "$"},
    {"jo", "JOD", "0.708200251", "$"},
    {"kw", "KWD", "0.28576997", "د.ك"},
    {"sa", "SAR", "3.75030471", "ر.س"},
    {"ye", "YER", "215.053763", "$"},
    {"ae", "AED", "3.67300014", "د.إ"},
    {"ma", "MAD", "8.56069102", "$"},
    {"dz", "DZD", "80.3987779", "$"},
    {"si", "EUR", "0.769349131", "€"},
    {"hr", "HRK", "5.74758889", "kn"},
    {"sb", "USD", "1", "$"},
    {"mk", "MKD", "47.0898474", "ден"},
    {"cs", "EUR", "0.769349131", "€"},
    {"cz", "CZK", "20.0589734", "Kč"},
    {"lt", "LTL", "2.65569687", "$"},
    {"ee", "EUR", "0.769349131", "€"},
    {"md", "MDL", "12.5448478", "L"},
    {"et", "USD", "1", "$"},
    {"sz", "USD", "1", "$"},
    {"ls", "USD", "1", "$"},
    {"ng", "NGN", "160.102466", "₦"},
    {"gm", "USD", "1", "$"},
    {"tn", "TND", "1.66090057", "د.ت"},
    {"kh", "USD", "1", "$"},
    {"pw", "USD", "1", "$"},
    {"mv", "USD", "1", "$"},
    {"np", "NPR", "96.3483958", "₨"},
    {"lu", "EUR", "0.769349131", "€"},
    {"ci", "USD", "1", "$"},
    {"fj", "FJD", "1.87336081", "$"},
    {"lb", "LBP", "1510.57402", "$"},
    {"mg", "USD", "1", "$"},
    {"af", "USD", "1", "$"},
    {"al", "USD", "1", "$"},
    {"ao", "USD", "1", "$"},
    {"am", "USD", "1", "$"},
};

// Takes the first row whose iso equals the setting exactly, so an upper-case "TH" finds nothing.
// The pointer refers to the static table and stays valid; null means no setting or no row, and
// callers supply the dollar defaults.
const CurrencyRow* rowOfUser() {
  const auto iso = Preference::readString("iso");
  if (!iso) return nullptr;
  for (const auto& r : kCurrencies) {
    if (*iso == r.iso) return &r;
  }
  return nullptr;
}

// A missing date counts as old, which makes the first call ask. The limit is inclusive: at exactly
// 43200 seconds the date is old.
bool olderThan(const std::optional<Preference::Date>& last, std::chrono::seconds age) {
  return !last || platform::Clock::current().now() - *last >= age;
}

}  // namespace

// Reply callbacks capture this object by pointer, so it has to live on after the call that sent
// the request; a function-local static does.
DQCurrency& DQCurrency::sharedCurrency() {
  static DQCurrency c;
  return c;
}

// Stored rates and request dates are in Preference and survive this call.
void DQCurrency::resetForTesting() {
  code_.clear();
  requestCode_.clear();
  euroInFlight_ = false;
  euroAskedAt_.reset();
}

std::string DQCurrency::getCurrencyCode() const {
  if (!code_.empty()) return code_;
  const CurrencyRow* r = rowOfUser();
  return r != nullptr ? r->code : "USD";
}

std::string DQCurrency::getCurrencySymbol() const {
  const CurrencyRow* r = rowOfUser();
  return r != nullptr ? r->symbol : "$";
}

// A dollar user leaves before the date check, so no request is sent for a rate that is 1 by
// definition.
float DQCurrency::getCurrencyFromUSD() {
  if (code_.empty()) code_ = getCurrencyCode();
  if (code_ == "USD") return 1.0f;
  if (olderThan(Preference::readDate("LastUpdateCurrency"), kRefreshAge)) {
    // The date marks the request, not the reply, and is written first, so further calls within the
    // 12 hours send nothing more.
    Preference::writeDateWithVal("LastUpdateCurrency", platform::Clock::current().now());
    updateCurrency(code_);
  }
  // Zero stands for "no rate stored", which works because readReply refuses a zero rate. Without a
  // stored rate, a user with iso "th" gets 31.075202 from the table.
  if (const float stored = Preference::readFloat(code_); stored != 0) return stored;
  const CurrencyRow* r = rowOfUser();
  return r != nullptr ? std::strtof(r->unitsPerDollar, nullptr) : 1.0f;
}

float DQCurrency::getEuroCurrency() {
  const float stored = Preference::readFloat("EUR");
  // Both conditions are needed: a fresh date with no stored rate means the last request brought
  // nothing, and the code below may then ask again before 12 hours are over.
  if (!olderThan(Preference::readDate("LastUpdateEuroCurrency"), kRefreshAge) && stored != 0) return stored;
  // The retry gap uses the monotonic clock, so setting the device's clock cannot stretch or skip
  // it. After a failed request at 0 s, a call at 30 s gets the fallback and one at 60 s asks
  // again.
  const auto now = platform::Clock::current().monotonic();
  const bool justAsked = euroAskedAt_ && now - *euroAskedAt_ < kEuroRetryGap;
  if (!euroInFlight_ && !justAsked) {
    Preference::writeDateWithVal("LastUpdateEuroCurrency", platform::Clock::current().now());
    // Set before updateCurrency, which clears the flag itself when no host is configured. The
    // other order would leave it true and block later euro requests.
    euroInFlight_ = true;
    euroAskedAt_ = now;
    updateCurrency("EUR");
  }
  return stored != 0 ? stored : kEuroFallback;
}

void DQCurrency::updateCurrency(const std::string& code) {
  const std::string host = platform::Config::current()->exchangeRateHost();
  const bool euro = code == "EUR";
  if (host.empty()) {
    ZLOGI(kTag) << "no exchange-rate service configured";
    if (euro) euroInFlight_ = false;
    return;
  }
  requestCode_ = code;
  // Shared by the success and failure callbacks, so the euro flag is released whichever way the
  // request ends.
  auto done = [this, euro] {
    if (euro) euroInFlight_ = false;
  };
  HttpTool::getParamsSuccessFailure(
      "http://" + host + "/currency", {{"from", "USD"}, {"to", code}},
      [code, done](const std::string& body) {
        // Runs before the reply is parsed, so a malformed reply also frees the way for the next
        // euro request.
        done();
        const auto rate = readReply(body);
        if (!rate) {
          ZLOGW(kTag) << "malformed exchange-rate reply for " << code;
          return;
        }
        Preference::writeFloatWithVal(code, *rate);
        ZLOGI(kTag) << "Code=" << code << ", " << std::to_string(*rate);
      },
      [done](const HttpError&) { done(); });
}

// The sample reply splits at its commas into {"to":"THB", "rate": 32.5 and "from":"USD"}; the
// middle part yields 32.5. A reply with more or fewer fields is refused.
std::optional<float> DQCurrency::readReply(const std::string& reply) {
  const auto parts = nsstr::componentsSeparatedBy(reply, ",");
  if (parts.size() != 3) return std::nullopt;
  std::string field = parts[1];
  // Spaces go from the first ten characters alone, enough to bring a loosely spaced name to the
  // form tested below: a field reading  "rate" : 32.5 becomes "rate":32.5.
  std::string head = field.substr(0, 10);
  std::erase(head, ' ');
  // The min keeps the start within the field; substr throws when it starts past the end, as it
  // would for a field under ten characters.
  field = head + field.substr(std::min<size_t>(10, field.size()));
  if (!nsstr::hasPrefix(field, "\"rate\"")) return std::nullopt;
  const auto halves = nsstr::componentsSeparatedBy(field, ":");
  if (halves.size() != 2) return std::nullopt;
  const char* text = halves[1].c_str();
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // When end equals text, strtod found no number. The finite test is needed because strtod also
  // accepts "nan" and "inf", and NaN would pass both range comparisons.
  if (end == text || !std::isfinite(value) || value <= 0 || value >= 1e7) return std::nullopt;
  return static_cast<float>(value);
}

// For a dollar user, 2 dollars become 2 × 0.76934916, about 1.54 euros, until a received rate
// replaces the fallback.
SecondCurrency secondCurrencyOf(float dollars) {
  DQCurrency& c = DQCurrency::sharedCurrency();
  if (c.getCurrencyCode() == "USD") return {"EUR", "€", double(dollars) * double(c.getEuroCurrency())};
  return {c.getCurrencyCode(), c.getCurrencySymbol(), double(dollars) * double(c.getCurrencyFromUSD())};
}
