// The media engine against independent peers on 127.0.0.1: sox makes and measures WAV files
// and is the G.711 reference; GStreamer takes what MSRtpSend sends (audio and RFC 2833 digits)
// and sends what MSRtpRecv must take; a sox-made WAV travels file player -> G.711 -> RTP ->
// G.711 -> recorder between two calls of the harness.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/media/g711.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/rtp/testing/media_start.h"
#include "../media_test_util.h"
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

// Where |rec| starts inside |ref|, or -1.
long findOffset(const std::vector<int16_t>& ref, const std::vector<int16_t>& rec, size_t probe = 400) {
  // A recording shorter than the probe cannot be placed; returning here also keeps std::equal from
  // reading past its end.
  if (rec.size() < probe) return -1;
  // The window stops at the last k where probe samples still fit in ref. The first match wins, so
  // in a repeating signal the result can be earlier than the true start.
  for (size_t k = 0; k + probe <= ref.size(); ++k)
    if (std::equal(rec.begin(), rec.begin() + static_cast<long>(probe), ref.begin() + static_cast<long>(k))) return static_cast<long>(k);
  return -1;
}

// ---------------------------------------------------------------- G.711 against sox

TEST(G711Sox, EverySampleEncodesAndEveryCodeDecodesAsSoxDoes) {
  requireSox();
  TempDir dir;
  std::vector<uint8_t> all;
  // Samples go out low byte first in rising order, so the code sox makes for sample s lands at
  // index s + 32768 of enc.raw: -32768 at 0, 0 at 32768, 32767 at 65535.
  for (int s = -32768; s < 32768; ++s) {
    all.push_back(static_cast<uint8_t>(s & 0xFF));
    all.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  mstest::writeFile(dir.file("all.raw"), all);
  std::vector<uint8_t> codes;
  for (int c = 0; c < 256; ++c) codes.push_back(static_cast<uint8_t>(c));
  mstest::writeFile(dir.file("codes.raw"), codes);
  // Raw files carry no header, so the linear format has to be spelled out wherever sox reads or
  // writes one.
  const std::string lin = "-t raw -e signed -b 16 -r 8000 -c 1 ";
  for (const char* law : {"u-law", "a-law"}) {
    std::string l = law;
    // -D turns off sox's dither, whose added noise would make codes differ from a plain G.711
    // conversion.
    ASSERT_EQ(run("sox -D " + lin + dir.file("all.raw") + " -t raw -e " + l + " -b 8 " + dir.file("enc.raw")), 0);
    ASSERT_EQ(run("sox -D -t raw -e " + l + " -b 8 -r 8000 -c 1 " + dir.file("codes.raw") + " " + lin + dir.file("dec.raw")), 0);
    auto enc = mstest::readFile(dir.file("enc.raw"));
    auto dec = mstest::readFile(dir.file("dec.raw"));
    // One code byte for each of the 65536 samples, and below it two bytes for each of the 256
    // codes. Asserting both sizes keeps the indexing in the loops in range.
    ASSERT_EQ(enc.size(), 65536u);
    ASSERT_EQ(dec.size(), 512u);
    bool ulaw = l == "u-law";
    int mismatches = 0;
    for (int s = -32768; s < 32768; ++s) {
      uint8_t mine = ulaw ? s16_to_ulaw(s) : s16_to_alaw(s);
      // The counter rises on every mismatch, but a message is added just for the first four, so a
      // broken table does not flood the log; the total is checked after the loop.
      if (mine != enc[static_cast<size_t>(s + 32768)] && ++mismatches < 5) ADD_FAILURE() << law << " sample " << s;
    }
    EXPECT_EQ(mismatches, 0) << law;
    for (int c = 0; c < 256; ++c) {
      // Joins the low and high byte and lets the cast restore the sign: bytes 0x84 0x82 give
      // 0x8284, which becomes -32124.
      int16_t want = static_cast<int16_t>(dec[2 * static_cast<size_t>(c)] | (dec[2 * static_cast<size_t>(c) + 1] << 8));
      EXPECT_EQ(ulaw ? ulaw_to_s16(static_cast<uint8_t>(c)) : alaw_to_s16(static_cast<uint8_t>(c)), want) << law << " code " << c;
    }
  }
}

// ---------------------------------------------------------------- file player on sox WAVs

struct PlayerRig {
  MSFilter* f = ms_filter_new_from_desc(&ms_file_player_desc);
  MSQueue out;
  mstest::FakeTicker ticker;
  PlayerRig() {
    ms_queue_init(&out);
    // The output queue is set by hand, with no downstream filter linked, so tick() can take the
    // player's blocks straight from it.
    f->outputs[0] = &out;
    ticker.attach(f);
  }
  // Undoes the constructor: the player leaves the ticker first, messages nobody took are freed,
  // and the pointer to out is cleared before the destroy because the queue belongs to the rig and
  // not to the filter.
  ~PlayerRig() {
    ticker.detach(f);
    ms_queue_flush(&out);
    f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  // Runs the player once and joins the bytes of whatever it queued; the result is empty when it
  // queued nothing. The messages are freed here, after their bytes are copied.
  std::vector<uint8_t> tick() {
    ms_filter_process(f);
    auto msgs = mstest::drain(&out);
    std::vector<uint8_t> b;
    for (msgb* m : msgs) {
      auto x = mstest::bytesOf(m);
      b.insert(b.end(), x.begin(), x.end());
    }
    mstest::freeAll(msgs);
    return b;
  }
};

TEST(FilePlayerSox, SoxWavsWithFormatExtensionsAndFactChunksStartAtTheirData) {
  requireSox();
  TempDir dir;
  // blockBytes is the size expected from the first tick. For 16-bit files that is 10 ms of sound:
  // 16000 Hz gives 160 samples or 320 bytes, and 8000 Hz with three channels gives 80 * 3 * 2 =
  // 480. The u-law row expects 160 one-byte samples.
  struct Case { const char* args; int rate; int channels; int blockBytes; };
  const Case cases[] = {
      {"-r 8000 -e u-law -c 1", 8000, 1, 160},         // fmt of 18 bytes, then "fact"
      {"-r 8000 -b 16 -c 3", 8000, 3, 480},            // extensible fmt of 40 bytes, then "fact"
      {"-r 16000 -b 16 -c 1", 16000, 1, 320},          // plain
  };
  for (const Case& c : cases) {
    std::string path = dir.file("s.wav");
    ASSERT_EQ(run(std::string("sox -n ") + c.args + " " + path + " synth 0.2 sine 500"), 0);
    auto bytes = mstest::readFile(path);
    auto data = std::search(bytes.begin(), bytes.end(), std::begin("data"), std::begin("data") + 4);
    ASSERT_NE(data, bytes.end());
    // The eight skipped bytes are the chunk's id and its length field; the sound starts right
    // after them.
    std::vector<uint8_t> first(data + 8, data + 8 + c.blockBytes);
    PlayerRig p;
    ASSERT_EQ(ms_filter_call_method(p.f, MS_FILE_PLAYER_OPEN, const_cast<char*>(path.c_str())), 0);
    int rate = 0, nch = 0;
    ms_filter_call_method(p.f, MS_FILTER_GET_SAMPLE_RATE, &rate);
    ms_filter_call_method(p.f, MS_FILTER_GET_NCHANNELS, &nch);
    EXPECT_EQ(rate, c.rate) << c.args;
    EXPECT_EQ(nch, c.channels) << c.args;
    ms_filter_call_method_noarg(p.f, MS_FILE_PLAYER_START);
    // A player that assumed a plain 44-byte header would hand out the wrong bytes for the first
    // two files: with an 18-byte fmt and a 12-byte fact chunk the sound starts at 12 + 26 + 12 + 8
    // = 58.
    EXPECT_EQ(p.tick(), first) << c.args;
  }
}

// At 44100 Hz a 10 ms tick is 441 samples, or 882 bytes, an odd sample count unlike the usual
// telephone rates. The test carries the player's blocks to a recorder by hand and expects the same
// samples back.
TEST(FilePlayerSox, FortyFourKiloHertzToneKeepsItsLengthThroughOddBlocks) {
  requireSox();
  TempDir dir;
  std::string in = dir.file("in.wav"), rec = dir.file("rec.wav");
  ASSERT_EQ(run("sox -n -r 44100 -b 16 -c 1 " + in + " synth 0.5 sine 1000 gain -3"), 0);
  PlayerRig p;
  ASSERT_EQ(ms_filter_call_method(p.f, MS_FILE_PLAYER_OPEN, const_cast<char*>(in.c_str())), 0);
  ms_filter_call_method_noarg(p.f, MS_FILE_PLAYER_START);
  MSFilter* r = ms_filter_new_from_desc(&ms_file_rec_desc);
  MSQueue q;
  ms_queue_init(&q);
  r->inputs[0] = &q;
  // No link joins the two filters, so the recorder learns the rate from this call; the length and
  // frequency sox reports below depend on it.
  int rate = 44100;
  ms_filter_call_method(r, MS_FILTER_SET_SAMPLE_RATE, &rate);
  ASSERT_EQ(ms_filter_call_method(r, MS_FILE_REC_OPEN, const_cast<char*>(rec.c_str())), 0);
  ms_filter_call_method_noarg(r, MS_FILE_REC_START);
  for (int i = 0; i < 50; ++i) {  // exactly 0.5 s of 10 ms ticks
    auto b = p.tick();
    // An empty block would mean the player ran out before 50 * 441 = 22050 samples, the whole half
    // second.
    ASSERT_FALSE(b.empty());
    ms_queue_put(&q, mstest::makeMsg(b));
    ms_filter_process(r);
  }
  // Close the recording before it is measured, and drop the input pointer before the destroy,
  // since q is a local of this test.
  ms_filter_call_method_noarg(r, MS_FILE_REC_CLOSE);
  r->inputs[0] = nullptr;
  ms_filter_destroy(r);
  SoxStat s = soxStat(rec);
  // The tolerance is finer than one sample, which lasts about 0.000023 s, so a single lost or
  // extra sample fails.
  EXPECT_NEAR(s.length, 0.5, 1e-6);
  EXPECT_NEAR(s.frequency, 1000, 30);
  EXPECT_EQ(wavSamples(rec), wavSamples(in));
}

// ---------------------------------------------------------------- graphs on real tickers

TEST(MediaEndToEnd, SoxWavThroughG711AndRtpEqualsSoxRoundTrip) {
  requireSox();
  TempDir dir;
  const std::string tone = dir.file("tone.wav"), sil = dir.file("sil.wav"), in = dir.file("in.wav"),
                    ref = dir.file("ref.wav"), out = dir.file("out.wav");
  ASSERT_EQ(run("sox -n -r 8000 -b 16 -c 1 " + tone + " synth 1 sine 440 gain -6"), 0);
  ASSERT_EQ(run("sox -n -r 8000 -b 16 -c 1 " + sil + " trim 0 0.5"), 0);
  ASSERT_EQ(run("sox " + tone + " " + sil + " " + in), 0);
  // sox's own u-law round trip of the input.
  ASSERT_EQ(run("sox -D " + in + " -t raw -e u-law -b 8 " + dir.file("in.ulaw")), 0);
  // The reference is the decoded u-law and not the input itself: G.711 loses precision, so a
  // perfect path still would not reproduce in.wav.
  ASSERT_EQ(run("sox -D -t raw -e u-law -b 8 -r 8000 -c 1 " + dir.file("in.ulaw") + " -b 16 -e signed " + ref), 0);

  rtptest::CallHarness h;
  rtptest::MediaStart media(1500);
  EXPECT_EQ(ms_get_payload_max_size(), 1440);
  platform::RunLoop loop;
  rtptest::FakeCall& a = h.newCall();
  rtptest::FakeCall& b = h.newCall();
  rtp_session* sa = h.makeStreamSession(a, false, "127.0.0.1");
  rtp_session* sb = h.makeStreamSession(b, false, "127.0.0.1");
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  rtptest::CallHarness::connectPair(sa, sb, 0);
  {
    // The graphs live in this inner block so that their destructors have stopped and destroyed the
    // filters before graphsStopped() is called, while the sessions they use still exist.
    SendGraph tx;
    RecvGraph rx;
    ASSERT_TRUE(tx.build(sa, in));
    ASSERT_TRUE(rx.build(sb, out));
    media.startIterate(h, loop);
    rx.start();  // the receiver drains its socket when it starts: start it first
    tx.start();
    // The player's end event arrives through the engine's 0.1 s pump.
    ASSERT_TRUE(loop.runUntil([&] { return tx.notified.eof.load() > 0; }, std::chrono::seconds(30)));
    tx.stop();
    // Read after tx.stop() has taken the player off its ticker, so the wait below has a fixed
    // number to reach.
    const uint64_t sent = sa->stats.packet_sent;
    // 1.5 s in 20 ms packets is 75; the bound leaves room for one fewer.
    EXPECT_GE(sent, 74u);  // 1.5 s of 20 ms packets
    ASSERT_TRUE(loop.runUntil([&] { return static_cast<uint64_t>(b.audio->counters.filter_delivered.load()) >= sent; },
                              std::chrono::seconds(30)))
        << "delivered " << b.audio->counters.filter_delivered.load() << " of " << sent;
    // Let the last packet's audio reach the recorder.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    // Stopping the graph also closes the recorder, which has to happen before out.wav is read
    // below.
    rx.stop();
    h.stopIterate();
  }
  media.graphsStopped();
  auto refs = wavSamples(ref);
  auto recs = wavSamples(out);
  ASSERT_GE(recs.size(), 8000u) << "recorded " << recs.size() << " samples";
  long off = findOffset(refs, recs);
  ASSERT_GE(off, 0) << "the recording does not start inside the reference";
  // Compare just the overlap. With 12000 samples on both sides and an offset of 160, that is
  // 11840; what was recorded beyond the reference's end is left out.
  size_t n = std::min(recs.size(), refs.size() - static_cast<size_t>(off));
  size_t equal = 0;
  while (equal < n && recs[equal] == refs[static_cast<size_t>(off) + equal]) ++equal;
  // A lost, repeated or concealed packet anywhere in the overlap stops the count early, so this
  // demands a sample-exact path.
  EXPECT_EQ(equal, n) << "first difference at sample " << equal << " (offset " << off << ")";
  // 160 samples at 8000 Hz are 20 ms, so at most one packet may be missing at the start.
  EXPECT_LE(off, 160);
  // The first 0.9 s stays within the one second of tone even if the recording starts up to 0.1 s
  // into it, which keeps the trailing silence out of the measurement.
  SoxStat tone_part = soxStat(out, "trim 0 0.9");
  EXPECT_NEAR(tone_part.frequency, 440, 15);
  SoxStat whole = soxStat(out);
  EXPECT_NEAR(whole.length, 1.5, 0.05);
}

// ---------------------------------------------------------------- GStreamer

std::string gstScript() { return MS_GST_PEER_SCRIPT; }

// Covers the sending half alone: our graph plays a tone to a GStreamer process, which writes a WAV
// file for sox to measure.
TEST(GstInterop, GStreamerDecodesWhatMSRtpSendSends) {
  requireSox();
  TempDir dir;
  const std::string in = dir.file("in.wav"), got = dir.file("got.wav");
  ASSERT_EQ(run("sox -n -r 8000 -b 16 -c 1 " + in + " synth 1 sine 1000 gain -6"), 0);
  int port = freePort();
  mstest::PeerProcess gst({"/usr/bin/python3", gstScript(), "recv-pcmu", "--port", std::to_string(port), "--wav", got});
  ASSERT_TRUE(gst.started());
  // UDP packets sent before the peer has opened its port would be lost, so nothing is sent until
  // it says it is ready.
  ASSERT_TRUE(gst.waitFor("READY", std::chrono::seconds(30))) << "GStreamer did not start";
  rtptest::CallHarness h;
  rtptest::MediaStart media;
  platform::RunLoop loop;
  rtptest::FakeCall& a = h.newCall();
  rtp_session* sa = h.makeStreamSession(a, false, "127.0.0.1");
  ASSERT_NE(sa, nullptr);
  rtpsess_set_remote(sa, "127.0.0.1", port, port + 1);
  // Payload type 0 is the static RTP number for PCMU, matching SendGraph's default encoder.
  rtpsess_set_payload_type(sa, 0);
  {
    SendGraph tx;
    ASSERT_TRUE(tx.build(sa, in));
    media.startIterate(h, loop);
    tx.start();
    ASSERT_TRUE(loop.runUntil([&] { return tx.notified.eof.load() > 0; }, std::chrono::seconds(30)));
    tx.stop();
    h.stopIterate();
  }
  media.graphsStopped();
  std::string result = jsonLine(gst);
  EXPECT_NE(result.find("\"error\": null"), std::string::npos) << result;
  // An assertion rather than an expectation: got.wav is worth measuring once the peer has ended
  // with success.
  ASSERT_EQ(gst.wait(std::chrono::seconds(30)), 0);
  SoxStat s = soxStat(got);
  EXPECT_NEAR(s.length, 1.0, 0.03);
  EXPECT_NEAR(s.frequency, 1000, 30);
}

// The reverse direction. No file player runs on our side, so there is no end event to wait for and
// no startIterate(); progress is judged by the delivered count.
TEST(GstInterop, MSRtpRecvTakesGStreamersPcmu) {
  requireSox();
  TempDir dir;
  const std::string refRaw = dir.file("ref.ulaw"), out = dir.file("out.wav");
  rtptest::CallHarness h;
  rtptest::MediaStart media;
  platform::RunLoop loop;
  rtptest::FakeCall& b = h.newCall();
  rtp_session* sb = h.makeStreamSession(b, false, "127.0.0.1");
  ASSERT_NE(sb, nullptr);
  rtpsess_set_payload_type(sb, 0);
  // Declared after the harness, so it is destroyed first, while the session its receiver uses is
  // still there.
  RecvGraph rx;
  ASSERT_TRUE(rx.build(sb, out));
  // The receiver drains its socket on starting, so it must be running before the peer is launched
  // or early packets would be thrown away.
  rx.start();
  {
    mstest::PeerProcess gst({"/usr/bin/python3", gstScript(), "send-pcmu", "--port", std::to_string(sb->local_port),
                             "--count", "100", "--freq", "700", "--ref", refRaw});
    ASSERT_TRUE(gst.started());
    std::string result = jsonLine(gst);
    EXPECT_NE(result.find("\"error\": null"), std::string::npos) << result;
    EXPECT_EQ(gst.wait(std::chrono::seconds(30)), 0);
  }
  // Up to five of the 100 packets may be missing here, for instance at the start; gaps further on
  // are caught by the sample comparison.
  ASSERT_TRUE(loop.runUntil([&] { return b.audio->counters.filter_delivered.load() >= 95; }, std::chrono::seconds(30)))
      << "delivered " << b.audio->counters.filter_delivered.load();
  // The condition is never true, so this is a 300 ms pause with the loop still running, giving the
  // last audio time to reach the recorder.
  loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
  rx.stop();
  // Our decoding of what arrived equals our decoding of what GStreamer sent, from where it starts.
  auto codes = mstest::readFile(refRaw);
  std::vector<int16_t> want;
  for (uint8_t c : codes) want.push_back(ulaw_to_s16(c));
  auto recs = wavSamples(out);
  // 12000 samples are 1.5 s at 8000 Hz, enough to make the comparison below meaningful.
  ASSERT_GE(recs.size(), 12000u);
  long off = findOffset(want, recs);
  ASSERT_GE(off, 0);
  size_t n = std::min(recs.size(), want.size() - static_cast<size_t>(off));
  size_t equal = 0;
  while (equal < n && recs[equal] == want[static_cast<size_t>(off) + equal]) ++equal;
  EXPECT_EQ(equal, n);
  EXPECT_NEAR(soxStat(out).frequency, 700, 25);
}

TEST(GstInterop, RtpDtmfDepayReportsTheDigitsMSRtpSendSends) {
  requireSox();
  TempDir dir;
  const std::string in = dir.file("in.wav");
  // The tone has to outlast the digits, because they are sent while the player is feeding the
  // graph: four digits with 250 ms pauses need at least one second of the three.
  ASSERT_EQ(run("sox -n -r 8000 -b 16 -c 1 " + in + " synth 3 sine 300 gain -20"), 0);
  int port = freePort();
  mstest::PeerProcess gst({"/usr/bin/python3", gstScript(), "recv-dtmf", "--port", std::to_string(port)});
  ASSERT_TRUE(gst.started());
  ASSERT_TRUE(gst.waitFor("READY", std::chrono::seconds(30)));
  rtptest::CallHarness h;
  rtptest::MediaStart media;
  platform::RunLoop loop;
  rtptest::FakeCall& a = h.newCall();
  rtp_session* sa = h.makeStreamSession(a, false, "127.0.0.1");
  ASSERT_NE(sa, nullptr);
  rtpsess_set_remote(sa, "127.0.0.1", port, port + 1);
  rtpsess_set_payload_type(sa, 0);
  {
    SendGraph tx;
    ASSERT_TRUE(tx.build(sa, in));
    media.startIterate(h, loop);
    tx.start();
    // The filter gets the address of d, and a return of 0 means the digit was taken; any other
    // result makes runUntil ask again, for up to 10 s.
    for (char d : std::string("159#")) {
      // A digit is refused while the previous one is still being sent.
      ASSERT_TRUE(loop.runUntil([&] { return ms_filter_call_method(tx.send, MS_RTP_SEND_SEND_DTMF, &d) == 0; },
                                std::chrono::seconds(10)));
      loop.runUntil([] { return false; }, std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(loop.runUntil([&] { return tx.notified.eof.load() > 0; }, std::chrono::seconds(30)));
    tx.stop();
    h.stopIterate();
  }
  media.graphsStopped();
  std::string result = jsonLine(gst);
  // In RFC 2833 the digits 0 to 9 are events 0 to 9, * is 10 and # is 11. Matching the whole list
  // also catches a digit that is lost, reordered or reported twice.
  EXPECT_NE(result.find("\"digits\": [1, 5, 9, 11]"), std::string::npos) << result;
  EXPECT_EQ(gst.wait(std::chrono::seconds(30)), 0);
}

}  // namespace
