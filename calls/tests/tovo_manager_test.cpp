// The engine bridge against the recording stand-in of the VoIP library: the creation record and
// codec order of each SIP mode, each mode's account, registration reports, the call-state rules,
// the 0.1 s iterate on the main loop's clock, cameras, reachability and destroy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "calls/tests/call_fixture.h"
#include "calls/testing/recording_voip.h"
#include "calls/calling_board.h"
#include "calls/tovo_manager.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"

namespace {

using calltest::CodecSwitch;
using calltest::RecordingVoip;
using namespace std::chrono_literals;

// What the bridge told its delegate, in order.
class RecordingDelegate : public DQUICallDelegate {
 public:
  // Each callback appends one string here, so a single vector comparison checks which callbacks
  // ran, with which peer, and in what order.
  std::vector<std::string> events;
  void incomingCallReceived(const std::string& peer) override { events.push_back("incoming " + peer); }
  // The third argument is left out of the record, so the tests pin the state number and the peer
  // but not the text that goes with them.
  void kernelMessageForUserWithMessage(int state, const std::string& peer, const std::string&) override {
    events.push_back("state " + std::to_string(state) + " " + peer);
  }
  void displayStatus(const std::string& text) override { events.push_back("status " + text); }
  void displayVideoCall() override { events.push_back("video"); }
};

using TovoManagerTest = calltest::CallFixture;

TEST_F(TovoManagerTest, EachModeCreatesTheCoreWithItsRecordAndCodecOrder) {
  const CodecSwitch opus48{"opus", 48000, true}, speex{"speex", 16000, true};
  struct Case {
    int mode;
    bool ownService;
    int transport;
    std::vector<CodecSwitch> codecs;
    bool video;
  } cases[] = {
      {0, true, 2,
       {opus48, {"opus", 8000, true}, {"opus", 16000, true}, speex, {"AMR", 8000, true}, {"H264", 90000, true}}, true},
      {1, false, 0,
       {opus48, {"opus", 16000, false}, {"PCMU", 8000, true}, {"PCMA", 8000, true}, speex, {"AMR", 8000, false},
        {"H264", 90000, false}},
       false},
      {2, false, 0,
       {opus48, {"PCMU", 8000, false}, {"PCMA", 8000, false}, speex, {"AMR", 8000, false}, {"H264", 90000, false}},
       false},
      {3, false, 0,
       {opus48, {"PCMU", 8000, false}, {"PCMA", 8000, false}, speex, {"AMR", 8000, false}, {"H264", 90000, false}},
       false},
      // Any other mode is the own account's.
      {7, true, 2,
       {opus48, {"opus", 8000, true}, {"opus", 16000, true}, speex, {"AMR", 8000, true}, {"H264", 90000, true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    TovoManager::resetForTesting();
    voip.reset();
    voip = std::make_unique<RecordingVoip>();
    auto& m = start(c.mode);
    const auto init = voip->init();
    // This has to be an ASSERT: without a creation record the checks below would compare fields
    // that no start has filled.
    ASSERT_TRUE(init.made);
    EXPECT_EQ(init.ownServiceCodecs, c.ownService);
    EXPECT_EQ(init.transport, c.transport);
    EXPECT_EQ(init.userData, &m);
    EXPECT_EQ(init.videoLevel, 0);
    EXPECT_EQ(init.receiveOnly, 0);
    EXPECT_EQ(init.hd, 0);
    // The five slots the bridge fills, the others empty.
    ASSERT_NE(init.callbacks, nullptr);
    EXPECT_EQ(init.callbacks->global_state_changed, nullptr);
    EXPECT_NE(init.callbacks->registration_state_changed, nullptr);
    EXPECT_NE(init.callbacks->call_state_changed, nullptr);
    EXPECT_EQ(init.callbacks->auth_info_requested, nullptr);
    EXPECT_EQ(init.callbacks->dtmf_received, nullptr);
    EXPECT_NE(init.callbacks->display_status, nullptr);
    EXPECT_NE(init.callbacks->display_message, nullptr);
    // Messages and warnings end in the same function, so a change to that handler affects both.
    EXPECT_EQ(init.callbacks->display_message, init.callbacks->display_warning);
    EXPECT_EQ(init.callbacks->show_ui, nullptr);
    // Every audio codec off first (8 in the stand-in), then the mode's table in order.
    EXPECT_EQ(voip->audioSwitchOffs(), 8u);
    // Vector equality covers order as well as the on/off flag. In mode 1, for instance, opus at
    // 16000 must be switched off after opus at 48000 is switched on.
    EXPECT_EQ(voip->codecSwitches(), c.codecs);
    // Exactly one video switch is expected per start, with both halves equal: {true, true} for
    // modes 0 and 7, {false, false} for modes 1 to 3.
    EXPECT_EQ(voip->videoSwitches(), (std::vector<std::pair<bool, bool>>{{c.video, c.video}}));
    EXPECT_EQ(voip->count("init_ice_library"), 1u);
    EXPECT_EQ(voip->count("x264_filter_register"), 1u);
  }
}

// The login reply's STUN server goes into the creation record; the unspecified address, which a
// reply without a server names, is none.
TEST_F(TovoManagerTest, TheStunServerOfTheLoginReplyUnlessItNamesNone) {
  struct Case {
    std::optional<std::string> setting;
    std::string stun;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"stun.example.org:3479", "stun.example.org:3479"},
      {"0.0.0.0", ""},
      {"0.0.0.0:3478", ""},
      {"", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    TovoManager::resetForTesting();
    voip.reset();
    voip = std::make_unique<RecordingVoip>();
    // Written before the start, because the setting is taken into the record when the core is
    // created.
    Preference::writeStringWithVal("myLocalSTUNServer", c.setting);  // nullopt: unset
    start(0);
    const auto init = voip->init();
    ASSERT_TRUE(init.made);
    EXPECT_EQ(init.stun, c.stun);
  }
}

TEST_F(TovoManagerTest, ACodecTheCoreDoesNotOfferIsSkipped) {
  // The codec has to go before the start, which is when the mode's table is applied.
  voip->removeCodec("AMR", 8000);
  start(0);
  for (const auto& s : voip->codecSwitches()) EXPECT_NE(s.mime, "AMR");
  // Mode 0 switches six codecs. With AMR gone five remain, so the missing one must not stop the
  // walk before H264, which comes after it.
  EXPECT_EQ(voip->codecSwitches().size(), 5u);
}

TEST_F(TovoManagerTest, EachModeSetsUpItsOwnAccount) {
  struct Case {
    int mode;
    std::function<void()> settings;
    std::string identity, server, authUser, authPassword;
  } cases[] = {
      {0, [] {}, "sip:alice@127.0.0.1:5061", "sip:127.0.0.1:5061", "alice", "pw-alice-1"},
      {1, [] {}, "sip:1234@webcall.example.net", "sip:webcall.example.net", "1234", "pw-web-9"},
      {2, [] {}, "sip:**1234@gw.example.net:5060", "sip:gw.example.net:5060", "**1234", "pw-alice-1"},
      {3, [] { Preference::writeStringWithVal("myConferenceServerAddress", "conf.example.net"); },
       "sip:**1234@conf.example.net", "sip:conf.example.net", "**1234", "pw-alice-1"},
      {3,
       [] {
         // With this flag on, mode 3 takes its host from joinChatroomServer instead of
         // myConferenceServerAddress; the identity and the credentials are built the same way.
         Preference::writeBoolWithVal("incomingChatroom", true);
         Preference::writeStringWithVal("joinChatroomServer", "room.example.net");
       },
       "sip:**1234@room.example.net", "sip:room.example.net", "**1234", "pw-alice-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " " + c.identity);
    TovoManager::resetForTesting();
    voip.reset();
    voip = std::make_unique<RecordingVoip>();
    // The row's settings must be in place before the start, since the account is built from them
    // there.
    c.settings();
    start(c.mode);
    EXPECT_EQ(voip->identity, c.identity);
    EXPECT_EQ(voip->server, c.server);
    EXPECT_EQ(voip->authUser, c.authUser);
    EXPECT_EQ(voip->authPassword, c.authPassword);
    EXPECT_EQ(voip->registerEnabled, 1);
    EXPECT_EQ(voip->escapePlus, 0);
    EXPECT_EQ(voip->count("core_set_default_proxy"), 1u);
    // The stored server is the proxy address without its scheme: substr(4) drops "sip:", so
    // "sip:gw.example.net:5060" is stored as "gw.example.net:5060".
    EXPECT_EQ(Preference::readStringWithDefault("sipOutServer", ""), c.server.substr(4));
    // Unreachable while the account is set up, then reachable: a REGISTER at the next step.
    EXPECT_EQ(voip->reachable, (std::vector<bool>{false, true}));
  }
  // Nothing in the loop clears the log, so this one search covers the starts of all the rows.
  EXPECT_EQ(logs.find("pw-alice-1"), std::string::npos) << "a password reached the log";
}

TEST_F(TovoManagerTest, AConferenceModeWithoutAConfiguredServerRegistersNowhere) {
  // No conference server is set here. The start must still come through, but with no proxy made or
  // added, which leaves proxyCfg() null.
  start(3);
  EXPECT_EQ(voip->count("proxy_config_new"), 0u);
  EXPECT_EQ(voip->count("core_add_proxy_config"), 0u);
  EXPECT_EQ(TovoManager::instance().proxyCfg(), nullptr);
  EXPECT_FALSE(TovoManager::isRegistered());
}

TEST_F(TovoManagerTest, RegistrationReportsPostLineNotificationsAndSetTheFlag) {
  start(0);
  // The rows build on each other: a success stands before each failure or clearing, so the flag
  // really has to fall from true to false. For state 4 the error number picks the logged reason, 2
  // for bad credentials and 1 for an unreachable server. States 0 and 3 clear the flag without a
  // line notification.
  struct Case {
    int state, error;
    bool registered;
    std::vector<std::string> notifs;
    std::string logged;
  } cases[] = {
      {2, 0, true, {"1"}, ""},
      {4, 2, false, {"12"}, "SipRegister Failed: Bad credentials, check your account settings"},
      {2, 0, true, {"1"}, ""},
      {3, 0, false, {}, "SipRegistered Clear"},
      {2, 0, true, {"1"}, ""},
      {4, 1, false, {"12"}, "SipRegister Failed: SIP server unreachable"},
      {2, 0, true, {"1"}, ""},
      {0, 0, false, {}, "SipRegistered Clear"},
      {1, 0, false, {}, ""},  // in progress: nothing changes
  };
  for (const auto& c : cases) {
    // Emptied per row, so an empty expected list proves that this report posted nothing.
    lineNotifs.clear();
    voip->raiseRegistration(c.state, c.error);
    EXPECT_EQ(TovoManager::isRegistered(), c.registered) << c.state;
    EXPECT_EQ(lineNotifs, c.notifs) << c.state;
    if (!c.logged.empty()) {
      EXPECT_NE(logs.find(c.logged), std::string::npos) << c.logged;
    }
  }
}

TEST_F(TovoManagerTest, CallStatesReachTheDelegateByTheRules) {
  auto& m = start(0);
  RecordingDelegate d;
  tovoCall* fromA = voip->makeCall("anna");
  tovoCall* fromB = voip->makeCall("bert");
  // A second call object with the same peer name as fromA, used to show what a video call adds to
  // a state report.
  tovoCall* videoA = voip->makeCall("anna", true);
  tovoCall* nobody = voip->makeCall("");
  // Nothing while no delegate is set.
  voip->raiseCall(fromA, 1);
  // The call isn't hung up either: without a delegate the report has no effect at all.
  EXPECT_TRUE(voip->terminated().empty());
  m.setCallDelegate(&d);
  voip->raiseCall(fromA, 2);
  voip->raiseCall(fromA, 6);
  // The peer's name is what later callers are compared with, so it has to be stored by the time
  // the call has reached state 6.
  EXPECT_EQ(m.currentUsername(), "anna");
  // A second caller while connected to anna is hung up and nobody is told.
  voip->raiseCall(fromB, 1);
  EXPECT_EQ(voip->terminated(), (std::vector<tovoCall*>{fromB}));
  // anna herself again is passed on.
  voip->raiseCall(fromA, 1);
  // State 7 on a video call sends "video" ahead of the state itself; the same state on the voice
  // call below sends the state alone.
  voip->raiseCall(videoA, 7);
  voip->raiseCall(fromA, 7);
  voip->raiseCall(fromA, 5);  // ignored
  // Once state 13 has emptied the stored name, a different caller is no longer turned away: the
  // nameless call that follows is announced, under the placeholder name.
  voip->raiseCall(fromA, 13);
  EXPECT_EQ(m.currentUsername(), "");
  voip->raiseCall(nobody, 1);
  voip->raiseCall(nobody, 12);
  EXPECT_EQ(d.events, (std::vector<std::string>{"state 2 anna", "state 6 anna", "incoming anna", "video",
                                                "state 7 anna", "state 7 anna", "state 13 anna",
                                                std::string("incoming ") + TovoManager::kUnknownPeer,
                                                std::string("state 12 ") + TovoManager::kUnknownPeer}));
}

// No eventFd is set in this test, so the periodic timer alone drives the steps.
TEST_F(TovoManagerTest, TheCoreStepsEveryTenthOfASecondOnTheMainLoopOnly) {
  start(0);
  auto& loop = platform::RunLoop::main();
  EXPECT_EQ(voip->count("core_iterate"), 0u);
  loop.advance(100ms);
  EXPECT_EQ(voip->count("core_iterate"), 1u);
  // This brings the clock to 199 ms, just short of the second period, so the count must stay at 1.
  loop.advance(99ms);
  EXPECT_EQ(voip->count("core_iterate"), 1u);
  // The clock now stands at 600 ms. A long advance has to run each period it passes, giving 6
  // steps and not one combined step.
  loop.advance(401ms);
  EXPECT_EQ(voip->count("core_iterate"), 6u);
  EXPECT_EQ(voip->offThreadEntries(), 0u);
}

// Between the periodic steps, the core is stepped as soon as its SIP side has an event queued
// (a challenge, a confirmation, an answer); the first step runs at once.
TEST_F(TovoManagerTest, AnEventOfTheSipSideStepsTheCoreAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  // Set before the start, so that the descriptor is there when the bridge begins to watch for
  // events.
  voip->eventFd = fds[0];
  auto& m = start(0);
  auto& loop = platform::RunLoop::main();
  loop.runPending();
  EXPECT_EQ(voip->count("core_iterate"), 1u) << "the first step waits for no period";
  loop.runPending();
  EXPECT_EQ(voip->count("core_iterate"), 1u) << "nothing queued, no step";
  ASSERT_EQ(::write(fds[1], "e", 1), 1);
  // Readiness comes from a real descriptor and not from the test clock, so the loop runs until the
  // step is seen instead of for a fixed number of passes.
  EXPECT_TRUE(loop.runUntil([&] { return voip->count("core_iterate") == 2; }));
  loop.runPending();
  // A byte left in the pipe would keep the descriptor readable and show up here as a third step.
  EXPECT_EQ(voip->count("core_iterate"), 2u) << "one step per event";
  loop.advance(100ms);
  EXPECT_EQ(voip->count("core_iterate"), 3u) << "the period goes on";
  // An ended engine is stepped by nothing.
  m.destroyLibtovovoip();
  // The pipe is readable again, but the watch must have ended with the engine. The advance of 200
  // ms below checks the same for two timer periods.
  ASSERT_EQ(::write(fds[1], "e", 1), 1);
  loop.runPending();
  loop.runPending();
  loop.advance(200ms);
  EXPECT_EQ(voip->count("core_iterate"), 3u);
  voip->eventFd = -1;
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(TovoManagerTest, ASecondStartOnlyRegistersAgain) {
  start(0);
  // The flag must be true first, otherwise the false at the end would not show that the second
  // start dropped it.
  voip->raiseRegistration(2);
  ASSERT_TRUE(TovoManager::isRegistered());
  start(0);
  EXPECT_EQ(voip->count("core_new"), 1u);
  // The running core and its account are kept and asked to register once more. The flag then stays
  // false until a new report of success arrives.
  EXPECT_EQ(voip->count("proxy_config_register"), 1u);
  EXPECT_FALSE(TovoManager::isRegistered());
}

TEST_F(TovoManagerTest, CamerasAreChosenByName) {
  // Names that say front or back decide first. With two unnamed USB cameras the first becomes the
  // back one and the second the front one; with a single one, the front stays empty. A static
  // picture is chosen for neither.
  struct Case {
    std::vector<std::string> devices;
    std::string front, back;
  } cases[] = {
      {{"AV Capture: Back Camera", "AV Capture: Front Camera"}, "AV Capture: Front Camera", "AV Capture: Back Camera"},
      {{"AV Capture: USB one", "AV Capture: USB two"}, "AV Capture: USB two", "AV Capture: USB one"},
      {{"StaticImage: Static picture", "AV Capture: USB one"}, "", "AV Capture: USB one"},
      // The second walk takes the first "AV Capture:" name for the missing back camera, even the
      // front one.
      {{"AV Capture: Front Camera", "AV Capture: USB one"}, "AV Capture: Front Camera", "AV Capture: Front Camera"},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    TovoManager::resetForTesting();
    voip.reset();
    voip = std::make_unique<RecordingVoip>();
    // The device list must be in place before the start, as the camera ids are read straight after
    // it.
    voip->setVideoDevices(c.devices);
    auto& m = start(0);
    EXPECT_EQ(m.frontCamId(), c.front);
    EXPECT_EQ(m.backCamId(), c.back);
  }
}

TEST_F(TovoManagerTest, ReachabilityFlagsMarkTheNetwork) {
  auto& m = start(0);
  // 0x2 alone counts as reachable, and adding 0x10 changes nothing. Adding 0x4 or 0x8 turns it
  // into unreachable, although 0x2 is still set.
  struct Case {
    uint32_t flags;
    bool reachable;
  } cases[] = {{0x2, true}, {0x0, false}, {0x6, false}, {0xa, false}, {0x12, true}};
  for (const auto& c : cases) {
    // The start has already pushed false and true, and each row adds one entry, so the list is
    // emptied to compare just this change.
    voip->reachable.clear();
    m.reachabilityChanged(c.flags);
    EXPECT_EQ(voip->reachable, (std::vector<bool>{c.reachable})) << std::hex << c.flags;
  }
}

// A TCP listener on a free loopback port that keeps what each connection sent until it closed.
class KickListener {
 public:
  // The address keeps port 0, which lets the system choose a free port; getsockname then reads
  // back which one. The thread starts last, when the socket is listening and port_ is set, so the
  // caller can connect as soon as the constructor returns.
  KickListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        // The 50 ms limit makes the thread look at stop_ regularly even when nobody connects; a
        // blocking accept would keep the destructor's join waiting.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        std::string got;
        char buf[64];
        // Reads until the peer closes or an error occurs, so one connection yields one entry
        // however its bytes were split up.
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
        ::close(c);
        // Taken after the reading is done, so a slow sender doesn't block received() on the main
        // thread.
        std::lock_guard lock(mu_);
        received_.push_back(got);
      }
    });
  }
  // The order matters: the thread must have finished before the descriptor is closed, or it could
  // poll or accept on a number already given to something else.
  ~KickListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Returns a copy made under the lock, because the thread may append while the caller is still
  // looking at the result.
  std::vector<std::string> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> received_;
  std::thread thread_;
};

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each time the network looks down, "hello" goes to the configured kick host, and only then; with
// none configured nothing is sent.
TEST_F(TovoManagerTest, ANetworkThatLooksDownIsKickedAtTheConfiguredHostOnly) {
  KickListener listener;
  auto config = std::make_shared<platform::Config>();
  // The port is known only at run time, so the configuration text is built here. An empty result
  // from apply means that the line was accepted.
  ASSERT_TRUE(config->apply("network.kick.host = 127.0.0.1:" + std::to_string(listener.port()) + "\n").empty());
  platform::Config::setCurrent(config);
  auto& m = start(0);
  logs.clear();
  struct Case {
    uint32_t flags;
    bool kicked;
  } cases[] = {{0x2, false}, {0x0, true}, {0x6, true}, {0x12, false}, {0xa, true}};
  // A running total, because neither the log nor the listener is emptied between rows: it goes 0,
  // 1, 2, 2, 3. A row without a kick must leave the number of log lines unchanged.
  size_t kicks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << c.flags);
    m.reachabilityChanged(c.flags);
    if (c.kicked) ++kicks;
    EXPECT_EQ(countOf(logs, "Network kick to 127.0.0.1:" + std::to_string(listener.port())), kicks);
    if (c.kicked) {
      // The bytes pass through a socket and the listener's thread, so they arrive some time after
      // the call; the 10 s bound keeps a lost kick from hanging the test.
      platform::RunLoop::main().runUntil([&] { return listener.received().size() >= kicks; }, 10s);
      EXPECT_EQ(listener.received().size(), kicks);
    }
  }
  // Comparing the whole list also catches a stray connection from one of the rows that must not
  // kick.
  EXPECT_EQ(listener.received(), std::vector<std::string>(3, "hello"));

