// The walkie-talkie client. Frames are walked out of a reassembly buffer with strict bounds;
// every write goes through one queue per connection, so frames from the loop thread and from the
// encoder thread never interleave; the connect runs on the loop and never blocks it.
#include "voice/dq_rwt_socket.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <cstdio>

#include "platform/config.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "store/users.h"
#include "utils/network_state.h"
#include "utils/ns_strings.h"
#include "voice/dq_audio_16k.h"
#include "voice/dq_audio_msg.h"
#include "voice/dq_wt_view.h"
#include "voice/studio_board.h"

namespace {

constexpr const char* kTag = "DQRWTSocket";

// Guards the installed settings, configuration and hooks as well as the shared client pointer.
std::mutex gRwtMu;
// Borrowed from install(): the settings must outlive the client built on them.
ChannelSettings* gRwtSettings = nullptr;
RWTConfig gRwtConfig;
DQRWTSocketHooks gRwtHooks;
DQRWTSocket*& rwtShared() {
  static DQRWTSocket* shared = nullptr;
  return shared;
}

// A host the connection can be opened to: a name or address without spaces or URL delimiters.
bool hostUsable(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (unsigned char c : host) {
    // Refuses control characters, spaces, DEL and non-ASCII bytes along with the delimiters. A
    // colon passes, so a numeric IPv6 address is accepted.
    if (c <= ' ' || c == '/' || c == '?' || c == '#' || c == '@' || c >= 0x7f) return false;
  }
  return true;
}

bool oneOf(const std::string& code, std::initializer_list<const char*> codes) {
  for (const char* c : codes)
    if (code == c) return true;
  return false;
}

}  // namespace

RWTConfig rwtConfigFromPlatform() {
  auto config = platform::Config::current();
  const auto k = config->channelKeyWords();
  RWTConfig c;
  c.keyWords = {k.k0, k.k1, k.k3};
  c.generalHost = config->walkieTalkieHost();
  c.asiaHost = config->walkieTalkieHostAsia();
  c.europeHost = config->walkieTalkieHostEurope();
  return c;
}

// The walker takes its key words from config_, since the parameter has been moved from by then;
// this relies on config_ being declared before walker_. Hooks the caller left empty get the
// application's defaults, so a caller may replace just some of them.
DQRWTSocket::DQRWTSocket(platform::RunLoop& loop, ChannelSettings& settings, RWTConfig config,
                         DQRWTSocketHooks hooks)
    : loop_(loop), settings_(settings), config_(std::move(config)), hooks_(std::move(hooks)),
      walker_(config_.keyWords) {
  if (!hooks_.internetAvailable) hooks_.internetAvailable = [] { return DQNetInfo::InternetAvailable(); };
  if (!hooks_.netType) hooks_.netType = [] { return DQNetInfo::GetNetType(); };
  if (!hooks_.clipRecording) hooks_.clipRecording = [] { return DQAudioMsg::instance()->IsRecording(); };
  if (!hooks_.livePlaying) hooks_.livePlaying = [] { return DQAudio16K::instance()->IsPlaying(); };
  if (!hooks_.directStream) hooks_.directStream = [](int32_t sender) { DQWTTalkView::streamArrived(sender); };
  if (!hooks_.channelStream) hooks_.channelStream = [] { StudioBoard::streamArrived(); };
  if (!hooks_.walkieScreenOpen) {
    hooks_.walkieScreenOpen = [] { return DQWTTalkView::instance() != nullptr || StudioBoard::instance() != nullptr; };
  }
  if (!hooks_.livePacket) {
    hooks_.livePacket = [](std::vector<uint8_t> p) { DQAudio16K::instance()->addLivePacket(std::move(p)); };
  }
  if (!hooks_.rwtstatusOf) {
    hooks_.rwtstatusOf = [](int32_t idx) -> std::optional<int> {
      auto u = AllUsers::getUser(idx);
      if (!u) return std::nullopt;
      return int(u->rwtstatus());
    };
  }
  if (!hooks_.setRwtstatus) {
    hooks_.setRwtstatus = [](int32_t idx, int status) {
      if (auto u = AllUsers::getUser(idx)) u->setRwtstatus(status);
    };
  }
}

