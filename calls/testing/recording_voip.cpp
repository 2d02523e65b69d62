/*
 * Replaces the VoIP core in tests with a table of functions that write their names, some with
 * arguments, into the living RecordingVoip and answer from its fields. Constructing a recording
 * installs the table and destroying it takes the table out. The callbacks captured when the code
 * under test makes its core let a test raise registration and call states, after which it reads
 * the recorded entries back. The functions find the recording through one file-level pointer, so
 * only one should live at a time.
 */
#include "calls/testing/recording_voip.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "calls/tovo_manager.h"
#include "kwvoip/media/ms_list.h"

namespace calltest {
namespace {

// Set and cleared by the recording's constructor and destructor. rec and recWith use it unchecked,
// so a recorded entry may run only while a recording lives.
RecordingVoip* active = nullptr;
// The handles given out for the core, proxy and auth info. Only their addresses matter; their
// bytes are not read, and every proxy or auth info made gets the same handle.
alignas(8) char fakeCore[8];
alignas(8) char fakeProxy[8];
alignas(8) char fakeAuth[8];
// These two differ by address alone: currentParams picks one by the call's video flag and
// paramsVideo compares against it.
alignas(8) char videoParams[8];
alignas(8) char audioParams[8];

struct FakeAddress {
  std::string user;
  std::string domain;
};
struct FakeCall {
  FakeAddress remote;
  bool video = false;
};
struct FakePayload {
  const char* mime;
  int rate;
  bool audio;
};
// Eight audio entries and one video entry. Their addresses serve as payload_desc handles, so the
// table has to stay in place.
FakePayload kPayloads[] = {{"opus", 48000, true}, {"opus", 16000, true}, {"opus", 8000, true},
                           {"PCMU", 8000, true},  {"PCMA", 8000, true},  {"speex", 16000, true},
                           {"speex", 8000, true}, {"AMR", 8000, true},   {"H264", 90000, false}};
// Holds the nodes of the last list audioCodecs returned; enablePayload also uses its size.
std::vector<MSList> audioList;
// Owns what makeCall hands out; the handles die with the recording.
std::vector<std::unique_ptr<FakeCall>> fakeCalls;

// The note locks and releases mu before this returns, so an entry may lock mu afterwards, but must
// not call this while holding it.
RecordingVoip& rec(const char* name) {
  active->note(name);
  return *active;
}

KWVoip* coreNew(const KWVoipInitParams* p) {
  auto& r = rec("core_new");
  std::lock_guard lock(r.mu);
  r.init_.made = true;
  // Kept as a pointer and followed later by raiseRegistration and raiseCall, so the callback table
  // must outlive this call.
  r.init_.callbacks = p->callbacks;
  r.init_.stun = p->stun_server ? p->stun_server : "";
  r.init_.ownServiceCodecs = p->own_service_codecs != nullptr;
  r.init_.userData = p->user_data;
  r.init_.videoLevel = p->video_level;
  r.init_.receiveOnly = p->video_receive_only;
  r.init_.transport = p->sip_transport;
  r.init_.hd = p->hd_video;
  r.init_.rootCa = p->root_ca_path ? p->root_ca_path : "";
  // The user data must be a TovoManager. Its mode is read at this moment, giving coreModes one
  // value per core made with user data.
  if (p->user_data) r.modes_.push_back(static_cast<TovoManager*>(p->user_data)->mVoipType);
  return reinterpret_cast<KWVoip*>(fakeCore);
}
void coreDestroy(KWVoip*) { rec("core_destroy"); }
void coreIterate(KWVoip*) {
  auto& r = rec("core_iterate");
  if (r.eventFd < 0) return;
  char buf[64];
  // Empties the descriptor, which would otherwise stay readable. It must be non-blocking, or the
  // read after the last byte would hang the iterating thread.
  while (::read(r.eventFd, buf, sizeof buf) > 0) {
  }
}
// Not an entry of its own: the bridge asks for it once per core.
int eventFd(const KWVoip*) { return active ? active->eventFd : -1; }
void setLogHandler(void (*)(int, const char*, va_list)) { rec("set_log_handler"); }
void x264Register() { rec("x264_filter_register"); }
void initIce(void*) { rec("init_ice_library"); }
int shutdownIce() {
  rec("shutdown_ice_library");
  return 0;
}
void setUpnpPorts(KWVoip*, int, int) { rec("core_set_upnp_ports"); }
void setReachable(KWVoip*, bool on) {
  auto& r = rec("core_set_network_reachable");
  std::lock_guard lock(r.mu);
  r.reachable.push_back(on);
}
void clearAuth(KWVoip*) { rec("core_clear_all_auth_info"); }
void clearProxies(KWVoip*) { rec("core_clear_proxy_configs"); }
ProxyConfig* proxyNew() {
  rec("proxy_config_new");
  return reinterpret_cast<ProxyConfig*>(fakeProxy);
}
void proxyDestroy(ProxyConfig*) { rec("proxy_config_destroy"); }
// Text without the "sip:" prefix, null included, gives null. In "sip:bob@host" the '@' is at 7, so
// the user is the 3 characters from 4, "bob", and the domain is "host"; without an '@' the user is
// empty and the rest is the domain. The caller frees the result with addressDestroy.
SipAddress* addressNew(const char* text) {
  rec("address_new");
  std::string t = text ? text : "";
  if (t.rfind("sip:", 0) != 0) return nullptr;
  auto at = t.find('@');
  auto* a = new FakeAddress{at == std::string::npos ? std::string() : t.substr(4, at - 4),
                            at == std::string::npos ? t.substr(4) : t.substr(at + 1)};
  return reinterpret_cast<SipAddress*>(a);
}
// An empty user is reported as null. The text belongs to the address and lasts until its user is
// changed or it is destroyed.
const char* addressUser(const SipAddress* a) {
  rec("address_get_username");
  const auto* f = reinterpret_cast<const FakeAddress*>(a);
  return f && !f->user.empty() ? f->user.c_str() : nullptr;
}
void addressDestroy(SipAddress* a) {
  rec("address_destroy");
  delete reinterpret_cast<FakeAddress*>(a);
}
AuthInfo* authNew(const char* user, const char*, const char* password, const char*, const char*) {
  auto& r = rec("auth_info_new");
  std::lock_guard lock(r.mu);
  r.authUser = user ? user : "";
  r.authPassword = password ? password : "";
  return reinterpret_cast<AuthInfo*>(fakeAuth);
}
void authDestroy(AuthInfo*) { rec("auth_info_destroy"); }
void addAuth(KWVoip*, const AuthInfo*) { rec("core_add_auth_info"); }
// The text must not be null, as it is assigned straight to a string; identity() returns it from
// then on.
int setIdentity(ProxyConfig*, const char* id) {
  auto& r = rec("proxy_config_set_identity");
  std::lock_guard lock(r.mu);
  r.identity = id;
  return 0;
}
int setServer(ProxyConfig*, const char* s) {
  auto& r = rec("proxy_config_set_server_addr");
  std::lock_guard lock(r.mu);
  r.server = s;
  return 0;
}
void enableRegister(ProxyConfig*, uint8_t on) {
  auto& r = rec("proxy_config_enable_register");
  std::lock_guard lock(r.mu);
  r.registerEnabled = on;
}
void escapePlus(ProxyConfig*, uint8_t on) {
  auto& r = rec("proxy_config_set_dial_escape_plus");
  std::lock_guard lock(r.mu);
  r.escapePlus = on;
}
int addProxy(KWVoip*, ProxyConfig*) {
  rec("core_add_proxy_config");
  return 0;
}
void setDefaultProxy(KWVoip*, ProxyConfig*) { rec("core_set_default_proxy"); }
// The handle and the return code always agree. The answer comes from hasDefaultProxy, which
// setDefaultProxy does not touch.
int getDefaultProxy(KWVoip*, ProxyConfig** out) {
  auto& r = rec("core_get_default_proxy");
  std::lock_guard lock(r.mu);
  *out = r.hasDefaultProxy ? reinterpret_cast<ProxyConfig*>(fakeProxy) : nullptr;
  return r.hasDefaultProxy ? 0 : -1;
}
int proxyRegister(ProxyConfig*) {
  rec("proxy_config_register");
  return 0;
}
// Answers with the error given to the latest raiseRegistration.
int proxyError(const ProxyConfig*) {
  auto& r = rec("proxy_config_get_error");
  std::lock_guard lock(r.mu);
  return r.error_;
}
bool proxyRegistered(const ProxyConfig*) {
  auto& r = rec("proxy_config_is_registered");
  std::lock_guard lock(r.mu);
  return r.proxyRegistered;
}
// Each call rebuilds the list, so a list returned earlier is no longer valid.
const MSList* audioCodecs(const KWVoip*) {
  rec("core_get_audio_codecs");
  audioList.clear();
  for (auto& p : kPayloads) {
    if (p.audio) audioList.push_back(MSList{nullptr, nullptr, &p});
  }
  // Linked only after the last push_back, because a growing vector moves its nodes and would leave
  // earlier links dangling.
  for (size_t i = 0; i + 1 < audioList.size(); ++i) audioList[i].next = &audioList[i + 1];
  return audioList.empty() ? nullptr : &audioList[0];
}
// A codec matches on exact name and rate, so removing "opus" at 48000 leaves its 16000 and 8000
// entries to be found.
payload_desc* findPayload(KWVoip*, const char* mime, int rate) {
  auto& r = rec("core_find_payload_type");
  std::lock_guard lock(r.mu);
  if (std::find(r.removed_.begin(), r.removed_.end(), std::make_pair(std::string(mime), rate)) != r.removed_.end())
    return nullptr;
  for (auto& p : kPayloads) {
    if (std::strcmp(p.mime, mime) == 0 && p.rate == rate) return reinterpret_cast<payload_desc*>(&p);
  }
  return nullptr;
}
int enablePayload(KWVoip*, payload_desc* pt, bool on) {
  auto& r = rec("core_enable_payload_type");
  const auto* p = reinterpret_cast<const FakePayload*>(pt);
  std::lock_guard lock(r.mu);
  // The opening run of switch-offs is only counted, up to the length of the last codec list;
  // everything after it is listed. With eight audio codecs, eight offs make the count 8 and leave
  // the list empty; a ninth off, or the first on, is listed, and so is every switch after that.
  if (!on && r.switches_.empty() && r.switchOffs_ < audioList.size()) {
    ++r.switchOffs_;
  } else {
    r.switches_.push_back({p->mime, p->rate, on});
  }
  return 0;
}
void enableVideo(KWVoip*, bool capture, bool display) {
  auto& r = rec("core_enable_video");
  std::lock_guard lock(r.mu);
  r.video_.emplace_back(capture, display);
}
// The array ends with a null and belongs to the recording; setVideoDevices invalidates it.
const char* const* videoDevices(const KWVoip*) {
  auto& r = rec("core_get_video_devices");
  std::lock_guard lock(r.mu);
  return r.devicePtrs_.data();
}
int setVideoDevice(KWVoip*, const char* name) {
  auto& r = rec("core_set_video_device");
  std::lock_guard lock(r.mu);
  r.videoDevice_ = name ? name : "";
  return 0;
}
// The address is part of the call, so it must not go to addressDestroy, which deletes what it
// gets.
const SipAddress* remoteAddress(const tovoCall* c) {
  rec("call_get_remote_address");
  return reinterpret_cast<const SipAddress*>(&reinterpret_cast<const FakeCall*>(c)->remote);
}
const CallParams* currentParams(const tovoCall* c) {
  rec("call_get_current_params");
  return reinterpret_cast<const CallParams*>(reinterpret_cast<const FakeCall*>(c)->video ? videoParams : audioParams);
}
// Any pointer other than the video handle, null included, counts as no video.
int paramsVideo(const CallParams* p) {
  rec("call_params_video_enabled");
  return reinterpret_cast<const char*>(p) == videoParams ? 1 : 0;
}
tovoCall* currentCall(KWVoip*) {
  auto& r = rec("core_get_current_call");
  std::lock_guard lock(r.mu);
  return r.current_;
}
bool inCall(KWVoip*) {
  auto& r = rec("core_in_call");
  std::lock_guard lock(r.mu);
  return r.current_ != nullptr;
}
// Only noted: accepting or ending a call leaves the current call as it is, and the test moves it
// with setCurrentCall.
int acceptCall(KWVoip*, tovoCall* c) {
  auto& r = rec("core_accept_call");
  std::lock_guard lock(r.mu);
  r.accepted_.push_back(c);
  return 0;
}
int terminateCall(KWVoip*, tovoCall* c) {
  auto& r = rec("core_terminate_call");
  std::lock_guard lock(r.mu);
  r.terminated_.push_back(c);
  return 0;
}
void stopRinging(KWVoip*) { rec("core_stop_ringing"); }
void* userData(const KWVoip*) {
  auto& r = rec("core_get_user_data");
  std::lock_guard lock(r.mu);
  return r.init_.userData;
}

tovoCall* invite(KWVoip*, const char* url) {
  auto& r = rec("core_invite");
  std::lock_guard lock(r.mu);
  // An invite counts as video when the latest enableVideo switched capture on; with none before
  // it, as audio.
  const bool video = !r.video_.empty() && r.video_.back().first;
  r.invites_.push_back({url ? url : "", video});
  // No call object comes back; a test makes one with makeCall and announces it with raiseCall.
  return nullptr;
}
const char* identity(KWVoip*) {
  auto& r = rec("core_get_identity");
  std::lock_guard lock(r.mu);
  return r.identity.empty() ? "sip:me@own.example" : r.identity.c_str();
}
// Keeps digits and '+': "+1 (23) 4-5" becomes "+12345". The result is cut to fit and terminated,
// so a size of 4 gives "+12"; a null number gives an empty text.
int normalizeNumber(ProxyConfig*, const char* number, char* out, size_t size) {
  rec("proxy_config_normalize_number");
  std::string digits;
  for (const char* c = number; c && *c; ++c) {
    if ((*c >= '0' && *c <= '9') || *c == '+') digits += *c;
  }
  std::snprintf(out, size, "%s", digits.c_str());
  return 0;
}
void setDisplayName(SipAddress*, const char*) { rec("address_set_display_name"); }
void setUsername(SipAddress* a, const char* user) {
  rec("address_set_username");
  reinterpret_cast<FakeAddress*>(a)->user = user ? user : "";
}
char* addressText(const SipAddress* a) {
  rec("address_as_string");
  const auto* f = reinterpret_cast<const FakeAddress*>(a);
  // Allocated with strdup, so the caller releases it with free. The '@' is written even when the
  // user is empty.
  return strdup(("sip:" + f->user + "@" + f->domain).c_str());
}
void setNetTypes(KWVoip*, int local, int remote) {
  auto& r = rec("core_set_net_types");
  std::lock_guard lock(r.mu);
  r.netTypes_.emplace_back(local, remote);
}

// A recorded entry that answers with a field of the recording.
template <class T>
T recorded(const char* name, T RecordingVoip::*field) {
  // The field is copied out under the lock, after the entry has been noted.
  auto& r = rec(name);
  std::lock_guard lock(r.mu);
  return r.*field;
}
// The call screen's operations, recorded with their arguments ("core_send_dtmf 5").
RecordingVoip& recWith(const std::string& text) {
  active->noteText(text);
  return *active;
}
void sendDtmf(KWVoip*, char d) { recWith(std::string("core_send_dtmf ") + d); }
void playDtmf(KWVoip*, char d, int ms) { recWith(std::string("core_play_dtmf ") + d + " " + std::to_string(ms)); }
void stopDtmf(KWVoip*) { rec("core_stop_dtmf"); }
void muteMic(KWVoip*, bool m) { recWith(std::string("core_mute_mic ") + (m ? "1" : "0")); }
tovoCall* speakerOn(KWVoip*, bool on) {
  auto& r = recWith(std::string("core_set_speaker_on ") + (on ? "1" : "0"));
  std::lock_guard lock(r.mu);
  return r.current_;
}
const char* videoDevice(const KWVoip*) {
  auto& r = rec("core_get_video_device");
  std::lock_guard lock(r.mu);
  return r.videoDevice_.empty() ? nullptr : r.videoDevice_.c_str();
}
// Only whether there is a view is noted, since a pointer's value would differ from run to run.
void nativeVideoWindow(KWVoip*, void* v) { recWith(std::string("core_set_native_video_window ") + (v ? "view" : "none")); }
void nativePreviewWindow(KWVoip*, void* v) {
  recWith(std::string("core_set_native_preview_window ") + (v ? "view" : "none"));
}
int deviceRotation(const KWVoip*) { return recorded("core_get_device_rotation", &RecordingVoip::rotation_); }
void setDeviceRotation(KWVoip*, int degrees) {
  auto& r = recWith("core_set_device_rotation " + std::to_string(degrees));
  std::lock_guard lock(r.mu);
  r.rotation_ = degrees;
}
int updateCall(KWVoip*, tovoCall*, const CallParams* p) {
  recWith(std::string("core_update_call") + (p ? " params" : ""));
  return 0;
}
void zoomVideo(KWVoip*, float* cx, float* cy, float zoom) {
  char buf[96];
  // A missing centre coordinate is noted as -1.00: a zoom of 2 without a centre reads
  // "call_zoom_video -1.00 -1.00 2.00". The caller's coordinates are left unchanged.
  std::snprintf(buf, sizeof buf, "call_zoom_video %.2f %.2f %.2f", cx ? *cx : -1.0, cy ? *cy : -1.0, double(zoom));
  recWith(buf);
}
void shareWindow(KWVoip*, MSShareWindow* w, bool share) {
  recWith(std::string("core_set_share_window ") + (w ? "window " : "none ") + (share ? "1" : "0"));
}
uint64_t videoSize(tovoCall*) { return recorded("call_get_video_size", &RecordingVoip::videoSize_); }
int debugFlags(KWVoip*) { return recorded("core_get_debug_flags", &RecordingVoip::debugFlags_); }
bool isP2p(KWVoip*) { return recorded("core_is_p2p", &RecordingVoip::p2p_); }
int debugStats(CallDebugStats* out, KWVoip*) {
  *out = recorded("core_get_debug_stats", &RecordingVoip::stats_);
  return 1;
}

// Filled by position, so the order must follow the fields of VoipFunctions. Neighbours such as
// clearAuth and clearProxies share a signature, and swapping them would still compile.
const VoipFunctions kRecording = {
    coreNew,        coreDestroy,    coreIterate,     setLogHandler,  x264Register,   initIce,
    shutdownIce,    setUpnpPorts,   setReachable,    clearAuth,      clearProxies,   proxyNew,
    proxyDestroy,   addressNew,     addressUser,     addressDestroy, authNew,        authDestroy,
    addAuth,        setIdentity,    setServer,       enableRegister, escapePlus,     addProxy,
    setDefaultProxy, getDefaultProxy, proxyRegister, proxyError,     proxyRegistered, audioCodecs,
    findPayload,    enablePayload,  enableVideo,     videoDevices,   setVideoDevice, remoteAddress,
    currentParams,  paramsVideo,    currentCall,     inCall,         acceptCall,     terminateCall,
    stopRinging,    userData,       invite,          identity,       normalizeNumber, setDisplayName,
    setUsername,    addressText,    setNetTypes,
    sendDtmf,       playDtmf,       stopDtmf,        muteMic,        speakerOn,      videoDevice,
    nativeVideoWindow, nativePreviewWindow, deviceRotation, setDeviceRotation, updateCall, zoomVideo,
    shareWindow,    videoSize,      debugFlags,      isP2p,          debugStats,
    eventFd,
};

}  // namespace

RecordingVoip::RecordingVoip() : owner_(std::this_thread::get_id()) {
  // The terminator alone makes a valid empty list until setVideoDevices is called.
  devicePtrs_.push_back(nullptr);
  // Set before the table goes in, so that the first entry called already finds a recording; the
  // destructor undoes the two in reverse.
  active = this;
  setVoipFunctions(&kRecording);
}

RecordingVoip::~RecordingVoip() {
  setVoipFunctions(nullptr);
  active = nullptr;
  fakeCalls.clear();
}

RecordingVoip* RecordingVoip::current() { return active; }

void RecordingVoip::noteText(const std::string& text) {
  std::lock_guard lock(mu);
  calls_.push_back(text);
  // Entries from any thread but the one that built the recording are counted, so a test can check
  // that the core stays on one thread.
  if (std::this_thread::get_id() != owner_) ++offThread_;
}

void RecordingVoip::note(const char* name) {
  std::lock_guard lock(mu);
  calls_.push_back(name);
  if (std::this_thread::get_id() != owner_) ++offThread_;
}

// A copy, so a test can walk it while other threads go on recording.
std::vector<std::string> RecordingVoip::calls() const {
  std::lock_guard lock(mu);
  return calls_;
}
// Compares whole texts: an entry noted with arguments, such as "core_send_dtmf 5", is not found by
// "core_send_dtmf" alone.
size_t RecordingVoip::count(const std::string& name) const {
  std::lock_guard lock(mu);
  return size_t(std::count(calls_.begin(), calls_.end(), name));
}
size_t RecordingVoip::offThreadEntries() const {
  std::lock_guard lock(mu);
  return offThread_;
}
RecordingVoip::Init RecordingVoip::init() const {
  std::lock_guard lock(mu);
  return init_;
}
std::vector<CodecSwitch> RecordingVoip::codecSwitches() const {
  std::lock_guard lock(mu);
  return switches_;
}
std::vector<std::pair<bool, bool>> RecordingVoip::videoSwitches() const {
  std::lock_guard lock(mu);
  return video_;
}
size_t RecordingVoip::audioSwitchOffs() const {
  std::lock_guard lock(mu);
  return switchOffs_;
}

// Needs a core made first, as the callbacks come from coreNew. The error is stored before the
// callback so that a handler asking proxyError sees it, and the lock is released by then because
// such a handler enters functions that take it.
void RecordingVoip::raiseRegistration(int state, int error) {
  Init i = init();
  {
    std::lock_guard lock(mu);
    error_ = error;
  }
  i.callbacks->registration_state_changed(reinterpret_cast<KWVoip*>(fakeCore), reinterpret_cast<ProxyConfig*>(fakeProxy),
                                          state, "");
}

// Passes the state on without storing it or changing the current call. The lock is not held during
// the callback, for the same reason as in raiseRegistration.
void RecordingVoip::raiseCall(tovoCall* call, int state, const char* text) {
  Init i = init();
  i.callbacks->call_state_changed(reinterpret_cast<KWVoip*>(fakeCore), call, state, text);
}

tovoCall* RecordingVoip::makeCall(const std::string& user, bool video) {
  // The domain stays empty. Each call has its own allocation, so earlier handles stay valid as the
  // vector grows.
  fakeCalls.push_back(std::make_unique<FakeCall>(FakeCall{{user, ""}, video}));
  return reinterpret_cast<tovoCall*>(fakeCalls.back().get());
}

std::vector<RecordingVoip::Invite> RecordingVoip::invites() const {
  std::lock_guard lock(mu);
  return invites_;
}
std::vector<std::pair<int, int>> RecordingVoip::netTypes() const {
  std::lock_guard lock(mu);
  return netTypes_;
}
std::vector<int> RecordingVoip::coreModes() const {
  std::lock_guard lock(mu);
  return modes_;
}
std::vector<tovoCall*> RecordingVoip::accepted() const {
  std::lock_guard lock(mu);
  return accepted_;
}
// Null means no call, and inCall then answers false.
void RecordingVoip::setCurrentCall(tovoCall* call) {
  std::lock_guard lock(mu);
  current_ = call;
}

std::vector<tovoCall*> RecordingVoip::terminated() const {
  std::lock_guard lock(mu);
  return terminated_;
}

void RecordingVoip::setVideoDevices(std::vector<std::string> names) {
  std::lock_guard lock(mu);
  devices_ = std::move(names);
  devicePtrs_.clear();
  // The pointers lead into the stored strings, so they are taken only after the names have been
  // moved in.
  for (const auto& n : devices_) devicePtrs_.push_back(n.c_str());
  devicePtrs_.push_back(nullptr);
}

// Hides the codec from findPayload only; audioCodecs still lists it.
void RecordingVoip::removeCodec(const std::string& mime, int rate) {
  std::lock_guard lock(mu);
  removed_.emplace_back(mime, rate);
}

}  // namespace calltest
