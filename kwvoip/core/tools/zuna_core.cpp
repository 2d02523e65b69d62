// zuna-core: a small program around the call core. "register" registers an account at a SIP
// registrar, "enum" looks an E.164 number up, "stun" asks a STUN server for the public address of
// two local ports, "status" sets the presence status that subscribers are told and "subscribe"
// watches a friend's presence. The core's application slots 0, 1, 9 and 11 are printed as lines.
// GCC 12 at -O3 reports a false -Wrestrict inside std::string's inlined copies (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "kwvoip/core/address.h"
#include "kwvoip/core/auth_info.h"
#include "kwvoip/core/call.h"
#include "kwvoip/core/codecs.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/ice_transport.h"
#include "kwvoip/media/audio_stream.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/local_ip.h"
#include "kwvoip/core/presence.h"
#include "kwvoip/core/proxy_config.h"
#include "kwvoip/core/sig_data.h"

namespace {

int g_reg_state = -1;
bool g_done = false;

void on_global(KWVoip*, int state, const char* text) { printf("slot0 %d %s\n", state, text != nullptr ? text : ""); }
void on_registration(KWVoip*, ProxyConfig*, int state, const char* text) {
  printf("slot1 %d %s\n", state, text != nullptr ? text : "");
  g_reg_state = state;
}
void on_status(KWVoip*, const char* text) { printf("slot9 %s\n", text != nullptr ? text : ""); }
void on_warning(KWVoip*, const char* text) { printf("slot11 %s\n", text != nullptr ? text : ""); }
void quiet_log(int, const char*, va_list) {}

tovoCall* g_call = nullptr;
int g_call_state = -1;
bool g_released = false;
// "transfer URI": the new call placed for the transfer, taken over once it exists.
bool g_transferring = false;
tovoCall* g_next_call = nullptr;
void on_call_state(KWVoip*, tovoCall* call, int state, const char* text) {
  printf("slot2 %d %s\n", state, text != nullptr ? text : "");
  if (g_call == nullptr && (state == TOVO_CALL_INCOMING_RECEIVED || state == TOVO_CALL_OUTGOING_INIT)) {
    g_call = tovo_voip_call_ref(call);
  } else if (g_transferring && g_next_call == nullptr && call != g_call && state == TOVO_CALL_OUTGOING_INIT) {
    g_next_call = tovo_voip_call_ref(call);
  }
  if (call != g_call) return;
  if (state != TOVO_CALL_REFERED) g_call_state = state;
  if (state == TOVO_CALL_RELEASED) g_released = true;
}
void on_dtmf(KWVoip*, tovoCall*, char digit) { printf("slot5 %c\n", digit); }

int usage() {
  fprintf(stderr,
          "usage: zuna-core register --proxy URI --identity URI [--user NAME] [--transport udp|tcp|tls]\n"
          "                          [--expires S] [--timeout S]   (password: ZUNA_SIP_PASSWORD or a line on stdin)\n"
          "       zuna-core enum sip:DIGITS [--dns IPV4:PORT]\n"
          "       zuna-core stun --server HOST[:PORT] [--audio-port N] [--video-port N] [--no-video]\n"
          "       zuna-core call URI | answer   [--sip-port N] [--audio-port N] [--play WAV] [--record WAV]\n"
          "                          [--duration S] [--timeout S] [--dtmf DIGITS] [--info-dtmf] [--nortp S]\n"
          "                          [--codec MIME[/RATE]]   (only that audio codec is offered and accepted)\n"
          "                          [--proxy URI --identity URI [--user NAME]] [--stun HOST:PORT] [--refer accept|refuse]\n"
          "                          [--turn HOST[:PORT] --turn-user NAME [--turn-tcp]]\n"
          "                          [--turn-password-file FILE]   (else ZUNA_TURN_PASSWORD)\n"
          "         (stdin lines while in call: \"hangup\", \"dtmf D\", \"hold\", \"resume\", \"transfer URI\")\n"
          "       zuna-core status N [--subscribe URI] [--duration S] [--until-status S]\n"
          "       zuna-core subscribe URI [--status N] [--duration S] [--until-status S]\n"
          "         (both: [--identity URI --proxy URI [--timeout S]] register and publish the status there,\n"
          "          then subscribe through that account)\n");
  return 2;
}

std::map<std::string, std::string> options(int argc, char** argv, int from) {
  std::map<std::string, std::string> out;
  for (int i = from; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      out["_"] = a;
    } else if (a == "--no-video" || a == "--verbose" || a == "--info-dtmf" || a == "--turn-tcp") {
      out[a.substr(2)] = "1";
    } else if (i + 1 < argc) {
      out[a.substr(2)] = argv[++i];
    }
  }
  return out;
}

