// The start of a conference from the call tab: the room of the host, the invitation text that
// steers the friends' joins, and what the program's call side does for it (installed at start).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// "1007" and the host's index zero-padded to seven digits (more digits when it has more).
std::string conferenceRoom(int64_t host);

// The conference server's address as the invitation's field 1 carries it: the octets of a
// dotted IPv4 address reversed in lower-case hexadecimal ("%x%02x%02x%02x" of d, c, b, a), a
// ":port" dropped. None when the text is not a dotted IPv4 address.
std::optional<std::string> conferenceServerField(const std::string& address);

// The call tab's invitation: ":-) Call u? :-)", the server field, the host in hexadecimal and
// the video signalling server, two line feeds apart, then the local message id "/`0".
std::string callTabInvitation(const std::string& serverField, int64_t host, const std::string& newServer);

// What the call side does for the call tab's conference. Main thread. Unset hooks do nothing
// (the microphone then counts as granted).
struct ConferenceStartHooks {
  // Microphone permission (the sound manager shows its own alert when it is refused).
  std::function<bool()> microphoneGranted;
  // The engine in conference mode, the call screen on |room| with the invited friends, the call
  // window opened and the room called, then |legs| ({"name", "phonenum"}) added as phone legs.
  std::function<void(const std::string& room, const std::vector<int32_t>& friends,
                     const std::vector<nlohmann::json>& legs)>
      openCallScreen;
  // Whether this host's conference call screen is up.
  std::function<bool()> conferenceRunning;
  // The entries ({"name", "phonenum"}) join the running conference as phone legs.
  std::function<void(const std::vector<nlohmann::json>& entries)> addPhoneLegs;
  // A one-to-one chat text (dropped by the channel while it is not logged in).
  std::function<void(int32_t peer, const std::string& text)> send200;

  static ConferenceStartHooks& get();
};
