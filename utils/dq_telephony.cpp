// The telephony facts of the device.
#include "utils/dq_telephony.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/log.h"

namespace {
std::atomic<bool> g_phone{true};
std::mutex g_mu;
std::string g_iso;  // guarded by g_mu
std::function<std::string()> g_radio;
std::function<void(const std::string&, int64_t)> g_writer;
}  // namespace

DQTelephony& DQTelephony::sharedTelephony() {
  static DQTelephony t;
  return t;
}

bool DQTelephony::isPhone() { return g_phone.load(); }
void DQTelephony::setIsPhone(bool phone) { g_phone.store(phone); }

std::string DQTelephony::isoCountryCode() const {
  std::lock_guard lock(g_mu);
  return g_iso;
}
void DQTelephony::setIsoCountryCode(std::string iso) {
  std::transform(iso.begin(), iso.end(), iso.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::lock_guard lock(g_mu);
  g_iso = std::move(iso);
}

std::string DQTelephony::callingCodeOf(const std::string& iso) {
  static const std::map<std::string, std::string> codes = {
      {"us", "1"},   {"ca", "1"},   {"cn", "86"},  {"hk", "852"}, {"mo", "853"}, {"tw", "886"},
      {"jp", "81"},  {"kr", "82"},  {"sg", "65"},  {"my", "60"},  {"th", "66"},  {"vn", "84"},
      {"ph", "63"},  {"id", "62"},  {"in", "91"},  {"au", "61"},  {"nz", "64"},  {"gb", "44"},
      {"ie", "353"}, {"fr", "33"},  {"de", "49"},  {"ch", "41"},  {"at", "43"},  {"it", "39"},
      {"es", "34"},  {"pt", "351"}, {"nl", "31"},  {"be", "32"},  {"se", "46"},  {"no", "47"},
      {"dk", "45"},  {"fi", "358"}, {"pl", "48"},  {"ru", "7"},   {"tr", "90"},  {"br", "55"},
      {"mx", "52"},  {"ar", "54"},  {"za", "27"},  {"eg", "20"},  {"ae", "971"}, {"sa", "966"},
      {"il", "972"},
  };
  auto it = codes.find(iso);
  return it == codes.end() ? std::string() : it->second;
}

std::string DQTelephony::addPrefix(const std::string& number) const {
  if (number.empty() || number[0] == '+') return number;
  if (number.find_first_not_of("0123456789+") != std::string::npos) return number;
  if (number.find('+') != std::string::npos) return number;  // a "+" inside: not a number we know
  // Built by appending: GCC 12 at -O3 misreads "+" + substr() as an overlapping copy.
  std::string out;
  out.reserve(number.size() + 4);
  out.push_back('+');
  if (number.rfind("011", 0) == 0) {
    out.append(number, 3, std::string::npos);
    return out;
  }
  if (number.rfind("00", 0) == 0) {
    out.append(number, 2, std::string::npos);
    return out;
  }
  const std::string code = callingCodeOf(isoCountryCode());
  if (code.empty()) return number;
  out.append(code);
  out.append(number, number[0] == '0' ? 1 : 0, std::string::npos);
  return out;
}

void DQTelephony::setRadioAccessSource(std::function<std::string()> source) {
  std::lock_guard lock(g_mu);
  g_radio = std::move(source);
}
void DQTelephony::setSettingWriter(std::function<void(const std::string&, int64_t)> writer) {
  std::lock_guard lock(g_mu);
  g_writer = std::move(writer);
}

int DQTelephony::cellularNetworkType() {
  std::function<std::string()> radio;
  std::function<void(const std::string&, int64_t)> writer;
  {
    std::lock_guard lock(g_mu);
    radio = g_radio;
    writer = g_writer;
  }
  // Linux offers no radio of its own: without a source the kind is unknown.
  const std::string kind = radio ? radio() : std::string();
  int value = 1;
  if (kind == "LTE") {
    value = 4;
    ZLOGI("telephony") << "NETWORK LTE";
  } else if (kind == "EDGE") {
    value = 2;
    ZLOGI("telephony") << "NETWORK EDGE";
  } else if (kind == "WCDMA") {
    value = 3;
    ZLOGI("telephony") << "NETWORK 3G";
  } else {
    ZLOGI("telephony") << "NETWORK unknown";
  }
  if (writer) writer("cellularNetwork", value);
  return value;
}
