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
#include "sipua_test_support.h"
#include "kwvoip/core/tests/tool_test_support.h"

namespace {

using coretest::SoxStat;

using sipua_test::PeerProcess;

// baresip on 127.0.0.4 with its own folder: one auto-answering account limited to one codec.
class BaresipPeer {
 public:
  BaresipPeer(const std::string& codec_module, const std::string& codec, int tone_rate)
      : sip_port_(sipua_test::FreeUdpPort()) {
    char tmpl[] = "/tmp/zuna-call-baresip-XXXXXX";
    char* d = mkdtemp(tmpl);
    dir_ = d != nullptr ? d : "/tmp";
    std::string sip = std::to_string(sip_port_);
    int rtp = 20000 + (sip_port_ % 20000);
    std::ofstream(dir_ + "/config") << "poll_method poll\n"
                                    << "sip_listen 127.0.0.4:" << sip << "\n"
                                    << "net_interface 127.0.0.4\n"
                                    << "audio_player aufile,/dev/null\n"
                                    << "snd_path " << dir_ << "\n"
                                    << "audio_source aufile," << dir_ << "/tone.wav\n"
                                    << "audio_alert aufile," << dir_ << "/alert.wav\n"
                                    << "module_path /usr/lib/baresip/modules\n"
                                    << "module " << codec_module << "\nmodule aufile.so\nmodule sndfile.so\n"
                                    << "module_app account.so\nmodule_app menu.so\n"
                                    << "rtp_ports " << rtp << "-" << rtp + 40 << "\n";
    std::ofstream(dir_ + "/accounts") << "<sip:bob@127.0.0.4:" << sip << ">;regint=0;answermode=auto;audio_codecs="
                                      << codec << "\n";
    PeerProcess sox({"sox", "-n", "-r", std::to_string(tone_rate), "-c", "1", "-b", "16", dir_ + "/tone.wav", "synth",
                     "30", "sine", "1000", "vol", "0.5"});
    tone_ok_ = sox.Wait(20000) == 0;
    process_ = new PeerProcess({"baresip", "-f", dir_}, dir_ + "/baresip.log");
    ready_ = tone_ok_ && process_->started() && WaitBound(20000);
  }
  ~BaresipPeer() {
    delete process_;
    if (dir_.rfind("/tmp/zuna-call-baresip-", 0) == 0) (void)system(("rm -rf '" + dir_ + "'").c_str());
  }
  bool ready() const { return ready_; }
  int sip_port() const { return sip_port_; }
  // sndfile's dump of what baresip decoded ("dump-<call id>-dec.wav").
  std::string recording() const {
    std::string out;
    FILE* p = popen(("ls " + dir_ + "/dump-*-dec.wav 2>/dev/null").c_str(), "r");
    char buf[512];
    if (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out = buf;
    if (p != nullptr) pclose(p);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string log() const {
    std::ifstream in(dir_ + "/baresip.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  // True once baresip holds its SIP port on 127.0.0.4 (our own bind there fails).
  bool WaitBound(int timeout_ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int s = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      inet_pton(AF_INET, "127.0.0.4", &sa.sin_addr);
      sa.sin_port = htons(static_cast<uint16_t>(sip_port_));
      bool taken = bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0;
      close(s);
      if (taken) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int sip_port_;
  std::string dir_;
  PeerProcess* process_ = nullptr;
  bool tone_ok_ = false;
  bool ready_ = false;
};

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
    BaresipPeer bs(cc.module, cc.baresip_codec, cc.tone_rate);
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
      tovo_voip_core_set_audio_port(core, sipua_test::FreeUdpPort() & ~1);
      auto seen = [&](int s) { return std::find(states.begin(), states.end(), s) != states.end(); };
      auto iterate_until = [&](const std::function<bool()>& done, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
          tovo_voip_core_iterate(core);
          if (done()) return true;
          poll(nullptr, 0, 50);
        }
        return false;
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
      EXPECT_TRUE(iterate_until([&] { return seen(TOVO_CALL_RELEASED); }, 60000));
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
