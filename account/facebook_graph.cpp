// The Graph reply readers.
#include "account/facebook_graph.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>

#include "photos/image_util.h"
#include "utils/string_util.h"

namespace facebook_graph {
namespace {

// A missing key, a null and a value of another type all give "", so a faulty optional field does
// not cost the caller the whole profile.
std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The Graph id: decimal digits without leading zeros (a string, or an unsigned number) that fit a
// signed 64-bit integer.
std::optional<std::string> idOf(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("id");
  if (it == j.end()) return std::nullopt;
  std::string id;
  if (it->is_string()) {
    id = it->get<std::string>();
  } else if (it->is_number_unsigned()) {
    // The JSON library keeps non-negative integers as unsigned, so negative numbers and fractions
    // fall through to the refusal below.
    id = std::to_string(it->get<uint64_t>());
  } else {
    return std::nullopt;
  }
  // Canonical decimal only: a leading zero would give one account two ids.
  if (id.empty() || (id.size() > 1 && id[0] == '0')) return std::nullopt;
  // This test is needed besides from_chars, which would accept a minus sign: "-5" is refused here.
  for (char c : id)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t number = 0;
  auto parsed = std::from_chars(id.data(), id.data() + id.size(), number);
  // Catches overflow: 9223372036854775807 passes, one more is out of range.
  if (parsed.ec != std::errc() || parsed.ptr != id.data() + id.size()) return std::nullopt;
  return id;
}

// The picture address a profile reply holds ("picture" as text or picture.data.url), https only.
std::string pictureUrl(const nlohmann::json& j) {
  std::string url;
  auto it = j.find("picture");
  if (it != j.end()) {
    if (it->is_string()) {
      url = it->get<std::string>();
    } else if (it->is_object()) {
      auto data = it->find("data");
      if (data != it->end() && data->is_object()) url = text(*data, "url");
    }
  }
  return url.rfind("https://", 0) == 0 ? url : std::string();
}

// The last argument turns exceptions off. Malformed text becomes a discarded value, which is not
// an object, so the callers' type tests refuse it.
nlohmann::json parse(std::string_view body) { return nlohmann::json::parse(body, nullptr, false); }

}  // namespace

std::optional<Profile> readProfile(std::string_view body) {
  const auto j = parse(body);
  auto id = idOf(j);
  if (!id) return std::nullopt;
  Profile p;
  p.id = *id;
  int64_t number = 0;
  // The result needs no check, because idOf has already converted the same digits. Id 255 gives
  // the account "fbff".
  std::from_chars(id->data(), id->data() + id->size(), number);
  p.account = "fb" + StringUtil::LongLongToHex(number);
  p.email = text(j, "email");
  p.name = text(j, "name");
  p.gender = text(j, "gender");
  p.pictureUrl = pictureUrl(j);
  return p;
}

std::string readFriendIds(std::string_view body) {
  const auto j = parse(body);
  if (!j.is_object()) return {};
  auto data = j.find("data");
  if (data == j.end() || !data->is_array()) return {};
  std::string ids;
  for (const auto& f : *data) {
    // Each id brings a blank in front, and the first blank is removed after the loop: 12, an
    // unusable element and 34 give " 12 34", then "12 34".
    if (auto id = idOf(f)) ids += " " + *id;
  }
  if (!ids.empty()) ids.erase(0, 1);
  return ids;
}

std::optional<std::string> profilePhoto(const std::string& data) {
  if (data.empty()) return std::nullopt;
  // Only the crop's result is tested. What is returned is always a fresh JPEG encoding, not the
  // downloaded bytes.
  DQImage cropped = DQImageUtil::cropImageWithImage(DQImage::imageWithData(data));
  if (!cropped) return std::nullopt;
  return cropped.jpegData(0.9);
}

}  // namespace facebook_graph
