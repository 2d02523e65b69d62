// The development walkie-talkie server: logs users in against the shared user table, answers
// presence queries, keeps radio channel membership and relays audio frames, with its state in
// memory. Used in-process by tests and as zuna-walkie-server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devserver/signal/codec.h"

namespace walkie_server {

struct Options {
  signal_server::KeyWords keyWords;
  std::string bindAddress = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port (see Server::port())
  // The HTTP API server's SQLite user table, consulted for users not added in memory.
  std::filesystem::path userTable;
  // Bounds: open connections, bytes waiting to go out per connection (audio beyond is dropped;
  // replies are always queued) and the time a connection may stay without a login.
  size_t maxConnections = 256;
  size_t maxQueuedBytes = 64 * 1024;
  std::chrono::milliseconds loginTimeout{10000};
};

// Runs on a thread of its own. Public methods are thread-safe.
class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void addUser(int32_t idx, std::string password);
  // Reads "index name password" lines ('#' comments); false when the file cannot be read.
  bool loadUsers(const std::filesystem::path& file);

  // Starts listening; false when the address cannot be bound. After stop() it serves again on
  // the same port.
  bool start();
  // Closes every connection and stops listening (as if the server died).
  void stop();
  uint16_t port() const { return port_.load(); }

  // A silent server reads and records commands but answers none.
  void setSilent(bool silent);
  bool isOnline(int32_t idx) const;
  size_t connectionCount() const;
  // Members of a channel word.
  size_t membersOf(uint32_t channel) const;
  // Sends raw bytes to a logged-in user (malformed frames in tests); false when not online.
  bool sendRawTo(int32_t idx, const std::string& bytes);
  // The command texts received so far, in order, the login's password replaced by "*".
  std::vector<std::string> received() const;
  // Audio frames relayed and dropped so far.
  size_t relayedFrames() const;
  size_t droppedFrames() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<uint16_t> port_{0};
};

}  // namespace walkie_server
