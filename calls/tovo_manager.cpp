// The engine bridge over the VoIP library's function table (voipFunctions()).
#include "calls/tovo_manager.h"

#include <unistd.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/write.hpp>
#include <csignal>
#include <cstdio>
#include <vector>

#include "calls/calling_board.h"
#include "calls/sound_manager.h"
#include "calls/voip_functions.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/media/ms_list.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "store/preference.h"

namespace {

// Log tag shared by the bridge and by the library's own output, so both can be filtered together.
constexpr const char* kTag = "tovo";

// Owner of the shared bridge. The reference lets callers fill or empty the slot, which is how
// destroyLibtovovoip() can discard the very object it runs on. Other threads read bridgeSeen
// instead of this pointer.
std::unique_ptr<TovoManager>& bridge() {
  static std::unique_ptr<TovoManager> m;
  return m;
}
// Read by other threads while the main thread may replace the bridge.
std::atomic<TovoManager*> bridgeSeen{nullptr};

// The library reports through plain functions that carry no object, so the bridge is recovered
// from the core's user data, which startLibtovovoip() sets to this. The callbacks below test the
// result for null before using it.
TovoManager* bridgeOf(KWVoip* core) {
  return core ? static_cast<TovoManager*>(voipFunctions().core_get_user_data(core)) : nullptr;
}

// vsnprintf() bounds the write, so a library message longer than 1023 characters is cut, not
// overrun.
void libraryLog(int level, const char* fmt, va_list args) {
  char line[1024];
  vsnprintf(line, sizeof line, fmt, args);
  ZLOGI(kTag) << "voip[" << level << "] " << line;
}

void onRegistration(KWVoip* core, ProxyConfig* cfg, int state, const char* text) {
  if (auto* m = bridgeOf(core)) m->onRegisterCfgStateMessage(core, cfg, state, text);
}
void onCallState(KWVoip* core, tovoCall* call, int state, const char* text) {
  if (auto* m = bridgeOf(core)) m->onCallStateChangedWithMessage(call, state, text);
}
void onDisplayStatus(KWVoip* core, const char* text) {
  if (auto* m = bridgeOf(core)) m->displayStatus(text ? text : "");
}
void onDisplayMessage(KWVoip*, const char* text) { ZLOGI(kTag) << (text ? text : ""); }

// The STUN server of the setting "myLocalSTUNServer". The login reply carries it as an IPv4
// address, so a reply without one names the unspecified address 0.0.0.0: that is no server (a
// request there would only reach this machine), and the core gets none, so that its calls do not
// wait for candidates from it.
std::string stunServerOf(std::string setting) {
  const std::string host = setting.substr(0, setting.find(':'));
  return host == "0.0.0.0" ? std::string() : setting;
}

// The position in this table decides which report a function receives, so an entry must not be
// moved or dropped without keeping the numbering. The core is given a pointer to the table, which
// has static storage and so outlives every core.
const KWVoipCallbacks kCallbacks = {
    nullptr,           // 0 global_state_changed
    onRegistration,    // 1 registration_state_changed
    onCallState,       // 2 call_state_changed
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    onDisplayStatus,   // 9 display_status
    onDisplayMessage,  // 10 display_message
    onDisplayMessage,  // 11 display_warning
    nullptr, nullptr,
};

// The account of a SIP mode: user, password and server from the settings.
struct Account {
  std::string user, password, server;
};

// An account that is not configured comes back with empty fields rather than as an error;
// doProxyConfig() then checks user and server. In modes 2 and 3 the user is never empty, since a
// myIDX of 42 gives "**42", so there the server alone decides whether an account is set up.
Account accountOf(int mode) {
  Account a;
  const std::string idx = std::to_string(Preference::readInt("myIDX"));
  switch (mode) {
    case 1: {
      auto entry = Preference::readArray("sip_" + Preference::readStringWithDefault("SipAccout", ""));
      // A missing array, a short one or an element that is not a string yields an empty field, so
      // a damaged setting cannot throw here.
      auto element = [&](size_t i) {
        return entry && entry->is_array() && entry->size() > i && (*entry)[i].is_string() ? (*entry)[i].get<std::string>()
                                                                                           : std::string();
      };
      a = {element(0), element(1), element(2)};
      break;
    }
    case 2:
      a = {"**" + idx, Preference::readStringWithDefault("myPassword", ""),
           Preference::readStringWithDefault("myFreeswitchAddress", "")};
      break;
    case 3:
      // Only a configured conference server: no built-in one to register at.
      a = {"**" + idx, Preference::readStringWithDefault("myPassword", ""),
           Preference::readBool("incomingChatroom") ? Preference::readStringWithDefault("joinChatroomServer", "")
                                                    : Preference::readStringWithDefault("myConferenceServerAddress", "")};
      break;
    default:
      a = {Preference::readStringWithDefault("myUsername", ""), Preference::readStringWithDefault("myPassword", ""),
           Preference::readStringWithDefault("mySipAddress", "")};
      break;
  }
  return a;
}

// True for every mode outside 1 to 3, for example 0 or 4, which matches the default branch of
// accountOf(). Transport, codecs and video all hang on this test, so a new mode number has to be
// considered in both places.
bool ownServiceMode(int mode) { return mode < 1 || mode > 3; }

// Brings the network connection up by writing "hello" to the configured kick host (nothing is
// read); without one nothing is sent. On the main loop, never blocking it.
void kickOffNetworkConnection() {
  const std::string host = platform::Config::current()->networkKickHost();
  if (host.empty()) return;
  // "host", "host:port", "[v6]" or "[v6]:port".
  std::string name = host, port = "15000";
  if (host.front() == '[') {
    // With "[::1]:7000" the bracket ends at index 4, so the name is "::1" and the port "7000".
    // With "[::1]" alone the port stays 15000. If the closing bracket is missing, all that follows
    // the opening one is the name.
    const size_t end = host.find(']');
    name = host.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    if (end != std::string::npos && host.compare(end + 1, 1, ":") == 0) port = host.substr(end + 2);
  } else if (const size_t colon = host.find(':'); colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    name = host.substr(0, colon), port = host.substr(colon + 1);
  }
  ZLOGI(kTag) << "Network kick to " << host;
  // Resolver and socket must outlive this function, because the work goes on after it returns.
  // Each handler holds the shared pointer; when a step fails or the last one ends, no handler is
  // left and both objects are released.
  struct Kick {
    explicit Kick(asio::io_context& io) : resolver(io), socket(io) {}
    asio::ip::tcp::resolver resolver;
    asio::ip::tcp::socket socket;
  };
  auto kick = std::make_shared<Kick>(platform::RunLoop::main().context());
  kick->resolver.async_resolve(name, port, [kick](const asio::error_code& ec, asio::ip::tcp::resolver::results_type r) {
    if (ec) return;
    asio::async_connect(kick->socket, r, [kick](const asio::error_code& ec2, const asio::ip::tcp::endpoint&) {
      if (ec2) return;
      // The buffer refers to a string literal, which exists for the whole program, so it is still
      // valid when the write takes place later.
      asio::async_write(kick->socket, asio::buffer("hello", 5), [kick](const asio::error_code&, size_t) {
        asio::error_code ignored;
        kick->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        kick->socket.close(ignored);
      });
    });
  });
}

}  // namespace

