// Codec tables, bandwidth arithmetic and offer/answer matching of the call core.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_test_support.h"
#include "kwvoip/core/codecs.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/rtp/payload.h"

using coretest::Describe;
using coretest::Payload;
using coretest::SetStream;

namespace {

// A core with the start-up registrations and codec lists.
class CoreCodecs {
 public:
  // Later tests rely on these values being in place before the codec lists are built: with
  // own_service the core's audio_bw already reads 80 as soon as construction ends. The last
  // argument of the config call is the inverse of own_service, so the registrations and the lists
  // describe the same set.
  explicit CoreCodecs(bool own_service, int video_level = 0) {
    core_.profile = payload_profile_new("AV profile");
    av_profile_init(core_.profile);
    tovo_voip_register_builtin_payloads(core_.profile, own_service, video_level, false);
    // Zero on one side means no limit there, so the 512 kbit/s upload is what bounds video in this
    // core unless a test overrides it.
    core_.net_conf.download_bw = 0;
    core_.net_conf.upload_bw = 512;
    core_.video_conf.capture = core_.video_conf.display = true;
    tovo_voip_core_codecs_config_init(&core_, own_service ? 0 : 1);
  }
  // The order matters because the codec lists and the profile both point at the registered copies.
  // The lists go first, then the profile is cleared so that freeing it takes only the table, and
  // the copies themselves are released last.
  ~CoreCodecs() {
    tovo_voip_core_codecs_config_uninit(&core_);
    payload_profile_clear(core_.profile);
    payload_profile_free(core_.profile);
    tovo_voip_registered_payloads_free();
  }
  KWVoip* core() { return &core_; }
  // Turns on every audio entry whose name equals mime, case included, and turns the others off. A
  // name that matches nothing, such as "none", disables the whole list. It doesn't recompute
  // audio_bw itself, so a test that reads that field next calls the update function first.
  void EnableOnly(const char* mime) {
    for (const MSList* e = core_.codecs_conf.audio_codecs; e != nullptr; e = e->next) {
      auto* pt = static_cast<payload_desc*>(e->data);
      tovo_voip_core_enable_payload_type(&core_, pt, strcmp(pt->mime_type, mime) == 0);
    }
  }

 private:
  KWVoip core_{};
};

// An empty list also gives true, so callers check the list's contents separately.
bool AllEnabled(const MSList* l) {
  for (; l != nullptr; l = l->next)
    if (!tovo_voip_payload_enabled(static_cast<payload_desc*>(l->data))) return false;
  return true;
}

}  // namespace

// The expected strings read name/rate#number in list order. The own-service set differs by opus at
// 16000 instead of 48000, under the same number 115, and by the extra AMR entry.
TEST(CodecLists, BothStartUpSetsGiveTheirOrderedLists) {
  struct Case {
    bool own_service;
    const char* audio;
  } cases[] = {
      {true, "opus/16000#115,AMR/8000#113,PCMU/8000#0,PCMA/8000#8"},
      {false, "opus/48000#115,PCMU/8000#0,PCMA/8000#8"},
  };
  for (const Case& c : cases) {
    // Each pass builds and destroys its own core. The registered copies are released by a call
    // that takes no core, so they are shared by the process and two of these objects should not be
    // alive together.
    CoreCodecs cc(c.own_service);
    EXPECT_EQ(Describe(tovo_voip_core_get_audio_codecs(cc.core())), c.audio);
    EXPECT_EQ(Describe(tovo_voip_core_get_video_codecs(cc.core())), "H264/90000#102");
    EXPECT_TRUE(AllEnabled(tovo_voip_core_get_audio_codecs(cc.core())));
    EXPECT_TRUE(AllEnabled(tovo_voip_core_get_video_codecs(cc.core())));
    // telephone-event is registered but in neither list.
    EXPECT_NE(payload_profile_get(cc.core()->profile, 101), nullptr);
    // A rate of -1 matches any clock rate, so the null result comes from the name alone.
    EXPECT_EQ(tovo_voip_core_find_payload_type(cc.core(), "telephone-event", -1), nullptr);
    // The lists hold the registered copies themselves.
    EXPECT_EQ(tovo_voip_core_find_payload_type(cc.core(), "opus", -1), payload_profile_get(cc.core()->profile, 115));
  }
}

