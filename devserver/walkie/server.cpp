// The development walkie-talkie server. Senders are checked against the connection's login, a
// sender's repeated sequence bytes are dropped, and every buffer and queue is bounded, so that
// one misbehaving client cannot take over or knock off another.
#include "devserver/walkie/server.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "devserver/signal/user_table.h"
#include "devserver/walkie/frames.h"
#include "platform/log.h"

namespace walkie_server {

namespace {

constexpr const char* kTag = "walkie-server";

// Reads leading hex digits and stops at the first other character, so an empty field gives 0.
// "3e9" goes 3, 62, 1001. A value beyond 32 bits becomes 0xffffffff instead of wrapping round to
// some other user or channel.
uint32_t fromHex(const std::string& s) {
  uint64_t v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) break;
    v = (v << 4) | unsigned(d);
    if (v > 0xffffffffu) return 0xffffffffu;
  }
  return uint32_t(v);
}

// An empty field in the middle is kept, but one after a closing slash is not: "400//7" has three
// fields, "400/3e9/" two. Callers must check the size before they index.
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string f;
  while (std::getline(in, f, '/')) out.push_back(f);
  return out;
}

// The leading decimal number of a command text; -1 without one.
int codeOf(const std::string& text) {
  int code = 0;
  size_t i = 0;
  // Stopping after four digits keeps the number far from overflowing, whatever a client sends.
  for (; i < text.size() && i < 4 && text[i] >= '0' && text[i] <= '9'; ++i) code = code * 10 + (text[i] - '0');
  return i == 0 ? -1 : code;
}

}  // namespace

// Sessions, channels and sockets are worked on by the io thread alone and need no lock. Other
// threads read the copies under mu, which publish() renews, or post work to the io thread.
struct Server::Impl {
  // One connection. Pending handlers hold a shared_ptr to it, so a handler that runs after close()
  // still finds the object and sees closed set.
  struct Session {
    explicit Session(asio::ip::tcp::socket s, asio::io_context& io)
        : socket(std::move(s)), loginTimer(io) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer loginTimer;
    std::string inbox;  // at most one partial frame between reads
    std::array<char, 4096> buf{};
    std::deque<std::string> outbox;
    // Bytes in outbox, including the frame being written; relay() holds it against maxQueuedBytes.
    size_t queued = 0;
    bool writing = false;
    bool closed = false;
    int32_t idx = 0;  // 0 until logged in
    int netType = 0;
    uint32_t channel = 0;
    // -1 equals no sequence byte, so the first frame is never taken for a repeat.
    int lastSeq = -1;
  };
  using SessionPtr = std::shared_ptr<Session>;

  Options options;
  asio::io_context io;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
  std::thread thread;
  std::mt19937 rng{std::random_device{}()};
  // Atomic because setSilent() changes it from another thread while the io thread reads it.
  std::atomic<bool> silent{false};
  std::unique_ptr<signal_server::UserTable> table;

  mutable std::mutex mu;  // guards the fields below
  std::map<int32_t, std::string> users;
  std::vector<std::string> received;
  std::set<int32_t> online;
  std::map<uint32_t, size_t> memberCounts;
  size_t connections = 0;
  size_t relayed = 0;
  size_t dropped = 0;

  std::map<int32_t, SessionPtr> sessions;               // io thread only
  std::set<SessionPtr> all;                             // io thread only
  std::map<uint32_t, std::set<SessionPtr>> channels;    // io thread only

  explicit Impl(Options o) : options(std::move(o)) {
    if (!options.userTable.empty()) table = std::make_unique<signal_server::UserTable>(options.userTable);
  }

  // Must follow each change to sessions, channels or all, or the public getters report old
  // numbers. The caller must not hold mu, which is not recursive.
  void publish() {
    std::lock_guard lock(mu);
    online.clear();
    for (const auto& [idx, s] : sessions) online.insert(idx);
    memberCounts.clear();
    for (const auto& [word, members] : channels) memberCounts[word] = members.size();
    connections = all.size();
  }