// Creates the bridge on first use, and again after destroyLibtovovoip() has discarded it.
// References from an earlier call must therefore not be kept across a destroy. The pointer is
// published for other threads only once the object is fully built.
TovoManager& TovoManager::instance() {
  if (!bridge()) {
    bridge() = std::make_unique<TovoManager>();
    bridgeSeen.store(bridge().get());
  }
  return *bridge();
}

bool TovoManager::instanceExists() {
  // The atomic is loaded once into a local, so the null test and the use refer to the same value
  // even if the main thread changes bridgeSeen in between. The other static readers do the same.
  TovoManager* m = bridgeSeen.load();
  if (m) ZLOGD(kTag) << "bridge exists, sipRegistered " << m->sipRegistered_.load();
  return m != nullptr;
}

KWVoip* TovoManager::getVoip() {
  TovoManager* m = bridgeSeen.load();
  return m ? m->core_.load() : nullptr;
}

KWVoip* TovoManager::runningCore() {
  TovoManager* m = bridgeSeen.load();
  return m ? m->core_.load() : nullptr;
}

bool TovoManager::isRegistered() {
  TovoManager* m = bridgeSeen.load();
  return m && m->sipRegistered_.load();
}

void TovoManager::resetForTesting() {
  // The published pointer is cleared before the object is deleted, so a reader that loads it from
  // now on finds no bridge instead of a dead one.
  bridgeSeen.store(nullptr);
  bridge().reset();
}

