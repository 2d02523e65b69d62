/*
 * Turns "name = value" text into a Config and keeps the process's installed one. loadAtStart picks
 * the file, fromFile reads it over the built-in values, and apply looks each name up in
 * ConfigTable, whose entries say how to check the value and where to store it. The finished Config
 * is then installed as a const snapshot under g_current_mu, and problems travel back in a
 * LoadReport. A bad line costs only that line: the others still take effect. Some values stay as
 * text and are parsed when their getter is called.
 */
#include "platform/config.h"

#include <algorithm>

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/prefs_files.h"

namespace platform {
namespace fs = std::filesystem;

namespace {
constexpr const char* kLocalHost = "127.0.0.1";

// Strips '\r' as well, so files with CRLF line ends parse like others; '\n' never gets here
// because apply has already split on it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A 32-bit word written in decimal or as 0x followed by hexadecimal digits.
std::optional<uint32_t> parseWord(std::string_view s) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The end check refuses trailing characters, so "12ab" fails instead of giving 12. Overflow and
  // a minus sign fail too: from_chars takes '-' only for signed types.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::mutex g_current_mu;
// Callers hold g_current_mu while they use the returned reference. The function-local static is
// built on first use, so static initialisers elsewhere can already ask for the configuration.
std::shared_ptr<const Config>& currentSlot() {
  static std::shared_ptr<const Config> current = std::make_shared<const Config>();
  return current;
}
}  // namespace

// The names of the file and how each value is checked and stored.
struct ConfigTable {
  enum class Kind { Host, Text, Secret, Word };
  // Host, Text and Secret entries need text, Word entries need setWord; apply uses the one its
  // kind calls for without checking that it is set.
  struct Entry {
    const char* name;
    Kind kind;
    std::string Config::*text = nullptr;
    std::function<void(Config&, uint32_t)> setWord = {};
    size_t exactLength = 0;  // for secrets of a fixed size
  };

