// The filter framework: registry lookups, method-call class rules, links and unlinks, graph
// walks, the connection helper, notification (direct and queued), statistics, engine start.
#include "kwvoip/media/ms_filter.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "kwvoip/media/ms_devices.h"
#include "kwvoip/media/ms_event_queue.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/rtp/rtp_log.h"
#include "media_test_util.h"

namespace {

void noop(MSFilter*) {}
// Succeeds with 0 and leaves 42 behind, so a test can tell that the argument reached the method.
int answer42(MSFilter*, void* arg) {
  if (arg != nullptr) *static_cast<int*>(arg) = 42;
  return 0;
}
// A return value of 7 is neither success nor the -1 of a refused call, so it proves that this
// function ran.
int answer7(MSFilter*, void*) { return 7; }

// A kind with a method of its own class, a base method and an interface method.
MSFilterMethod kMethods[] = {
    {MS_FILTER_METHOD(100, 0, int), answer7},
    {MS_FILTER_GET_SAMPLE_RATE, answer42},
    {MS_FILTER_METHOD_NO_ARG(0x4001, 3), answer7},
    {0, nullptr},
};
// The id 100 is also the class in its first method entry; that match is what allows calls of that
// method. Two inputs and two outputs let tests build forks and rings.
MSFilterDesc kNode = {100, "TestNode", "test", MS_FILTER_OTHER, nullptr, 2, 2, nullptr, nullptr, noop, nullptr, nullptr, kMethods, 0};
// A table entry of another kind's class ends the walk before later entries.
MSFilterMethod kBadMethods[] = {
    {MS_FILTER_METHOD(55, 0, int), answer7},
    {MS_FILTER_GET_SAMPLE_RATE, answer42},
    {0, nullptr},
};
// Its id is 101 but its first method belongs to class 55, so the sample rate entry sits behind a
// foreign one.
MSFilterDesc kBadNode = {101, "BadNode", "test", MS_FILTER_OTHER, nullptr, 1, 1, nullptr, nullptr, noop, nullptr, nullptr, kBadMethods, 0};
// Stands for an encoder the application registers itself; the built-in table below has an H264
// decoder but no H264 encoder.
MSFilterDesc kX264 = {MS_X264_ENC_ID, "MSX264Enc", "A H264 encoder based on x264 project", MS_FILTER_ENCODER, "H264", 1, 1,
                      nullptr, nullptr, noop, nullptr, nullptr, nullptr, 0};

// Owns the filters a test adds and takes the graph apart at its end, whatever links are left.
struct Graph {
  std::vector<MSFilter*> filters;
  MSFilter* add(MSFilterDesc* d = &kNode) {
    filters.push_back(ms_filter_new_from_desc(d));
    return filters.back();
  }
  ~Graph() {
    // A link hangs on an output pin, so going through the outputs finds all of them; the queue
    // itself names its consumer and pin. Unlinking is finished before the first filter is
    // destroyed, since a later one may still be joined to it.
    for (MSFilter* f : filters)
      for (int i = 0; i < f->desc->noutputs; ++i)
        if (f->outputs[i] != nullptr) ms_filter_unlink(f, i, f->outputs[i]->next.filter, f->outputs[i]->next.pin);
    for (MSFilter* f : filters) ms_filter_destroy(f);
  }
};

TEST(MSFilterRegistry, LookupsByEncodingNameAndId) {
  // Registered before ms_init, as an application would do, so that the encoder is present next to
  // the built-in kinds.
  ms_filter_register(&kX264);
  ms_init();
  EXPECT_EQ(ms_filter_new(1), nullptr);
  // Encodings are matched without regard to case: the descriptor says H264.
  MSFilter* h264 = ms_filter_create_encoder("h264");
  ASSERT_NE(h264, nullptr);
  EXPECT_STREQ(h264->desc->name, "MSX264Enc");
  ms_filter_destroy(h264);
  EXPECT_EQ(ms_filter_codec_supported("PCMU"), 1);
  EXPECT_EQ(ms_filter_codec_supported("pcma"), 1);
  EXPECT_EQ(ms_filter_codec_supported("H264"), 1);  // MSX264Enc and MSH264Dec
  EXPECT_EQ(ms_filter_codec_supported("nothing"), 0);
  EXPECT_EQ(ms_filter_codec_supported(nullptr), 0);
  // Encoder and decoder share the encoding, so the category decides which descriptor is returned.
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
  // The exit empties the registry, including the descriptor the test added before the start.
  EXPECT_EQ(ms_filter_get_registry(), nullptr);
}

// The built-in kinds in the order ms_init registers them (the speex pair twice).
struct BuiltIn {
  uint32_t id;
  const char* name;
  const char* encoding;
  uint32_t category;
  // pump is compared as a number with the masked flag, so 1 means that the pump flag is set.
  int inputs, outputs, pump;
  const char* text;
};
// The order is part of what is tested. A new built-in kind needs its row at the place where it is
// registered, and the count of 49 below has to follow.
const BuiltIn kBuiltIns[] = {
  {10, "MSAlawDec", "pcma", MS_FILTER_DECODER, 1, 1, 0, "ITU-G.711 alaw decoder"},
  {9, "MSAlawEnc", "pcma", MS_FILTER_ENCODER, 1, 1, 0, "ITU-G.711 alaw encoder"},
  {8, "MSUlawDec", "pcmu", MS_FILTER_DECODER, 1, 1, 0, "ITU-G.711 ulaw decoder"},
  {7, "MSUlawEnc", "pcmu", MS_FILTER_ENCODER, 1, 1, 0, "ITU-G.711 ulaw encoder"},
  {11, "MSRtpSend", nullptr, MS_FILTER_OTHER, 1, 0, 0, "RTP output filter"},
  {12, "MSRtpRecv", nullptr, MS_FILTER_OTHER, 0, 1, 0, "RTP input filter"},
  {15, "MSDtmfGen", nullptr, MS_FILTER_OTHER, 1, 1, 1, "DTMF generator"},
  {86, "antijitter", nullptr, MS_FILTER_OTHER, 1, 1, 1, "Anti Jitter for EC"},
  {82, "MSAmrNbDec", "AMR", MS_FILTER_DECODER, 1, 1, 0, "AMR NB Decoder!!"},
  {81, "MSAmrNbEnc", "AMR", MS_FILTER_ENCODER, 1, 1, 0, "AMR NB Encoder!"},
  {17, "MSSpeexDec", "speex", MS_FILTER_DECODER, 1, 1, 1, "The free and wonderful speex codec"},
  {16, "MSSpeexEnc", "speex", MS_FILTER_ENCODER, 1, 1, 0, "The free and wonderful speex codec"},
  {89, "MSOpusEnc", "opus", MS_FILTER_ENCODER, 1, 1, 0, "An opus encoder."},
  {90, "MSOpusDec", "opus", MS_FILTER_DECODER, 1, 1, 0, "An opus decoder."},
  {54, "MSIce", nullptr, MS_FILTER_OTHER, 0, 0, 0, "ICE filter"},
  {30, "MSTee", nullptr, MS_FILTER_OTHER, 1, 10, 0, "A filter that reads from input and copy to its multiple outputs."},
  {32, "MSConf", nullptr, MS_FILTER_OTHER, 128, 128, 0, "A filter to make conferencing"},
  {38, "MSJoin", nullptr, MS_FILTER_OTHER, 2, 1, 0, "A filter that send several inputs to one output."},
  {41, "MSVolume", nullptr, MS_FILTER_OTHER, 1, 1, 0, "A filter that controls and measure sound volume"},
  {55, "MSVoidSink", nullptr, MS_FILTER_OTHER, 1, 0, 0, "A filter that trashes its input (useful for terminating some graphs)."},
  {59, "MSEqualizer", nullptr, MS_FILTER_OTHER, 1, 1, 0, "Parametric sound equalizer."},
  {65, "MSChannelAdapter", nullptr, MS_FILTER_OTHER, 1, 1, 0, "A filter that converts from mono to stereo and vice versa."},
  {66, "MSAudioMixer", nullptr, MS_FILTER_OTHER, 20, 1, 1, "A filter that mixes down 16 bit sample audio streams"},
  {68, "MSItcSource", nullptr, MS_FILTER_OTHER, 0, 1, 0, "Inter ticker communication filter."},
  {67, "MSItcSink", nullptr, MS_FILTER_OTHER, 1, 0, 0, "Inter ticker communication filter."},
  {80, "MSToneDetector", nullptr, MS_FILTER_OTHER, 1, 1, 0, "Custom tone detection filter."},
  {17, "MSSpeexDec", "speex", MS_FILTER_DECODER, 1, 1, 1, "The free and wonderful speex codec"},
  {16, "MSSpeexEnc", "speex", MS_FILTER_ENCODER, 1, 1, 0, "The free and wonderful speex codec"},
  {28, "MSSpeexEC", nullptr, MS_FILTER_OTHER, 2, 2, 0, "Echo canceller using speex library"},
  {13, "MSFilePlayer", nullptr, MS_FILTER_OTHER, 0, 1, 0, "Raw files and wav reader"},
  {14, "MSFileRec", nullptr, MS_FILTER_OTHER, 1, 0, 0, "Wav file recorder"},
  {39, "MSResample", nullptr, MS_FILTER_OTHER, 1, 1, 0, "Audio resampler"},
  {71, "MSAURead", nullptr, MS_FILTER_OTHER, 0, 1, 0, "Sound capture filter for MacOS X Audio Unit Service"},
  {72, "MSAUWrite", nullptr, MS_FILTER_OTHER, 1, 0, 0, "Sound playback filter for MacOS X Audio Unit Service"},
  {83, "IOSDisplay", nullptr, MS_FILTER_OTHER, 2, 0, 0, "IOS Display filter."},
  {20, "MSv4ios", nullptr, MS_FILTER_OTHER, 0, 1, 0, "A video for IOS compatible source filter to stream pictures."},
  {36, "MSMpeg4Dec", "MP4V-ES", MS_FILTER_DECODER, 1, 1, 0, "A MPEG4 decoder using ffmpeg library"},
  {23, "MSH263Dec", "H263-1998", MS_FILTER_DECODER, 1, 1, 0, "A H.263 decoder using ffmpeg library"},
  {50, "MSH263OldDec", "H263", MS_FILTER_DECODER, 1, 1, 0, "A H.263 decoder using ffmpeg library"},
  {42, "MSSnowDec", "x-snow", MS_FILTER_DECODER, 1, 1, 0, "A snow decoder using ffmpeg library"},
  {60, "MSJpegDec", "JPEG", MS_FILTER_DECODER, 1, 1, 0, "A RTP/MJEPG decoder using ffmpeg library"},
  {37, "MSMJpegDec", "MJPEG", MS_FILTER_DECODER, 1, 1, 0, "A MJEPG decoder using ffmpeg library"},
  {70, "MSH264Dec", "H264", MS_FILTER_DECODER, 1, 1, 0, "A H264 decoder based on ffmpeg project."},
  {75, "MSJpegWriter", nullptr, MS_FILTER_OTHER, 1, 0, 0, "Take a video snapshot as jpg file"},
  {29, "MSPixConv", nullptr, MS_FILTER_OTHER, 1, 1, 0, "A pixel format converter"},
  {31, "MSSizeConv", nullptr, MS_FILTER_OTHER, 1, 1, 0, "a small video size converter"},
  {52, "MSMire", nullptr, MS_FILTER_OTHER, 0, 1, 0, "A filter that outputs synthetic moving picture"},
  {69, "MSExtDisplay", nullptr, MS_FILTER_OTHER, 2, 0, 0, "A display filter sending the buffers to draw to the upper layer"},
  {48, "MSStaticImage", nullptr, MS_FILTER_OTHER, 0, 1, 0, "A filter that outputs a static image."},
};

TEST(MSFilterRegistry, BuiltInsAreRegisteredInTableOrderMostRecentFirst) {
  ms_filter_register(&kX264);
  ms_init();
  std::vector<std::string> names;
  for (const MSList* e = ms_filter_get_registry(); e != nullptr; e = e->next)
    names.push_back(static_cast<MSFilterDesc*>(e->data)->name);
  // The video encoders libavcodec offers come last, so they are first; the application's
  // MSX264Enc came before the engine, so it is last.
  std::vector<std::string> want = {"MSMJpegEnc", "MSSnowEnc", "MSMpeg4Enc", "MSH263Enc", "MSH263Enc"};
  // Walks the table backwards because new entries go to the head of the registry. Together with
  // five encoders in front and one behind, 55 names are expected.
  for (int i = static_cast<int>(std::size(kBuiltIns)) - 1; i >= 0; --i) want.push_back(kBuiltIns[i].name);
  want.push_back("MSX264Enc");
  EXPECT_EQ(std::size(kBuiltIns), 49u);
  EXPECT_EQ(names, want);
  EXPECT_EQ(ms_load_plugins("/nowhere"), -1);
  ms_exit();
}

// Every built-in kind is found by its name and created by its id, with the fields of its entry.
TEST(MSFilterRegistry, EveryBuiltInByNameAndById) {
  ms_init();
  for (const BuiltIn& b : kBuiltIns) {
    // The speex kinds have two rows; both must find a descriptor with the same fields.
    const MSFilterDesc* d = ms_filter_lookup_by_name(b.name);
    ASSERT_NE(d, nullptr) << b.name;
    EXPECT_EQ(d->id, b.id) << b.name;
    EXPECT_STREQ(d->text, b.text) << b.name;
    EXPECT_EQ(d->category, b.category) << b.name;
    if (b.encoding == nullptr) {
      EXPECT_EQ(d->enc_fmt, nullptr) << b.name;
    } else {
      EXPECT_STREQ(d->enc_fmt, b.encoding) << b.name;
    }
    EXPECT_EQ(d->ninputs, b.inputs) << b.name;
    EXPECT_EQ(d->noutputs, b.outputs) << b.name;
    EXPECT_EQ(d->flags & MS_FILTER_IS_PUMP, static_cast<uint32_t>(b.pump)) << b.name;
    // Creating by id and comparing the name would reveal two kinds sharing one id.
    MSFilter* f = ms_filter_new(b.id);
    ASSERT_NE(f, nullptr) << b.name;
    EXPECT_STREQ(f->desc->name, b.name);
    ms_filter_destroy(f);
  }
  ms_exit();
}

// The engine's start registers the camera driver before the test sources, so its cameras are
// listed first and the front camera is the default.
TEST(MSFilterRegistry, EngineStartRegistersTheCameraDriverFirst) {
  ms_init();
  MSWebCamManager* m = ms_web_cam_manager_get();
  std::vector<std::string> drivers;
  // Unlike the filter registry, this list keeps the order of registration, which is what makes the
  // first driver's camera the default.
  for (const MSList* e = m->descs; e != nullptr; e = e->next) drivers.push_back(static_cast<MSWebCamDesc*>(e->data)->driver_type);
  EXPECT_EQ(drivers, (std::vector<std::string>{"AV Capture", "Mire", "StaticImage"}));
  MSWebCam* cam = ms_web_cam_manager_get_default_cam(m);
  ASSERT_NE(cam, nullptr);
  EXPECT_STREQ(ms_web_cam_get_string_id(cam), "AV Capture: Front Camera");
  MSFilter* reader = ms_web_cam_create_reader(cam);
  ASSERT_NE(reader, nullptr);
  EXPECT_STREQ(reader->desc->name, "MSv4ios");
  // The reader belongs to the caller and is destroyed while the engine is still up.
  ms_filter_destroy(reader);
  ms_exit();
}

TEST(MSFilterRegistry, SameDescriptorTwiceIsListedTwiceAndStillFound) {
  ms_filter_register(&ms_tee_desc);
  ms_filter_register(&ms_tee_desc);
  // Exactly two entries are expected without an engine start, so the registry has to be empty when
  // this test begins; tests that register kinds therefore clear it at their end.
  EXPECT_EQ(ms_list_size(ms_filter_get_registry()), 2);
  EXPECT_EQ(ms_filter_lookup_by_name("MSTee"), &ms_tee_desc);
  ms_filter_unregister_all();
}

TEST(MSFilterRegistry, DebugVariableOpensEveryLogLevel) {
  setenv("ZUNA_MEDIA_DEBUG", "1", 1);
  // 30 has every one of the five lowest bits set except bit 0; the engine start must add that one
  // and give 31. The variable is set beforehand because ms_init reads it.
  rtp_set_log_mask(30);
  ms_init();
  EXPECT_EQ(rtp_get_log_mask(), 31);
  ms_exit();
}

TEST(MSFilterMethods, ClassRulesDecideBeforeTheTable) {
  Graph g;
  MSFilter* f = g.add();
  int v = 0;
  // The base class is open to any kind, so the call goes on to the table, where the entry fills in
  // 42.
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_GET_SAMPLE_RATE, &v), 0);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_METHOD(100, 0, int), &v), 7);
  EXPECT_EQ(ms_filter_call_method_noarg(f, MS_FILTER_METHOD_NO_ARG(0x4001, 3)), 7);
  // Same class and index, other argument size: no such method.
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_METHOD(100, 0, char), &v), -1);
  // The class is allowed here, but the table has no such entry.
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_SET_SAMPLE_RATE, &v), -1);
  // Another kind's class is refused without a look at the table; 0x4000 itself is no interface.
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_METHOD(55, 0, int), &v), -1);
  EXPECT_EQ(ms_filter_call_method(f, MS_FILTER_METHOD_NO_ARG(0x4000, 3), &v), -1);
  EXPECT_EQ(ms_filter_has_method(f, MS_FILTER_GET_SAMPLE_RATE), 1);
  EXPECT_EQ(ms_filter_has_method(f, MS_FILTER_SET_SAMPLE_RATE), 0);
  MSFilter* bad = g.add(&kBadNode);
  EXPECT_EQ(ms_filter_call_method(bad, MS_FILTER_GET_SAMPLE_RATE, &v), -1);
  // The call stops at the foreign first entry while has_method searches past it, so a 1 from
  // has_method does not promise that a call will get through.
  EXPECT_EQ(ms_filter_has_method(bad, MS_FILTER_GET_SAMPLE_RATE), 1);
}