TovoManager::~TovoManager() {
  // The timer callbacks capture this, so they have to be cancelled before the object goes.
  // Dropping the event watch likewise leaves its pending handlers with a weak pointer that no
  // longer locks.
  for (auto* t : {&iterateTimer_, &backgroundSteps_, &keepAlive_}) {
    if (*t) (*t)->cancel();
  }
  eventWatch_.reset();
}

void TovoManager::setSipRegistered(bool v) {
  sipRegistered_.store(v);
}

void TovoManager::startLibtovovoip() {
  const auto& f = voipFunctions();
  auto config = platform::Config::current();
  const std::string rootCa = config->sipCaFile();
  const int hd = int(Preference::readIntWithDefault("enableHD", 0));
  // By default, writing to a socket whose peer has closed raises SIGPIPE and ends the process.
  // Ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  f.set_log_handler(libraryLog);
  f.x264_filter_register();
  // The parameters take only the c_str() pointer of this string and of rootCa, so both must be
  // locals that live until core_new() has returned.
  const std::string stun = stunServerOf(Preference::readStringWithDefault("myLocalSTUNServer", ""));
  // Starting twice does not build a second core. The flag is cleared first, so that isRegistered()
  // answers false until the core confirms the new REGISTER with state 2. The current mVoipType is
  // not applied on this path, since doProxyConfig() is not run.
  if (core_.load()) {
    ZLOGI(kTag) << "the call core runs already";
    if (proxyCfg_) {
      sipRegistered_.store(false);
      f.proxy_config_register(proxyCfg_);
    }
    return;
  }
  KWVoipInitParams params{};
  params.callbacks = &kCallbacks;
  params.stun_server = stun.c_str();
  params.own_service_codecs = ownServiceMode(mVoipType) ? "1" : nullptr;
  // This is what bridgeOf() reads back in each callback.
  params.user_data = this;
  params.video_level = 0;
  params.video_receive_only = 0;
  params.sip_transport = ownServiceMode(mVoipType) ? 2 : 0;
  params.reserved = 0;
  params.root_ca_path = rootCa.empty() ? nullptr : rootCa.c_str();
  params.is_tablet = platform::Device::isTablet() ? 1 : 0;
  params.system_version = 0;
  params.hd_video = hd;
  KWVoip* core = f.core_new(&params);
  if (!core) {
    ZLOGE(kTag) << "the call core did not start";
    return;
  }
  // Must be stored before doProxyConfig(), which reads core_ and returns at once when it is null.
  core_.store(core);
  // The sounds play on the started engine's call card (none under a stand-in library).
  if (!MediaSoundOutput::install()) ZLOGI(kTag) << "no sound card: sounds are not played";
  f.core_set_upnp_ports(core, int(Preference::readIntWithDefault("UPNP_audio_port", 0)),
                        int(Preference::readIntWithDefault("UPNP_video_port", 0)));
  f.init_ice_library(nullptr);
  doProxyConfig();
  // The periodic step drives the core even when no event descriptor is available;
  // watchCoreEvents() only adds earlier steps.
  iterateTimer_ = platform::RunLoop::main().scheduleTimer(std::chrono::milliseconds(100), true,
                                                          [this](platform::Timer&) { iterate(); });
  watchCoreEvents(core);
  chooseCameras();
}

// The bridge pointer is not owned. It stays usable because the bridge holds the only lasting
// reference to the watch and drops it before it goes, while the handlers keep weak pointers and do
// nothing once lock() fails.
struct TovoManager::EventWatch {
  EventWatch(asio::io_context& io, int fd, TovoManager* bridge) : descriptor(io, fd), bridge(bridge) {}
  asio::posix::stream_descriptor descriptor;
  TovoManager* bridge;
};

