// Readers of the Facebook Graph replies the agent asks for: the profile ("me"), the friend list
// ("me/friends") and the downloaded profile picture. Pure functions of their input, so any
// thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace facebook_graph {

struct Profile {
  std::string id;          // decimal digits, within a signed 64-bit integer
  std::string account;     // "fb" followed by the id in lower-case hexadecimal
  std::string email;       // "" when the reply has none
  std::string name;
  std::string gender;
  std::string pictureUrl;  // the reply's own picture address (https only), or ""
};

// A profile reply: nothing when it is not a JSON object or has no usable "id".
std::optional<Profile> readProfile(std::string_view body);

// A friend-list reply: the ids of the elements of "data" in order, separated by single blanks;
// elements without a usable id are skipped. "" when there is none.
std::string readFriendIds(std::string_view body);

// Downloaded picture bytes as the profile photo: the picture decoded and redrawn by the photo
// crop, as JPEG. Nothing when the bytes are not a picture we can decode.
std::optional<std::string> profilePhoto(const std::string& data);

}  // namespace facebook_graph