TEST(MSFilterLinks, PinRulesRefuseAndLeaveTheGraph) {
  Graph g;
  MSFilter* a = g.add();
  MSFilter* b = g.add();
  MSFilter* c = g.add();
  ASSERT_EQ(ms_filter_link(a, 0, b, 0), 0);
  ASSERT_NE(a->outputs[0], nullptr);
  // A link is one queue shared by both pins, and its two ends record filter and pin.
  EXPECT_EQ(a->outputs[0], b->inputs[0]);
  EXPECT_EQ(a->outputs[0]->prev.filter, a);
  EXPECT_EQ(a->outputs[0]->next.pin, 0);
  struct Case { MSFilter* p; int out; MSFilter* c; int in; };
  // In order: an output already in use, an input already in use, an output pin past the two there
  // are, an input pin past them, and a negative pin.
  const Case refused[] = {{a, 0, c, 0}, {c, 0, b, 0}, {a, 2, c, 0}, {a, 1, c, 2}, {a, -1, c, 0}};
  for (const Case& k : refused) EXPECT_EQ(ms_filter_link(k.p, k.out, k.c, k.in), -1);
  // A refused link must not leave half of itself on the side that was free.
  EXPECT_EQ(c->inputs[0], nullptr);
  EXPECT_EQ(a->outputs[1], nullptr);
  // Unlinking with the wrong consumer keeps the link.
  EXPECT_EQ(ms_filter_unlink(a, 0, c, 0), -1);
  // Output 1 has no link yet, so there is nothing to remove and the call fails.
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
  // Cleared by hand first, because an unlink without a consumer does not reach this pin.
  c->inputs[1] = nullptr;
  EXPECT_EQ(ms_filter_unlink(a, 1, nullptr, 0), 0);
  EXPECT_EQ(a->outputs[1], nullptr);
  (void)q;
}

