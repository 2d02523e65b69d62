// Our RTP session against GStreamer's RTP elements, on 127.0.0.1: PCMU both ways and RFC 2833
// telephone events both ways. GStreamer runs in a child process that the test starts and stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "peer_process.h"

namespace {

using namespace std::chrono_literals;
using rtptest::CallHarness;
using rtptest::FakeCall;
using rtptest::PeerProcess;

// The tests share one order: start the Python peer, wait for READY, exchange packets, read the
// peer's closing JSON line, then check its exit code. Where GStreamer sends, it gets the session's
// local_port; where it receives, the test picks a free port and points the session at it. The
// test's own loop calls send and receive, so it also sets the pace and the timestamps.
const char kPython[] = "/usr/bin/python3";

std::vector<std::string> peerArgs(std::vector<std::string> rest) {
  std::vector<std::string> a = {kPython, RTP_GST_PEER_SCRIPT};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

// sin_port stays 0, which makes the kernel choose an unused port, and getsockname reads the number
// back. The socket is closed before returning so that the peer can bind the port itself.
int freeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  close(fd);
  return ntohs(sin.sin_port);
}

// The process ID in the name keeps test processes that run at the same time from sharing a file.
std::string tempPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/rtp_gst_" + std::to_string(getpid()) + "_" + name;
}

// Lines that do not start with '{' are skipped as ordinary output, and the 20 s apply to each
// line, not to the whole call. Broken JSON gives a discarded value instead of an exception and
// silence gives a null one, so callers must check is_object() before they rely on a field.
nlohmann::json finalReport(PeerProcess& peer) {
  std::string line;
  while (peer.readLine(&line, 20s)) {
    if (!line.empty() && line[0] == '{') return nlohmann::json::parse(line, nullptr, false);
  }
  return nlohmann::json();
}

// The result of poll is ignored because the callers try to receive again either way, and their
// loops have their own deadline.
void waitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, ms);
}

struct RtpGstFixture : ::testing::Test {
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  FakeCall* call = nullptr;
  rtp_session* s = nullptr;
  void SetUp() override {
    call = &h.newCall();
    s = h.makeStreamSession(*call, false, "127.0.0.1");
    ASSERT_NE(s, nullptr);
    // 0 is the static RTP payload number of PCMU; codec_kind is set by hand to match it.
    rtpsess_set_payload_type(s, 0);
    s->codec_kind = RTP_CODEC_PCMU;
  }
};

