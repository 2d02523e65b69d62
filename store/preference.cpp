/*
 * Keeps named settings in two stores, a plain settings store and a credential store, and shows
 * callers one set of keys. The typed readers go through lookup and the typed writers through
 * store; those two pick the place by key, and the public methods convert between JSON and the
 * caller's type. A SIP account is split: its array stays plain with a blank second element, and
 * the password sits under the same key in the credential store. Both stores are reached through
 * openLocked, which does its work once under g_mu. The screen-size helpers use only the device
 * state.
 */
#include "store/preference.h"

#include <cstdio>
#include <mutex>

#include "platform/defaults.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/secure_store.h"

using nlohmann::json;

namespace PrefKey {
namespace {
// A 32-bit index gives at most 8 hex digits plus the terminator, so the buffer cannot overflow.
// Digits are lowercase and unpadded: LAT(255) is "LAT_ff".
std::string hexKey(std::string_view prefix, uint32_t idx) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", idx);
  return std::string(prefix) + buf;
}
}  // namespace

std::string LAT(uint32_t idx) { return hexKey("LAT_", idx); }
std::string LON(uint32_t idx) { return hexKey("LON_", idx); }
std::string EXPIRES(uint32_t idx) { return hexKey("EXPIRES_", idx); }
std::string sip(std::string_view accountId) { return std::string(sipPrefix) + std::string(accountId); }
std::string groupRefresh(int64_t groupId) { return "groupRefresh_" + std::to_string(groupId); }
}  // namespace PrefKey

