// The speech codecs and the DTMF generator against independent peers on 127.0.0.1: sox makes
// the input tones and measures every decoded WAV; GStreamer decodes what our encoders send
// over RTP (opus, speex) or write to a file (AMR-NB), encodes what our decoders must take, and
// detects our DTMF digits; each codec also travels MSRtpSend -> MSRtpRecv between two calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../media_test_util.h"
#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/testing/media_start.h"
#include "peer_test_support.h"

namespace {

using mstest::freePort;
using mstest::jsonLine;
using mstest::RecvGraph;
using mstest::requireSox;
using mstest::run;
using mstest::SendGraph;
using mstest::SoxStat;
using mstest::soxStat;
using mstest::TempDir;
using mstest::wavSamples;

// Sends known tones through the speech codecs and the DTMF generator and measures what comes out
// by length, frequency and level. The RTP tests build a sending or receiving graph on a session of
// the call harness, with either our other end or a GStreamer process opposite, and measure the WAV
// after the graph has stopped. AMR-NB files and DTMF need no session, as the filters are driven
// there by direct process calls. One Goertzel routine serves both the fine frequency search and
// the digit detector. The GStreamer script is looked up in the directory of MS_GST_PEER_SCRIPT.
std::string gstCodecScript() {
  std::string s = MS_GST_PEER_SCRIPT;
  return s.substr(0, s.rfind('/') + 1) + "gst_codec_peer.py";
}

// Ratio of two amplitudes in dB: twice the level gives about 6. The tests' tolerance of 2 dB lets
// the ratio run from about 0.79 to 1.26, and a silent output gives minus infinity, which fails.
double db(double a, double b) {
  return 20 * std::log10(a / b);
}

// Declared early because the frequency search needs it; the body stands with the DTMF code, which
// uses it too.
double goertzelShare(const int16_t* x, size_t n, double freq, int rate);

// The strongest frequency of a WAV's middle part (0.2 s to 0.8 s of it), to 1 Hz, between lo and
// hi.
double peakFrequency(const std::string& wav, int rate, double lo, double hi) {
  auto s = wavSamples(wav);
  // At 16000 Hz this takes 9600 samples from sample 3200 on, which leaves out the codec's start-up
  // and the tail.
  const size_t from = static_cast<size_t>(rate) / 5, n = static_cast<size_t>(rate) * 6 / 10;
  // A recording shorter than 0.8 s gives -1, which lies outside every range the callers accept.
  if (s.size() < from + n) return -1;
  double best = -1, bestShare = -1;
  for (double f = lo; f <= hi; f += 1) {
    double share = goertzelShare(s.data() + from, n, f, rate);
    // Strictly greater, so the lowest frequency wins a tie.
    if (share > bestShare) {
      bestShare = share;
      best = f;
    }
  }
  return best;
}

// Goes through a headerless file that sox wraps into a mono WAV. The scratch directory goes away
// on return, so path must lie outside it.
void writeWav16(const std::string& path, const std::vector<int16_t>& s, int rate) {
  TempDir tmp;
  std::vector<uint8_t> raw(s.size() * 2);
  memcpy(raw.data(), s.data(), raw.size());
  mstest::writeFile(tmp.file("x.raw"), raw);
  run("sox -t raw -e signed -b 16 -r " + std::to_string(rate) + " -c 1 " + tmp.file("x.raw") + " " +
      path);
}

struct CodecCase {
  const char* encoding;
  int pt;
  int rate;
};

// ---------------------------------------------------------------- our own two ends

TEST(CodecRoundTrip, EachCodecCarriesASoxToneThroughRtp) {
  requireSox();
  const CodecCase cases[] = {{"opus", 115, 16000}, {"speex", 96, 16000}, {"AMR", 113, 8000}};
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.encoding);
    TempDir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
    ASSERT_EQ(run("sox -n -r " + std::to_string(c.rate) + " -b 16 -c 1 " + in +
                  " synth 1.5 sine 440 gain -8"),
              0);
    rtptest::CallHarness h;
    rtptest::MediaStart media(1500);
    platform::RunLoop loop;
    rtptest::FakeCall& a = h.newCall();
    rtptest::FakeCall& b = h.newCall();
    rtp_session* sa = h.makeStreamSession(a, false, "127.0.0.1");
    rtp_session* sb = h.makeStreamSession(b, false, "127.0.0.1");
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    rtptest::CallHarness::connectPair(sa, sb, c.pt);
    {
      // The inner block destroys both graphs before graphsStopped() is called and before the
      // harness that made their sessions goes away.
      SendGraph tx(c.encoding);
      RecvGraph rx(c.encoding);
      ASSERT_TRUE(tx.build(sa, in, c.rate));
      ASSERT_TRUE(rx.build(sb, out, c.rate));
      media.startIterate(h, loop);
      // The receiver runs first so that the sender's first packets already find it working.
      rx.start();
      tx.start();
      ASSERT_TRUE(
          loop.runUntil([&] { return tx.notified.eof.load() > 0; }, std::chrono::seconds(30)));
      tx.stop();
      // Read after the sender has stopped, so the count is final and can serve as the target for
      // the receiving side. At 20 ms a packet, 1.5 s would make 75, and the bound of 70 leaves a
      // little room.
      const uint64_t sent = sa->stats.packet_sent;
      EXPECT_GE(sent, 70u);
      ASSERT_TRUE(loop.runUntil(
          [&] { return static_cast<uint64_t>(b.audio->counters.filter_delivered.load()) >= sent; },
          std::chrono::seconds(30)))
          << "delivered " << b.audio->counters.filter_delivered.load() << " of " << sent;
      // The condition is never true, so this simply keeps the loop running for 300 ms. Packets
      // counted as delivered get that time to pass through the receiving graph into the file
      // before it is stopped.
      loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
      rx.stop();
      h.stopIterate();
    }
    media.graphsStopped();
    // sox takes a start and a length here, so both files are measured from 0.3 s to 1.2 s, away
    // from the edges where the codecs start and end.
    SoxStat want = soxStat(in, "trim 0.3 0.9");
    SoxStat got = soxStat(out, "trim 0.3 0.9");
    EXPECT_NEAR(got.frequency, 440, 15);  // sox's rough figure
    // The Goertzel search gives the sharp check, to 2 Hz, where sox's estimate is allowed 15.
    EXPECT_NEAR(peakFrequency(out, c.rate, 300, 600), 440, 2);
    EXPECT_NEAR(db(got.rms, want.rms), 0, 2);
    EXPECT_NEAR(soxStat(out).length, 1.5, 0.15);
  }
}