// A REGISTER or INVITE answered with a challenge, a registration confirmed, a call answered: each
// is taken up at once rather than at the next 0.1 s step. The first step runs at once too, so the
// new account's REGISTER leaves without waiting for the period.
void TovoManager::watchCoreEvents(KWVoip* core) {
  const auto& f = voipFunctions();
  // The table entry itself may be null. Without a descriptor, or if dup() fails, the function
  // leaves quietly and the core runs on the 0.1 s timer alone.
  const int fd = f.core_get_event_fd ? f.core_get_event_fd(core) : -1;
  if (fd < 0) return;
  // The stream descriptor closes what it holds when it is destroyed. Giving it a duplicate keeps
  // the core's own descriptor open.
  const int own = ::dup(fd);
  if (own < 0) return;
  eventWatch_ = std::make_shared<EventWatch>(platform::RunLoop::main().context(), own, this);
  std::weak_ptr<EventWatch> weak = eventWatch_;
  // Posted rather than called directly, so the first step runs after startLibtovovoip() has
  // finished, cameras included. If the bridge is destroyed before that, the weak pointer fails to
  // lock and nothing happens.
  platform::RunLoop::main().post([weak] {
    if (auto watch = weak.lock()) watch->bridge->iterate();
  });
  awaitCoreEvent(eventWatch_);
}

// One async_wait() reports one event, so the handler arms the next wait itself. It is static and
// works from the watch alone, because the step it runs may delete the bridge.
void TovoManager::awaitCoreEvent(const std::shared_ptr<EventWatch>& watch) {
  std::weak_ptr<EventWatch> weak = watch;
  watch->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [weak](const asio::error_code& ec) {
    auto live = weak.lock();
    if (ec || !live) return;
    // The step takes the queued events and empties the descriptor. A step that ended the engine
    // let go of the watch: only this handler holds it then.
    live->bridge->iterate();
    // With the bridge alive the count is 2, its member and this local. After a step that destroyed
    // the bridge it is 1, and no further wait is started.
    if (live.use_count() > 1) awaitCoreEvent(live);
  });
}

// Picks the cameras in two passes over the core's null-terminated name list. The exact front and
// back names win; the second pass fills what is still empty from names that start with "AV
// Capture:", back first. With only "AV Capture: A" and "AV Capture: B", A becomes the back camera
// and B the front one. The front camera is the one selected in the core.
void TovoManager::chooseCameras() {
  const auto& f = voipFunctions();
  KWVoip* core = core_.load();
  frontCamId_.clear();
  backCamId_.clear();
  const char* const* names = f.core_get_video_devices(core);
  if (!names) return;
  for (const char* const* n = names; *n; ++n) {
    const std::string name = *n;
    if (name == "AV Capture: Front Camera") {
      frontCamId_ = name;
      f.core_set_video_device(core, *n);
    } else if (name == "AV Capture: Back Camera") {
      backCamId_ = name;
    }
  }
  if (!frontCamId_.empty() && !backCamId_.empty()) return;
  for (const char* const* n = names; *n; ++n) {
    const std::string name = *n;
    if (name.rfind("AV Capture:", 0) != 0) continue;
    if (backCamId_.empty()) {
      backCamId_ = name;
    } else if (frontCamId_.empty()) {
      frontCamId_ = name;
      f.core_set_video_device(core, *n);
    }
  }
}