TEST(CodecLists, RegisteredCopiesCarryNumbersAndReceiveFormats) {
  // The level of 20 is what puts "VGA=1;HD=1" in the H264 receive format checked below; the other
  // tests leave it at 0.
  CoreCodecs cc(true, 20);
  payload_profile* prof = cc.core()->profile;
  EXPECT_STREQ(payload_profile_get(prof, 115)->recv_fmtp, "newv=1");
  EXPECT_STREQ(payload_profile_get(prof, 113)->recv_fmtp, "newv=1");
  EXPECT_STREQ(payload_profile_get(prof, 101)->recv_fmtp, "0-11");
  EXPECT_STREQ(payload_profile_get(prof, 102)->recv_fmtp, "VGA=1;HD=1");
  EXPECT_NE(payload_profile_get(prof, 102), &payload_type_h264);  // the template was replaced
  EXPECT_EQ(sig_payload_number(payload_profile_get(prof, 113)), 113);
  EXPECT_EQ(payload_type_opus16000.recv_fmtp, nullptr);  // templates stay untouched
}

// This lookup walks the codec lists and compares the name with its case, so "OPUS" finds nothing.
// The profile lookup tested further down differs: it accepts "h264" for "H264".
TEST(CodecLists, FindPayloadTypeIsExactOnMimeAndRate) {
  CoreCodecs cc(false);
  EXPECT_EQ(tovo_voip_core_find_payload_type(cc.core(), "opus", 8000), nullptr);
  EXPECT_NE(tovo_voip_core_find_payload_type(cc.core(), "opus", -1), nullptr);
  EXPECT_NE(tovo_voip_core_find_payload_type(cc.core(), "opus", 48000), nullptr);
  EXPECT_EQ(tovo_voip_core_find_payload_type(cc.core(), "OPUS", -1), nullptr);
  EXPECT_NE(tovo_voip_core_find_payload_type(cc.core(), "H264", 90000), nullptr);
}

// Membership is decided by the pointer, not by name and rate: a clone of a listed payload has the
// same contents and is still refused with -1.
TEST(CodecLists, EnableAcceptsOnlyListEntries) {
  CoreCodecs cc(false);
  payload_desc* pcmu = tovo_voip_core_find_payload_type(cc.core(), "PCMU", 8000);
  ASSERT_NE(pcmu, nullptr);
  EXPECT_EQ(tovo_voip_core_enable_payload_type(cc.core(), pcmu, false), 0);
  EXPECT_FALSE(tovo_voip_payload_enabled(pcmu));
  payload_desc* stranger = payload_desc_clone(pcmu);
  // The clone was taken after PCMU was disabled, so the flag is set by hand. Otherwise the check
  // below could not tell a refused call from one that cleared the flag.
  stranger->flags |= PAYLOAD_DESC_ENABLED;
  EXPECT_EQ(tovo_voip_core_enable_payload_type(cc.core(), stranger, false), -1);
  EXPECT_TRUE(tovo_voip_payload_enabled(stranger));
  payload_desc_free(stranger);
}

// An entry fits when its own receive format occurs inside the requested one. For
// "profile-level-id=1;packetization-mode=1", the mode=0 text of number 97 does not occur and the
// mode=1 text of 98 does. With no requested format the result is 99, the entry that has none.
TEST(CodecLists, ProfileFindPrefersAContainedFormat) {
  payload_profile* prof = payload_profile_new("p");
  payload_desc* a = Payload("H264", 90000, 97, 0, "packetization-mode=0");
  payload_desc* b = Payload("H264", 90000, 98, 0, "packetization-mode=1");
  payload_desc* c = Payload("H264", 90000, 99, 0);
  payload_profile_set(prof, 97, a);
  payload_profile_set(prof, 98, b);
  payload_profile_set(prof, 99, c);
  EXPECT_EQ(tovo_voip_profile_find_payload(prof, "h264", -1, nullptr), c);
  // The lookup is not read-only: on a match it stores the requested string in the entry's
  // recv_fmtp, which the next check reads back.
  EXPECT_EQ(tovo_voip_profile_find_payload(prof, "H264", 90000, "profile-level-id=1;packetization-mode=1"), b);
  EXPECT_STREQ(b->recv_fmtp, "profile-level-id=1;packetization-mode=1");  // the given fmtp is kept
  EXPECT_EQ(tovo_voip_profile_find_payload(prof, "H264", 8000, nullptr), nullptr);
  EXPECT_EQ(tovo_voip_profile_find_payload(prof, "VP8", -1, nullptr), nullptr);
  // The profile is not cleared first, unlike in the CoreCodecs destructor, because nothing else
  // here releases a, b and c.
  payload_profile_free(prof);
}

