// What the media engine's tests against sox and GStreamer share: sox's measurements, WAV samples,
// free loopback ports, the peers' JSON lines, and the send and receive graphs between a WAV file
// and an RTP session, each on a ticker of its own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../media_test_util.h"
#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/rtp_session.h"
#include "peer_process.h"

namespace mstest {

inline void requireSox() { ASSERT_EQ(run("sox --version"), 0) << "sox is needed (Debian package sox)"; }

// What sox's "stat" says of a WAV file (-1 where it says nothing).
struct SoxStat {
  double length = -1, frequency = -1, rms = -1;
};
inline SoxStat soxStat(const std::string& path, const std::string& effects = "") {
  std::string out;
  run("sox " + path + " -n " + effects + " stat", &out);
  auto field = [&](const char* name) {
    size_t at = out.find(name);
    if (at == std::string::npos) return -1.0;
    at = out.find(':', at);
    return std::atof(out.c_str() + at + 1);
  };
  SoxStat s;
  s.length = field("Length (seconds)");
  s.frequency = field("Rough   frequency");
  s.rms = field("RMS     amplitude");
  return s;
}

// The 16-bit samples of a WAV file's "data" chunk.
inline std::vector<int16_t> wavSamples(const std::string& path) {
  auto v = readFile(path);
  std::vector<int16_t> out;
  size_t at = 12;
  while (at + 8 <= v.size()) {
    uint32_t len = le32(v.data() + at + 4);
    if (memcmp(v.data() + at, "data", 4) == 0) {
      size_t end = std::min(v.size(), at + 8 + static_cast<size_t>(len));
      for (size_t i = at + 8; i + 1 < end; i += 2) out.push_back(static_cast<int16_t>(v[i] | (v[i + 1] << 8)));
      return out;
    }
    at += 8 + len;
  }
  return out;
}

// A UDP port free on 127.0.0.1 a moment ago.
inline int freePort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t l = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  close(fd);
  return ntohs(a.sin_port);
}

// The first JSON line the peer prints (within a minute); "" when none came.
inline std::string jsonLine(PeerProcess& p) {
  std::string line;
  while (p.readLine(&line, std::chrono::seconds(60)))
    if (!line.empty() && line[0] == '{') return line;
  return "";
}

// The session fields a stream fills in its codec filters.
struct SessionFields {
  int32_t lo = 3, re = 3, ice_in_use = 0;
  int32_t stats[RTP_STAT_BLOCK_SIZE] = {};
  void fill(MSFilter* f) {
    f->local_net_type = &lo;
    f->remote_net_type = &re;
    f->ice_in_use = &ice_in_use;
    f->session_stats = stats;
  }
};

struct Notified {
  std::atomic<int> eof{0};
};
inline void onPlayerEvent(void* ud, MSFilter*, uint32_t id, void*) {
  if (id == MS_FILE_PLAYER_EOF) static_cast<Notified*>(ud)->eof++;
}

// file player -> encoder -> MSRtpSend on its own ticker.
struct SendGraph {
  MSFilter* player = ms_filter_new(MS_FILE_PLAYER_ID);
  MSFilter* enc;
  MSFilter* send = ms_filter_new(MS_RTP_SEND_ID);
  MSTicker* ticker = nullptr;
  Notified notified;
  SessionFields fields;
  explicit SendGraph(const char* encoding = "PCMU") : enc(ms_filter_create_encoder(encoding)) {}
  // With |rate| the encoder gets that rate and a stream's session fields (AMR also its network
  // mode); without, it runs as created.
  bool build(rtp_session* s, const std::string& wav, int rate = 0) {
    if (player == nullptr || enc == nullptr || send == nullptr) return false;
    if (ms_filter_call_method(player, MS_FILE_PLAYER_OPEN, const_cast<char*>(wav.c_str())) != 0) return false;
    ms_filter_set_notify_callback(player, onPlayerEvent, &notified);
    ms_filter_call_method(send, MS_RTP_SEND_SET_SESSION, s);
    if (rate > 0) {
      fields.fill(enc);
      ms_filter_call_method(enc, MS_FILTER_SET_SAMPLE_RATE, &rate);
      if (strcmp(enc->desc->name, "MSAmrNbEnc") == 0) ms_amr_enc_set_network_mode(enc, 3, 0, 0);
    }
    ms_filter_link(player, 0, enc, 0);
    ms_filter_link(enc, 0, send, 0);
    return true;
  }
  void start() {
    MSTickerParams p{0, "Audio MSTicker"};
    ticker = ms_ticker_new_with_params(&p);
    ms_filter_call_method_noarg(player, MS_FILE_PLAYER_START);
    ms_ticker_attach(ticker, player);
  }
  void stop() {
    if (ticker != nullptr) {
      ms_ticker_detach(ticker, player);
      ms_ticker_destroy(ticker);
      ticker = nullptr;
    }
  }
  ~SendGraph() {
    stop();
    if (enc != nullptr) {
      ms_filter_unlink(player, 0, enc, 0);
      ms_filter_unlink(enc, 0, send, 0);
    }
    for (MSFilter* f : {player, enc, send})
      if (f != nullptr) ms_filter_destroy(f);
  }
};

// MSRtpRecv -> decoder -> recorder on its own ticker.
struct RecvGraph {
  MSFilter* recv = ms_filter_new(MS_RTP_RECV_ID);
  MSFilter* dec;
  MSFilter* rec = ms_filter_new_from_name("MSFileRec");
  MSTicker* ticker = nullptr;
  SessionFields fields;
  explicit RecvGraph(const char* encoding = "pcmu") : dec(ms_filter_create_decoder(encoding)) {}
  // With |rate| the decoder and the recorder get that rate and the decoder a stream's session
  // fields; without, they run as created.
  bool build(rtp_session* s, const std::string& wav, int rate = 0) {
    if (recv == nullptr || dec == nullptr || rec == nullptr) return false;
    ms_filter_call_method(recv, MS_RTP_RECV_SET_SESSION, s);
    if (rate > 0) {
      fields.fill(dec);
      ms_filter_call_method(dec, MS_FILTER_SET_SAMPLE_RATE, &rate);
      ms_filter_call_method(rec, MS_FILTER_SET_SAMPLE_RATE, &rate);
    }
    if (ms_filter_call_method(rec, MS_FILE_REC_OPEN, const_cast<char*>(wav.c_str())) != 0) return false;
    ms_filter_call_method_noarg(rec, MS_FILE_REC_START);
    ms_filter_link(recv, 0, dec, 0);
    ms_filter_link(dec, 0, rec, 0);
    return true;
  }
  void start() {
    MSTickerParams p{0, "Audio MSTicker"};
    ticker = ms_ticker_new_with_params(&p);
    ms_ticker_attach(ticker, recv);
  }
  void stop() {
    if (ticker != nullptr) {
      ms_ticker_detach(ticker, recv);
      ms_ticker_destroy(ticker);
      ticker = nullptr;
    }
    ms_filter_call_method_noarg(rec, MS_FILE_REC_CLOSE);
  }
  ~RecvGraph() {
    stop();
    if (dec != nullptr) {
      ms_filter_unlink(recv, 0, dec, 0);
      ms_filter_unlink(dec, 0, rec, 0);
    }
    for (MSFilter* f : {recv, dec, rec})
      if (f != nullptr) ms_filter_destroy(f);
  }
};

}  // namespace mstest
