// The speech codec filters and the DTMF generator driven directly on a stand-in ticker: the
// opus packet-time and bit-rate policy and its loss handling, speex modes and framing, the AMR
// network modes, silence marker and frame walk, and the tone generator's timing.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/media/ms_audio_codecs.h"
#include "kwvoip/media/ms_ticker.h"
#include "media_test_util.h"

namespace {

// One filter with its two queues on a stand-in ticker, with the session fields a stream fills.
struct Rig {
  // Owned by the rig: created in the constructor and destroyed in the destructor. It holds raw
  // pointers into the rig's other members, so a rig must stay where it was built and must not be
  // copied or moved.
  MSFilter* f;
  MSQueue in, out;
  mstest::FakeTicker ticker;
  // The filter reads these through pointers, so a test may change them after construction; the
  // tests below do so before attach() where the value is meant to steer the choice of rate or
  // mode.
  int32_t lo = 3, re = 3, ice_in_use = 1;
  int32_t stats[RTP_STAT_BLOCK_SIZE] = {};
  bool attached = false;
  explicit Rig(MSFilterDesc* d) : f(ms_filter_new_from_desc(d)) {
    ms_queue_init(&in);
    ms_queue_init(&out);
    f->inputs[0] = &in;
    f->outputs[0] = &out;
    f->local_net_type = &lo;
    f->remote_net_type = &re;
    f->ice_in_use = &ice_in_use;
    f->session_stats = stats;
  }
  // The filter leaves the ticker first, while its queues are still usable. The links are cleared
  // before the destroy call because the queues are plain members of the rig, not heap objects the
  // filter could own.
  ~Rig() {
    if (attached) ticker.detach(f);
    ms_queue_flush(&in);
    ms_queue_flush(&out);
    f->inputs[0] = f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  void withIce() { f->ice = reinterpret_cast<ICETransport*>(this); }  // only compared with null
  void attach() {
    ticker.attach(f);
    attached = true;
  }
  // The whole vector becomes one message of two bytes per sample, so the caller decides how the
  // audio is cut: 320 samples make a 640-byte message.
  void feed(const std::vector<int16_t>& pcm) {
    ms_queue_put(&in, mstest::makeMsg(pcm.data(), static_cast<int>(pcm.size() * 2)));
  }
  void feedBytes(const std::vector<uint8_t>& v, uint16_t seq = 0) {
    msgb* m = mstest::makeMsg(v);
    // The sequence number travels in the upper 16 bits of b_meta2 and the lower half stays zero;
    // sequence 1000 is stored as 65536000.
    m->b_meta2 = static_cast<uint32_t>(seq) << 16;
    ms_queue_put(&in, m);
  }
  // Processes once without moving the clock, which suits filters driven by queued data. The
  // returned messages belong to the caller, who frees them with freeAll or through blocksOf.
  std::vector<msgb*> run() {
    ms_filter_process(f);
    return mstest::drain(&out);
  }
  // One 10 ms tick of the stand-in ticker.
  std::vector<msgb*> tick() {
    // Time moves before the filter runs, so on a clock that starts at 0 the first tick is seen at
    // 10 and the eleventh at 110.
    ticker.t.time += 10;
    return run();
  }
};

// The offset shifts the phase, so consecutive calls with i * 320 join into one unbroken sine
// instead of clicking at each frame edge.
std::vector<int16_t> sine(int rate, double freq, int samples, double amp = 8000, int offset = 0) {
  std::vector<int16_t> v(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i)
    v[static_cast<size_t>(i)] =
        static_cast<int16_t>(amp * std::sin(2 * M_PI * freq * (i + offset) / rate));
  return v;
}

// Copies the payload and leaves the message alive, so the caller still has to free it. An odd
// trailing byte would be dropped by the division.
std::vector<int16_t> samplesOf(msgb* m) {
  auto b = mstest::bytesOf(m);
  std::vector<int16_t> s(b.size() / 2);
  memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

std::vector<int16_t> samplesOf(const std::vector<msgb*>& ms) {
  std::vector<int16_t> all;
  for (msgb* m : ms) {
    auto s = samplesOf(m);
    all.insert(all.end(), s.begin(), s.end());
  }
  return all;
}

// Relative power of one frequency (Goertzel) against the signal's power.
double toneShare(const std::vector<int16_t>& x, double freq, int rate) {
  if (x.empty()) return 0;
  const double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (int16_t v : x) {
    double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += static_cast<double>(v) * v;
  }
  double p = s1 * s1 + s2 * s2 - c * s1 * s2;
  // Scaled so that a pure sine at the probed frequency gives about 1 and two equal tones give
  // about 0.5 each. That is why the digit tests ask for more than 0.35 at both of their
  // frequencies. Silence gives 0 instead of dividing by zero.
  return energy > 0 ? 2 * p / (static_cast<double>(x.size()) * energy) : 0;
}

// ================================================================ MSDtmfGen

struct ToneEvents {
  std::vector<MSDtmfGenEvent> got;
  // The event is copied out of the callback argument, so the tests can look at it after the call
  // that raised it has returned.
  static void cb(void* ud, MSFilter*, uint32_t id, void* arg) {
    if (id == MS_DTMF_GEN_EVENT)
      static_cast<ToneEvents*>(ud)->got.push_back(*static_cast<MSDtmfGenEvent*>(arg));
  }
};

// Ticks without input; returns the blocks produced by each tick.
std::vector<std::vector<int16_t>> idleTicks(Rig& r, int n) {
  // One entry is kept per tick, empty when nothing came out, so an index into the result is also a
  // tick number.
  std::vector<std::vector<int16_t>> blocks;
  for (int i = 0; i < n; ++i) {
    auto ms = r.tick();
    blocks.push_back(samplesOf(ms));
    mstest::freeAll(ms);
  }
  return blocks;
}

TEST(DtmfGen, DigitWithoutInputIsSelfMadeAfter100msThenTrailingSilence) {
  Rig r(&ms_dtmf_gen_desc);
  ToneEvents ev;
  ms_filter_set_notify_callback(r.f, ToneEvents::cb, &ev);
  r.attach();
  char d = '5';
  ASSERT_EQ(ms_filter_call_method(r.f, MS_DTMF_GEN_PLAY, &d), 0);
  // At 8000 Hz a tick is 80 samples. The 80 ticks split into 10 empty ones, 10 of tone (800
  // samples), 50 of zeros (4000 samples) and 10 empty ones again.
  auto blocks = idleTicks(r, 80);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(blocks[static_cast<size_t>(i)].empty()) << "tick " << i;
  std::vector<int16_t> tone, rest;
  for (int i = 10; i < 20; ++i)
    tone.insert(tone.end(), blocks[static_cast<size_t>(i)].begin(),
                blocks[static_cast<size_t>(i)].end());
  for (int i = 20; i < 70; ++i)
    rest.insert(rest.end(), blocks[static_cast<size_t>(i)].begin(),
                blocks[static_cast<size_t>(i)].end());
  ASSERT_EQ(tone.size(), 800u);
  // Digit 5 is the pair 770 and 1336 Hz. 697 Hz belongs to another keypad row and must be nearly
  // absent, which rules out a wrong row as well as broadband noise.
  EXPECT_GT(toneShare(tone, 770, 8000), 0.35);
  EXPECT_GT(toneShare(tone, 1336, 8000), 0.35);
  EXPECT_LT(toneShare(tone, 697, 8000), 0.05);
  int peak = 0;
  for (int16_t v : tone) peak = std::max(peak, std::abs(static_cast<int>(v)));
  // The bound treats 4587 as the ceiling of one component: the sum may reach 9174, and a peak
  // above 4587 shows that two components really add up.
  EXPECT_LE(peak, 2 * 4587);
  EXPECT_GT(peak, 4587);
  ASSERT_EQ(rest.size(), 4000u);  // 500 ms of zeros
  for (int16_t v : rest) ASSERT_EQ(v, 0);
  for (int i = 70; i < 80; ++i) EXPECT_TRUE(blocks[static_cast<size_t>(i)].empty());
  ASSERT_EQ(ev.got.size(), 1u);
  EXPECT_EQ(ev.got[0].tone_name[0], '5');
  EXPECT_EQ(ev.got[0].tone_name[1], 0);
  // The tone begins in the eleventh tick, after ten ticks of waiting for input, and the event
  // carries that tick's time.
  EXPECT_EQ(ev.got[0].tone_start_time, 110u);
}

TEST(DtmfGen, ToneReplacesIncomingAudioAndZeroesTheRestOfItsLastMessage) {
  Rig r(&ms_dtmf_gen_desc);
  r.attach();
  char d = '1';
  ASSERT_EQ(ms_filter_call_method(r.f, MS_DTMF_GEN_PLAY, &d), 0);
  std::vector<int16_t> got;
  for (int i = 0; i < 9; ++i) {  // 120-sample messages: the tone ends 80 samples into the 7th
    r.feed(std::vector<int16_t>(120, 1000));
    auto ms = r.tick();
    auto s = samplesOf(ms);
    got.insert(got.end(), s.begin(), s.end());
    mstest::freeAll(ms);
  }
  ASSERT_EQ(got.size(), 1080u);
  // With input present the tone starts in the first message, without the 100 ms wait, and the
  // sample count stays that of the input. Six messages give 720 samples and the seventh supplies
  // the last 80 of 800; its other 40 are zeros, and the input's 1000s return at sample 840.
  std::vector<int16_t> tone(got.begin(), got.begin() + 800);
  EXPECT_GT(toneShare(tone, 697, 8000), 0.35);
  EXPECT_GT(toneShare(tone, 1209, 8000), 0.35);
  for (size_t i = 800; i < 840; ++i) ASSERT_EQ(got[i], 0) << i;
  for (size_t i = 840; i < 1080; ++i) ASSERT_EQ(got[i], 1000) << i;
}

// Stopping after 3 blocks (240 samples) still yields the 800-sample minimum, while stopping after
// 30 blocks ends the tone at the 2400 samples already written.
TEST(DtmfGen, StopKeeps100msMinimumOrEndsAtTheNextBlock) {
  struct Case {
    int stopAfterBlocks;  // 80-sample blocks written before stop
    int toneSamples;
  } cases[] = {{3, 800}, {30, 2400}};
  for (const Case& c : cases) {
    Rig r(&ms_dtmf_gen_desc);
    r.attach();
    char d = '9';
    ASSERT_EQ(ms_filter_call_method(r.f, MS_DTMF_GEN_START, &d), 0);
    std::vector<int16_t> got;
    for (int i = 0; i < 60; ++i) {
      if (i == c.stopAfterBlocks) ms_filter_call_method_noarg(r.f, MS_DTMF_GEN_STOP);
      r.feed(std::vector<int16_t>(80, 7));
      auto ms = r.tick();
      auto s = samplesOf(ms);
      got.insert(got.end(), s.begin(), s.end());
      mstest::freeAll(ms);
    }
    // The tone is where the input's 7s were replaced.
    size_t replaced = 0;
    while (replaced < got.size() && got[replaced] != 7) ++replaced;
    // The constant 7 of the input marks where the tone has let go. The last non-zero sample before
    // it measures the tone; the margin of 4 allows for a sine that ends on samples rounding to
    // zero, and the extra 80 for one zero-filled block after it.
    size_t nonzero_end = 0;
    for (size_t i = 0; i < replaced; ++i)
      if (got[i] != 0) nonzero_end = i + 1;
    EXPECT_LE(nonzero_end, static_cast<size_t>(c.toneSamples)) << c.stopAfterBlocks;
    EXPECT_GE(nonzero_end, static_cast<size_t>(c.toneSamples) - 4) << c.stopAfterBlocks;
    EXPECT_LE(replaced, static_cast<size_t>(c.toneSamples) + 80) << c.stopAfterBlocks;
    for (size_t i = replaced; i < got.size(); ++i) ASSERT_EQ(got[i], 7);
  }
}

TEST(DtmfGen, CustomToneRepeatsWithItsInterval) {
  Rig r(&ms_dtmf_gen_desc);
  ToneEvents ev;
  ms_filter_set_notify_callback(r.f, ToneEvents::cb, &ev);
  r.attach();
  MSDtmfGenCustomTone t{};
  memcpy(t.tone_name, "ringback", 8);  // 8 bytes, no terminator
  t.duration = 200;
  // A second frequency of 0 makes this a single-component tone.
  t.frequencies[0] = 440;
  t.frequencies[1] = 0;
  t.amplitude = 0.5f;
  t.interval = 200;
  t.repeat_count = 3;
  ASSERT_EQ(ms_filter_call_method(r.f, MS_DTMF_GEN_PLAY_CUSTOM, &t), 0);
  // 200 ticks are 2000 ms, enough for the 100 ms wait and three rounds of 200 ms tone plus 200 ms
  // pause, 1300 ms in all.
  auto blocks = idleTicks(r, 200);
  std::vector<int16_t> all;
  for (auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
  // Runs of tone (non-zero blocks) and their lengths.
  std::vector<int> runs;
  int cur = 0;
  for (size_t i = 0; i + 80 <= all.size(); i += 80) {
    bool loud = false;
    // A block counts as tone if one of its samples is non-zero. Testing single samples would split
    // a run wherever the sine crosses zero.
    for (size_t k = i; k < i + 80; ++k) loud = loud || all[k] != 0;
    if (loud) {
      cur += 80;
    } else if (cur > 0) {
      runs.push_back(cur);
      cur = 0;
    }
  }
  if (cur > 0) runs.push_back(cur);
  ASSERT_EQ(runs.size(), 3u);
  for (int n : runs) EXPECT_EQ(n, 1600);
  EXPECT_EQ(all.size(), 3u * 1600 + 3u * 1600);  // each tone followed by 200 ms of silence
  ASSERT_EQ(ev.got.size(), 3u);
  EXPECT_EQ(memcmp(ev.got[0].tone_name, "ringback", 8), 0);
  // Consecutive starts lie one duration plus one interval apart: 200 + 200 = 400 ms.
  EXPECT_EQ(ev.got[1].tone_start_time - ev.got[0].tone_start_time, 400u);
  int peak = 0;
  for (int16_t v : all) peak = std::max(peak, std::abs(static_cast<int>(v)));
  // The requested level is scaled by a further 0.7 of full scale, so 0.5 gives a peak near 11468.
  EXPECT_NEAR(peak, static_cast<int>(0.5 * 0.7 * 32767), 60);
}

TEST(DtmfGen, DigitCharactersAndRefusedSettings) {
  // The table separates three outcomes: an unknown character is refused with -1, a space or '!' is
  // accepted but produces nothing, and a real key plays. Letters are case-sensitive: 'D' plays and
  // 'd' is refused.
  struct Case {
    char digit;
    int result;
    bool plays;
  } cases[] = {{'x', -1, false}, {' ', 0, false}, {'!', 0, false},
               {'#', 0, true},   {'D', 0, true},  {'d', -1, false}};
  for (const Case& c : cases) {
    Rig r(&ms_dtmf_gen_desc);
    r.attach();
    char d = c.digit;
    EXPECT_EQ(ms_filter_call_method(r.f, MS_DTMF_GEN_PLAY, &d), c.result) << c.digit;
    EXPECT_EQ(ms_filter_call_method(r.f, MS_DTMF_GEN_START, &d), c.result) << c.digit;
    auto blocks = idleTicks(r, 20);
    bool any = false;
    for (auto& b : blocks) any = any || !b.empty();
    EXPECT_EQ(any, c.plays) << c.digit;
  }
  Rig r(&ms_dtmf_gen_desc);
  int zero = 0;
  // A refused value must leave the setting alone, which is why the rate is read back as 8000
  // afterwards.
  EXPECT_EQ(ms_filter_call_method(r.f, MS_FILTER_SET_SAMPLE_RATE, &zero), -1);
  EXPECT_EQ(ms_filter_call_method(r.f, MS_FILTER_SET_NCHANNELS, &zero), -1);
  int rate = 0;
  ms_filter_call_method(r.f, MS_FILTER_GET_SAMPLE_RATE, &rate);
  EXPECT_EQ(rate, 8000);
}

TEST(DtmfGen, OutOfRangeLevelsAreKeptWithinFullScale) {
  // Two huge levels of either sign and a NaN, which slips through plain greater-than and less-than
  // clamps because its comparisons are false.
  const float levels[] = {1e30f, -1e30f, std::nanf("")};
  for (float lvl : levels) {
    Rig r(&ms_dtmf_gen_desc);
    r.attach();
    MSDtmfGenCustomTone t{};
    memcpy(t.tone_name, "loud", 4);
    t.duration = 100;
    t.frequencies[0] = 1000;
    t.amplitude = lvl;
    ASSERT_EQ(ms_filter_call_method(r.f, MS_DTMF_GEN_PLAY_CUSTOM, &t), 0);
    ms_filter_call_method(r.f, MS_DTMF_GEN_SET_DEFAULT_AMPLITUDE, &lvl);
    char d = '7';
    auto single = idleTicks(r, 25);
    ASSERT_EQ(ms_filter_call_method(r.f, MS_DTMF_GEN_PLAY, &d), 0);
    auto digit = idleTicks(r, 25);
    auto peakOf = [](const std::vector<std::vector<int16_t>>& bs) {
      int peak = 0;
      for (auto& b : bs)
        for (int16_t v : b) peak = std::max(peak, std::abs(static_cast<int>(v)));
      return peak;
    };
    // 0.7 * 32767 is 22936, and one unit is allowed for rounding.
    EXPECT_LE(peakOf(single), static_cast<int>(0.7 * 32767) + 1);
    // A digit at full level saturates instead of wrapping: its loudest samples stay positive
    // where the two components add up.
    std::vector<int16_t> all;
    for (auto& b : digit) all.insert(all.end(), b.begin(), b.end());
    int jumps = 0;
    // A wrap would throw a sample from one end of the range to the other, a step of up to 65535.
    // Two components of digit 7 (852 and 1209 Hz) at 0.7 of full scale could differ by only about
    // 36000 between neighbours, so 40000 separates the cases.
    for (size_t i = 1; i < all.size(); ++i) jumps += std::abs(all[i] - all[i - 1]) > 40000;
    EXPECT_EQ(jumps, 0);
  }
}

TEST(DtmfGen, TwoChannelsCarryTheSameSample) {
  Rig r(&ms_dtmf_gen_desc);
  int two = 2, rate = 16000;
  ms_filter_call_method(r.f, MS_FILTER_SET_NCHANNELS, &two);
  ms_filter_call_method(r.f, MS_FILTER_SET_SAMPLE_RATE, &rate);
  r.attach();
  char d = '0';
  ms_filter_call_method(r.f, MS_DTMF_GEN_PLAY, &d);
  auto blocks = idleTicks(r, 25);
  std::vector<int16_t> all, left;
  for (auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
  ASSERT_GE(all.size(), 2u * 1600);
  for (size_t i = 0; i + 1 < all.size(); i += 2) {
    ASSERT_EQ(all[i], all[i + 1]) << i;
    left.push_back(all[i]);
  }
  // Keeps just the 100 ms of tone, 1600 samples at 16000 Hz. Another 800 zeros behind it would
  // pull each share from about 0.5 down to 0.33, below the limit.
  left.resize(1600);
  EXPECT_GT(toneShare(left, 941, 16000), 0.35);
  EXPECT_GT(toneShare(left, 1336, 16000), 0.35);
}

// ================================================================ MSOpusEnc policy

TEST(OpusEncoder, PacketTimeAndBitRateByNetworkVideoPlus86AndVersion) {
  // Long packets appear only in rows with version 1 and ICE: 20, 40 and 80 ms for network types 3,
  // 2 and 1. Without either condition the time is 20 ms, but the bit rate still follows network
  // type and video. The plus86 row doubles the time at type 3 and leaves the rate at 36000.
  struct Case {
    int version, lo, video, plus86;
    bool ice;
    int ptime, bitrate;
  } cases[] = {
      {1, 3, 0, 0, true, 20, 36000}, {1, 2, 0, 0, true, 40, 20000},  {1, 1, 0, 0, true, 80, 10000},
      {1, 3, 1, 0, true, 40, 20000}, {1, 2, 1, 0, true, 40, 16000},  {1, 1, 1, 0, true, 80, 12000},
      {1, 3, 0, 1, true, 40, 36000}, {1, 3, 0, 0, false, 20, 36000}, {1, 1, 0, 0, false, 20, 10000},
      {0, 3, 0, 0, true, 20, 36000}, {0, 2, 0, 0, true, 20, 20000},  {0, 1, 1, 0, true, 20, 12000},
  };
  for (const Case& c : cases) {
    Rig r(&ms_opus_enc_desc);
    r.lo = c.lo;
    r.f->codec_version = c.version;
    r.stats[RTP_STAT_VIDEO_CALL] = c.video;
    r.stats[RTP_STAT_PLUS86] = c.plus86;
    if (c.ice) r.withIce();
    r.attach();
    const std::string what = "v" + std::to_string(c.version) + " lo" + std::to_string(c.lo) + " V" +
                             std::to_string(c.video) + " P" + std::to_string(c.plus86) +
                             (c.ice ? " ice" : "");
    EXPECT_EQ(ms_opus_enc_get_ptime(r.f), c.ptime) << what;
    EXPECT_EQ(ms_opus_enc_get_codec_bitrate(r.f), c.bitrate) << what;
    EXPECT_EQ(r.stats[MS_STAT_OPUS_PTIME], c.ptime) << what;
    // This value is a global shared by all encoders, so the check also shows that each attach
    // overwrites what the previous row's encoder published.
    EXPECT_EQ(ms_opus_published_ptime, c.ptime) << what;
  }
}

TEST(OpusEncoder, SetBitRateMovesThePacketTimeOneStepWhenHeadersOutweighTheChange) {
  Rig r(&ms_opus_enc_desc);
  r.lo = 2;
  r.f->codec_version = 1;
  r.withIce();
  r.attach();
  ASSERT_EQ(ms_opus_enc_get_ptime(r.f), 40);
  // The steps run on one encoder and their order matters, because each call starts from the packet
  // time the last one left. Asking for 8000 twice goes from 40 to 60 and then to 80 ms, and 30000
  // twice goes back to 40 and stays there.
  struct Step {
    int max;
    int ptime;
  } steps[] = {{20000, 60}, {19000, 60}, {30000, 40}, {30000, 40},
               {8000, 60},  {8000, 80},  {4000, 100}};
  for (const Step& s : steps) {
    int m = s.max;
    ASSERT_EQ(ms_filter_call_method(r.f, MS_FILTER_SET_BITRATE, &m), 0);
    EXPECT_EQ(ms_opus_enc_get_ptime(r.f), s.ptime) << "max " << s.max;
  }
  // The codec share below 6000 is raised and the maximum follows it.
  int got = 0;
  ms_filter_call_method(r.f, MS_FILTER_GET_BITRATE, &got);
  // Asking for 4000 leaves too little for the codec, so it gets 6000. At 100 ms per packet that is
  // 75 bytes, plus 40 bytes of headers makes 115, and the reported maximum becomes 9200 bit/s.
  EXPECT_EQ(got, ((100 * 6000) / 8000 + 40) * 8000 / 100);
}

TEST(OpusEncoder, FmtpTakesTheFirstNameFound) {
  {
    Rig r(&ms_opus_enc_desc);
    r.withIce();
    r.f->codec_version = 1;
    ASSERT_EQ(ms_filter_call_method(r.f, MS_FILTER_ADD_FMTP,
                                    const_cast<char*>("maxplaybackrate=8000;useinbandfec=1")),
              0);
    r.attach();
    EXPECT_EQ(ms_opus_enc_get_max_bandwidth(r.f), OPUS_BANDWIDTH_NARROWBAND);
    // One call applies a single parameter: the playback rate matched first, so the FEC setting in
    // the same string has no effect.
    EXPECT_EQ(ms_opus_enc_get_inband_fec(r.f), 0);
  }
  struct Case {
    const char* fmtp;
    int ptime;      // before preprocess
    int bandwidth;  // at lo 3 (36000 bit/s)
  } cases[] = {
      {"minptime=10", 20, OPUS_BANDWIDTH_WIDEBAND},  // "ptime" is found inside "minptime"
      {"ptime=50", 40, OPUS_BANDWIDTH_WIDEBAND},
      {"ptime=300", 220, OPUS_BANDWIDTH_WIDEBAND},
      {"maxplaybackrate=12000", -1, OPUS_BANDWIDTH_MEDIUMBAND},
      {"maxplaybackrate=24000", -1, OPUS_BANDWIDTH_SUPERWIDEBAND},
      {"maxplaybackrate=48000", -1, OPUS_BANDWIDTH_FULLBAND},
      {"useinbandfec=1", -1, OPUS_BANDWIDTH_WIDEBAND},
  };
  for (const Case& c : cases) {
    Rig r(&ms_opus_enc_desc);
    r.withIce();
    r.f->codec_version = 1;
    ms_filter_call_method(r.f, MS_FILTER_ADD_FMTP, const_cast<char*>(c.fmtp));
    // Read before attach, when only the fmtp string has been applied; -1 means that it set no
    // packet time. In this table 10 is raised to 20, 50 drops to 40 and 300 is cut to 220.
    EXPECT_EQ(ms_opus_enc_get_ptime(r.f), c.ptime) << c.fmtp;
    r.attach();
    EXPECT_EQ(ms_opus_enc_get_max_bandwidth(r.f), c.bandwidth) << c.fmtp;
  }
  // An over-long value is cut to the buffer, never past it.
  Rig r(&ms_opus_enc_desc);
  std::string longer = "maxplaybackrate=" + std::string(500, '9');
  EXPECT_EQ(ms_filter_call_method(r.f, MS_FILTER_ADD_FMTP, const_cast<char*>(longer.c_str())), 0);
}

// The timestamp step is the packet's duration in the configured clock: two 20 ms frames advance
// 640 at 16000 but 1920 at 48000. The audio fed in is 16 kHz in both cases.
TEST(OpusEncoder, RepacketizesFramesAndStampsInThePayloadClock) {
  struct Case {
    int lo;
    int clock;
    int frames;
    uint32_t step;
  } cases[] = {{3, 16000, 1, 320}, {2, 16000, 2, 640}, {1, 16000, 4, 1280}, {2, 48000, 2, 1920}};
  for (const Case& c : cases) {
    Rig r(&ms_opus_enc_desc);
    r.lo = c.lo;
    r.f->codec_version = 1;
    r.withIce();
    int rate = c.clock;
    ms_filter_call_method(r.f, MS_FILTER_SET_SAMPLE_RATE, &rate);
    r.attach();
    for (int i = 0; i < 8; ++i) r.feed(sine(16000, 440, 320, 8000, i * 320));
    std::vector<msgb*> out;
    // Output is gathered over three passes, so the test does not depend on how many packets one
    // pass emits. Eight frames divide evenly by 1, 2 and 4, so none stays behind.
    for (int i = 0; i < 3; ++i) {
      auto o = r.run();
      out.insert(out.end(), o.begin(), o.end());
    }
    ASSERT_EQ(out.size(), static_cast<size_t>(8 / c.frames)) << c.lo;
    for (size_t i = 0; i < out.size(); ++i) {
      auto b = mstest::bytesOf(out[i]);
      // The frame count is read from the packet itself by libopus, independently of the encoder's
      // own bookkeeping.
      EXPECT_EQ(opus_packet_get_nb_frames(b.data(), static_cast<opus_int32>(b.size())), c.frames);
      EXPECT_EQ(opus_packet_get_samples_per_frame(b.data(), 16000), 320);
      EXPECT_EQ(out[i]->b_meta1, static_cast<uint32_t>(i) * c.step);
    }
    // Counts 20 ms frames, not packets: it is 8 even when only two packets left.
    EXPECT_EQ(r.stats[MS_STAT_SENT_FRAMES], 8);
    mstest::freeAll(out);
  }
}

// ================================================================ MSOpusDec

// 20 ms opus packets of a 16 kHz sine made by the library itself.
struct OpusSource {
  OpusEncoder* enc;
  // Running sample position, which keeps the sine continuous over successive packets, including
  // those a test encodes and throws away.
  int pos = 0;
  explicit OpusSource(int bitrate = 32000) {
    int err = 0;
    enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
  }
  ~OpusSource() { opus_encoder_destroy(enc); }
  std::vector<uint8_t> packet(int ms = 20) {
    auto pcm = sine(16000, 500, 16 * ms, 8000, pos);
    pos += 16 * ms;
    std::vector<uint8_t> out(1500);
    int n = opus_encode(enc, pcm.data(), 16 * ms, out.data(), 1500);
    // opus_encode returns a negative code on failure; that becomes an empty packet instead of a
    // huge resize.
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
  }
};

// One decoded block with the level figures the decoder attached. As the tests below use it, tag 0
// is decoded audio, 1 is concealment of a gap and 3 is concealment made for catch-up.
struct Block {
  std::vector<int16_t> s;
  uint32_t energy, peak;
  int tag;
};
// Takes over the messages: each is copied first and then all are freed, so the caller's pointers
// are dead afterwards.
std::vector<Block> blocksOf(std::vector<msgb*> ms) {
  std::vector<Block> out;
  for (msgb* m : ms) out.push_back({samplesOf(m), m->b_meta4, m->b_meta5, m->b_meta6});
  mstest::freeAll(ms);
  return out;
}

TEST(OpusDecoder, GapIsConcealedBeforeThePacketThatEndsItWhichFadesIn) {
  Rig r(&ms_opus_dec_desc);
  r.attach();
  OpusSource src;
  // Sequence numbers 800 to 999, a long unbroken run before the first number is skipped.
  for (int i = 0; i < 200; ++i) {
    r.feedBytes(src.packet(), static_cast<uint16_t>(800 + i));
    auto b = blocksOf(r.run());
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].tag, 0);
  }
  EXPECT_EQ(r.stats[RTP_STAT_OPUS_FRAMES_PER_PACKET], 1);
  r.feedBytes(src.packet(), 1000);
  auto b1000 = blocksOf(r.run());
  ASSERT_EQ(b1000.size(), 1u);  // 1000 after 999: a gap of 1
  r.feedBytes(src.packet(), 1001);
  ASSERT_EQ(blocksOf(r.run()).size(), 1u);
  // Packets 1002 and 1003 are encoded but never fed. Encoding them moves the sine and the encoder
  // state on, so 1004 looks as it would after a real loss.
  src.packet();
  src.packet();
  r.feedBytes(src.packet(), 1004);
  auto b = blocksOf(r.run());
  ASSERT_GE(b.size(), 5u);
  size_t concealed = 0;
  while (concealed < b.size() && b[concealed].tag == 1) ++concealed;
  EXPECT_GE(concealed, 4u);
  EXPECT_LE(concealed, 30u);
  // Exactly one decoded block follows the concealment, so 1004 is neither lost nor played ahead of
  // the filler.
  ASSERT_EQ(b.size(), concealed + 1);
  const Block& first = b.back();
  EXPECT_EQ(first.tag, 0);
  // Faded in: sample i scaled by i / 320.
  EXPECT_EQ(first.s[0], 0);
  int head = 0, tail = 0;
  for (int i = 0; i < 40; ++i)
    head = std::max(head, std::abs(static_cast<int>(first.s[static_cast<size_t>(i)])));
  for (int i = 280; i < 320; ++i)
    tail = std::max(tail, std::abs(static_cast<int>(first.s[static_cast<size_t>(i)])));
  // The first 40 samples are scaled by at most 39/320, about 0.12, and the last 40 by at least
  // 0.875. A 500 Hz period is 32 samples, so each window holds a full cycle and its maximum
  // reflects the fade and not the phase.
  EXPECT_LT(head, tail);
  // Each concealment block carries its own energy and peak.
  for (size_t i = 0; i < concealed; ++i) {
    uint32_t e = 0, p = 0;
    // The level figures use every fourth sample, 80 per block. Energy sums squares after a shift
    // by 3, so a sample of 8000 adds 1000 * 1000; at full scale a block's sum stays near 1.34e9
    // and fits 32 bits. The peak uses the unshifted value.
    for (size_t k = 0; k < 320; k += 4) {
      int v = b[i].s[k] >> 3;
      e += static_cast<uint32_t>(v * v);
      p = std::max(p, static_cast<uint32_t>(std::abs(static_cast<int>(b[i].s[k]))));
    }
    EXPECT_EQ(b[i].energy, e);
    EXPECT_EQ(b[i].peak, p);
  }
}

TEST(OpusDecoder, FortyMsPacketGivesTwoBlocksWithRunningPeak) {
  Rig r(&ms_opus_dec_desc);
  r.attach();
  OpusSource src;
  r.feedBytes(src.packet(40), 1);
  auto b = blocksOf(r.run());
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(r.stats[RTP_STAT_OPUS_FRAMES_PER_PACKET], 2);
  uint32_t e = 0, p0 = 0, p = 0;
  // Unlike concealment blocks, blocks of one packet accumulate: the sums are not reset between
  // them, so the first carries its own figures and the second those of the whole packet.
  for (size_t blk = 0; blk < 2; ++blk) {
    for (size_t k = 0; k < 320; k += 4) {
      int v = b[blk].s[k] >> 3;
      e += static_cast<uint32_t>(v * v);
      p = std::max(p, static_cast<uint32_t>(std::abs(static_cast<int>(b[blk].s[k]))));
      if (blk == 0) p0 = p;
    }
  }
  EXPECT_EQ(b[0].peak, p0);
  EXPECT_EQ(b[1].peak, p);
  EXPECT_EQ(b[1].energy, e);
  EXPECT_GE(b[1].energy, b[0].energy);
  int have = 0;
  EXPECT_EQ(ms_filter_call_method(r.f, MS_AUDIO_DECODER_HAVE_PLC, &have), 0);
  EXPECT_EQ(have, 1);
}

TEST(OpusDecoder, CatchUpConcealsUntilAQuietBlockWithoutTakingAPacket) {
  Rig r(&ms_opus_dec_desc);
  r.attach();
  OpusSource src;
  for (int i = 0; i < 101; ++i) {
    r.feedBytes(src.packet(), static_cast<uint16_t>(i + 1));
    auto done = r.run();
    mstest::freeAll(done);
  }
  // Too early in the call (tick count not above 300): a normal run.
  ms_playout_tick_count = 300;
  // Request and answer pass through globals: the test raises this one and the decoder reports in
  // ms_decoder_catchup_done. At a tick count of 300 the request is ignored; at 301 it is served.
  ms_decoder_catchup = 1;
  EXPECT_TRUE(blocksOf(r.run()).empty());
  EXPECT_EQ(ms_decoder_catchup_done.load(), 0);
  ms_playout_tick_count = 301;
  r.feedBytes(src.packet(), 102);
  auto b = blocksOf(r.run());
  EXPECT_EQ(ms_decoder_catchup_done.load(), 1);
  EXPECT_EQ(ms_queue_count(&r.in), 1);  // the waiting packet stays
  ASSERT_FALSE(b.empty());
  for (size_t i = 0; i < b.size(); ++i) {
    EXPECT_EQ(b[i].tag, 3);
    // Catch-up stops at the first block whose peak is below 300, or after 20 blocks, so only the
    // last block may be quiet.
    if (i + 1 < b.size()) {
      EXPECT_GE(b[i].peak, 300u);
    }
  }
  EXPECT_TRUE(b.back().peak < 300 || b.size() == 20);
  // The packet then decodes normally and lowers the done flag.
  ms_decoder_catchup = 0;
  auto n = blocksOf(r.run());
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].tag, 0);
  EXPECT_EQ(ms_decoder_catchup_done.load(), 0);
}

TEST(OpusDecoder, GarbagePayloadsAreDropped) {
  Rig r(&ms_opus_dec_desc);
  r.attach();
  const std::vector<std::vector<uint8_t>> bad = {
      {}, {0xFF}, {0x03, 0xFF}, std::vector<uint8_t>(1400, 0xFB)};
  for (const auto& p : bad) {
    r.feedBytes(p, 5);
    // The number of blocks is left open; what matters is that each one that does come out is a
    // full 20 ms, 320 samples.
    for (const Block& blk : blocksOf(r.run())) EXPECT_EQ(blk.s.size(), 320u);
  }
}

// ================================================================ MSSpeexEnc / MSSpeexDec

TEST(SpeexEncoder, QualityByNetworkTypesAndModeFromFmtp) {
  // At 16000 Hz quality rises from 5 to 8 when either end is on network type 1, and no bit rate is
  // asked for. At 8000 Hz the fmtp mode counts only in double quotes: mode="4" is taken, while
  // mode=4 leaves the default of 3. The unknown rate 12345 gives the same result as that
  // narrowband default.
  struct Case {
    int rate, lo, re;
    const char* fmtp;
    int mode, bitrate;  // bitrate asked of the encoder (-1: not asked)
  } cases[] = {
      {16000, 3, 3, nullptr, 5, -1},
      {16000, 1, 3, nullptr, 8, -1},
      {16000, 3, 1, nullptr, 8, -1},
      {32000, 2, 2, nullptr, 5, -1},
      {8000, 3, 3, "mode=\"4\"", 4, 11000},
      {8000, 3, 3, "mode=4", 3, 8000},
      {8000, 3, 3, "mode=07", 3, 8000},
      {8000, 3, 3, "mode=\"x\"", 3, 8000},
      {8000, 3, 3, "vbr=on;mode=\"6\"", 6, 18200},
      {12345, 3, 3, nullptr, 3, 8000},
  };
  for (const Case& c : cases) {
    Rig r(&ms_speex_enc_desc);
    r.lo = c.lo;
    r.re = c.re;
    int rate = c.rate;
    ms_filter_call_method(r.f, MS_FILTER_SET_SAMPLE_RATE, &rate);
    if (c.fmtp != nullptr)
      ms_filter_call_method(r.f, MS_FILTER_ADD_FMTP, const_cast<char*>(c.fmtp));
    r.attach();
    const std::string what = std::to_string(c.rate) + " " + (c.fmtp ? c.fmtp : "-");
    EXPECT_EQ(ms_speex_enc_get_mode(r.f), c.mode) << what;
    EXPECT_EQ(ms_speex_enc_get_codec_bitrate(r.f), c.bitrate) << what;
    // The quality figure is checked only for the rates where the network types choose it.
    if (c.rate == 16000 || c.rate == 32000) {
      EXPECT_EQ(r.stats[MS_STAT_SPEEX_QUALITY], c.mode) << what;
    }
  }
}

TEST(SpeexEncoder, BitRateLeavesRoomForHeaders) {
  Rig r(&ms_speex_enc_desc);
  r.attach();
  int br = 32000;
  ms_filter_call_method(r.f, MS_FILTER_SET_BITRATE, &br);
  EXPECT_EQ(ms_speex_enc_get_codec_bitrate(r.f), 16000);
  int net = 0;
  ms_filter_call_method(r.f, MS_FILTER_GET_BITRATE, &net);
  // The value read back includes headers, so it must lie above the codec's 16000 and within the
  // 32000 asked for.
  EXPECT_GT(net, 16000);
  EXPECT_LE(net, 32000);
}

// Encodes 1 s of a wideband tone and returns the packets.
std::vector<std::vector<uint8_t>> speexPackets(Rig& r) {
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < 50; ++i) {
    r.feed(sine(16000, 440, 320, 6000, i * 320));
    auto out = r.run();
    for (msgb* m : out) packets.push_back(mstest::bytesOf(m));
    mstest::freeAll(out);
  }
  return packets;
}

