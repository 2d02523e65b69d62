// File player (header walk, raw fallback, loops, odd block sizes, end event), recorder (header
// at close, mode 0600) and resampler, on files the tests write themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_wav.h"
#include "media_test_util.h"

namespace {

void put32(std::vector<uint8_t>& v, uint32_t x) {
  // Lowest byte first, as WAV fields are stored.
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
// Copies exactly four bytes, so t must have at least four characters; the terminator is not
// written.
void tag(std::vector<uint8_t>& v, const char* t) { v.insert(v.end(), t, t + 4); }

struct WavFormat {
  int rate = 8000;
  int channels = 1;
  int fmtExtra = 0;                               // bytes behind the 16 of the format chunk
  std::vector<std::pair<std::string, int>> extra;  // chunks between "fmt " and "data"
};

// A WAV file whose samples count up from 1.
std::vector<uint8_t> makeWav(const WavFormat& s, int samples) {
  std::vector<uint8_t> v;
  tag(v, "RIFF");
  // The RIFF length stays 0. The player still has to accept these files, so it cannot depend on
  // this field.
  put32(v, 0);
  tag(v, "WAVE");
  tag(v, "fmt ");
  put32(v, static_cast<uint32_t>(16 + s.fmtExtra));
  put16(v, 1);
  put16(v, static_cast<uint16_t>(s.channels));
  put32(v, static_cast<uint32_t>(s.rate));
  // Bytes per second, then bytes per frame, both for 16-bit samples; 16000 Hz mono gives 32000 and
  // 2.
  put32(v, static_cast<uint32_t>(s.rate * 2 * s.channels));
  put16(v, static_cast<uint16_t>(2 * s.channels));
  put16(v, 16);
  // The filler is not zero, so a header walk that ends at the wrong offset yields 0xEEEE and not
  // something like silence.
  v.insert(v.end(), static_cast<size_t>(s.fmtExtra), 0xEE);
  for (auto& [id, len] : s.extra) {
    tag(v, id.c_str());
    // The lengths used by the tests are even, so no pad byte is needed between chunks.
    put32(v, static_cast<uint32_t>(len));
    v.insert(v.end(), static_cast<size_t>(len), 0xEE);
  }
  tag(v, "data");
  put32(v, static_cast<uint32_t>(samples * 2));
  // Sample i holds i + 1, so a value read back tells its position in the file and 0 can only be
  // silence. The count is in 16-bit values, not in frames.
  for (int i = 0; i < samples; ++i) put16(v, static_cast<uint16_t>(i + 1));
  return v;
}

// A file player wired to its own output queue and a fake ticker. The callback keeps a pointer to
// this object, so it must not be copied or moved while the filter lives.
struct Player {
  MSFilter* f = ms_filter_new_from_desc(&ms_file_player_desc);
  MSQueue out;
  mstest::FakeTicker ticker;
  std::vector<uint32_t> events;
  // Keeps the event ids in order of arrival; the argument is ignored.
  static void onEvent(void* ud, MSFilter*, uint32_t id, void*) { static_cast<Player*>(ud)->events.push_back(id); }
  Player() {
    ms_queue_init(&out);
    // The output pin and the callback are in place before the ticker is attached, so the filter
    // has somewhere to put blocks and events from then on.
    f->outputs[0] = &out;
    ms_filter_set_notify_callback(f, onEvent, this);
    ticker.attach(f);
  }
  ~Player() {
    // Teardown runs backwards: the ticker lets go first, then the queue is emptied and unhooked,
    // then the filter is destroyed.
    ticker.detach(f);
    ms_queue_flush(&out);
    f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  int open(const std::string& path) { return ms_filter_call_method(f, MS_FILE_PLAYER_OPEN, const_cast<char*>(path.c_str())); }
  void start() { ms_filter_call_method_noarg(f, MS_FILE_PLAYER_START); }
  // One tick's output (nullptr when none).
  std::vector<uint8_t> tick(bool* produced = nullptr) {
    ms_filter_process(f);
    auto msgs = mstest::drain(&out);
    // An absent block and a block of zero bytes both give an empty vector, so the caller can ask
    // which one it was.
    if (produced != nullptr) *produced = !msgs.empty();
    std::vector<uint8_t> bytes;
    for (msgb* m : msgs) {
      auto b = mstest::bytesOf(m);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    mstest::freeAll(msgs);
    return bytes;
  }
  int state() {
    // The -1 stays if the call does not write a state, and so fails a comparison with a real one.
    int s = -1;
    ms_filter_call_method(f, MS_PLAYER_GET_STATE, &s);
    return s;
  }
};

// Low byte first, read as unsigned; b must hold at least 2 * i + 2 bytes.
uint16_t sampleAt(const std::vector<uint8_t>& b, size_t i) { return static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)); }

TEST(MSFilePlayer, PlaysAWavToItsEndThenReportsAndStops) {
  mstest::TempDir dir;
  WavFormat s;
  s.rate = 16000;
  mstest::writeFile(dir.file("a.wav"), makeWav(s, 500));
  Player p;
  ASSERT_EQ(p.open(dir.file("a.wav")), 0);
  int rate = 0, nch = 0;
  ms_filter_call_method(p.f, MS_FILTER_GET_SAMPLE_RATE, &rate);
  ms_filter_call_method(p.f, MS_FILTER_GET_NCHANNELS, &nch);
  EXPECT_EQ(rate, 16000);
  EXPECT_EQ(nch, 1);
  EXPECT_EQ(p.state(), MS_PLAYER_PAUSED);
  EXPECT_TRUE(p.tick().empty());  // paused: nothing
  p.start();
  std::vector<uint8_t> all;
  for (int i = 0; i < 4; ++i) {
    auto b = p.tick();
    // A tick is 10 ms: 160 samples at 16000 Hz, or 320 bytes.
    ASSERT_EQ(b.size(), 320u);
    all.insert(all.end(), b.begin(), b.end());
  }
  EXPECT_EQ(sampleAt(all, 0), 1);  // the first sample behind the header
  // 500 samples fill three ticks and 20 samples of the fourth; the rest of that block is zeros, so
  // the last of the 640 samples is 0.
  EXPECT_EQ(sampleAt(all, 639), 640 > 500 ? 0 : 640);
  EXPECT_EQ(sampleAt(all, 499), 500);
  // The fourth tick's read came up short, which raised the end event exactly once.
  EXPECT_EQ(p.events, (std::vector<uint32_t>{MS_FILE_PLAYER_EOF}));
  EXPECT_EQ(p.state(), MS_PLAYER_PAUSED);
  int done = -1;
  ms_filter_call_method(p.f, MS_FILE_PLAYER_DONE, &done);
  // Reaching the end pauses the player but leaves the file open; done turns to 1 only after the
  // close.
  EXPECT_EQ(done, 0);
  ms_filter_call_method_noarg(p.f, MS_FILE_PLAYER_CLOSE);
  ms_filter_call_method(p.f, MS_FILE_PLAYER_DONE, &done);
  EXPECT_EQ(done, 1);
}

TEST(MSFilePlayer, LoopInsertsSilenceThenPlaysFromTheDataAgain) {
  mstest::TempDir dir;
  mstest::writeFile(dir.file("a.wav"), makeWav(WavFormat{}, 160));  // 20 ms at 8 kHz
  Player p;
  ASSERT_EQ(p.open(dir.file("a.wav")), 0);
  // The loop value is the pause in milliseconds: 500 ms is 50 ticks of silence.
  int loop = 500;
  ms_filter_call_method(p.f, MS_FILE_PLAYER_LOOP, &loop);
  p.start();
  EXPECT_EQ(sampleAt(p.tick(), 0), 1);
  // 80 samples per tick at 8000 Hz, so the second block starts at sample 81 and uses up the file
  // exactly. That is why the end is noticed one tick later.
  EXPECT_EQ(sampleAt(p.tick(), 0), 81);
  bool produced = true;
  EXPECT_TRUE(p.tick(&produced).empty());  // the empty read at the end: no block, one event
  EXPECT_FALSE(produced);
  EXPECT_EQ(p.events.size(), 1u);
  for (int i = 0; i < 50; ++i) {
    auto b = p.tick();
    ASSERT_EQ(b.size(), 160u);
    for (uint8_t x : b) ASSERT_EQ(x, 0) << "tick " << i;
  }
  // The repetition begins at the first data sample and not at the header, and the state stays
  // playing throughout.
  EXPECT_EQ(sampleAt(p.tick(), 0), 1);
  EXPECT_EQ(p.state(), MS_PLAYER_PLAYING);
}

TEST(MSFilePlayer, HeaderWalkSkipsExtraChunksAndFormatExtension) {
  mstest::TempDir dir;
  WavFormat s;
  s.fmtExtra = 2;
  // The data starts at byte 92 here: 12 for RIFF, 8 + 18 for the format, 8 + 26 and 8 + 4 for the
  // extra chunks and 8 for the data header. A wrong step would play filler.
  s.extra = {{"LIST", 26}, {"fact", 4}};
  mstest::writeFile(dir.file("a.wav"), makeWav(s, 200));
  Player p;
  ASSERT_EQ(p.open(dir.file("a.wav")), 0);
  p.start();
  auto b = p.tick();
  ASSERT_EQ(b.size(), 160u);
  EXPECT_EQ(sampleAt(b, 0), 1);
  EXPECT_EQ(sampleAt(b, 79), 80);
}

TEST(MSFilePlayer, NonWavFilesPlayRawFromByteZeroWithThePreviousFormat) {
  mstest::TempDir dir;
  WavFormat s;
  s.rate = 16000;
  mstest::writeFile(dir.file("a.wav"), makeWav(s, 10));
  std::vector<uint8_t> raw(1000);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
  mstest::writeFile(dir.file("raw.bin"), raw);
  // A file shorter than the RIFF header, and a WAV whose header is cut inside the format chunk.
  mstest::writeFile(dir.file("short"), {'R', 'I', 'F', 'F'});
  auto cut = makeWav(WavFormat{}, 10);
  // Byte 30 falls ten bytes into the 16-byte format chunk, which starts at byte 20.
  cut.resize(30);
  mstest::writeFile(dir.file("cut.wav"), cut);
  {
    Player p;
    ASSERT_EQ(p.open(dir.file("raw.bin")), 0);
    p.start();
    auto b = p.tick();
    ASSERT_EQ(b.size(), 160u);  // 8000 Hz mono by default
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[100], 100);
  }
  {
    Player p;
    ASSERT_EQ(p.open(dir.file("a.wav")), 0);
    // The raw file has no format of its own, so the 16000 Hz read from a.wav stays in force and a
    // tick is 320 bytes.
    ASSERT_EQ(p.open(dir.file("raw.bin")), 0);  // the open file is closed first
    p.start();
    EXPECT_EQ(p.tick().size(), 320u);  // the rate of the previous file
  }
  for (const char* name : {"short", "cut.wav"}) {
    Player p;
    ASSERT_EQ(p.open(dir.file(name)), 0) << name;
    p.start();
    auto b = p.tick();
    ASSERT_FALSE(b.empty()) << name;
    // Starting with the R of RIFF shows that the header itself is played as sound.
    EXPECT_EQ(b[0], 'R') << name;
  }
}

TEST(MSFilePlayer, AbsurdFormatsAndMissingFilesFailTheOpen) {
  mstest::TempDir dir;
  struct Case { int rate; int channels; };
  // These headers are well formed, with the rate or the channel count out of range. Unlike an
  // unreadable header, they fail the open and do not fall back to raw.
  const Case bad[] = {{0, 1}, {8000, 0}, {400000, 1}, {8000, 40}};
  for (const Case& c : bad) {
    WavFormat s;
    s.rate = c.rate;
    s.channels = c.channels;
    mstest::writeFile(dir.file("bad.wav"), makeWav(s, 10));
    // A new player per case, so no format from an earlier open can take part.
    Player p;
    EXPECT_EQ(p.open(dir.file("bad.wav")), -1) << c.rate << "/" << c.channels;
    EXPECT_EQ(p.state(), MS_PLAYER_CLOSED);
    // Starting a player that has no file has no effect on its output.
    p.start();
    EXPECT_TRUE(p.tick().empty());
  }
  Player p;
  EXPECT_EQ(p.open(dir.file("missing.wav")), -1);
}

TEST(MSFilePlayer, FormatChunkShorterThanItsFixedPartIsPlayedRaw) {
  mstest::TempDir dir;
  auto v = makeWav(WavFormat{}, 100);
  // Byte 16 is the low byte of the format length, behind the 12-byte RIFF header and the four
  // letters of the chunk name.
  v[16] = 15;  // "fmt " length 15
  mstest::writeFile(dir.file("a.wav"), v);
  Player p;
  ASSERT_EQ(p.open(dir.file("a.wav")), 0);
  // A loop value of 0 asks for repetition without a pause.
  int loop = 0;
  ms_filter_call_method(p.f, MS_FILE_PLAYER_LOOP, &loop);
  p.start();
  std::vector<uint8_t> all;
  for (int i = 0; i < 5; ++i) {
    auto b = p.tick();
    all.insert(all.end(), b.begin(), b.end());
  }
  // The file has 44 + 200 = 244 bytes, so 344 or more from five ticks show that output went on
  // past its end.
  ASSERT_GE(all.size(), v.size() + 100);
  EXPECT_EQ(all[0], 'R');
  // Each repetition starts at the same byte: byte 0.
  EXPECT_TRUE(std::equal(v.begin(), v.end(), all.begin()));
}

TEST(MSFilePlayer, OddSampleCountsAlternateSoTheAverageIsExact) {
  mstest::TempDir dir;
  WavFormat s;
  s.rate = 44100;
  mstest::writeFile(dir.file("a.wav"), makeWav(s, 44100));
  Player p;
  ASSERT_EQ(p.open(dir.file("a.wav")), 0);
  p.start();
  std::vector<size_t> sizes;
  for (int i = 0; i < 6; ++i) sizes.push_back(p.tick().size() / 2);
  // 10 ms at 44100 Hz are 441 samples. The player keeps to even counts and alternates 440 and 442,
  // and each pair makes 882 = 2 * 441.
  EXPECT_EQ(sizes, (std::vector<size_t>{440, 442, 440, 442, 440, 442}));
}

TEST(MSFilePlayer, HugeChunkLengthsFallBackToRawWithoutReadingPastTheFile) {
  mstest::TempDir dir;
  WavFormat s;
  s.extra = {{"junk", 0}};
  auto v = makeWav(s, 10);
  // The junk chunk claims 4 GiB.
  size_t at = 12 + 8 + 16 + 4;
  // Offset 40 is the length field of the junk chunk, four bytes after its name; the chunk really
  // holds nothing.
  v[at] = v[at + 1] = v[at + 2] = v[at + 3] = 0xFF;
  mstest::writeFile(dir.file("a.wav"), v);
  Player p;
  ASSERT_EQ(p.open(dir.file("a.wav")), 0);
  p.start();
  auto b = p.tick();
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b[0], 'R');
}