// ---------------------------------------------------------------- GStreamer over RTP

TEST(GstCodecInterop, GStreamerDecodesWhatOurEncodersSend) {
  requireSox();
  // Opus runs twice, with 48000 and then 16000 as the clock, while the input WAV stays at 16 kHz.
  // Pitch and length must come out the same in both runs.
  struct Case {
    const char* encoding;
    const char* mode;
    int pt;
    int clock;  // the payload clock given to the encoder
  } cases[] = {{"opus", "recv-opus", 115, 48000},
               {"opus", "recv-opus", 115, 16000},
               {"speex", "recv-speex", 96, 16000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + "/" + std::to_string(c.clock));
    TempDir dir;
    const std::string in = dir.file("in.wav"), got = dir.file("got.wav");
    ASSERT_EQ(run("sox -n -r 16000 -b 16 -c 1 " + in + " synth 1 sine 700 gain -8"), 0);
    int port = freePort();
    mstest::PeerProcess gst({"/usr/bin/python3", gstCodecScript(), c.mode, "--port",
                             std::to_string(port), "--pt", std::to_string(c.pt), "--wav", got});
    ASSERT_TRUE(gst.started());
    // UDP datagrams sent before the peer listens are simply lost, so nothing is sent until it
    // reports ready.
    ASSERT_TRUE(gst.waitFor("READY", std::chrono::seconds(30))) << "GStreamer did not start";
    rtptest::CallHarness h;
    rtptest::MediaStart media;
    platform::RunLoop loop;
    rtptest::FakeCall& a = h.newCall();
    rtp_session* sa = h.makeStreamSession(a, false, "127.0.0.1");
    ASSERT_NE(sa, nullptr);
    rtpsess_set_remote(sa, "127.0.0.1", port, port + 1);
    rtpsess_set_payload_type(sa, c.pt);
    {
      SendGraph tx(c.encoding);
      ASSERT_TRUE(tx.build(sa, in, c.clock));
      media.startIterate(h, loop);
      tx.start();
      ASSERT_TRUE(
          loop.runUntil([&] { return tx.notified.eof.load() > 0; }, std::chrono::seconds(30)));
      tx.stop();
      h.stopIterate();
    }
    media.graphsStopped();
    // The peer's report is checked before its exit status, so a failed run still shows its own
    // error text. The WAV is measured only once the process has ended with 0.
    std::string result = jsonLine(gst);
    EXPECT_NE(result.find("\"error\": null"), std::string::npos) << result;
    ASSERT_EQ(gst.wait(std::chrono::seconds(30)), 0);
    SoxStat want = soxStat(in, "trim 0.2 0.6");
    SoxStat s = soxStat(got, "trim 0.2 0.6");
    EXPECT_NEAR(soxStat(got).length, 1.0, 0.1);
    EXPECT_NEAR(s.frequency, 700, 20);
    EXPECT_NEAR(peakFrequency(got, 16000, 500, 900), 700, 2);
    EXPECT_NEAR(db(s.rms, want.rms), 0, 2);
  }
}

