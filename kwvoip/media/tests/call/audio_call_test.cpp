// Audio calls between two zuna-audio-call processes on 127.0.0.1, and with GStreamer as one
// side: a sox tone crosses at its frequency and length both ways, DTMF arrives by RFC 2833 and
// in band, a mid-call switch from opus to PCMU keeps the far recording whole, liveness drops
// when the peer stops.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../media_test_util.h"
#include "call_process.h"

namespace {

using calltest::CallProcess;
using mstest::run;
using mstest::TempDir;
using namespace std::chrono_literals;

const std::string kBin = AUDIO_CALL_BIN;

void requireSox() { ASSERT_EQ(run("sox --version"), 0) << "sox is needed (Debian package sox)"; }

// A UDP port pair (even RTP port, RTCP port + 1) free on 127.0.0.1 at the time of the call.
int freePortPair() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fds[2] = {socket(AF_INET, SOCK_DGRAM, 0), socket(AF_INET, SOCK_DGRAM, 0)};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fds[0], reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fds[0], reinterpret_cast<sockaddr*>(&a), &l);
    int port = ntohs(a.sin_port);
    close(fds[0]);
    if (port % 2 != 0 || port > 65000) {
      close(fds[1]);
      continue;
    }
    sockaddr_in b = a;
    b.sin_port = htons(static_cast<uint16_t>(port + 1));
    bool ok = bind(fds[1], reinterpret_cast<sockaddr*>(&b), sizeof(b)) == 0;
    close(fds[1]);
    if (ok) return port;
  }
  return 0;
}

std::vector<int16_t> wavSamples(const std::string& path) {
  auto v = mstest::readFile(path);
  std::vector<int16_t> out;
  size_t at = 12;
  while (at + 8 <= v.size()) {
    uint32_t len = mstest::le32(v.data() + at + 4);
    if (memcmp(v.data() + at, "data", 4) == 0) {
      size_t end = std::min(v.size(), at + 8 + static_cast<size_t>(len));
      for (size_t i = at + 8; i + 1 < end; i += 2) out.push_back(static_cast<int16_t>(v[i] | (v[i + 1] << 8)));
      return out;
    }
    at += 8 + len;
  }
  return out;
}

// The loud part of a recording, in 10 ms windows above |level| RMS: where it begins and ends,
// how long it is loud in total, and its frequency from the zero crossings inside each loud run.
// Playout may conceal a late stretch (the playout filter rebuilds its backlog after running
// dry) or drop blocks it counts as silent, so a loaded machine may cut or shift a few windows.
struct Loud {
  double start = -1, end = -1;
  double loudSeconds = 0;
  int quietInside = 0;  // quiet windows between start and end
  double hz = 0;
};
Loud loudPart(const std::vector<int16_t>& s, int rate = 16000, double level = 3000) {
  const size_t w = static_cast<size_t>(rate / 100);
  std::vector<bool> loud;
  for (size_t i = 0; i + w <= s.size(); i += w) {
    double e = 0;
    for (size_t k = 0; k < w; ++k) e += static_cast<double>(s[i + k]) * s[i + k];
    loud.push_back(std::sqrt(e / static_cast<double>(w)) > level);
  }
  if (getenv("AUDIO_CALL_TEST_SHOW") != nullptr) {
    std::string line;
    for (bool b : loud) line += b ? '#' : '_';
    fprintf(stderr, "%s\n", line.c_str());
  }
  Loud r;
  double crossings = 0, crossingTime = 0;
  for (size_t i = 0; i < loud.size();) {
    if (!loud[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < loud.size() && loud[j]) ++j;
    if (r.start < 0) r.start = static_cast<double>(i) / 100;
    r.end = static_cast<double>(j) / 100;
    r.loudSeconds += static_cast<double>(j - i) / 100;
    if (j - i >= 3) {  // the edges of a run may be partly quiet: count its inner part
      for (size_t k = (i + 1) * w + 1; k < (j - 1) * w; ++k) crossings += (s[k - 1] < 0) != (s[k] < 0) ? 1 : 0;
      crossingTime += static_cast<double>((j - 1) * w - (i + 1) * w) / rate;
    }
    i = j;
  }
  if (r.start >= 0)
    for (size_t i = static_cast<size_t>(r.start * 100); i < static_cast<size_t>(r.end * 100); ++i) r.quietInside += loud[i] ? 0 : 1;
  r.hz = crossingTime > 0 ? crossings / 2.0 / crossingTime : 0;
  return r;
}

std::string tone(TempDir& dir, const std::string& name, int hz, double seconds, int rate = 16000) {
  std::string path = dir.file(name);
  EXPECT_EQ(run("sox -n -r " + std::to_string(rate) + " -b 16 -c 1 " + path + " synth " + std::to_string(seconds) +
                " sine " + std::to_string(hz) + " gain -6"),
            0);
  return path;
}

// The "digits" list of the DTMF detector's JSON line.
std::vector<int> detectedDigits(const std::string& json) {
  std::vector<int> digits;
  size_t at = json.find("\"digits\": [");
  if (at == std::string::npos) return digits;
  const char* p = json.c_str() + at + 11;
  while (*p && *p != ']') {
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p) {
      ++p;
      continue;
    }
    digits.push_back(static_cast<int>(v));
    p = end;
  }
  return digits;
}