// Speex at 8000 Hz counts as 15000 bit/s only above a threshold: more than 128 kbit/s of upload
// with video, more than 32 without. The cases sit on both sides: 129 and 128, 33 and 32. An upload
// of -1 counts as ample, but 0 gives the low rate.
TEST(Bandwidth, SpeexCountsItsBitrateByUploadAndVideo) {
  struct Case {
    int upload;
    bool video;
    int expected;
  } cases[] = {{129, true, 15000}, {-1, true, 15000}, {128, true, 8000}, {33, false, 15000},
               {32, false, 8000},  {0, false, 8000},  {1000, true, 15000}};
  payload_desc* speex = Payload("speex", 8000, 110);
  speex->normal_bitrate = 8000;
  // At 16000 Hz the payload keeps its own normal_bitrate in each case, which shows that the rule
  // depends on the clock rate and not just on the name.
  payload_desc* speex16 = Payload("speex", 16000, 111);
  speex16->normal_bitrate = 8000;
  for (const Case& c : cases) {
    KWVoip core{};
    core.net_conf.upload_bw = c.upload;
    // Capture alone stands for video in this rule; display stays off in all cases.
    core.video_conf.capture = c.video;
    EXPECT_EQ(tovo_voip_payload_bitrate(&core, speex), c.expected) << c.upload << " " << c.video;
    EXPECT_EQ(tovo_voip_payload_bitrate(&core, speex16), 8000);
  }
  payload_desc_free(speex);
  payload_desc_free(speex16);
}

// The result is in bit/s and adds 16000 for packet headers to the codec's bit rate: 64000 + 16000
// = 80000 for PCMU, 20000 + 16000 = 36000 for opus and 12200 + 16000 = 28200 for AMR.
TEST(Bandwidth, AudioCodecsNeedTheirBitrateWithHeaders) {
  KWVoip core{};
  EXPECT_DOUBLE_EQ(tovo_voip_audio_payload_bandwidth(&core, &payload_type_pcmu8000), 80000);
  EXPECT_DOUBLE_EQ(tovo_voip_audio_payload_bandwidth(&core, &payload_type_opus48000), 36000);
  EXPECT_DOUBLE_EQ(tovo_voip_audio_payload_bandwidth(&core, &payload_type_amr), 28200);
}

TEST(Bandwidth, CoreAudioBandwidthFollowsTheCostliestLaterCodec) {
  CoreCodecs cc(true);
  // opus first, then PCMU's 64000 exceeds opus's 20000.
  EXPECT_EQ(cc.core()->audio_bw, 80);
  // audio_bw is in whole kbit/s, so AMR's 28200 bit/s is cut to 28.
  cc.EnableOnly("AMR");
  tovo_voip_core_update_allocated_audio_bandwidth(cc.core());
  EXPECT_EQ(cc.core()->audio_bw, 28);
  cc.EnableOnly("none");
  tovo_voip_core_update_allocated_audio_bandwidth(cc.core());
  EXPECT_EQ(cc.core()->audio_bw, 28);  // nothing enabled: unchanged
}

// Video gets the smaller of the two limits, less the audio share and a further 10 kbit/s. With
// opus at 36, a 512 upload leaves 512 - 36 - 10 = 466, and a 300 limit on either side leaves 254.
// A limit of 40 leaves -6, so video is unusable. When both sides are 0 or -1 there is no limit and
// the result is 1500.
TEST(Bandwidth, VideoGetsWhatAudioLeaves) {
  struct Case {
    int download, upload;
    int expected_kbps;  // 0: unusable
  } cases[] = {{0, 512, 466}, {0, 0, 1500}, {300, 512, 254}, {512, 300, 254}, {40, 0, 0}, {-1, -1, 1500}};
  for (const Case& c : cases) {
    CoreCodecs cc(false);
    // The default list would reserve 80 for PCMU; leaving only opus enabled fixes the audio share
    // at 36 for the whole table.
    cc.EnableOnly("opus");
    cc.core()->net_conf.download_bw = c.download;
    cc.core()->net_conf.upload_bw = c.upload;
    payload_desc* h264 = tovo_voip_core_find_payload_type(cc.core(), "H264", 90000);
    // The check also writes the computed rate into the payload's normal_bitrate, so the listed
    // H264 entry itself is changed.
    bool usable = tovo_voip_core_check_payload_usability(cc.core(), h264);
    EXPECT_EQ(cc.core()->audio_bw, 36);
    EXPECT_EQ(usable, c.expected_kbps > 0) << c.download << "/" << c.upload;
    // The stored rate is compared only after a positive answer; what a refusal leaves there is not
    // part of the contract tested here.
    if (usable) {
      EXPECT_EQ(h264->normal_bitrate, c.expected_kbps * 1000) << c.download << "/" << c.upload;
    }
  }
}