TEST(SpeexEncoder, FramesPerPacketByPacketTimeAndIce) {
  // An attribute of 30 ms rounds up to two frames, and 150 is ignored, leaving one. An fmtp value
  // of 0 leaves the choice to ICE, 4 frames with it and 1 without, and an fmtp value of 200 is
  // limited to 7 frames.
  struct Case {
    const char* attr;
    const char* fmtp;
    int ice;
    int frames;
  } cases[] = {
      {nullptr, nullptr, 1, 1},     {"ptime:60", nullptr, 1, 3},  {"ptime:100", nullptr, 1, 5},
      {"ptime:30", nullptr, 0, 2},  {nullptr, "ptime=0", 1, 4},   {nullptr, "ptime=0", 0, 1},
      {"ptime:150", nullptr, 1, 1}, {nullptr, "ptime=200", 1, 7},
  };
  for (const Case& c : cases) {
    Rig enc(&ms_speex_enc_desc);
    enc.ice_in_use = c.ice;
    if (c.attr) ms_filter_call_method(enc.f, MS_FILTER_ADD_ATTR, const_cast<char*>(c.attr));
    if (c.fmtp) ms_filter_call_method(enc.f, MS_FILTER_ADD_FMTP, const_cast<char*>(c.fmtp));
    enc.attach();
    auto packets = speexPackets(enc);
    ASSERT_EQ(packets.size(), static_cast<size_t>(50 / c.frames)) << (c.attr ? c.attr : c.fmtp);
    // Frames still waiting for a full packet are not counted: at three per packet, 50 frames give
    // 16 packets and a count of 48.
    EXPECT_EQ(enc.stats[MS_STAT_SENT_FRAMES], static_cast<int>(packets.size()) * c.frames);
    // A fresh decoder confirms the framing from the outside: it must return one 640-byte block, 20
    // ms at 16 kHz, for each frame packed.
    Rig dec(&ms_speex_dec_desc);
    dec.attach();
    dec.feedBytes(packets[0]);
    auto out = dec.tick();
    EXPECT_EQ(out.size(), static_cast<size_t>(c.frames)) << (c.attr ? c.attr : c.fmtp);
    for (msgb* m : out) EXPECT_EQ(msgb_len(m), 640);
    mstest::freeAll(out);
  }
}