DQRWTSocket::~DQRWTSocket() {
  for (auto* t : {&connectTimer_, &healthTimer_, &reconnectTimer_})
    if (*t) (*t)->cancel();
  std::lock_guard lock(mu_);
  if (conn_) {
    asio::error_code ec;
    conn_->resolver.cancel();
    conn_->socket.close(ec);
  }
}

// The first call fixes the settings, configuration and hooks. An install() after that affects only
// a client created after resetForTesting(). Without an install, an in-memory settings store stands
// in.
DQRWTSocket& DQRWTSocket::getTCPScoket() {
  std::lock_guard lock(gRwtMu);
  auto*& shared = rwtShared();
  if (!shared) {
    static MemoryChannelSettings fallback;
    shared = new DQRWTSocket(platform::RunLoop::main(), gRwtSettings ? *gRwtSettings : fallback, gRwtConfig,
                             gRwtHooks);
  }
  return *shared;
}

// Tells whether the shared client object exists, not whether its connection is open; isLogged()
// reports an accepted login.
bool DQRWTSocket::isRWTConnected() {
  std::lock_guard lock(gRwtMu);
  return rwtShared() != nullptr;
}

void DQRWTSocket::install(ChannelSettings& settings, RWTConfig config, DQRWTSocketHooks hooks) {
  std::lock_guard lock(gRwtMu);
  gRwtSettings = &settings;
  gRwtConfig = std::move(config);
  gRwtHooks = std::move(hooks);
}

void DQRWTSocket::resetForTesting() {
  // Declared before the lock, so it is destroyed after it: the client's destructor runs with
  // gRwtMu already released.
  std::unique_ptr<DQRWTSocket> old;
  std::lock_guard lock(gRwtMu);
  old.reset(std::exchange(rwtShared(), nullptr));
}

// ---------------------------------------------------------------------------------------------
// Login and connection

bool DQRWTSocket::login() {
  // The connect state, timers and walker belong to the loop thread, so a call from elsewhere is
  // posted there.
  if (loop_.isLoopThread()) {
    logInOnMainThread();
  } else {
    post([this] { logInOnMainThread(); });
  }
  return true;
}

// The language decides first: "ja" gives the Asian host and "fr" the European one, and in both
// cases a stored "RWTServerIP" is not consulted. Other languages, such as "en", use that setting
// or else the general host.
std::string DQRWTSocket::serverHost() {
  const std::string lang = settings_.readStringWithDefault("StudioLanguage", "en");
  if (oneOf(lang, {"zh", "ja", "ko", "my"})) return config_.asiaHost;
  if (oneOf(lang, {"fr", "it", "de", "nl", "ru", "tr", "da", "ro"})) return config_.europeHost;
  return settings_.readStringWithDefault("RWTServerIP", config_.generalHost);
}

void DQRWTSocket::logInOnMainThread() {
  if (!hooks_.internetAvailable() || logged_ || logging_) return;
  // Blocks a second attempt while this one runs. It is cleared by an accepted login, a failed
  // connect, a disconnect or the address check below; a path that left it set would block later
  // logins.
  logging_ = true;
  const std::string host = serverHost();
  const int64_t port = settings_.readIntWithDefault("RWTServerPort", config_.defaultPort);
  ZLOGI(kTag) << "connecting to the walkie-talkie server " << host << ":" << port;
  // The port is still 64 bits wide here, so a stored 70000 is refused instead of being narrowed
  // into some other port.
  if (!hostUsable(host) || port < 1 || port > 65535) {
    ZLOGE(kTag) << "walkie-talkie server address is not usable";
    logging_ = false;
    return;
  }
  connectTo(host, int(port));
}

