// The development signalling server: logs users in and relays their commands as the client's
// protocol expects, with its state in memory. Used in-process by tests and as zuna-signal-server.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devserver/signal/codec.h"

namespace signal_server {

struct User {
  int32_t idx = 0;
  std::string name;
  std::string password;
  // The user's SIP server ("host:port"); "" for the server's own (Options::sipServer).
  std::string sipServer = {};
};

struct Options {
  KeyWords keyWords;
  std::string bindAddress = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port (see Server::port())
  // What the login reply announces as the HTTP API and STUN servers (IPv4 dotted).
  std::string httpHost = "127.0.0.1";
  std::string stunHost = "127.0.0.1";
  // The SIP server ("host:port") that the login reply and the answer to 150 name for users who
  // have none of their own. Empty: the login reply names "sip:<index>@<stunHost>" then, and 160
  // carries an empty server (the caller's own).
  std::string sipServer;
  // The user table shared with the development HTTP API server (its SQLite file), consulted for
  // users the in-memory table does not hold. Empty: in-memory users only.
  std::filesystem::path userTable;
  // Log message texts and passwords (never on by default).
  bool debugTexts = false;
  // Threads that check password hashes (PBKDF2) off the I/O thread.
  size_t hashThreads = 2;
  // Called on a hashing thread before each hash check (tests hold logins here).
  std::function<void()> hashGate;
};

// Runs on a thread of its own. Public methods are thread-safe.
class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void addUser(User user);
  void addGroup(int32_t groupId, std::vector<int32_t> members);
  // Reads "index name password" lines ('#' comments); false when the file cannot be read.
  bool loadUsers(const std::filesystem::path& file);

  // Starts listening; false when the address cannot be bound.
  bool start();
  // Closes every connection and stops listening (as if the server died). start() again serves
  // on the same port.
  void stop();
  uint16_t port() const { return port_.load(); }

  // A silent server reads and records commands but answers none (a peer that hung).
  void setSilent(bool silent);
  // Drops the next |count| acknowledgements (230) that would reach |idx| (a lost 230).
  void swallowNext230To(int32_t idx, int count = 1);

  bool isOnline(int32_t idx) const;
  // Sends a command text to a logged-in user; false when the user is not online.
  bool sendTo(int32_t idx, const std::string& text);
  // Sends raw bytes to a logged-in user (malformed frames in tests).
  bool sendRawTo(int32_t idx, const std::string& bytes);
  // The command texts received so far, in order (tests).
  std::vector<std::string> received() const;
  size_t storedFor(int32_t idx) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<uint16_t> port_{0};
};

}  // namespace signal_server