  // The table is built once and not changed afterwards, so the pointers find returns stay valid. A
  // new setting needs a row here as well as its Config member; without one apply reports its name
  // as unknown.
  static const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = {
        {"signalling.host.china", Kind::Host, &Config::signallingHostChina_},
        {"signalling.host.international", Kind::Host, &Config::signallingHostInternational_},
        {"http.api.host", Kind::Host, &Config::httpApiHost_},
        {"walkietalkie.host", Kind::Host, &Config::walkieTalkieHost_},
        {"walkietalkie.host.asia", Kind::Host, &Config::walkieTalkieHostAsia_},
        {"walkietalkie.host.europe", Kind::Host, &Config::walkieTalkieHostEurope_},
        {"stun.host", Kind::Host, &Config::stunHost_},
        {"conference.host", Kind::Host, &Config::conferenceHost_},
        {"attachment.port", Kind::Text, &Config::attachmentPort_},
        {"attachment.hosts", Kind::Text, &Config::attachmentHosts_},
        {"attachment.max.bytes", Kind::Text, &Config::attachmentMaxBytes_},
        {"conference.broadcast.host", Kind::Host, &Config::broadcastConferenceHost_},
        {"conference.backend.host", Kind::Host, &Config::conferenceBackendHost_},
        {"conference.backend.tls.host", Kind::Host, &Config::conferenceBackendTlsHost_},
        {"video.signalling.host.first", Kind::Host, &Config::videoSignallingHostFirst_},
        {"video.signalling.host.second", Kind::Host, &Config::videoSignallingHostSecond_},
        {"support.nickname.prefix", Kind::Text, &Config::supportNicknamePrefix_},
        {"support.caller.prefix", Kind::Text, &Config::supportCallerPrefix_},
        {"demo.account", Kind::Text, &Config::demoAccountName_},
        {"webcall.host", Kind::Host, &Config::webCallHost_},
        {"http.ca.file", Kind::Text, &Config::httpCaFile_},
        {"sip.ca.file", Kind::Text, &Config::sipCaFile_},
        {"http.api.tls.host", Kind::Host, &Config::httpApiTlsHost_},
        {"timeline.host", Kind::Host, &Config::timelineHost_},
        {"timeline.tls", Kind::Text, &Config::timelineTls_},
        {"attachment.tls.port", Kind::Text, &Config::attachmentTlsPort_},
        {"home.status.url", Kind::Text, &Config::homeStatusUrl_},
        {"home.switch.url", Kind::Text, &Config::homeSwitchUrl_},
        {"mail.outbox", Kind::Text, &Config::mailOutbox_},
        {"http.api.plain.secrets", Kind::Text, &Config::httpApiPlainSecrets_},
        {"sound.card", Kind::Text, &Config::soundCard_},
        {"sound.device", Kind::Text, &Config::soundDevice_},
        {"sound.alsa.device", Kind::Text, &Config::soundAlsaDevice_},
        {"sound.virtual.capture", Kind::Text, &Config::soundVirtualCapture_},
        {"sound.virtual.playback", Kind::Text, &Config::soundVirtualPlayback_},
        {"media.debug.profile", Kind::Text, &Config::mediaDebugProfile_},
        {"video.stamps.log", Kind::Text, &Config::videoStampsLog_},
        {"log.file", Kind::Text, &Config::logFile_},
        {"push.dev.poll", Kind::Text, &Config::pushDevPoll_},
        {"upnp.media.ports", Kind::Text, &Config::upnpMediaPorts_},
        {"composer.sms", Kind::Text, &Config::composerSms_},
        {"composer.mail", Kind::Text, &Config::composerMail_},
        {"webrtc.engine", Kind::Text, &Config::webrtcEngine_},
        {"webrtc.ice.addresses", Kind::Text, &Config::webrtcIceAddresses_},
        {"webrtc.video.codecs", Kind::Text, &Config::webrtcVideoCodecs_},
        {"turn.host", Kind::Host, &Config::turnHost_},
        {"turn.tcp.user", Kind::Text, &Config::turnTcpUser_},
        {"turn.tcp.credential", Kind::Secret, &Config::turnTcpCredential_},
        {"turn.udp.user", Kind::Text, &Config::turnUdpUser_},
        {"turn.udp.credential", Kind::Secret, &Config::turnUdpCredential_},
        {"conference.password", Kind::Secret, &Config::conferencePassword_},
        {"conference.cipher.key", Kind::Secret, &Config::conferenceCipherKey_, {}, 32},
        {"channel.key.k0", Kind::Word, nullptr, [](Config& c, uint32_t v) { c.channelKeyWords_.k0 = v; }},
        {"channel.key.k1", Kind::Word, nullptr, [](Config& c, uint32_t v) { c.channelKeyWords_.k1 = v; }},
        {"channel.key.k3", Kind::Word, nullptr, [](Config& c, uint32_t v) { c.channelKeyWords_.k3 = v; }},
        {"link.key.k0", Kind::Word, nullptr, [](Config& c, uint32_t v) { c.linkK0_ = v; }},
        {"link.key.k1", Kind::Word, nullptr, [](Config& c, uint32_t v) { c.linkK1_ = v; }},
        {"link.key.k3", Kind::Word, nullptr, [](Config& c, uint32_t v) { c.linkK3_ = v; }},
        {"location.source", Kind::Text, &Config::locationSource_},
        {"debug.signal.server.1", Kind::Host, &Config::debugSignalServer1_},
        {"debug.signal.server.2", Kind::Host, &Config::debugSignalServer2_},
        {"location.offset.lat", Kind::Word, nullptr,
         [](Config& c, uint32_t v) { c.locationOffsetLat_ = static_cast<int32_t>(v); }},
        {"location.offset.lon", Kind::Word, nullptr,
         [](Config& c, uint32_t v) { c.locationOffsetLon_ = static_cast<int32_t>(v); }},
        {"google.fake.user", Kind::Text, &Config::googleFakeUser_},
        {"facebook.graph.host", Kind::Host, &Config::facebookGraphHost_},
        {"facebook.app.id", Kind::Text, &Config::facebookAppId_},
        {"exchange.rate.host", Kind::Host, &Config::exchangeRateHost_},
        {"network.kick.host", Kind::Host, &Config::networkKickHost_},
        {"product.site.url", Kind::Text, &Config::productSiteUrl_},
        {"product.logo.url", Kind::Text, &Config::productLogoUrl_},
        {"sms.host", Kind::Host, &Config::smsHost_},
        {"signin.secret", Kind::Secret, &Config::signInSecret_},
        {"password.retrieval.code", Kind::Secret, &Config::passwordRetrievalCode_},
    };
    return table;
  }