  // No kick host: the network is marked down all the same, and nothing is sent anywhere.
  platform::Config::setCurrent(std::make_shared<platform::Config>());
  logs.clear();
  voip->reachable.clear();
  m.reachabilityChanged(0x0);
  EXPECT_EQ(voip->reachable, (std::vector<bool>{false}));
  EXPECT_EQ(logs.find("Network kick"), std::string::npos) << logs;
  // The current configuration is global to the process, so it is taken back for the tests that
  // follow.
  platform::Config::setCurrent(nullptr);
}

TEST_F(TovoManagerTest, DestroyEndsTheCoreAndTheNextUseGetsAFreshBridge) {
  auto& m = start(0);
  // This flag and the registration are set away from their starting values, so the checks on the
  // fresh bridge can tell it from the old one.
  m.setUseVideoCall(true);
  voip->raiseRegistration(2);
  m.destroyLibtovovoip();
  const auto calls = voip->calls();
  // Gives the position of the first call with that name, or the length of the list if there was
  // none. A missing shutdown call thus lands behind core_destroy and fails the comparison.
  auto at = [&](const std::string& name) { return std::find(calls.begin(), calls.end(), name) - calls.begin(); };
  EXPECT_LT(at("shutdown_ice_library"), at("core_destroy"));
  EXPECT_LT(at("core_clear_proxy_configs"), at("core_destroy"));
  EXPECT_EQ(voip->count("core_destroy"), 1u);
  EXPECT_FALSE(TovoManager::instanceExists());
  EXPECT_EQ(TovoManager::getVoip(), nullptr);
  EXPECT_FALSE(TovoManager::isRegistered());
  // The timer went with it.
  const size_t steps = voip->count("core_iterate");
  // Five timer periods pass; a timer left running would step a core that has been destroyed.
  platform::RunLoop::main().advance(500ms);
  EXPECT_EQ(voip->count("core_iterate"), steps);
  // Asking for the instance makes a new bridge but no core, which is why the destroy below leaves
  // the count at 1.
  auto& fresh = TovoManager::instance();
  EXPECT_FALSE(fresh.useVideoCall());
  EXPECT_FALSE(fresh.sipRegistered());
  EXPECT_EQ(fresh.currentUsername(), "");
  // A destroy without a core does nothing to the library.
  fresh.destroyLibtovovoip();
  EXPECT_EQ(voip->count("core_destroy"), 1u);
}