TEST(SpeexDecoder, ConcealsUpToTenFramesMarkedWithBit2) {
  // A 100 ms gap lacks five 20 ms frames and all five are concealed. A 1000 ms gap lacks fifty,
  // but concealment gives up after ten.
  struct Case {
    int gapMs;
    int concealed;
  } cases[] = {{100, 5}, {1000, 10}};
  for (const Case& c : cases) {
    Rig enc(&ms_speex_enc_desc);
    enc.attach();
    auto packets = speexPackets(enc);
    Rig dec(&ms_speex_dec_desc);
    ms_filter_call_method(dec.f, MS_FILTER_ADD_FMTP, const_cast<char*>("plc=1"));
    dec.attach();
    int real = 0, marked = 0;
    size_t next = 0;
    auto count = [&](std::vector<msgb*> out) {
      // Bit 2 of b_meta2 tells filler from decoded audio, so each message raises exactly one of
      // the two counters.
      for (msgb* m : out) ((m->b_meta2 & 4) != 0 ? marked : real)++;
      mstest::freeAll(out);
    };
    // One packet every 20 ms (two ticks), then a silent gap, then packets again.
    for (int t = 0; t < 40; ++t) {
      if (t % 2 == 0) dec.feedBytes(packets[next++]);
      count(dec.tick());
    }
    EXPECT_EQ(marked, 0);
    for (int t = 0; t < c.gapMs / 10; ++t) count(dec.tick());
    EXPECT_EQ(marked, c.concealed) << c.gapMs;
    for (int t = 0; t < 10; ++t) {
      if (t % 2 == 0) dec.feedBytes(packets[next++]);
      count(dec.tick());
    }
    // Each packet fed, before and after the gap, must yield one decoded frame: 20 + 5 = 25 in both
    // cases. Concealment must not swallow the packets that resume the stream.
    EXPECT_EQ(real, static_cast<int>(next));
  }
}