void DQRWTSocket::connectTo(const std::string& host, int port) {
  // Each attempt gets its own Connection, and its callbacks compare theirs with conn_ to find out
  // whether they are still current. The shared pointer they capture also keeps the socket and read
  // buffer alive.
  auto c = std::make_shared<Connection>(loop_.context());
  {
    std::lock_guard lock(mu_);
    conn_ = c;
  }
  // Bytes left from an earlier connection would otherwise be read as the start of this one's first
  // frame.
  walker_.reset();
  if (connectTimer_) connectTimer_->cancel();
  // One timer covers the resolve and the connect together: 31 polls of 0.5 s make 15.5 s.
  connectTimer_ = loop_.postAfter(kConnectPoll * kConnectPolls, liveness_.wrap([this, c] {
    if (!c->open) connectFailed(c, "not open after " + std::to_string(kConnectPolls) + " polls");
  }));
  c->resolver.async_resolve(
      host, std::to_string(port),
      liveness_.wrap([this, c](const asio::error_code& ec, asio::ip::tcp::resolver::results_type results) {
        if (ec) {
          connectFailed(c, "resolve: " + ec.message());
          return;
        }
        asio::async_connect(c->socket, results,
                            liveness_.wrap([this, c](const asio::error_code& ec2, const asio::ip::tcp::endpoint&) {
                              if (ec2) {
                                connectFailed(c, ec2.message());
                              } else {
                                connected(c);
                              }
                            }));
      }));
}

void DQRWTSocket::connectFailed(const ConnectionPtr& c, const std::string& why) {
  {
    std::lock_guard lock(mu_);
    // The first failure wins. After a timeout closes the socket, the aborted connect reports here
    // too, but conn_ no longer matches and the second report is dropped.
    if (c != conn_) return;
    conn_.reset();
  }
  ZLOGE(kTag) << "cannot connect to the walkie-talkie server: " << why;
  closeConnection(c);
  logging_ = false;
  // A connection taken up again after a drop keeps trying while its screen is open.
  if (loginTryCount_ > 0) streamLost("connect failed");
}

void DQRWTSocket::connected(const ConnectionPtr& c) {
  {
    std::lock_guard lock(mu_);
    if (c != conn_) return;
  }
  if (connectTimer_) connectTimer_->cancel();
  // Must be set before the login is queued, because drain() sends nothing on a connection that is
  // not open.
  c->open = true;
  // True from here until disconnect(), so it marks an established connection rather than an
  // attempt. The login itself counts as accepted only when reply 110 arrives.
  bConnecting_ = true;
  myIDX_ = int32_t(settings_.readIntWithDefault("myIDX", 0));
  const std::string password = settings_.readStringWithDefault("myPassword", "");
  // The password is never logged.
  enqueue(rwt::buildCommandFrame("101/" + nsstr::hex32(myIDX_.load()) + "/" + password + "/" +
                                     std::to_string(hooks_.netType()) + "/i/390",
                                 config_.keyWords),
          false);
  startRead(c);
}

void DQRWTSocket::startRead(const ConnectionPtr& c) {
  c->socket.async_read_some(asio::buffer(c->buf), liveness_.wrap([this, c](const asio::error_code& ec, size_t n) {
    {
      std::lock_guard lock(mu_);
      // A read that completes after a disconnect or a new attempt must not feed the walker, which
      // by then serves another connection.
      if (c != conn_) return;
    }
    if (ec) {
      // The end of the stream is an error like any other: the server is gone.
      streamLost(ec == asio::error::eof ? "end of stream" : ec.message());
      return;
    }
    walker_.append(c->buf.data(), n);
    walk(c);
    std::lock_guard lock(mu_);
    // Handling the frames may have disconnected the client, hence the second check. Starting the
    // read under mu_ cannot deadlock: asio does not run a completion handler from inside the call
    // that starts the operation.
    if (c == conn_) startRead(c);
  }));
}

