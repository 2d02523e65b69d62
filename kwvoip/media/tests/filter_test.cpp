// The filter framework: registry lookups, method-call class rules, links and unlinks, graph
// walks, the connection helper, notification (direct and queued), statistics, engine start.
#include "kwvoip/media/ms_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kwvoip/media/ms_event_queue.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/rtp/rtp_log.h"
#include "media_test_util.h"

namespace {

void noop(MSFilter*) {}
int answer42(MSFilter*, void* arg) {
  if (arg != nullptr) *static_cast<int*>(arg) = 42;
  return 0;
}
int answer7(MSFilter*, void*) { return 7; }

// A kind with a method of its own class, a base method and an interface method.
MSFilterMethod kMethods[] = {
    {MS_FILTER_METHOD(100, 0, int), answer7},
    {MS_FILTER_GET_SAMPLE_RATE, answer42},
    {MS_FILTER_METHOD_NO_ARG(0x4001, 3), answer7},
    {0, nullptr},
};
MSFilterDesc kNode = {100, "TestNode", "test", MS_FILTER_OTHER, nullptr, 2, 2, nullptr, nullptr, noop, nullptr, nullptr, kMethods, 0};
// A table entry of another kind's class ends the walk before later entries.
MSFilterMethod kBadMethods[] = {
    {MS_FILTER_METHOD(55, 0, int), answer7},
    {MS_FILTER_GET_SAMPLE_RATE, answer42},
    {0, nullptr},
};
MSFilterDesc kBadNode = {101, "BadNode", "test", MS_FILTER_OTHER, nullptr, 1, 1, nullptr, nullptr, noop, nullptr, nullptr, kBadMethods, 0};
MSFilterDesc kX264 = {MS_X264_ENC_ID, "MSX264Enc", "A H264 encoder based on x264 project", MS_FILTER_ENCODER, "H264", 1, 1,
                      nullptr, nullptr, noop, nullptr, nullptr, nullptr, 0};

struct Graph {
  std::vector<MSFilter*> filters;
  MSFilter* add(MSFilterDesc* d = &kNode) {
    filters.push_back(ms_filter_new_from_desc(d));
    return filters.back();
  }
  ~Graph() {
    for (MSFilter* f : filters)
      for (int i = 0; i < f->desc->noutputs; ++i)
        if (f->outputs[i] != nullptr) ms_filter_unlink(f, i, f->outputs[i]->next.filter, f->outputs[i]->next.pin);
    for (MSFilter* f : filters) ms_filter_destroy(f);
  }
};

TEST(MSFilterRegistry, LookupsByEncodingNameAndId) {
  ms_filter_register(&kX264);
  ms_init();
  EXPECT_EQ(ms_filter_new(1), nullptr);
  MSFilter* h264 = ms_filter_create_encoder("h264");
  ASSERT_NE(h264, nullptr);
  EXPECT_STREQ(h264->desc->name, "MSX264Enc");
  ms_filter_destroy(h264);
  EXPECT_EQ(ms_filter_codec_supported("PCMU"), 1);
  EXPECT_EQ(ms_filter_codec_supported("pcma"), 1);
  EXPECT_EQ(ms_filter_codec_supported("H264"), 1);  // MSX264Enc and MSH264Dec
  EXPECT_EQ(ms_filter_codec_supported("nothing"), 0);
  EXPECT_EQ(ms_filter_codec_supported(nullptr), 0);
  EXPECT_EQ(ms_filter_get_decoder("PCMU"), &ms_ulaw_dec_desc);
  EXPECT_EQ(ms_filter_lookup_by_name("MSFilePlayer"), &ms_file_player_desc);
  EXPECT_EQ(ms_filter_lookup_by_name("msfileplayer"), nullptr);  // names are matched exactly
  MSFilter* tee = ms_filter_new(MS_TEE_ID);
  ASSERT_NE(tee, nullptr);
  EXPECT_EQ(ms_filter_get_id(tee), static_cast<uint32_t>(MS_TEE_ID));
  ms_filter_destroy(tee);
  EXPECT_EQ(ms_filter_new(9999), nullptr);
  EXPECT_EQ(ms_filter_new_from_name("NoSuchFilter"), nullptr);
  ms_exit();
  EXPECT_EQ(ms_filter_get_registry(), nullptr);
}

TEST(MSFilterRegistry, BuiltInsAreRegisteredInTableOrderMostRecentFirst) {
  ms_filter_register(&kX264);
  ms_init();
  std::vector<std::string> names;
  for (const MSList* e = ms_filter_get_registry(); e != nullptr; e = e->next)
    names.push_back(static_cast<MSFilterDesc*>(e->data)->name);
  // The video encoders libavcodec offers come last, so they are first.
  const std::vector<std::string> want = {"MSMJpegEnc", "MSSnowEnc", "MSMpeg4Enc", "MSH263Enc", "MSH263Enc", "IOSDisplay",
                                         "MSStaticImage", "MSExtDisplay", "MSMire", "MSSizeConv", "MSPixConv",
                                         "MSJpegWriter", "MSH264Dec", "MSMJpegDec", "MSJpegDec", "MSSnowDec",
                                         "MSH263OldDec", "MSH263Dec", "MSMpeg4Dec", "MSAUWrite", "MSAURead",
                                         "MSResample", "MSFileRec", "MSFilePlayer", "MSSpeexEC", "MSToneDetector",
                                         "MSItcSink", "MSItcSource", "MSAudioMixer", "MSChannelAdapter",
                                         "MSEqualizer", "MSVoidSink", "MSVolume", "MSJoin", "MSConf", "MSTee",
                                         "MSIce", "MSOpusDec", "MSOpusEnc", "MSSpeexEnc", "MSSpeexDec", "MSAmrNbEnc",
                                         "MSAmrNbDec", "antijitter", "MSDtmfGen", "MSRtpRecv",
                                         "MSRtpSend", "MSUlawEnc", "MSUlawDec", "MSAlawEnc", "MSAlawDec", "MSX264Enc"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(ms_load_plugins("/nowhere"), -1);
  ms_exit();
}

TEST(MSFilterRegistry, SameDescriptorTwiceIsListedTwiceAndStillFound) {
  ms_filter_register(&ms_tee_desc);
  ms_filter_register(&ms_tee_desc);
  EXPECT_EQ(ms_list_size(ms_filter_get_registry()), 2);
  EXPECT_EQ(ms_filter_lookup_by_name("MSTee"), &ms_tee_desc);
  ms_filter_unregister_all();
}

TEST(MSFilterRegistry, DebugVariableOpensEveryLogLevel) {
  setenv("ZUNA_MEDIA_DEBUG", "1", 1);
  rtp_set_log_mask(30);
  ms_init();
  EXPECT_EQ(rtp_get_log_mask(), 31);
  ms_exit();
}

TEST(MSFilterMethods, ClassRulesDecideBeforeTheTable) {
  Graph g;
  MSFilter* f = g.add();
  int v = 0;
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_GET_SAMPLE_RATE, &v), 0);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_METHOD(100, 0, int), &v), 7);
  EXPECT_EQ(ms_filter_call_method_noarg(f, MS_FILTER_METHOD_NO_ARG(0x4001, 3)), 7);
  // Same class and index, other argument size: no such method.
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_METHOD(100, 0, char), &v), -1);
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_SET_SAMPLE_RATE, &v), -1);
  // Another kind's class is refused without a look at the table; 0x4000 itself is no interface.
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_METHOD(55, 0, int), &v), -1);
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_METHOD_NO_ARG(0x4000, 3), &v), -1);
  EXPECT_EQ(ms_filter_has_method(f, MS_FILTER_GET_SAMPLE_RATE), 1);
  EXPECT_EQ(ms_filter_has_method(f, MS_FILTER_SET_SAMPLE_RATE), 0);
  MSFilter* bad = g.add(&kBadNode);
  EXPECT_EQ(ms_filter_call_method(bad, MS_FILTER_GET_SAMPLE_RATE, &v), -1);
  EXPECT_EQ(ms_filter_has_method(bad, MS_FILTER_GET_SAMPLE_RATE), 1);
}

