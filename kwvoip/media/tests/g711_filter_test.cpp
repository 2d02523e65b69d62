// The G.711 filters: packet sizes by packet time, timestamps, decoder re-cutting into 20 ms.
#include <gtest/gtest.h>

#include <vector>

#include "kwvoip/media/g711.h"
#include "kwvoip/media/ms_filters.h"
#include "media_test_util.h"

namespace {

// These tests run the encoder and decoder filters by hand, without a ticker or a graph. A fixture
// owns one filter and the two queues linked to its pins; bytes go in through feed() and each run()
// makes one process call and drains the output. The filter keeps leftover samples between runs, so
// the order of feeds within a test matters. The last test calls the sample conversion functions
// directly.
struct Codec {
  MSFilter* f;
  MSQueue in, out;
  explicit Codec(MSFilterDesc* d) : f(ms_filter_new_from_desc(d)) {
    ms_queue_init(&in);
    ms_queue_init(&out);
    f->inputs[0] = &in;
    f->outputs[0] = &out;
  }
  ~Codec() {
    ms_queue_flush(&in);
    ms_queue_flush(&out);
    // The queues are members of this struct, so the filter is unlinked from them before it is
    // destroyed.
    f->inputs[0] = f->outputs[0] = nullptr;
    ms_filter_destroy(f);
  }
  void feed(int bytes, uint8_t fill = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(bytes), fill);
    ms_queue_put(&in, mstest::makeMsg(v));
  }
  // The caller owns the returned messages and releases them with freeAll().
  std::vector<msgb*> run() {
    ms_filter_process(f);
    return mstest::drain(&out);
  }
};

TEST(G711Encoder, PacketTimeChoosesThePacketSize) {
  struct Case { const char* attr; const char* fmtp; int packetBytes; };
  // An attr of 150 falls back to the default 160 bytes, while an fmtp of 200 is capped at 1120.
  const Case cases[] = {
      {nullptr, nullptr, 160},      {"ptime:30", nullptr, 240},  {"ptime:100", nullptr, 800},
      {"ptime:140", nullptr, 1120}, {"ptime:150", nullptr, 160}, {"ptime:25", nullptr, 160},
      {"foo", nullptr, 160},        {nullptr, "ptime=5", 160},   {nullptr, "ptime=200", 1120},
      {nullptr, "ptime=40", 320},   {nullptr, "ptime=10", 80},   {nullptr, "mode=1", 160},
  };
  for (MSFilterDesc* d : {&ms_ulaw_enc_desc, &ms_alaw_enc_desc}) {
    for (const Case& c : cases) {
      Codec enc(d);
      if (c.attr != nullptr) {
        EXPECT_EQ(ms_filter_call_method(enc.f, MS_FILTER_ADD_ATTR, const_cast<char*>(c.attr)), 0);
      }
      if (c.fmtp != nullptr) {
        EXPECT_EQ(ms_filter_call_method(enc.f, MS_FILTER_ADD_FMTP, const_cast<char*>(c.fmtp)), 0);
      }
      enc.feed(2 * 33600);  // a whole number of packets of every size
      auto out = enc.run();
      ASSERT_FALSE(out.empty());
      uint32_t ts = 0;
      for (msgb* m : out) {
        EXPECT_EQ(msgb_len(m), c.packetBytes) << d->name << " " << (c.attr ? c.attr : c.fmtp ? c.fmtp : "-");
        // One byte is one sample, so the timestamp advances by the packet's byte count.
        EXPECT_EQ(m->b_meta1, ts);
        ts += static_cast<uint32_t>(c.packetBytes);
      }
      EXPECT_EQ(out.size() * static_cast<size_t>(c.packetBytes), 33600u);
      mstest::freeAll(out);
    }
  }
}

TEST(G711Encoder, TenMsInputMakesOnePacketPerTwoMessagesAndConvertsSamples) {
  Codec enc(&ms_ulaw_enc_desc);
  std::vector<int16_t> pcm(80);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 300 - 12000);
  ms_queue_put(&enc.in, mstest::makeMsg(pcm.data(), 160));
  // 80 samples are only half a packet, so they must stay in the filter until the second message.
  EXPECT_TRUE(enc.run().empty());
  ms_queue_put(&enc.in, mstest::makeMsg(pcm.data(), 160));
  auto out = enc.run();
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(msgb_len(out[0]), 160);
  for (size_t i = 0; i < 80; ++i) EXPECT_EQ(out[0]->b_rptr[i], s16_to_ulaw(pcm[i]));
  mstest::freeAll(out);
}

TEST(G711Decoder, OutputsTwentyMsBlocksWhateverThePacketSize) {
  for (MSFilterDesc* d : {&ms_ulaw_dec_desc, &ms_alaw_dec_desc}) {
    Codec dec(d);
    dec.feed(240, 0xAB);  // 30 ms
    auto out = dec.run();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(msgb_len(out[0]), 320);
    int16_t want = d == &ms_ulaw_dec_desc ? ulaw_to_s16(0xAB) : alaw_to_s16(0xAB);
    EXPECT_EQ(reinterpret_cast<int16_t*>(out[0]->b_rptr)[0], want);
    EXPECT_EQ(out[0]->b_meta1, 0u);
    EXPECT_EQ(out[0]->b_meta2, 0u);
    mstest::freeAll(out);
    // 240 + 80 samples make exactly two blocks of 160, so nothing is left over to disturb the
    // cases below.
    dec.feed(80);  // the 80 waiting samples + 80 more make the next block
    out = dec.run();
    ASSERT_EQ(out.size(), 1u);
    mstest::freeAll(out);
    dec.feed(0);  // an empty packet yields nothing
    EXPECT_TRUE(dec.run().empty());
    // A chained packet is gathered first.
    msgb* m = mstest::makeMsg(std::vector<uint8_t>(100, 0xFF));
    // 100 + 60 bytes fill one block only if both parts of the chain are read.
    m->b_cont = mstest::makeMsg(std::vector<uint8_t>(60, 0xFF));
    ms_queue_put(&dec.in, m);
    out = dec.run();
    ASSERT_EQ(out.size(), 1u);
    mstest::freeAll(out);
  }
}

TEST(G711, RoundTripStaysWithinTheQuantisationStep) {
  for (int s = -32768; s < 32768; s += 7) {
    int u = ulaw_to_s16(s16_to_ulaw(s));
    int a = alaw_to_s16(s16_to_alaw(s));
    int mag = s < 0 ? -s : s;
    // The tolerance grows with the magnitude because the code steps do: 144 in total at 0, 2192 at
    // -32768.
    int tol = mag / 16 + 16;
    EXPECT_LE(std::abs(u - s), tol + 128) << s;
    EXPECT_LE(std::abs(a - s), tol + 128) << s;
  }
}

}  // namespace