TEST(GstCodecInterop, OurDecodersTakeWhatGStreamerSends) {
  requireSox();
  const CodecCase cases[] = {{"opus", 115, 16000}, {"speex", 96, 16000}};
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.encoding);
    TempDir dir;
    const std::string out = dir.file("out.wav");
    rtptest::CallHarness h;
    rtptest::MediaStart media;
    platform::RunLoop loop;
    rtptest::FakeCall& b = h.newCall();
    rtp_session* sb = h.makeStreamSession(b, false, "127.0.0.1");
    ASSERT_NE(sb, nullptr);
    rtpsess_set_payload_type(sb, c.pt);
    // Declared after the harness and so destroyed before it, as the graph works on one of its
    // sessions.
    RecvGraph rx(c.encoding);
    ASSERT_TRUE(rx.build(sb, out, c.rate));
    // The graph is running before the peer is launched, so it misses none of the packets at the
    // start.
    rx.start();
    {
      // The peer is aimed at the port our session is bound to. 75 packets are expected to give 1.5
      // s of sound, which is 20 ms each.
      mstest::PeerProcess gst({"/usr/bin/python3", gstCodecScript(), std::string("send-") + c.encoding,
                               "--port", std::to_string(sb->local_port), "--pt",
                               std::to_string(c.pt), "--count", "75", "--freq", "600", "--volume",
                               "0.4"});
      ASSERT_TRUE(gst.started());
      std::string result = jsonLine(gst);
      EXPECT_NE(result.find("\"error\": null"), std::string::npos) << result;
      EXPECT_EQ(gst.wait(std::chrono::seconds(30)), 0);
    }
    // Five packets fewer than were asked for are still accepted; the length check below bounds the
    // loss as well.
    ASSERT_TRUE(loop.runUntil([&] { return b.audio->counters.filter_delivered.load() >= 70; },
                              std::chrono::seconds(30)))
        << "delivered " << b.audio->counters.filter_delivered.load();
    loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    rx.stop();
    SoxStat s = soxStat(out, "trim 0.3 0.8");
    EXPECT_NEAR(soxStat(out).length, 1.5, 0.15);
    EXPECT_NEAR(s.frequency, 600, 20);
    EXPECT_NEAR(peakFrequency(out, c.rate, 400, 800), 600, 2);
    // There is no input file to compare with here, so the level is worked out: a sine of amplitude
    // 0.4 has an RMS of 0.4 / 1.414, about 0.283.
    EXPECT_NEAR(db(s.rms, 0.4 / std::sqrt(2.0)), 0, 2);
  }
}

