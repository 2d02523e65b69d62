// Console commands of the video rooms.
#include "cli/video_room_console.h"

#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "cli/console.h"
#include "platform/config.h"
#include "ui/application.h"
#include "ui/window.h"
#include "video/screen/ard_screen_controller.h"
#include "video/screen/camera_clip.h"
#include "video/screen/room_member.h"

namespace cli {
namespace {

// The room being shared into, if any.
std::unique_ptr<ARDScreenController>& sharedRoom() {
  // The room has to outlive the command that opened it. Emptying this slot is how sharing is
  // ended.
  static std::unique_ptr<ARDScreenController> room;
  return room;
}

std::string stateText(ARDAppClientState s) {
  switch (s) {
    case kARDAppClientStateConnecting: return "connecting";
    case kARDAppClientStateConnected: return "connected";
    default: return "disconnected";
  }
}

// "ended" is tested first, so a room that has hung up is not reported as joined even if it still
// has its id.
std::string report(const ARDScreenController& room) {
  std::ostringstream out;
  out << "screenroom: room " << room.roomEasyName() << ", "
      << (room.hungUp() ? "ended" : room.easyID().empty() ? "joining" : "joined as " + room.easyID()) << ", "
      << room.userCount() << " in the room, sending to " << room.clientList().size();
  if (!room.ignoreEasyName().empty()) out << " (ignoring " << room.ignoreEasyName() << ")";
  for (const auto& client : room.clientList())
    out << "\n  " << client->idxString() << " " << (client->isInitiator() ? "called" : "answered") << ", "
        << stateText(client->state());
  return out.str();
}

// The signalling server's URL from the configuration; "" without a host.
std::string roomServerURL() {
  // Asked for at each command instead of being kept. Callers have to test for the empty result
  // before using it as a URL.
  const std::string host = platform::Config::current()->videoSignallingHostFirst();
  return host.empty() ? std::string() : "https://" + host + ":8443";
}

constexpr const char* kNoHost = "no video signalling host (video.signalling.host.first)";

// A slot apart from the sharing one, so a member room and a shared screen can exist side by side.
std::unique_ptr<RoomMember>& memberRoom() {
  static std::unique_ptr<RoomMember> member;
  return member;
}

std::string report(const RoomMember& member) {
  std::ostringstream out;
  out << "roomview: room " << member.room() << ", "
      << (member.easyID().empty() ? "joining" : "joined as " + member.easyID()) << ", " << member.members().size()
      << " in the room, " << member.clients().size() << " peer connections";
  // Read once before the loop, so all the lines below come from the same reading. It is looked up
  // by the client's id text, and a connection without an entry has sent no picture yet.
  const auto seen = member.pictures();
  for (const auto& client : member.clients()) {
    out << "\n  " << client->idxString() << " " << (client->isInitiator() ? "called" : "answered") << ", "
        << stateText(client->state());
    auto it = seen.find(client->idxString());
    if (it == seen.end()) {
      out << ", no pictures yet";
    } else {
      const auto& p = it->second;
      out << ", " << p.count << " pictures at " << p.width << "x" << p.height << ", newest stamp " << p.newestStamp
          << ", centre luma " << p.centreLuma << ", stamps rising " << p.stampsRising << " of " << p.stampsRead;
    }
  }
  return out.str();
}

}  // namespace

namespace {

// What both commands share: no words report the room, "stop" ends it, anything else is |start|'s
// (which gets the words).
template <typename Room>
std::string roomCommand(const std::string& args, std::unique_ptr<Room>& room, const std::string& name,
                        const std::string& none, const std::string& ended,
                        const std::function<std::string(const std::vector<std::string>&)>& start) {
  // Blank input leaves |words| empty, so |start| is called with at least one word and may use
  // words[0] without a test. It has to check the number of words itself.
  std::istringstream in(args);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  // Which report runs is settled by the room's type through overloading; a new room type needs its
  // own.
  if (words.empty()) return room ? report(*room) : name + ": " + none;
  // Only a lone "stop" ends the room. With a second word it goes to |start|, where it is taken as
  // a room name.
  if (words[0] == "stop" && words.size() == 1) {
    if (!room) return name + ": " + none;
    room.reset();
    return name + ": " + ended;
  }
  // Tested after status and stop, which therefore work without a configured host, and before
  // |start|, which can then rely on a URL.
  const std::string url = roomServerURL();
  if (url.empty()) return name + ": " + kNoHost;
  return start(words);
}

}  // namespace

std::string roomViewCommand(const std::string& args) {
  auto& member = memberRoom();
  // |member| is the slot itself, taken by reference. The lambda can therefore replace the room
  // that roomCommand reports and stops.
  return roomCommand(args, member, "roomview", "in no room", "left", [&](const std::vector<std::string>& words) {
    const bool back = words.size() == 2 && words[1] == "back";
    if (words.size() > 2 || (words.size() == 2 && !back)) return std::string("roomview: roomview <room> [back] | roomview stop");
    const std::string url = roomServerURL();
    // The old room is left before the new one is built. Without this line make_unique would
    // construct the new member while the old one was still in its room, since assignment destroys
    // the old object last.
    member.reset();
    RoomMemberOptions options;
    options.backCamera = back;
    member = std::make_unique<RoomMember>(words[0], url, std::move(options));
    return "roomview: joining room " + words[0] + " on " + url + " with the " + (back ? "back" : "front") +
           " camera (roomview: status, roomview stop)";
  });
}

std::string screenRoomCommand(const std::string& args) {
  auto& room = sharedRoom();
  return roomCommand(args, room, "screenroom", "not sharing", "stopped", [&](const std::vector<std::string>& words) {
    if (words.size() > 2) return std::string("screenroom: screenroom <room> [ignore-id] | screenroom stop");
    ui::Window* key = ui::Application::shared().keyWindow();
    // This return comes before the reset below, so a share that is already running carries on when
    // the command is refused.
    if (!key) return std::string("screenroom: no key window to share");
    const std::string url = roomServerURL();
    room.reset();
    // The application gives a bare pointer, while the controller takes a shared one.
    // shared_from_this joins the ownership that already exists; a new shared_ptr made from the
    // bare pointer would delete the window a second time.
    auto window = std::static_pointer_cast<ui::Window>(key->shared_from_this());
    room = std::make_unique<ARDScreenController>(words[0], window, words.size() == 2 ? words[1] : "", url);
    return "screenroom: sharing the key window into room " + words[0] + " on " + url +
           " (screenroom: status, screenroom stop)";
  });
}

std::string cameraClipCommand(const std::string& args) {
  std::istringstream in(args);
  std::string path, word;
  // Used when no number is given. The path must come first, but the count and "back" may follow in
  // either order, and the last number wins.
  int frames = 150;
  bool back = false;
  in >> path;
  while (in >> word) {
    if (word == "back") {
      back = true;
    } else if (word.find_first_not_of("0123456789") == std::string::npos && word.size() < 6) {
      // The word has one to five digits here, so the value is at most 99999 and stoi can neither
      // throw nor overflow.
      frames = std::stoi(word);
    } else {
      // An unknown word spoils the whole command: nothing later in the loop sets the path again,
      // so the test below answers with the usage and no file is written.
      path.clear();
    }
  }
  if (path.empty()) return "cameraclip: cameraclip <file.y4m> [frames] [back]";
  if (!writeCameraClip(path, 640, 480, frames, back)) return "cameraclip: could not write " + path;
  return "cameraclip: wrote " + std::to_string(frames) + " pictures of the " + (back ? "back" : "front") +
         " camera at 640x480 to " + path;
}

void addVideoRoomCommands(Console& console) {
  console.addCommand("cameraclip", "cameraclip <file.y4m> [frames] [back]   the camera's stamped pictures as a clip",
                     [](const std::string& args) { return cameraClipCommand(args); });
  console.addCommand("screenroom", "screenroom <room> [ignore-id] | stop   share the key window into a video room",
                     [](const std::string& args) { return screenRoomCommand(args); });
  console.addCommand("roomview", "roomview <room> [back] | stop   join a video room with the camera, count its pictures",
                     [](const std::string& args) { return roomViewCommand(args); });
}

}  // namespace cli
