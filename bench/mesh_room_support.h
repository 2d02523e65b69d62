// What the video-room benches share: the call screen's side of a mesh room, the room made as the
// video toggle makes it on a development EasyRTC server, its teardown, a network namespace of
// their own, and the CPU of processes they start.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devserver/easyrtc/easyrtc_process.h"
#include "platform/config.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "video/ard_video_call_view.h"
#include "video/ard_video_controller.h"

namespace zunabench {

// The configuration of a bench's room member: webrtcbin on loopback sending VP8, the room server
// at |host|.
inline std::string meshRoomConfig(const std::string& host) {
  return "webrtc.engine = gst\nwebrtc.ice.addresses = 127.0.0.1\nturn.host = 127.0.0.1\nstun.host = 127.0.0.1\n"
         "webrtc.video.codecs = VP8\nvideo.signalling.host.first = " + host + "\n";
}

// The bench's folder under the temporary one, /tmp/<prefix>XXXXXX, made at the first call.
inline const std::string& benchFolder(const char* prefix) {
  static const std::string dir = [prefix] {
    std::string t = std::filesystem::temp_directory_path().string() + "/" + prefix + "XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }();
  return dir;
}

// User and system CPU seconds of |r|.
inline double cpuSeconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Starts |argv| (looked up on PATH); its process id.
inline pid_t spawn(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Keeps the room's view.
class MeshRoomScreen : public ARDVideoControllerDelegate {
 public:
  void videoCallView(std::shared_ptr<ui::View> v) override { view = std::dynamic_pointer_cast<ARDVideoCallView>(v); }
  std::shared_ptr<ARDVideoCallView> view;
};

// Settings under |home| and a configuration whose video host is |server|'s (webrtcbin on
// loopback) for the life of the object.
class MeshRoomSettings {
 public:
  MeshRoomSettings(const devserver::EasyRtcProcess& server, const std::string& home) {
    auto config = std::make_shared<platform::Config>();
    config->apply(meshRoomConfig(server.host()));
    platform::Config::setCurrent(config);
    platform::Paths::setRootForTesting(home);
    Preference::resetForTesting();
  }
  ~MeshRoomSettings() {
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    platform::Config::setCurrent(nullptr);
  }
  MeshRoomSettings(const MeshRoomSettings&) = delete;
  MeshRoomSettings& operator=(const MeshRoomSettings&) = delete;
};

// The mesh room as the video toggle makes it, the invitation naming |server|.
inline std::unique_ptr<ARDVideoController> openMeshRoom(MeshRoomScreen& screen, const devserver::EasyRtcProcess& server,
                                                        platform::RunLoop& loop, const std::string& room) {
  Preference::writeStringWithVal("someOneCallYouServer", server.host() + ":" + std::to_string(server.port()));
  ARDRoomOptions options;
  options.loop = &loop;
  options.socket.caFile = server.caFile().string();
  auto r = std::make_unique<ARDVideoController>(&screen, options);
  r->setDismissBoard(false);
  r->setRoomEasyName(room);
  return r;
}

// Runs this bench again inside a network namespace of its own with loopback up (unshare), as
// chromium and webrtcbin may reach for the outside by themselves; returns true there, false when
// that failed (in the first process it returns only on failure).
inline bool inOwnNetwork(int argc, char** argv) {
  if (!std::getenv("ZUNA_BENCH_OWN_NETNS")) {
    setenv("ZUNA_BENCH_OWN_NETNS", "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("--net"), const_cast<char*>("--")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("unshare");
    return false;
  }
  return std::system("ip link set lo up") == 0;
}

// The call screen's teardown of a room.
inline void closeMeshRoom(std::unique_ptr<ARDVideoController>& room) {
  room->hangup();
  room->setDismissBoard(true);
  room->dismissBoardVariables();
  room.reset();
}

}  // namespace zunabench
