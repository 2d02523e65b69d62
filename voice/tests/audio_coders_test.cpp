// The voice clip coders against the coding libraries used on their own (opencore-amr, libspeex)
// and against GStreamer's AMR parser and decoder as a player apart from ours.
#include "voice/audio_coders.h"

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <speex/speex.h>

#include <cstring>

#include "voice/dq_audio_msg.h"
#include "voice/tests/voice_test_util.h"

using voicetest::readFile;
using voicetest::run;
using voicetest::waitFor;

namespace {

// Pulls |n| samples from |r| once the decoder has written them (or it has ended).
std::vector<int16_t> pull(AudioReader& r, int n) {
  // Does not wait itself: a caller that expects clip samples first waits until buffered() covers
  // the request, since the reader fills any shortfall with noise. buffered() counts bytes, so 160
  // samples need 320.
  std::vector<int16_t> out(static_cast<size_t>(n));
  r.retrieveFreshAudio(out.data(), n, 1);
  return out;
}

// Hands |pcm| to the writer in blocks of |block| frames, as the input thread does.
void feed(AudioWriter& w, const std::vector<int16_t>& pcm, size_t block) {
  // The last block carries only what is left: 24000 samples in blocks of 128 give 187 full blocks
  // and one of 64. Neither 128 nor 256 divides the coders' frames of 160 and 320, so the writer
  // has to join blocks across frame borders.
  for (size_t i = 0; i < pcm.size(); i += block) w.writeNewAudio(pcm.data() + i, static_cast<int>(std::min(block, pcm.size() - i)), 1);
}

// Comfort noise holds one value for eight samples, so each sample is compared with the head of its
// group: i = 13 with s[8]. Groups are counted from the start of |s|, which must therefore begin on
// a group border. The range is lopsided, -amp to amp - 1. A failed ASSERT leaves only this helper;
// the calling test runs on.
void expectComfortNoise(const std::vector<int16_t>& s, int amp) {
  for (size_t i = 0; i < s.size(); ++i) {
    ASSERT_GE(s[i], -amp) << i;
    ASSERT_LE(s[i], amp - 1) << i;
    if (i % 8 != 0) {
      ASSERT_EQ(s[i], s[i - i % 8]) << i;
    }
  }
}

// The frames of an AMR file, by the storage format's own size table (RFC 4867).
std::vector<std::vector<uint8_t>> amrFrames(const std::vector<uint8_t>& file) {
  // Indexed by frame type; the values leave out the header byte itself. Types with 0 occupy just
  // their header in the file.
  static const int kSize[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::vector<uint8_t>> frames;
  for (size_t pos = 6; pos < file.size();) {
    // The type sits in bits 3 to 6 of the header: 0x2C >> 3 is 5, which gives 20 speech bytes and
    // a step of 21. The 1 for the header also keeps the walk moving on types without speech bytes.
    const size_t n = 1 + static_cast<size_t>(kSize[(file[pos] >> 3) & 15]);
    // A frame that runs past the end of the file is cut there, so a short last frame shows up as a
    // short vector.
    frames.emplace_back(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(std::min(pos + n, file.size())));
    pos += n;
  }
  return frames;
}

// The engine, the packet sink and the end-of-talk hook are process-wide, so they are reset around
// each test. The hook matters most: a test installs a lambda that refers to its own local
// variable, and it must not be left for the next test to call. |box| is a member and so still
// stands while TearDown runs.
class CoderTest : public ::testing::Test {
 protected:
  void SetUp() override { DQAudioMsg::clear(); }
  void TearDown() override {
    LivePacketSink::setCurrent(nullptr);
    setLiveTalkEnded(nullptr);
    DQAudioMsg::clear();
  }
  voicetest::Sandbox box;
};

}  // namespace

TEST(AudioCoderTables, AmrSpeechBytesByHeader) {
  struct Case {
    uint8_t header;
    // 0x2C and 0x28 differ in a bit below the type field and so give the same 20 bytes. 0x64,
    // 0x6C, 0x74 and 0x7C are types 12 to 15, which carry nothing after the header.
    int bytes;
  } cases[] = {{0x2C, 20}, {0x28, 20}, {0x7C, 0}, {0x64, 0}, {0x6C, 0}, {0x74, 0}, {0x04, 12}, {0x3C, 31}, {0x44, 5}, {0x4C, 6}};
  for (const auto& c : cases) EXPECT_EQ(amrSpeechBytes(c.header), c.bytes) << std::hex << int(c.header);
}

TEST(AudioCoderTables, LiveFrameLengthByFirstByte) {
  struct Case {
    uint8_t first;
    // The values sit on both sides of the range borders: 0x27 and 0x28, 0x2F and 0x30, 0x3F and
    // 0x40. 0x28 to 0x2F means 42 bytes, 0x30 to 0x3F 60, 0x40 to 0x7F 15, and the values tried
    // outside these give 25.
    int len;
  } cases[] = {{0x10, 25}, {0x2A, 42}, {0x30, 60}, {0x50, 15}, {0x85, 25}, {0x27, 25}, {0x28, 42}, {0x2F, 42}, {0x3F, 60}, {0x40, 15}, {0x7F, 15}, {0xFF, 25}};
  for (const auto& c : cases) EXPECT_EQ(liveFrameLength(c.first), c.len) << std::hex << int(c.first);
}

TEST(AudioCoderTables, PacketSplitCutsTheLastFrameAndFindsTheEndByte) {
  // One 42-byte frame and a single byte left over. That byte is 0 here, so the end is recognised
  // without the value 0xFF that the writer puts there.
  std::vector<uint8_t> p(43, 0);
  p[0] = 0x2A;
  bool end = false;
  auto frames = splitLivePacket(p.data(), 43, &end);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], std::make_pair(0, 42));
  EXPECT_TRUE(end);
  // A 0x30 frame (60 bytes) in a 20-byte packet is cut to the 20 bytes held.
  std::vector<uint8_t> q(20, 0x30);
  // |end| is still true from the first split, so the check below also shows that the call clears
  // it when there is no end byte.
  frames = splitLivePacket(q.data(), 20, &end);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], std::make_pair(0, 20));
  EXPECT_FALSE(end);
}

