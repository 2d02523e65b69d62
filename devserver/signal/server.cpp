// The development signalling server. Where the client's protocol does not say what the server
// does, it does the least that the client's behaviour needs; each such place says so.
#include "devserver/signal/server.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "devserver/signal/user_table.h"
#include "platform/log.h"

namespace signal_server {

namespace {

constexpr const char* kTag = "signal-server";

std::string hx(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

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

// The first |n| "/"-fields and the rest of the text after the n-th "/".
std::vector<std::string> headFields(const std::string& text, size_t n, std::string* rest) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() < n) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) {
      out.push_back(text.substr(start));
      start = text.size() + 1;
      break;
    }
    out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  if (rest) *rest = start <= text.size() ? text.substr(start) : std::string();
  return out;
}

// Reversed-octet hexadecimal form of a dotted IPv4 address (last octet most significant).
std::string reversedHex(const std::string& dotted) {
  unsigned o[4] = {0, 0, 0, 0};
  std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &o[0], &o[1], &o[2], &o[3]);
  char b[32];
  std::snprintf(b, sizeof b, "%x%02x%02x%02x", o[3], o[2], o[1], o[0]);
  return b;
}

uint32_t nowSeconds() {
  return uint32_t(std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

// The sender's row id at the end of a message: "/`" followed by hexadecimal.
uint32_t rowIdOf(const std::string& content) {
  size_t at = content.rfind("/`");
  return at == std::string::npos ? 0 : fromHex(content.substr(at + 2));
}

}  // namespace

struct Server::Impl {
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    asio::ip::tcp::socket socket;
    std::string inbox;
    std::array<char, 4096> buf{};
    std::deque<std::string> outbox;
    bool writing = false;
    int32_t idx = 0;  // 0 until logged in
    bool closed = false;
    // A login whose hash is being checked: later commands of the connection wait behind it.
    bool loginPending = false;
    std::deque<std::string> held;
  };
  struct Stored {
    int32_t from;
    std::string text;  // the 210 text as delivered
  };

  Options options;
  asio::io_context io;
  std::unique_ptr<asio::thread_pool> hashers;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
  std::thread thread;
  std::mt19937 rng{std::random_device{}()};
  std::atomic<bool> silent{false};

  mutable std::mutex mu;  // guards the fields below
  std::map<int32_t, User> users;
  std::map<int32_t, std::vector<int32_t>> groups;
  std::map<int32_t, std::string> platformOf;
  std::map<int32_t, std::vector<Stored>> stored;
  std::set<int32_t> online;
  std::map<int32_t, int> swallow230;  // user -> how many acknowledgements to drop
  std::vector<std::string> received;

  std::unique_ptr<asio::steady_timer> noticeTimer;       // io thread only
  std::map<int32_t, std::shared_ptr<Session>> sessions;  // io thread only
  std::set<std::shared_ptr<Session>> all;                // io thread only

  explicit Impl(Options o)
      : options(std::move(o)),
        hashers(std::make_unique<asio::thread_pool>(std::max<size_t>(1, options.hashThreads))) {}

  void accept() {
    acceptor->async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket s) {
      if (ec) return;  // stopped
      // Frames go out as they come: a reply never waits behind the client's delayed ack.
      asio::error_code ignored;
      s.set_option(asio::ip::tcp::no_delay(true), ignored);
      auto session = std::make_shared<Session>(std::move(s));
      all.insert(session);
      read(session);
      accept();
    });
  }

  void read(const std::shared_ptr<Session>& s) {
    s->socket.async_read_some(asio::buffer(s->buf), [this, s](const asio::error_code& ec, size_t n) {
      if (s->closed) return;
      if (ec) {
        close(s);
        return;
      }
      s->inbox.append(s->buf.data(), n);
      while (true) {
        Unsealed u = unsealFront(s->inbox, options.keyWords);
        if (u.kind == Unsealed::kNeedMore) break;
        if (u.kind == Unsealed::kBad) {
          ZLOGW(kTag) << "bad frame length from a client, closing its connection";
          close(s);
          return;
        }
        s->inbox.erase(0, u.consumed);
        handle(s, u.text);
        if (s->closed) return;
      }
      read(s);
    });
  }

  void send(const std::shared_ptr<Session>& s, const std::string& text) {
    auto frame = sealFrame(text, options.keyWords, uint32_t(rng()));
    if (!frame) {
      ZLOGW(kTag) << "reply of " << text.size() << " bytes does not fit a frame; dropped";
      return;
    }
    sendRaw(s, *frame);
  }

  void sendRaw(const std::shared_ptr<Session>& s, const std::string& bytes) {
    if (s->closed) return;
    s->outbox.push_back(bytes);
    if (!s->writing) writeNext(s);
  }

  void writeNext(const std::shared_ptr<Session>& s) {
    if (s->outbox.empty() || s->closed) {
      s->writing = false;
      return;
    }
    s->writing = true;
    asio::async_write(s->socket, asio::buffer(s->outbox.front()),
                      [this, s](const asio::error_code& ec, size_t) {
                        if (ec) {
                          close(s);
                          return;
                        }
                        s->outbox.pop_front();
                        writeNext(s);
                      });
  }

  void close(const std::shared_ptr<Session>& s) {
    if (s->closed) return;
    s->closed = true;
    asio::error_code ec;
    s->socket.shutdown(asio::socket_base::shutdown_both, ec);
    s->socket.close(ec);
    if (s->idx) {
      auto it = sessions.find(s->idx);
      if (it != sessions.end() && it->second == s) {
        sessions.erase(it);
        std::lock_guard lock(mu);
        online.erase(s->idx);
      }
    }
    all.erase(s);
  }

  // Every quarter second, the shared file's group deletion notices go to their online owners as
  // "890/0/<group hex>/0"; an offline owner's wait for his next login.
  void watchGroupNotices() {
    if (options.userTable.empty()) return;
    if (!noticeTimer) noticeTimer = std::make_unique<asio::steady_timer>(io);
    noticeTimer->expires_after(std::chrono::milliseconds(250));
    noticeTimer->async_wait([this](const asio::error_code& ec) {
      if (ec) return;  // stopped
      auto notices = UserTable(options.userTable).takeGroupNotices(
          [this](int32_t owner) { return sessionOf(owner) != nullptr; });
      for (const auto& [owner, group] : notices) {
        ZLOGI(kTag) << "group " << group << " deleted: notice to " << owner;
        deliver(owner, "890/0/" + hx(uint32_t(group)) + "/0", false, 0);
      }
      watchGroupNotices();
    });
  }

  std::shared_ptr<Session> sessionOf(int32_t idx) {
    auto it = sessions.find(idx);
    return it == sessions.end() ? nullptr : it->second;
  }

  // The members a group command's "Group_Remove" update names ("ct" {"type", "idxs"}); none for
  // any other text.
  static std::vector<int32_t> removedMembersNamedIn(const std::string& body) {
    std::vector<int32_t> out;
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("ct") || !j["ct"].is_object()) return out;
    const auto& ct = j["ct"];
    if (ct.value("type", nlohmann::json()) != "Group_Remove" || !ct.contains("idxs") || !ct["idxs"].is_string()) return out;
    std::stringstream list(ct["idxs"].get<std::string>());
    std::string item;
    while (std::getline(list, item, ',') && out.size() < 500) {
      char* end = nullptr;
      const long v = std::strtol(item.c_str(), &end, 10);
      if (end != item.c_str() && *end == '\0' && v > 0 && v <= INT32_MAX) out.push_back(int32_t(v));
    }
    return out;
  }

  // Delivers to |to| when online; otherwise keeps a 210 for the next 350 (other codes are not
  // kept: the client parts only replay messages).
  bool deliver(int32_t to, const std::string& text, bool keepWhenAbsent, int32_t from) {
    if (auto peer = sessionOf(to)) {
      send(peer, text);
      return true;
    }
    if (keepWhenAbsent) {
      std::lock_guard lock(mu);
      stored[to].push_back({from, text});
    }
    return false;
  }

  // With the shared SQLite file, a text for an absent user is kept in its offline table, which
  // the HTTP API lists (olm_new.php) and deletes (olm_del.php); without it, in memory for the
  // next 350.
  bool deliverMessage(int32_t to, const std::string& out, int32_t from, uint32_t now,
                      const std::string& body) {
    if (options.userTable.empty()) return deliver(to, out, true, from);
    if (deliver(to, out, false, from)) return true;
    if (!UserTable(options.userTable).storeOffline(to, from, now, body)) {
      ZLOGW(kTag) << "offline table not writable; the text for " << to << " is kept in memory";
      std::lock_guard lock(mu);
      stored[to].push_back({from, out});
    }
    return false;
  }

  // The SIP server of |idx|: the in-memory user's, else the shared table's, else the server's own
  // (Options::sipServer, possibly "").
  std::string sipServerOf(int32_t idx) {
    {
      std::lock_guard lock(mu);
      auto it = users.find(idx);
      if (it != users.end() && !it->second.sipServer.empty()) return it->second.sipServer;
    }
    if (!options.userTable.empty()) {
      if (auto stored = UserTable(options.userTable).sipServer(idx); stored && !stored->empty()) return *stored;
    }
    return options.sipServer;
  }

  // Users of the in-memory table, the service accounts (2 support, 4 news), online users and,
  // with the shared file, its users. An unreadable file counts as knowing the user: a text is
  // then kept rather than refused.
  bool userExists(int32_t idx) {
    if (idx == 2 || idx == 4 || sessionOf(idx)) return true;
    {
      std::lock_guard lock(mu);
      if (users.count(idx)) return true;
    }
    if (options.userTable.empty()) return false;
    return UserTable(options.userTable).hasUser(idx).value_or(true);
  }

  // A relayed text must fit one frame the client can read. One that does not is neither cut nor
  // dropped silently: it is logged and the sender gets "298/<code>/<peer>/<row id>/<length>"
  // (all hexadecimal but the code), which clients that do not know it ignore.
  bool relayFits(const std::shared_ptr<Session>& s, int code, int32_t peer, uint32_t rowId,
                 const std::string& out) {
    if (out.size() <= kMaxSentText) return true;
    ZLOGW(kTag) << "relayed " << code << " of " << out.size() << " bytes does not fit a frame; refused";
    send(s, "298/" + std::to_string(code) + "/" + hx(uint32_t(peer)) + "/" + hx(rowId) + "/" +
                hx(uint32_t(out.size())));
    return false;
  }

  void handle(const std::shared_ptr<Session>& s, const std::string& text) {
    if (s->loginPending) {
      s->held.push_back(text);
      return;
    }
    {
      std::lock_guard lock(mu);
      received.push_back(text);
    }
    std::string rest;
    auto f = headFields(text, 1, nullptr);
    int code = std::atoi(f[0].c_str());
    if (silent) {
      if (code == 300) close(s);
      return;
    }
    if (options.debugTexts) {
      ZLOGI(kTag) << "recv " << text;  // asked for: every text as received
    } else {
      ZLOGD(kTag) << "recv code " << code << " length " << text.size();
    }
    if (code == 100 || code == 101) {
      login(s, text, code);
      return;
    }
    if (!s->idx) {
      ZLOGW(kTag) << "code " << code << " before login; dropped";
      return;
    }
    const int32_t me = s->idx;
    const uint32_t now = nowSeconds();
    switch (code) {
      case 200:
      case 280:
      case 290: {
        auto h = headFields(text, 3, &rest);
        if (h.size() < 3 || int32_t(fromHex(h[1])) != me) {
          ZLOGW(kTag) << "malformed or foreign " << code << "; dropped";
          return;
        }
        int32_t peer = int32_t(fromHex(h[2]));
        // The server marks the start of the message with "<Z>" behind its own header.
        std::string out = "210/" + hx(uint32_t(me)) + "/" + hx(now) + "/<Z>" + rest;
        if (!relayFits(s, code, peer, rowIdOf(rest), out)) return;
        // A text for a user number nobody has is neither kept nor acknowledged: without a 230 or
        // 240 the sender's pending sender tries it once more and then marks it failed.
        if (!userExists(peer)) {
          ZLOGI(kTag) << code << " for unknown user " << peer << " not kept and not acknowledged";
          return;
        }
        if (!deliverMessage(peer, out, me, now, rest)) {
          std::string platform;
          {
            std::lock_guard lock(mu);
            auto it = platformOf.find(peer);
            platform = it == platformOf.end() ? "i" : it->second;
          }
          send(s, "240/" + platform + "/" + hx(rowIdOf(rest)) + "/" + hx(now));
        }
        return;
      }
      case 220: {
        auto h = headFields(text, 4, nullptr);
        if (h.size() < 4) return;
        {
          std::lock_guard lock(mu);
          auto it = swallow230.find(int32_t(fromHex(h[1])));
          if (it != swallow230.end() && it->second > 0) {
            --it->second;
            ZLOGI(kTag) << "230 to " << it->first << " swallowed (test control)";
            return;
          }
        }
        deliver(int32_t(fromHex(h[1])), "230/" + hx(uint32_t(me)) + "/" + h[3] + "/" + hx(now),
                false, me);
        return;
      }
      case 300:
        ZLOGI(kTag) << "user " << me << " logged out";
        close(s);
        return;
      case 350: {
        std::vector<Stored> mine;
        {
          std::lock_guard lock(mu);
          mine.swap(stored[me]);
        }
        for (const auto& m : mine) send(s, m.text);
        return;
      }
      case 450: {
        auto h = headFields(text, 2, &rest);
        std::string digits;
        std::stringstream ids(rest);
        std::string id;
        while (std::getline(ids, id, '&')) {
          if (!id.empty()) digits += sessionOf(int32_t(fromHex(id))) ? '1' : '0';
        }
        send(s, "460/" + digits);
        return;
      }
      case 150: {
        // The peer's SIP server for the caller's INVITE.
        auto h = headFields(text, 3, nullptr);
        if (h.size() < 3) return;
        send(s, "160/" + sipServerOf(int32_t(fromHex(h[2]))));
        return;
      }
      case 700: {
        auto h = headFields(text, 3, nullptr);
        if (h.size() < 3) return;
        int32_t peer = int32_t(fromHex(h[2]));
        // An absent callee is reported as offline (790) so the caller can push.
        if (!deliver(peer, "710/" + hx(uint32_t(me)) + "/" + hx(uint32_t(peer)), false, me)) {
          send(s, "790/" + hx(uint32_t(peer)));
        }
        return;
      }
      case 720:
      case 740:
      case 770: {
        auto h = headFields(text, 3, nullptr);
        if (h.size() < 3) return;
        // 720 names the caller first; 740 and 770 name the sender first.
        int32_t peer = int32_t(fromHex(code == 720 ? h[1] : h[2]));
        int reply = code == 720 ? 730 : code == 740 ? 750 : 780;
        deliver(peer, std::to_string(reply) + "/" + hx(uint32_t(me)), false, me);
        return;
      }
      case 800: {
        auto h = headFields(text, 4, &rest);
        if (h.size() < 4) return;
        int32_t peer = int32_t(fromHex(h[2]));
        std::string out = "810/" + hx(uint32_t(me)) + "/" + hx(uint32_t(peer)) + "/" + h[3] + "/" +
                          hx(now) + "/" + rest;
        if (!relayFits(s, code, peer, fromHex(h[3]), out)) return;
        deliver(peer, out, false, me);
        return;
      }
      case 820: {
        auto h = headFields(text, 4, nullptr);
        if (h.size() < 4) return;
        int32_t sender = int32_t(fromHex(h[1]));
        deliver(sender, "830/" + hx(uint32_t(me)) + "/" + h[1] + "/" + h[3] + "/" + hx(now),
                false, me);
        return;
      }
      case 850: {
        auto h = headFields(text, 4, &rest);
        if (h.size() < 4) return;
        int32_t group = int32_t(fromHex(h[2]));
        std::vector<int32_t> members;
        bool known = false;
        {
          std::lock_guard lock(mu);
          auto it = groups.find(group);
          if (it != groups.end()) {
            members = it->second;
            known = true;
          }
        }
        // Groups made through the HTTP API live in the shared file.
        if (!known && !options.userTable.empty()) {
          if (auto stored = UserTable(options.userTable).groupMembers(group)) members = std::move(*stored);
        }
        std::string out = "860/" + hx(uint32_t(me)) + "/0/" + h[2] + "/" + h[3] + "/" + hx(now) + "/" + rest;
        if (!relayFits(s, code, group, fromHex(h[3]), out)) return;
        for (int32_t m : members) {
          if (m == me) continue;
          deliver(m, out, false, me);
        }
        // A removal reaches the members it names too, though the API may have dropped them from
        // the group already: their programs then ask for the group and find themselves out of it.
        if (std::find(members.begin(), members.end(), me) != members.end()) {
          for (int32_t m : removedMembersNamedIn(rest)) {
            if (m == me || std::find(members.begin(), members.end(), m) != members.end()) continue;
            deliver(m, out, false, me);
          }
        }
        return;
      }
      case 870: {
        auto h = headFields(text, 5, nullptr);
        if (h.size() < 5) return;
        deliver(int32_t(fromHex(h[1])),
                "880/" + hx(uint32_t(me)) + "/" + h[3] + "/" + h[4] + "/" + hx(now), false, me);
        return;
      }
      default:
        ZLOGW(kTag) << "unknown code " << code << "; dropped";
        return;
    }
  }

  void login(const std::shared_ptr<Session>& s, const std::string& text, int code) {
    auto h = headFields(text, 5, nullptr);
    if (h.size() < 3) {
      send(s, "999");
      return;
    }
    std::optional<User> user;
    bool known = false;  // the user is in the in-memory table (its password decides alone)
    {
      std::lock_guard lock(mu);
      if (code == 101) {
        auto it = users.find(int32_t(fromHex(h[1])));
        if (it != users.end()) user = it->second;
      } else {
        for (const auto& [idx, u] : users) {
          if (u.name == h[1]) user = u;
        }
      }
      known = user.has_value();
      if (user && user->password != h[2]) user.reset();
    }
    if (known || options.userTable.empty()) {
      finishLogin(s, h, user);
      return;
    }
    // Users created through the HTTP API live in the shared table. Their hash check takes a
    // while: it runs on a hashing thread, and the connection's later commands wait behind it
    // while every other connection is served.
    s->loginPending = true;
    asio::post(*hashers, [this, s, h, code, file = options.userTable, gate = options.hashGate] {
      if (gate) gate();
      UserTable table(file);
      auto idx = code == 101 ? table.checkIndex(int32_t(fromHex(h[1])), h[2]) : table.checkName(h[1], h[2]);
      std::optional<User> found;
      if (idx) found = User{*idx, code == 101 ? std::string() : h[1], std::string()};
      asio::post(io, [this, s, h, found] {
        s->loginPending = false;
        if (!s->closed) finishLogin(s, h, found);
        while (!s->held.empty() && !s->loginPending && !s->closed) {
          std::string next = std::move(s->held.front());
          s->held.pop_front();
          handle(s, next);
        }
      });
    });
  }

  void finishLogin(const std::shared_ptr<Session>& s, const std::vector<std::string>& h,
                   const std::optional<User>& user) {
    if (!user) {
      ZLOGI(kTag) << "login refused";
      send(s, "999");
      return;
    }
    bool hasStored = false;
    {
      std::lock_guard lock(mu);
      platformOf[user->idx] = h.size() > 4 ? h[4] : "i";
      hasStored = !stored[user->idx].empty();
      online.insert(user->idx);
    }
    // A connection that logs in as another user gives up its first identity: that user is
    // offline from now on and his messages are kept for his next 350.
    if (s->idx && s->idx != user->idx) {
      auto it = sessions.find(s->idx);
      if (it != sessions.end() && it->second == s) {
        sessions.erase(it);
        std::lock_guard lock(mu);
        online.erase(s->idx);
      }
      ZLOGI(kTag) << "user " << s->idx << " left by a login as another user";
    }
    // A second login of the same user replaces the first connection.
    if (auto old = sessionOf(user->idx); old && old != s) {
      old->idx = 0;
      close(old);
    }
    s->idx = user->idx;
    sessions[user->idx] = s;
    ZLOGI(kTag) << "user " << user->idx << " logged in";
    std::string sip = sipServerOf(user->idx);
    if (sip.empty()) sip = "sip:" + hx(uint32_t(user->idx)) + "@" + options.stunHost;
    send(s, "110/" + hx(uint32_t(user->idx)) + ",0," + sip + "," + (hasStored ? "1" : "0") + "," +
                reversedHex(options.httpHost) + "," + reversedHex(options.stunHost) + "," +
                hx(nowSeconds()));
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

void Server::addUser(User user) {
  std::lock_guard lock(impl_->mu);
  impl_->users[user.idx] = std::move(user);
}

void Server::addGroup(int32_t groupId, std::vector<int32_t> members) {
  std::lock_guard lock(impl_->mu);
  impl_->groups[groupId] = std::move(members);
}

bool Server::loadUsers(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    User u;
    if (s >> u.idx >> u.name >> u.password) addUser(u);
  }
  return true;
}

