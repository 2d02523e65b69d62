// The telephone number tables and the telephony facts of the device.
#include "utils/dq_telephony.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>

#include "platform/log.h"
#include "utils/ns_strings.h"

namespace {

constexpr const char* kTag = "telephony";

// One country's number rules. Beginnings and lengths are alternatives split by "|", and a length
// counts the leading "+": "+886912345678" has 13 characters and fits the mobile columns of the
// "tw" row.
struct TelephonyRow {
  const char* iso;
  const char* nameKey;
  const char* code;
  const char* mobileBeginnings;
  const char* mobileLengths;
  const char* fixedBeginnings;
  const char* fixedLengths;
};

// The order is part of the contract: indexes are stored, compared and index-aligned with the
// rate table. Repeated rows ("ee", the "vi"/"vg" beginnings) are kept as they are.
constexpr TelephonyRow kRows[DQTelephony::kRowCount] = {
    {"tw", "TAIWAN", "+886", "+8869", "13", "+886", "13|12"},  // 0
    {"th", "THAILAND", "+66", "+668", "12", "+66", "11"},  // 1
    {"mm", "MYANMAR", "+95", "+959", "11|12|13", "+95", "11|12|10|9"},  // 2
    {"sg", "SINGAPORE", "+65", "+658|+659", "11", "+65", "11"},  // 3
    {"hk", "HONG KONG", "+852", "+8525|+8526|+8529", "12", "+852", "12"},  // 4
    {"kr", "KOREA", "+82", "+821", "13", "+82", "11|12"},  // 5
    {"jp", "JAPAN", "+81", "+8180|+8190", "13", "+81", "12"},  // 6
    {"pr", "PUERTO RICO", "+1", "+1787|+1939", "12", "+1787|+1939", "12"},  // 7
    {"dm", "DOMINICA", "+1", "+1767", "12", "+1767", "12"},  // 8
    {"vi", "VIRGIN ISLANDS", "+1", "+1340", "12", "+1340", "12"},  // 9
    {"vg", "VIRGIN ISLANDS", "+1", "+1340", "12", "+1340", "12"},  // 10
    {"do", "DOMINICA", "+1", "+1809|+1829|+1849", "12", "+1809|+1829|+1849", "12"},  // 11
    {"jm", "JAMAICA", "+1", "+1876", "12", "+1876", "12"},  // 12
    {"ca", "CANADA", "+1", "+1778|+1587|+1236|+1450|+1431|+1438|+1437|+1819|+1418|+1416|+1780|+1807|+1902|+1403|+1250|+1289|+1226|+1905|+1604|+1514|+1204|+1506|+1365|+1873|+1709|+1867|+1306|+1647|+1905|+1343|+1306|+1705|+1519|+1613|+1639|+1249|+1581", "12", "+1778|+1587|+1236|+1450|+1431|+1438|+1437|+1819|+1418|+1416|+1780|+1807|+1902|+1403|+1250|+1289|+1226|+1905|+1604|+1514|+1204|+1506|+1365|+1873|+1709|+1867|+1306|+1647|+1905|+1343|+1306|+1705|+1519|+1613|+1639|+1249|+1581", "12"},  // 13
    {"us", "US", "+1", "+1", "12", "+1", "12"},  // 14
    {"cn", "CHINA", "+86", "+861", "14", "+86", "14|13|11|12"},  // 15
    {"br", "BRAZIL", "+55", "+55", "13|14", "+55", "13|14"},  // 16
    {"ar", "ARGENTINA", "+54", "+549", "14", "+54", "13"},  // 17
    {"mx", "MEXICO", "+52", "+521", "14", "+52", "13"},  // 18
    {"cr", "COSTA RICA", "+506", "+5068", "12", "+506", "12"},  // 19
    {"au", "AUSTRALIA", "+61", "+61", "12", "+61", "12"},  // 20
    {"at", "AUSTRIA", "+43", "+436", "13", "+43", "11"},  // 21
    {"bd", "BANGLADESH", "+880", "+8801", "14", "+880", "11|12|13|14"},  // 22
    {"by", "BELARUS", "+375", "+37525|+37529|+37533|+37544", "13", "+375", "13"},  // 23
    {"be", "BELGIUM", "+32", "+324", "12", "+32", "11"},  // 24
    {"bg", "BULGARIA", "+359", "+35987|+35988|+35989|+35998", "13", "+359", "11|12"},  // 25
    {"cf", "CENTRAL AFRICAN", "+236", "+2367", "12", "+236", "12"},  // 26
    {"co", "COLOMBIA", "+57", "+573", "13", "+57", "11"},  // 27
    {"ck", "COOK ISLANDS", "+682", "+6825|+6827", "9", "+682", "9"},  // 28
    {"cu", "CUBA", "+53", "+535", "11", "+53", "11|10|9"},  // 29
    {"dk", "DENMARK", "+45", "+4540", "11", "+45", "11"},  // 30
    {"eg", "EGYPT", "+20", "+201", "12|13", "+20", "12|11"},  // 31
    {"ee", "ESTONIA", "+372", "+3725|+3728", "12", "+372", "11"},  // 32
    {"fi", "FINLAND", "+358", "+3584|+35850", "13", "+358", "13|14"},  // 33
    {"fr", "FRANCE", "+33", "+336", "12", "+33", "12"},  // 34
    {"de", "GERMANY", "+49", "+491", "13|14", "+49", "13|14|15|16"},  // 35
    {"gr", "GREECE", "+30", "+306", "13", "+30", "13"},  // 36
    {"hu", "HUNGARY", "+36", "+3620|+3630|+3670", "12", "+36", "11"},  // 37
    {"in", "INDIA", "+91", "+919", "13", "+91", "13"},  // 38
    {"id", "INDONESIA", "+62", "+628", "12|13", "+62", "12|13|10|11|14"},  // 39
    {"ir", "IRAN", "+98", "+989", "13", "+98", "13"},  // 40
    {"iq", "IRAQ", "+964", "+9647", "14", "+964", "12|13"},  // 41
    {"ie", "IRELAND", "+353", "+3538", "13", "+353", "13"},  // 42
    {"il", "ISRAEL", "+972", "+9725", "13", "+972", "12"},  // 43
    {"it", "ITALY", "+39", "+393", "13", "+39", "13|9|10|11|12"},  // 44
    {"kz", "KAZAKHSTAN", "+7", "+76", "12", "+7", "12"},  // 45
    {"la", "LAO", "+856", "+85620", "14", "+856", "14"},  // 46
    {"li", "LIECHTENSTEIN", "+423", "+4237", "11", "+423", "11"},  // 47
    {"mo", "MACAU", "+853", "+8536", "12", "+853", "12"},  // 48
    {"my", "MALAYSIA", "+60", "+601", "12|13", "+60", "12|13"},  // 49
    {"mt", "MALTA", "+356", "+35679|+35699", "12", "+356", "12"},  // 50
    {"mn", "MONGOLIA", "+976", "+9765|+9768|+9769", "12", "+976", "11|12"},  // 51
    {"mc", "MONACO", "+377", "+3774|+3776", "12", "+377", "12"},  // 52
    {"nl", "NETHERLANDS", "+31", "+316", "12", "+31", "12"},  // 53
    {"nz", "NEW ZEALAND", "+64", "+642", "11|13", "+64", "11"},  // 54
    {"no", "NORWAY", "+47", "+474|+479", "11", "+47", "11"},  // 55
    {"om", "OMAN", "+968", "+9689", "12", "+968", "12"},  // 56
    {"pk", "PAKISTAN", "+92", "+923", "13", "+92", "13|12"},  // 57
    {"pe", "PERU", "+51", "+519", "12", "+51", "11"},  // 58
    {"ph", "PHILIPPINES", "+63", "+639", "13|12", "+63", "11|12"},  // 59
    {"pl", "POLAND", "+48", "+48", "12", "+48", "12"},  // 60
    {"pt", "PORTUGAL", "+351", "+3519", "13", "+351", "13"},  // 61
    {"ro", "ROMANIA", "+40", "+407", "12", "+40", "12"},  // 62
    {"ru", "RUSSIAN FEDERATION", "+7", "+79|+75", "12", "+7", "12"},  // 63
    {"za", "SOUTH AFRICA", "+27", "+277|+278", "12", "+27", "12"},  // 64
    {"es", "SPAIN", "+34", "+346", "12", "+34", "12"},  // 65
    {"sd", "SUDAN", "+249", "+2499", "13", "+249", "13"},  // 66
    {"se", "SWEDEN", "+46", "+467", "12", "+46", "12|11|10"},  // 67
    {"ch", "SWITZERLAND", "+41", "+417", "12", "+41", "12"},  // 68
    {"ua", "UKRAINE", "+380", "+380", "13", "+380", "13"},  // 69
    {"gb", "UNITED KINGDOM", "+44", "+447", "13", "+44", "13"},  // 70
    {"uz", "UZBEKISTAN", "+998", "+9989", "13", "+998", "13"},  // 71
    {"vn", "VIETNAM", "+84", "+849|+841", "12", "+84", "9|10|11|12|13"},  // 72
    {"gt", "GUATEMALA", "+502", "+5024|+5025", "12", "+502", "12"},  // 73
    {"sv", "EL SALVADOR", "+503", "+5037", "12", "+5032", "11"},  // 74
    {"hn", "HONDURAS", "+504", "+5043|+5047|+5048|+5049", "12", "+5042", "12"},  // 75
    {"ni", "NICARAHURA", "+505", "+5058", "12", "+5052", "12"},  // 76
    {"pa", "PANAMA", "+507", "+507", "12", "+507", "11"},  // 77
    {"ve", "VENEZUELA", "+58", "+584", "13", "+58", "13"},  // 78
    {"ec", "ECUADOR", "+593", "+5939|+5938", "12", "+593", "12"},  // 79
    {"bo", "BOLIVIA", "+591", "+5917", "12", "+591", "12"},  // 80
    {"py", "PARAGUAY", "+595", "+5959", "13", "+595", "13|12"},  // 81
    {"uy", "URUGUAY", "+598", "+5989", "12", "+598", "12"},  // 82
    {"cl", "CHILE", "+56", "+569", "12", "+56", "12|11"},  // 83
    {"gy", "GUYANA", "+592", "+5926", "11", "+592", "11"},  // 84
    {"tr", "TURKEY", "+90", "+905", "13", "+90", "13"},  // 85
    {"sy", "SYRIA", "+963", "+9639", "13", "+963", "13|12"},  // 86
    {"jo", "JORDAN", "+962", "+9627", "13", "+962", "12"},  // 87
    {"kw", "KUWAIT", "+965", "+9655|+9656|+9659", "12", "+965", "12"},  // 88
    {"sa", "SAUDI ARABIA", "+966", "+9665", "13", "+966", "12|13"},  // 89
    {"ye", "YEMEN", "+967", "+9677", "13", "+967", "12|11"},  // 90
    {"ae", "U.A.E.", "+971", "+9715", "13", "+971", "12"},  // 91
    {"ma", "MOROCCO", "+212", "+2126", "13", "+212", "13"},  // 92
    {"dz", "ALGERIA", "+213", "+21355|+21366|+21369|+21377|+21379", "13", "+213", "12"},  // 93
    {"si", "SLOVENIA", "+386", "+386", "12", "+386", "12"},  // 94
    {"hr", "CROATIA", "+385", "+3859", "13", "+385", "12"},  // 95
    {"sb", "SOLOMON ISLANDS", "+677", "+6777|+67778", "11", "+677", "9"},  // 96
    {"mk", "MACEDONIA", "+389", "+38970", "12", "+389", "12"},  // 97
    {"cs", "SERBIA AND MONTENEGRO", "+381", "+3816", "12|13", "+381", "12|13"},  // 98
    {"cz", "CZECH REPUBLIC", "+420", "+4206|+4207", "13", "+420", "13"},  // 99
    {"lt", "LITHUANIA", "+370", "+3706", "12", "+370", "12"},  // 100
    {"ee", "ESTONIA", "+372", "+3725|+3728", "12", "+372", "11"},  // 101
    {"md", "MOLDOVA", "+373", "+3736|+3737", "12", "+373", "12"},  // 102
    {"et", "ETHIOPIA", "+251", "+25191", "13", "+251", "13"},  // 103
    {"sz", "SWAZILAND", "+268", "+2687", "12", "+268", "11"},  // 104
    {"ls", "LESOTHO", "+266", "+2665|+2666", "12", "+266", "12"},  // 105
    {"ng", "NIGERIA", "+234", "+23470|+23480|+23481", "14", "+234", "11|12"},  // 106
    {"gm", "GAMBIA", "+220", "+2207|+2209", "11", "+220", "11"},  // 107
    {"tn", "TUNISIA", "+216", "+2169|+2162", "12", "+2167", "12"},  // 108
    {"kh", "CAMBODIA", "+855", "+855", "12|13", "+855", "12|13"},  // 109
    {"pw", "PALAU", "+680", "+680", "11", "+680", "11"},  // 110
    {"mv", "MALDIVES", "+960", "+9607|+9609", "11", "+960", "11"},  // 111
    {"np", "NEPAL", "+977", "+97798", "14", "+977", "12"},  // 112
    {"lu", "LUXEMBOURG", "+352", "+3526", "13", "+352", "13|14|12|15|11"},  // 113
    {"ci", "COTE D\'IVOIRE", "+225", "+2250|+2254|+2256", "12", "+225", "12"},  // 114
    {"fj", "FIJI", "+679", "+6799|+6797", "11", "+679", "11"},  // 115
    {"lb", "LEBANON", "+961", "+9613|+9617", "11|12", "+961", "11"},  // 116
    {"mg", "MADAGASCAR", "+261", "+2613", "13", "+261", "13"},  // 117
    {"af", "AFGHANISTA", "+93", "+937", "12", "+93", "12"},  // 118
    {"al", "ALBANIA", "+355", "+3556", "13", "+355", "12"},  // 119
    {"ao", "ANGOLA", "+244", "+2449", "13", "+2442", "13"},  // 120
    {"am", "ARMENIA", "+374", "+3749", "12", "+374", "12"},  // 121
    {"bh", "BAHRAIN", "+973", "+9733", "12", "+973", "12"},  // 122
    {"sr", "SURINAME", "+597", "+5976|+5977|+5978", "11", "+597", "10"},  // 123
    {"az", "AZERBAIJAN", "+994", "+994", "13", "+994", "13"},  // 124
    {"qa", "QATAR", "+974", "+97433|+97455|+97466|+97477", "12", "+974", "12"},  // 125
    {"gh", "GHANA", "+233", "+2332|+2335", "13", "+2333", "13"},  // 126
    {"mu", "MAURITIUS", "+230", "+230", "11", "+230", "11"},  // 127
    {"lv", "LATVIA", "+371", "+3712", "12", "+3716", "13"},  // 128
    {"ge", "GEORGIA", "+995", "+9955|+9957", "13", "+9953|+9954", "13"},  // 129
    {"pg", "PAPUA NEW GUINEA", "+675", "+6757", "12", "+6753|+6755|+6759", "11"},  // 130
    {"lk", "SRI LANKA", "+94", "+947", "12", "+94", "12"},  // 131
};

// Atomic, so the device questions below need no lock.
std::atomic<bool> g_phone{true};
// Covers the four hooks below as well as g_iso. The mutex is not recursive, so code here copies a
// hook while holding it, lets go, and only then calls the copy; a hook that calls back into this
// class would otherwise block on itself.
std::mutex g_mu;
std::string g_iso;  // guarded by g_mu
// The hooks are empty until their setters run, so each use tests its copy before calling it.
std::function<std::string()> g_radio;
std::function<void(const std::string&, int64_t)> g_writer;
std::function<std::optional<std::string>(const std::string&)> g_reader;
std::function<std::string(const std::string&)> g_localizer;

// Takes g_mu itself, so a caller must not already hold it. Without a reader the result is nullopt,
// the same as for a setting the reader doesn't have, and callers supply their own default.
std::optional<std::string> readSetting(const std::string& key) {
  std::function<std::optional<std::string>(const std::string&)> reader;
  {
    std::lock_guard lock(g_mu);
    reader = g_reader;
  }
  return reader ? reader(key) : std::nullopt;
}

std::string lowerCased(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char may hold for bytes outside ASCII.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Guards kRows against indexes handed in from outside; it has to be tested before the row is read.
bool inTable(int idx) { return idx >= 0 && idx < DQTelephony::kRowCount; }

// Whether |number| begins with one of |beginnings| and is one of |lengths| characters long.
bool fits(const std::string& number, std::string_view beginnings, std::string_view lengths) {
  const auto length = static_cast<int64_t>(nsstr::utf16Length(number));
  // Beginnings and lengths are not paired: a number fits when it has one of the beginnings
  // together with one of the lengths. For "+8180|+8190" with "13", "+819012345678" fails the first
  // beginning, passes the second and fits with its 13 characters.
  for (const auto& beginning : nsstr::componentsSeparatedBy(beginnings, "|")) {
    if (!nsstr::hasPrefix(number, beginning)) continue;
    for (const auto& l : nsstr::componentsSeparatedBy(lengths, "|")) {
      if (length == nsstr::longLongValue(l)) return true;
    }
  }
  return false;
}

// Copies the rows in table order, so an index into the result is also an index into kRows. The
// flag picks the mobile or the fixed-line columns; country and calling code are the same in both.
std::vector<CountryCodeModel> buildModels(bool mobile) {
  std::vector<CountryCodeModel> out;
  out.reserve(DQTelephony::kRowCount);
  for (const auto& r : kRows) {
    out.push_back({r.iso, mobile ? r.mobileBeginnings : r.fixedBeginnings, mobile ? r.mobileLengths : r.fixedLengths, r.code});
  }
  return out;
}

const std::vector<CountryCodeModel>& mobileModels() {
  // Built on the first call and kept until the program ends. The language makes this
  // initialisation happen once even when threads race for it, and the list is const, so reading it
  // needs no lock.
  static const std::vector<CountryCodeModel> models = buildModels(true);
  return models;
}
const std::vector<CountryCodeModel>& fixedModels() {
  static const std::vector<CountryCodeModel> models = buildModels(false);
  return models;
}

// Flattens each model to four texts whose positions carry the meaning: 0 the country, 1 the
// beginnings, 2 the lengths, 3 the calling code.
std::vector<std::array<std::string, 4>> rowsOf(const std::vector<CountryCodeModel>& models) {
  std::vector<std::array<std::string, 4>> out;
  out.reserve(models.size());
  for (const auto& m : models) out.push_back({m.m_isoCountryCode, m.m_beginning, m.m_length, m.m_countrycode});
  return out;
}

std::string plusAnd(std::string_view rest) {
  std::string out;
  out.reserve(rest.size() + 1);
  out.push_back('+');
  out.append(rest);
  return out;
}

// A plain scan: a regular expression compiled on every number made the whole address-book match
// cost many times the reading of the server's reply.
bool onlyDigitsAndPlus(const std::string& text) {
  // Empty text is refused explicitly, since all_of is true for an empty range. A "+" passes at any
  // position.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '+'; });
}

// The steps both prefixing rules share after the trunk "0": international forms typed with "00"
// or "011", and the short local numbers completed with the user's own area code. Empty when none
// applies.
std::optional<std::string> internationalOrLocal(const std::string& text, const std::string& iso,
                                                bool (*check)(const std::string&)) {
  // A byte count, which equals the number of characters here because both callers let only digits
  // and "+" through.
  const size_t n = text.size();
  // "00886912345678" becomes "+886912345678". The candidate is returned only if check accepts it;
  // otherwise the text goes on to the next rule unchanged.
  if (nsstr::hasPrefix(text, "00") && n >= 12) {
    std::string candidate = plusAnd(std::string_view(text).substr(2));
    if (check(candidate)) return candidate;
  }
  // Same idea with three characters dropped: "011886912345678" also becomes "+886912345678".
  if (nsstr::hasPrefix(text, "011") && n >= 12) {
    std::string candidate = plusAnd(std::string_view(text).substr(3));
    if (check(candidate)) return candidate;
  }
  // For these two countries one more digit after "00" is dropped. "002886912345678" is first tried
  // above as "+2886912345678", and here as "+886912345678". This comes second so that a plain "00"
  // number isn't cut by a digit too many.
  if (nsstr::hasPrefix(text, "00") && (iso == "tw" || iso == "id") && n >= 14) {
    std::string candidate = plusAnd(std::string_view(text).substr(3));
    if (check(candidate)) return candidate;
  }
  const bool northAmerica = iso == "us" || iso == "ca" || iso == "pr" || iso == "do" || iso == "dm";
  // The first five characters of the user's own number are the calling code and the area code.
  // With "+14165550000" as own number, "5551234" becomes "+14165551234"; with "+55" the five
  // characters hold a two-digit area code. The result is not passed to check, and an own number
  // that is absent or from elsewhere leads to nullopt.
  if ((n == 7 && northAmerica) || (n == 8 && iso == "br")) {
    const std::string own = readSetting("myUsername").value_or("");
    if (nsstr::hasPrefix(own, northAmerica ? "+1" : "+55")) return own.substr(0, 5) + text;
  }
  return std::nullopt;
}

// A function pointer carries no default arguments, so these two wrappers give internationalOrLocal
// a check that takes the number alone and leaves the row to the default.
bool validateMobileRow0(const std::string& n) { return DQTelephony::validate(n); }
bool validateFixedRow0(const std::string& n) { return DQTelephony::validateLandLine(n); }

// True for "0912345678" but not for "00886912345678" or "011886912345678", whose zeros belong to
// an international form and must still be there when internationalOrLocal looks for them.
bool startsWithTrunkZero(const std::string& text) {
  return nsstr::hasPrefix(text, "0") && !nsstr::hasPrefix(text, "00") && !nsstr::hasPrefix(text, "011");
}

}  // namespace

// Gives the country a value before the first use through sharedTelephony. A setting reader
// installed later is not consulted by this step, so the country then stays "cn" until updateISO or
// setIsoCountryCode is called.
DQTelephony::DQTelephony() { TelephonyInit(); }

DQTelephony& DQTelephony::sharedTelephony() {
  static DQTelephony t;
  return t;
}

bool DQTelephony::isPhone() { return g_phone.load(); }
bool DQTelephony::isPadEx() { return !g_phone.load(); }
bool DQTelephony::isPod() { return false; }
void DQTelephony::setIsPhone(bool phone) { g_phone.store(phone); }

void DQTelephony::TelephonyInit() {
  // A country that is already set is kept, even when another object is constructed later;
  // updateISO is the way to replace it from the settings.
  if (!getISO().empty()) return;
  const std::string iso = lowerCased(readSetting("iso").value_or("cn"));
  setIsoCountryCode(iso);
  ZLOGI(kTag) << "NO SIM card, the ISO from GEO of network " << iso;
}

// Overwrites whatever country is set. "cn" stands in only for an absent setting; one that is
// present but empty leaves the country empty, and getCountryIndex then uses the fallback row.
void DQTelephony::updateISO() { setIsoCountryCode(readSetting("iso").value_or("cn")); }

// Returns a copy, because a reference to g_iso could be read after the lock is gone while another
// thread replaces it.
std::string DQTelephony::getISO() const {
  std::lock_guard lock(g_mu);
  return g_iso;
}
void DQTelephony::setIsoCountryCode(std::string iso) {
  // Look-ups compare with the lower-case codes of kRows exactly, so "TW" must be stored as "tw" to
  // be found. The conversion is done before taking the lock to keep the locked part short.
  iso = lowerCased(std::move(iso));
  std::lock_guard lock(g_mu);
  g_iso = std::move(iso);
}
bool DQTelephony::SIMisPresent() const { return !getISO().empty(); }
void DQTelephony::QuerySIM() const {}

std::vector<std::array<std::string, 4>> DQTelephony::countryCodeList() { return rowsOf(mobileModels()); }
std::vector<std::array<std::string, 4>> DQTelephony::countryLineLandList() { return rowsOf(fixedModels()); }
std::vector<CountryCodeModel> DQTelephony::getCountryCodeList() { return mobileModels(); }
// Hands out the shared list itself without copying, unlike the list functions around it; the
// reference stays valid for the rest of the program.
const std::vector<CountryCodeModel>& DQTelephony::countryCodeModels() { return mobileModels(); }
std::vector<CountryCodeModel> DQTelephony::getCountryLineLandList() { return fixedModels(); }

// Gives the untranslated keys, one per row and in row order. The repeated "ESTONIA" stays in, so a
// position in this list can be used as a row index.
std::vector<std::string> DQTelephony::getCountryKeyList() {
  std::vector<std::string> out;
  out.reserve(kRowCount);
  for (const auto& r : kRows) out.emplace_back(r.nameKey);
  return out;
}

// The comparison is exact, so callers pass lower case; "TW" ends at the fallback row. The first
// match wins: "ee" gives 32 and not its repeat at 101.
int DQTelephony::getCountryCodeIndex(const std::optional<std::string>& iso) {
  if (!iso || iso->empty()) return kFallbackRow;
  for (int i = 0; i < kRowCount; ++i) {
    if (*iso == kRows[i].iso) return i;
  }
  return kFallbackRow;
}

// Callers below index kRows with the result without testing it, so kFallbackRow has to remain a
// valid row.
int DQTelephony::getCountryIndex() const {
  const std::string iso = getISO();
  return iso.empty() ? kFallbackRow : getCountryCodeIndex(iso);
}

// Works on the calling code alone, so among countries sharing one the earliest row is returned:
// any "+1" number gives row 7 and any "+7" number row 45. The "+" must be present, as each code in
// the table starts with it.
int DQTelephony::getCountryIndex(const std::string& number) {
  for (int i = 0; i < kRowCount; ++i) {
    if (nsstr::hasPrefix(number, kRows[i].code)) return i;
  }
  return kFallbackRow;
}

bool DQTelephony::validate(const std::string& number, int idx) {
  // The range test comes first and short-circuits, so a bad index gives false instead of reading
  // outside the table.
  return inTable(idx) && fits(number, kRows[idx].mobileBeginnings, kRows[idx].mobileLengths);
}

// Same test on the fixed-line columns, which are often wider. "+886212345678" fits here for row 0
// by "+886" and 13 characters, but fails validate, which wants "+8869".
bool DQTelephony::validateLandLine(const std::string& number, int idx) {
  return inTable(idx) && fits(number, kRows[idx].fixedBeginnings, kRows[idx].fixedLengths);
}

bool DQTelephony::validWithCurrentISO(const std::optional<std::string>& number) const {
  if (!number || nsstr::utf16Length(*number) < 7) return false;
  const int idx = getCountryIndex();
  std::string n = *number;
  // Drops a single leading zero, as in "0912345678", but leaves "00" forms as they are.
  if (nsstr::hasPrefix(n, "0") && !nsstr::hasPrefix(n, "00")) n.erase(0, 1);
  // Tries the number as written, then with the country's code, then with only "+" in front. With
  // "tw" set, "912345678" fails the first and passes the second as "+886912345678"; "886912345678"
  // passes the third.
  return validate(n, idx) || validate(kRows[idx].code + n, idx) || validate(plusAnd(n), idx);
}

// Tries one reading of the number after another and returns the first that validates, so the order
// of the steps decides what an ambiguous number becomes.
std::string DQTelephony::addPrefix(const std::string& number) const {
  // Numbers that already start with "+" and texts with other characters, such as spaces or
  // letters, come back untouched.
  if (number.empty() || !onlyDigitsAndPlus(number) || number[0] == '+') return number;
  std::string text = number;
  if (startsWithTrunkZero(text)) {
    // The zero may stand before a full international number: "0886912345678" is tried as
    // "+886912345678" before the zero is dropped for good.
    std::string candidate = plusAnd(std::string_view(text).substr(1));
    if (validate(candidate)) return candidate;
    text.erase(0, 1);
  }
  const std::string iso = getISO();
  // Has to come before the calling code is added, or a number typed with "00" would get the user's
  // own code in front of its zeros.
  if (auto done = internationalOrLocal(text, iso, validateMobileRow0)) return *done;
  const int idx = getCountryIndex();
  // With "cn" set, "13812345678" becomes "+8613812345678", which has the beginning "+861" and the
  // 14 characters of row 15.
  if (std::string candidate = kRows[idx].code + text; validate(candidate, idx)) return candidate;
  if (std::string candidate = plusAnd(text); validate(candidate)) return candidate;
  // A last try as a number of row 0, whatever the user's country is. With "cn" set, "912345678"
  // fits none of the earlier readings and becomes "+886912345678".
  if (std::string candidate = dropPrefixZero(kRows[0].code, text, 0); validate(candidate, 0)) return candidate;
  if (std::string candidate = kRows[0].code + text; validate(candidate, 0)) return candidate;
  // No reading fitted. A single leading zero removed above stays removed, so the result can differ
  // from the input.
  return text;
}

std::string DQTelephony::addLandLinePrefix(const std::string& number) const {
  if (number.empty() || !onlyDigitsAndPlus(number) || number[0] == '+') return number;
  const std::string iso = getISO();
  std::string text = number;
  // Italian numbers keep their zero: with "it" set, "0612345678" becomes "+390612345678".
  // Elsewhere it goes, so "01012345678" with "cn" set becomes "+861012345678".
  if (startsWithTrunkZero(text) && iso != "it") text.erase(0, 1);
  // Shares the "00", "011" and short-number rules with addPrefix, but candidates are judged by the
  // fixed-line columns.
  if (auto done = internationalOrLocal(text, iso, validateFixedRow0)) return *done;
  const int idx = getCountryIndex();
  if (std::string candidate = kRows[idx].code + text; validateLandLine(candidate, idx)) return candidate;
  if (std::string candidate = plusAnd(text); validateLandLine(candidate)) return candidate;
  // The search only decides whether a log line is written, and stops at the first fitting row; the
  // text is returned without a prefix either way.
  for (int i = 0; i < kRowCount; ++i) {
    if (validateLandLine(text, i)) {
      ZLOGI(kTag) << "callerid: " << text;
      break;
    }
  }
  return text;
}

// Turns a number into international form without adding a calling code that is already there. The
// result is not validated, which addPrefix does afterwards. An empty code or an index outside the
// table returns the number as it came.
std::string DQTelephony::dropPrefixZero(const std::string& code, const std::string& number, int idx) {
  if (code.empty() || !inTable(idx)) return number;
  const auto length = static_cast<int64_t>(nsstr::utf16Length(number));
  // A view into code, not a copy: "+886" is seen as "886", the way the code appears in a number
  // typed without "+".
  const std::string_view bare = nsstr::hasPrefix(code, "+") ? std::string_view(code).substr(1) : std::string_view(code);
  if (nsstr::hasPrefix(number, bare)) {
    for (const auto& l : nsstr::componentsSeparatedBy(kRows[idx].mobileLengths, "|")) {
      // Table lengths count the "+", which is missing here, hence one less. "886912345678" has 12
      // characters and row 0 wants 13, so only "+" is added. The length test is needed because a
      // local number may happen to start with the same digits; such a number gets the whole code.
      if (length == nsstr::longLongValue(l) - 1) return plusAnd(number);
    }
  }
  return code + number;
}

// This and the three setters below replace the hook under the lock, and the next use picks up the
// new one. An empty function removes the hook; a call already running keeps its own copy.
void DQTelephony::setRadioAccessSource(std::function<std::string()> source) {
  std::lock_guard lock(g_mu);
  g_radio = std::move(source);
}
void DQTelephony::setSettingWriter(std::function<void(const std::string&, int64_t)> writer) {
  std::lock_guard lock(g_mu);
  g_writer = std::move(writer);
}
void DQTelephony::setSettingReader(std::function<std::optional<std::string>(const std::string&)> reader) {
  std::lock_guard lock(g_mu);
  g_reader = std::move(reader);
}
void DQTelephony::setLocalizer(std::function<std::string(const std::string&)> localizer) {
  std::lock_guard lock(g_mu);
  g_localizer = std::move(localizer);
}

int DQTelephony::cellularNetworkType() {
  std::function<std::string()> radio;
  std::function<void(const std::string&, int64_t)> writer;
  {
    // Both hooks are copied under one lock, so they belong to the same moment, and are called
    // after it is released.
    std::lock_guard lock(g_mu);
    radio = g_radio;
    writer = g_writer;
  }
  // Linux offers no radio of its own: without a source the kind is unknown.
  const std::string kind = radio ? radio() : std::string();
  // The kinds are 1 for unknown, 2 for EDGE, 3 for WCDMA and 4 for LTE. Names are compared
  // exactly, so another spelling counts as unknown.
  int value = 1;
  if (kind == "LTE") {
    value = 4;
    ZLOGI(kTag) << "NETWORK LTE";
  } else if (kind == "EDGE") {
    value = 2;
    ZLOGI(kTag) << "NETWORK EDGE";
  } else if (kind == "WCDMA") {
    value = 3;
    ZLOGI(kTag) << "NETWORK 3G";
  } else {
    ZLOGI(kTag) << "NETWORK unknown";
  }
  // Runs on every call, so an unknown kind also replaces the value stored earlier.
  if (writer) writer("cellularNetwork", value);
  return value;
}

// Returns the table's key, not a translated name, and an empty text for an index outside the
// table.
std::string country_name_at_index(int index) { return inTable(index) ? kRows[index].nameKey : std::string(); }

// An unlisted country gives an empty text here, whereas getCountryCodeIndex falls back to a row.
// The comparison is exact, so the country must be in lower case.
std::string country_code_for_iso(const std::string& iso) {
  for (const auto& r : kRows) {
    if (iso == r.iso) return r.code;
  }
  return {};
}

std::optional<std::string> iso_for_country_code(const std::string& code, const std::string& name) {
  for (const auto& r : kRows) {
    if (code != r.code) continue;
    // For other shared codes the earliest row decides, so "+7" gives "kz" and not "ru". "+1" can't
    // be settled that way, since its first row is "pr", so the name chooses between "ca" and "us".
    if (code != "+1") return std::string(r.iso);
    std::function<std::string(const std::string&)> localizer;
    {
      std::lock_guard lock(g_mu);
      localizer = g_localizer;
    }
    // The name is compared with the translated text, so it must be in the language the localizer
    // uses. Any other name, the other "+1" countries included, gives "us".
    const std::string canada = localizer ? localizer("CANADA") : std::string("CANADA");
    return std::string(name == canada ? "ca" : "us");
  }
  return std::nullopt;
}

std::optional<std::string> iso_for_mobile_number(const std::string& number) {
  // Row order matters where beginnings overlap. "+14165551234" fits "ca" by "+1416" at row 13 and
  // would also fit "us" by "+1" at row 14; the earlier row wins. A number fitting no mobile rule
  // gives nullopt, not the fallback row.
  for (int i = 0; i < DQTelephony::kRowCount; ++i) {
    if (DQTelephony::validate(number, i)) return std::string(kRows[i].iso);
  }
  return std::nullopt;
}
