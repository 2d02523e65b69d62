// The development conference server: rooms of the conference back end that the programs join as
// SIP calls ("1007" or "1008" and the host's index in seven digits), each participant's audio
// decoded into a mixer whose output n carries every input but n, encoded and sent back. Phone
// legs are dialled through the SIP server. A loopback-only control port answers the HTTP API
// server's conference scripts: the roster, a dial and a hang-up.
//
// Thread rule: everything but the mixing runs on the thread that calls run(); the mixing runs on
// each room's ticker thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct SigOp;
struct sip_signalling_layer;

namespace confserver {

struct Options {
  std::string address = "127.0.0.1";
  int sipPort = 5070;      // UDP, 0: any free port
  int controlPort = 5071;  // TCP on |address|, 0: any free port
  std::string proxy;       // "host:port" of the SIP server that phone legs go through
  // Takes callers whose From user is no user index too, each named by that user part (for tools
  // and benchmarks that call in without an account); off, such calls are refused.
  bool anyName = false;
};

// One channel of a room as the roster lists it.
struct Channel {
  std::string uuid;
  bool phone = false;
  std::string name;  // the member's index, or the phone leg's dialled digits
};

// The roster text of the conference back end: per channel its line ("sofia/internal/**<idx>@<ip>"
// or "sofia/external/<digits>@<ip>") and its channel id, joined by ";".
std::string rosterText(const std::vector<Channel>& channels, const std::string& ip);

// A room's name ("1007" or "1008" and seven digits) from a request URI's user part; empty when
// it is none.
std::string roomOf(const std::string& user);

class Server {
 public:
  explicit Server(Options o);
  ~Server();
  // Binds both ports; false with a message on standard error when either cannot be bound.
  bool start();
  int sipPort() const { return sipPort_; }
  int controlPort() const { return controlPort_; }
  // Serves until |stop| is set.
  void run(const std::atomic<bool>& stop);

  struct Room;
  struct Participant;

 private:
  void onIncoming(SigOp* op);
  void onAnswered(SigOp* op);
  void onGone(SigOp* op, const char* why);
  bool startMedia(Participant& p);
  void leave(Participant* p);
  std::string control(const std::string& requestLine);
  std::string dial(const std::string& room, const std::string& digits);
  bool hangup(const std::string& room, const std::string& uuid);
  Participant* participantOf(SigOp* op);
  std::string uuidFor();
  Room& room(const std::string& name);

  Options o_;
  sip_signalling_layer* layer_ = nullptr;
  int sipPort_ = 0, controlPort_ = 0, controlFd_ = -1;
  std::map<std::string, std::unique_ptr<Room>> rooms_;
  struct Media;
  std::unique_ptr<Media> media_;
  int nextUuid_ = 1;
};

}  // namespace confserver
