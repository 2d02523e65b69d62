#include "platform/defaults.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/prefs_files.h"
#include "platform/threads.h"

namespace platform {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr const char* kDateTag = "$date";
constexpr const char* kFileName = "zuna.defaults.json";

std::mutex g_standard_mu;
std::unique_ptr<Defaults> g_standard;
Defaults::LoadReport g_standard_report;

// Skips leading blanks as the text readers of the settings store do.
size_t skipBlanks(std::string_view s, size_t i = 0) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

int64_t textToInteger(std::string_view s) {
  size_t i = skipBlanks(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulate as a negative number so that INT64_MIN fits; saturate on overflow.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int d = s[i] - '0';
    if (v < (kMin + d) / 10) {
      v = kMin;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      break;
    }
    v = v * 10 - d;
  }
  if (negative) return v;
  return v == kMin ? std::numeric_limits<int64_t>::max() : -v;
}

double textToDouble(std::string_view s) {
  size_t i = skipBlanks(s);
  if (i < s.size() && s[i] == '+') ++i;
  double d = 0;
  auto r = std::from_chars(s.data() + i, s.data() + s.size(), d, std::chars_format::general);
  if (r.ec != std::errc()) return 0;
  return d;
}

int64_t doubleToInteger(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

std::string doubleToText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}
}  // namespace

Defaults::Defaults(fs::path file) : file_(std::move(file)) {}

Defaults::~Defaults() = default;

Defaults& Defaults::standard() {
  std::lock_guard lock(g_standard_mu);
  if (!g_standard) {
    g_standard = std::make_unique<Defaults>(Paths::preferences() / kFileName);
    g_standard_report = g_standard->load();
  }
  return *g_standard;
}

Defaults::LoadReport Defaults::standardLoadReport() {
  standard();
  std::lock_guard lock(g_standard_mu);
  return g_standard_report;
}

void Defaults::resetStandardForTesting() {
  std::lock_guard lock(g_standard_mu);
  g_standard.reset();
  g_standard_report = {};
}

Defaults::LoadReport Defaults::load() {
  LoadReport report;
  bool missing = false;
  std::string error;
  std::optional<std::string> text = prefs_files::readAll(file_, &missing, &error);
  json values = json::object();
  if (text) {
    json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      values = std::move(parsed);
    } else {
      report.ok = false;
      report.error = text->empty() ? "settings file " + file_.string() + " is empty"
                                   : "settings file " + file_.string() + " is damaged";
    }
  } else if (!missing) {
    report.ok = false;
    report.error = error;
  }
  if (!report.ok) {
    // Keep the damaged file for inspection; the next save must not overwrite it.
    report.setAside = prefs_files::setAside(file_, "damaged");
    if (report.setAside.empty()) {
      report.error += "; it could not be set aside";
    } else {
      report.error += "; set aside as " + report.setAside.string();
    }
    ZLOGE("defaults") << report.error << "; starting with empty settings";
  }
  std::lock_guard lock(mu_);
  values_ = std::move(values);
  ++generation_;
  savedGeneration_ = generation_;
  return report;
}

std::optional<json> Defaults::object(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void Defaults::setObject(std::string_view key, json value) {
  std::lock_guard lock(mu_);
  values_[std::string(key)] = std::move(value);
  changed();
}

void Defaults::remove(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  changed();
}

json Defaults::dictionaryRepresentation() const {
  std::lock_guard lock(mu_);
  return values_;
}

std::optional<int64_t> Defaults::integer(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  return toInteger(*v);
}

std::optional<float> Defaults::floating(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  return toFloat(*v);
}

std::optional<bool> Defaults::boolean(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  return toBool(*v);
}

std::optional<std::string> Defaults::string(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  return toString(*v);
}

std::optional<WallTime> Defaults::date(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  return toDate(*v);
}

std::optional<json> Defaults::array(std::string_view key) const {
  auto v = object(key);
  if (!v || !v->is_array()) return std::nullopt;
  return v;
}

int64_t Defaults::toInteger(const json& v) {
  switch (v.type()) {
    case json::value_t::number_integer:
      return v.get<int64_t>();
    case json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : static_cast<int64_t>(u);
    }
    case json::value_t::number_float:
      return doubleToInteger(v.get<double>());
    case json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case json::value_t::string:
      return textToInteger(v.get_ref<const std::string&>());
    default:
      return 0;
  }
}