TEST(AudioCoderTables, GainSaturatesAndUnityLeavesSamples) {
  // With g = 230 in 128ths, 100 becomes 23000 / 128 = 179.7 and is cut to 179, while -1 becomes
  // -1.8 and goes down to -2: the scaling rounds towards minus infinity, not towards zero. 30000
  // would become 53906 and is held at 32767.
  std::vector<int16_t> s = {30000, -30000, 100, -1};
  applyGain(s.data(), 4, 1.8f);  // g = 230
  EXPECT_EQ(s, (std::vector<int16_t>{32767, -32768, 179, -2}));
  std::vector<int16_t> t = {32767, -32768, 12345, -7, 0};
  auto u = t;
  applyGain(u.data(), 5, 1.0f);
  EXPECT_EQ(u, t);
}

TEST(AudioCoderTables, MeterTakesEveryEighthSample) {
  // The other samples are 30000, so reading any of them would lift the result far above what is
  // expected. The peak is taken by magnitude, 3000 from sample 8. The new level is 0.6 of the old
  // plus 0.4 of the peak: 1200 from a level of 0, then 720 + 1200 = 1920.
  std::vector<int16_t> block(24, 30000);  // only samples 0, 8 and 16 count
  block[0] = 100;
  block[8] = -3000;
  block[16] = 200;
  const float a = meterLevel(block.data(), 24, 0.0f);
  EXPECT_FLOAT_EQ(a, 1200.0f);
  EXPECT_FLOAT_EQ(meterLevel(block.data(), 24, a), 1920.0f);
}

TEST(AudioCoderTables, ComfortNoiseFillsExactlyInGroupsOfEight) {
  for (int amp : {6, 12}) {
    // 201 samples are 25 groups of eight and one sample of a 26th, so the noise has to stop inside
    // a group. The two samples behind it keep 7777 unless the fill runs over.
    std::vector<int16_t> s(203, 7777);
    AudioReader::noise(s.data(), 201, amp);
    expectComfortNoise(std::vector<int16_t>(s.begin(), s.begin() + 201), amp);
    EXPECT_EQ(s[201], 7777);
    EXPECT_EQ(s[202], 7777);
  }
}