  static const Entry* find(std::string_view name) {
    for (const auto& e : entries()) {
      if (name == e.name) return &e;
    }
    return nullptr;
  }
};

// Members missing from this list take the initialisers in the class or start empty. The conference
// password and key start empty, so conferenceConfigured() is false until both are set.
Config::Config()
    : signallingHostChina_(kLocalHost),
      signallingHostInternational_(kLocalHost),
      httpApiHost_("127.0.0.1:8080"),
      walkieTalkieHost_(kLocalHost),
      walkieTalkieHostAsia_(kLocalHost),
      walkieTalkieHostEurope_(kLocalHost),
      stunHost_(kLocalHost),
      conferenceHost_(kLocalHost),
      attachmentPort_("80"),
      attachmentMaxBytes_("67108864"),
      broadcastConferenceHost_(kLocalHost),
      videoSignallingHostFirst_(kLocalHost),
      videoSignallingHostSecond_(kLocalHost),
      conferenceBackendHost_("127.0.0.1:8080"),
      supportNicknamePrefix_("Support"),
      supportCallerPrefix_("support"),
      demoAccountName_("demo"),
      webCallHost_("127.0.0.1:8080"),
      // Development words only ("ZUNA", "-DEV", "KEYS"); a deployment sets its own.
      channelKeyWords_{0x5a554e41u, 0x2d444556u, 0x4b455953u} {}

namespace {
// The limit of 9 characters, sign included, keeps v at or below 999999999, so the int can't
// overflow. Anything but digits after an optional '-' gives fallback: "-12" gives -12, while "-"
// and "3s" give fallback.
int smallInt(const std::string& s, int fallback) {
  if (s.empty() || s.size() > 9) return fallback;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return fallback;
  int v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return fallback;
    v = v * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -v : v;
}
}  // namespace

int Config::pushDevPollSeconds() const { return std::max(0, smallInt(pushDevPoll_, 0)); }

uint64_t Config::attachmentMaxBytes() const {
  // Decimal digits only, at most 19 of them (fits 64 bits); anything else: not known.
  const std::string& s = attachmentMaxBytes_;
  if (s.empty() || s.size() > 19) return 0;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + uint64_t(c - '0');
  }
  return v;
}

// Falls back word by word at each call, so the order of link and channel lines in the file doesn't
// matter. The optionals tell a word set to 0 from one not set: with only link.key.k1 = 0, k1 is 0
// while k0 and k3 are the channel's.
Config::KeyWords Config::linkKeyWords() const {
  return KeyWords{linkK0_.value_or(channelKeyWords_.k0), linkK1_.value_or(channelKeyWords_.k1),
                  linkK3_.value_or(channelKeyWords_.k3)};
}

