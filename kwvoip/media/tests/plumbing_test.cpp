// Plumbing filters: tee with mutes, join ordering and marks, void sink, channel adapter, and
// the inter-ticker pair.
#include <gtest/gtest.h>

#include <vector>

#include "kwvoip/media/ms_event_queue.h"
#include "kwvoip/media/ms_filters.h"
#include "media_test_util.h"

namespace {

// Drives the small routing filters by hand, with no running graph. Each test builds a filter from
// its descriptor, hangs its own queues on the pins, puts messages on the inputs, calls the process
// function and inspects what reached the outputs. The queues belong to Pins and not to the filter,
// so release() empties the pins before it destroys the filter, and Pins, declared first in each
// test, frees the queues afterwards. Just the inter-ticker test attaches a ticker, because there
// the attach itself is under test.
struct Pins {
  std::vector<MSQueue*> queues;
  // Queues live on the heap, so the pointers held by filter pins stay valid when the vector grows.
  MSQueue* make() {
    auto* q = new MSQueue;
    ms_queue_init(q);
    queues.push_back(q);
    return q;
  }
  ~Pins() {
    for (MSQueue* q : queues) {
      // Messages a test left behind are freed here, before the queue that holds them disappears.
      ms_queue_flush(q);
      delete q;
    }
  }
};

// Clears as many pins as the descriptor declares, so the filter no longer points at queues it does
// not own when it is destroyed.
void release(MSFilter* f) {
  for (int i = 0; i < f->desc->ninputs; ++i) f->inputs[i] = nullptr;
  for (int i = 0; i < f->desc->noutputs; ++i) f->outputs[i] = nullptr;
  ms_filter_destroy(f);
}

TEST(MSTee, MutedOutputsGetNothingAndCopiesShareTheBuffer) {
  Pins p;
  MSFilter* tee = ms_filter_new_from_desc(&ms_tee_desc);
  tee->inputs[0] = p.make();
  tee->outputs[0] = p.make();
  tee->outputs[1] = p.make();
  // The mute methods take the output's index by pointer; 1 selects the second output.
  int one = 1;
  EXPECT_EQ(ms_filter_call_method(tee, MS_TEE_MUTE, &one), 0);
  ms_queue_put(tee->inputs[0], mstest::makeMsg("abcd", 4));
  ms_filter_process(tee);
  EXPECT_EQ(ms_queue_count(tee->outputs[0]), 1);
  EXPECT_EQ(ms_queue_count(tee->outputs[1]), 0);
  EXPECT_EQ(ms_filter_call_method(tee, MS_TEE_UNMUTE, &one), 0);
  ms_queue_put(tee->inputs[0], mstest::makeMsg("efgh", 4));
  ms_filter_process(tee);
  ASSERT_EQ(ms_queue_count(tee->outputs[1]), 1);
  // Output 0 still holds "abcd" from the muted round. It is removed first, so that a and b are
  // both copies of "efgh".
  msgb* first = ms_queue_get(tee->outputs[0]);
  msgb_free_chain(first);
  msgb* a = ms_queue_get(tee->outputs[0]);
  msgb* b = ms_queue_get(tee->outputs[1]);
  // Equal b_datap means the two messages refer to one data block, yet each is a message of its own
  // and is freed separately below.
  EXPECT_EQ(a->b_datap, b->b_datap);
  EXPECT_EQ(mstest::bytesOf(b), (std::vector<uint8_t>{'e', 'f', 'g', 'h'}));
  msgb_free_chain(a);
  msgb_free_chain(b);
  for (int bad : {10, -1}) {
    EXPECT_EQ(ms_filter_call_method(tee, MS_TEE_MUTE, &bad), -1);
    EXPECT_EQ(ms_filter_call_method(tee, MS_TEE_UNMUTE, &bad), -1);
  }
  release(tee);
}

TEST(MSJoin, FirstInputFirstAndSecondInputMarkedAsPayload123) {
  Pins p;
  MSFilter* j = ms_filter_new_from_desc(&ms_join_desc);
  j->inputs[0] = p.make();
  j->inputs[1] = p.make();
  j->outputs[0] = p.make();
  // Input 1 is filled before input 0 in both rounds, so the expected order can only come from the
  // pin order, not from the order of arrival.
  for (int i = 0; i < 2; ++i) {
    msgb* m = mstest::makeMsg("x", 1);
    m->b_meta2 = 1;  // marker
    ms_queue_put(j->inputs[1], m);
    ms_queue_put(j->inputs[0], mstest::makeMsg("a", 1));
  }
  ms_filter_process(j);
  auto out = mstest::drain(j->outputs[0]);
  ASSERT_EQ(out.size(), 4u);
  // Messages from input 0 come first and keep their zero b_meta2.
  EXPECT_EQ(out[0]->b_meta2, 0u);
  EXPECT_EQ(out[1]->b_meta2, 0u);
  // Payload type 123 sits above the three low bits: 123 << 3 is 0x3d8, and the marker set on input
  // adds 1, giving 0x3d9.
  EXPECT_EQ(out[2]->b_meta2, 0x3d9u);
  EXPECT_EQ((out[3]->b_meta2 >> 3) & 0x7F, 123u);
  mstest::freeAll(out);
  release(j);
}

TEST(MSVoidSink, FreesEverything) {
  Pins p;
  MSFilter* v = ms_filter_new_from_desc(&ms_void_sink_desc);
  v->inputs[0] = p.make();
  for (int i = 0; i < 5; ++i) ms_queue_put(v->inputs[0], mstest::makeMsg("z", 1));
  ms_filter_process(v);
  // A single process call has to take all five messages, not one per call.
  EXPECT_EQ(ms_queue_count(v->inputs[0]), 0);
  release(v);
}

TEST(MSChannelAdapter, ConvertsMonoAndStereoAndDropsOtherLayouts) {
  struct Case { int in; int out; int inBytes; int outBytes; };
  // Sizes are in bytes: 640 bytes of stereo and 320 bytes of mono both hold 160 sample frames. An
  // outBytes of -1 stands for no output message.
  const Case cases[] = {{2, 1, 640, 320}, {1, 2, 320, 640}, {1, 3, 320, -1}, {2, 2, 640, 640}};
  for (const Case& c : cases) {
    Pins p;
    MSFilter* a = ms_filter_new_from_desc(&ms_channel_adapter_desc);
    a->inputs[0] = p.make();
    a->outputs[0] = p.make();
    ms_filter_call_method(a, MS_FILTER_SET_NCHANNELS, const_cast<int*>(&c.in));
    ms_filter_call_method(a, MS_CHANNEL_ADAPTER_SET_OUTPUT_NCHANNELS, const_cast<int*>(&c.out));
    int got = 0;
    ms_filter_call_method(a, MS_CHANNEL_ADAPTER_GET_OUTPUT_NCHANNELS, &got);
    EXPECT_EQ(got, c.out);
    std::vector<int16_t> samples(static_cast<size_t>(c.inBytes / 2));
    // A ramp makes each sample equal to its index, so a misplaced sample shows up in the
    // comparisons below.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
    // Sent as a chain of two blocks: the adapter reads all of it.
    int half = c.inBytes / 2;
    msgb* m = mstest::makeMsg(samples.data(), half);
    // The second block starts half the bytes in, not half the samples, hence the cast to a byte
    // pointer before adding. For 640 bytes the split is 320 and 320.
    m->b_cont = mstest::makeMsg(reinterpret_cast<uint8_t*>(samples.data()) + half, c.inBytes - half);
    ms_queue_put(a->inputs[0], m);
    ms_filter_process(a);
    auto out = mstest::drain(a->outputs[0]);
    if (c.outBytes < 0) {
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_EQ(out.size(), 1u);
      auto bytes = mstest::bytesOf(out[0]);
      ASSERT_EQ(static_cast<int>(bytes.size()), c.outBytes);
      auto* s = reinterpret_cast<const int16_t*>(bytes.data());
      if (c.in == 2 && c.out == 1) {
        // Stereo frame i holds 2i and 2i + 1, whose mean rounds down to 2i.
        for (int i = 0; i < c.outBytes / 2; ++i) ASSERT_EQ(s[i], 2 * i);
      } else if (c.in == 1 && c.out == 2) {
        // Four bytes make one stereo frame, so 640 bytes give 160 frames, each with the mono
        // sample in both channels.
        for (int i = 0; i < c.outBytes / 4; ++i) {
          ASSERT_EQ(s[2 * i], i);
          ASSERT_EQ(s[2 * i + 1], i);
        }
      }
    }
    mstest::freeAll(out);
    release(a);
  }
}

struct Events {
  std::vector<uint32_t> ids;
};
void onEvent(void* ud, MSFilter*, uint32_t id, void*) { static_cast<Events*>(ud)->ids.push_back(id); }

TEST(MSItc, SinkSetsTheFormatAndHandsBlocksToTheSourceInOrder) {
  Pins p;
  MSFilter* sink = ms_filter_new_from_desc(&ms_itc_sink_desc);
  MSFilter* src = ms_filter_new_from_desc(&ms_itc_source_desc);
  int v = 0;
  // Until a source is connected the sink has no format to read or set, so both calls return -1.
  EXPECT_EQ(ms_filter_call_method(sink, MS_FILTER_GET_SAMPLE_RATE, &v), -1);
  EXPECT_EQ(ms_filter_call_method(sink, MS_FILTER_SET_NCHANNELS, &v), -1);
  EXPECT_EQ(ms_filter_call_method(sink, MS_ITC_SINK_CONNECT, src), 0);
  EXPECT_EQ(ms_filter_call_method(sink, MS_FILTER_GET_SAMPLE_RATE, &v), 0);
  EXPECT_EQ(v, 44100);
  EXPECT_EQ(ms_filter_call_method(sink, MS_FILTER_GET_NCHANNELS, &v), 0);
  EXPECT_EQ(v, 1);
  int rate = 16000, nch = 2;
  ms_filter_call_method(sink, MS_FILTER_SET_SAMPLE_RATE, &rate);
  ms_filter_call_method(sink, MS_FILTER_SET_NCHANNELS, &nch);
  // The values were set through the sink; reading them from the source shows that the pair shares
  // one format.
  ms_filter_call_method(src, MS_FILTER_GET_SAMPLE_RATE, &v);
  EXPECT_EQ(v, 16000);
  ms_filter_call_method(src, MS_FILTER_GET_NCHANNELS, &v);
  EXPECT_EQ(v, 2);
  // The sink's attach tells the source's owner.
  Events ev;
  // The callback has to be in place before the attach below, which is what raises the event.
  ms_filter_set_notify_callback(src, onEvent, &ev);
  mstest::FakeTicker t;
  sink->inputs[0] = p.make();
  t.attach(sink);
  EXPECT_EQ(ev.ids, (std::vector<uint32_t>{MS_ITC_SOURCE_UPDATED}));
  for (char c : {'1', '2', '3'}) ms_queue_put(sink->inputs[0], mstest::makeMsg(&c, 1));
  ms_filter_process(sink);
  // The source's graph was not running: the blocks wait, then leave in order.
  src->outputs[0] = p.make();
  ms_filter_process(src);
  auto out = mstest::drain(src->outputs[0]);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]->b_rptr[0], '1');
  EXPECT_EQ(out[2]->b_rptr[0], '3');
  mstest::freeAll(out);
  // Blocks still in the source's queue go with it.
  ms_queue_put(sink->inputs[0], mstest::makeMsg("4", 1));
  ms_filter_process(sink);
  // The sink goes first, then the source it was connected to, which still holds block "4".
  t.detach(sink);
  release(sink);
  release(src);
}

}  // namespace