void DQRWTSocket::walk(const ConnectionPtr& c) {
  walker_.walk([this](const rwt::AudioFrame& f) { parseRaw(f); },
               [this](std::string_view text) { parseSignal(text); });
  bool more;
  {
    std::lock_guard lock(mu_);
    more = c == conn_ && walker_.hasWholeFrame();
  }
  // A burst beyond one walk's limit is walked on the next turn of the loop.
  if (more) post([this, c] {
    std::unique_lock lock(mu_);
    if (c != conn_) return;
    // walk() and the handlers it calls lock mu_ themselves.
    lock.unlock();
    walk(c);
  });
}

void DQRWTSocket::streamLost(const std::string& why) {
  ZLOGW(kTag) << "walkie-talkie connection lost: " << why;
  // disconnect() clears the delegate, yet the retried login needs it for loginFinished(), so it is
  // put back when a walkie-talkie screen is still open.
  FinishConnectDelegate* keep = delegate_.load();
  disconnect();
  if (!(hooks_.walkieScreenOpen && hooks_.walkieScreenOpen())) return;
  delegate_.store(keep);
  // Only an accepted login resets the count. Starting from 0, three losses in a row raise it to 1,
  // 2 and 3 and schedule a retry each time; the fourth finds 3 and gives up.
  if (loginTryCount_ >= kReconnectTries) {
    ZLOGW(kTag) << "Server Die";
    return;
  }
  ++loginTryCount_;
  // Set after disconnect(), which cancels this timer. The count is already above 0, so a retry
  // that cannot connect comes back here through connectFailed().
  reconnectTimer_ = loop_.postAfter(kReconnectDelay, liveness_.wrap([this] { reconnect(); }));
}

void DQRWTSocket::disconnect() {
  if (!loop_.isLoopThread()) {
    post([this] { disconnect(); });
    return;
  }
  bConnecting_ = false;
  // The exchange lets the logout go out once and only after an accepted login. It must precede the
  // removal of conn_ below, because writeSignal() writes to conn_.
  if (logged_.exchange(false)) writeSignal("300/" + nsstr::hex32(myIDX_.load()));
  logging_ = false;
  obj450_ = 0;
  chFlag_ = 0;
  for (auto* t : {&connectTimer_, &healthTimer_, &reconnectTimer_}) {
    if (*t) (*t)->cancel();
    t->reset();
  }
  ConnectionPtr c;
  {
    std::lock_guard lock(mu_);
    // From here on, pending callbacks of this connection see themselves as outdated and do not
    // trigger a reconnect.
    c = std::exchange(conn_, nullptr);
  }
  walker_.reset();
  if (c) {
    c->closing = true;
    c->resolver.cancel();
    // What is queued (the logout) goes out first; the connection closes behind it.
    if (c->open) {
      // If a write is already running, this returns at once and that write's completion carries on
      // with the queue, closing the socket when it is empty.
      drain(c);
    } else {
      closeConnection(c);
    }
  }
  delegate_.store(nullptr);
  ZLOGI(kTag) << "walkie-talkie client disconnected";
}

void DQRWTSocket::closeConnection(const ConnectionPtr& c) {
  // Errors are collected and ignored, so closing a socket that is already closed does no harm.
  asio::error_code ec;
  c->open = false;
  c->resolver.cancel();
  c->socket.shutdown(asio::socket_base::shutdown_both, ec);
  c->socket.close(ec);
}

// ---------------------------------------------------------------------------------------------
// Writing

