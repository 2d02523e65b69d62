// DQRWTSocket: the client of the walkie-talkie server. One TCP connection on the main run loop
// while a walkie-talkie screen needs it: login, presence of one friend, radio channel join and
// leave, and audio frames out (from the live encoder's thread) and in (played, and handed to the
// screen that shows the stream).
#pragma once

#include <asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channel/channel_settings.h"
#include "platform/run_loop.h"
#include "voice/audio_coders.h"
#include "voice/rwt_frames.h"

// Told once a login has been accepted (the radio page joins its channel then).
class FinishConnectDelegate {
 public:
  virtual ~FinishConnectDelegate() = default;
  virtual void loginFinished() = 0;
};

// Deployment values: the cipher words and the three server addresses.
struct RWTConfig {
  XteaKeyWords keyWords;  // secret: never logged
  std::string generalHost = "127.0.0.1";  // "RWTServerIP" when unset
  std::string asiaHost = "127.0.0.1";
  std::string europeHost = "127.0.0.1";
  uint16_t defaultPort = 9335;
};
// From platform::Config::current() (walkietalkie.host*, the channel's key words).
RWTConfig rwtConfigFromPlatform();

// What the client asks of the rest of the application; every hook is optional.
struct DQRWTSocketHooks {
  std::function<bool()> internetAvailable;  // DQNetInfo::InternetAvailable
  std::function<int()> netType;             // DQNetInfo::GetNetType
  std::function<bool()> clipRecording;      // DQAudioMsg IsRecording
  std::function<bool()> livePlaying;        // DQAudio16K IsPlaying
  // Appends one received payload to the live reader's packet list (none while no reader).
  std::function<void(std::vector<uint8_t> payload)> livePacket;
  // The stream hand-over on the main thread: a direct stream from |sender|, a channel stream.
  std::function<void(int32_t sender)> directStream;
  std::function<void()> channelStream;
  // The pop-up or the radio page is open (a dropped connection is then taken up again).
  std::function<bool()> walkieScreenOpen;
  // A user's walkie-talkie state (AllUsers/ZunaUser rwtstatus by default); nothing for a user
  // not known.
  std::function<std::optional<int>(int32_t idx)> rwtstatusOf;
  std::function<void(int32_t idx, int status)> setRwtstatus;
};

// Loop-thread object, but sendRWT (the encoder thread), the command writers and login() may be
// called from any thread.
class DQRWTSocket : public LivePacketSink {
 public:
  // Connect attempts are watched for 31 polls of 0.5 s; the health check polls 299 times every
  // 100 ms; a dropped connection is taken up again after 3 s, 3 times since the last login.
  static constexpr int kConnectPolls = 31;
  static constexpr platform::Duration kConnectPoll = std::chrono::milliseconds(500);
  static constexpr int kHealthPolls = 299;
  static constexpr platform::Duration kHealthPoll = std::chrono::milliseconds(100);
  static constexpr platform::Duration kReconnectDelay = std::chrono::seconds(3);
  static constexpr int kReconnectTries = 3;
  static constexpr platform::Duration kChannelSwitchPause = std::chrono::milliseconds(250);
  static constexpr platform::Duration kLoginFinishedDelay = std::chrono::milliseconds(500);
  // Audio waiting to go out beyond this is dropped (commands always go).
  static constexpr size_t kMaxQueuedAudio = 64 * 1024;

  DQRWTSocket(platform::RunLoop& loop, ChannelSettings& settings, RWTConfig config, DQRWTSocketHooks hooks = {});
  ~DQRWTSocket() override;
  DQRWTSocket(const DQRWTSocket&) = delete;
  DQRWTSocket& operator=(const DQRWTSocket&) = delete;

  // The process-wide client on RunLoop::main(), created on first use from what install() gave.
  static DQRWTSocket& getTCPScoket();
  static bool isRWTConnected();
  static void install(ChannelSettings& settings, RWTConfig config, DQRWTSocketHooks hooks);
  static void resetForTesting();