// ---------------------------------------------------------------- AMR-NB through files

// Our encoder on a stand-in ticker: the frames of |pcm| (8 kHz), one per packet.
std::vector<uint8_t> amrEncode(const std::vector<int16_t>& pcm) {
  MSFilter* enc = ms_filter_new_from_desc(&ms_amr_nb_enc_desc);
  MSQueue in, out;
  ms_queue_init(&in);
  ms_queue_init(&out);
  enc->inputs[0] = &in;
  enc->outputs[0] = &out;
  ms_amr_enc_set_network_mode(enc, 3, 0, 0);
  // The whole recording goes in as one message, two bytes a sample, and a single process call has
  // to turn it into packets. What is drained afterwards is joined in queue order into one run of
  // frames.
  ms_queue_put(&in, mstest::makeMsg(pcm.data(), static_cast<int>(pcm.size() * 2)));
  ms_filter_process(enc);
  std::vector<uint8_t> bytes;
  for (msgb* m : mstest::drain(&out)) {
    auto b = mstest::bytesOf(m);
    bytes.insert(bytes.end(), b.begin(), b.end());
    msgb_free_chain(m);
  }
  // The queues are locals of this function, so the filter is unhooked from them before it is
  // destroyed.
  enc->inputs[0] = enc->outputs[0] = nullptr;
  ms_filter_destroy(enc);
  return bytes;
}

// Decodes a run of stored AMR frames, each a header byte followed by its speech bytes, without the
// file header. It cuts the run into packets, decodes them one at a time and joins the samples in
// order.
std::vector<int16_t> amrDecode(const std::vector<uint8_t>& frames) {
  MSFilter* dec = ms_filter_new_from_desc(&ms_amr_nb_dec_desc);
  MSQueue in, out;
  ms_queue_init(&in);
  ms_queue_init(&out);
  dec->inputs[0] = &in;
  dec->outputs[0] = &out;
  // Packets of four frames, as a network type 2 peer sends them.
  static const int kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
  std::vector<int16_t> pcm;
  size_t at = 0;
  while (at < frames.size()) {
    size_t start = at;
    // Four bits of the header byte select the length of the data behind it. A header of 0x34 gives
    // index 6, so that frame takes 1 + 26 = 27 bytes and a packet of four takes 108. Fifty such
    // frames make twelve full packets and a last one of two.
    for (int k = 0; k < 4 && at < frames.size(); ++k)
      at += 1 + static_cast<size_t>(kBytes[(frames[at] >> 3) & 15]);
    // A frame cut off at the end of the data would carry the position past it; the clamp keeps the
    // last packet inside the buffer.
    at = std::min(at, frames.size());
    ms_queue_put(&in, mstest::makeMsg(frames.data() + start, static_cast<int>(at - start)));
    ms_filter_process(dec);
    for (msgb* m : mstest::drain(&out)) {
      auto b = mstest::bytesOf(m);
      // Samples are put together low byte first, so 0x34 0x12 becomes 0x1234 and 0xFF 0xFF becomes
      // -1. An odd byte at the end is left out.
      for (size_t i = 0; i + 1 < b.size(); i += 2)
        pcm.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
      msgb_free_chain(m);
    }
  }
  dec->inputs[0] = dec->outputs[0] = nullptr;
  ms_filter_destroy(dec);
  return pcm;
}