void DQRWTSocket::enqueue(std::vector<uint8_t> frame, bool audio) {
  if (frame.empty()) return;
  ConnectionPtr c;
  {
    std::lock_guard lock(mu_);
    // The frame goes to whichever connection is current now; without one it is dropped silently.
    c = conn_;
    if (!c) return;
    if (audio) {
      // Counts payload frames before the flag byte is added. With 65000 bytes waiting, a 600-byte
      // frame would make 65600, above the limit of 65536, and is dropped; a 500-byte one still
      // fits.
      if (c->queuedAudio + frame.size() > kMaxQueuedAudio) {
        ZLOGW(kTag) << "audio frame dropped: the connection is behind";
        return;
      }
      c->queuedAudio += frame.size();
    }
    // The audio flag travels as a leading byte of the queued copy.
    frame.insert(frame.begin(), uint8_t(audio));
    c->outbox.push_back(std::move(frame));
  }
  // The writing, open and closing flags belong to the loop thread, so other threads leave the
  // sending to it.
  if (loop_.isLoopThread()) {
    drain(c);
  } else {
    post([this, c] { drain(c); });
  }
}

void DQRWTSocket::drain(const ConnectionPtr& c) {
  // One write runs at a time, which keeps frames whole and in queue order. Its completion calls
  // drain() again for the next one.
  if (c->writing || !c->open) return;
  const std::vector<uint8_t>* front = nullptr;
  {
    std::lock_guard lock(mu_);
    // The pointer stays valid after the lock is released: push_back on a deque does not move
    // existing elements, and the front is popped only by the completion of this write.
    if (!c->outbox.empty()) front = &c->outbox.front();
  }
  if (!front) {
    if (c->closing) closeConnection(c);
    return;
  }
  c->writing = true;
  // Skips the leading flag byte, which is not part of the frame.
  asio::async_write(c->socket, asio::buffer(front->data() + 1, front->size() - 1),
                    liveness_.wrap([this, c](const asio::error_code& ec, size_t) {
                      c->writing = false;
                      {
                        std::lock_guard lock(mu_);
                        if (!c->outbox.empty()) {
                          // Takes off the flag byte again, so the amount matches what enqueue()
                          // added.
                          if (c->outbox.front()[0]) c->queuedAudio -= c->outbox.front().size() - 1;
                          c->outbox.pop_front();
                        }
                      }
                      if (ec) {
                        bool current;
                        {
                          std::lock_guard lock(mu_);
                          current = c == conn_;
                        }
                        // A failed write on the current connection counts as a loss and may lead
                        // to a reconnect. On one already given up, for example while its logout
                        // was going out, the socket is just closed.
                        if (current) {
                          streamLost("write: " + ec.message());
                        } else {
                          closeConnection(c);
                        }
                        return;
                      }
                      drain(c);
                    }));
}

// True means the command was handed to the queue, not that it was sent. The check has its own
// block because enqueue() locks mu_ again.
bool DQRWTSocket::writeSignal(const std::string& text, bool evenIfNotOpen) {
  {
    std::lock_guard lock(mu_);
    if (!conn_ || (!conn_->open && !evenIfNotOpen)) {
      ZLOGI(kTag) << "command dropped: the connection is not open";
      return false;
    }
  }
  enqueue(rwt::buildCommandFrame(text, config_.keyWords), false);
  return true;
}

void DQRWTSocket::sendRWT(const uint8_t* payload, int32_t seq, int32_t receiver, int32_t length) {
  // The sign is checked before the cast to size_t, where a negative length would turn huge. A null
  // payload is accepted only with length 0.
  if (length < 0 || size_t(length) + rwt::kAudioHeader > rwt::kMaxAudioFrame || (!payload && length)) return;
  enqueue(rwt::buildAudioFrame(std::span<const uint8_t>(payload, size_t(length)), myIDX_.load(), receiver,
                               chFlag_.load(), seq),
          true);
}

// ---------------------------------------------------------------------------------------------
// Commands

void DQRWTSocket::queryOnlineStatus(int32_t idx) {
  if (logged_) {
    {
      std::lock_guard lock(mu_);
      // Presence digits are matched to this list by position, so it is reduced to the one friend
      // asked about last.
      friendList_.clear();
      friendList_.push_back(idx);
    }
    // Cleared before the query goes out, so that an earlier answer does not satisfy the new health
    // check.
    obj450_ = 0;
    writeSignal("450/" + nsstr::hex32(myIDX_.load()) + "/" + nsstr::hex32(idx));
    if (loop_.isLoopThread()) {
      checkIfHealthy();
    } else {
      post([this] { checkIfHealthy(); });
    }
  } else if (!logging_) {
    // Starts a login but does not keep the query; the caller has to ask again once logged in.
    login();
  }
}