TEST(MSFilterLinks, PinRulesRefuseAndLeaveTheGraph) {
  Graph g;
  MSFilter* a = g.add();
  MSFilter* b = g.add();
  MSFilter* c = g.add();
  ASSERT_EQ(ms_filter_link(a, 0, b, 0), 0);
  ASSERT_NE(a->outputs[0], nullptr);
  EXPECT_EQ(a->outputs[0], b->inputs[0]);
  EXPECT_EQ(a->outputs[0]->prev.filter, a);
  EXPECT_EQ(a->outputs[0]->next.pin, 0);
  struct Case { MSFilter* p; int out; MSFilter* c; int in; };
  const Case refused[] = {{a, 0, c, 0}, {c, 0, b, 0}, {a, 2, c, 0}, {a, 1, c, 2}, {a, -1, c, 0}};
  for (const Case& k : refused) EXPECT_EQ(ms_filter_link(k.p, k.out, k.c, k.in), -1);
  EXPECT_EQ(c->inputs[0], nullptr);
  EXPECT_EQ(a->outputs[1], nullptr);
  // Unlinking with the wrong consumer keeps the link.
  EXPECT_EQ(ms_filter_unlink(a, 0, c, 0), -1);
  EXPECT_EQ(ms_filter_unlink(a, 1, b, 0), -1);
  EXPECT_NE(a->outputs[0], nullptr);
  // The queue goes with its messages.
  ms_queue_put(a->outputs[0], mstest::makeMsg("abc", 3));
  EXPECT_EQ(ms_filter_unlink(a, 0, b, 0), 0);
  EXPECT_EQ(a->outputs[0], nullptr);
  EXPECT_EQ(b->inputs[0], nullptr);
  // A null consumer removes the producer's side only.
  ASSERT_EQ(ms_filter_link(a, 1, c, 1), 0);
  MSQueue* q = a->outputs[1];
  c->inputs[1] = nullptr;
  EXPECT_EQ(ms_filter_unlink(a, 1, nullptr, 0), 0);
  EXPECT_EQ(a->outputs[1], nullptr);
  (void)q;
}