TEST_F(RtpGstFixture, RtpGstOrdersAndDeliversGstreamerPcmu) {
  const int count = 150;
  std::string ref = tempPath("ref.ulaw");
  PeerProcess peer(peerArgs({"send-pcmu", "--port", std::to_string(s->local_port), "--count", std::to_string(count),
                             "--ref", ref}));
  ASSERT_TRUE(peer.started()) << "GStreamer peer could not be started";
  ASSERT_TRUE(peer.waitFor("READY", 15s)) << "GStreamer sender never played";
  std::vector<uint16_t> seqs;
  std::vector<uint8_t> audio;
  uint32_t ts = 0;
  auto end = std::chrono::steady_clock::now() + 15s;
  while (static_cast<int>(seqs.size()) < count && std::chrono::steady_clock::now() < end) {
    msgb* m = rtpsess_recv_packet(s, ts);
    // 160 samples at 8000 Hz are 20 ms, the same as the longest wait below, so the timestamp keeps
    // roughly to real time while no packet comes.
    ts += 160;
    if (m == nullptr) {
      waitReadable(s->rtp_socket, 20);
      continue;
    }
    seqs.push_back(static_cast<uint16_t>(m->b_meta3));
    uint8_t* payload = nullptr;
    int n = rtp_packet_get_payload(m, &payload);
    ASSERT_EQ(n, 160);
    // The bytes are copied out before the packet that supplied them is freed.
    audio.insert(audio.end(), payload, payload + n);
    msgb_free_chain(m);
  }
  nlohmann::json report = finalReport(peer);
  EXPECT_EQ(peer.wait(5s), 0);
  ASSERT_TRUE(report.is_object());
  EXPECT_TRUE(report["error"].is_null()) << report.dump();
  ASSERT_EQ(static_cast<int>(seqs.size()), count);
  // The cast keeps the difference right across the 16-bit wrap: from 65535 to 0 the subtraction
  // gives -65535, which becomes 1.
  for (size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(static_cast<uint16_t>(seqs[i] - seqs[i - 1]), 1) << i;
  // The peer has exited by now, so the reference file is complete. The test expects 150 * 160 =
  // 24000 bytes in it, one per sample.
  std::ifstream in(ref, std::ios::binary);
  std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  remove(ref.c_str());
  EXPECT_EQ(want.size(), static_cast<size_t>(count * 160));
  EXPECT_TRUE(audio == want) << "the received payloads differ from what GStreamer encoded";
  EXPECT_EQ(s->stats.bad, 0u);
  EXPECT_EQ(s->stats.packet_recv, static_cast<uint64_t>(count));
}

// Mu-law encoding by sign, exponent and mantissa, with all bits inverted at the end. For 8000 the
// biased value is 8132 (0x1FC4), its top bit 0x1000 gives exponent 5, the next four bits give
// mantissa 15, and the result is ~0x5F = 0xA0. For 0 the result is 0xFF.
uint8_t linearToUlaw(int16_t pcm) {
  const int kBias = 0x84;
  int sign = (pcm >> 8) & 0x80;
  // The negation happens in int, so -32768 becomes 32768 without overflow and is then clipped.
  int v = sign ? -pcm : pcm;
  // 32635 plus the bias of 132 is 32767, so the sum never has a bit above 0x4000, where the
  // exponent search starts.
  if (v > 32635) v = 32635;
  v += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (v & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  int mantissa = (v >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

TEST_F(RtpGstFixture, RtpGstGstreamerAcceptsOurPcmu) {
  const int count = 150;
  int port = freeUdpPort();
  std::string wav = tempPath("out.wav");
  PeerProcess peer(peerArgs({"recv-pcmu", "--port", std::to_string(port), "--wav", wav, "--idle", "0.5"}));
  ASSERT_TRUE(peer.started()) << "GStreamer peer could not be started";
  // Nothing may be sent before READY: packets to a port that is not yet bound are lost, and the
  // test expects all 150.
  ASSERT_TRUE(peer.waitFor("READY", 15s)) << "GStreamer receiver never played";
  ASSERT_EQ(rtpsess_set_remote(s, "127.0.0.1", port, port + 1), 0);
  // The phase runs on from packet to packet, so the 440 Hz tone has no jump at the packet borders.
  double phase = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t payload[160];
    for (auto& b : payload) {
      b = linearToUlaw(static_cast<int16_t>(8000 * std::sin(phase)));
      phase += 2 * M_PI * 440 / 8000;
    }
    // 12 is the size of an RTP header without extensions or contributing sources.
    msgb* m = rtpsess_make_packet(s, 12, payload, sizeof(payload));
    ASSERT_GT(rtpsess_send_packet(s, m, static_cast<uint32_t>(i) * 160), 0);
    // Each ten packets carry 200 ms of audio but get one pause of 20 ms, so 3 s of sound go out in
    // about 0.3 s while the timestamps still advance by 160 per packet.
    if (i % 10 == 9) usleep(20000);  // a little pacing, as a sound card would give
  }
  nlohmann::json report = finalReport(peer);
  EXPECT_EQ(peer.wait(5s), 0);
  ASSERT_TRUE(report.is_object()) << "no report from GStreamer";
  EXPECT_TRUE(report["error"].is_null()) << report.dump();
  EXPECT_EQ(report["received"], count);
  EXPECT_EQ(report["jitterbuffer"]["num-lost"], 0) << report.dump();
  EXPECT_EQ(report["jitterbuffer"]["num-pushed"], count) << report.dump();
  std::ifstream in(wav, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  remove(wav.c_str());
  // This must stop the test on a short file, because the header bytes 36 to 43 are indexed below.
  ASSERT_GE(file.size(), 44u);
  uint32_t dataSize = 0;
  memcpy(&dataSize, &file[40], 4);  // canonical 44-byte header from wavenc
  EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
  EXPECT_EQ(dataSize, static_cast<uint32_t>(count * 160 * 2));  // 3.0 s of 16-bit mono at 8000 Hz
}

// onDigit appends through this pointer, so it must point at a live vector before the signal is
// connected and for as long as packets are received.
std::vector<int>* g_digits = nullptr;
void onDigit(rtp_session*, uintptr_t ev, uintptr_t, void*) { g_digits->push_back(static_cast<int>(ev)); }

TEST_F(RtpGstFixture, RtpGstSignalsGstreamerDtmfDigits) {
  std::vector<int> digits;
  g_digits = &digits;
  rtpsess_connect_signal(s, "telephone-event", onDigit, nullptr);
  PeerProcess peer(peerArgs({"send-dtmf", "--port", std::to_string(s->local_port), "--digits", "1590", "--pt", "101"}));
  ASSERT_TRUE(peer.started()) << "GStreamer peer could not be started";
  ASSERT_TRUE(peer.waitFor("READY", 15s)) << "GStreamer DTMF sender never played";
  uint32_t ts = 0;
  auto end = std::chrono::steady_clock::now() + 15s;
  while (digits.size() < 4 && std::chrono::steady_clock::now() < end) {
    // Receiving is what drives the signal: the digits arrive through onDigit, and the returned
    // packets are only freed.
    msgb* m = rtpsess_recv_packet(s, ts);
    ts += 160;
    if (m != nullptr) msgb_free_chain(m);
    waitReadable(s->rtp_socket, 10);
  }
  nlohmann::json report = finalReport(peer);
  EXPECT_EQ(peer.wait(5s), 0);
  EXPECT_TRUE(report.is_object() && report["error"].is_null()) << report.dump();
  // One entry per key press is expected although an event spans several packets. The loop stops at
  // four entries, so a digit signalled twice would show up as {1, 1, 5, 9}.
  EXPECT_EQ(digits, (std::vector<int>{1, 5, 9, 0}));
}

TEST_F(RtpGstFixture, RtpGstGstreamerDecodesOurTelephoneEvents) {
  int port = freeUdpPort();
  PeerProcess peer(peerArgs({"recv-dtmf", "--port", std::to_string(port), "--pt", "101", "--idle", "0.5"}));
  ASSERT_TRUE(peer.started()) << "GStreamer peer could not be started";
  ASSERT_TRUE(peer.waitFor("READY", 15s)) << "GStreamer DTMF receiver never played";
  ASSERT_EQ(rtpsess_set_remote(s, "127.0.0.1", port, port + 1), 0);
  uint32_t ts = 0;
  for (int digit : {3, 7, 11}) {
    // The seven packets of a digit share one timestamp, which is how a receiver recognises them as
    // one event; the step of 8000 gives the next digit its own.
    ts += 8000;
    for (int step = 1; step <= 7; ++step) {
      bool end = step >= 5;  // four progress packets, then the end three times
      msgb* p = telephone_event_packet_new(s, step == 1);
      ASSERT_NE(p, nullptr);
      // The duration grows through 160, 320, 480 and 640 and then stays at 640 (80 ms) for the
      // three end packets, which are repeats and must not lengthen the event.
      telephone_event_append(s, p, digit, end, 10, std::min(step, 4) * 160);
      ASSERT_GT(rtpsess_send_packet(s, p, ts), 0);
      usleep(5000);
    }
  }
  nlohmann::json report = finalReport(peer);
  EXPECT_EQ(peer.wait(5s), 0);
  ASSERT_TRUE(report.is_object()) << "no report from GStreamer";
  EXPECT_TRUE(report["error"].is_null()) << report.dump();
  EXPECT_EQ(report["digits"], nlohmann::json::array({3, 7, 11})) << report.dump();
}

}  // namespace