float Defaults::toFloat(const json& v) {
  switch (v.type()) {
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return static_cast<float>(v.get<double>());
    case json::value_t::boolean:
      return v.get<bool>() ? 1.0f : 0.0f;
    case json::value_t::string:
      return static_cast<float>(textToDouble(v.get_ref<const std::string&>()));
    default:
      return 0.0f;
  }
}

bool Defaults::toBool(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean:
      return v.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return v.get<double>() != 0.0;
    case json::value_t::string: {
      std::string_view s = v.get_ref<const std::string&>();
      size_t i = skipBlanks(s);
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      while (i < s.size() && s[i] == '0') ++i;
      if (i >= s.size()) return false;
      char c = s[i];
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default:
      return false;
  }
}

std::optional<std::string> Defaults::toString(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return v.get<std::string>();
    case json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case json::value_t::number_float:
      return doubleToText(v.get<double>());
    case json::value_t::boolean:
      return v.get<bool>() ? "1" : "0";
    default:
      return std::nullopt;
  }
}

std::optional<WallTime> Defaults::toDate(const json& v) {
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  auto it = v.find(kDateTag);
  if (it == v.end() || !it->is_number_integer()) return std::nullopt;
  auto us = std::chrono::microseconds(it->get<int64_t>());
  return WallTime(std::chrono::duration_cast<WallTime::duration>(us));
}

json Defaults::dateToJson(WallTime t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return json{{kDateTag, static_cast<int64_t>(us)}};
}

json Defaults::floatToJson(float f) {
  if (!std::isfinite(f)) return json(static_cast<double>(f));  // saved as null: reads as 0
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return json(d);
}

void Defaults::changed() {
  ++generation_;
  if (autosave_ && autosaveQueue_ && !autosavePending_) {
    autosavePending_ = true;
    autosaveQueue_->async([this] {
      {
        std::lock_guard lock(mu_);
        autosavePending_ = false;
      }
      (void)synchronize();
    });
  }
}

bool Defaults::hasUnsavedChanges() const {
  std::lock_guard lock(mu_);
  return generation_ != savedGeneration_;
}

bool Defaults::synchronize(std::string* error) {
  std::lock_guard save(saveMu_);
  std::string text;
  uint64_t generation = 0;
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    if (generation_ == savedGeneration_) return true;
    // Text that is not valid UTF-8 (from a peer, say) is saved with replacement characters
    // rather than failing the whole save.
    text = values_.dump(2, ' ', false, json::error_handler_t::replace);
    text += '\n';
    generation = generation_;
    hook = beforeRename_;
  }
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  std::string why;
  if (!prefs_files::writeAtomically(file_, text, 0600, &why, hook)) {
    ZLOGE("defaults") << "saving the settings failed: " << why;
    if (error) *error = why;
    return false;
  }
  std::lock_guard lock(mu_);
  if (generation > savedGeneration_) savedGeneration_ = generation;
  return true;
}

void Defaults::setAutosave(bool on) {
  std::lock_guard lock(mu_);
  autosave_ = on;
  if (on && !autosaveQueue_) autosaveQueue_ = std::make_unique<SerialQueue>("defaults.autosave");
}

void Defaults::flushAutosave() {
  SerialQueue* queue = nullptr;
  {
    std::lock_guard lock(mu_);
    queue = autosaveQueue_.get();
  }
  if (queue) queue->sync([] {});
}

void Defaults::setBeforeRenameHookForTesting(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  beforeRename_ = std::move(hook);
}

}  // namespace platform
