// baresip as a bench peer: a process with its own folder and config on a loopback address, either
// answering calls itself or dialled through its ctrl_tcp module; and the small file and wait
// helpers the benches that run it share.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace bench_peers {

// A fresh folder under /tmp named for |tag|.
std::string TempDir(const char *tag);
// Removes a folder made by TempDir.
void RemoveDir(const std::string &dir);
// A mono 16-bit sine of |hz| at |rate| for |seconds| (sox); false when it could not be made.
bool Tone(const std::string &path, int rate, int hz, int seconds);
std::string ReadFile(const std::string &path);
// Polls |done| every 5 ms for up to |ms|.
bool WaitFor(const std::function<bool()> &done, int ms);

struct BaresipSetup {
  // The chained setters keep a call site short: BaresipSetup().On("127.0.0.4").Cpu(2).
  BaresipSetup &On(const std::string &address) { ip = address; return *this; }
  BaresipSetup &Ctrl(int port) { ctrl_port = port; return *this; }
  BaresipSetup &Cpu(int core) { cpu = core; return *this; }
  BaresipSetup &Play(const std::string &file) { tone = file; return *this; }
  BaresipSetup &Codecs(const std::string &names, int rate) { codecs = names; tone_rate = rate; return *this; }
  BaresipSetup &Calls(int most) { max_calls = most; rtp_ports = 16 * most; return *this; }
  BaresipSetup &OpusApplication(const std::string &name) { opus_application = name; return *this; }

  std::string ip = "127.0.0.1";
  // > 0: ctrl_tcp listens there (the caller); otherwise the account answers itself.
  int ctrl_port = 0;
  int cpu = -1;  // the core it runs on (-1: any)
  // The sound it plays (empty: a 60 s tone of its own at |tone_rate|).
  std::string tone;
  int tone_rate = 8000;
  // The account's audio codecs as baresip names them ("PCMU"; "opus/48000/1" is mono opus).
  std::string codecs = "PCMU";
  // baresip's opus application ("voip", "audio"); empty: its own default.
  std::string opus_application;
  // Calls held at once (baresip's own default is 4) and RTP ports of its own (two per call).
  int max_calls = 4;
  int rtp_ports = 20;
};

class Baresip {
 public:
  explicit Baresip(const BaresipSetup &setup);
  ~Baresip();
  Baresip(const Baresip &) = delete;
  Baresip &operator=(const Baresip &) = delete;
  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }
  int sip_port() const { return sip_port_; }
  std::string uri() const { return "sip:bob@" + ip_ + ":" + std::to_string(sip_port_); }
  std::string Log() const;
  // The last |bytes| of the log, for a message when it did not start.
  std::string LogTail(size_t bytes = 2000) const;

 private:
  std::string ip_;
  int sip_port_ = 0;
  std::string dir_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// A ctrl_tcp client: netstring JSON commands out, events in.
class Ctrl {
 public:
  explicit Ctrl(int port);
  ~Ctrl();
  Ctrl(const Ctrl &) = delete;
  Ctrl &operator=(const Ctrl &) = delete;
  bool ok() const { return ok_; }
  void Command(const std::string &cmd, const std::string &params);
  // Waits for an event whose text holds |type|; false after |ms|.
  bool WaitEvent(const std::string &type, int ms);

 private:
  int fd_;
  bool ok_ = false;
  std::string buf_;
};

}  // namespace bench_peers