TEST(SpeexDecoder, CorruptPayloadsEndTheirPacket) {
  Rig dec(&ms_speex_dec_desc);
  dec.attach();
  // Frame-type bits of an unknown mode: an error that would consume nothing.
  const std::vector<std::vector<uint8_t>> bad = {
      {0xFF, 0xFF, 0xFF, 0xFF}, std::vector<uint8_t>(600, 0xF7), {0x00}};
  for (const auto& p : bad) {
    dec.feedBytes(p);
    // Returning at all is part of the check: a loop that retried after an error without consuming
    // bits would never end.
    auto out = dec.tick();
    for (msgb* m : out) EXPECT_EQ(msgb_len(m), 640);
    mstest::freeAll(out);
  }
}

// ================================================================ MSAmrNbEnc / MSAmrNbDec

TEST(AmrEncoder, ModeAndFramesPerPacketByNetworkType) {
  struct Case {
    int lo, plus86, mode, frames;
  } cases[] = {{1, 0, 2, 8}, {1, 1, 2, 8}, {2, 0, 5, 4}, {2, 1, 5, 6},
               {3, 0, 6, 1}, {3, 1, 6, 1}, {4, 0, 2, 4}, {0, 1, 2, 4}};
  for (const Case& c : cases) {
    Rig r(&ms_amr_nb_enc_desc);
    ms_amr_enc_set_network_mode(r.f, c.lo, 0, c.plus86);
    EXPECT_EQ(ms_amr_enc_get_mode(r.f), c.mode) << c.lo << "/" << c.plus86;
    EXPECT_EQ(ms_amr_enc_get_frames_per_packet(r.f), c.frames) << c.lo << "/" << c.plus86;
    r.attach();
    // 24 frames divide evenly by 1, 4, 6 and 8, so each row ends with no partly filled packet.
    for (int i = 0; i < 24; ++i) r.feed(sine(8000, 400, 160, 8000, i * 160));
    auto out = r.run();
    ASSERT_EQ(out.size(), static_cast<size_t>(24 / c.frames));
    // Frame sizes including the header byte. Mode 2 takes 16 bytes, so its packet of eight frames
    // is 128 bytes long.
    static const int kSizes[8] = {13, 14, 16, 18, 20, 21, 27, 32};
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(msgb_len(out[i]), c.frames * kSizes[c.mode]) << c.lo;
      EXPECT_EQ(out[i]->b_meta1, static_cast<uint32_t>(i) * 160u * static_cast<uint32_t>(c.frames));
      // The mode sits above the three low bits and 4 is the quality bit: mode 2 gives 0x14 and
      // mode 6 gives 0x34.
      EXPECT_EQ(out[i]->b_rptr[0], (c.mode << 3) | 4);
    }
    mstest::freeAll(out);
  }
}