TEST(MSFilterLinks, NeighboursListEachFilterOnceAndClearTheMarks) {
  Graph g;
  MSFilter* lone = g.add();
  MSList* l = ms_filter_find_neighbours(lone);
  ASSERT_EQ(ms_list_size(l), 1);
  EXPECT_EQ(l->data, lone);
  ms_list_free(l);
  // A ring a -> b -> c -> a, plus d feeding b's second input.
  MSFilter* a = g.add();
  MSFilter* b = g.add();
  MSFilter* c = g.add();
  MSFilter* d = g.add();
  ASSERT_EQ(ms_filter_link(a, 0, b, 0), 0);
  ASSERT_EQ(ms_filter_link(b, 0, c, 0), 0);
  ASSERT_EQ(ms_filter_link(c, 0, a, 0), 0);
  ASSERT_EQ(ms_filter_link(d, 0, b, 1), 0);
  l = ms_filter_find_neighbours(c);
  std::vector<MSFilter*> got;
  for (MSList* e = l; e != nullptr; e = e->next) got.push_back(static_cast<MSFilter*>(e->data));
  ms_list_free(l);
  // Depth first: inputs in pin order, then outputs.
  EXPECT_EQ(got, (std::vector<MSFilter*>{c, b, a, d}));
  for (MSFilter* f : g.filters) EXPECT_EQ(f->seen, 0);
}