// The limit is inclusive: PCMU needs 80 kbit/s, so 80 passes and 79 fails. With video on, opus at
// 48000 is refused at 150 although it needs only 36, while opus at 16000 passes; at 200 both the
// video and the wide-band codec are allowed. Here -1 means unlimited, and 0 means nothing is left,
// unlike a 0 in net_conf.
TEST(Bandwidth, LowLimitsWithVideoRefuseWideBandAudio) {
  struct Case {
    const payload_desc* pt;
    int limit;
    bool video;
    bool usable;
  } cases[] = {
      {&payload_type_opus48000, 150, true, false}, {&payload_type_opus16000, 150, true, true},
      {&payload_type_opus48000, 150, false, true}, {&payload_type_opus48000, 200, true, true},
      {&payload_type_pcmu8000, 79, false, false},  {&payload_type_pcmu8000, 80, true, true},
      {&payload_type_pcmu8000, -1, true, true},    {&payload_type_h264, 0, true, false},
      {&payload_type_h264, -1, true, true},        {&payload_type_opus16000, 35, false, false},
  };
  for (const Case& c : cases) {
    KWVoip core{};
    // This rule sees video through display, whereas the speex rule was exercised through capture.
    core.video_conf.display = c.video;
    EXPECT_EQ(tovo_voip_payload_usable_for_bandwidth(&core, c.pt, c.limit), c.usable)
        << c.pt->mime_type << "/" << c.pt->clock_rate << " at " << c.limit;
  }
}

// The parameter name must match as a whole, so "maxptime=40" does not count as a ptime and gets
// one appended. Spaces around the name and the equals sign are tolerated, as in "a=1; ptime = 10".
// The separator is added only when there is already some text.
TEST(Ptime, AppendedOnlyWhenTheFormatHasNone) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {{nullptr, "ptime=20"},
               {"ptime=30", "ptime=30"},
               {"useinbandfec=1", "useinbandfec=1;ptime=20"},
               {"maxptime=40", "maxptime=40;ptime=20"},
               {"a=1; ptime = 10", "a=1; ptime = 10"}};
  for (const Case& c : cases) {
    payload_desc* pt = Payload("opus", 48000, 96, 2, nullptr, c.before);
    tovo_voip_payload_append_ptime(pt, 20);
    tovo_voip_payload_append_ptime(pt, 20);  // a second build adds nothing
    EXPECT_STREQ(pt->send_fmtp, c.after);
    payload_desc_free(pt);
  }
  payload_desc* pt = Payload("PCMU", 8000, 0);
  // A ptime of 0 means none was asked for, so a null format stays null.
  tovo_voip_payload_append_ptime(pt, 0);
  EXPECT_EQ(pt->send_fmtp, nullptr);
  payload_desc_free(pt);
}

