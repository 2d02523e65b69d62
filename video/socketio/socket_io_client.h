// The video rooms' Socket.IO client: Engine.IO 4 over a secure WebSocket only, namespace "/".
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/run_loop.h"

namespace video::socketio {

// One Socket.IO connection, made from an "https://host:port" URL: it speaks to
// wss://host:port/socket.io/?EIO=4&transport=websocket, trusting the CA file of the setting
// "http.ca.file" (the system's roots when it is empty) and checking the host name. Every handler
// and acknowledgement callback runs on the run loop it was made with (the main queue).
//
// After an unexpected loss of the connection it connects again by itself, without a limit on
// attempts, waiting |reconnectWait| (10 s) on the loop's clock before each attempt, and fires
// "connect" again when an attempt succeeds; disconnect() ends that for good.
//
// Bad input from the server (unknown packets, acknowledgements of ids never asked for, JSON that
// does not fit) is dropped and logged; a message over |maxMessageBytes| (1 MiB) closes the
// connection, which then counts as lost.
//
// Use on the loop's thread only.
class Client {
 public:
  enum class Status { NotConnected, Disconnected, Connecting, Connected };
  // The list of an event's arguments (a JSON array).
  using Handler = std::function<void(const nlohmann::json& data)>;
  using AckCallback = std::function<void(const nlohmann::json& data)>;

  struct Options {
    platform::Duration reconnectWait = std::chrono::seconds(10);
    size_t maxMessageBytes = 1 << 20;
    // The CA file; empty takes "http.ca.file" from the configuration.
    std::string caFile;
    // Gives up an attempt that has not reached "connect" in this time (then waits and tries again).
    platform::Duration connectTimeout = std::chrono::seconds(20);
  };

  explicit Client(std::string url, platform::RunLoop& loop = platform::RunLoop::main());
  Client(std::string url, platform::RunLoop& loop, Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Handlers by event name: the Socket.IO events sent by the server, and the client's own
  // "connect" (data: the namespace's reply) and "disconnect" (data: the reason text).
  void on(const std::string& event, Handler handler);
  // Starts connecting unless connecting or connected.
  void connect();
  // Closes the connection; no reconnection follows.
  void disconnect();
  // Sends event |event| with the arguments in |items| (a JSON array); dropped with a log line
  // when not connected.
  void emit(const std::string& event, const nlohmann::json& items);
  // The same, asking for an acknowledgement, which |callback| gets (no time-out).
  void emitWithAck(const std::string& event, const nlohmann::json& items, AckCallback callback);

  // Closes the connection as if it were lost: "disconnect" fires and, unless disconnect() was
  // called, a new attempt follows after the wait.
  void dropConnection(const std::string& reason) { lost(reason); }

  Status status() const { return status_; }
  const std::string& url() const { return url_; }
  // The WebSocket URL built from url(), or "" when url() is not an http(s) URL.
  static std::string webSocketUrl(const std::string& url);
  // Acknowledgements asked for and not yet received (tests).
  size_t pendingAcks() const { return acks_.size(); }

 private:
  struct Connection;
  void startAttempt();
  void lost(const std::string& reason);
  void scheduleReconnect();
  void fire(const std::string& event, const nlohmann::json& data);
  void onText(const std::string& text);
  void onPacket(const struct Packet& packet);
  void sendText(const std::string& text);
  void armPingWatch();

  std::string url_;
  platform::RunLoop& loop_;
  Options options_;
  Status status_ = Status::NotConnected;
  bool wanted_ = false;  // connect() asked for and disconnect() not since
  std::map<std::string, Handler> handlers_;
  std::map<uint64_t, AckCallback> acks_;
  uint64_t nextAckId_ = 0;
  std::shared_ptr<Connection> conn_;
  platform::TimerPtr reconnectTimer_;
  platform::TimerPtr pingWatch_;
  platform::TimerPtr connectWatch_;
  platform::Duration pingDeadline_ = std::chrono::seconds(45);
  platform::Liveness liveness_;
};

}  // namespace video::socketio