  // Starts a login on the loop (never waits for the connection); YES always.
  bool login();
  void reconnect() { login(); }
  void logInOnMainThread();
  bool isLogged() override { return logged_.load(); }
  void queryOnlineStatus(int32_t idx);
  bool isUserOnline(int32_t idx) const;
  void switchChannel(int channel, const std::string& lang);
  void leaveChannel();
  void sendRWT(const uint8_t* payload, int32_t seq, int32_t receiver, int32_t length) override;
  void disconnect();
  void setDelegate(FinishConnectDelegate* d) { delegate_.store(d); }
  FinishConnectDelegate* delegate() const { return delegate_.load(); }
  // The server address chosen by "StudioLanguage".
  std::string serverHost();

  // Reading (loop thread): a command text and an accepted audio frame.
  void parseSignal(std::string_view text);
  void parseRaw(const rwt::AudioFrame& f);
  void statusBack460(std::string_view digits);
  // The answer watch after a presence query (on the loop's timers).
  void checkIfHealthy();

  bool logging() const { return logging_.load(); }
  bool bConnecting() const { return bConnecting_.load(); }
  uint32_t chFlag() const { return chFlag_.load(); }
  int lastSeq() const { return lastSeq_; }
  int error() const { return error_; }
  int32_t currentRecvIdx() const { return currentRecvIdx_.load(); }
  int obj450() const { return obj450_.load(); }
  int loginTryCount() const { return loginTryCount_.load(); }
  int32_t myIDX() const { return myIDX_.load(); }
  platform::RunLoop& loop() const { return loop_; }

 private:
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io), resolver(io) {}
    asio::ip::tcp::socket socket;
    asio::ip::tcp::resolver resolver;
    std::array<uint8_t, rwt::kMaxFrame> buf{};
    std::deque<std::vector<uint8_t>> outbox;  // guarded by the client's mu_
    size_t queuedAudio = 0;                   // guarded by the client's mu_
    bool writing = false;                     // loop thread
    bool open = false;                        // loop thread
    bool closing = false;                     // loop thread: close once the outbox is out
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  void connectTo(const std::string& host, int port);
  void connected(const ConnectionPtr& c);
  void connectFailed(const ConnectionPtr& c, const std::string& why);
  void startRead(const ConnectionPtr& c);
  void walk(const ConnectionPtr& c);
  void streamLost(const std::string& why);
  bool writeSignal(const std::string& text, bool evenIfNotOpen = false);
  void enqueue(std::vector<uint8_t> frame, bool audio);
  void drain(const ConnectionPtr& c);
  void closeConnection(const ConnectionPtr& c);
  void post(std::function<void()> fn) { loop_.post(liveness_.wrap(std::move(fn))); }
  void healthStep(int step);

  platform::RunLoop& loop_;
  ChannelSettings& settings_;
  RWTConfig config_;
  DQRWTSocketHooks hooks_;

  std::atomic<int32_t> myIDX_{0};
  std::atomic<bool> logged_{false};
  std::atomic<bool> logging_{false};
  std::atomic<bool> bConnecting_{false};
  std::atomic<uint32_t> chFlag_{0};
  std::atomic<int32_t> currentRecvIdx_{0};
  std::atomic<int> obj450_{0};
  std::atomic<int> loginTryCount_{0};
  std::atomic<FinishConnectDelegate*> delegate_{nullptr};
  int lastSeq_ = 0;  // loop thread
  int error_ = 0;    // loop thread

  std::mutex mu_;  // guards conn_, friendList_ and the connections' outboxes
  ConnectionPtr conn_;
  std::deque<int32_t> friendList_;
  rwt::FrameWalker walker_;
  platform::TimerPtr connectTimer_;
  platform::TimerPtr healthTimer_;
  platform::TimerPtr reconnectTimer_;
  platform::Liveness liveness_;
};
