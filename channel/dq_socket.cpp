// DQSocket: connection, stream events, login, teardown, re-login and the pending queue.
#include "channel/dq_socket.h"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/log.h"
#include "utils/network_state.h"
#include "utils/ns_strings.h"
#include "utils/string_util.h"

namespace {

constexpr const char* kTag = "DQSocket";
// Pause before an automatic new login after a teardown in the background.
constexpr auto kReloginDelay = std::chrono::seconds(3);
// How long a written login frame waits for its reply before a log-in may replace the connection.
constexpr auto kLoginReplyWait = std::chrono::seconds(10);

// Keep-alive probes find a peer that vanished without closing: first probe after 60 s idle.
// Frames are written whole, so no-delay sends each at once instead of behind the server's
// delayed ack.
void tuneConnection(asio::ip::tcp::socket& s) {
  asio::error_code ec;
  s.set_option(asio::socket_base::keep_alive(true), ec);
  s.set_option(asio::ip::tcp::no_delay(true), ec);
  int fd = s.native_handle();
  // With these values a peer that vanished from an idle connection is given up after about 60 + 3
  // * 10 = 90 seconds.
  int idle = 60, interval = 10, count = 3;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

bool usableHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    // The cast matters for bytes above 127: where char is signed, 0xC3 would compare as -61 and be
    // refused as a control character, while as unsigned it is 195 and passes.
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '?' || c == '#' || c == '@') {
      return false;
    }
  }
  return true;
}

// Guards the three installed values below and the pointer to the shared channel.
std::mutex gSharedMu;
ChannelSettings* gSharedSettings = nullptr;
std::optional<ChannelConfig> gSharedConfig;
DQSocketHooks gSharedHooks;

}  // namespace

// reader_ takes its key words from config_, since the parameter has been moved from by then. This
// needs config_ to be declared before reader_ in the class.
DQSocket::DQSocket(platform::RunLoop& loop, ChannelSettings& settings, ChannelConfig config,
                   DQSocketHooks hooks)
    : loop_(loop),
      settings_(settings),
      config_(std::move(config)),
      hooks_(std::move(hooks)),
      reader_(config_.keyWords) {}

DQSocket::~DQSocket() {
  joinAnswerThreads();
  if (ringingTimer_) ringingTimer_->cancel();
  generation_++;
  {
    std::lock_guard lock(mu_);
    directFd_ = -1;
  }
  {
    std::lock_guard lock(observerMu_);
    if (socketConnectedToken_) platform::NotificationCenter::defaultCenter().removeObserver(socketConnectedToken_);
  }
  if (socket_) {
    asio::error_code ec;
    socket_->close(ec);
  }
  if (watchTimer_) watchTimer_->cancel();
}

// Takes effect only when getTCPScoket() creates the channel; a channel that already exists keeps
// what it was built with. The settings are held by address, so they must outlive the channel.
void DQSocket::install(ChannelSettings& settings, std::optional<ChannelConfig> config,
                       DQSocketHooks hooks) {
  std::lock_guard lock(gSharedMu);
  gSharedSettings = &settings;
  gSharedConfig = std::move(config);
  gSharedHooks = std::move(hooks);
}

namespace {
// The process-wide channel; never destroyed in the program (not at exit either, where the
// notification centre it observes may already be gone), only by tests between them.
DQSocket*& sharedChannel() {
  static DQSocket* channel = nullptr;
  return channel;
}
}  // namespace

DQSocket& DQSocket::getTCPScoket() {
  std::lock_guard lock(gSharedMu);
  auto& shared = sharedChannel();
  if (!shared) {
    static MemoryChannelSettings fallback;
    // An installed configuration wins over the platform's. The lock stays held during
    // construction, so two first callers cannot create two channels.
    ChannelConfig config = gSharedConfig ? *gSharedConfig : ChannelConfig{};
    if (!gSharedConfig) {
      if (auto c = channelConfigFromPlatform()) config = *c;
    }
    shared = new DQSocket(platform::RunLoop::main(), gSharedSettings ? *gSharedSettings : fallback, config,
                          gSharedHooks);
  }
  return *shared;
}

