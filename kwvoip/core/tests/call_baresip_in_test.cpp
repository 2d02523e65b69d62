// baresip calls the core: the core answers, plays 440 Hz and records; baresip plays 1000 Hz and
// records what it decodes. sox finds the other side's tone in each recording.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kwvoip/core/call.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/core/tests/baresip_peer.h"
#include "sipua_test_support.h"
#include "kwvoip/core/tests/tool_test_support.h"

namespace {

using coretest::SoxStat;

// The state callback is a lambda without captures, so it reaches the test's list through this
// pointer. It doesn't check for null: the pointer must be set before the core is created and stay
// set until the core is destroyed.
std::vector<std::pair<tovoCall*, int>>* g_baresip_in_states = nullptr;

}  // namespace

TEST(CorePeerCallBaresip, BaresipCallsZunaWithAudioBothWays) {
  // The process id keeps the files of test runs at the same time apart.
  std::string wav = "/tmp/zuna-call-bsin-tone-" + std::to_string(getpid()) + ".wav";
  std::string rec = "/tmp/zuna-call-bsin-rec-" + std::to_string(getpid()) + ".wav";
  // The 30 s tone outlasts the five-second call. 440 Hz is far from baresip's 1000 Hz, so a side
  // that recorded its own tone would fail the frequency check.
  ASSERT_EQ(system(("sox -n -r 8000 -c 1 -b 16 " + wav + " synth 30 sine 440 vol 0.5").c_str()), 0);
  tovo_voip_set_call_audio_files(wav.c_str(), rec.c_str());
  std::vector<std::pair<tovoCall*, int>> seen;
  g_baresip_in_states = &seen;
  std::string bs_recording;
  {
    KWVoipCallbacks cb{};
    cb.call_state_changed = [](KWVoip*, tovoCall* c, int s, const char*) { g_baresip_in_states->push_back({c, s}); };
    KWVoipInitParams params{};
    params.callbacks = &cb;
    KWVoip* core = tovo_voip_core_new(&params);
    tovo_voip_core_set_audio_port(core, sipua_test::FreeRtpPort());
    auto reported = [&](int s) {
      return std::any_of(seen.begin(), seen.end(), [&](const auto& p) { return p.second == s; });
    };
    auto iterate_until = [&](const std::function<bool()>& done, int ms) {
      return coretest::IterateCoreUntil(core, done, ms);
    };
    // baresip on 127.0.0.5, dialling us as soon as it runs.
    coretest::Baresip bs({.address = "127.0.0.5",
                          .user = "carol",
                          .account_params = "regint=0;",
                          .codec_module = "g711.so",
                          .codec = "PCMU",
                          .tone_rate = 8000,
                          .rtp_shift = 7000,
                          .dir_prefix = "zuna-call-bsin-",
                          .dial = "sip:zuna@127.0.0.1:" + std::to_string(tovo_voip_core_get_sip_port(core))});
    ASSERT_TRUE(bs.ready()) << "baresip did not start";
    // With a number to dial, ready() only says that the process started, so this wait also covers
    // baresip's own start-up.
    ASSERT_TRUE(iterate_until([&] { return reported(TOVO_CALL_INCOMING_RECEIVED); }, 30000)) << bs.log();
    tovoCall* call = seen.front().first;
    // Our own reference keeps the call and its log readable after the hang-up, until the unref
    // below.
    tovo_voip_call_ref(call);
    ASSERT_EQ(tovo_voip_core_accept_call(core, call), 0);
    // Nothing iterates the core in between, so accept_call must have reported the running streams
    // before it returned.
    EXPECT_TRUE(reported(TOVO_CALL_STREAMS_RUNNING));
    // Five seconds of call, then our BYE.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // An early end of the call stops the wait too, and the next check then fails with baresip's
    // log.
    iterate_until([&] { return std::chrono::steady_clock::now() >= until || reported(TOVO_CALL_END); }, 10000);
    EXPECT_FALSE(reported(TOVO_CALL_END)) << bs.log();
    EXPECT_EQ(tovo_voip_core_terminate_call(core, call), 0);
    // At the usual 20 ms per PCMU packet, five seconds make about 250 packets; more than 150 means
    // at least three seconds of audio.
    EXPECT_GT(call->log->local_stats.packet_recv, 150u) << bs.log();
    EXPECT_GT(call->log->local_stats.packet_sent, 150u);
    // The release, not the BYE transaction's 32 s wait, is what is looked at: that wait runs out.
    EXPECT_TRUE(iterate_until([&] {
      sipua_test::ExpireTransactionTimers();
      return reported(TOVO_CALL_RELEASED);
    }, 60000));
    tovo_voip_call_unref(call);
    tovo_voip_core_destroy(core);
    // baresip closes its recording at the BYE.
    bs_recording = bs.recording();
    // This has to run inside the block, because the destructor of bs removes the folder with the
    // recording. "trim 1 3" skips the first second and measures the next three; 8.8 Hz is 2% of
    // 440.
    double bs_heard = SoxStat(bs_recording, "Rough   frequency:", "trim 1 3");
    EXPECT_NEAR(bs_heard, 440, 8.8) << bs.log();
    printf("baresip heard %.0f Hz\n", bs_heard);
  }
  g_baresip_in_states = nullptr;
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  double we_heard = SoxStat(rec, "Rough   frequency:", "trim 1 3");
  EXPECT_NEAR(we_heard, 1000, 20);
  // The trim above needs four seconds of recording: one skipped and three measured.
  EXPECT_GT(SoxStat(rec, "Length (seconds):", ""), 4.0);
  printf("zuna heard %.0f Hz\n", we_heard);
  unlink(wav.c_str());
  unlink(rec.c_str());
}
