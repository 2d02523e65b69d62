// What the one-side-of-a-call programs (zuna-audio-call, zuna-video-call) share: JSON lines on
// standard output, the stop flag of signals and "quit", the options both take, commands read
// from standard input, the SDP files two sides swap, and the ICE set-up before the streams exist.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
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

// The options both programs take: where the call goes, the audio codec and files, how long it
// runs, the RTCP name and the ICE set-up.
struct CallOptions {
  int local_port = 0;
  std::string remote_host = "127.0.0.1";
  int remote_port = 0;
  std::string codec = "pcmu";
  std::string play;
  std::string record;
  double duration = 0;  // seconds; 0: until "quit" or the end of standard input
  std::string cname;
  // ICE: our SDP (with ICE lines) goes to sdp_out, the peer's is read from peer_sdp (waited for);
  // the offering side is controlling, "--ice-answer" controlled.
  bool ice = false;
  bool ice_answer = false;
  std::string sdp_out;
  std::string peer_sdp;
  std::string ice_addr = "127.0.0.1";
};

// The usage line of the ICE options.
inline constexpr const char* kIceUsage = "       [--ice-offer|--ice-answer --sdp-out FILE --peer-sdp FILE [--ice-addr IP]]\n";

// The payload type of the audio codecs both programs send (-1: another name).
inline int common_payload_of(const std::string& codec) {
  if (codec == "pcmu") return 0;
  if (codec == "pcma") return 8;
  if (codec == "opus") return 115;
  return -1;
}

// A command-line option without a value and what it sets.
struct FlagOption {
  const char* name;
  std::function<void()> set;
};

// A command-line option with a value and where it goes: read as a whole number, a number or a
// text, or by a reader of its own (false: malformed).
struct ValueOption {
  const char* name;
  std::variant<int*, double*, std::string*, std::function<bool(const char*)>> into;
};

// Reads the command line into |o| and, through |flags| and |values|, into a program's own
// options. False where an option is unknown, lacks its value or is malformed, or where ICE lacks
// one of its SDP files.
inline bool parse_call_options(int argc, char** argv, CallOptions* o, std::vector<FlagOption> flags,
                               std::vector<ValueOption> values) {
  const auto ice = [o](bool answer) {  // the answering side is controlled
    return [o, answer] {
      o->ice = true;
      o->ice_answer = answer;
    };
  };
  flags.push_back({"--ice-offer", ice(false)});
  flags.push_back({"--ice-answer", ice(true)});
  const auto remote = [o](const char* v) {  // HOST:PORT, an IPv6 host in brackets
    const std::string r = v;
    const size_t colon = r.rfind(':');
    if (colon == std::string::npos) return false;
    o->remote_host = r.substr(0, colon);
    if (o->remote_host.size() > 2 && o->remote_host.front() == '[') o->remote_host = o->remote_host.substr(1, o->remote_host.size() - 2);
    o->remote_port = atoi(r.c_str() + colon + 1);
    return true;
  };
  values.insert(values.end(), {{"--local-port", &o->local_port}, {"--remote", remote}, {"--codec", &o->codec},
                               {"--play", &o->play}, {"--record", &o->record}, {"--duration", &o->duration},
                               {"--cname", &o->cname}, {"--sdp-out", &o->sdp_out}, {"--peer-sdp", &o->peer_sdp},
                               {"--ice-addr", &o->ice_addr}});
  struct Read {
    const char* v;
    bool operator()(int* into) const {
      *into = atoi(v);
      return true;
    }
    bool operator()(double* into) const {
      *into = atof(v);
      return true;
    }
    bool operator()(std::string* into) const {
      *into = v;
      return true;
    }
    bool operator()(const std::function<bool(const char*)>& read) const { return read(v); }
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto flag = std::find_if(flags.begin(), flags.end(), [&](const FlagOption& f) { return a == f.name; });
    if (flag != flags.end()) {
      flag->set();
      continue;
    }
    const auto value = std::find_if(values.begin(), values.end(), [&](const ValueOption& v) { return a == v.name; });
    if (value == values.end() || i + 1 >= argc || !std::visit(Read{argv[++i]}, value->into)) return false;
  }
  return !o->ice || (!o->sdp_out.empty() && !o->peer_sdp.empty());
}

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
