// Feeds the mesh and broadcast rooms a stream of server messages: the first byte picks the room,
// then every line is one message, its first character choosing what it is ('a' the join
// acknowledgement, 'c' "connect", 'd' "disconnect", anything else an incoming "easyrtcCmd") and
// the rest its JSON. Whatever arrives, the rooms keep at most eight mesh connections, one client
// per member, and never crash.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "video/ard_video_broadcast_controller.h"
#include "video/ard_video_controller.h"
#include "video/tests/testing_room.h"
#include "video/webrtc/fake_engine.h"

namespace {
// Plays a script of server messages to one room built on a fake engine, recorded signalling and a
// recording view, so no real call is made. Start-up gives the process a temporary root folder and
// a loopback signalling host. Each input then builds a new room, feeds it line by line and checks
// the client list after each JSON message. The clock and the run loop outlive the inputs, so each
// input ends by draining what it left behind.
std::filesystem::path& fuzzRoot() {
  static std::filesystem::path root;
  return root;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Log::setLevel(platform::LogLevel::None);
  std::string tmpl = (std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm") : std::string("/tmp")) +
                     "/fuzz_video_rooms-XXXXXX";
  // mkdtemp replaces the XXXXXX in the string itself, so tmpl holds the real folder name from here
  // on.
  if (!mkdtemp(tmpl.data())) std::abort();
  // This first call also creates the static path before the exit handler is registered. Exit work
  // runs in reverse order, so the handler still finds the path alive.
  fuzzRoot() = tmpl.c_str();
  platform::Paths::setRootForTesting(fuzzRoot());
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(fuzzRoot(), ec);
  });
  auto config = std::make_shared<platform::Config>();
  config->apply("video.signalling.host.first = 127.0.0.1\n");
  platform::Config::setCurrent(config);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static auto clock = std::make_shared<platform::ManualClock>();
  static platform::RunLoop loop(*clock);
  auto engine = std::make_shared<FakeRTCEngine>();
  auto sig = std::make_shared<roomtest::SignallingRecord>();
  ARDRoomOptions options;
  options.factory = std::make_shared<RTCPeerConnectionFactory>(engine);
  options.loop = &loop;
  options.signalling = [sig](const std::string&, socketIOControllerDelegate*) {
    return std::make_unique<roomtest::RecordingSignalling>(sig);
  };
  options.view = [](bool broadcast, ARDRoomViewActions*) { return std::make_shared<roomtest::RecordingView>(broadcast); };
  options.alert = [](const std::string&) {};
  Preference::writeStringWithVal("someOneCallYouServer", "127.0.0.1:8443");
  // Only the lowest bit counts: a first byte of '0' (0x30) gives the mesh room, '1' (0x31) the
  // broadcast room.
  const bool mesh = (data[0] & 1) == 0;
  std::unique_ptr<ARDRoomController> room;
  if (mesh) {
    room = std::make_unique<ARDVideoController>(nullptr, options);
  } else {
    room = std::make_unique<ARDVideoBroadcastController>(nullptr, options);
  }
  room->setRoomEasyName("1001");
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // For a last line without a newline this is one past the text's size, which ends the loop.
    start = end + 1;
    if (line.empty()) continue;
    const char kind = line[0];
    if (kind == 'c') {
      room->webrtc_easyrtcWSConnect();
      continue;
    }
    if (kind == 'd') {
      room->webrtc_easyrtcWSDisconnect();
      continue;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value and the line is
    // skipped.
    auto json = nlohmann::json::parse(line.substr(1), nullptr, false);
    if (json.is_discarded()) continue;
    if (kind == 'a') {
      room->webrtc_easyrtcConnect(json);
    } else {
      room->webrtc_easyrtcCmd(json);
    }
    const auto& clients = room->clientList();
    if (mesh && clients.size() > ARDVideoController::kMaxRemote) std::abort();
    // Clients whose idxString is still empty are exempt, as several of them may be equal without
    // being the same member.
    for (size_t i = 0; i < clients.size(); ++i)
      for (size_t j = i + 1; j < clients.size(); ++j)
        if (!clients[i]->idxString().empty() && clients[i]->idxString() == clients[j]->idxString()) std::abort();
  }
  // The room goes first, so callbacks still waiting in the engine or the loop run after its end,
  // where a use of the dead room would show up. Draining the static loop also keeps this input's
  // tasks from running during the next one.
  room.reset();
  engine->flush();
  loop.runPending();
  return 0;
}