// A recorder with its own input queue and no ticker; each feed drives one process call by hand.
struct Recorder {
  MSFilter* f = ms_filter_new_from_desc(&ms_file_rec_desc);
  MSQueue in;
  Recorder() {
    ms_queue_init(&in);
    f->inputs[0] = &in;
  }
  ~Recorder() {
    ms_queue_flush(&in);
    f->inputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  void feed(int bytes) {
    ms_queue_put(&in, mstest::makeMsg(std::vector<uint8_t>(static_cast<size_t>(bytes), 0x11)));
    ms_filter_process(f);
  }
};

TEST(MSFileRec, OneSecondMakesA16044ByteFileWithItsHeaderAtClose) {
  mstest::TempDir dir;
  std::string path = dir.file("rec.wav");
  Recorder r;
  ASSERT_EQ(ms_filter_call_method(r.f, MS_FILE_REC_OPEN, const_cast<char*>(path.c_str())), 0);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file exists as soon as it is opened, readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  r.feed(320);  // paused: dropped
  ms_filter_call_method_noarg(r.f, MS_FILE_REC_START);
  // 50 blocks of 320 bytes are 16000 bytes, one second of 16-bit mono at 8000 Hz; with the 44-byte
  // header that makes 16044.
  for (int i = 0; i < 50; ++i) r.feed(320);
  ms_filter_call_method_noarg(r.f, MS_FILE_REC_STOP);
  r.feed(320);
  // A stopped recorder still takes its input off the queue and throws it away, so blocks do not
  // pile up. The final size shows that neither outside block was written.
  EXPECT_EQ(ms_queue_count(&r.in), 0);
  ms_filter_call_method_noarg(r.f, MS_FILE_REC_CLOSE);
  auto v = mstest::readFile(path);
  ASSERT_EQ(v.size(), 16044u);
  EXPECT_EQ(memcmp(v.data(), "RIFF", 4), 0);
  // The RIFF length leaves out its own first 8 bytes: 16044 - 8.
  EXPECT_EQ(mstest::le32(v.data() + 4), 16036u);
  EXPECT_EQ(memcmp(v.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(mstest::le32(v.data() + 24), 8000u);
  EXPECT_EQ(mstest::le32(v.data() + 28), 16000u);
  EXPECT_EQ(memcmp(v.data() + 36, "data", 4), 0);
  EXPECT_EQ(mstest::le32(v.data() + 40), 16000u);
  EXPECT_EQ(v[44], 0x11);
}

TEST(MSFileRec, PendingSamplesReachTheFileInOrderWhenTheRecordingStopsOrCloses) {
  mstest::TempDir dir;
  std::string path = dir.file("rec.wav");
  Recorder r;
  ASSERT_EQ(ms_filter_call_method(r.f, MS_FILE_REC_OPEN, const_cast<char*>(path.c_str())), 0);
  ms_filter_call_method_noarg(r.f, MS_FILE_REC_START);
  // 13 blocks of 700 bytes cross the 4 KB write size twice and leave a part pending.
  for (int i = 0; i < 13; ++i) {
    // Each block is filled with its own number, so a lost, doubled or swapped block shows at its
    // first or last byte.
    ms_queue_put(&r.in, mstest::makeMsg(std::vector<uint8_t>(700, static_cast<uint8_t>(i + 1))));
    ms_filter_process(r.f);
  }
  ms_filter_call_method_noarg(r.f, MS_FILE_REC_STOP);  // the rest is written now
  auto v = mstest::readFile(path);
  // 9100 bytes are two writes of 4096 and 908 pending. The space for the 44-byte header is already
  // taken before the close.
  ASSERT_EQ(v.size(), 44u + 13 * 700);
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(v[44 + static_cast<size_t>(i) * 700], i + 1) << i;
    EXPECT_EQ(v[44 + static_cast<size_t>(i) * 700 + 699], i + 1) << i;
  }
  // Starting again after a stop appends to the same file.
  ms_filter_call_method_noarg(r.f, MS_FILE_REC_START);
  r.feed(100);
  ms_filter_call_method_noarg(r.f, MS_FILE_REC_CLOSE);
  v = mstest::readFile(path);
  ASSERT_EQ(v.size(), 44u + 13 * 700 + 100);
  // The length field counts both recordings, 9100 + 100; it is checked after the close, when the
  // header is final.
  EXPECT_EQ(mstest::le32(v.data() + 40), 13u * 700 + 100);
  EXPECT_EQ(v.back(), 0x11);
}

TEST(MSFileRec, RateAndChainedBlocksAndUninitFinalises) {
  mstest::TempDir dir;
  std::string path = dir.file("rec.wav");
  {
    Recorder r;
    int rate = 16000;
    ms_filter_call_method(r.f, MS_FILTER_SET_SAMPLE_RATE, &rate);
    ASSERT_EQ(ms_filter_call_method(r.f, MS_FILE_REC_OPEN, const_cast<char*>(path.c_str())), 0);
    ms_filter_call_method_noarg(r.f, MS_FILE_REC_START);
    msgb* m = mstest::makeMsg("abcd", 4);
    // The message has two fragments joined by b_cont; both must be written, in order, as 8 bytes.
    m->b_cont = mstest::makeMsg("efgh", 4);
    ms_queue_put(&r.in, m);
    ms_filter_process(r.f);
  }  // destroyed while open
  auto v = mstest::readFile(path);
  // The recorder was destroyed without a stop or a close, yet the samples and the finished header
  // are there: 44 + 8 bytes.
  ASSERT_EQ(v.size(), 52u);
  EXPECT_EQ(mstest::le32(v.data() + 24), 16000u);
  EXPECT_EQ(mstest::le32(v.data() + 40), 8u);
  EXPECT_EQ(std::string(v.begin() + 44, v.end()), "abcdefgh");
  Recorder r;
  std::string bad = dir.file("no/such/dir.wav");
  // The folder does not exist and is not created by the open, which fails.
  EXPECT_EQ(ms_filter_call_method(r.f, MS_FILE_REC_OPEN, const_cast<char*>(bad.c_str())), -1);
}

// A resampler with its own two queues, run by hand one message at a time. No rates are set here,
// so a test starts from the filter's defaults.
struct Resampler {
  MSFilter* f = ms_filter_new_from_desc(&ms_resample_desc);
  MSQueue in, out;
  Resampler() {
    ms_queue_init(&in);
    ms_queue_init(&out);
    f->inputs[0] = &in;
    f->outputs[0] = &out;
  }
  ~Resampler() {
    ms_queue_flush(&in);
    ms_queue_flush(&out);
    f->inputs[0] = f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
};

TEST(MSResample, DoublesTheRateAndPassesEqualRatesUntouched) {
  Resampler r;
  std::vector<int16_t> pcm(160, 1000);
  size_t total = 0;
  uint32_t lastTs = 0;
  for (int i = 0; i < 10; ++i) {
    ms_queue_put(&r.in, mstest::makeMsg(pcm.data(), 320));
    ms_filter_process(r.f);
    auto out = mstest::drain(&r.out);
    ASSERT_EQ(out.size(), 1u);
    // b_meta1 carries the number of samples sent before this block, a running timestamp at the
    // output rate.
    EXPECT_EQ(out[0]->b_meta1, static_cast<uint32_t>(total));
    lastTs = out[0]->b_meta1;
    size_t n = static_cast<size_t>(msgb_len(out[0]) / 2);
    EXPECT_LE(n, 321u);
    total += n;
    mstest::freeAll(out);
  }
  (void)lastTs;
  EXPECT_GT(total, 3000u);  // about 320 per message once the filter delay is filled
  // Ten blocks of 160 become about 3200. The limits leave room for the filter delay below and for
  // one extra sample per block above, 10 * 321 = 3210.
  EXPECT_LE(total, 3210u);
  int rate = 16000;
  // The untouched defaults doubled the rate; an input of 16000 Hz now equals the output rate, so
  // there is nothing left to convert.
  ms_filter_call_method(r.f, MS_FILTER_SET_SAMPLE_RATE, &rate);
  msgb* m = mstest::makeMsg(pcm.data(), 320);
  ms_queue_put(&r.in, m);
  ms_filter_process(r.f);
  msgb* o = ms_queue_get(&r.out);
  EXPECT_EQ(o, m);  // the very same message
  // With equal rates the message is handed on and not copied, so it is freed once, here.
  msgb_free(o);
}

TEST(MSResample, RefusesZeroChannelsAndHandlesStereo) {
  Resampler r;
  int zero = 0, two = 2, in = 16000, out = 8000;
  EXPECT_EQ(ms_filter_call_method(r.f, MS_FILTER_SET_NCHANNELS, &zero), -1);
  EXPECT_EQ(ms_filter_call_method(r.f, MS_FILTER_SET_SAMPLE_RATE, &zero), -1);
  EXPECT_EQ(ms_filter_call_method(r.f, MS_FILTER_SET_NCHANNELS, &two), 0);
  ms_filter_call_method(r.f, MS_FILTER_SET_SAMPLE_RATE, &in);
  ms_filter_call_method(r.f, MS_FILTER_SET_OUTPUT_SAMPLE_RATE, &out);
  std::vector<int16_t> pcm(2 * 320, 500);
  size_t frames = 0;
  for (int i = 0; i < 10; ++i) {
    ms_queue_put(&r.in, mstest::makeMsg(pcm.data(), static_cast<int>(pcm.size() * 2)));
    ms_filter_process(r.f);
    auto o = mstest::drain(&r.out);
    ASSERT_EQ(o.size(), 1u);
    // Four bytes are one stereo frame; a block must not split a left and right pair.
    EXPECT_EQ(msgb_len(o[0]) % 4, 0);
    frames += static_cast<size_t>(msgb_len(o[0]) / 4);
    mstest::freeAll(o);
  }
  // 320 frames per message go in and about 160 come out, so ten messages give 1600 less the filter
  // delay.
  EXPECT_GT(frames, 1500u);
  EXPECT_LE(frames, 1610u);
}

}  // namespace