void TovoManager::doProxyConfig() {
  const auto& f = voipFunctions();
  KWVoip* core = core_.load();
  if (!core) return;
  f.set_log_handler(libraryLog);
  // The network is marked down while the account is exchanged. Only doRegister() below can mark it
  // up again, so without an accepted account the core is left unreachable.
  f.core_set_network_reachable(core, false);
  const Account a = accountOf(mVoipType);
  ZLOGI(kTag) << "SIP server " << a.server;
  Preference::writeStringWithVal("sipOutServer", a.server);
  f.core_clear_all_auth_info(core);
  f.core_clear_proxy_configs(core);
  // The old configuration has just been cleared from the core, so the pointer must not survive it;
  // startLibtovovoip() and proxyCfg() would otherwise use it.
  proxyCfg_ = nullptr;
  if (!a.user.empty() && !a.server.empty()) {
    // User "**42" and server "host" give the identity "sip:**42@host" and the proxy "sip:host".
    const std::string identity = "sip:" + a.user + "@" + a.server;
    const std::string proxy = "sip:" + a.server;
    ProxyConfig* cfg = f.proxy_config_new();
    // If the identity cannot be parsed, no credentials are added but the configuration is still
    // set up. The user name is taken from addr, so addr is destroyed only after the credentials
    // have been built.
    if (SipAddress* addr = f.address_new(identity.c_str())) {
      const char* user = f.address_get_username(addr);
      AuthInfo* ai = f.auth_info_new(user, nullptr, a.password.c_str(), nullptr, nullptr);
      f.core_add_auth_info(core, ai);
      f.auth_info_destroy(ai);
      f.address_destroy(addr);
    }
    f.proxy_config_set_identity(cfg, identity.c_str());
    f.proxy_config_set_server_addr(cfg, proxy.c_str());
    f.proxy_config_enable_register(cfg, 1);
    f.proxy_config_set_dial_escape_plus(cfg, 0);
    // A refused configuration is still owned here and has to be destroyed. An accepted one stays
    // with the core, and proxyCfg_ is merely a pointer to it.
    if (f.core_add_proxy_config(core, cfg) != 0) {
      ZLOGW(kTag) << "the SIP account was refused";
      f.proxy_config_destroy(cfg);
    } else {
      f.core_set_default_proxy(core, cfg);
      proxyCfg_ = cfg;
      doRegister();
    }
  } else {
    ZLOGI(kTag) << "no SIP account for mode " << mVoipType;
  }
  // Runs with or without an account, so the codec set always follows the mode.
  applyCodecs();
}

void TovoManager::applyCodecs() {
  const auto& f = voipFunctions();
  KWVoip* core = core_.load();
  // Everything is switched off first, so only what is enabled below can be offered. Own-service
  // modes end up with opus at three rates, speex, AMR and H264; mode 1 with opus 48000, PCMU, PCMA
  // and speex; modes 2 and 3 with opus 48000 and speex.
  for (const MSList* l = f.core_get_audio_codecs(core); l; l = l->next) {
    f.core_enable_payload_type(core, static_cast<payload_desc*>(l->data), false);
  }
  const int mode = mVoipType;
  const bool own = ownServiceMode(mode);
  configurePayloadTypeWithEnabledWithRate("opus", true, 48000);
  if (own) {
    configurePayloadTypeWithEnabledWithRate("opus", true, 8000);
    configurePayloadTypeWithEnabledWithRate("opus", true, 16000);
  } else if (mode == 1) {
    configurePayloadTypeWithEnabledWithRate("opus", false, 16000);
    configurePayloadTypeWithEnabledWithRate("PCMU", true, 8000);
    configurePayloadTypeWithEnabledWithRate("PCMA", true, 8000);
  } else {
    configurePayloadTypeWithEnabledWithRate("PCMU", false, 8000);
    configurePayloadTypeWithEnabledWithRate("PCMA", false, 8000);
  }
  configurePayloadTypeWithEnabledWithRate("speex", true, 16000);
  configurePayloadTypeWithEnabledWithRate("AMR", own, 8000);
  configurePayloadTypeWithEnabledWithRate("H264", own, 90000);
  // Capture and display are switched together with H264, so modes 1 to 3 are audio only.
  f.core_enable_video(core, own, own);
}

void TovoManager::configurePayloadTypeWithEnabledWithRate(const char* mime, bool enabled, int rate) {
  const auto& f = voipFunctions();
  KWVoip* core = core_.load();
  if (!core) return;
  // A codec the library does not offer at that rate is skipped without an error, so the calls
  // above may name formats that a given library lacks.
  if (payload_desc* pt = f.core_find_payload_type(core, mime, rate)) f.core_enable_payload_type(core, pt, enabled);
}

// Replays the last reported flags. A stored 0, the value before any report, is replaced by 0x2
// (reachable), so the first registration does not wait for a reachability report. Stored flags
// such as 0x6 are replayed as they are and keep the core unreachable.
void TovoManager::doRegister() { reachabilityChanged(reachability_ ? reachability_ : 0x2); }

