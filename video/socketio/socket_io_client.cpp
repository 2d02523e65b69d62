// The Socket.IO client: Asio TCP and OpenSSL on the run loop carry websocketpp's WebSocket
// framing (its iostream transport: bytes in through read_all, bytes out through a write handler).
// websocketpp 0.8's headers are C++17 (C++20 refuses their template-id constructors), so this
// file compiles as C++17 (video/video.cmake) and includes none of the C++20 headers.
#include "video/socketio/socket_io_client.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/core_client.hpp>

#include <array>
#include <deque>

#include "platform/log.h"
#include "video/socketio/packet.h"

namespace video::socketio {

// The CA file of the setting "http.ca.file" (ca_file.cpp).
std::string configuredCaFile();

namespace {

// Keeps one Socket.IO session going over TLS. startAttempt chains resolving, connecting, the TLS
// handshake and the WebSocket upgrade on a Connection; received bytes then pass from read through
// websocketpp to onText, and Socket.IO packets go on to onPacket, which calls handlers and
// acknowledgement callbacks. Output runs from emit through sendText and websocketpp into the
// Connection's write queue. conn_ names the current attempt, and clearing its owner cuts late
// callbacks off from the client. An unplanned end goes through lost, which schedules the next
// attempt while wanted_ holds.
constexpr const char* kTag = "socketio";
using WsClient = websocketpp::client<websocketpp::config::core_client>;

// The host is held without IPv6 brackets, as the resolver and the certificate check take it;
// webSocketUrl puts them back.
struct HostPort {
  std::string host;
  std::string port;
  bool secure = false;
};

// "https://host:port[/...]" (or http, default ports 443 and 80); nullopt for anything else.
std::optional<HostPort> splitUrl(const std::string& url) {
  HostPort hp;
  std::string rest;
  if (url.rfind("https://", 0) == 0) {
    hp.secure = true;
    rest = url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  // Drops the path. Without a slash, find gives npos and the whole text stays.
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  std::string port = hp.secure ? "443" : "80";
  // Brackets keep the colons of an IPv6 address apart from the one before the port: [a:b]:8443
  // gives host a:b and port 8443.
  if (rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    hp.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::nullopt;
      port = rest.substr(close + 2);
    }
  } else {
    size_t colon = rest.find(':');
    hp.host = rest.substr(0, colon);
    // A colon with nothing after it gives an empty port, which is refused below rather than
    // replaced by the default.
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  if (hp.host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  hp.port = port;
  return hp;
}

}  // namespace

// One attempt's TCP, TLS and WebSocket state. Asio handlers hold it by shared pointer, so it
// outlives its owner's interest; |owner| is cleared when the client lets go of it.
struct Client::Connection : std::enable_shared_from_this<Connection> {
  // The stream refers to the tls member, so tls has to stay declared before it: built first,
  // destroyed last.
  Connection(asio::io_context& io, asio::ssl::context ctx) : tls(std::move(ctx)), stream(io, tls), resolver(io) {}

  asio::ssl::context tls;
  asio::ssl::stream<asio::ip::tcp::socket> stream;
  asio::ip::tcp::resolver resolver;
  WsClient endpoint;
  WsClient::connection_ptr ws;
  // The front string is the one being written. asio::buffer does not copy it, so it must stay in
  // place until the write handler pops it; push_back on a deque leaves references to existing
  // elements valid.
  std::deque<std::string> out;
  bool writing = false;
  bool closing = false;  // close the socket once |out| is written
  std::array<char, 16384> in{};
  // Null once the client has let go: report then does nothing and read stops, while queued writes
  // still go out.
  Client* owner = nullptr;

  void write(std::string bytes) {
    out.push_back(std::move(bytes));
    pump();
  }
  // Keeps one async_write under way at a time, since overlapping writes on one stream would mix
  // their bytes. A call during a write just returns, and the handler calls pump again. The socket
  // is shut only when closing is set and the queue has run empty, so the last frames leave first.
  void pump() {
    if (writing || out.empty()) {
      if (!writing && closing) shut();
      return;
    }
    writing = true;
    auto self = shared_from_this();
    asio::async_write(stream, asio::buffer(out.front()), [self](std::error_code ec, size_t) {
      self->writing = false;
      self->out.pop_front();
      if (ec) {
        // With the queue empty, the pump that lost calls finds nothing more to write and shuts the
        // socket.
        self->out.clear();
        self->report("write failed: " + ec.message());
        // Needed when owner is already null, as report then does nothing.
        self->shut();
        return;
      }
      self->pump();
    });
  }
  void read() {
    auto self = shared_from_this();
    stream.async_read_some(asio::buffer(in), [self](std::error_code ec, size_t n) {
      if (ec) {
        // eof may run the close or fail handler, whose report then comes first; lost clears owner,
        // so the report below has no second effect.
        if (self->ws) self->ws->eof();
        // stream_truncated means the peer ended TCP without the TLS closing message; it is
        // reported like an ordinary end.
        self->report(ec == asio::error::eof || ec == asio::ssl::error::stream_truncated
                         ? std::string("connection closed by the server")
                         : "read failed: " + ec.message());
        return;
      }
      if (self->ws) self->ws->read_all(self->in.data(), n);
      // Checked after read_all because a message handled there may have ended the session.
      if (self->owner) self->read();
    });
  }
  void report(const std::string& reason) {
    if (Client* c = owner) c->lost(reason);
  }
  // Pending socket operations finish with an error after this. The error-code form of close makes
  // a repeated call harmless.
  void shut() {
    std::error_code ec;
    stream.lowest_layer().close(ec);
    resolver.cancel();
  }
};

Client::Client(std::string url, platform::RunLoop& loop) : Client(std::move(url), loop, Options{}) {}

Client::Client(std::string url, platform::RunLoop& loop, Options options)
    : url_(std::move(url)), loop_(loop), options_(std::move(options)) {}

// Sends no goodbye and fires no "disconnect". Clearing owner makes the network callbacks still
// pending return before they touch the destroyed client.
Client::~Client() {
  wanted_ = false;
  if (reconnectTimer_) reconnectTimer_->cancel();
  if (pingWatch_) pingWatch_->cancel();
  if (connectWatch_) connectWatch_->cancel();
  if (conn_) {
    conn_->owner = nullptr;
    conn_->shut();
  }
}

// The port is written out even when it is the default, and the path of the given URL is replaced.
// A colon in the host marks an IPv6 address, which needs its brackets again.
std::string Client::webSocketUrl(const std::string& url) {
  auto hp = splitUrl(url);
  if (!hp) return "";
  std::string host = hp->host.find(':') != std::string::npos ? "[" + hp->host + "]" : hp->host;
  return std::string(hp->secure ? "wss://" : "ws://") + host + ":" + hp->port + "/socket.io/?EIO=4&transport=websocket";
}

void Client::on(const std::string& event, Handler handler) { handlers_[event] = std::move(handler); }

// status_ is also Connecting during the wait before a reconnection, so a call then neither
// shortens the wait nor starts a second attempt.
void Client::connect() {
  if (status_ == Status::Connecting || status_ == Status::Connected) return;
  wanted_ = true;
  startAttempt();
}

// Pending acknowledgement callbacks are dropped uncalled. "disconnect" fires last and only if the
// session was Connected; by then the state is settled, so a handler may call connect() and the new
// attempt stands.
void Client::disconnect() {
  bool wasConnected = status_ == Status::Connected;
  wanted_ = false;
  if (reconnectTimer_) reconnectTimer_->cancel();
  if (pingWatch_) pingWatch_->cancel();
  if (connectWatch_) connectWatch_->cancel();
  acks_.clear();
  status_ = Status::Disconnected;
  if (conn_) {
    auto c = std::move(conn_);
    // Cleared before the goodbye, so that a close handler run by ws->close cannot reach lost.
    c->owner = nullptr;
    if (wasConnected && c->ws) {
      // Leave the namespace, then close the session and the WebSocket.
      Packet leave;
      leave.type = PacketType::Disconnect;
      std::error_code ec;
      // This text is 41, and the bare 1 after it is the Engine.IO Close packet; both are queued
      // ahead of the WebSocket close frame.
      ec = c->ws->send(encode(leave), websocketpp::frame::opcode::text);
      ec = c->ws->send(std::string("1"), websocketpp::frame::opcode::text);
      c->ws->close(websocketpp::close::status::normal, "", ec);
    }
    c->closing = true;
    c->pump();
  }
  if (wasConnected) fire("disconnect", nlohmann::json::array({"Disconnect"}));
}

// Each network callback holds c by shared pointer and checks c->owner before using this, because
// the attempt may have been given up, or the client destroyed, while it was pending. A URL that is
// not https clears wanted_, so no retry follows.
void Client::startAttempt() {
  if (reconnectTimer_) reconnectTimer_->cancel();
  auto hp = splitUrl(url_);
  if (!hp || !hp->secure) {
    ZLOGE(kTag) << "not an https URL; not connecting";
    status_ = Status::Disconnected;
    wanted_ = false;
    return;
  }
  status_ = Status::Connecting;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                  asio::ssl::context::no_tlsv1_1);
  std::string ca = options_.caFile.empty() ? configuredCaFile() : options_.caFile;
  std::error_code ec;
  if (ca.empty()) {
    tls.set_default_verify_paths(ec);
  } else {
    tls.load_verify_file(ca, ec);
  }
  // Logged but not fatal here: verification stays required, so the attempt goes on to the
  // handshake, and a failure there leads to another try.
  if (ec) ZLOGE(kTag) << "cannot load the trusted CA: " << ec.message();
  tls.set_verify_mode(asio::ssl::verify_peer);
  auto c = std::make_shared<Connection>(loop_.context(), std::move(tls));
  c->owner = this;
  c->stream.set_verify_callback(asio::ssl::host_name_verification(hp->host));
  asio::error_code ipError;
  asio::ip::make_address(hp->host, ipError);
  // The TLS server name extension takes host names, not address literals, so it is set only when
  // the host failed to parse as an address.
  if (ipError) SSL_set_tlsext_host_name(c->stream.native_handle(), hp->host.c_str());
  conn_ = c;
  if (connectWatch_) connectWatch_->cancel();
  // One limit spans everything from resolving to the server's Connect packet. Comparing conn_ with
  // c keeps an old watch from ending a newer attempt.
  connectWatch_ = loop_.postAfter(options_.connectTimeout, liveness_.wrap([this, c] {
    if (conn_ == c && status_ != Status::Connected) lost("no connection in time");
  }));

  std::string wsUrl = webSocketUrl(url_);
  c->resolver.async_resolve(hp->host, hp->port, [this, c, wsUrl](std::error_code rec, asio::ip::tcp::resolver::results_type results) {
    if (!c->owner) return;
    if (rec) return lost("cannot resolve the server: " + rec.message());
    asio::async_connect(c->stream.lowest_layer(), results, [this, c, wsUrl](std::error_code cec, const asio::ip::tcp::endpoint&) {
      if (!c->owner) return;
      if (cec) return lost("cannot connect: " + cec.message());
      // Signalling messages are small and answered at once: each goes out without waiting for
      // the acknowledgement of the one before (Nagle's wait met the peer's delayed
      // acknowledgement, some 40 ms a message).
      std::error_code nodelay;
      c->stream.lowest_layer().set_option(asio::ip::tcp::no_delay(true), nodelay);
      c->stream.async_handshake(asio::ssl::stream_base::client, [this, c, wsUrl](std::error_code hec) {
        if (!c->owner) return;
        if (hec) return lost("TLS handshake failed: " + hec.message());
        auto& ep = c->endpoint;
        ep.clear_access_channels(websocketpp::log::alevel::all);
        ep.clear_error_channels(websocketpp::log::elevel::all);
        // The iostream transport cannot see the TLS beneath it, and websocketpp refuses a wss URL
        // on an endpoint not marked secure.
        ep.set_secure(true);
        std::error_code wec;
        auto ws = ep.get_connection(wsUrl, wec);
        if (wec || !ws) return lost("cannot make the WebSocket: " + wec.message());
        ws->set_max_message_size(options_.maxMessageBytes);
        // c owns ws and ws keeps these handlers, so a shared pointer in them would form a cycle
        // and the Connection would never be freed.
        std::weak_ptr<Connection> weak = c;
        // The bytes are copied because the write outlasts this call. Success is returned at once;
        // a real write error surfaces in pump.
        ws->set_write_handler([weak](websocketpp::connection_hdl, const char* data, size_t len) {
          if (auto cc = weak.lock()) cc->write(std::string(data, len));
          return std::error_code();
        });
        ws->set_message_handler([weak](websocketpp::connection_hdl, WsClient::message_ptr msg) {
          auto cc = weak.lock();
          if (!cc || !cc->owner) return;
          if (msg->get_opcode() != websocketpp::frame::opcode::text) {
            ZLOGW(kTag) << "binary message dropped (" << msg->get_payload().size() << " bytes)";
            return;
          }
          cc->owner->onText(msg->get_payload());
        });
        ws->set_close_handler([weak](websocketpp::connection_hdl) {
          auto cc = weak.lock();
          if (!cc) return;
          std::string why = "WebSocket closed";
          if (cc->ws && cc->ws->get_local_close_code() == websocketpp::close::status::message_too_big)
            why = "message over the size limit";
          cc->report(why);
          // lost does the same when there is an owner; after disconnect() there is none, and these
          // two lines finish the closing.
          cc->closing = true;
          cc->pump();
        });
        ws->set_fail_handler([weak](websocketpp::connection_hdl) {
          auto cc = weak.lock();
          if (!cc) return;
          std::string why = "WebSocket failed";
          if (cc->ws) why += ": " + cc->ws->get_ec().message() + " (HTTP " + std::to_string(cc->ws->get_response_code()) + ")";
          cc->report(why);
          cc->closing = true;
          cc->pump();
        });
        // Set before ep.connect, which starts the upgrade and can run handlers that use cc->ws.
        // Reading starts last, so the first response bytes find it in place.
        c->ws = ws;
        ep.connect(ws);
        c->read();
      });
    });
  });
}

// Ends the current attempt at most once: conn_ is moved out first, so nested or repeated calls
// return at the top. A failed attempt that never reached Connected fires nothing. "disconnect"
// comes after the retry is scheduled, so a handler that calls disconnect() can still cancel it.
void Client::lost(const std::string& reason) {
  if (!conn_) return;
  bool wasConnected = status_ == Status::Connected;
  auto c = std::move(conn_);
  c->owner = nullptr;
  c->closing = true;
  c->pump();
  if (pingWatch_) pingWatch_->cancel();
  if (connectWatch_) connectWatch_->cancel();
  if (!acks_.empty()) ZLOGI(kTag) << acks_.size() << " acknowledgement(s) will not come: connection lost";
  acks_.clear();
  ZLOGW(kTag) << "connection lost: " << reason;
  status_ = wanted_ ? Status::Connecting : Status::Disconnected;
  if (wanted_) scheduleReconnect();
  if (wasConnected) fire("disconnect", nlohmann::json::array({reason}));
}

void Client::scheduleReconnect() {
  if (reconnectTimer_) reconnectTimer_->cancel();
  reconnectTimer_ = loop_.postAfter(options_.reconnectWait, liveness_.wrap([this] {
    // Tested again when the timer runs, since both may have changed after it was set.
    if (wanted_ && !conn_) startAttempt();
  }));
}

void Client::fire(const std::string& event, const nlohmann::json& data) {
  auto it = handlers_.find(event);
  if (it == handlers_.end()) return;
  Handler h = it->second;  // a handler may replace itself
  h(data);
}

// Asks for a WebSocket but not for Connected, because the Connect packet itself goes out before
// that status; emit and emitWithAck check the status themselves.
void Client::sendText(const std::string& text) {
  if (!conn_ || !conn_->ws) return;
  std::error_code ec;
  ec = conn_->ws->send(text, websocketpp::frame::opcode::text);
  if (ec) ZLOGW(kTag) << "send failed: " << ec.message();
}

// Restarted by the handshake and by each Ping; other traffic does not extend it.
void Client::armPingWatch() {
  if (pingWatch_) pingWatch_->cancel();
  auto c = conn_;
  pingWatch_ = loop_.postAfter(pingDeadline_, liveness_.wrap([this, c] {
    if (conn_ == c) lost("ping time-out");
  }));
}

void Client::onText(const std::string& text) {
  std::string why;
  auto ep = decodeEngine(text, &why);
  if (!ep) {
    ZLOGW(kTag) << "dropped a message of " << text.size() << " bytes: " << why;
    return;
  }
  switch (ep->type) {
    case EngineType::Open: {
      auto info = decodeOpen(ep->data, &why);
      if (!info) {
        lost("bad handshake: " + why);
        return;
      }
      // With the default times this is 25000 + 20000 = 45000 ms without a Ping before the
      // connection counts as lost.
      pingDeadline_ = std::chrono::milliseconds(info->pingIntervalMs + info->pingTimeoutMs);
      armPingWatch();
      // Sent as 40. The status stays Connecting until the server answers with its own Connect
      // packet.
      Packet join;
      join.type = PacketType::Connect;
      sendText(encode(join));
      return;
    }
    case EngineType::Ping:
      armPingWatch();
      sendText("3" + ep->data);
      return;
    case EngineType::Close:
      lost("closed by the server");
      return;
    case EngineType::Message: {
      auto p = decode(ep->data, &why);
      if (!p) {
        ZLOGW(kTag) << "dropped a packet of " << ep->data.size() << " bytes: " << why;
        return;
      }
      onPacket(*p);
      return;
    }
    default:
      return;
  }
}

void Client::onPacket(const Packet& p) {
  if (p.nsp != "/") {
    ZLOGW(kTag) << "dropped a packet of another namespace";
    return;
  }
  switch (p.type) {
    case PacketType::Connect:
      // A repeated Connect must not fire "connect" twice for one connection.
      if (status_ == Status::Connected) return;
      status_ = Status::Connected;
      if (connectWatch_) connectWatch_->cancel();
      fire("connect", nlohmann::json::array({"/", p.data}));
      return;
    case PacketType::ConnectError:
      lost("the server refused the namespace");
      return;
    case PacketType::Disconnect:
      lost("the server left the namespace");
      return;
    case PacketType::Event: {
      std::string name = p.data[0].get<std::string>();
      nlohmann::json args = nlohmann::json::array();
      for (size_t i = 1; i < p.data.size(); ++i) args.push_back(p.data[i]);
      // These names stand for the client's own events; passing them on would run those handlers
      // without a change of status_.
      if (name == "connect" || name == "disconnect") {
        ZLOGW(kTag) << "dropped a server event with a reserved name";
        return;
      }
      fire(name, args);
      return;
    }
    case PacketType::Ack: {
      auto it = acks_.find(*p.id);
      if (it == acks_.end()) {
        ZLOGW(kTag) << "dropped an acknowledgement of unknown id " << *p.id;
        return;
      }
      // Taken out of the map before the call, since the callback may add to acks_ by emitting or
      // clear it by disconnecting.
      AckCallback cb = std::move(it->second);
      acks_.erase(it);
      cb(p.data);
      return;
    }
    default:
      return;
  }
}

namespace {
// The Event packet of |event| with the arguments in |items| (a list, or one value).
Packet eventPacket(const std::string& event, const nlohmann::json& items) {
  Packet p;
  p.data = nlohmann::json::array({event});
  // A list is spread into separate arguments: event "a" with [1,2] gives ["a",1,2]. To pass one
  // list as a single argument, wrap it: [[1,2]].
  if (items.is_array()) {
    for (const auto& i : items) p.data.push_back(i);
  } else {
    p.data.push_back(items);
  }
  return p;
}
}  // namespace

void Client::emit(const std::string& event, const nlohmann::json& items) {
  if (status_ != Status::Connected) {
    ZLOGW(kTag) << "not connected; \"" << event << "\" not sent";
    return;
  }
  sendText(encode(eventPacket(event, items)));
}

// The callback is never called when the event is not sent or the connection ends first, so a
// caller that must notice needs a timer of its own.
void Client::emitWithAck(const std::string& event, const nlohmann::json& items, AckCallback callback) {
  if (status_ != Status::Connected) {
    ZLOGW(kTag) << "not connected; \"" << event << "\" not sent";
    return;
  }
  Packet p = eventPacket(event, items);
  // The counter is not reset on reconnection, so an id from a lost connection cannot match a newer
  // request.
  p.id = nextAckId_++;
  acks_[*p.id] = std::move(callback);
  sendText(encode(p));
}

}  // namespace video::socketio