TEST_F(TovoManagerTest, BackgroundModeRegistersAnewStepByStepAndKeepsAlive) {
  auto& m = start(0);
  auto& loop = platform::RunLoop::main();
  m.iterate();  // stands for the steps so far
  voip->reachable.clear();
  const size_t before = voip->count("core_iterate");
  m.enterBackgroundMode();
  EXPECT_EQ(voip->count("core_stop_ringing"), 1u);
  // Unreachable, one step, reachable: a new REGISTER.
  EXPECT_EQ(voip->reachable, (std::vector<bool>{false, true}));
  EXPECT_EQ(voip->count("core_iterate"), before + 1);
  EXPECT_NE(logs.find("keepalive handler succesfully registered"), std::string::npos);
  // Each 100 ms one more step (the 0.1 s timer's and the wait's) until registered.
  loop.advance(300ms);
  // One step came from entering the background. In 300 ms the timer and the wait then add three
  // each, so the total is before + 7.
  EXPECT_EQ(voip->count("core_iterate"), before + 1 + 3 + 3);
  voip->proxyRegistered = true;
  loop.advance(100ms);
  // Read after one more period, in which the wait notices the registration and ends, so its last
  // round doesn't disturb the next count.
  const size_t registered = voip->count("core_iterate");
  loop.advance(1000ms);
  EXPECT_EQ(voip->count("core_iterate"), registered + 10) << "only the 0.1 s timer steps on";
  // The keep-alive at 600 s: unreachable, step, reachable, step.
  voip->reachable.clear();
  // 300, 100 and 1000 ms have passed since the background began. Taking those 1.4 s off lands the
  // clock exactly on 600 s, where the first keep-alive is due.
  loop.advance(std::chrono::seconds(600) - 1100ms - 300ms);
  EXPECT_EQ(voip->reachable, (std::vector<bool>{false, true}));
  m.becomeActive();
  EXPECT_FALSE(m.inBackgroundMode());
  voip->reachable.clear();
  // A whole further keep-alive period: if becomeActive had left it running, it would push false
  // and true again.
  loop.advance(600s);
  EXPECT_EQ(voip->reachable, std::vector<bool>{}) << "the keep-alive ended";
  EXPECT_EQ(voip->offThreadEntries(), 0u);
}