void TovoManager::reachabilityChanged(uint32_t flags) {
  reachability_ = flags;
  ZLOGI(kTag) << "Network connection flag [" << std::hex << flags << std::dec << "]";
  KWVoip* core = core_.load();
  if (!core) return;
  // Flags 0x2 count as reachable. 0, 0x6 (bit 2 set) and 0xA (bit 3 set) do not, because a
  // connection would first have to be brought up.
  const bool reachable = flags != 0 && (flags & (1u << 2)) == 0 && (flags & (1u << 3)) == 0;
  // The kick only starts asynchronous work, so the core is told of the lost network without delay.
  if (!reachable) kickOffNetworkConnection();
  voipFunctions().core_set_network_reachable(core, reachable);
}

void TovoManager::iterate() {
  // The core's callbacks run inside this call, and a delegate may end the engine from there. Code
  // that steps the core should not rely on the bridge still existing afterwards.
  if (KWVoip* core = core_.load()) voipFunctions().core_iterate(core);
}

void TovoManager::enterBackgroundMode() {
  const auto& f = voipFunctions();
  KWVoip* core = core_.load();
  if (!core) return;
  ProxyConfig* cfg = nullptr;
  f.core_get_default_proxy(core, &cfg);
  f.core_stop_ringing(core);
  if (!cfg) {
    ZLOGI(kTag) << "Entering lite bg mode";
    destroyLibtovovoip();  // the bridge is gone after this
    return;
  }
  // The core is stepped once while unreachable, so it takes note of the loss before the network
  // returns. Setting false and then true without a step between would give it no chance to act on
  // the change.
  f.core_set_network_reachable(core, false);
  f.core_iterate(core);
  f.core_set_network_reachable(core, true);
  // The rounds of waiting for the new registration run as main-loop steps: the loop never
  // blocks for them.
  backgroundRounds_ = 0;
  // Entering the background twice must not leave two step timers running; the keep-alive timer is
  // replaced in the same way.
  if (backgroundSteps_) backgroundSteps_->cancel();
  backgroundSteps_ = platform::RunLoop::main().scheduleTimer(std::chrono::milliseconds(100), true,
                                                             [this](platform::Timer& t) {
    const auto& fn = voipFunctions();
    KWVoip* c = core_.load();
    ProxyConfig* p = nullptr;
    if (c) fn.core_get_default_proxy(c, &p);
    // The order of the tests matters: a round is counted only while there is a core and an account
    // that is not yet registered. Rounds 1 to 40 step the core, about 4 seconds in all, and the
    // 41st tick cancels the timer.
    if (!c || !p || fn.proxy_config_is_registered(p) || ++backgroundRounds_ > 40) {
      t.cancel();
      return;
    }
    fn.core_iterate(c);
  });
  if (keepAlive_) keepAlive_->cancel();
  // The existence of this timer is also the background state: inBackgroundMode() tests just this
  // pointer.
  keepAlive_ = platform::RunLoop::main().scheduleTimer(std::chrono::seconds(600), true, [this](platform::Timer&) {
    const auto& fn = voipFunctions();
    KWVoip* c = core_.load();
    if (!c) return;
    fn.core_set_network_reachable(c, false);
    fn.core_iterate(c);
    // Resolving, connecting and writing happen in later main-loop turns, after this callback has
    // returned, so the REGISTER below does not wait for the kick.
    kickOffNetworkConnection();
    fn.core_set_network_reachable(c, true);
    fn.core_iterate(c);
  });
  ZLOGI(kTag) << "keepalive handler succesfully registered";
}

// Resetting the timers, not just cancelling them, is what makes inBackgroundMode() false again.
// Registration then uses the last known reachability flags.
void TovoManager::becomeActive() {
  for (auto* t : {&backgroundSteps_, &keepAlive_}) {
    if (*t) (*t)->cancel();
    t->reset();
  }
  if (core_.load()) doRegister();
}