KWVoip* make_core(int transport, bool verbose) {
  if (!verbose) tovo_voip_set_log_handler(quiet_log);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  static KWVoipCallbacks cb{};
  cb.global_state_changed = on_global;
  cb.registration_state_changed = on_registration;
  cb.display_status = on_status;
  cb.display_warning = on_warning;
  cb.call_state_changed = on_call_state;
  cb.dtmf_received = on_dtmf;
  KWVoipInitParams params{};
  params.callbacks = &cb;
  params.sip_transport = transport;
  params.video_level = 10;
  return tovo_voip_core_new(&params);
}

void iterate_until(KWVoip* core, double seconds, bool (*stop)()) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    tovo_voip_core_iterate(core);
    if (stop()) return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 > seconds) return;
    poll(nullptr, 0, 100);
  }
}

std::string read_password() {
  const char* env = getenv("ZUNA_SIP_PASSWORD");
  if (env != nullptr) return env;
  std::string line;
  if (isatty(0)) fprintf(stderr, "password: ");
  std::getline(std::cin, line);
  return line;
}

int cmd_register(std::map<std::string, std::string> opt) {
  if (opt["proxy"].empty() || opt["identity"].empty()) return usage();
  std::string password = read_password();
  int transport = opt["transport"] == "tls" ? 2 : opt["transport"] == "tcp" ? 3 : 0;
  KWVoip* core = make_core(transport, !opt["verbose"].empty());
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  int rc = 1;
  if (tovo_voip_proxy_config_set_identity(cfg, opt["identity"].c_str()) != 0 ||
      tovo_voip_proxy_config_set_server_addr(cfg, opt["proxy"].c_str()) != 0) {
    fprintf(stderr, "bad identity or proxy address\n");
    tovo_voip_proxy_config_destroy(cfg);
    tovo_voip_core_destroy(core);
    return 2;
  }
  if (!opt["expires"].empty()) tovo_voip_proxy_config_set_expires(cfg, atoi(opt["expires"].c_str()));
  tovo_voip_proxy_config_enable_register(cfg, 1);
  SipAddress* id = tovo_voip_address_new(opt["identity"].c_str());
  std::string user = !opt["user"].empty() ? opt["user"] : tovo_voip_address_get_username(id);
  tovo_voip_address_destroy(id);
  AuthInfo* ai = tovo_voip_auth_info_new(user.c_str(), nullptr, password.c_str(), nullptr, nullptr);
  tovo_voip_core_add_auth_info(core, ai);
  tovo_voip_auth_info_destroy(ai);
  if (tovo_voip_core_add_proxy_config(core, cfg) != 0) {
    tovo_voip_proxy_config_destroy(cfg);
  } else {
    tovo_voip_core_set_default_proxy(core, cfg);
    double timeout = opt["timeout"].empty() ? 40 : atof(opt["timeout"].c_str());
    iterate_until(core, timeout, [] { return g_reg_state == TOVO_REG_OK || g_reg_state == TOVO_REG_FAILED; });
    rc = g_reg_state == TOVO_REG_OK ? 0 : 1;
    if (rc == 0) {
      tovo_voip_core_clear_proxy_configs(core);
      iterate_until(core, 10, [] { return g_reg_state == TOVO_REG_CLEARED; });
    }
  }
  tovo_voip_core_destroy(core);
  return rc;
}

void enum_done(KWVoip*, int count, tovo_enum_result* result, void*) {
  if (count < 0) printf("enum failed\n");
  for (int i = 0; i < count && result != nullptr; ++i) printf("enum %d %s\n", i, result->sip_address[i]);
  tovo_voip_enum_result_free(result);
  g_done = true;
}

int cmd_enum(std::map<std::string, std::string> opt) {
  char* domain = nullptr;
  if (!tovo_voip_enum_is_number(opt["_"].c_str(), &domain)) return usage();
  if (!opt["dns"].empty()) {
    std::string dns = opt["dns"];
    size_t colon = dns.rfind(':');
    if (colon == std::string::npos ||
        tovo_voip_resolver_set_server(dns.substr(0, colon).c_str(), atoi(dns.c_str() + colon + 1)) != 0) {
      free(domain);
      return usage();
    }
  }
  KWVoip* core = make_core(0, !opt["verbose"].empty());
  printf("slot9 Looking for telephone number destination...\n");
  tovo_voip_core_enum_lookup(core, domain, enum_done, nullptr);
  free(domain);
  iterate_until(core, 20, [] { return g_done; });
  tovo_voip_core_destroy(core);
  return g_done ? 0 : 1;
}