bool Server::start() {
  if (impl_->thread.joinable()) return true;
  asio::error_code ec;
  auto address = asio::ip::make_address(impl_->options.bindAddress, ec);
  if (ec) return false;
  impl_->io.restart();
  impl_->acceptor = std::make_unique<asio::ip::tcp::acceptor>(impl_->io);
  asio::ip::tcp::endpoint ep(address, port_.load() ? port_.load() : impl_->options.port);
  impl_->acceptor->open(ep.protocol(), ec);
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
  impl_->accept();
  impl_->watchGroupNotices();
  impl_->thread = std::thread([this] {
    auto guard = asio::make_work_guard(impl_->io);
    impl_->io.run();
  });
  ZLOGI(kTag) << "listening on " << impl_->options.bindAddress << ":" << port_.load();
  return true;
}

void Server::stop() {
  if (!impl_->thread.joinable()) return;
  asio::post(impl_->io, [this] {
    asio::error_code ec;
    impl_->acceptor->close(ec);
    if (impl_->noticeTimer) impl_->noticeTimer->cancel();
    auto all = impl_->all;
    for (const auto& s : all) impl_->close(s);
    impl_->sessions.clear();
    impl_->io.stop();
  });
  impl_->thread.join();
  impl_->acceptor.reset();
  std::lock_guard lock(impl_->mu);
  impl_->online.clear();
}

void Server::setSilent(bool silent) { impl_->silent = silent; }

void Server::swallowNext230To(int32_t idx, int count) {
  std::lock_guard lock(impl_->mu);
  impl_->swallow230[idx] += count;
}

bool Server::isOnline(int32_t idx) const {
  std::lock_guard lock(impl_->mu);
  return impl_->online.count(idx) != 0;
}

bool Server::sendTo(int32_t idx, const std::string& text) {
  if (!isOnline(idx)) return false;
  asio::post(impl_->io, [this, idx, text] {
    if (auto s = impl_->sessionOf(idx)) impl_->send(s, text);
  });
  return true;
}

bool Server::sendRawTo(int32_t idx, const std::string& bytes) {
  if (!isOnline(idx)) return false;
  asio::post(impl_->io, [this, idx, bytes] {
    if (auto s = impl_->sessionOf(idx)) impl_->sendRaw(s, bytes);
  });
  return true;
}

std::vector<std::string> Server::received() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

size_t Server::storedFor(int32_t idx) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->stored.find(idx);
  return it == impl_->stored.end() ? 0 : it->second.size();
}

}  // namespace signal_server