bool DQRWTSocket::isUserOnline(int32_t idx) const {
  auto status = hooks_.rwtstatusOf(idx);
  // A user who is not known counts as offline, like one with status 0.
  return status && *status > 0;
}

void DQRWTSocket::switchChannel(int channel, const std::string& lang) {
  if (!logged_) {
    // The wanted channel is not remembered: it has to be requested again after the login, for
    // instance from loginFinished().
    login();
    return;
  }
  const uint32_t word = rwt::composeChannel(channel, lang);
  if (word == chFlag_) return;
  auto join = [this, word] {
    chFlag_ = word;
    writeSignal("400/" + nsstr::hex32(myIDX_.load()) + "/" + nsstr::hex32(word));
  };
  if (chFlag_ == 0) {
    join();
    return;
  }
  writeSignal("420/" + nsstr::hex32(myIDX_.load()) + "/" + nsstr::hex32(chFlag_.load()));
  chFlag_ = 0;
  // The server takes the leave before the join: the join goes 0.25 s later, unless the client
  // was disconnected or moved on meanwhile.
  loop_.postAfter(kChannelSwitchPause, liveness_.wrap([this, join] {
    // With a switch from A to B and then to C within the pause, C finds chFlag_ at 0 and joins at
    // once. The delayed join for B then sees a nonzero flag and is dropped.
    if (logged_ && chFlag_ == 0) join();
  }));
}