void stun_done(KWVoip* core, SigMediaDesc* md, void*) {
  if (core == nullptr) return;  // shut-down: nothing was found
  printf("audio %s %d\n", md->streams[0].public_addr, md->streams[0].public_port);
  printf("video %s %d\n", md->streams[1].public_addr, md->streams[1].public_port);
  printf("address %s\n", md->addr);
  g_done = true;
}

int cmd_stun(std::map<std::string, std::string> opt) {
  if (opt["server"].empty()) return usage();
  KWVoip* core = make_core(0, !opt["verbose"].empty());
  tovo_voip_core_set_stun_server(core, opt["server"].c_str());
  if (!opt["no-video"].empty()) core->video_conf.capture = core->video_conf.display = false;
  int audio = opt["audio-port"].empty() ? 7076 : atoi(opt["audio-port"].c_str());
  int video = opt["video-port"].empty() ? 9078 : atoi(opt["video-port"].c_str());
  SigMediaDesc* md = sig_media_desc_new();
  md->nstreams = 2;
  char local[64];
  tovo_voip_core_get_local_ip(core, nullptr, local);
  sig_copy_address(md->addr, local);
  tovo_voip_core_run_stun_tests(core, audio, video, md, stun_done, nullptr);
  iterate_until(core, 10, [] { return g_done; });
  sig_media_desc_unref(md);
  tovo_voip_core_destroy(core);
  return g_done ? 0 : 1;
}

// The TURN password: the first line of --turn-password-file (a password on the command line would
// show in every user's process list), else ZUNA_TURN_PASSWORD, else empty. False when the file
// cannot be read.
bool read_turn_password(std::map<std::string, std::string>& opt, std::string* out) {
  out->clear();
  if (!opt["turn-password-file"].empty()) {
    std::ifstream in(opt["turn-password-file"]);
    if (!in) return false;
    std::getline(in, *out);
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return true;
  }
  const char* env = getenv("ZUNA_TURN_PASSWORD");
  if (env != nullptr) *out = env;
  return true;
}

// Registers at --proxy as --identity (password: ZUNA_SIP_PASSWORD); true once registered.
bool register_at(KWVoip* core, std::map<std::string, std::string>& opt) {
  if (opt["identity"].empty()) return false;
  const char* password = getenv("ZUNA_SIP_PASSWORD");
  ProxyConfig* cfg = tovo_voip_proxy_config_new();
  if (tovo_voip_proxy_config_set_identity(cfg, opt["identity"].c_str()) != 0 ||
      tovo_voip_proxy_config_set_server_addr(cfg, opt["proxy"].c_str()) != 0) {
    tovo_voip_proxy_config_destroy(cfg);
    return false;
  }
  tovo_voip_proxy_config_enable_register(cfg, 1);
  // Calls go out through the account's proxy, which may then challenge them with our account.
  free(cfg->reg_route);
  cfg->reg_route = strdup(opt["proxy"].c_str());
  SipAddress* id = tovo_voip_address_new(opt["identity"].c_str());
  std::string user = !opt["user"].empty() ? opt["user"] : (id != nullptr ? tovo_voip_address_get_username(id) : "");
  tovo_voip_address_destroy(id);
  AuthInfo* ai = tovo_voip_auth_info_new(user.c_str(), nullptr, password != nullptr ? password : "", nullptr, nullptr);
  tovo_voip_core_add_auth_info(core, ai);
  tovo_voip_auth_info_destroy(ai);
  if (tovo_voip_core_add_proxy_config(core, cfg) != 0) {
    tovo_voip_proxy_config_destroy(cfg);
    return false;
  }
  tovo_voip_core_set_default_proxy(core, cfg);
  double timeout = opt["timeout"].empty() ? 30 : atof(opt["timeout"].c_str());
  iterate_until(core, timeout, [] { return g_reg_state == TOVO_REG_OK || g_reg_state == TOVO_REG_FAILED; });
  if (g_reg_state == TOVO_REG_OK) printf("registered\n");
  return g_reg_state == TOVO_REG_OK;
}

