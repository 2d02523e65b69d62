/*
 * Answers SIP calls to room numbers, dials phone numbers into rooms, and mixes each room's audio
 * at 16 kHz in a filter graph of its own. A call first becomes a Participant with an RTP session;
 * startMedia() then builds its codec chains and links them to the room's mixer, at once for an
 * incoming call and on the answer for a dialled one, and leave() takes it all down again. start()
 * must succeed before run(), which handles SIP events and the loopback HTTP commands (roster,
 * dial, hangup) in turn on one thread. The signalling callbacks find the server through a single
 * global pointer, so one server can be active at a time.
 */
#include "devserver/conference/conference_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kwvoip/core/sig_data.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/media/ms_conf.h"
#include "kwvoip/media/ms_filter.h"
#include "kwvoip/media/ms_filters.h"
#include "kwvoip/media/ms_ticker.h"
#include "kwvoip/rtp/msgb.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "kwvoip/sipua/sipua.h"

namespace confserver {

namespace {

// The callbacks are plain functions that are handed no server, so they find it here. start() sets
// it, and the destructor clears it last.
Server* g_server = nullptr;

constexpr int kRate = 16000;  // the mixer's rate
// 16000 / 100 = 160 samples of 2 bytes each: 320 bytes.
constexpr int kGrainBytes = kRate / 100 * 2;  // 10 ms of 16-bit mono

// The mixer's pacing pin: 10 ms of silence per 10 ms of the ticker's time. It starts 20 ms ahead:
// the mixer mixes only once this pin holds more than one 20 ms grain, and every join or leave
// attaches the room's graph again, so without the lead each of them would silence the room (and
// keep a newcomer waiting) for three ticks instead of one.
struct Pacer {
  uint64_t sentMs = 0;
  bool started = false;
};

void pacerInit(MSFilter* f) { f->data = new Pacer(); }
void pacerUninit(MSFilter* f) { delete static_cast<Pacer*>(f->data); }
// Runs each time the graph is attached, so the next tick counts as the first again and gives the
// lead anew.
void pacerPreprocess(MSFilter* f) { *static_cast<Pacer*>(f->data) = Pacer{}; }
void pacerProcess(MSFilter* f) {
  auto* p = static_cast<Pacer*>(f->data);
  const uint64_t now = f->ticker->time;
  auto put = [f] {
    msgb* m = msgb_alloc(kGrainBytes, 0);
    memset(m->b_wptr, 0, kGrainBytes);
    // A block's content ends at its write pointer; without this step the block would count as
    // empty.
    m->b_wptr += kGrainBytes;
    ms_queue_put(f->outputs[0], m);
  };
  if (!p->started) {
    p->started = true;
    // Counting starts at the ticker's present time, not at 0, or a room attached again after a
    // minute would get a minute of silence in one go. With now = 5000 the first tick puts the two
    // lead blocks and one from the loop below, leaving sentMs at 5010.
    p->sentMs = now;
    put();  // the 20 ms lead
    put();
  }
  // Catches up if the time moved by more than one step: with sentMs = 5010 and now = 5030 it puts
  // three blocks and ends at 5040.
  while (p->sentMs <= now) {
    put();
    p->sentMs += 10;
  }
}

// No inputs and one output: the pacer is the source that the ticker is attached to, and the rest
// of the room's graph is reached from it.
MSFilterDesc pacerDesc = {0x7e0001, "ConfPacer", "the mixer's pacing silence", MS_FILTER_OTHER, nullptr, 0, 1,
                          pacerInit, pacerPreprocess, pacerProcess, nullptr, pacerUninit, nullptr, 0};

// The user part of a SIP address text ("\"x\" <sip:user@host>", "sip:user@host;..."), or empty.
std::string userPart(const char* address) {
  if (address == nullptr) return {};
  std::string a = address;
  size_t at = a.find("sip:");
  if (at == std::string::npos) return {};
  at += 4;
  size_t end = a.find_first_of("@;>", at);
  // The user part must be closed by "@". In "<sip:host;lr>" the first delimiter is ";", so there
  // is no user and the result is empty.
  if (end == std::string::npos || a[end] != '@') return {};
  return a.substr(at, end - at);
}

bool allDigits(const std::string& s) {
  // Empty text is not a number, so a missing parameter fails here without a test of its own in the
  // callers.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "a=b&c=d" of a request target after "?"; values are plain (digits, "+", "-" and letters).
std::map<std::string, std::string> queryOf(const std::string& target) {
  std::map<std::string, std::string> out;
  size_t q = target.find('?');
  if (q == std::string::npos) return out;
  std::string rest = target.substr(q + 1);
  size_t start = 0;
  while (start < rest.size()) {
    size_t amp = rest.find('&', start);
    if (amp == std::string::npos) amp = rest.size();
    std::string kv = rest.substr(start, amp - start);
    size_t eq = kv.find('=');
    // A piece without "=" is dropped, and of a key given twice the last value stays.
    if (eq != std::string::npos) {
      std::string v = kv.substr(eq + 1);
      std::string decoded;
      for (size_t i = 0; i < v.size(); ++i) {
        // Two characters must follow the "%": "%2B" becomes "+", while a "%" too near the end is
        // kept as it is. A bare "+" becomes a space, so a real plus has to be sent encoded.
        if (v[i] == '%' && i + 2 < v.size()) {
          decoded += static_cast<char>(std::strtol(v.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else {
          decoded += v[i] == '+' ? ' ' : v[i];
        }
      }
      out[kv.substr(0, eq)] = decoded;
    }
    start = amp + 1;
  }
  return out;
}

}  // namespace

std::string rosterText(const std::vector<Channel>& channels, const std::string& ip) {
  std::string out;
  for (const auto& c : channels) {
    if (!out.empty()) out += ";";
    out += (c.phone ? "sofia/external/" : "sofia/internal/**") + c.name + "@" + ip + ";" + c.uuid;
  }
  return out;
}

// Returns the number itself if it names a room, else empty text, so it doubles as the validity
// check: "10070001001" passes, while "10090001001" and anything not 11 digits long do not.
std::string roomOf(const std::string& user) {
  if (user.size() != 11 || !allDigits(user)) return {};
  if (user.compare(0, 4, "1007") != 0 && user.compare(0, 4, "1008") != 0) return {};
  return user;
}

// One call in a room. It starts with just the op and the RTP session, and |recv| stays null until
// startMedia() has built the chains; leave(), onAnswered() and the roster take that as the sign of
// a call without media. The pointers are raw, and the filters, session and profile are given back
// by leave().
struct Server::Participant {
  SigOp* op = nullptr;
  std::string room;
  Channel channel;
  rtptest::FakeCall* call = nullptr;
  rtp_session* session = nullptr;
  MSFilter *recv = nullptr, *dec = nullptr, *enc = nullptr, *send = nullptr;
  MSFilter *decRate = nullptr, *encRate = nullptr;  // resamplers to and from the mixer's rate
  payload_profile* profile = nullptr;               // the negotiated payload alone
  // The mixer pin used for both input and output. Pin 0 belongs to the pacer, so 0 here means none
  // assigned yet.
  int pin = 0;
  // The chain from the receiving filter to the mixer, and from the mixer to the sending one.
  std::vector<MSFilter*> inChain() const {
    // Linking, unlinking and destroying all go by these lists, so the filters of a participant
    // must not change between startMedia() and leave().
    std::vector<MSFilter*> c = {recv, dec};
    if (decRate) c.push_back(decRate);
    return c;
  }
  std::vector<MSFilter*> outChain() const {
    std::vector<MSFilter*> c;
    if (encRate) c.push_back(encRate);
    c.push_back(enc);
    c.push_back(send);
    return c;
  }
};

// Made by room() on first use and kept until the server is destroyed, even with nobody in it.
// |attached| tells whether the ticker is running the graph; links may change only while it is not.
struct Server::Room {
  std::string name;
  MSTicker* ticker = nullptr;
  MSFilter* pacer = nullptr;
  MSFilter* conf = nullptr;
  std::vector<std::unique_ptr<Participant>> people;
  bool attached = false;
};

struct Server::Media {
  rtptest::CallHarness harness;
};

Server::Server(Options o) : o_(std::move(o)) {}

Server::~Server() {
  for (auto& [name, r] : rooms_) {
    while (!r->people.empty()) leave(r->people.back().get());
    // The graph comes off the ticker before the ticker and the filters are destroyed, and the two
    // filters are unlinked before either goes.
    if (r->attached) ms_ticker_detach(r->ticker, r->pacer);
    if (r->ticker) ms_ticker_destroy(r->ticker);
    ms_filter_unlink(r->pacer, 0, r->conf, 0);
    ms_filter_destroy(r->pacer);
    ms_filter_destroy(r->conf);
  }
  rooms_.clear();
  // Should the layer still report a call while it shuts down, g_server is set and rooms_ is empty,
  // so onGone() finds nobody.
  if (layer_) sig_layer_destroy(layer_);
  if (controlFd_ >= 0) close(controlFd_);
  // The RTP sessions come from the harness in here, and the leave() calls above needed it to
  // release them.
  media_.reset();
  g_server = nullptr;
}

// On false, whatever was already made stays in the members for the destructor to take down.
bool Server::start() {
  g_server = this;
  media_ = std::make_unique<Media>();
  ms_init();
  // Must come after ms_init(), which sets up the filter library, and before the first room is
  // made.
  ms_filter_register(&pacerDesc);
  layer_ = sig_layer_new();
  // Every slot is a function of its own type (the layer's placeholder for empty slots is not).
  SigCallbacks cb{};
  cb.on_call_ringing = [](SigOp*) {};
  cb.on_call_ack = [](SigOp*) {};
  cb.on_call_update = [](SigOp*) {};
  cb.on_auth_required = [](SigOp*, const char*, const char*) {};
  cb.on_auth_ok = [](SigOp*, const char*, const char*) {};
  cb.on_register_ok = [](SigOp*, uint8_t) {};
  cb.on_register_failed = [](SigOp*, SigError, SigReason, const char*) {};
  cb.on_picture_update_request = [](SigOp*) {};
  cb.on_dtmf = [](SigOp*, char) {};
  cb.on_refer = [](sip_signalling_layer* layer, SigOp*, const char*) { sig_refer_refuse(layer); };
  cb.on_message_received = [](sip_signalling_layer*, const char*, const char*) {};
  cb.on_notify_received = [](SigOp*, const char*, const char*) {};
  cb.on_presence_notify = [](SigOp*, int, int, const char*) {};
  cb.on_subscribe_request = [](SigOp*, const char*) {};
  cb.on_subscribe_closed = [](SigOp*, const char*) {};
  cb.on_wakeup = [](sip_signalling_layer*, const char*) {};
  cb.on_options_reply = [](SigOp*) {};
  cb.on_incoming_call = [](SigOp* op) { g_server->onIncoming(op); };
  cb.on_call_answered = [](SigOp* op) { g_server->onAnswered(op); };
  cb.on_call_ended = [](SigOp* op, const char*) { g_server->onGone(op, "ended"); };
  cb.on_call_failed = [](SigOp* op, SigError, SigReason, const char*, int) { g_server->onGone(op, "failed"); };
  cb.on_call_released = [](SigOp* op) {
    // The participant holds the op as a raw pointer, so it has to leave before the op is released.
    g_server->onGone(op, "released");
    sig_op_release(op);
  };
  sig_layer_set_callbacks(layer_, &cb);
  sipua_context_lock();
  sipua_option_set(8, o_.address.c_str());
  sipua_context_unlock();
  if (sig_layer_listen(layer_, o_.address.c_str(), o_.sipPort, SigTransportUDP, 0) != 0) {
    fprintf(stderr, "conference: cannot listen for SIP on %s:%d\n", o_.address.c_str(), o_.sipPort);
    return false;
  }
  // The port is read back from the stack; dial() puts it in the From address.
  sipPort_ = sipua_udp.port;

  controlFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a restarted server bind its port again while old connections are still in TIME_WAIT.
  setsockopt(controlFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(o_.controlPort));
  inet_pton(AF_INET, o_.address.c_str(), &a.sin_addr);
  // The control port answers this machine only.
  if ((ntohl(a.sin_addr.s_addr) >> 24) != 127 || bind(controlFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(controlFd_, 16) != 0) {
    fprintf(stderr, "conference: cannot listen for control on %s:%d (loopback only)\n", o_.address.c_str(),
            o_.controlPort);
    return false;
  }
  // With a configured port of 0 the kernel picks one, and this is how its number is learned.
  socklen_t len = sizeof a;
  getsockname(controlFd_, reinterpret_cast<sockaddr*>(&a), &len);
  controlPort_ = ntohs(a.sin_port);
  return true;
}

// The room comes without a running graph: the pacer is linked to the mixer's pin 0, but the ticker
// gets it only when the first participant has media. Callers must have checked the name with
// roomOf(), since any name given here makes a room.
Server::Room& Server::room(const std::string& name) {
  auto& slot = rooms_[name];
  if (!slot) {
    slot = std::make_unique<Room>();
    slot->name = name;
    MSTickerParams tp{MS_TICKER_PRIO_NORMAL, "Conference MSTicker"};
    slot->ticker = ms_ticker_new_with_params(&tp);
    slot->pacer = ms_filter_new_from_desc(&pacerDesc);
    slot->conf = ms_filter_new(MS_CONF_ID);
    int rate = kRate;
    ms_filter_call_method(slot->conf, MS_FILTER_SET_SAMPLE_RATE, &rate);
    ms_filter_link(slot->pacer, 0, slot->conf, 0);
  }
  return *slot;
}

// Null for a call that was refused or has already left; the callbacks rely on that to ignore late
// events.
Server::Participant* Server::participantOf(SigOp* op) {
  for (auto& [name, r] : rooms_) {
    for (auto& p : r->people) {
      if (p->op == op) return p.get();
    }
  }
  return nullptr;
}

namespace {

// A local media description: one audio stream on |port| with PCMU, PCMA and opus.
SigMediaDesc* localMedia(const std::string& address, int port) {
  // The caller owns the returned reference and drops it once the call has been given the
  // description.
  SigMediaDesc* md = sig_media_desc_new();
  sig_copy_address(md->addr, address.c_str());
  sig_copy_address(md->username, "conference");
  md->nstreams = 1;
  SigStreamDesc& s = md->streams[0];
  sig_stream_desc_clear(&s);
  s.proto = SigProtoRtpAvp;
  s.type = SigAudio;
  sig_copy_address(s.addr, address.c_str());
  s.port = port;
  s.ptime = 20;
  s.dir = SigDirectionSendRecv;
  // 0 and 8 are the fixed RTP numbers of PCMU and PCMA; opus has none, so it takes 96, the first
  // of the dynamic range.
  for (auto [desc, number] : {std::pair{&payload_type_pcmu8000, 0}, std::pair{&payload_type_pcma8000, 8},
                              std::pair{&payload_type_opus48000, 96}}) {
    // The number is set on a copy, because the payload_type_* descriptions are shared by every
    // call.
    payload_desc* pt = payload_desc_clone(desc);
    sig_payload_set_number(pt, number);
    s.payloads = ms_list_append(s.payloads, pt);
  }
  return md;
}

// Links (ms_filter_link) or unlinks (ms_filter_unlink) |chain| in order, and its end to the
// mixer's input |pin| (|toMixer|) or the mixer's output |pin| to its start.
using LinkOp = int (*)(MSFilter*, int, MSFilter*, int);
// Taking the operation as a parameter makes unlinking the exact mirror of linking. For {recv, dec,
// decRate} to the mixer it handles recv-dec, dec-decRate and decRate-pin; for {encRate, enc, send}
// from the mixer encRate-enc, enc-send and pin-encRate. The chain must not be empty.
void chainToMixer(LinkOp op, const std::vector<MSFilter*>& chain, MSFilter* conf, int pin, bool toMixer) {
  for (size_t i = 0; i + 1 < chain.size(); ++i) op(chain[i], 0, chain[i + 1], 0);
  if (toMixer) {
    op(chain.back(), 0, conf, pin);
  } else {
    op(conf, pin, chain.front(), 0);
  }
}

// The offer's streams in words, for the log of a refused call.
std::string describe(const SigMediaDesc* md) {
  // startMedia() also logs descriptions that are missing, so null is an expected input.
  if (md == nullptr) return "none";
  std::string out = std::string("addr ") + md->addr;
  for (int i = 0; i < md->nstreams; ++i) {
    const SigStreamDesc& s = md->streams[i];
    out += "; stream type " + std::to_string(s.type) + " " + s.addr + ":" + std::to_string(s.port);
    for (const MSList* e = s.payloads; e != nullptr; e = e->next) {
      const auto* pd = static_cast<const payload_desc*>(e->data);
      out += std::string(" ") + (pd->mime_type ? pd->mime_type : "?") + "/" + std::to_string(pd->clock_rate);
    }
  }
  return out;
}

}  // namespace

// Needs the negotiated media, which a dialled call has only once it is answered. On every false
// return |recv| is still null, so the leave() that the callers do next has no chains to unlink.
bool Server::startMedia(Participant& p) {
  SigMediaDesc* fm = sig_call_get_final_media(p.op);
  // The final media tells which codec was agreed on; the remote media tells where to send.
  const SigMediaDesc* rm = p.op->remote_media;
  if (fm == nullptr || rm == nullptr || fm->nstreams < 1 || rm->nstreams < 1 || fm->streams[0].port <= 0 ||
      fm->streams[0].payloads == nullptr) {
    fprintf(stdout, "NO MEDIA room=%s offer: %s; answer: %s\n", p.room.c_str(), describe(rm).c_str(),
            describe(fm).c_str());
    fflush(stdout);
    return false;
  }
  // The first payload of the agreed list is used, for both directions.
  const auto* pd = static_cast<const payload_desc*>(fm->streams[0].payloads->data);
  const int pt = sig_payload_number(pd);
  const std::string mime = pd->mime_type ? pd->mime_type : "";
  const SigStreamDesc& rs = rm->streams[0];
  // An address on the stream itself takes precedence over the one for the whole session, as in
  // SDP.
  const std::string addr = rs.addr[0] != '\0' ? rs.addr : rm->addr;
  MSFilter* dec = ms_filter_create_decoder(mime.c_str());
  MSFilter* enc = ms_filter_create_encoder(mime.c_str());
  if (rs.port <= 0 || addr.empty() || dec == nullptr || enc == nullptr) {
    fprintf(stdout, "NO MEDIA room=%s codec %s\n", p.room.c_str(), mime.c_str());
    fflush(stdout);
    if (dec) ms_filter_destroy(dec);
    if (enc) ms_filter_destroy(enc);
    return false;
  }
  p.profile = payload_profile_new("conference");
  // A copy, since |pd| belongs to the call's media description while the profile is the
  // participant's own and is freed in leave().
  payload_profile_set(p.profile, pt, payload_desc_clone(pd));
  rtpsess_set_profile(p.session, p.profile);
  // The second port is for RTCP, by convention the one after the RTP port.
  rtpsess_set_remote(p.session, addr.c_str(), rs.port, rs.port + 1);
  rtpsess_set_payload_type(p.session, pt);
  rtpsess_reset_jitter(p.session, 60);
  Room& r = room(p.room);
  // Finds the lowest pin nobody else in the room has: with 1 and 3 in use it gives 2. |taken|
  // starts as true just to enter the loop. Participants still without media have pin 0 and block
  // nothing. If all are in use, |pin| ends at MS_CONF_MAX_PINS and the call is refused.
  int pin = 1;
  for (bool taken = true; taken && pin < MS_CONF_MAX_PINS; ++pin) {
    taken = false;
    for (auto& o : r.people) taken = taken || (o.get() != &p && o->pin == pin);
    if (!taken) break;
  }
  if (pin >= MS_CONF_MAX_PINS) return false;
  p.pin = pin;
  p.recv = ms_filter_new(MS_RTP_RECV_ID);
  p.send = ms_filter_new(MS_RTP_SEND_ID);
  ms_filter_call_method(p.recv, MS_RTP_RECV_SET_SESSION, p.session);
  ms_filter_call_method(p.send, MS_RTP_SEND_SET_SESSION, p.session);
  p.dec = dec;
  p.enc = enc;
  // Each codec at its payload's clock rate; its PCM rate is its own answer, else that clock rate.
  int clock = pd->clock_rate;
  ms_filter_call_method(p.dec, MS_FILTER_SET_SAMPLE_RATE, &clock);
  ms_filter_call_method(p.enc, MS_FILTER_SET_SAMPLE_RATE, &clock);
  if (pd->recv_fmtp) ms_filter_call_method(p.dec, MS_FILTER_ADD_FMTP, pd->recv_fmtp);
  if (pd->send_fmtp) ms_filter_call_method(p.enc, MS_FILTER_ADD_FMTP, pd->send_fmtp);
  // Asked after the clock rate and the format parameters are set, so that the answer can take them
  // into account. A PCMU decoder that gives no rate counts as 8000, its clock rate.
  auto pcmRate = [clock](MSFilter* f) {
    int rate = 0;
    if (ms_filter_call_method(f, MS_FILTER_GET_SAMPLE_RATE, &rate) != 0 || rate <= 0) rate = clock;
    return rate;
  };
  auto resampler = [](int in, int out) {
    MSFilter* f = ms_filter_new(MS_RESAMPLE_ID);
    ms_filter_call_method(f, MS_FILTER_SET_SAMPLE_RATE, &in);
    ms_filter_call_method(f, MS_FILTER_SET_OUTPUT_SAMPLE_RATE, &out);
    return f;
  };
  // A resampler is made only where the rates differ, such as 8000 to 16000 for PCMU; otherwise the
  // pointer stays null and the chain leaves it out.
  if (const int in = pcmRate(p.dec); in != kRate) p.decRate = resampler(in, kRate);
  if (const int out = pcmRate(p.enc); out != kRate) p.encRate = resampler(kRate, out);
  // The ticker must not run the graph while its links change, so everyone in the room shares this
  // short break. For the first participant nothing is attached yet.
  if (r.attached) ms_ticker_detach(r.ticker, r.pacer);
  chainToMixer(ms_filter_link, p.inChain(), r.conf, p.pin, true);
  chainToMixer(ms_filter_link, p.outChain(), r.conf, p.pin, false);
  ms_ticker_attach(r.ticker, r.pacer);
  r.attached = true;
  fprintf(stdout, "JOINED room=%s %s=%s uuid=%s pin=%d codec=%s\n", p.room.c_str(), p.channel.phone ? "phone" : "member",
          p.channel.name.c_str(), p.channel.uuid.c_str(), p.pin, mime.c_str());
  fflush(stdout);
  return true;
}

// Ends a participant at any stage and deletes it, so |p| must not be used afterwards. The op is
// not touched: ending the call and releasing the op are up to the callers and the release
// callback. The room itself stays.
void Server::leave(Participant* p) {
  auto it = rooms_.find(p->room);
  if (it == rooms_.end()) return;
  Room& r = *it->second;
  if (p->recv) {
    if (r.attached) ms_ticker_detach(r.ticker, r.pacer);
    r.attached = false;
    chainToMixer(ms_filter_unlink, p->inChain(), r.conf, p->pin, true);
    chainToMixer(ms_filter_unlink, p->outChain(), r.conf, p->pin, false);
    // The two chains have no filter in common, so each one is destroyed once.
    for (MSFilter* f : p->inChain()) ms_filter_destroy(f);
    for (MSFilter* f : p->outChain()) ms_filter_destroy(f);
  }
  // After the filters, because the receiving and the sending one work on this session; the profile
  // goes last, as the session was set up with it.
  if (p->call) media_->harness.releaseSession(*p->call, false);
  if (p->profile) payload_profile_free(p->profile);
  fprintf(stdout, "LEFT room=%s uuid=%s\n", p->room.c_str(), p->channel.uuid.c_str());
  fflush(stdout);
  std::erase_if(r.people, [p](const std::unique_ptr<Participant>& o) { return o.get() == p; });
  bool media = false;
  for (auto& o : r.people) media = media || o->recv != nullptr;
  // With no media left the ticker stays detached, until startMedia() attaches it for the next
  // participant.
  if (media) {
    ms_ticker_attach(r.ticker, r.pacer);
    r.attached = true;
  }
}

void Server::onIncoming(SigOp* op) {
  const std::string roomName = roomOf(userPart(sig_op_get_to(op)));
  std::string from = userPart(sig_op_get_from(op));
  // Members may call as "**1001". The roster puts the "**" back itself, so the name is kept
  // without it.
  if (from.rfind("**", 0) == 0) from.erase(0, 2);
  // With anyName, names other than numbers pass too, up to 32 characters. The excluded ones would
  // upset the roster's ";" separated fields or break a log line in two.
  const bool named = allDigits(from) || (o_.anyName && !from.empty() && from.size() <= 32 &&
                                         from.find_first_of("@;\r\n") == std::string::npos);
  if (roomName.empty() || !named) {
    fprintf(stdout, "REFUSED to=%s from=%s\n", sig_op_get_to(op) ? sig_op_get_to(op) : "",
            sig_op_get_from(op) ? sig_op_get_from(op) : "");
    fflush(stdout);
    sig_call_decline(op, SigReasonNotFound, nullptr);
    return;
  }
  auto p = std::make_unique<Participant>();
  p->op = op;
  p->room = roomName;
  p->channel = {uuidFor(), false, from};
  p->call = &media_->harness.newCall();
  p->session = media_->harness.makeStreamSession(*p->call, false, o_.address.c_str());
  if (p->session == nullptr) {
    sig_call_decline(op, SigReasonMedia, nullptr);
    return;
  }
  SigMediaDesc* md = localMedia(o_.address, rtpsess_get_local_port(p->session));
  // Has to precede startMedia(), which reads the outcome of the negotiation between this
  // description and the caller's offer.
  sig_call_set_local_media(op, md);
  sig_media_desc_unref(md);
  // The participant stays at the same address when its unique_ptr moves into the list, so |raw|
  // remains valid. It must be in the list before leave() can remove it.
  Participant* raw = p.get();
  room(roomName).people.push_back(std::move(p));
  if (!startMedia(*raw)) {
    sig_call_decline(op, SigReasonMedia, nullptr);
    leave(raw);
    return;
  }
  // Accepted last, so a caller who hears the call answered is already linked to the mixer.
  sig_call_accept(op);
}

void Server::onAnswered(SigOp* op) {
  Participant* p = participantOf(op);
  // An incoming call got its media in onIncoming(), so its |recv| is set and there is nothing to
  // do. A dialled call starts its media here, and a second answer event changes nothing.
  if (p == nullptr || p->recv != nullptr) return;
  if (!startMedia(*p)) {
    sig_call_terminate(op);
    leave(p);
  }
}

void Server::onGone(SigOp* op, const char*) {
  // One call can report both its end and its release; the first event removes the participant and
  // the next finds none.
  if (Participant* p = participantOf(op)) leave(p);
}

// Shaped like a UUID but made from a counter: 1 gives "c0nf1eef-0001-4001-801f-000000000001". The
// last group holds the whole counter, which keeps the ids of one server apart. The "n" is no hex
// digit, so a strict UUID parser rejects them.
std::string Server::uuidFor() {
  char buf[64];
  snprintf(buf, sizeof buf, "c0nf%04x-%04x-4%03x-8%03x-%012x", nextUuid_ * 7919 & 0xffff, nextUuid_ & 0xffff,
           nextUuid_ & 0xfff, (nextUuid_ * 31) & 0xfff, nextUuid_);
  ++nextUuid_;
  return buf;
}

// Returns as soon as the call is on its way: "OK" and the uuid do not mean that anyone has
// answered. The uuid already works for hangup(), while the roster shows the call only once it has
// media. All checks come first, so a bad request creates no room.
std::string Server::dial(const std::string& roomName, const std::string& digits) {
  if (roomOf(roomName).empty() || !allDigits(digits) || digits.size() > 20 || o_.proxy.empty()) return "FAIL";
  auto p = std::make_unique<Participant>();
  p->room = roomName;
  p->channel = {uuidFor(), true, digits};
  p->call = &media_->harness.newCall();
  p->session = media_->harness.makeStreamSession(*p->call, false, o_.address.c_str());
  if (p->session == nullptr) return "FAIL";
  SigOp* op = sig_op_new(layer_);
  p->op = op;
  // ";lr" asks for loose routing: the request travels through the proxy while its target remains
  // the dialled number.
  const std::string route = "sip:" + o_.proxy + ";lr";
  sig_op_set_route(op, route.c_str());
  SigMediaDesc* md = localMedia(o_.address, rtpsess_get_local_port(p->session));
  sig_call_set_local_media(op, md);
  sig_media_desc_unref(md);
  const std::string from = "<sip:" + roomName + "@" + o_.address + ":" + std::to_string(sipPort_) + ">";
  const std::string to = "<sip:" + digits + "@" + o_.proxy + ">";
  Participant* raw = p.get();
  room(roomName).people.push_back(std::move(p));
  if (sig_call(op, from.c_str(), to.c_str(), nullptr) != 0) {
    // leave() goes first, so that no participant is left holding a released op.
    leave(raw);
    sig_op_release(op);
    return "FAIL";
  }
  fprintf(stdout, "DIALLING room=%s number=%s uuid=%s\n", roomName.c_str(), digits.c_str(), raw->channel.uuid.c_str());
  fflush(stdout);
  return "OK " + raw->channel.uuid;
}

bool Server::hangup(const std::string& roomName, const std::string& uuid) {
  auto it = rooms_.find(roomName);
  if (it == rooms_.end()) return false;
  for (auto& p : it->second->people) {
    if (p->channel.uuid != uuid) continue;
    // Copied because leave() deletes the participant. leave() also changes the list this loop
    // walks, so the loop must not go on after it. Events that the termination brings later find no
    // participant.
    SigOp* op = p->op;
    leave(p.get());
    sig_call_terminate(op);
    return true;
  }
  return false;
}

std::string Server::control(const std::string& requestLine) {
  // "GET /roster?room=10070001001&ip=127.0.0.1 HTTP/1.0"
  if (requestLine.rfind("GET ", 0) != 0) return "HTTP/1.0 405 Method Not Allowed\r\n\r\n";
  // The search starts behind "GET ", so it finds the space before the HTTP version; without one,
  // the rest of the line is the target.
  const size_t end = requestLine.find(' ', 4);
  const std::string target = requestLine.substr(4, end == std::string::npos ? std::string::npos : end - 4);
  const std::string path = target.substr(0, target.find('?'));
  auto q = queryOf(target);
  std::string body;
  int status = 200;
  if (path == "/roster") {
    std::vector<Channel> channels;
    auto it = rooms_.find(q["room"]);
    if (it != rooms_.end()) {
      for (auto& p : it->second->people) {
        // Calls still ringing have no |recv| and are left out. An unknown room gives an empty body
        // with status 200, the same as an empty room.
        if (p->recv != nullptr) channels.push_back(p->channel);
      }
    }
    body = rosterText(channels, q["ip"]);
  } else if (path == "/dial") {
    // A missing parameter reads as empty text, which dial() answers with "FAIL". Failures of dial
    // and hangup are told in the body alone; the status stays 200.
    body = dial(q["room"], q["number"]);
  } else if (path == "/hangup") {
    body = hangup(q["room"], q["uuid"]) ? "OK" : "NOTFOUND";
  } else {
    status = 404;
    body = "not here";
  }
  return "HTTP/1.0 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
         "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

void Server::run(const std::atomic<bool>& stop) {
  while (!stop.load()) {
    pollfd fds[2] = {{sipua_event_fd(), POLLIN, 0}, {controlFd_, POLLIN, 0}};
    // The 50 ms limit lets the layer be pumped even when nothing arrives, and bounds how long an
    // idle server takes to notice |stop|.
    poll(fds, 2, 50);
    sig_pump_events(layer_);
    if ((fds[1].revents & POLLIN) == 0) continue;
    int c = accept4(controlFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // One request per connection; its head within 2 s and 4 KiB.
    std::string head;
    char buf[1024];
    // 40 waits of 50 ms make the 2 s; SIP events wait during that time. The size is tested before
    // each read, so the head can pass 4096 by up to 1023 bytes.
    for (int tries = 0; tries < 40 && head.find("\r\n\r\n") == std::string::npos && head.size() < 4096; ++tries) {
      pollfd pf{c, POLLIN, 0};
      if (poll(&pf, 1, 50) <= 0) continue;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    // Only the request line counts. If the client sent nothing, it is empty and the reply is 405.
    const std::string reply = control(head.substr(0, head.find("\r\n")));
    // write() may take just part of the reply, so the rest is sent from where it stopped.
    for (size_t off = 0; off < reply.size();) {
      ssize_t n = write(c, reply.data() + off, reply.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(c);
  }
}

}  // namespace confserver