  // Keeps one accept pending: the handler starts the next one after a refusal as well as after a
  // new session. Closing the acceptor ends the chain through the error branch.
  void accept() {
    acceptor->async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket s) {
      if (ec) return;  // stopped
      if (all.size() >= options.maxConnections) {
        ZLOGW(kTag) << "connection limit of " << options.maxConnections << " reached; refused one";
        asio::error_code ignored;
        s.close(ignored);
      } else {
        // Audio goes out as it comes: a frame never waits behind the peer's delayed ack.
        asio::error_code ignored;
        s.set_option(asio::ip::tcp::no_delay(true), ignored);
        auto session = std::make_shared<Session>(std::move(s), io);
        all.insert(session);
        publish();
        session->loginTimer.expires_after(options.loginTimeout);
        session->loginTimer.async_wait([this, session](const asio::error_code& e) {
          // A login does not cancel the timer, so an expiry after one is recognised by the index.
          // close() does cancel it, which arrives here as an error.
          if (e || session->closed || session->idx != 0) return;
          ZLOGI(kTag) << "no login in time; closing a connection";
          close(session);
        });
        read(session);
      }
      accept();
    });
  }

  // One read is pending at a time. The handler works through all whole frames that have arrived,
  // leaves the partial rest in inbox and only then reads on.
  void read(const SessionPtr& s) {
    s->socket.async_read_some(asio::buffer(s->buf), [this, s](const asio::error_code& ec, size_t n) {
      if (s->closed) return;
      if (ec) {
        close(s);
        return;
      }
      s->inbox.append(s->buf.data(), n);
      // closed is tested for each frame because a command such as 300 may close the connection
      // halfway through the buffer.
      while (!s->closed) {
        Piece p = frontPiece(s->inbox, options.keyWords);
        if (p.kind == Piece::kNeedMore) break;
        if (p.kind == Piece::kBad) {
          ZLOGW(kTag) << "impossible frame length from a client; its buffer is dropped";
          // Such a piece consumes nothing, so the erase below would loop for ever on it. The
          // connection stays open and starts afresh with the next bytes.
          s->inbox.clear();
          break;
        }
        if (p.kind == Piece::kCommand) {
          handle(s, p.text);
        } else if (p.kind == Piece::kAudio) {
          // The receivers get the frame unchanged, header included.
          relay(s, p.audio, s->inbox.substr(0, p.consumed));
        } else {
          countDropped();
        }
        s->inbox.erase(0, p.consumed);
      }
      if (!s->closed) read(s);
    });
  }

  void countDropped() {
    std::lock_guard lock(mu);
    ++dropped;
  }

  // An index in users is decided there: a wrong password is refused even if the user table would
  // accept it. The table is asked only for an index that users lacks.
  bool knownLogin(int32_t idx, const std::string& password) {
    {
      std::lock_guard lock(mu);
      auto it = users.find(idx);
      if (it != users.end()) return it->second == password;
    }
    return table && table->checkIndex(idx, password).has_value();
  }

  void handle(const SessionPtr& s, const std::string& text) {
    const int code = codeOf(text);
    auto f = fields(text);
    {
      std::lock_guard lock(mu);
      if (code == 101 && f.size() > 2) f[2] = "*";
      std::string shown;
      for (size_t i = 0; i < f.size(); ++i) shown += (i ? "/" : "") + f[i];
      received.push_back(code == 101 ? shown : text);
    }
    ZLOGD(kTag) << "command " << code << " from user " << s->idx;
    // A silent server still records commands but answers none, logins included. Audio does not
    // pass through here and is relayed as before.
    if (silent) return;
    if (code == 101) {
      login(s, text);
      return;
    }
    if (s->idx == 0) return;  // nothing but a login before one was accepted
    switch (code) {
      case 300:
        close(s);
        return;
      case 400:
        if (f.size() >= 3) join(s, fromHex(f[2]));
        return;
      case 420:
        // Only the channel the user is in can be left, so a late 420 for an earlier channel does
        // not take him out of the new one.
        if (f.size() >= 3 && fromHex(f[2]) == s->channel) leave(s);
        return;
      case 450: {
        if (f.size() < 3) return;
        auto it = sessions.find(int32_t(fromHex(f[2])));
        // 0 means not logged in, or logged in without a usable network digit.
        int digit = it == sessions.end() ? 0 : it->second->netType;
        send(s, "460/" + std::to_string(digit));
        return;
      }
      default:
        return;
    }
  }

  void login(const SessionPtr& s, const std::string& text) {
    auto f = fields(text);
    // With fewer than three fields idx stays 0, and the test below then ends before it touches
    // f[2].
    const int32_t idx = f.size() > 2 ? int32_t(fromHex(f[1])) : 0;
    if (idx == 0 || !knownLogin(idx, f[2])) {
      ZLOGI(kTag) << "login refused";
      send(s, "999");
      return;
    }
    // A connection that logs in as somebody else first gives up its former user, or sessions would
    // list it under both.
    if (s->idx != 0 && s->idx != idx) forget(s);
    auto it = sessions.find(idx);
    if (it != sessions.end() && it->second != s) {
      // The same user from a new connection: the old one is closed.
      SessionPtr old = it->second;
      close(old);
    }
    s->idx = idx;
    s->netType = 0;
    if (f.size() > 3 && f[3].size() == 1 && f[3][0] >= '0' && f[3][0] <= '9') s->netType = f[3][0] - '0';
    sessions[idx] = s;
    publish();
    ZLOGI(kTag) << "user " << idx << " logged in";
    send(s, "110");
  }

  // Tells every member the present size, for example "410/2". When the channel has gone with its
  // last member there is nobody to tell.
  void sendCount(uint32_t word) {
    auto it = channels.find(word);
    if (it == channels.end()) return;
    const std::string text = "410/" + std::to_string(it->second.size());
    for (const auto& m : it->second) send(m, text);
  }

  // A user is in one channel at most, so joining another leaves the first. Asking for the same
  // channel again changes nothing but sends the count anew. The word 0 stands for no channel and
  // is ignored.
  void join(const SessionPtr& s, uint32_t word) {
    if (word == 0) return;
    if (s->channel == word) {
      sendCount(word);
      return;
    }
    leave(s);
    s->channel = word;
    channels[word].insert(s);
    publish();
    sendCount(word);
  }

  // The user is taken out before the count goes round, so of three members the two who stay get
  // "410/2". An empty channel is erased, which keeps the map from growing with every word ever
  // used.
  void leave(const SessionPtr& s) {
    if (s->channel == 0) return;
    const uint32_t word = s->channel;
    s->channel = 0;
    auto it = channels.find(word);
    if (it != channels.end()) {
      it->second.erase(s);
      if (it->second.empty()) channels.erase(it);
    }
    publish();
    sendCount(word);
  }

  // Takes the connection's user off the server (logout, close or another login).
  void forget(const SessionPtr& s) {
    leave(s);
    auto it = sessions.find(s->idx);
    // Only an entry that points to this very connection is removed; the same index may belong to
    // another one.
    if (it != sessions.end() && it->second == s) sessions.erase(it);
    s->idx = 0;
    publish();
  }

  // A repeat is a sequence byte equal to the one before: of 5, 5 the second is dropped, while 5,
  // 6, 5 all pass. Byte 0 is exempt, so frames that all carry 0 go through.
  void relay(const SessionPtr& s, const AudioHeader& h, const std::string& frame) {
    // Only a logged-in user's own voice, never a repeat of its last batch.
    if (s->idx == 0 || h.sender != s->idx || (h.seq != 0 && int(h.seq) == s->lastSeq)) {
      countDropped();
      return;
    }
    s->lastSeq = h.seq;
    std::vector<SessionPtr> to;
    // A receiver of 1 or more means one user; otherwise the frame goes to the channel, provided it
    // is the one the sender has joined.
    if (h.receiver >= 1) {
      auto it = sessions.find(h.receiver);
      if (it != sessions.end() && it->second != s) to.push_back(it->second);
    } else if (h.channel != 0 && h.channel == s->channel) {
      // The sender is a member of this channel, so the entry exists and the brackets do not create
      // an empty one.
      for (const auto& m : channels[h.channel])
        if (m != s) to.push_back(m);
    }
    if (to.empty()) {
      countDropped();
      return;
    }
    for (const auto& r : to) {
      // A slow receiver loses this frame while the others still get it. Both counters go by
      // receiver: three receivers with one full queue add 2 to relayed and 1 to dropped.
      if (r->queued + frame.size() > options.maxQueuedBytes) {
        countDropped();
        continue;
      }
      sendRaw(r, frame);
      std::lock_guard lock(mu);
      ++relayed;
    }
  }

  void send(const SessionPtr& s, const std::string& text) {
    auto frame = signal_server::sealFrame(text, options.keyWords, uint32_t(rng()));
    // When sealFrame yields no frame, nothing is sent.
    if (frame) sendRaw(s, *frame);
  }

  // Call on the io thread. If a write is under way the bytes just wait in outbox; its completion
  // picks them up.
  void sendRaw(const SessionPtr& s, const std::string& bytes) {
    if (s->closed) return;
    s->queued += bytes.size();
    s->outbox.push_back(bytes);
    if (!s->writing) writeNext(s);
  }

  void writeNext(const SessionPtr& s) {
    if (s->outbox.empty() || s->closed) {
      s->writing = false;
      return;
    }
    s->writing = true;
    // The write uses the string in the queue itself, so it is popped only on completion. Adding to
    // the end of a deque leaves references to its elements valid, so new frames may be queued
    // meanwhile.
    asio::async_write(s->socket, asio::buffer(s->outbox.front()), [this, s](const asio::error_code& ec, size_t) {
      if (ec) {
        close(s);
        return;
      }
      s->queued -= s->outbox.front().size();
      s->outbox.pop_front();
      writeNext(s);
    });
  }

  // May be called repeatedly; only the first call acts. forget() takes the user out of his channel
  // first, so the remaining members get their new count and he is no longer written to.
  void close(const SessionPtr& s) {
    if (s->closed) return;
    forget(s);
    s->closed = true;
    asio::error_code ec;
    s->loginTimer.cancel();
    s->socket.shutdown(asio::socket_base::shutdown_both, ec);
    s->socket.close(ec);
    all.erase(s);
    publish();
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

// Replaces the password of an index already there, and may be called while the server runs.
void Server::addUser(int32_t idx, std::string password) {
  std::lock_guard lock(impl_->mu);
  impl_->users[idx] = std::move(password);
}

// Each line holds index, name and password, such as "1001 ann pw". The name is read but not kept.
// Lines that do not parse are skipped, and the result is false only when the file cannot be
// opened.
bool Server::loadUsers(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int32_t idx = 0;
    std::string name, password;
    if (fields >> idx >> name >> password) addUser(idx, password);
  }
  return true;
}