TEST(GstAmrInterop, AmrnbdecDecodesOurFramesAndWeDecodeAmrnbenc) {
  requireSox();
  TempDir dir;
  const std::string in = dir.file("in.wav"), ours = dir.file("ours.amr"), got = dir.file("got.wav");
  ASSERT_EQ(run("sox -n -r 8000 -b 16 -c 1 " + in + " synth 1 sine 500 gain -8"), 0);
  auto frames = amrEncode(wavSamples(in));
  ASSERT_FALSE(frames.empty());
  // The encoder's output is bare frames; this header in front makes it a file that amrparse
  // recognises.
  std::vector<uint8_t> file = {'#', '!', 'A', 'M', 'R', '\n'};
  file.insert(file.end(), frames.begin(), frames.end());
  mstest::writeFile(ours, file);
  std::string log;
  ASSERT_EQ(run("gst-launch-1.0 -q filesrc location=" + ours +
                    " ! amrparse ! amrnbdec ! audioconvert ! "
                    "audio/x-raw,format=S16LE,rate=8000,channels=1 ! wavenc ! filesink location=" +
                    got,
                &log),
            0)
      << log;
  SoxStat want = soxStat(in, "trim 0.2 0.6");
  SoxStat s = soxStat(got, "trim 0.2 0.6");
  EXPECT_NEAR(soxStat(got).length, 1.0, 0.05);
  EXPECT_NEAR(s.frequency, 500, 20);
  EXPECT_NEAR(peakFrequency(got, 8000, 300, 700), 500, 2);
  EXPECT_NEAR(db(s.rms, want.rms), 0, 2);

  // amrnbenc's frames (storage format behind the file header) through our decoder.
  const std::string theirs = dir.file("theirs.amr"), dec = dir.file("dec.wav");
  // 50 buffers of 160 samples make 8000 samples, one second at 8 kHz, with one 20 ms AMR frame for
  // each buffer.
  ASSERT_EQ(run("gst-launch-1.0 -q audiotestsrc num-buffers=50 samplesperbuffer=160 wave=sine "
                "freq=800 volume=0.4 ! "
                "audio/x-raw,format=S16LE,rate=8000,channels=1 ! amrnbenc band-mode=MR102 ! "
                "filesink location=" +
                    theirs,
                &log),
            0)
      << log;
  auto t = mstest::readFile(theirs);
  ASSERT_GT(t.size(), 6u);
  // Left in place, the '#' would be read as a frame header and every later frame boundary would be
  // wrong.
  if (memcmp(t.data(), "#!AMR\n", 6) == 0) t.erase(t.begin(), t.begin() + 6);
  auto pcm = amrDecode(t);
  // Every frame must yield its 160 samples, so a dropped or doubled one shows up here.
  EXPECT_EQ(pcm.size(), 50u * 160);
  writeWav16(dec, pcm, 8000);
  SoxStat d = soxStat(dec, "trim 0.2 0.6");
  EXPECT_NEAR(d.frequency, 800, 20);
  EXPECT_NEAR(peakFrequency(dec, 8000, 600, 1000), 800, 2);
  EXPECT_NEAR(db(d.rms, 0.4 / std::sqrt(2.0)), 0, 2);
}

// ---------------------------------------------------------------- DTMF

double goertzelShare(const int16_t* x, size_t n, double freq, int rate) {
  // Returns the share of the window's energy that lies at freq: near 1 for a pure tone, near 0.5
  // for each of two equally strong tones. The loop is the Goertzel recurrence, which finds one
  // spectral bin without a full transform.
  const double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += static_cast<double>(x[i]) * x[i];
  }
  // This is the squared magnitude of the bin. A sine of amplitude A gives about (A * n / 2)^2 and
  // an energy of n * A^2 / 2, so the scaling below brings it to 1. A silent window returns 0
  // instead of dividing by zero.
  double p = s1 * s1 + s2 * s2 - c * s1 * s2;
  return energy > 0 ? 2 * p / (static_cast<double>(n) * energy) : 0;
}

// The digit whose row and column dominate a window, or 0.
char detectDigit(const int16_t* x, size_t n) {
  static const double rows[4] = {697, 770, 852, 941}, cols[4] = {1209, 1336, 1477, 1633};
  static const char keys[4][5] = {"123A", "456B", "789C", "*0#D"};
  int r = -1, c = -1;
  for (int i = 0; i < 4; ++i) {
    // Each tone of a digit holds about half the energy, so 0.3 accepts both and rejects weak
    // leakage. A second hit in the same group sets 99, which fails the range check and returns 0.
    // For '5', 770 and 1336 Hz give r = 1 and c = 1.
    if (goertzelShare(x, n, rows[i], 8000) > 0.3) r = r == -1 ? i : 99;
    if (goertzelShare(x, n, cols[i], 8000) > 0.3) c = c == -1 ? i : 99;
  }
  return (r >= 0 && r < 4 && c >= 0 && c < 4) ? keys[r][c] : 0;
}