// Leaves only the audio codec named "MIME" or "MIME/RATE" (case-insensitive) enabled; false when
// no codec of the core's list has that name.
bool only_codec(KWVoip* core, const std::string& name) {
  std::string mime = name.substr(0, name.find('/'));
  int rate = name.find('/') == std::string::npos ? -1 : atoi(name.c_str() + name.find('/') + 1);
  bool found = false;
  for (const MSList* e = tovo_voip_core_get_audio_codecs(core); e != nullptr; e = e->next) {
    auto* pt = static_cast<payload_desc*>(e->data);
    bool match = strcasecmp(pt->mime_type, mime.c_str()) == 0 && (rate < 0 || pt->clock_rate == rate);
    found = found || match;
    tovo_voip_core_enable_payload_type(core, pt, match);
  }
  return found;
}

bool call_over() { return g_call_state == TOVO_CALL_END || g_call_state == TOVO_CALL_ERROR || g_released; }

double elapsed_since(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

// Places ("call") or waits for and answers ("answer") one call, keeps it up to --duration seconds
// (sending --dtmf digits once it runs), hangs up unless the peer did, and prints the RTP counters.
int cmd_phone(const std::string& cmd, std::map<std::string, std::string> opt) {
  if (cmd == "call" && opt["_"].empty()) return usage();
  KWVoip* core = make_core(0, !opt["verbose"].empty());
  if (core == nullptr) return 1;
  // Audio calls: no video is offered or started (the bandwidths stay as they are).
  core->video_conf.capture = core->video_conf.display = false;
  if (!opt["sip-port"].empty()) {
    KWVoipSipTransports tr{};
    tr.udp_port = atoi(opt["sip-port"].c_str());
    tovo_voip_core_set_sip_transports(core, &tr);
  }
  if (!opt["audio-port"].empty()) tovo_voip_core_set_audio_port(core, atoi(opt["audio-port"].c_str()));
  if (!opt["nortp"].empty()) tovo_voip_core_set_nortp_timeout(core, atoi(opt["nortp"].c_str()));
  if (!opt["info-dtmf"].empty()) {
    tovo_voip_core_set_use_info_for_dtmf(core, true);
    tovo_voip_core_set_use_rfc2833_for_dtmf(core, false);
  }
  if (!opt["codec"].empty() && !only_codec(core, opt["codec"])) {
    printf("no codec %s\n", opt["codec"].c_str());
    tovo_voip_core_destroy(core);
    return 2;
  }
  tovo_voip_set_call_audio_files(opt["play"].empty() ? nullptr : opt["play"].c_str(),
                                 opt["record"].empty() ? nullptr : opt["record"].c_str());
  printf("sip-port %d\n", tovo_voip_core_get_sip_port(core));
  const bool ice = !opt["stun"].empty() || !opt["turn"].empty();
  if (!opt["turn"].empty()) {
    std::string password;
    if (!read_turn_password(opt, &password)) {
      printf("cannot read the TURN password file\n");
      tovo_voip_core_destroy(core);
      tovo_voip_set_call_audio_files(nullptr, nullptr);
      return 2;
    }
    tovo_voip_core_set_turn_server(core, opt["turn"].c_str(), opt["turn-user"].c_str(), password.c_str(),
                                   !opt["turn-tcp"].empty());
  }
  // Calls get their own ICE transport, gathered with this STUN server and relayed by this TURN server.
  if (ice) InitICELibrary(nullptr);
  if (!opt["stun"].empty()) tovo_voip_core_set_stun_server(core, opt["stun"].c_str());
  if (opt["refer"] == "accept") core->vtable.refer_requested = [](KWVoip*, tovoCall*, const char*) { return 1; };
  if (opt["refer"] == "refuse") core->vtable.refer_requested = [](KWVoip*, tovoCall*, const char*) { return 0; };
  if (!opt["proxy"].empty() && !register_at(core, opt)) {
    printf("registration failed\n");
    tovo_voip_core_destroy(core);
    tovo_voip_set_call_audio_files(nullptr, nullptr);
    return 1;
  }
  double timeout = opt["timeout"].empty() ? 30 : atof(opt["timeout"].c_str());
  double duration = opt["duration"].empty() ? 5 : atof(opt["duration"].c_str());
  int rc = 1;
  if (cmd == "call") {
    if (tovo_voip_core_invite(core, opt["_"].c_str()) == nullptr) printf("call refused\n");
  } else {
    iterate_until(core, timeout, [] { return g_call != nullptr; });
    if (g_call != nullptr && tovo_voip_core_accept_call(core, g_call) != 0) printf("answer failed\n");
  }
  if (g_call != nullptr) {
    iterate_until(core, timeout, [] { return g_call_state == TOVO_CALL_STREAMS_RUNNING || call_over(); });
    if (g_call_state == TOVO_CALL_STREAMS_RUNNING) {
      rc = 0;
      // The negotiated audio payloads, first one in use.
      if (g_call->result_desc != nullptr && g_call->result_desc->nstreams > 0) {
        std::string line = "media";
        for (MSList* e = g_call->result_desc->streams[0].payloads; e != nullptr; e = e->next) {
          auto* pt = static_cast<payload_desc*>(e->data);
          line += " " + std::string(pt->mime_type) + "/" + std::to_string(pt->clock_rate) + "#" +
                  std::to_string(sig_payload_number(pt));
        }
        printf("%s\n", line.c_str());
      }
      // One digit every 0.5 s: a digit ends before the next one starts.
      std::string digits = opt["dtmf"];
      double next_digit = 0.5;
      timespec start;
      clock_gettime(CLOCK_MONOTONIC, &start);
      bool hangup = false;
      bool stdin_open = true;
      bool p2p = false;
      rtp_stats st{};
      while (!call_over() && !hangup && elapsed_since(start) < duration) {
        tovo_voip_core_iterate(core);
        if (!digits.empty() && elapsed_since(start) >= next_digit) {
          tovo_voip_core_send_dtmf(core, digits[0]);
          digits.erase(0, 1);
          next_digit += 0.5;
        }
        if (g_call->audiostream != nullptr) audio_stream_get_rtp_stats(g_call->audiostream, &st);
        if (!p2p && tovo_voip_core_is_p2p(core)) {
          p2p = true;
          printf("p2p\n");  // the current call's media goes over its negotiated ICE pair
          // Its audio pair as "local-type>remote-type": "relay" on a side means through TURN.
          ICETransport* t = g_call->local_desc != nullptr ? g_call->local_desc->ice_transport : nullptr;
          if (t != nullptr) printf("pair %s\n", static_cast<ICETransportImplement*>(t)->SelectedPairText(1).c_str());
        }
        pollfd pfd{0, POLLIN, 0};
        if (poll(&pfd, stdin_open ? 1 : 0, 100) > 0 && (pfd.revents & (POLLIN | POLLHUP)) != 0) {
          std::string line;
          if (!std::getline(std::cin, line)) {
            stdin_open = false;  // end of input: the call goes on until its duration ends
            continue;
          }
          if (line == "hangup") hangup = true;
          else if (line.rfind("dtmf ", 0) == 0 && line.size() > 5) tovo_voip_core_send_dtmf(core, line[5]);
          else if (line == "hold") printf("hold %d\n", tovo_voip_core_pause_call(core, g_call));
          else if (line == "resume") printf("resume %d\n", tovo_voip_core_resume_call(core, g_call));
          else if (line.rfind("transfer ", 0) == 0 && line.size() > 9) {
            g_transferring = true;
            int t = tovo_voip_core_transfer_call(core, g_call, line.c_str() + 9);
            g_transferring = false;
            printf("transfer %d\n", t);
            if (t == 0 && g_next_call != nullptr) {
              // We leave the old call; the new one is the call from now on.
              tovo_voip_core_terminate_call(core, g_call);
              tovo_voip_call_unref(g_call);
              g_call = g_next_call;
              g_next_call = nullptr;
              g_call_state = tovo_voip_call_get_state(g_call);
              g_released = false;
            }
          }
        }
      }

      if (!call_over()) tovo_voip_core_terminate_call(core, g_call);
      const rtp_stats& log = g_call->log->local_stats;
      printf("rtp sent %llu received %llu\n", static_cast<unsigned long long>(log.packet_sent),
             static_cast<unsigned long long>(log.packet_recv));
    }
    iterate_until(core, 40, [] { return g_released; });
    tovo_voip_call_unref(g_call);
    g_call = nullptr;
  }
  tovo_voip_core_destroy(core);
  if (ice) ShutdownICELibrary();
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  return rc;
}

// Presence: the SIP port, then a line per change: "friend URI status S", "subscriber URI
// subscribed|ended", "room PEER". With --identity and --proxy the account registers and publishes
// the status (PUBLISH to the identity); its domain also serves the friend's SUBSCRIBE, sent once
// the registration ended (its binding's contact then takes the friend's NOTIFYs). With
// --until-status the program ends as soon as the friend has that status (exit 1 when the
// duration ends first).
int cmd_presence(int status, const std::string& friend_uri, std::map<std::string, std::string> opt) {
  if (status < 0 || status > 10) return usage();
  if (opt["identity"].empty() != opt["proxy"].empty()) return usage();
  KWVoip* core = make_core(0, !opt["verbose"].empty());
  core->presence_mode = status;
  printf("port %d\n", tovo_voip_core_get_sip_port(core));
  if (!opt["identity"].empty()) {
    ProxyConfig* cfg = tovo_voip_proxy_config_new();
    tovo_voip_proxy_config_enable_publish(cfg, 1);
    tovo_voip_proxy_config_enable_register(cfg, 1);
    if (tovo_voip_proxy_config_set_identity(cfg, opt["identity"].c_str()) != 0 ||
        tovo_voip_proxy_config_set_server_addr(cfg, opt["proxy"].c_str()) != 0 ||
        tovo_voip_core_add_proxy_config(core, cfg) != 0) {
      fprintf(stderr, "bad identity or proxy address\n");
      tovo_voip_proxy_config_destroy(cfg);
      tovo_voip_core_destroy(core);
      return 2;
    }
    double timeout = opt["timeout"].empty() ? 20 : atof(opt["timeout"].c_str());
    iterate_until(core, timeout, [] { return g_reg_state == TOVO_REG_OK || g_reg_state == TOVO_REG_FAILED; });
  }
  int until = opt["until-status"].empty() ? -1 : atoi(opt["until-status"].c_str());
  SipFriend* fr = nullptr;
  if (!friend_uri.empty()) {
    fr = tovo_voip_friend_new_with_address(friend_uri.c_str());
    if (fr == nullptr || tovo_voip_core_add_friend(core, fr) != 0) {
      fprintf(stderr, "bad friend address\n");
      tovo_voip_friend_destroy(fr);
      tovo_voip_core_destroy(core);
      return 2;
    }
    tovo_voip_core_update_friends(core);
  }
  double duration = opt["duration"].empty() ? 30 : atof(opt["duration"].c_str());
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int last_status = -1;
  std::map<const SipFriend*, bool> subscribed;
  int rooms = 0;
  for (;;) {
    tovo_voip_core_iterate(core);
    if (fr != nullptr && fr->status != last_status) {
      last_status = fr->status;
      printf("friend %s status %d\n", friend_uri.c_str(), last_status);
    }
    for (MSList* e = core->subscribers; e != nullptr; e = e->next) {
      auto* sub = static_cast<const SipFriend*>(e->data);
      bool live = sub->in_subscription != nullptr;
      auto it = subscribed.find(sub);
      if (it == subscribed.end() || it->second != live) {
        char* text = tovo_voip_address_as_string(sub->address);
        // A subscriber is listed once its subscription was taken: one that came and went within
        // one iteration is first seen ended, and still subscribed before it ended.
        if (it == subscribed.end() && !live) printf("subscriber %s subscribed\n", text != nullptr ? text : "?");
        printf("subscriber %s %s\n", text != nullptr ? text : "?", live ? "subscribed" : "ended");
        free(text);
        subscribed[sub] = live;
      }
    }
    int n = 0;
    for (MSList* e = core->chat_rooms; e != nullptr; e = e->next, ++n) {
      if (n >= rooms) printf("room %s\n", static_cast<const ChatRoom*>(e->data)->peer);
    }
    rooms = n;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 > duration) break;
    if (until >= 0 && last_status == until) break;
    poll(nullptr, 0, 50);
  }
  tovo_voip_core_destroy(core);
  return until >= 0 && last_status != until ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  auto opt = options(argc, argv, 2);
  if (cmd == "register") return cmd_register(opt);
  if (cmd == "enum") return cmd_enum(opt);
  if (cmd == "stun") return cmd_stun(opt);
  if (cmd == "call" || cmd == "answer") return cmd_phone(cmd, opt);
  if (cmd == "status" && !opt["_"].empty()) return cmd_presence(atoi(opt["_"].c_str()), opt["subscribe"], opt);
  if (cmd == "subscribe" && !opt["_"].empty())
    return cmd_presence(opt["status"].empty() ? 1 : atoi(opt["status"].c_str()), opt["_"], opt);
  return usage();
}