bool Server::start() {
  if (impl_->thread.joinable()) return true;
  asio::error_code ec;
  auto address = asio::ip::make_address(impl_->options.bindAddress, ec);
  if (ec) return false;
  // After an earlier stop() the io_context would return from run() at once without this.
  impl_->io.restart();
  impl_->acceptor = std::make_unique<asio::ip::tcp::acceptor>(impl_->io);
  // A port once bound is taken again: started with port 0 and given 40001, the server comes back
  // on 40001 after a stop, where its clients expect it.
  asio::ip::tcp::endpoint ep(address, port_.load() ? port_.load() : impl_->options.port);
  impl_->acceptor->open(ep.protocol(), ec);
  // Each step runs only if those before it succeeded, so ec still holds the first error when it is
  // logged.
  if (!ec) impl_->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor->bind(ep, ec);
  if (!ec) impl_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    ZLOGE(kTag) << "cannot listen on " << impl_->options.bindAddress << ":" << ep.port() << ": "
                << ec.message();
    impl_->acceptor.reset();
    return false;
  }
  port_ = impl_->acceptor->local_endpoint().port();
  // The first accept is set up before the thread exists, so nothing runs beside it yet.
  impl_->accept();
  impl_->thread = std::thread([this] {
    // Keeps run() going when no handler is pending, so that work posted later is still carried
    // out.
    auto guard = asio::make_work_guard(impl_->io);
    impl_->io.run();
  });
  ZLOGI(kTag) << "listening on " << impl_->options.bindAddress << ":" << port_.load();
  return true;
}