TEST_F(CoderTest, AmrClipMatchesTheLibraryAndGStreamerHearsTheTone) {
  // A missing tool fails the test rather than skipping it, so a passing run means that the outside
  // player really decoded the clip.
  ASSERT_EQ(run("gst-inspect-1.0 amrnbdec"), 0) << "GStreamer's amrnbdec is needed (gstreamer1.0-plugins-ugly)";
  ASSERT_EQ(run("sox --version"), 0) << "sox is needed";
  const int frames = 150;  // 3 s
  auto pcm = voicetest::sine(frames * 160, 1000, 8000);
  auto w = AudioWriter::initWithSampleRate(8000);
  const std::string name = w->getFilename();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos);
  feed(*w, pcm, 128);
  // Encoding runs behind the writes. Stopping before the count is reached could leave the file
  // short of the 150 frames that the library's own output is compared with.
  ASSERT_TRUE(waitFor([&] { return w->encodedFrames() == frames; }));
  w->stopRecording();
  const auto file = readFile(box.documents() / name);

  // The library on its own, same mode and DTX.
  std::vector<uint8_t> expect(kAmrMagic, kAmrMagic + 6);
  // The argument 1 turns DTX on. It has to match the writer's setting, because the comparison
  // below is byte for byte, headers included.
  void* enc = Encoder_Interface_init(1);
  for (int f = 0; f < frames; ++f) {
    unsigned char out[64];
    const int n = Encoder_Interface_Encode(enc, MR795, pcm.data() + f * 160, out, 0);
    expect.insert(expect.end(), out, out + n);
  }
  Encoder_Interface_exit(enc);
  ASSERT_EQ(file, expect);
  for (const auto& fr : amrFrames(file)) EXPECT_EQ(fr[0], 0x2C) << "a tone codes as MR795 speech frames";

  const auto wav = box.root / "gst.wav";
  std::string out;
  // The clip's name is made of digits only, as checked above, so it can stand unquoted in the
  // command line. Keeping the command's output lets a failed run explain itself.
  ASSERT_EQ(run("gst-launch-1.0 -q filesrc location=" + (box.documents() / name).string() +
                    " ! amrparse ! amrnbdec ! audioconvert ! wavenc ! filesink location=" + wav.string(), &out), 0) << out;
  EXPECT_NEAR(voicetest::soxStat(wav.string(), "Length (seconds)"), 3.0, 0.05);
  // sox's rough frequency of a clean 1 kHz tone made by sox itself is the yardstick.
  const auto clean = box.root / "clean.wav";
  ASSERT_EQ(run("sox -n -r 8000 -b 16 -c 1 " + clean.string() + " synth 3 sine 1000 vol 0.25"), 0);
  // Both files are measured over the same two seconds from 0.5 s on, which keeps the coder's start
  // out of the reading. The label's three spaces are part of what sox prints.
  const double want = voicetest::soxStat(clean.string(), "Rough   frequency", "trim 0.5 2");
  // Without this a reading of 0 for both files would pass the next check, whose tolerance is a
  // share of |want|.
  ASSERT_GT(want, 900.0);
  EXPECT_NEAR(voicetest::soxStat(wav.string(), "Rough   frequency", "trim 0.5 2"), want, want * 0.02);
}

TEST_F(CoderTest, SilenceGivesDtxFramesAndAnEarlyStopOnlyTheMagic) {
  auto w = AudioWriter::initWithSampleRate(8000);
  std::vector<int16_t> half(100, 500);  // 12.5 ms: less than one frame
  w->writeNewAudio(half.data(), 100, 1);
  w->stopRecording();
  // The 100 samples are not padded to a frame of 160. The magic is written all the same, so even
  // the shortest clip is a valid, empty AMR file.
  EXPECT_EQ(readFile(box.documents() / w->getFilename()), std::vector<uint8_t>(kAmrMagic, kAmrMagic + 6));

  auto s = AudioWriter::initWithSampleRate(8000);
  std::vector<int16_t> silence(160 * 100, 0);
  for (size_t i = 0; i < silence.size(); i += 160) s->writeNewAudio(silence.data() + i, 160, 1);
  ASSERT_TRUE(waitFor([&] { return s->encodedFrames() == 100; }));
  s->stopRecording();
  const auto frames = amrFrames(readFile(box.documents() / s->getFilename()));
  int noData = 0, sid = 0;
  for (const auto& f : frames) {
    // 0x7C is type 15, a header with no data behind it. Type 8, counted next, is the frame that
    // describes the background noise, with 5 bytes.
    if (f[0] == 0x7C) ++noData;
    if (((f[0] >> 3) & 15) == 8) ++sid;
  }
  EXPECT_GT(noData, 50) << "DTX: silence is mostly no-data frames";
  EXPECT_GT(sid, 0);
}