TEST(MSFilterLinks, NeighboursListEachFilterOnceAndClearTheMarks) {
  Graph g;
  MSFilter* lone = g.add();
  MSList* l = ms_filter_find_neighbours(lone);
  // A filter without links is its own whole neighbourhood.
  ASSERT_EQ(ms_list_size(l), 1);
  EXPECT_EQ(l->data, lone);
  // Frees the list cells; the filters stay with the graph.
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
  // From c the walk takes input b, from b its input a, whose neighbours are already seen, and then
  // d on b's second input. The marks are what ends the walk in the ring.
  l = ms_filter_find_neighbours(c);
  std::vector<MSFilter*> got;
  for (MSList* e = l; e != nullptr; e = e->next) got.push_back(static_cast<MSFilter*>(e->data));
  ms_list_free(l);
  // Depth first: inputs in pin order, then outputs.
  EXPECT_EQ(got, (std::vector<MSFilter*>{c, b, a, d}));
  // A mark left set would make the next walk skip that filter.
  for (MSFilter* f : g.filters) EXPECT_EQ(f->seen, 0);
}

TEST(MSFilterLinks, ConnectionHelperChainsAndTakesDown) {
  Graph g;
  MSFilter* a = g.add();
  MSFilter* b = g.add();
  MSFilter* c = g.add();
  MSConnectionHelper h;
  ms_connection_helper_start(&h);
  // The arguments are the input pin and the output pin of the filter; -1 means that the chain has
  // no link on that side.
  EXPECT_EQ(ms_connection_helper_link(&h, a, -1, 1), 0);
  EXPECT_EQ(a->outputs[1], nullptr);  // the first call only records
  EXPECT_EQ(ms_connection_helper_link(&h, b, 1, 0), 0);
  EXPECT_EQ(ms_connection_helper_link(&h, c, 0, -1), 0);
  // The second call joined the recorded a, output 1, to b, input 1, and then recorded b with
  // output 0 for the third.
  EXPECT_EQ(a->outputs[1], b->inputs[1]);
  EXPECT_EQ(b->outputs[0], c->inputs[0]);
  // The helper has to be reset before the same sequence is run again to remove the links.
  ms_connection_helper_start(&h);
  EXPECT_EQ(ms_connection_helper_unlink(&h, a, -1, 1), 0);
  EXPECT_EQ(ms_connection_helper_unlink(&h, b, 1, 0), 0);
  EXPECT_EQ(ms_connection_helper_unlink(&h, c, 0, -1), 0);
  EXPECT_EQ(a->outputs[1], nullptr);
  EXPECT_EQ(c->inputs[0], nullptr);
}