// Works line by line on the current object: a refused line leaves its field as it was, and when a
// name occurs twice the later good line wins. Running it again layers more text over the result.
std::vector<std::string> Config::apply(std::string_view text) {
  std::vector<std::string> problems;
  size_t lineNo = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNo;
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    std::string where = "line " + std::to_string(lineNo);
    // Only the first '=' splits, so a value may contain more of them: "name = b=c" has the value
    // "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      problems.push_back(where + ": not \"name = value\"");
      continue;
    }
    std::string_view name = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    // Runs after trimming, so blanks inside the quotes survive. The size test leaves a lone quote
    // as it is; a pair with nothing inside becomes an empty value, which Text accepts and Host and
    // Secret refuse.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    const ConfigTable::Entry* entry = ConfigTable::find(name);
    if (!entry) {
      problems.push_back(where + ": unknown name " + std::string(name));
      continue;
    }
    switch (entry->kind) {
      case ConfigTable::Kind::Host:
        if (value.empty() || value.find_first_of(" \t/") != std::string_view::npos) {
          problems.push_back(where + ": " + entry->name + " is not a host or host:port");
          continue;
        }
        this->*(entry->text) = std::string(value);
        break;
      case ConfigTable::Kind::Text:
        this->*(entry->text) = std::string(value);
        break;
      case ConfigTable::Kind::Secret:
        // An empty secret is refused even without a fixed length, so a file can't blank out a
        // built-in one; conference.cipher.key must have exactly 32 characters.
        if (value.empty() || (entry->exactLength && value.size() != entry->exactLength)) {
          problems.push_back(where + ": " + entry->name + " has the wrong length");
          continue;
        }
        this->*(entry->text) = std::string(value);
        break;
      case ConfigTable::Kind::Word: {
        auto word = parseWord(value);
        if (!word) {
          problems.push_back(where + ": " + entry->name + " is not a 32-bit number");
          continue;
        }
        // The location offsets arrive here unsigned and are cast to int32_t, so a negative one is
        // written as its 32-bit pattern: 4294967295 or 0xffffffff stores -1.
        entry->setWord(*this, *word);
        break;
      }
    }
  }
  return problems;
}

// Tells three outcomes apart: text read (ok unless lines were bad), file missing (ok stays true,
// found false) and read failure (ok false with the error text). A usable Config comes back each
// time, with built-in values wherever the file gave none.
Config Config::fromFile(const fs::path& file, LoadReport* report) {
  Config config;
  LoadReport r;
  r.file = file;
  bool missing = false;
  std::string error;
  std::optional<std::string> text = prefs_files::readAll(file, &missing, &error);
  if (text) {
    r.found = true;
    r.problems = config.apply(*text);
    r.ok = r.problems.empty();
  } else if (!missing) {
    r.ok = false;
    r.problems.push_back(error);
  }
  if (report) *report = std::move(r);
  return config;
}

// Getters return references into the snapshot, so hold the returned pointer as long as such a
// reference is in use; setCurrent may drop the slot's own share at any time.
std::shared_ptr<const Config> Config::current() {
  std::lock_guard lock(g_current_mu);
  return currentSlot();
}

void Config::setCurrent(std::shared_ptr<const Config> config) {
  std::lock_guard lock(g_current_mu);
  currentSlot() = config ? std::move(config) : std::make_shared<const Config>();
}

fs::path Config::defaultFile() {
  if (const char* env = std::getenv("ZUNA_CONFIG"); env && *env) return fs::path(env);
  return Paths::preferences() / "zuna.conf";
}

Config::LoadReport Config::loadAtStart() {
  LoadReport report;
  fs::path file = defaultFile();
  Config config = fromFile(file, &report);
  // A file named explicitly must exist.
  if (!report.found && std::getenv("ZUNA_CONFIG") && report.problems.empty()) {
    // Empty problems here means fromFile saw a missing file, which it doesn't count as an error; a
    // read failure has already left its own text.
    report.ok = false;
    report.problems.push_back("no such file");
  }
  // Installed even when report.ok is false, so the good lines count; a caller that wants to stop
  // on a bad file must check the returned report.
  setCurrent(std::make_shared<const Config>(std::move(config)));
  if (report.found) {
    ZLOGI("config") << "configuration from " << file.string();
    struct stat st {};
    // 077 masks the group and other bits: 0640 & 077 is 040 and warns, 0600 gives 0. The values
    // are installed either way, and a failed stat just skips the warning.
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      ZLOGW("config") << file.string() << " may hold secrets and is readable by others; make it 0600";
    }
  } else {
    ZLOGI("config") << "no configuration at " << file.string() << ", using built-in values";
  }
  for (const auto& p : report.problems) ZLOGW("config") << file.string() << ": " << p;
  return report;
}

}  // namespace platform