void TovoManager::destroyLibtovovoip() {
  const auto& f = voipFunctions();
  KWVoip* core = core_.load();
  // Without a core only the flag is cleared; the bridge itself stays, unlike in the full path
  // below.
  if (!core) {
    sipRegistered_.store(false);
    return;
  }
  // Timers and event watch go first, so that nothing can step the core while it is being taken
  // down.
  for (auto* t : {&iterateTimer_, &backgroundSteps_, &keepAlive_}) {
    if (*t) (*t)->cancel();
    t->reset();
  }
  eventWatch_.reset();
  // The sound output plays on a card of this core's media engine, which goes with it.
  SoundManager::setOutput(nullptr);
  f.shutdown_ice_library();
  f.core_clear_proxy_configs(core);
  proxyCfg_ = nullptr;
  // Cleared before the core is destroyed, so that getVoip() on another thread stops handing out
  // the handle before it becomes invalid.
  core_.store(nullptr);
  f.core_destroy(core);
  // The bridge goes; nothing of it is touched after this.
  bridgeSeen.store(nullptr);
  // Deletes this object when it is the shared bridge; one created separately is left to its owner.
  // Callers must return without touching a member, as enterBackgroundMode() does.
  if (bridge().get() == this) bridge().reset();
}

// Turns registration states into the sipRegistered_ flag and "LINE_NOTIF" notices. States not
// listed, such as 1, leave the flag as it was.
void TovoManager::onRegisterCfgStateMessage(KWVoip*, ProxyConfig* cfg, int state, const char* message) {
  auto& center = platform::NotificationCenter::defaultCenter();
  switch (state) {
    case 0:
    case 3:
      sipRegistered_.store(false);
      ZLOGI(kTag) << "SipRegistered Clear";
      break;
    case 2:
      // Registered before the notice goes out: its observers read the flag.
      sipRegistered_.store(true);
      center.post("LINE_NOTIF", nullptr, "1");
      break;
    case 4: {
      center.post("LINE_NOTIF", nullptr, "12");
      // Without a configuration the error counts as 0, which gives an empty reason in the log, as
      // does any code other than 1 and 2.
      const int error = cfg ? voipFunctions().proxy_config_get_error(cfg) : 0;
      const char* reason = error == 2   ? "Bad credentials, check your account settings"
                           : error == 1 ? "SIP server unreachable"
                                        : "";
      ZLOGW(kTag) << "SipRegister Failed: " << reason;
      sipRegistered_.store(false);
      break;
    }
    default:
      break;
  }
  (void)message;
}

void TovoManager::onCallStateChangedWithMessage(tovoCall* call, int state, const char* message) {
  // Without a delegate the whole report is dropped, including the bookkeeping of currentUsername_
  // below.
  if (!callDelegate_) return;
  const auto& f = voipFunctions();
  const SipAddress* remote = call ? f.call_get_remote_address(call) : nullptr;
  const char* user = remote ? f.address_get_username(remote) : nullptr;
  const std::string peer = user && *user ? user : kUnknownPeer;
  const std::string text = message ? message : "";
  switch (state) {
    case 1:
      // currentUsername_ is set at state 6 and cleared at 12 and 13. While it holds "a", a call
      // from "b" is ended at once and the delegate is not told of it, but a further call from "a"
      // is let through.
      if (!currentUsername_.empty() && currentUsername_ != peer) {
        f.core_terminate_call(core_.load(), call);
        return;
      }
      // A loaded call screen takes over as delegate before the call is announced, so it receives
      // this report and the later ones. The bridge keeps a plain pointer and does not own the
      // screen.
      if (DQCallingBoard::viewLoaded()) {
        if (auto board = DQCallingBoard::getCallingBoard()) callDelegate_ = board.get();
      }
      callDelegate_->incomingCallReceived(peer);
      break;
    case 2:
      callDelegate_->kernelMessageForUserWithMessage(2, peer, text);
      break;
    case 6:
      currentUsername_ = peer;
      callDelegate_->kernelMessageForUserWithMessage(6, peer, text);
      break;
    case 7: {
      // The video view is requested before the state 7 message, so the delegate already knows the
      // kind of call when it handles that message.
      const CallParams* params = f.call_get_current_params(call);
      if (params && f.call_params_video_enabled(params)) callDelegate_->displayVideoCall();
      callDelegate_->kernelMessageForUserWithMessage(7, peer, text);
      break;
    }
    case 12:
    case 13:
      currentUsername_.clear();
      callDelegate_->kernelMessageForUserWithMessage(state, peer, text);
      break;
    default:
      break;
  }
}

void TovoManager::displayStatus(const std::string& text) {
  if (callDelegate_) callDelegate_->displayStatus(text);
}