// Three lists that grow together: entry i of each describes the same event.
struct Seen {
  std::vector<uint32_t> ids;
  std::vector<int> args;
  std::vector<bool> nullArg;
};
void record(void* ud, MSFilter*, uint32_t id, void* arg) {
  auto* s = static_cast<Seen*>(ud);
  s->ids.push_back(id);
  s->nullArg.push_back(arg == nullptr);
  // The argument is read as an int, so this callback suits events that carry an int or nothing.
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
  // Without a global queue the callback has already run when notify returns.
  EXPECT_EQ(seen.args[0], 1234);
  MSEventQueue* q = ms_event_queue_new();
  ms_set_global_event_queue(q);
  v = 99;
  ms_filter_notify(f, MS_FILTER_EVENT(100, 1, int), &v);
  v = 0;  // the queue holds its own copy
  ms_filter_notify_no_arg(f, MS_FILTER_EVENT_NO_ARG(100, 2));
  // Both events wait in the queue until it is pumped.
  EXPECT_EQ(seen.ids.size(), 1u);
  // The pump calls the callback in the order of the notifications: first the one with 99, then the
  // one without an argument, whose pointer stays null.
  ms_event_queue_pump(q);
  ASSERT_EQ(seen.ids.size(), 3u);
  EXPECT_EQ(seen.args[1], 99);
  EXPECT_FALSE(seen.nullArg[1]);
  EXPECT_TRUE(seen.nullArg[2]);
  // The queue is taken out of use before it is destroyed, so a later notification cannot reach it.
  ms_set_global_event_queue(nullptr);
  ms_event_queue_destroy(q);
}