// The closing is posted because sessions belong to the io thread; the join then waits for it. A
// second call, such as the destructor's after an explicit stop, returns at once. Never call it
// from the io thread, which cannot join itself.
void Server::stop() {
  if (!impl_->thread.joinable()) return;
  asio::post(impl_->io, [this] {
    asio::error_code ec;
    impl_->acceptor->close(ec);
    // A copy, because close() erases each session from the original set.
    auto all = impl_->all;
    for (const auto& s : all) impl_->close(s);
    impl_->channels.clear();
    impl_->publish();
    impl_->io.stop();
  });
  impl_->thread.join();
  impl_->acceptor.reset();
}

void Server::setSilent(bool silent) { impl_->silent = silent; }

bool Server::isOnline(int32_t idx) const {
  std::lock_guard lock(impl_->mu);
  return impl_->online.count(idx) > 0;
}

size_t Server::connectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

size_t Server::membersOf(uint32_t channel) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->memberCounts.find(channel);
  return it == impl_->memberCounts.end() ? 0 : it->second;
}

// Sends the bytes as they are, without sealing them. True means only that the user was online when
// asked: he is looked up again on the io thread and may be gone by then.
bool Server::sendRawTo(int32_t idx, const std::string& bytes) {
  if (!isOnline(idx)) return false;
  asio::post(impl_->io, [this, idx, bytes] {
    auto it = impl_->sessions.find(idx);
    if (it != impl_->sessions.end()) impl_->sendRaw(it->second, bytes);
  });
  return true;
}

std::vector<std::string> Server::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

size_t Server::relayedFrames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->relayed;
}

size_t Server::droppedFrames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->dropped;
}

}  // namespace walkie_server
