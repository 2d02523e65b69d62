// What the one-side-of-a-call programs (zuna-audio-call, zuna-video-call) share: JSON lines on
// standard output, the stop flag of signals and "quit", commands read from standard input, the
// SDP files two sides swap, and the ICE set-up before the streams exist.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/testing/ice_call.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "platform/run_loop.h"

namespace harness {

inline std::mutex g_out_lock;
// One JSON line on standard output (from any thread).
inline void emit(const std::string& json) {
  std::lock_guard<std::mutex> g(g_out_lock);
  fprintf(stdout, "%s\n", json.c_str());
  fflush(stdout);
}

// Set by SIGTERM, SIGINT and "quit".
inline std::atomic<bool> g_stop{false};
inline void on_signal(int) { g_stop.store(true); }
inline void install_signals() {
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  signal(SIGPIPE, SIG_IGN);
}

inline double process_cpu_s() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline bool write_file(const std::string& path, const std::string& text) {
  if (text.empty()) return false;
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = fclose(f) == 0 && ok;
  return ok && rename(tmp.c_str(), path.c_str()) == 0;  // the peer never sees half a file
}

inline std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0 && out.size() < 65536) out.append(buf, n);
  fclose(f);
  return out;
}

// Lines typed on standard input, read without blocking from the 0.1 s iteration.
struct StdinLines {
  std::string buf;
  bool eof = false;
  std::vector<std::string> take() {
    std::vector<std::string> out;
    pollfd p{0, POLLIN, 0};
    while (!eof && poll(&p, 1, 0) > 0) {
      char tmp[256];
      ssize_t n = read(0, tmp, sizeof(tmp));
      if (n <= 0) {
        eof = true;
        break;
      }
      buf.append(tmp, static_cast<size_t>(n));
    }
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      out.push_back(buf.substr(0, nl));
      buf.erase(0, nl + 1);
    }
    return out;
  }
};

// The connection address and the ports of the audio and video lines of an SDP body.
inline bool sdp_addresses(const std::string& sdp, std::string* host, int* audio, int* video) {
  size_t c = sdp.find("c=IN IP");
  size_t m = sdp.find("m=audio ");
  size_t mv = sdp.find("m=video ");
  if (c == std::string::npos || m == std::string::npos || c + 9 >= sdp.size()) return false;
  size_t end = sdp.find_first_of("\r\n", c + 9);
  *host = sdp.substr(c + 9, end == std::string::npos ? std::string::npos : end - (c + 9));
  *audio = atoi(sdp.c_str() + m + 8);
  *video = mv != std::string::npos ? atoi(sdp.c_str() + mv + 8) : 0;
  return !host->empty() && *audio > 0 && *audio < 65536 && *video >= 0 && *video < 65536;
}

// Stream parameters on the harness's scheduler and profile, for |call|, bound to |local_port|.
inline MediaStreamParams stream_params(rtptest::CallHarness& h, rtptest::FakeCall& call, int local_port) {
  MediaStreamParams mp{};
  mp.local_port = local_port;
  mp.ice = call.ice;
  mp.ice_in_use = &call.ice_in_use;
  mp.scheduler = h.scheduler();
  mp.profile = h.profile();
  mp.remote_net_type = &h.remoteNetType;
  mp.local_net_type = &h.localNetType;
  mp.call = call.handle();
  return mp;
}

// How this side takes part in ICE: our SDP (with ICE lines) goes to sdp_out, the peer's is read
// from peer_sdp (waited for); the offering side is controlling, the answering one controlled.
struct IceSide {
  std::string local_addr;
  bool answer = false;
  std::string sdp_out;
  std::string peer_sdp;
};

// Shuts the ICE library down at the end of main, when it was started.
struct IceLibrary {
  bool on;
  ~IceLibrary() {
    if (on) ShutdownICELibrary();
  }
};

// Gathers, swaps SDP files with the peer and waits until ICE completed; |read_peer| takes the
// remote addresses from the peer's SDP (false: unreadable). On failure the error is emitted, the
// call's transport released and false returned.
inline bool negotiate_ice(rtptest::FakeCall& call, platform::RunLoop& loop, const IceSide& side,
                          const std::function<bool(const std::string&)>& read_peer) {
  InitICELibrary(nullptr);
  icetest::CallIceOptions io;
  io.local_addr = side.local_addr;
  io.incoming = side.answer;
  if (!icetest::AttachIce(call, io)) {
    emit("{\"event\":\"error\",\"what\":\"ICE gathering failed\"}");
    return false;
  }
  if (!write_file(side.sdp_out, icetest::CallSdp(call))) {
    emit("{\"event\":\"error\",\"what\":\"cannot write the SDP file\"}");
    icetest::ReleaseIce(call);
    return false;
  }
  emit("{\"event\":\"sdp_written\"}");
  std::string peer;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  loop.runUntil([&] { return (peer = read_file(side.peer_sdp)).find("a=ice-pwd") != std::string::npos || g_stop.load(); },
                std::chrono::seconds(120));
  if (peer.find("a=ice-pwd") == std::string::npos || std::chrono::steady_clock::now() > until) {
    emit("{\"event\":\"error\",\"what\":\"no peer SDP\"}");
    icetest::ReleaseIce(call);
    return false;
  }
  if (!read_peer(peer) || icetest::StartIce(call, peer, side.answer) != 0) {
    emit("{\"event\":\"error\",\"what\":\"unreadable peer SDP\"}");
    icetest::ReleaseIce(call);
    return false;
  }
  if (!icetest::WaitIceStatus(call, 4, std::chrono::seconds(30))) {
    emit("{\"event\":\"error\",\"what\":\"ICE did not complete\",\"status\":" +
         std::to_string(icetest::LastIceStatus(call)) + "}");
    icetest::ReleaseIce(call);
    return false;
  }
  emit("{\"event\":\"ice\",\"state\":\"negotiated\"}");
  return true;
}

}  // namespace harness