int g_processed = 0;
void countingProcess(MSFilter*) { ++g_processed; }
// It has no pins, so process can be called on it without any queues.
MSFilterDesc kCounted = {102, "Counted", "test", MS_FILTER_OTHER, nullptr, 0, 0, nullptr, nullptr, countingProcess,
                         nullptr, nullptr, nullptr, 0};

TEST(MSFilterStatistics, EntriesExistOnlyWhileOnAndCountProcessCalls) {
  MSFilter* off = ms_filter_new_from_desc(&kCounted);
  // The entry is attached when a filter is created; switching statistics on later leaves this
  // filter without one.
  EXPECT_EQ(off->stats, nullptr);
  ms_filter_enable_statistics(1);
  MSFilter* on1 = ms_filter_new_from_desc(&kCounted);
  MSFilter* on2 = ms_filter_new_from_desc(&kCounted);
  ASSERT_NE(on1->stats, nullptr);
  EXPECT_EQ(on1->stats, on2->stats);  // one entry per kind name
  ms_filter_process(on1);
  ms_filter_process(on2);
  // The two filters share the entry, so one process call on each makes 2.
  EXPECT_EQ(on1->stats->count, 2u);
  EXPECT_EQ(ms_list_size(ms_filter_get_statistics()), 1);
  ms_filter_log_statistics();
  ms_filter_reset_statistics();
  // A reset sets the numbers to zero but keeps the entry, which the filters still point to.
  EXPECT_EQ(on1->stats->count, 0u);
  EXPECT_EQ(on1->stats->elapsed, 0u);
  ms_filter_enable_statistics(0);
  // The filters go before the final clean-up, as two of them hold pointers to the shared entry.
  for (MSFilter* f : {off, on1, on2}) ms_filter_destroy(f);
  ms_filter_unregister_all();
  EXPECT_EQ(ms_filter_get_statistics(), nullptr);
}

}  // namespace