std::vector<int> distinctRuns(std::vector<int> v) {
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::vector<std::string> side(int local, int remote, const std::string& codec, std::vector<std::string> extra) {
  std::vector<std::string> a = {kBin, "--local-port", std::to_string(local), "--remote",
                                "127.0.0.1:" + std::to_string(remote), "--codec", codec};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

TEST(AudioCall, ToneCrossesBothWaysAtItsFrequencyAndLength) {
  requireSox();
  // Each codec, with files at other rates than the graph's 16 kHz on A's side: the capture
  // resampler takes the file's rate to 16 kHz, the codec resamplers take 16 kHz to 8 kHz.
  struct Case {
    const char* codec;
    int fileRate;
  };
  for (const Case& c : {Case{"pcmu", 16000}, Case{"opus", 16000}, Case{"pcma", 8000}, Case{"amr", 44100}}) {
    const char* codec = c.codec;
    SCOPED_TRACE(codec);
    TempDir dir;
    const std::string ta = tone(dir, "a.wav", 440, 2.0, c.fileRate), tb = tone(dir, "b.wav", 700, 2.0);
    const std::string ra = dir.file("ra.wav"), rb = dir.file("rb.wav");
    int pa = freePortPair(), pb = freePortPair();
    ASSERT_GT(pa, 0);
    ASSERT_GT(pb, 0);
    // Both sides are up before either plays, so each tone reaches the other whole.
    // Each side keeps recording a while after its own file ended: on a loaded machine the other
    // side may start playing a little later.
    CallProcess b(side(pb, pa, codec, {"--record", rb, "--stop-at-eof", "--tail", "4"}));
    ASSERT_TRUE(b.started());
    ASSERT_TRUE(b.waitFor("\"started\"", 60s)) << b.output();
    CallProcess a(side(pa, pb, codec, {"--record", ra, "--stop-at-eof", "--tail", "4"}));
    ASSERT_TRUE(a.waitFor("\"started\"", 60s)) << a.output();
    b.send("play " + tb);
    a.send("play " + ta);
    ASSERT_EQ(a.wait(60s), 0) << a.output();
    ASSERT_EQ(b.wait(60s), 0) << b.output();
    for (auto [rec, hz, who] : {std::tuple{rb, 440, "A to B"}, std::tuple{ra, 700, "B to A"}}) {
      auto s = wavSamples(rec);
      Loud l = loudPart(s);
      ASSERT_GE(l.start, 0) << who << ": nothing loud recorded";
      EXPECT_NEAR(l.loudSeconds, 2.0, 0.25) << who;
      EXPECT_LE(l.quietInside, 80) << who << ": more gaps than a loaded machine explains";
      EXPECT_NEAR(l.hz, hz, 3) << who;
    }
    // RTCP went both ways beside the media.
    for (CallProcess* p : {&a, &b}) {
      std::string out = p->output();
      size_t at = out.rfind("\"rtcp_recv\":");
      ASSERT_NE(at, std::string::npos) << out;
      EXPECT_GE(atoi(out.c_str() + at + 12), 1) << out;
    }
  }
}

TEST(AudioCall, OverIceAToneAndDigitsCrossBothWays) {
  requireSox();
  TempDir dir;
  const std::string ta = tone(dir, "a.wav", 440, 2.0), tb = tone(dir, "b.wav", 700, 2.0);
  const std::string ra = dir.file("ra.wav"), rb = dir.file("rb.wav");
  const std::string sa = dir.file("a.sdp"), sb = dir.file("b.sdp");
  // B reports the digits without playing them into the recording that the tone is measured in.
  CallProcess b({kBin, "--ice-answer", "--sdp-out", sb, "--peer-sdp", sa, "--codec", "opus", "--record", rb,
                 "--stop-at-eof", "--tail", "2", "--no-play-dtmf"});
  CallProcess a({kBin, "--ice-offer", "--sdp-out", sa, "--peer-sdp", sb, "--codec", "opus", "--record", ra,
                 "--stop-at-eof", "--tail", "2"});
  ASSERT_TRUE(a.waitFor("\"negotiated\"", 60s)) << a.output();
  ASSERT_TRUE(b.waitFor("\"negotiated\"", 60s)) << b.output();
  ASSERT_TRUE(a.waitFor("\"started\"", 60s)) << a.output();
  ASSERT_TRUE(b.waitFor("\"started\"", 60s)) << b.output();
  b.send("play " + tb);
  a.send("play " + ta);
  a.send("dtmf 42");
  ASSERT_EQ(a.wait(60s), 0) << a.output();
  ASSERT_EQ(b.wait(60s), 0) << b.output();
  for (auto [rec, hz, who] : {std::tuple{rb, 440, "A to B"}, std::tuple{ra, 700, "B to A"}}) {
    Loud l = loudPart(wavSamples(rec));
    ASSERT_GE(l.start, 0) << who << ": nothing loud recorded";
    EXPECT_NEAR(l.loudSeconds, 2.0, 0.25) << who;
    EXPECT_NEAR(l.hz, hz, 3) << who;
  }
  EXPECT_EQ(b.count("\"digit\":\"4\",\"via\""), 1) << b.output();
  EXPECT_EQ(b.count("\"digit\":\"2\",\"via\""), 1) << b.output();
  // The media went through the transports: both sides counted ICE receptions.
  for (CallProcess* p : {&a, &b}) {
    std::string out = p->output();
    size_t at = out.rfind("\"ice_recv\":");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GT(atoi(out.c_str() + at + 11), 50) << out;
  }
}

TEST(AudioCall, DtmfArrivesByRfc2833AndInBand) {
  requireSox();
  struct Case {
    const char* name;
    const char* codec;
    bool telephoneEvent;
  };
  for (const Case& c : {Case{"RFC 2833 over opus", "opus", true}, Case{"in band over PCMU", "pcmu", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string quiet = dir.file("quiet.wav"), rb = dir.file("rb.wav");
    ASSERT_EQ(run("sox -n -r 16000 -b 16 -c 1 " + quiet + " trim 0 4"), 0);
    int pa = freePortPair(), pb = freePortPair();
    std::vector<std::string> extra = {"--play", quiet, "--stop-at-eof", "--tail", "1.5"};
    if (!c.telephoneEvent) extra.push_back("--no-telephone-event");
    std::vector<std::string> extraB = {"--record", rb, "--timeout", "2"};
    if (!c.telephoneEvent) extraB.push_back("--no-telephone-event");
    CallProcess b(side(pb, pa, c.codec, extraB));
    ASSERT_TRUE(b.waitFor("\"started\"", 60s)) << b.output();
    CallProcess a(side(pa, pb, c.codec, extra));
    ASSERT_TRUE(a.waitFor("\"started\"", 60s)) << a.output();
    EXPECT_EQ(a.count("\"inband_dtmf\":true"), c.telephoneEvent ? 0 : 1);
    ASSERT_TRUE(b.waitFor("\"alive\"", 60s)) << b.output();
    a.send("dtmf 159#");
    ASSERT_TRUE(a.waitFor("\"dtmf_sent\"", 60s, 4)) << a.output();
    ASSERT_EQ(a.wait(60s), 0) << a.output();
    ASSERT_TRUE(b.waitFor("\"dead\"", 60s)) << b.output();
    b.send("quit");
    ASSERT_EQ(b.wait(60s), 0) << b.output();
    if (c.telephoneEvent) {
      for (const char* d : {"\"digit\":\"1\",\"via\"", "\"digit\":\"5\",\"via\"", "\"digit\":\"9\",\"via\"",
                            "\"digit\":\"#\",\"via\""})
        EXPECT_EQ(b.count(d), 1) << d << "\n" << b.output();
    } else {
      EXPECT_EQ(b.count("rfc2833"), 0) << b.output();
    }
    // Either way B's recording holds the tones (played by B's tone player, or as received):
    // GStreamer's detector hears them.
    std::string out;
    ASSERT_EQ(run(std::string("/usr/bin/python3 ") + GST_DTMF_FILE + " " + rb, &out), 0) << out;
    // A starved receiver may conceal a late packet in the middle of a tone, which the detector
    // then hears as the same digit twice; the digits sent differ from their neighbours, so runs
    // of one digit count once.
    EXPECT_EQ(distinctRuns(detectedDigits(out)), (std::vector<int>{1, 5, 9, 11})) << out;
  }
}

TEST(AudioCall, SwitchFromOpusToPcmuMidCallKeepsTheFarRecordingWhole) {
  requireSox();
  TempDir dir;
  const std::string tb = tone(dir, "b.wav", 660, 4.0), ra = dir.file("ra.wav");
  int pa = freePortPair(), pb = freePortPair();
  CallProcess a(side(pa, pb, "opus", {"--record", ra, "--timeout", "2"}));
  ASSERT_TRUE(a.waitFor("\"started\"", 60s)) << a.output();
  CallProcess b(side(pb, pa, "opus", {"--stop-at-eof", "--tail", "0.5"}));
  ASSERT_TRUE(b.waitFor("\"started\"", 60s)) << b.output();
  b.send("play " + tb);
  ASSERT_TRUE(a.waitFor("\"alive\"", 60s)) << a.output();
  b.send("stats");  // the switch comes after at least one more 0.1 s iteration of B
  ASSERT_TRUE(b.waitFor("\"stats\"", 60s)) << b.output();
  b.send("codec pcmu");
  ASSERT_TRUE(b.waitFor("\"codec\",\"pt\":0,\"result\":0", 60s)) << b.output();
  ASSERT_TRUE(a.waitFor("\"payload\",\"pt\":0", 60s)) << a.output();
  ASSERT_EQ(b.wait(60s), 0) << b.output();
  ASSERT_TRUE(a.waitFor("\"dead\"", 60s)) << a.output();
  a.send("quit");
  ASSERT_EQ(a.wait(60s), 0) << a.output();
  auto s = wavSamples(ra);
  Loud l = loudPart(s);
  ASSERT_GE(l.start, 0);
  EXPECT_NEAR(l.loudSeconds, 4.0, 0.3);
  EXPECT_LE(l.quietInside, 80) << "a gap in the recording around the switch";
  EXPECT_NEAR(l.hz, 660, 3);
}

TEST(AudioCall, LivenessDropsWhenThePeerStops) {
  requireSox();
  TempDir dir;
  const std::string tb = tone(dir, "b.wav", 500, 1.0);
  int pa = freePortPair(), pb = freePortPair();
  CallProcess a(side(pa, pb, "pcmu", {"--timeout", "1"}));
  ASSERT_TRUE(a.waitFor("\"started\"", 60s)) << a.output();
  CallProcess b(side(pb, pa, "pcmu", {"--play", tb}));
  ASSERT_TRUE(b.waitFor("\"started\"", 60s));
  ASSERT_TRUE(a.waitFor("\"alive\"", 60s));
  EXPECT_EQ(a.count("\"dead\""), 0);
  b.send("quit");
  ASSERT_EQ(b.wait(60s), 0);
  ASSERT_TRUE(a.waitFor("\"dead\"", 60s)) << a.output();
  a.send("quit");
  EXPECT_EQ(a.wait(60s), 0);
}

// ---------------------------------------------------------------- GStreamer as one side

TEST(AudioCallGst, GStreamersPcmuToneReadsRightInOurSixteenKiloHertzRecording) {
  requireSox();
  TempDir dir;
  const std::string rec = dir.file("rec.wav");
  int pa = freePortPair(), dummy = freePortPair();
  CallProcess a(side(pa, dummy, "pcmu", {"--record", rec, "--timeout", "1"}));
  ASSERT_TRUE(a.waitFor("\"started\"", 60s)) << a.output();
  CallProcess gst({"/usr/bin/python3", GST_MEDIA_PEER, "send-pcmu", "--port", std::to_string(pa), "--count", "100",
                   "--freq", "1000"});
  ASSERT_TRUE(gst.started());
  ASSERT_TRUE(gst.waitFor("READY", 60s)) << "GStreamer did not start: " << gst.output();
  ASSERT_EQ(gst.wait(60s), 0) << gst.output();
  ASSERT_TRUE(a.waitFor("\"dead\"", 60s)) << a.output();
  a.send("quit");
  ASSERT_EQ(a.wait(60s), 0);
  auto s = wavSamples(rec);
  Loud l = loudPart(s, 16000, 2000);
  ASSERT_GE(l.start, 0);
  EXPECT_NEAR(l.loudSeconds, 2.0, 0.25);
  EXPECT_NEAR(l.hz, 1000, 3);
}

TEST(AudioCallGst, OurPcmuToneReadsRightInGStreamersWav) {
  requireSox();
  TempDir dir;
  const std::string in = tone(dir, "in.wav", 1000, 2.0), got = dir.file("got.wav");
  int pg = freePortPair(), pa = freePortPair();
  CallProcess gst({"/usr/bin/python3", GST_MEDIA_PEER, "recv-pcmu", "--port", std::to_string(pg), "--wav", got});
  ASSERT_TRUE(gst.started());
  ASSERT_TRUE(gst.waitFor("READY", 60s)) << "GStreamer did not start: " << gst.output();
  CallProcess a(side(pa, pg, "pcmu", {"--play", in, "--stop-at-eof", "--tail", "0.3"}));
  ASSERT_TRUE(a.waitFor("\"started\"", 60s)) << a.output();
  ASSERT_EQ(a.wait(60s), 0) << a.output();
  ASSERT_TRUE(gst.waitFor("\"error\": null", 60s)) << gst.output();
  ASSERT_EQ(gst.wait(60s), 0);
  auto s = wavSamples(got);
  Loud l = loudPart(s, 8000, 2000);
  ASSERT_GE(l.start, 0);
  EXPECT_NEAR(l.loudSeconds, 2.0, 0.25);
  EXPECT_NEAR(l.hz, 1000, 3);
}

TEST(AudioCallGst, GStreamerTakesOurRfc2833Digits) {
  requireSox();
  TempDir dir;
  const std::string quiet = dir.file("quiet.wav");
  ASSERT_EQ(run("sox -n -r 16000 -b 16 -c 1 " + quiet + " trim 0 10"), 0);
  int pg = freePortPair(), pa = freePortPair();
  CallProcess gst({"/usr/bin/python3", GST_MEDIA_PEER, "recv-dtmf", "--port", std::to_string(pg), "--idle", "5"});
  ASSERT_TRUE(gst.waitFor("READY", 60s)) << "GStreamer did not start: " << gst.output();
  CallProcess a(side(pa, pg, "pcmu", {"--play", quiet}));
  ASSERT_TRUE(a.waitFor("\"started\"", 60s)) << a.output();
  a.send("dtmf 7*");
  ASSERT_TRUE(a.waitFor("\"dtmf_sent\"", 60s, 2)) << a.output();
  ASSERT_TRUE(gst.waitFor("\"digits\"", 60s)) << gst.output();
  EXPECT_NE(gst.output().find("\"digits\": [7, 10]"), std::string::npos) << gst.output();
  a.send("quit");
  EXPECT_EQ(a.wait(60s), 0);
}

}  // namespace