TEST(DtmfInterop, AllSixteenDigitsAreFoundByGoertzelAndDtmfdetect) {
  requireSox();
  TempDir dir;
  const std::string wav = dir.file("digits.wav");
  const std::string digits = "123A456B789C*0#D";
  MSFilter* gen = ms_filter_new_from_desc(&ms_dtmf_gen_desc);
  MSQueue in, out;
  ms_queue_init(&in);
  ms_queue_init(&out);
  gen->inputs[0] = &in;
  gen->outputs[0] = &out;
  mstest::FakeTicker ticker;
  // The generator gets a ticker whose time the loop sets, so its timing does not depend on how
  // fast the test runs.
  ticker.attach(gen);
  std::vector<int16_t> pcm;
  // One digit every 200 ms over flowing silence: 100 ms of tone, then the input again.
  for (size_t i = 0; i < digits.size() * 20 + 20; ++i) {
    // The loop makes 16 * 20 + 20 = 340 steps of 10 ms. Step 40, at 0.4 s, starts the third digit,
    // and the last 20 steps carry silence only.
    if (i % 20 == 0 && i / 20 < digits.size()) {
      char d = digits[i / 20];
      ASSERT_EQ(ms_filter_call_method(gen, MS_DTMF_GEN_PLAY, &d), 0);
    }
    // 80 samples are 10 ms at 8 kHz, which matches the step of the ticker's time below.
    std::vector<int16_t> silence(80, 0);
    ms_queue_put(&in, mstest::makeMsg(silence.data(), 160));
    ticker.t.time += 10;
    ms_filter_process(gen);
    for (msgb* m : mstest::drain(&out)) {
      auto b = mstest::bytesOf(m);
      for (size_t k = 0; k + 1 < b.size(); k += 2)
        pcm.push_back(static_cast<int16_t>(b[k] | (b[k + 1] << 8)));
      msgb_free_chain(m);
    }
  }
  // The detach comes first, while the filter still has its queues and the ticker it was attached
  // to.
  ticker.detach(gen);
  gen->inputs[0] = gen->outputs[0] = nullptr;
  ms_filter_destroy(gen);
  writeWav16(wav, pcm, 8000);

  // The test's own Goertzel: each 200 ms slot holds its digit for exactly 800 samples, then
  // silence.
  auto samples = wavSamples(wav);
  // 17 slots of 1600 samples are 27200, which is the 3.4 s that sox must report below.
  ASSERT_EQ(samples.size(), (digits.size() + 1) * 1600);
  for (size_t i = 0; i < digits.size(); ++i) {
    const int16_t* slot = samples.data() + i * 1600;
    EXPECT_EQ(detectDigit(slot, 800), digits[i]) << "slot " << i;
    // Together with the zero at sample 800, this pins the end of the tone to the exact sample.
    EXPECT_NE(slot[799], 0);
    for (size_t k = 800; k < 1600; ++k) ASSERT_EQ(slot[k], 0) << "slot " << i << " sample " << k;
  }
  EXPECT_NEAR(soxStat(wav).length, 3.4, 0.001);

  mstest::PeerProcess gst({"/usr/bin/python3", gstCodecScript(), "detect-dtmf", "--wav", wav});
  ASSERT_TRUE(gst.started());
  std::string result = jsonLine(gst);
  EXPECT_NE(result.find("\"error\": null"), std::string::npos) << result;
  // These are the telephone event codes: 0 to 9 for the digits, 10 for *, 11 for # and 12 to 15
  // for A to D, in the order in which they were played.
  EXPECT_NE(result.find("\"digits\": [1, 2, 3, 12, 4, 5, 6, 13, 7, 8, 9, 14, 10, 0, 11, 15]"),
            std::string::npos)
      << result;
  EXPECT_EQ(gst.wait(std::chrono::seconds(30)), 0);
}

}  // namespace