TEST_F(CoderTest, FullCaptureRingDropsTheNewBlock) {
  // A rate without a coder: nothing reads the ring.
  auto w = AudioWriter::initWithSampleRate(11025);
  // 128 samples of 16 bits make the 256 bytes a block takes in the ring.
  std::vector<int16_t> block(128, 1);
  // 59520 bytes of ring hold 232 blocks of 256 bytes (59392) with room for no 233rd.
  for (int i = 0; i < 232; ++i) w->writeNewAudio(block.data(), 128, 1);
  EXPECT_EQ(w->droppedBlocks(), 0u);
  EXPECT_EQ(w->pendingBytes(), 232 * 256);
  // Only 128 bytes are left, half a block. The block is dropped whole, the pending bytes stay as
  // they are and the older audio is kept.
  w->writeNewAudio(block.data(), 128, 1);
  EXPECT_EQ(w->droppedBlocks(), 1u);
  EXPECT_EQ(w->pendingBytes(), 232 * 256);
}

TEST_F(CoderTest, LiveTalksBecomeBatchesOfTwentyFive) {
  struct Case {
    int frames;
    // A frame takes 42 bytes, so a full batch is 25 x 42 = 1050. Stopping sends the remainder with
    // one end byte: 60 frames leave 10, which make 421 bytes. A talk of 10 frames that never
    // filled a batch sends nothing, and one of exactly 25 has no remainder and so gets no end
    // byte.
    std::vector<int> sizes;
  } cases[] = {{10, {}}, {25, {1050}}, {60, {1050, 1050, 421}}};
  for (const auto& c : cases) {
    auto sink = std::make_shared<RecordingPacketSink>(true);
    LivePacketSink::setCurrent(sink);
    auto pcm = voicetest::sine(c.frames * 320, 440, 16000);
    auto w = AudioWriter::initWithSampleRate(16000);
    w->setCurrentIdx(4711);
    feed(*w, pcm, 256);
    ASSERT_TRUE(waitFor([&] { return w->encodedFrames() == c.frames; }));
    w->stopRecording();
    const auto packets = sink->packets();
    ASSERT_EQ(packets.size(), c.sizes.size()) << c.frames;

    // libspeex on its own with the same controls.
    void* enc = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    // The controls take pointers, hence the variables. With VBR and DTX off every frame has the
    // same size, on which cutting a batch at multiples of 42 depends.
    int off = 0, q = 5, rate = 16000, cx = 1;
    speex_encoder_ctl(enc, SPEEX_SET_VBR, &off);
    speex_encoder_ctl(enc, SPEEX_SET_DTX, &off);
    speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &q);
    speex_encoder_ctl(enc, SPEEX_SET_VAD, &off);
    speex_encoder_ctl(enc, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &cx);
    std::vector<uint8_t> all;
    for (int f = 0; f < c.frames; ++f) {
      // Fresh bits for each frame, closed by a terminator and written out as whole bytes, so that
      // each frame can be decoded from its own 42 bytes.
      SpeexBits bits;
      speex_bits_init(&bits);
      speex_encode_int(enc, pcm.data() + f * 320, &bits);
      speex_bits_insert_terminator(&bits);
      char out[512];
      const int n = speex_bits_write(&bits, out, 512);
      speex_bits_destroy(&bits);
      EXPECT_EQ(n, 42);
      all.insert(all.end(), out, out + n);
    }
    speex_encoder_destroy(enc);
    size_t at = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(static_cast<int>(packets[i].payload.size()), c.sizes[i]);
      EXPECT_EQ(packets[i].seq, static_cast<int>(i));
      EXPECT_EQ(packets[i].receiver, 4711);
      // Only a packet with the end byte leaves 1 over: 421 % 42 is 1, 1050 % 42 is 0. The byte is
      // kept out of the comparison with the library's stream, and |at| moves on by the speech
      // bytes alone.
      const bool last = c.sizes[i] % 42 == 1;
      const size_t body = packets[i].payload.size() - (last ? 1 : 0);
      EXPECT_TRUE(std::equal(packets[i].payload.begin(), packets[i].payload.begin() + static_cast<long>(body), all.begin() + static_cast<long>(at)));
      if (last) {
        EXPECT_EQ(packets[i].payload.back(), 0xFF);
      }
      at += body;
    }
  }
}