TEST_F(TovoManagerTest, BackgroundWaitEndsAfterFortyRounds) {
  auto& m = start(0);
  m.enterBackgroundMode();
  // The first engine goes down in the middle of its wait. Any rounds it left behind would add to
  // the count of the fresh engine below.
  m.destroyLibtovovoip();  // the timer steps stop with the core
  voip.reset();
  voip = std::make_unique<RecordingVoip>();
  auto& fresh = start(0);
  auto& loop = platform::RunLoop::main();
  fresh.enterBackgroundMode();
  // Read after entering the background, so the step made on entry isn't part of the sum.
  const size_t before = voip->count("core_iterate");
  // Long enough to pass the limit: 40 rounds of 100 ms end at 4 s, and in the last second the
  // timer steps alone.
  loop.advance(5000ms);
  // 50 steps of the 0.1 s timer and 40 of the registration wait.
  EXPECT_EQ(voip->count("core_iterate"), before + 50 + 40);
}

TEST_F(TovoManagerTest, BackgroundWithoutAnAccountDestroysTheEngine) {
  start(0);
  // Removed after the start, so a running engine finds itself without an account when it goes to
  // the background. With nothing to keep registered, it is destroyed instead of kept alive.
  voip->hasDefaultProxy = false;
  TovoManager::instance().enterBackgroundMode();
  EXPECT_NE(logs.find("Entering lite bg mode"), std::string::npos);
  EXPECT_EQ(voip->count("core_destroy"), 1u);
  EXPECT_FALSE(TovoManager::instanceExists());
}

}  // namespace