TEST(MSFilterLinks, ConnectionHelperChainsAndTakesDown) {
  Graph g;
  MSFilter* a = g.add();
  MSFilter* b = g.add();
  MSFilter* c = g.add();
  MSConnectionHelper h;
  ms_connection_helper_start(&h);
  EXPECT_EQ(ms_connection_helper_link(&h, a, -1, 1), 0);
  EXPECT_EQ(a->outputs[1], nullptr);  // the first call only records
  EXPECT_EQ(ms_connection_helper_link(&h, b, 1, 0), 0);
  EXPECT_EQ(ms_connection_helper_link(&h, c, 0, -1), 0);
  EXPECT_EQ(a->outputs[1], b->inputs[1]);
  EXPECT_EQ(b->outputs[0], c->inputs[0]);
  ms_connection_helper_start(&h);
  EXPECT_EQ(ms_connection_helper_unlink(&h, a, -1, 1), 0);
  EXPECT_EQ(ms_connection_helper_unlink(&h, b, 1, 0), 0);
  EXPECT_EQ(ms_connection_helper_unlink(&h, c, 0, -1), 0);
  EXPECT_EQ(a->outputs[1], nullptr);
  EXPECT_EQ(c->inputs[0], nullptr);
}

struct Seen {
  std::vector<uint32_t> ids;
  std::vector<int> args;
  std::vector<bool> nullArg;
};
void record(void* ud, MSFilter*, uint32_t id, void* arg) {
  auto* s = static_cast<Seen*>(ud);
  s->ids.push_back(id);
  s->nullArg.push_back(arg == nullptr);
  s->args.push_back(arg != nullptr ? *static_cast<int*>(arg) : 0);
}

TEST(MSFilterNotify, DirectWithoutQueueAndDeferredWithOne) {
  Graph g;
  MSFilter* f = g.add();
  ms_filter_notify_no_arg(f, 0x640000);  // no callback: nothing happens
  Seen seen;
  ms_filter_set_notify_callback(f, record, &seen);
  int v = 1234;
  ms_filter_notify(f, MS_FILTER_EVENT(100, 1, int), &v);
  ASSERT_EQ(seen.ids.size(), 1u);
  EXPECT_EQ(seen.args[0], 1234);
  MSEventQueue* q = ms_event_queue_new();
  ms_set_global_event_queue(q);
  v = 99;
  ms_filter_notify(f, MS_FILTER_EVENT(100, 1, int), &v);
  v = 0;  // the queue holds its own copy
  ms_filter_notify_no_arg(f, MS_FILTER_EVENT_NO_ARG(100, 2));
  EXPECT_EQ(seen.ids.size(), 1u);
  ms_event_queue_pump(q);
  ASSERT_EQ(seen.ids.size(), 3u);
  EXPECT_EQ(seen.args[1], 99);
  EXPECT_FALSE(seen.nullArg[1]);
  EXPECT_TRUE(seen.nullArg[2]);
  ms_set_global_event_queue(nullptr);
  ms_event_queue_destroy(q);
}

int g_processed = 0;
void countingProcess(MSFilter*) { ++g_processed; }
MSFilterDesc kCounted = {102, "Counted", "test", MS_FILTER_OTHER, nullptr, 0, 0, nullptr, nullptr, countingProcess,
                         nullptr, nullptr, nullptr, 0};

TEST(MSFilterStatistics, EntriesExistOnlyWhileOnAndCountProcessCalls) {
  MSFilter* off = ms_filter_new_from_desc(&kCounted);
  EXPECT_EQ(off->stats, nullptr);
  ms_filter_enable_statistics(1);
  MSFilter* on1 = ms_filter_new_from_desc(&kCounted);
  MSFilter* on2 = ms_filter_new_from_desc(&kCounted);
  ASSERT_NE(on1->stats, nullptr);
  EXPECT_EQ(on1->stats, on2->stats);  // one entry per kind name
  ms_filter_process(on1);
  ms_filter_process(on2);
  EXPECT_EQ(on1->stats->count, 2u);
  EXPECT_EQ(ms_list_size(ms_filter_get_statistics()), 1);
  ms_filter_log_statistics();
  ms_filter_reset_statistics();
  EXPECT_EQ(on1->stats->count, 0u);
  EXPECT_EQ(on1->stats->elapsed, 0u);
  ms_filter_enable_statistics(0);
  for (MSFilter* f : {off, on1, on2}) ms_filter_destroy(f);
  ms_filter_unregister_all();
  EXPECT_EQ(ms_filter_get_statistics(), nullptr);
}

}  // namespace