TEST_F(CoderTest, LivePacketsAreDroppedButCountedWhenNotLoggedIn) {
  // The flag false makes the sink report that nobody is logged in. 50 frames fill two batches, so
  // the counter still reaches 2 although no packet arrives.
  auto sink = std::make_shared<RecordingPacketSink>(false);
  LivePacketSink::setCurrent(sink);
  auto pcm = voicetest::sine(50 * 320, 440, 16000);
  auto w = AudioWriter::initWithSampleRate(16000);
  feed(*w, pcm, 256);
  ASSERT_TRUE(waitFor([&] { return w->encodedFrames() == 50; }));
  w->stopRecording();
  EXPECT_TRUE(sink->packets().empty());
  EXPECT_EQ(w->seq(), 2);
}

TEST_F(CoderTest, ReaderStepsByHeaderAndPlaysNoiseForNoData) {
  // magic, an MR795 frame (0x2C, 20 bytes), a no-data byte, a frame type 14 header.
  std::vector<uint8_t> clip(kAmrMagic, kAmrMagic + 6);
  std::vector<uint8_t> speech = {0x2C};
  // Any 20 bytes will do, since the reader and the library's decoder are given the same ones.
  for (int i = 0; i < 20; ++i) speech.push_back(static_cast<uint8_t>(i * 37 + 11));
  clip.insert(clip.end(), speech.begin(), speech.end());
  clip.push_back(0x7C);
  clip.push_back(0x74);
  const auto path = box.documents() / "steps";
  voicetest::writeFile(path, clip);

  // The library's decoder on the same frames.
  void* dec = Decoder_Interface_init();
  std::vector<int16_t> first(160), third(160);
  // Zero-filled to 32 bytes, the largest frame with its header (1 + 31), so the decoder gets
  // defined bytes whatever length it takes from the header.
  unsigned char f1[32] = {};
  std::memcpy(f1, speech.data(), speech.size());
  Decoder_Interface_Decode(dec, f1, first.data(), 0);
  // The decoder carries state from frame to frame. The no-data frame is left out here, so the
  // expected samples hold only for a reader that plays noise for it without handing it to the
  // decoder.
  unsigned char f3[32] = {0x74};
  Decoder_Interface_Decode(dec, f3, third.data(), 0);
  Decoder_Interface_exit(dec);

  auto r2 = AudioReader::initWithSampleRate(8000);
  expectComfortNoise(pull(*r2, 160), 6);  // before play
  r2->open(path.string());
  r2->play();
  // Three frames of 160 samples at 2 bytes each. Pulling sooner could mix noise for missing
  // samples into the comparison.
  ASSERT_TRUE(waitFor([&] { return r2->buffered() >= 960 || r2->ended(); }));
  EXPECT_EQ(pull(*r2, 160), first);
  expectComfortNoise(pull(*r2, 160), 6);
  EXPECT_EQ(pull(*r2, 160), third);
  ASSERT_TRUE(waitFor([&] { return r2->ended(); }));
  // The noise that stands in for the no-data frame counts as played clip audio, which makes 3 x
  // 320 bytes. The noise pulled before play does not.
  EXPECT_EQ(r2->consumeSize(), 960);
  expectComfortNoise(pull(*r2, 160), 6);  // nothing left: noise, never stale samples
}

TEST_F(CoderTest, ReaderPlaysAWholeClipToItsLastFrame) {
  // Our writer's clip of 1.1 s; every frame, including those of the last 100 bytes, plays.
  const int frames = 55;
  auto pcm = voicetest::sine(frames * 160, 700, 8000);
  auto w = AudioWriter::initWithSampleRate(8000);
  feed(*w, pcm, 128);
  ASSERT_TRUE(waitFor([&] { return w->encodedFrames() == frames; }));
  w->stopRecording();
  const auto path = box.documents() / w->getFilename();
  const auto file = readFile(path);

  std::vector<int16_t> expect;
  void* dec = Decoder_Interface_init();
  for (const auto& f : amrFrames(file)) {
    unsigned char buf[32] = {};
    std::memcpy(buf, f.data(), f.size());
    std::vector<int16_t> out(160);
    Decoder_Interface_Decode(dec, buf, out.data(), 0);
    expect.insert(expect.end(), out.begin(), out.end());
  }
  Decoder_Interface_exit(dec);
  // At 8 kHz every 8th sample moves 0.7 of a period on, so the largest magnitude met is about
  // 7608. Over 55 frames the smoothed level has long settled on it, and the tolerance of 2 covers
  // rounding.
  ASSERT_EQ(expect.size(), static_cast<size_t>(frames) * 160);
  // Every 8th sample of a 700 Hz tone at 8 kHz: the peak of a frame is 8000 x sin(0.6 pi).
  EXPECT_NEAR(DQAudioMsg::instance()->avgAmp(), 8000 * std::sin(0.6 * M_PI), 2.0);

  auto r = AudioReader::initWithSampleRate(8000);
  r->open(path.string());
  r->play();
  std::vector<int16_t> got;
  while (got.size() < expect.size()) {
    // Waits for a whole frame (320 bytes) before each pull. The comparison is exact, so one sample
    // of filler noise would break it.
    ASSERT_TRUE(waitFor([&] { return r->buffered() >= 320; })) << got.size();
    auto s = pull(*r, 160);
    got.insert(got.end(), s.begin(), s.end());
  }
  EXPECT_EQ(got, expect);
  ASSERT_TRUE(waitFor([&] { return r->ended(); }));
}