void DQRWTSocket::leaveChannel() {
  if (chFlag_ != 0) writeSignal("420/" + nsstr::hex32(myIDX_.load()) + "/" + nsstr::hex32(chFlag_.load()));
  chFlag_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Reading

void DQRWTSocket::parseSignal(std::string_view text) {
  int code = 0;
  size_t i = 0;
  // Reads at most six digits, so the sum cannot overflow an int. "460/3" gives code 460 and rest
  // "3"; a text without a slash after the digits has an empty rest.
  for (; i < text.size() && i < 6 && text[i] >= '0' && text[i] <= '9'; ++i) code = code * 10 + (text[i] - '0');
  const std::string_view rest = i < text.size() && text[i] == '/' ? text.substr(i + 1) : std::string_view();
  // Only the code and the length: replies are never logged whole.
  ZLOGD(kTag) << "reply " << code << " length " << text.size();
  switch (code) {
    case 110:
      logged_ = true;
      logging_ = false;
      loginTryCount_ = 0;
      // The delegate is looked up when the timer fires, not now, so one cleared by a disconnect in
      // the meantime is not called.
      loop_.postAfter(kLoginFinishedDelay, liveness_.wrap([this] {
        if (auto* d = delegate_.load()) d->loginFinished();
      }));
      return;
    case 410: {
      int count = 0;
      size_t j = 0;
      for (; j < rest.size() && j < 9 && rest[j] >= '0' && rest[j] <= '9'; ++j) count = count * 10 + (rest[j] - '0');
      // A missing, zero or unreadable number is reported as 1: "410/7" posts 7, while "410/" and
      // "410/0" post 1. Nine digits at most keep the value within an int.
      if (j == 0 || count < 2) count = 1;
      platform::NotificationCenter::defaultCenter().post("refreshRoomMemberCount", nullptr, count);
      return;
    }
    case 460:
      // This is the sign checkIfHealthy() polls for.
      obj450_ = 1;
      statusBack460(rest);
      return;
    case 999:
      // A refused login would otherwise hold the client in "logging" until some disconnect.
      ZLOGW(kTag) << "walkie-talkie login refused";
      disconnect();
      return;
    default:
      return;
  }
}

// Each digit is the state of the next friend in the list. After a query for one friend, "3" sets
// state 3, and in "31" the second digit finds the list empty and is ignored. The lock is released
// before the hook runs.
void DQRWTSocket::statusBack460(std::string_view digits) {
  for (char d : digits) {
    if (d < '0' || d > '9') return;
    int32_t idx;
    {
      std::lock_guard lock(mu_);
      if (friendList_.empty()) return;
      idx = friendList_.front();
      friendList_.pop_front();
    }
    hooks_.setRwtstatus(idx, d - '0');
  }
}

void DQRWTSocket::parseRaw(const rwt::AudioFrame& f) {
  // Incoming audio is discarded while a clip is being recorded, before it can touch the sequence
  // or sender state.
  if (hooks_.clipRecording()) return;
  // Sequence 0 is exempt because it opens a stream and may come twice in a row. Ten consecutive
  // repeats are dropped quietly; the eleventh finds error_ at 10 and disconnects.
  if (f.seq != 0 && f.seq == lastSeq_) {
    if (error_++ >= 10) {
      ZLOGW(kTag) << "too many repeated audio frames; disconnecting";
      disconnect();
    }
    return;
  }
  lastSeq_ = f.seq;
  error_ = 0;
  // Such a sender becomes the current one even while another stream plays, so its frames pass the
  // sender checks below.
  if (f.sender <= 49) currentRecvIdx_ = f.sender;
  const bool playing = hooks_.livePlaying && hooks_.livePlaying();
  // A receiver below 1 marks a channel frame, accepted only for the joined channel; a positive one
  // marks a direct stream.
  if (f.receiver < 1) {
    if (f.channel != chFlag_) return;
    if (!playing) {
      currentRecvIdx_ = f.sender;
      // Posted, so the screen is told on a later turn of the loop, after this frame's packet has
      // been passed on below.
      post([this] {
        if (hooks_.channelStream) hooks_.channelStream();
      });
    } else if (f.sender != currentRecvIdx_) {
      return;
    }
  } else {
    // Audio arriving directly from a user shows that user is there, so the state is updated
    // without a presence query, even if the frame is then dropped.
    hooks_.setRwtstatus(f.sender, 3);
    if (playing) {
      if (f.sender != currentRecvIdx_) return;
    } else {
      currentRecvIdx_ = f.sender;
      // Only the opening frame announces a direct stream to the screen. Later frames that arrive
      // before playback starts are still passed on below.
      if (f.seq == 0) {
        const int32_t sender = f.sender;
        post([this, sender] {
          if (hooks_.directStream) hooks_.directStream(sender);
        });
      }
    }
  }
  // Also reached while nothing plays: the default hook hands the packet to DQAudio16K, which keeps
  // a limited number for the next reader.
  if (hooks_.livePacket) hooks_.livePacket(std::vector<uint8_t>(f.payload.begin(), f.payload.end()));
}

// ---------------------------------------------------------------------------------------------
// Health check

void DQRWTSocket::checkIfHealthy() {
  // A new query restarts the watch, so two timers never compete for the same answer flag.
  if (healthTimer_) healthTimer_->cancel();
  // Shared by the timer's callback across its runs, which is where the poll count lives.
  auto step = std::make_shared<int>(0);
  healthTimer_ = loop_.scheduleTimer(kHealthPoll, true, liveness_.wrap([this, step](platform::Timer& t) {
    if (!bConnecting_ || !logged_) {
      t.cancel();
      return;
    }
    // The answer is consumed and the watch ends; the connection is left as it is.
    if (obj450_ == 1) {
      obj450_ = 0;
      t.cancel();
      return;
    }
    // Polls 1 to 298 return here. The 299th, about 29.9 s after the query, treats the connection
    // as lost although the socket may still look open.
    if (++*step < kHealthPolls) return;
    t.cancel();
    ZLOGW(kTag) << "no presence answer in " << kHealthPolls << " polls";
    streamLost("no presence answer");
  }));
}