// Names are compared without regard to case. H264 and telephone-event give 0 even though the core
// registers payloads for them, so a 0 here does not mean that a payload is unknown to the profile.
TEST(CodecSupport, AnswersFromTheCodecLibraries) {
  ms_init();  // the call engine starts the media engine before it checks payloads
  struct Case {
    const char* encoding;
    int supported;
  } cases[] = {{"PCMU", 1}, {"pcma", 1}, {"opus", 1},  {"SPEEX", 1}, {"AMR", 1},
               {"amr", 1},  {"H264", 0}, {"G729", 0}, {"telephone-event", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(ms_filter_codec_supported(c.encoding), c.supported) << c.encoding;
  EXPECT_EQ(ms_filter_codec_supported(nullptr), 0);
  ms_exit();
}

// ---- Matching ----

namespace {

// Owns both the list nodes and the payloads in them. Match results are wrapped in it next to their
// inputs, which works because the matcher returns copies and not the payloads it was given.
struct PayloadList {
  MSList* list = nullptr;
  ~PayloadList() {
    for (MSList* e = list; e != nullptr; e = e->next) payload_desc_free(static_cast<payload_desc*>(e->data));
    ms_list_free(list);
  }
  // Takes over the payload and returns the same object, so calls can be chained.
  PayloadList& Add(payload_desc* pt) {
    list = ms_list_append(list, pt);
    return *this;
  }
};

}  // namespace

// When an answer is read (third argument true), a codec the peer renumbered appears twice: first
// with their number 96 and their format for sending, then with our 115 for receiving, as the peer
// may still send with the number we offered. telephone-event is 101 on both sides and so appears
// once.
TEST(Matching, AnswersRenumberingOurCodecKeepOurNumberForReceiving) {
  PayloadList ours, theirs;
  ours.Add(Payload("opus", 48000, 115)).Add(Payload("telephone-event", 8000, 101));
  theirs.Add(Payload("OPUS", 48000, 96, 2, nullptr, "useinbandfec=1")).Add(Payload("telephone-event", 8000, 101));
  MSList* got = tovo_voip_match_payloads(ours.list, theirs.list, true, false);
  PayloadList owner;
  // From here the list is freed with owner, even if a check below fails.
  owner.list = got;
  EXPECT_EQ(Describe(got), "opus/48000#96,opus/48000#115,telephone-event/8000#101");
  EXPECT_STREQ(static_cast<payload_desc*>(got->data)->send_fmtp, "useinbandfec=1");
  EXPECT_EQ(static_cast<payload_desc*>(got->next->data)->send_fmtp, nullptr);
  // Reading an offer gives only their numbering.
  PayloadList offer;
  offer.list = tovo_voip_match_payloads(ours.list, theirs.list, false, false);
  EXPECT_EQ(Describe(offer.list), "opus/48000#96,telephone-event/8000#101");
}

// The result follows the peer's order and numbers but carries our codec names: their G729A matches
// our G729. The rate must match too, so PCMU at 16000 is dropped. With the one-codec rule only the
// first real codec stays, and telephone-event is kept wherever it stands.
TEST(Matching, CodecNamesRatesAndOneCodecRule) {
  PayloadList ours;
  ours.Add(Payload("G729", 8000, 18))
      .Add(Payload("PCMU", 8000, 0))
      .Add(Payload("PCMA", 8000, 8))
      .Add(Payload("telephone-event", 8000, 101));
  struct Case {
    std::vector<std::pair<const char*, int>> theirs;  // mime, rate (numbered 100+i)
    bool one;
    const char* expected;
  } cases[] = {
      {{{"G729A", 8000}}, false, "G729/8000#100"},
      {{{"G729", 8000}}, false, "G729/8000#100"},
      {{{"PCMU", 16000}, {"iLBC", 8000}}, false, ""},
      {{{"PCMA", 8000}, {"PCMU", 8000}, {"telephone-event", 8000}}, false, "PCMA/8000#100,PCMU/8000#101,telephone-event/8000#102"},
      {{{"PCMA", 8000}, {"PCMU", 8000}, {"telephone-event", 8000}}, true, "PCMA/8000#100,telephone-event/8000#102"},
      {{{"telephone-event", 8000}, {"PCMU", 8000}, {"PCMA", 8000}}, true, "telephone-event/8000#100,PCMU/8000#101"},
  };
  for (const Case& c : cases) {
    PayloadList theirs;
    int n = 100;
    // Numbering by position shows which of their entries was taken: in the one-codec case 100 and
    // 102 remain, and the missing 101 is the dropped PCMU.
    for (auto& [mime, rate] : c.theirs) theirs.Add(Payload(mime, rate, n++));
    PayloadList got;
    got.list = tovo_voip_match_payloads(ours.list, theirs.list, false, c.one);
    EXPECT_EQ(Describe(got.list), c.expected);
  }
}

// Both of our H264 entries fit by name and rate, so the mode in the peer's format decides. A mode
// that neither entry has, such as 2, ends up at the last candidate, as a missing format does.
TEST(Matching, H264FollowsThePacketizationMode) {
  struct Case {
    const char* their_fmtp;  // as read from their SDP (send fmtp)
    const char* chosen;      // our fmtp
  } cases[] = {
      {"packetization-mode=1", "packetization-mode=1"},
      {"profile-level-id=42e01f;packetization-mode=0", "packetization-mode=0"},
      {"profile-level-id=42e01f", "packetization-mode=0"},  // absent reads as 0
      {nullptr, "packetization-mode=1"},                    // no format: the last candidate
      {"packetization-mode=2", "packetization-mode=1"},
  };
  for (const Case& c : cases) {
    PayloadList ours, theirs;
    // The mode=1 entry comes last on purpose: a format without a mode must pick the first entry,
    // which a plain fall-back to the last one would not do.
    ours.Add(Payload("H264", 90000, 102, 0, "packetization-mode=0"))
        .Add(Payload("H264", 90000, 103, 0, "packetization-mode=1"));
    theirs.Add(Payload("H264", 90000, 99, 0, nullptr, c.their_fmtp));
    PayloadList got;
    got.list = tovo_voip_match_payloads(ours.list, theirs.list, false, false);
    // One entry of theirs gives one result however many of ours fit; the next line reads that
    // entry, so the test has to stop here if it is missing.
    ASSERT_EQ(ms_list_size(got.list), 1);
    EXPECT_STREQ(static_cast<payload_desc*>(got.list->data)->recv_fmtp, c.chosen) << (c.their_fmtp ? c.their_fmtp : "none");
  }
}

namespace {

// Holds one reference to a new description; dropping it at scope end also releases the payloads
// that SetStream put into its streams.
struct MediaDesc {
  SigMediaDesc* md = sig_media_desc_new();
  ~MediaDesc() { sig_media_desc_unref(md); }
};

}  // namespace

// For an incoming offer the result describes our side: our address, user name, bandwidth and ports
// with their payload numbers. The audio codecs differ and only telephone-event is shared, so the
// payload stays listed but port 0 refuses the stream. The video stream is judged on its own and
// keeps port 9078.
TEST(OfferAnswer, IncomingOfferWithOnlyTelephoneEventInCommonRefusesTheStream) {
  MediaDesc ours, offer, result;
  strcpy(ours.md->addr, "192.0.2.1");
  strcpy(ours.md->username, "me");
  ours.md->bandwidth = 300;
  ours.md->nstreams = 2;
  SetStream(&ours.md->streams[0], SigAudio, "192.0.2.1", 7076,
            {Payload("PCMU", 8000, 0), Payload("telephone-event", 8000, 101)});
  ours.md->streams[0].ptime = 20;
  SetStream(&ours.md->streams[1], SigVideo, "192.0.2.1", 9078, {Payload("H264", 90000, 102, 0)});
  strcpy(offer.md->addr, "198.51.100.7");
  offer.md->nstreams = 2;
  SetStream(&offer.md->streams[0], SigAudio, "", 4000,
            {Payload("G722", 8000, 9), Payload("telephone-event", 8000, 101)}, SigDirectionSendOnly);
  // Inactive is not a refusal: the codec matches, so the stream keeps its port and only the
  // direction carries over.
  SetStream(&offer.md->streams[1], SigVideo, "", 5000, {Payload("H264", 90000, 96, 0)}, SigDirectionInactive);
  ASSERT_EQ(tovo_voip_offer_answer_incoming(ours.md, offer.md, result.md, false), 0);
  ASSERT_EQ(result.md->nstreams, 2);
  EXPECT_STREQ(result.md->addr, "192.0.2.1");
  EXPECT_STREQ(result.md->username, "me");
  EXPECT_EQ(result.md->bandwidth, 300);
  EXPECT_EQ(Describe(result.md->streams[0].payloads), "telephone-event/8000#101");
  EXPECT_EQ(result.md->streams[0].port, 0);
  EXPECT_EQ(result.md->streams[0].dir, SigDirectionRecvOnly);
  EXPECT_EQ(result.md->streams[1].port, 9078);
  EXPECT_STREQ(result.md->streams[1].addr, "192.0.2.1");
  EXPECT_EQ(result.md->streams[1].dir, SigDirectionInactive);
  // Stream 0 is the only receive-only one, so this holds although its port is 0.
  EXPECT_TRUE(sig_media_desc_has_dir(result.md, SigDirectionRecvOnly));
}

// For an incoming offer only the peer's direction counts, and it is mirrored: their receive-only
// becomes our send-only. For an outgoing one, our own direction stands if it was restricted, and
// the peer's is mirrored only when we offered send and receive. Ours send-only against their
// send-and-receive therefore gives send-only outgoing but send-and-receive incoming.
TEST(OfferAnswer, DirectionsOfBothSides) {
  struct Case {
    int ours, theirs, outgoing, incoming;
  } cases[] = {
      {SigDirectionSendRecv, SigDirectionRecvOnly, SigDirectionSendOnly, SigDirectionSendOnly},
      {SigDirectionSendRecv, SigDirectionSendOnly, SigDirectionRecvOnly, SigDirectionRecvOnly},
      {SigDirectionSendRecv, SigDirectionInactive, SigDirectionInactive, SigDirectionInactive},
      {SigDirectionSendOnly, SigDirectionSendRecv, SigDirectionSendOnly, SigDirectionSendRecv},
      {SigDirectionSendOnly, SigDirectionRecvOnly, SigDirectionSendOnly, SigDirectionSendOnly},
      {SigDirectionRecvOnly, SigDirectionSendRecv, SigDirectionRecvOnly, SigDirectionSendRecv},
  };
  for (const Case& c : cases) {
    MediaDesc ours, theirs, out, in;
    ours.md->nstreams = theirs.md->nstreams = 1;
    SetStream(&ours.md->streams[0], SigAudio, "192.0.2.1", 7076, {Payload("PCMU", 8000, 0)}, c.ours);
    SetStream(&theirs.md->streams[0], SigAudio, "198.51.100.7", 4000, {Payload("PCMU", 8000, 0)}, c.theirs);
    // Both functions get the same two descriptions in turn, so the second result also depends on
    // the first call leaving its inputs unchanged.
    tovo_voip_offer_answer_outgoing(ours.md, theirs.md, out.md);
    tovo_voip_offer_answer_incoming(ours.md, theirs.md, in.md, false);
    EXPECT_EQ(out.md->streams[0].dir, c.outgoing) << c.ours << "/" << c.theirs;
    EXPECT_EQ(in.md->streams[0].dir, c.incoming) << c.ours << "/" << c.theirs;
  }
}

// For an outgoing call the result describes where to send, so address, port, ptime and bandwidth
// come from the answer and not from our offer. The offer's video stream has no counterpart in the
// answer and is left out of the count.
TEST(OfferAnswer, OutgoingTakesTheAnswersTransportAndSkipsMissingStreams) {
  MediaDesc offer, answer, result;
  offer.md->nstreams = 2;
  SetStream(&offer.md->streams[0], SigAudio, "192.0.2.1", 7076, {Payload("opus", 48000, 115), Payload("PCMU", 8000, 0)});
  SetStream(&offer.md->streams[1], SigVideo, "192.0.2.1", 9078, {Payload("H264", 90000, 102, 0)});
  strcpy(answer.md->addr, "198.51.100.7");
  answer.md->bandwidth = 128;
  answer.md->nstreams = 1;
  // The stream's address differs from the session's so that the checks can tell the two levels
  // apart.
  SetStream(&answer.md->streams[0], SigAudio, "203.0.113.5", 4000, {Payload("PCMU", 8000, 0)});
  answer.md->streams[0].ptime = 30;
  answer.md->streams[0].bandwidth = 64;
  tovo_voip_offer_answer_outgoing(offer.md, answer.md, result.md);
  ASSERT_EQ(result.md->nstreams, 1);
  EXPECT_STREQ(result.md->addr, "198.51.100.7");
  EXPECT_EQ(result.md->bandwidth, 128);
  const SigStreamDesc& st = result.md->streams[0];
  EXPECT_EQ(Describe(st.payloads), "PCMU/8000#0");
  EXPECT_STREQ(st.addr, "203.0.113.5");
  EXPECT_EQ(st.port, 4000);
  EXPECT_EQ(st.ptime, 30);
  EXPECT_EQ(st.bandwidth, 64);
  // A refused stream (port 0) in the answer matches nothing.
  answer.md->streams[0].port = 0;
  // The answer still lists PCMU, so the empty payload list comes from port 0 alone. A fresh result
  // is used because the first one is already filled.
  MediaDesc refused;
  tovo_voip_offer_answer_outgoing(offer.md, answer.md, refused.md);
  EXPECT_EQ(refused.md->streams[0].payloads, nullptr);
  EXPECT_EQ(refused.md->streams[0].port, 0);
  // A description whose only stream has port 0 counts as empty even though nstreams is not 0.
  EXPECT_TRUE(sig_media_desc_is_empty(refused.md));
}