TEST_F(CoderTest, ClipWithoutMagicOrFileEndsAtOnce) {
  const auto bad = box.documents() / "bad";
  // One letter of the magic is wrong, and a plausible speech header follows: the reader has to
  // give up at the magic and not play on from 0x2C.
  voicetest::writeFile(bad, {'#', '!', 'A', 'M', 'X', '\n', 0x2C, 1, 2, 3});
  for (const std::string& path : {bad.string(), (box.documents() / "missing").string()}) {
    auto r = AudioReader::initWithSampleRate(8000);
    r->open(path);
    r->play();
    ASSERT_TRUE(waitFor([&] { return r->ended(); })) << path;
    EXPECT_FALSE(r->dataReady());
    expectComfortNoise(pull(*r, 320), 6);
  }
}

TEST_F(CoderTest, PacketThreadDecodesQueuedPacketsAndEndsAtTheEndByte) {
  bool told = false;
  setLiveTalkEnded([&] { told = true; });
  auto sink = std::make_shared<RecordingPacketSink>(true);
  LivePacketSink::setCurrent(sink);
  auto pcm = voicetest::sine(60 * 320, 500, 16000);
  auto w = AudioWriter::initWithSampleRate(16000);
  feed(*w, pcm, 256);
  ASSERT_TRUE(waitFor([&] { return w->encodedFrames() == 60; }));
  w->stopRecording();
  const auto packets = sink->packets();
  ASSERT_EQ(packets.size(), 3u);

  // libspeex's decoder on its own over the same frames.
  void* dec = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
  int on = 1;
  // The enhancer changes the decoded samples, so it is on here as in the reader; otherwise the two
  // outputs would not be equal.
  speex_decoder_ctl(dec, SPEEX_SET_ENH, &on);
  std::vector<int16_t> expect;
  for (const auto& p : packets) {
    // Takes whole frames only, which leaves out the end byte of the 421-byte packet.
    for (size_t off = 0; off + 42 <= p.payload.size(); off += 42) {
      SpeexBits bits;
      speex_bits_init(&bits);
      speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.payload.data() + off), 42);
      std::vector<int16_t> out(320);
      speex_decode_int(dec, &bits, out.data());
      speex_bits_destroy(&bits);
      expect.insert(expect.end(), out.begin(), out.end());
    }
  }
  speex_decoder_destroy(dec);
  ASSERT_EQ(expect.size(), 60u * 320);

  // The ratio scales what the reader puts out. At 1.0 the samples pass unchanged and can be
  // compared with the bare decoder's.
  DQAudioMsg::instance()->setRatio(1.0f);
  auto r = AudioReader::initWithSampleRate(16000);
  for (const auto& p : packets) r->addPacket(p.payload);  // 3 queued: no start-up noise
  r->play();
  std::vector<int16_t> got;
  while (got.size() < expect.size()) {
    // 640 bytes are one wideband frame of 320 samples. Accepting the end as well means a reader
    // that stops early yields noise and fails the comparison instead of waiting for a frame that
    // will not come.
    ASSERT_TRUE(waitFor([&] { return r->buffered() >= 640 || r->ended(); })) << got.size();
    auto s = pull(*r, 320);
    got.insert(got.end(), s.begin(), s.end());
  }
  EXPECT_EQ(got, expect);
  ASSERT_TRUE(waitFor([&] { return r->ended(); }));
  EXPECT_TRUE(told);
  EXPECT_EQ(r->queuedPackets(), 0u);
}
