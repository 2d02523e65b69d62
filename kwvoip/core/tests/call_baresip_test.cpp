// Calls between the core and baresip with audio both ways: baresip answers automatically, plays
// a 1000 Hz tone and records what it decodes; the core plays 440 Hz and records. sox finds the
// other side's tone in each recording.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kwvoip/core/call.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/core/tests/baresip_peer.h"
#include "sipua_test_support.h"
#include "kwvoip/core/tests/tool_test_support.h"

namespace {

using coretest::SoxStat;

std::vector<int>* g_states = nullptr;

struct CodecCase {
  const char* module;
  const char* baresip_codec;
  int tone_rate;
  const char* mime;  // what the core must have negotiated
};

}  // namespace

TEST(CorePeerCallBaresip, ZunaCallsBaresipWithAudioBothWays) {
  const CodecCase cases[] = {
      {"g711.so", "PCMU", 8000, "PCMU"},
  };
  for (const CodecCase& cc : cases) {
    SCOPED_TRACE(cc.mime);
    // baresip on 127.0.0.4: one auto-answering account limited to one codec.
    coretest::Baresip bs({.address = "127.0.0.4",
                          .user = "bob",
                          .account_params = "regint=0;answermode=auto;",
                          .codec_module = cc.module,
                          .codec = cc.baresip_codec,
                          .tone_rate = cc.tone_rate,
                          .rtp_shift = 0,
                          .dir_prefix = "zuna-call-baresip-",
                          .dial = ""});
    ASSERT_TRUE(bs.ready()) << "baresip did not start";
    std::string wav = "/tmp/zuna-call-bs-tone-" + std::to_string(getpid()) + ".wav";
    std::string rec = "/tmp/zuna-call-bs-rec-" + std::to_string(getpid()) + ".wav";
    ASSERT_EQ(system(("sox -n -r 8000 -c 1 -b 16 " + wav + " synth 30 sine 440 vol 0.5").c_str()), 0);
    tovo_voip_set_call_audio_files(wav.c_str(), rec.c_str());
    std::vector<int> states;
    g_states = &states;
    {
      KWVoipCallbacks cb{};
      cb.call_state_changed = [](KWVoip*, tovoCall*, int s, const char*) { g_states->push_back(s); };
      KWVoipInitParams params{};
      params.callbacks = &cb;
      KWVoip* core = tovo_voip_core_new(&params);
      tovo_voip_core_set_audio_port(core, sipua_test::FreeRtpPort());
      auto seen = [&](int s) { return std::find(states.begin(), states.end(), s) != states.end(); };
      auto iterate_until = [&](const std::function<bool()>& done, int ms) {
        return coretest::IterateCoreUntil(core, done, ms);
      };
      std::string to = "sip:bob@127.0.0.4:" + std::to_string(bs.sip_port());
      tovoCall* call = tovo_voip_core_invite(core, to.c_str());
      ASSERT_NE(call, nullptr);
      tovo_voip_call_ref(call);
      EXPECT_TRUE(iterate_until([&] { return seen(TOVO_CALL_STREAMS_RUNNING) || seen(TOVO_CALL_ERROR); }, 20000))
          << bs.log();
      EXPECT_NE(call->result_desc, nullptr) << bs.log();
      if (call->result_desc != nullptr) {
        auto* pt = static_cast<payload_desc*>(call->result_desc->streams[0].payloads->data);
        EXPECT_STREQ(pt->mime_type, cc.mime);
      }
      // Five seconds of call, then our BYE.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      iterate_until([&] { return std::chrono::steady_clock::now() >= until; }, 10000);
      EXPECT_EQ(tovo_voip_core_terminate_call(core, call), 0);
      EXPECT_GT(call->log->local_stats.packet_recv, 150u);
      EXPECT_GT(call->log->local_stats.packet_sent, 150u);
      // The release, not the BYE transaction's 32 s wait, is what is looked at: that wait runs out.
      EXPECT_TRUE(iterate_until([&] {
        sipua_test::ExpireTransactionTimers();
        return seen(TOVO_CALL_RELEASED);
      }, 60000));
      tovo_voip_call_unref(call);
      tovo_voip_core_destroy(core);
    }
    g_states = nullptr;
    tovo_voip_set_call_audio_files(nullptr, nullptr);
    // baresip closes its recording at the BYE.
    double we_heard = SoxStat(rec, "Rough   frequency:", "trim 1 3");
    double bs_heard = SoxStat(bs.recording(), "Rough   frequency:", "trim 1 3");
    EXPECT_NEAR(we_heard, 1000, 20);
    EXPECT_NEAR(bs_heard, 440, 8.8) << bs.log();
    EXPECT_GT(SoxStat(rec, "Length (seconds):", ""), 4.0);
    printf("%s: zuna heard %.0f Hz, baresip heard %.0f Hz\n", cc.mime, we_heard, bs_heard);
    unlink(wav.c_str());
    unlink(rec.c_str());
  }
}