void DQSocket::resetForTesting() {
  // The old channel is destroyed after gSharedMu is released, because old is declared outside the
  // locked block. Its destructor joins threads, and one of them waiting in getTCPScoket() would
  // otherwise never end.
  std::unique_ptr<DQSocket> old;
  {
    std::lock_guard lock(gSharedMu);
    old.reset(std::exchange(sharedChannel(), nullptr));
  }
}

void DQSocket::post(std::function<void()> fn) { loop_.post(liveness_.wrap(std::move(fn))); }

void DQSocket::pause(platform::Duration d) const {
  if (hooks_.sleep) {
    hooks_.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

// ---------------------------------------------------------------------------------------------
// Connection and login

bool DQSocket::login() {
  // The result is true on both paths, so it does not tell whether a connection was started.
  if (!settings_.readBool("Registered")) return true;
  // A log-in asked for before the connection last started, wrote its login or was dropped
  // (a server switch) is answered by that event: it runs as nothing, so queued log-ins never
  // restart the connection one after another.
  const uint64_t asked = loginGeneration_.load();
  post([this, asked] {
    // Two calls in a row may both read 7. The first to run starts connecting and raises the number
    // to 8, so the second finds 7 against 8 and ends here.
    if (asked != loginGeneration_.load()) {
      ZLOGD(kTag) << "log-in superseded";
      return;
    }
    logInOnMainThread();
  });
  return true;
}

// Runs on the loop and starts a connection only if there is a network, no login is done or under
// way, and no login frame is waiting for its answer. logging_ then stays set until finishLogin or
// a teardown clears it.
void DQSocket::logInOnMainThread() {
  bool internet = hooks_.internetAvailable ? hooks_.internetAvailable() : DQNetInfo::InternetAvailable();
  if (!internet) {
    popupErrorMsg();
    return;
  }
  if (logged_ || logging_) {
    ZLOGI(kTag) << "logInOnMainThread logged:" << logged_.load() << " logging:" << logging_.load();
    return;
  }
  // finishLogin has already cleared logging_ by the time the frame is on its way, so this test
  // alone keeps a second login from replacing the connection. With a frame sent at second 100, a
  // login at second 105 returns here, while one at second 110 connects anew.
  if (awaitingReply_ && loop_.clock().monotonic() - loginSentAt_ < kLoginReplyWait) {
    ZLOGI(kTag) << "logInOnMainThread: the login frame waits for its reply";
    return;
  }
  logging_ = true;
  ++loginGeneration_;
  std::string host = settings_.readStringWithDefault("TovoServerIP", config_.defaultHost);
  int port = int(settings_.readIntWithDefault("TovoServerPort", config_.defaultPort));
  ZLOGI(kTag) << "Connecting to TCP Server... " << host << ":" << port;
  inputOpened_ = false;
  outputOpened_ = false;
  if (!connectToServerUsingStreamPortNo(host, port)) {
    ZLOGE(kTag) << "ERROR fail connectToServerUsingStream logInOnMainThread";
    // A host that cannot be used must not block every later login.
    logging_ = false;
  }
}

bool DQSocket::connectToServerUsingStreamPortNo(const std::string& host, int port) {
  // The checks come before closeStreams, so a refused host or port leaves the present connection
  // alone. A true result only means that the attempt has started; later failures arrive through
  // streamFailed.
  if (!usableHost(host) || port < 1 || port > 65535) return false;
  if (config_.keyWords.k0 == 0 && config_.keyWords.k1 == 0 && config_.keyWords.k3 == 0) {
    ZLOGE(kTag) << "no channel key words configured";
    return false;
  }
  closeStreams();
  socket_ = std::make_shared<asio::ip::tcp::socket>(loop_.context());
  resolver_ = std::make_unique<asio::ip::tcp::resolver>(loop_.context());
  // Taken after closeStreams, which raises the number too: from 4 it goes to 5 there and to 6
  // here. The handlers below carry 6, and a teardown meanwhile makes it 7, so they return without
  // touching the newer state.
  const uint64_t gen = ++generation_;
  resolver_->async_resolve(
      host, std::to_string(port),
      liveness_.wrap([this, gen](const asio::error_code& ec,
                                 asio::ip::tcp::resolver::results_type results) {
        if (gen != generation_) return;
        if (ec) {
          streamFailed("resolve: " + ec.message(), true);
          return;
        }
        // The connect handler keeps its own reference, so the socket object lives until the
        // handler has run, even if closeStreams has reset socket_ by then.
        auto sock = socket_;
        asio::async_connect(
            *sock, results,
            liveness_.wrap([this, gen, sock](const asio::error_code& ec2,
                                             const asio::ip::tcp::endpoint&) {
              if (gen != generation_) return;
              if (ec2) {
                streamFailed(ec2.message(), true);
                return;
              }
              tuneConnection(*sock);
              {
                // Published under mu_ because writeSignal reads the descriptor under the same
                // lock, possibly on another thread.
                std::lock_guard lock(mu_);
                directFd_ = sock->native_handle();
              }
              streamOpen_ = true;
              outputHasSpace_ = true;
              inputOpened_ = true;
              outputOpened_ = true;
              ZLOGI(kTag) << "NSStreamEventOpenCompleted";
              startRead();
              post([this] { finishLogin(); });
            }));
      }));
  return true;
}

void DQSocket::finishLogin() {
  // From here awaitingReply_ holds off further logins in place of logging_. Raising the generation
  // also discards logins that were asked for while the connection was being opened.
  logging_ = false;
  ++loginGeneration_;
  awaitingReply_ = true;
  loginSentAt_ = loop_.clock().monotonic();
  // The tries are refilled as soon as a connection opens, without waiting for the login reply, so
  // they count failed connections in a row.
  reloginTriesLeft_ = 3;
  myIDX_ = int32_t(settings_.readIntWithDefault("myIDX", 0));
  std::string password = settings_.readStringWithDefault("myPassword", "");
  {
    std::lock_guard lock(mu_);
    myPassword_ = password;
  }
  int netType = hooks_.netType ? hooks_.netType() : DQNetInfo::GetNetType();
  std::string text;
  // A known number logs in by number, in hex, with code 101. Zero, which is also the default for a
  // missing setting, logs in by user name with code 100. handleLoginReply stores the number the
  // server returns, so later logins can take the first form.
  if (myIDX_ != 0) {
    text = "101/" + nsstr::hex32(myIDX_.load()) + "/" + password + "/" + std::to_string(netType) +
           "/i/500";
  } else {
    text = "100/" + settings_.readStringWithDefault("myUsername", "") + "/" + password + "/" +
           std::to_string(netType) + "/i/500";
  }
  // The login goes out before anything queued and is never queued itself.
  if (!writeFrameNow(std::move(text), false)) ZLOGE(kTag) << "login frame not written";
  inputOpened_ = false;
  outputOpened_ = false;
  // The thread gets its own copy of the hook and is never joined, so whatever the hook captured
  // must stay valid without this object.
  if (hooks_.mapMediaPorts) std::thread(hooks_.mapMediaPorts).detach();
}

void DQSocket::popupErrorMsg() {
  if (!active()) return;
  auto now = loop_.clock().now();
  auto last = settings_.readDate("last_popup_error_msg");
  // Shows the alert at most once in 59 seconds. After one at 12:00:00, a call at 12:00:58 is
  // silent and one at 12:00:59 shows it again. If the clock was set back, the stored time lies in
  // the future and the last condition lets the alert through.
  if (last && now - *last < std::chrono::seconds(59) && now >= *last) return;
  if (hooks_.showNoNetworkAlert) hooks_.showNoNetworkAlert();
  settings_.writeDate("last_popup_error_msg", now);
}

// ---------------------------------------------------------------------------------------------
// Frames

int32_t DQSocket::requestEncryptDstBufSize(char* text, uint8_t* dst, int32_t size,
                                           const XteaKeyWords& words) {
  // Encrypts text in place, so the caller's buffer holds ciphertext afterwards. dst must have room
  // for size plus signal_frame::kOverhead bytes.
  if (size < 0 || size_t(size) > signal_frame::kMaxTextLength) return -1;
  const uint32_t keyWord = signal_frame::randomKeyWord();
  // The third key word is drawn anew for each frame and stored after the encrypted text, where the
  // receiver needs it to rebuild the key. The other three come from the configuration.
  const uint32_t key[4] = {words.k0, words.k1, keyWord, words.k3};
  auto* bytes = reinterpret_cast<uint8_t*>(text);
  xtea_encrypt_buffer(bytes, size_t(size), key);
  const size_t length = size_t(size) + signal_frame::kOverhead;
  // The length goes low byte first: 300 is 0x012C and is stored as 0x2C, 0x01.
  dst[0] = uint8_t(length);
  dst[1] = uint8_t(length >> 8);
  if (size) std::memcpy(dst + 2, bytes, size_t(size));
  xtea_store_le32(dst + 2 + size, keyWord);
  return int32_t(length);
}

const char* DQSocket::responseDecryptLen(uint8_t* buf, int32_t len, const XteaKeyWords& words) {
  static const char kEmpty[] = "";
  // Fewer than two bytes cannot hold the length field. The test also keeps a negative len from
  // becoming a huge size in the cast below. Failures return the static empty text, never null.
  if (len < 2) return kEmpty;
  const size_t length = signal_frame::lengthField(buf);
  if (!signal_frame::lengthInRange(length) || length > size_t(len)) return kEmpty;
  auto text = signal_frame::open(std::span(buf, length), words);
  return text.empty() ? kEmpty : text.data();
}

// ---------------------------------------------------------------------------------------------
// Reading

void DQSocket::startRead() {
  const uint64_t gen = generation_;
  socket_->async_read_some(
      asio::buffer(readBuf_),
      liveness_.wrap([this, gen, sock = socket_](const asio::error_code& ec, size_t n) {
        if (gen != generation_) return;
        // An orderly close by the server is torn down without NOTI_DISCONNECTED; the error path
        // below posts it.
        if (ec == asio::error::eof) {
          ZLOGI(kTag) << "NSSTREAM NSStreamEventEndEncountered: 0: end of stream";
          disconnect();
          return;
        }
        if (ec) {
          streamFailed(ec.message(), true);
          return;
        }
        reader_.append(readBuf_.data(), n);
        walkFrames();
        // Handling a frame can tear the connection down or replace it. The generation is checked
        // again so that this chain of reads ends with its own connection, leaving at most one read
        // pending on readBuf_.
        if (gen == generation_ && socket_) startRead();
      }));
}

void DQSocket::walkFrames() {
  const uint64_t gen = generation_;
  // Each text is copied before it is parsed, because parsing may end in closeStreams, which resets
  // the reader the view came from.
  reader_.walk([this](std::string_view text) { parseSignal(std::string(text)); });
  // A burst beyond one walk's limit is opened on the next turn of the loop, not dropped.
  if (gen == generation_ && reader_.hasCompleteFrame()) {
    post([this, gen] {
      if (gen == generation_) walkFrames();
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Writing

bool DQSocket::writeSignal(const std::string& text) {
  // The frame is sent at once, handed to the loop through the outbox, or, without an open stream,
  // kept as text in the pending list while a login is started. True therefore means accepted, not
  // delivered; false means too long, or a logout with no connection.
  std::array<uint8_t, signal_frame::kBufferSize> frame;
  size_t n = signal_frame::build(text, frame, config_.keyWords);
  if (n == 0) {
    ZLOGE(kTag) << "command text of " << text.size() << " bytes is longer than a frame holds";
    return false;
  }
  {
    std::unique_lock lock(mu_);
    if (streamOpen_) {
      // Logged in and nothing else on its way out: the frame goes to the kernel now, on this
      // thread, without a turn of the loop. What the kernel does not take at once follows
      // through the loop.
      size_t sent = 0;
      // If anything is queued, scheduled or being written, a direct send would overtake it or cut
      // into it. Requiring logged_ keeps frames from passing the login frame. mu_ is held across
      // the send, so two threads cannot mix their bytes and closeStreams cannot withdraw the
      // descriptor midway.
      if (logged_ && directFd_ >= 0 && !writing_ && !drainPosted_ && outbox_.empty()) {
        const ssize_t w = ::send(directFd_, frame.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w == static_cast<ssize_t>(n)) return true;
        // If the kernel takes 40 bytes of a 100-byte frame, the other 60 go to the outbox. On an
        // error w is -1, sent stays 0 and the whole frame is left to the loop. The full text is
        // stored beside the bytes, since a new connection has to get the frame from its start.
        if (w > 0) sent = static_cast<size_t>(w);
      }
      outbox_.push_back({text, std::vector<uint8_t>(frame.begin() + static_cast<std::ptrdiff_t>(sent), frame.begin() + n), true});
      // Only the frame that finds the flag clear posts a drain; later ones are picked up by that
      // same drain.
      const bool postDrain = !std::exchange(drainPosted_, true);
      lock.unlock();  // the loop's drain takes mu_ as soon as it wakes
      if (postDrain) post([this] { drain(); });
      return true;
    }
  }
  ZLOGI(kTag) << "stream status has nothing " << 0;
  platform::NotificationCenter::defaultCenter().post("LINE_NOTIF", nullptr, "9");
  // A logout kept in the pending list would be sent after the next login and end it.
  if (nsstr::hasPrefix(text, "300/")) return false;
  // The text is queued and the observer registered before the login is asked for, so a login that
  // completes quickly on the loop still finds both.
  enqueuePending({text}, false);
  observeSocketConnected();
  // With the stream closed a remaining logged_ is stale, and logInOnMainThread would refuse to
  // connect because of it.
  if (!logging_) logged_ = false;
  login();
  return true;
}

bool DQSocket::writeFrameNow(std::string text, bool requeue) {
  std::array<uint8_t, signal_frame::kBufferSize> frame;
  size_t n = signal_frame::build(text, frame, config_.keyWords);
  if (n == 0 || !streamOpen_) return false;
  std::unique_lock lock(mu_);
  // Goes to the front, ahead of frames that are already waiting. The write itself still happens in
  // drain, on the loop.
  outbox_.push_front({std::move(text), std::vector<uint8_t>(frame.begin(), frame.begin() + n),
                      requeue});
  const bool postDrain = !std::exchange(drainPosted_, true);
  lock.unlock();
  if (postDrain) post([this] { drain(); });
  return true;
}

void DQSocket::drain() {
  // The bytes of one write belong to it: a write cancelled by a teardown may still complete after
  // the next connection started writing.
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  {
    std::lock_guard lock(mu_);
    // Cleared before the early return, so that a later frame can post a new drain. If a write is
    // under way, its completion calls drain again and takes what has gathered in the outbox.
    drainPosted_ = false;
    if (writing_ || !socket_ || !streamOpen_ || outbox_.empty()) return;
    for (auto& f : outbox_) {
      bytes->insert(bytes->end(), f.bytes.begin(), f.bytes.end());
      // Frames stay in inflight_ until the write completes, so a teardown in between can still
      // recover their texts.
      inflight_.push_back(std::move(f));
    }
    outbox_.clear();
    writing_ = true;
  }
  outputHasSpace_ = false;
  const uint64_t gen = generation_;
  asio::async_write(*socket_, asio::buffer(*bytes),
                    liveness_.wrap([this, gen, sock = socket_, bytes](const asio::error_code& ec,
                                                                      size_t written) {
                      if (gen != generation_) return;
                      std::vector<OutFrame> sent;
                      {
                        std::lock_guard lock(mu_);
                        writing_ = false;
                        if (ec) {
                          // Frames wholly handed to the kernel went out; the rest goes back to
                          // the front of the outbox and is queued again by the teardown.
                          size_t off = 0;
                          std::vector<OutFrame> unsent;
                          for (auto& f : inflight_) {
                            // With frames of 50 and 30 bytes and 60 written, off is 50 after the
                            // first, which counts as sent, and 80 after the second, which goes
                            // back although 10 of its bytes left.
                            off += f.bytes.size();
                            if (off > written) unsent.push_back(std::move(f));
                          }
                          outbox_.insert(outbox_.begin(), std::make_move_iterator(unsent.begin()),
                                         std::make_move_iterator(unsent.end()));
                        }
                        // Must come before streamFailed: closeStreams queues again whatever is
                        // still in inflight_, which would repeat frames that went out.
                        // streamFailed itself is called after the lock is released, because the
                        // teardown locks mu_ too.
                        inflight_.clear();
                      }
                      if (ec) {
                        streamFailed(ec.message(), true);
                        return;
                      }
                      outputHasSpace_ = true;
                      drain();
                    }));
}

void DQSocket::enqueuePending(std::vector<std::string> texts, bool front) {
  std::lock_guard lock(mu_);
  if (front) {
    // The inserted texts keep their own order: a and b put in front of c give a, b, c.
    pendingList_.insert(pendingList_.begin(), texts.begin(), texts.end());
  } else {
    pendingList_.insert(pendingList_.end(), texts.begin(), texts.end());
  }
}

void DQSocket::observeSocketConnected() {
  auto& center = platform::NotificationCenter::defaultCenter();
  std::lock_guard lock(observerMu_);
  // This object is the only observer, of its own login only (remove, then add).
  if (socketConnectedToken_) center.removeObserver(socketConnectedToken_);
  socketConnectedToken_ = center.addObserver(
      "SOCKET_CONNECTED",
      liveness_.wrap([this](const platform::Notification& n) { handleNotification(n); }), this);
}

std::vector<std::string> DQSocket::pendingListForTesting() const {
  std::lock_guard lock(mu_);
  return {pendingList_.begin(), pendingList_.end()};
}

bool DQSocket::outputIdleForTesting() const {
  std::lock_guard lock(mu_);
  return !writing_ && !drainPosted_ && outbox_.empty();
}

void DQSocket::handleNotification(const platform::Notification& n) {
  // flushing_ keeps a second notification that arrives during the flush from starting another loop
  // over the same list.
  if (n.name != "SOCKET_CONNECTED" || flushing_) return;
  {
    std::lock_guard lock(observerMu_);
    if (socketConnectedToken_) platform::NotificationCenter::defaultCenter().removeObserver(socketConnectedToken_);
    // Dropped before the flush, so that a registration made while flushing is a new one and is not
    // removed afterwards.
    socketConnectedToken_ = 0;
  }
  flushing_ = true;
  int count = 0;
  while (true) {
    std::string text;
    {
      // Held only while taking one text, because writeSignal and enqueuePending lock mu_
      // themselves.
      std::lock_guard lock(mu_);
      if (pendingList_.empty()) break;
      text = std::move(pendingList_.front());
      pendingList_.pop_front();
    }
    ZLOGI(kTag) << "pendinglist consumer " << count++;
    // Tested before writeSignal, which on a closed stream would append the text to the back of
    // this same list, and the loop would keep going round.
    if (!streamOpen_) {
      // The connection closed again: leave this text and the rest, in order, for the next login.
      enqueuePending({text}, true);
      observeSocketConnected();
      break;
    }
    writeSignal(text);
  }
  flushing_ = false;
}

// ---------------------------------------------------------------------------------------------
// Teardown

void DQSocket::streamFailed(const std::string& what, bool postDisconnected) {
  ZLOGW(kTag) << "NSSTREAM STREAM ERROR " << what;
  if (postDisconnected) platform::NotificationCenter::defaultCenter().post("NOTI_DISCONNECTED");
  disconnect();
}

void DQSocket::closeStreams() {
  // Makes the handlers of the old connection return when they run. logged_ and logging_ are left
  // to the callers, because connectToServerUsingStreamPortNo comes here with logging_ already set
  // for the new attempt.
  ++generation_;
  awaitingReply_ = false;
  std::vector<std::string> requeue;
  {
    std::lock_guard lock(mu_);
    // In-flight frames are older than those in the outbox, so they are collected first. With a in
    // flight, b in the outbox and c pending, the list becomes a, b, c. Logouts and login frames
    // are left out.
    for (auto& f : inflight_) {
      if (f.requeue && !nsstr::hasPrefix(f.text, "300/")) requeue.push_back(f.text);
    }
    for (auto& f : outbox_) {
      if (f.requeue && !nsstr::hasPrefix(f.text, "300/")) requeue.push_back(f.text);
    }
    inflight_.clear();
    outbox_.clear();
    writing_ = false;
    streamOpen_ = false;
    // Cleared before the socket is closed, since the system may give the same descriptor number to
    // another file and writeSignal would then send into it.
    directFd_ = -1;
  }
  if (!requeue.empty()) {
    enqueuePending(std::move(requeue), true);
    observeSocketConnected();
  }
  if (resolver_) resolver_->cancel();
  // Closing cancels the socket's operations; their handlers hold the socket until they ran.
  if (socket_) {
    asio::error_code ec;
    socket_->shutdown(asio::socket_base::shutdown_both, ec);
    socket_->close(ec);
  }
  socket_.reset();
  // Half a frame left from the old connection would be joined to the first bytes of the next one
  // and shift every frame boundary.
  reader_.reset();
}

void DQSocket::disconnect() {
  // Every log-in asked for before the disconnect is superseded by it; one asked for after it
  // (the second half of a server switch) connects anew.
  ++loginGeneration_;
  if (!loop_.isLoopThread()) {
    // From another thread the call returns before the teardown has run. The generation was raised
    // above at once and not in the posted task, so a login asked for right after this call is not
    // discarded.
    post([this] { disconnectOnLoop(); });
    return;
  }
  disconnectOnLoop();
}

void DQSocket::disconnectOnLoop() {
  // The exchange lets only the first of several disconnects send a logout, and stops writeSignal
  // from starting further direct sends.
  if (logged_.exchange(false) && socket_ && streamOpen_) {
    // The logout goes out now, without waiting for the loop, and only on an idle stream so it
    // cannot cut into a frame being written.
    std::lock_guard lock(mu_);
    if (!writing_ && outbox_.empty()) {
      std::array<uint8_t, signal_frame::kBufferSize> frame;
      size_t n = signal_frame::build("300/" + nsstr::hex32(myIDX_.load()), frame,
                                     config_.keyWords);
      asio::error_code ec;
      // Non-blocking, so a full send buffer cannot stall the loop. The result is ignored because
      // the connection is closed next either way.
      socket_->non_blocking(true, ec);
      socket_->write_some(asio::buffer(frame.data(), n), ec);
    }
  }
  logging_ = false;
  obj450_ = 0;
  closeStreams();
  ZLOGI(kTag) << ">>> TovoServer socket disconnected...";
  // Automatic retries run only in the background. With 3 tries left, three teardowns in a row each
  // schedule a login and leave 2, 1 and 0; the next one only logs. login() reads the generation
  // when the delay is over, so the raise made by this disconnect does not cancel it.
  if (background()) {
    if (!logged_ && reloginTriesLeft_ >= 1) {
      --reloginTriesLeft_;
      loop_.postAfter(kReloginDelay, liveness_.wrap([this] { login(); }));
    } else if (reloginTriesLeft_ == 0) {
      ZLOGW(kTag) << "Server Die";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Login replies

void DQSocket::parseSignal(const std::string& text) {
  int code = nsstr::intValue(text.substr(0, text.find('/')));
  if (text.find('/') == std::string::npos) code = nsstr::intValue(text);
  // Frames carry passwords and message texts: only the code and the length are logged.
  ZLOGD(kTag) << ">>> Recv: code " << code << " length " << text.size();
  // Cases that return keep the text from the dispatcher; those that break update the channel's own
  // state first and then pass it on.
  switch (code) {
    case 110:
      handleLoginReply(text);
      return;
    case 999:
      // awaitingReply_ stays set, so a new login is held back until ten seconds after the frame
      // was sent, unless the connection is torn down first.
      ZLOGW(kTag) << ">>> TovoServer LoginFail, Password error?";
      return;
    case 180: {
      auto fields = nsstr::componentsSeparatedBy(text, "/");
      if (fields.size() < 2) return;
      if (nsstr::hasPrefix(fields[1], "ok")) {
        settings_.writeInt("isoUpdate", 0);
        // Cleared first, or logInOnMainThread would take the channel for logged in and not
        // reconnect.
        logged_ = false;
        if (!logging_ && !background()) login();
      }
      return;
    }
    case 195:
      ZLOGD(kTag) << "keep-alive";
      return;
    case 230:
      inviteAnswered_ = true;
      break;
    case 460:
      obj450_ = 1;
      // Skips the four characters of "460/", so "460/ab" gives "ab". The size test covers a bare
      // "460", where substr(4) would throw.
      if (hooks_.presenceAnswer) hooks_.presenceAnswer(text.size() > 4 ? text.substr(4) : "");
      break;
    case 710:
      // The call rules act here; the dispatcher sees the text too (it only records it).
      handleIncomingCall(text);
      break;
    case 730:
      calleeReady_ = true;
      callRequestPending_ = false;
      break;
    case 750:
      incomingRingingCheck_ = false;
      callRequestPending_ = false;
      break;
    case 780:
      callRequestPending_ = false;
      break;
    default:
      break;
  }
  if (hooks_.dispatch) hooks_.dispatch(text);
}

void DQSocket::handleLoginReply(const std::string& text) {
  // Set before the hooks and notifications below, because what they send needs a logged-in
  // channel.
  logged_ = true;
  logging_ = false;
  awaitingReply_ = false;
  ZLOGI(kTag) << ">>> TovoServer Login Successfully";
  auto fields = nsstr::componentsSeparatedBy(text, ",");
  if (fields[0].size() > 4) {
    // Skips "110/" and reads the rest as hex: "110/1F" gives 31. The number is stored so that the
    // next login can use it.
    int32_t idx = int32_t(StringUtil::HexToDec(std::string_view(fields[0]).substr(4)));
    myIDX_ = idx;
    settings_.writeInt("myIDX", idx);
  }
  if (fields.size() > 2) settings_.writeString("mySipAddress", fields[2]);
  if (fields.size() > 3 && nsstr::intValue(fields[3]) != 0) {
    ZLOGI(kTag) << "You have offline messages";
  }
  if (fields.size() >= 5) {
    settings_.writeString("myLocalPhpServer", StringUtil::HexToIPAddressReverse(fields[4]));
    settings_.writeString("myLocalPhpServerHex", StringUtil::ReverseHexIP(fields[4]));
  }
  if (fields.size() >= 6) {
    settings_.writeString("myLocalSTUNServer", StringUtil::HexToIPAddressReverse(fields[5]));
  }
  // Seconds to add to the local clock to get the server's: a seventh field of 3E8 is 1000, and
  // with a local time of 940 the offset is 60. A reply without that field writes 0 over any
  // earlier offset.
  int64_t offset = 0;
  if (fields.size() >= 7) {
    int64_t server = StringUtil::HexToDec(fields[6]);
    int64_t local = std::chrono::duration_cast<std::chrono::seconds>(
                        loop_.clock().now().time_since_epoch())
                        .count();
    offset = server - local;
  }
  settings_.writeInt("serverOffset", offset);
  if (hooks_.presenceReset) hooks_.presenceReset();
  requestPresenceRefresh();
  auto& center = platform::NotificationCenter::defaultCenter();
  center.post("NOTI_CONNECTED");
  // Starts the flush of the pending list. The sender must be this object, because
  // observeSocketConnected registers for it alone.
  center.post("SOCKET_CONNECTED", this);
  obj450_ = 1;
}

std::string DQSocket::getRemoteSipServer() const {
  // The text is copied under the lock, since another thread may replace it at any time; a
  // reference would not be protected after the return.
  std::lock_guard lock(mu_);
  return remoteSipServer_;
}

void DQSocket::setRemoteSipServer(std::string server) {
  std::lock_guard lock(mu_);
  remoteSipServer_ = std::move(server);
}