TEST(AmrEncoder, SilenceBecomesTheMarkerAfterOneNormalFrame) {
  Rig r(&ms_amr_nb_enc_desc);
  ms_amr_enc_set_network_mode(r.f, 1, 0, 0);
  r.attach();
  for (int i = 0; i < 24; ++i) r.feed(std::vector<int16_t>(160, 0));
  auto out = r.run();
  ASSERT_EQ(out.size(), 3u);
  auto first = mstest::bytesOf(out[0]);
  EXPECT_GT(first.size(), 8u);  // one normally encoded frame leads the pause
  // Network type 1 packs eight frames, so 24 silent frames make three packets. After the first,
  // each is eight one-byte markers; 0x7C is frame type 15 with the quality bit.
  for (size_t i = 1; i < out.size(); ++i)
    EXPECT_EQ(mstest::bytesOf(out[i]), std::vector<uint8_t>(8, 0x7C));
  mstest::freeAll(out);
}

// Walks a payload's frames; returns their header bytes.
std::vector<uint8_t> amrHeaders(const std::vector<uint8_t>& p) {
  // Payload bytes behind the header, indexed by frame type. For 0x34 the type is 6, so the walk
  // moves 27 bytes. It moves at least one byte each time and therefore always ends.
  static const int kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
  std::vector<uint8_t> h;
  for (size_t at = 0; at < p.size();) {
    h.push_back(p[at]);
    at += p[at] == 0x7C ? 1 : 1 + static_cast<size_t>(kBytes[(p[at] >> 3) & 15]);
  }
  return h;
}