namespace {
using platform::Defaults;
using platform::SecureStore;

// Guards the pairing of a SIP account's plain array with its password in the credential store,
// and the one-time opening of the stores.
std::mutex g_mu;
bool g_opened = false;
bool g_openOk = true;

// The bare prefix does not count: at least one character of account id must follow it.
bool isSipAccountKey(std::string_view key) {
  return key.size() > PrefKey::sipPrefix.size() && key.substr(0, PrefKey::sipPrefix.size()) == PrefKey::sipPrefix;
}

// Null becomes empty text, and a value without a text form becomes compact JSON. The replace
// handler keeps dump from throwing on invalid UTF-8.
std::string secretText(const json& v) {
  if (auto s = Defaults::toString(v)) return *s;
  return v.is_null() ? std::string() : v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Moves credentials that an older or hand-edited settings file holds into the credential store.
void moveSecretsOutOfPlainFile(Defaults& plain, SecureStore& secure) {
  bool moved = false;
  for (std::string_view key : {PrefKey::myPassword, PrefKey::FBAccessTokenKey}) {
    if (auto v = plain.object(key)) {
      // A credential already in the secure store wins; the plain copy is dropped either way.
      if (!secure.get(key)) secure.set(key, secretText(*v));
      plain.remove(key);
      moved = true;
    }
  }
  // The loop walks its own copy, so writing to the plain store inside it does not disturb the
  // iteration.
  json all = plain.dictionaryRepresentation();
  for (auto& [key, value] : all.items()) {
    if (!isSipAccountKey(key) || !value.is_array() || value.size() < 2) continue;
    // A blank password marks an array that was already split. Without this skip, every opening
    // would log the warning and save again.
    if (value[1].is_string() && value[1].get_ref<const std::string&>().empty()) continue;
    if (!secure.get(key)) secure.set(key, secretText(value[1]));
    value[1] = "";
    plain.setArray(key, value);
    moved = true;
  }
  if (moved) {
    ZLOGW("preference") << "credentials found in the settings file were moved to the credential store";
    (void)plain.synchronize();
  }
}

void openLocked() {
  if (g_opened) return;
  // Set before the work, so a failed opening is not tried again; g_openOk keeps the outcome for
  // later calls.
  g_opened = true;
  Defaults& plain = Defaults::standard();
  plain.setAutosave(true);
  SecureStore& secure = SecureStore::standard();
  g_openOk = Defaults::standardLoadReport().ok && SecureStore::standardOpenReport().ok;
  moveSecretsOutOfPlainFile(plain, secure);
}

// The stores, opened on first use.
Defaults& plainStore() {
  std::lock_guard lock(g_mu);
  openLocked();
  return Defaults::standard();
}

SecureStore& secureStore() {
  std::lock_guard lock(g_mu);
  openLocked();
  return SecureStore::standard();
}

// The value under |key| as the callers see it, put together from both stores.
std::optional<json> lookup(std::string_view key) {
  if (Preference::isSecretKey(key)) {
    if (auto s = secureStore().get(key)) return json(std::move(*s));
    return std::nullopt;
  }
  if (isSipAccountKey(key)) {
    // Both stores are fetched before g_mu is taken here, because the two getters lock it
    // themselves and a std::mutex locked twice by one thread can deadlock.
    Defaults& plain = plainStore();
    SecureStore& secure = secureStore();
    std::lock_guard lock(g_mu);
    auto v = plain.object(key);
    // Plain ["u", "", "h"] with the secret "p" reads as ["u", "p", "h"]. With no stored secret the
    // password reads as empty text.
    if (v && v->is_array() && v->size() >= 2) (*v)[1] = secure.get(key).value_or("");
    return v;
  }
  return plainStore().object(key);
}

// Stores |value| under |key| (nullopt removes it), keeping credentials out of the plain file.
void store(std::string_view key, std::optional<json> value) {
  Defaults& plain = plainStore();
  if (Preference::isSecretKey(key)) {
    SecureStore& secure = secureStore();
    if (value) {
      secure.set(key, secretText(*value));
    } else {
      secure.remove(key);
    }
    plain.remove(key);
    return;
  }
  if (isSipAccountKey(key)) {
    SecureStore& secure = secureStore();
    // Held over both writes, so lookup cannot pair a new array with the old password.
    std::lock_guard lock(g_mu);
    if (value && value->is_array() && value->size() >= 2) {
      // The password must be copied out before the next statement blanks it.
      secure.set(key, secretText((*value)[1]));
      (*value)[1] = "";
    } else {
      // Removal, or a value with no password slot, also drops the old password, so it cannot
      // reappear in an array stored later under this key.
      secure.remove(key);
    }
    if (value) {
      plain.setObject(key, std::move(*value));
    } else {
      plain.remove(key);
    }
    return;
  }
  if (value) {
    plain.setObject(key, std::move(*value));
  } else {
    plain.remove(key);
  }
}
}  // namespace

// SIP account keys answer false: they are only partly secret, and lookup and store handle them
// separately.
bool Preference::isSecretKey(std::string_view key) {
  return key == PrefKey::myPassword || key == PrefKey::FBAccessTokenKey;
}

int64_t Preference::readInt(std::string_view key) { return readIntWithDefault(key, 0); }

int64_t Preference::readIntWithDefault(std::string_view key, int64_t def) {
  auto v = lookup(key);
  return v ? Defaults::toInteger(*v) : def;
}

float Preference::readFloat(std::string_view key) { return readFloatWithDefault(key, 0.0f); }

float Preference::readFloatWithDefault(std::string_view key, float def) {
  auto v = lookup(key);
  return v ? Defaults::toFloat(*v) : def;
}

bool Preference::readBool(std::string_view key) {
  auto v = lookup(key);
  return v ? Defaults::toBool(*v) : false;
}

// Gives nullopt both for a missing key and for a value that has no text form.
std::optional<std::string> Preference::readString(std::string_view key) {
  auto v = lookup(key);
  if (!v) return std::nullopt;
  return Defaults::toString(*v);
}

std::string Preference::readStringWithDefault(std::string_view key, std::string_view def) {
  auto v = lookup(key);
  if (!v) return std::string(def);
  // A value of another kind that has no text form reads as nothing, as a missing one would.
  return Defaults::toString(*v).value_or(std::string(def));
}

std::optional<Preference::Date> Preference::readDate(std::string_view key) {
  auto v = lookup(key);
  if (!v) return std::nullopt;
  return Defaults::toDate(*v);
}

// A value of another kind reads as missing. A SIP account's array arrives with its password filled
// in.
std::optional<json> Preference::readArray(std::string_view key) {
  auto v = lookup(key);
  if (!v || !v->is_array()) return std::nullopt;
  return v;
}

void Preference::writeIntWithVal(std::string_view key, int64_t val) { store(key, json(val)); }

void Preference::writeFloatWithVal(std::string_view key, float val) {
  store(key, Defaults::floatToJson(val));
}

void Preference::writeBoolWithVal(std::string_view key, bool val) { store(key, json(val)); }

void Preference::writeStringWithVal(std::string_view key, std::optional<std::string> val) {
  store(key, val ? std::optional<json>(std::move(*val)) : std::nullopt);
}

void Preference::writeDateWithVal(std::string_view key, std::optional<Date> val) {
  store(key, val ? std::optional<json>(Defaults::dateToJson(*val)) : std::nullopt);
}

void Preference::writeArrayWithVal(std::string_view key, std::optional<json> val) {
  store(key, std::move(val));
}

// A tablet held upright at 768 by 1024 answers 1024; other devices follow their current bounds.
float Preference::screenWidth() {
  auto s = platform::Device::state();
  if (s.idiom == platform::DeviceIdiom::Tablet && s.bounds.height > s.bounds.width) {
    return s.bounds.height;
  }
  return s.bounds.width;
}

// The condition must match the one in screenWidth, so that the two sides swap together: the same
// upright tablet answers 768 here.
float Preference::screenHeight() {
  auto s = platform::Device::state();
  if (s.idiom == platform::DeviceIdiom::Tablet && s.bounds.height > s.bounds.width) {
    return s.bounds.width;
  }
  return s.bounds.height;
}

// Later calls return the result recorded by the first opening.
bool Preference::open() {
  std::lock_guard lock(g_mu);
  openLocked();
  return g_openOk;
}

bool Preference::synchronize() { return plainStore().synchronize(); }

// Flags and stores are reset under one lock, so no opening can run in between.
void Preference::resetForTesting() {
  std::lock_guard lock(g_mu);
  g_opened = false;
  g_openOk = true;
  Defaults::resetStandardForTesting();
  SecureStore::resetStandardForTesting();
}
