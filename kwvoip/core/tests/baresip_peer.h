// What the tests of calls between a core and baresip share: baresip on a loopback address with a
// folder of its own (and, from core_test_support.h, the core iterated until something happened).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cmake/testing/test_peer.h"
#include "core_test_support.h"
#include "kwvoip/core/kwvoip.h"
#include "sipua_test_support.h"

namespace coretest {

// How a baresip peer is set up.
struct BaresipSetup {
  std::string address;         // loopback address it listens on, "127.0.0.4"
  std::string user;            // its one account's user
  std::string account_params;  // account parameters before audio_codecs ("regint=0;answermode=auto;")
  std::string codec_module;    // "g711.so"
  std::string codec;           // its account's one codec, "PCMU"
  int tone_rate = 8000;        // rate of the 1000 Hz tone it plays
  int rtp_shift = 0;           // its RTP ports start at 20000 + (SIP port + rtp_shift) % 20000
  std::string dir_prefix;      // its folder, "/tmp/<dir_prefix>XXXXXX"
  std::string dial;            // dialled as soon as it runs; "": it only waits for calls
};

// baresip playing a 1000 Hz tone and dumping what it decodes. Without a number to dial it is ready
// once it holds its SIP port (seen through /proc, so the check never takes the port from it); one
// that dials is ready once it runs.
class Baresip {
 public:
  explicit Baresip(const BaresipSetup& setup)
      : setup_(setup), sip_port_(sipua_test::FreeUdpPort()) {
    std::string tmpl_text = "/tmp/" + setup.dir_prefix + "XXXXXX";
    std::vector<char> tmpl(tmpl_text.begin(), tmpl_text.end());
    tmpl.push_back('\0');
    char* d = mkdtemp(tmpl.data());
    dir_ = d != nullptr ? d : "/tmp";
    int rtp = 20000 + ((sip_port_ + setup.rtp_shift) % 20000);
    std::ofstream(dir_ + "/config") << "poll_method poll\n"
                                    << "sip_listen " << setup.address << ":" << sip_port_ << "\n"
                                    << "net_interface " << setup.address << "\n"
                                    << "audio_player aufile,/dev/null\n"
                                    << "snd_path " << dir_ << "\n"
                                    << "audio_source aufile," << dir_ << "/tone.wav\n"
                                    << "audio_alert aufile," << dir_ << "/alert.wav\n"
                                    << "module_path /usr/lib/baresip/modules\n"
                                    << "module " << setup.codec_module << "\nmodule aufile.so\nmodule sndfile.so\n"
                                    << "module_app account.so\nmodule_app menu.so\n"
                                    << "rtp_ports " << rtp << "-" << rtp + 40 << "\n";
    std::ofstream(dir_ + "/accounts") << "<sip:" << setup.user << "@" << setup.address << ":" << sip_port_ << ">;"
                                      << setup.account_params << "audio_codecs=" << setup.codec << "\n";
    sipua_test::PeerProcess sox({"sox", "-n", "-r", std::to_string(setup.tone_rate), "-c", "1", "-b", "16",
                                 dir_ + "/tone.wav", "synth", "30", "sine", "1000", "vol", "0.5"});
    if (sox.Wait(20000) != 0) return;
    std::vector<std::string> argv = {"baresip", "-f", dir_};
    if (!setup.dial.empty()) argv.insert(argv.end(), {"-e", "/dial " + setup.dial});
    process_ = new sipua_test::PeerProcess(argv, dir_ + "/baresip.log");
    ready_ = process_->started() &&
             (!setup.dial.empty() || zuna_testing::WaitHoldsPort(process_->pid(), sip_port_, zuna_testing::kPeerStartMs));
  }
  ~Baresip() {
    delete process_;
    if (dir_.rfind("/tmp/" + setup_.dir_prefix, 0) == 0) (void)system(("rm -rf '" + dir_ + "'").c_str());
  }
  Baresip(const Baresip&) = delete;
  Baresip& operator=(const Baresip&) = delete;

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
  BaresipSetup setup_;
  int sip_port_;
  std::string dir_;
  sipua_test::PeerProcess* process_ = nullptr;
  bool ready_ = false;
};

}  // namespace coretest