TEST(AmrEncoder, ComfortNoiseFramesAreNeverSent) {
  Rig r(&ms_amr_nb_enc_desc);
  ms_amr_enc_set_network_mode(r.f, 3, 0, 0);
  r.attach();
  // Speech, then steady low noise above the silence threshold, where DTX sends SID frames.
  for (int i = 0; i < 50; ++i) r.feed(sine(8000, 300, 160, 8000, i * 160));
  // A fixed seed makes the noise repeatable with a given C library; its values run from -80 to 79.
  srand(7);
  for (int i = 0; i < 200; ++i) {
    std::vector<int16_t> n(160);
    for (auto& v : n) v = static_cast<int16_t>(rand() % 160 - 80);
    r.feed(n);
  }
  auto out = r.run();
  // With one frame per packet, 250 frames must give 250 packets: a comfort-noise frame is replaced
  // by a marker, not skipped, so the stream has no holes.
  ASSERT_EQ(out.size(), 250u);
  int markers = 0;
  for (msgb* m : out) {
    for (uint8_t h : amrHeaders(mstest::bytesOf(m))) {
      // 0x44 is frame type 8, the SID type, with the quality bit set.
      EXPECT_NE(h, 0x44);
      markers += h == 0x7C;
    }
  }
  EXPECT_GT(markers, 0);
  mstest::freeAll(out);
}

TEST(AmrEncoder, PtimeIsValidated) {
  // Values of 0, 150 and 200 are refused with -1, while 40 and 60 are accepted, as are strings
  // that hold no ptime. Even the accepted 60 still sends three frames as three packets.
  struct Case {
    uint32_t method;
    const char* text;
    int result;
  } cases[] = {{MS_FILTER_ADD_FMTP, "ptime=150", -1}, {MS_FILTER_ADD_FMTP, "ptime=60", 0},
               {MS_FILTER_ADD_FMTP, "ptime=0", -1},   {MS_FILTER_ADD_FMTP, "newv=1", 0},
               {MS_FILTER_ADD_ATTR, "ptime:200", -1}, {MS_FILTER_ADD_ATTR, "ptime:40", 0},
               {MS_FILTER_ADD_ATTR, "other", 0}};
  for (const Case& c : cases) {
    Rig r(&ms_amr_nb_enc_desc);
    ms_amr_enc_set_network_mode(r.f, 3, 0, 0);
    EXPECT_EQ(ms_filter_call_method(r.f, c.method, const_cast<char*>(c.text)), c.result) << c.text;
    r.attach();
    for (int i = 0; i < 3; ++i) r.feed(sine(8000, 400, 160, 8000, i * 160));
    auto out = r.run();
    EXPECT_EQ(out.size(), 3u) << c.text;  // the framing is the mode choice's alone
    mstest::freeAll(out);
  }
}

TEST(AmrDecoder, MixedPacketsDecodeOneBlockPerFrameAndMarkersAsLowNoise) {
  Rig enc(&ms_amr_nb_enc_desc);
  ms_amr_enc_set_network_mode(enc.f, 3, 0, 0);
  enc.attach();
  for (int i = 0; i < 4; ++i) enc.feed(sine(8000, 400, 160, 8000, i * 160));
  auto frames = enc.run();
  ASSERT_EQ(frames.size(), 4u);
  // Speech, two markers, speech: 27 + 1 + 1 + 27 bytes. The markers in the middle show that the
  // walk finds the next header after one-byte frames.
  std::vector<uint8_t> packet;
  auto f0 = mstest::bytesOf(frames[2]), f1 = mstest::bytesOf(frames[3]);
  packet.insert(packet.end(), f0.begin(), f0.end());
  packet.push_back(0x7C);
  packet.push_back(0x7C);
  packet.insert(packet.end(), f1.begin(), f1.end());
  mstest::freeAll(frames);
  Rig dec(&ms_amr_nb_dec_desc);
  dec.attach();
  dec.feedBytes(packet);
  auto out = dec.run();
  ASSERT_EQ(out.size(), 4u);
  // AMR reports through the same statistics slot as opus, and markers count as frames.
  EXPECT_EQ(dec.stats[RTP_STAT_OPUS_FRAMES_PER_PACKET], 4);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(msgb_len(out[i]), 320);
    EXPECT_EQ(out[i]->b_meta1, 0u);
  }
  for (size_t i : {1, 2}) {
    auto s = samplesOf(out[i]);
    for (size_t k = 0; k < s.size(); ++k) {
      ASSERT_GE(s[k], -4);
      ASSERT_LE(s[k], 3);
      // Marker noise holds each value for 8 samples: sample 13 must equal sample 8.
      ASSERT_EQ(s[k], s[k - k % 8]);
    }
  }
  int loud = 0;
  for (int16_t v : samplesOf(out[3])) loud = std::max(loud, std::abs(static_cast<int>(v)));
  EXPECT_GT(loud, 100);  // speech, not marker noise (the decoder is still ramping up)
  mstest::freeAll(out);
}

TEST(AmrDecoder, TruncatedFrameEndsTheWalkAndIsCounted) {
  // A frame whose bytes run out yields no block and ends the walk, but blocks before it are kept.
  // 0x3C is type 7 and needs 31 more bytes, so five are too few. In the third row a marker and a
  // complete type 6 frame give two blocks before the cut one. An empty payload is not a
  // truncation.
  struct Case {
    std::vector<uint8_t> payload;
    size_t blocks;
    uint32_t truncated;
  } cases[] = {
      {{0x3C, 1, 2, 3, 4, 5}, 0, 1},
      {{0x7C, 0x34}, 1, 1},
      {[] {
         std::vector<uint8_t> v{0x7C, 0x34};
         v.resize(2 + 26, 0x11);
         v.push_back(0x3C);
         v.push_back(1);
         return v;
       }(),
       2, 1},
      {{0x64, 0x74, 0x7C}, 3, 0},  // types 12 and 14: the header byte alone
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    Rig dec(&ms_amr_nb_dec_desc);
    dec.attach();
    dec.feedBytes(c.payload);
    auto out = dec.run();
    EXPECT_EQ(out.size(), c.blocks);
    EXPECT_EQ(ms_amr_dec_get_truncated(dec.f), c.truncated);
    mstest::freeAll(out);
  }
}

// ================================================================ registry

TEST(CodecRegistry, SpeechCodecsAreSupportedOnceTheEngineStarts) {
  // The speech codecs are there only between ms_init and ms_exit, while PCMU is still supported
  // after the exit. The filters made in between are destroyed before ms_exit.
  ms_init();
  for (const char* e : {"opus", "OPUS", "speex", "AMR", "amr", "PCMU", "pcma"})
    EXPECT_EQ(ms_filter_codec_supported(e), 1) << e;
  EXPECT_EQ(ms_filter_codec_supported("G729"), 0);
  EXPECT_NE(ms_filter_lookup_by_name("MSDtmfGen"), nullptr);
  MSFilter* dtmf = ms_filter_new(MS_DTMF_GEN_ID);
  ASSERT_NE(dtmf, nullptr);
  // The pump flag belongs to filters that must run on ticks without input, as the tone generator
  // does for its self-made blocks and the speex decoder for its concealment.
  EXPECT_EQ(dtmf->desc->flags & MS_FILTER_IS_PUMP, MS_FILTER_IS_PUMP);
  ms_filter_destroy(dtmf);
  MSFilter* dec = ms_filter_create_decoder("speex");
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->desc->flags & MS_FILTER_IS_PUMP, MS_FILTER_IS_PUMP);
  ms_filter_destroy(dec);
  ms_exit();
  EXPECT_EQ(ms_filter_codec_supported("opus"), 0);
  EXPECT_EQ(ms_filter_codec_supported("PCMU"), 1);
}

}  // namespace
