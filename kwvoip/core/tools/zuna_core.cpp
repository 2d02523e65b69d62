// zuna-core: a small program around the call core. "register" registers an account at a SIP
// registrar, "enum" looks an E.164 number up, "stun" asks a STUN server for the public address of
// two local ports, "call" and "answer" place or take one call, "status" sets the presence status
// that subscribers are told and "subscribe" watches a friend's presence. The core's application
// slots 0, 1, 2, 5, 9 and 11 are printed as lines; states are named in words after their codes.
// GCC 12 at -O3 reports a false -Wrestrict inside std::string's inlined copies (its bug 105329).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/sipua/sipua.h"

namespace {

int g_reg_state = -1;
bool g_done = false;
// SIGINT or SIGTERM: a running call is hung up and the program ends.
volatile sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

// A state's name in words; "state N" for a code the table does not know.
std::string state_word(const char* const* names, int count, int code) {
  if (code >= 0 && code < count && names[code] != nullptr) return names[code];
  return "state " + std::to_string(code);
}

std::string global_state_word(int state) {
  static const char* const kNames[] = {"off", "starting up", "ready", "shutting down"};
  return "core: " + state_word(kNames, 4, state);
}

std::string registration_state_word(int state) {
  static const char* const kNames[] = {"none", "in progress", "registered", "unregistered", "failed"};
  return "registration: " + state_word(kNames, 5, state);
}

std::string call_state_word(int state) {
  static const char* const kNames[] = {"idle",        "incoming",         "outgoing starting", "outgoing in progress",
                                       "ringing",     "early media",      "connected",         "streams running",
                                       "pausing",     "paused",           nullptr,             "transferred",
                                       "error",       "ended",            "paused by remote",  "updated by remote",
                                       "incoming early media", "updated", "released"};
  return "call: " + state_word(kNames, 19, state);
}

std::string presence_status_word(int status) {
  static const char* const kNames[] = {"offline", "online",       "busy",  "be right back", "away", "on the phone",
                                       "out to lunch", "other", "other", "other", "pending"};
  return state_word(kNames, 11, status);
}

// A status line: the slot, the code, the core's text, and the state in words.
void print_state(int slot, int state, const char* text, const std::string& words) {
  printf("slot%d %d %s [%s]\n", slot, state, text != nullptr ? text : "", words.c_str());
}

void on_global(KWVoip*, int state, const char* text) { print_state(0, state, text, global_state_word(state)); }
void on_registration(KWVoip*, ProxyConfig*, int state, const char* text) {
  print_state(1, state, text, registration_state_word(state));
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
  print_state(2, state, text, call_state_word(state));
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
          "usage: zuna-core register --proxy URI --identity URI [--user NAME] [--transport udp|tcp|tls] [--ca FILE]\n"
          "                          [--expires S] [--timeout S]   (password: ZUNA_SIP_PASSWORD or a line on stdin)\n"
          "       zuna-core enum sip:DIGITS [--dns IPV4:PORT]\n"
          "       zuna-core stun --server HOST[:PORT] [--audio-port N] [--video-port N] [--no-video]\n"
          "       zuna-core call URI | answer   [--sip-port N] [--audio-port N] [--play WAV] [--record WAV]\n"
          "                          [--duration S] [--timeout S] [--dtmf DIGITS] [--info-dtmf] [--nortp S]\n"
          "                          [--codec MIME[/RATE]]   (only that audio codec is offered and accepted)\n"
          "                          [--own-codecs]   (the own service's codecs: opus/16000 and AMR)\n"
          "                          [--proxy URI --identity URI [--user NAME]] [--stun HOST:PORT] [--refer accept|refuse]\n"
          "                          [--turn HOST[:PORT] --turn-user NAME [--turn-tcp]]\n"
          "                          [--turn-password-file FILE]   (else ZUNA_TURN_PASSWORD)\n"
          "         (the call lasts until either side hangs up, or --duration S seconds; --play sends a 16-bit\n"
          "          PCM mono WAV file in place of the microphone, --record writes what is heard to a WAV file)\n"
          "         (stdin lines while in call: \"hangup\", \"dtmf DIGITS\", \"hold\", \"resume\", \"transfer URI\";\n"
          "          Ctrl-C hangs up as well)\n"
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
    } else if (a == "--no-video" || a == "--verbose" || a == "--info-dtmf" || a == "--turn-tcp" ||
               a == "--own-codecs") {
      out[a.substr(2)] = "1";
    } else if (i + 1 < argc) {
      out[a.substr(2)] = argv[++i];
    }
  }
  return out;
}

// The trusted root certificates of SIP over TLS (--ca FILE).
std::string g_root_ca;
// The own service's codec profile (--own-codecs): opus at 16000 Hz and AMR-NB, as the program's
// calls between users offer.
bool g_own_codecs = false;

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
  if (!g_root_ca.empty()) params.root_ca_path = g_root_ca.c_str();
  if (g_own_codecs) params.own_service_codecs = "1";
  return tovo_voip_core_new(&params);
}

// Waits up to |ms| for the user agent's next event (a BYE is acted on at once, so the media stops
// as the peer hangs up) or, when |input| is set, a line on stdin; true when stdin is readable.
bool wait_for_work(int ms, bool input) {
  pollfd fds[2] = {{sipua_event_fd(), POLLIN, 0}, {0, POLLIN, 0}};
  int n = poll(fds, input ? 2 : 1, ms);
  return n > 0 && input && (fds[1].revents & (POLLIN | POLLHUP)) != 0;
}

void iterate_until(KWVoip* core, double seconds, bool (*stop)()) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    tovo_voip_core_iterate(core);
    if (stop() || g_stop != 0) return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 > seconds) return;
    wait_for_work(100, false);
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
  g_root_ca = opt["ca"];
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

// The DTMF digits of |text| (0-9, *, #, A-D; a-d count as A-D) into |out|; false, with the first
// character that is none of them in |bad|, when there is one (nothing is added then).
bool dtmf_digits(const std::string& text, std::string* out, char* bad) {
  std::string digits;
  for (char c : text) {
    char d = c >= 'a' && c <= 'd' ? static_cast<char>(c - 'a' + 'A') : c;
    if (strchr("0123456789*#ABCD", d) == nullptr || d == '\0') {
      *bad = c;
      return false;
    }
    digits += d;
  }
  *out += digits;
  return true;
}

uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// Why |path| cannot be sent as a call's audio: "" for a 16-bit PCM mono WAV file with audio data.
// The file player takes any file for raw 16-bit samples, so anything else would go out as noise.
std::string play_file_problem(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("cannot be opened: ") + strerror(errno);
  unsigned char riff[12];
  if (!in.read(reinterpret_cast<char*>(riff), sizeof riff) || memcmp(riff, "RIFF", 4) != 0 ||
      memcmp(riff + 8, "WAVE", 4) != 0)
    return "is not a WAV file";
  bool have_format = false;
  for (;;) {
    unsigned char head[8];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) break;
    uint32_t size = le32(head + 4);
    if (memcmp(head, "fmt ", 4) == 0) {
      unsigned char fmt[40] = {};
      uint32_t take = size < sizeof fmt ? size : static_cast<uint32_t>(sizeof fmt);
      if (size < 16 || !in.read(reinterpret_cast<char*>(fmt), take)) return "has a broken format chunk";
      unsigned format = le16(fmt);
      // WAVE_FORMAT_EXTENSIBLE names its format in the first two bytes of its sub-format.
      if (format == 0xFFFE && size >= 26) format = le16(fmt + 24);
      if (format != 1) return "holds no PCM samples (format " + std::to_string(format) + ")";
      unsigned bits = le16(fmt + 14);
      if (bits != 16) return "holds " + std::to_string(bits) + "-bit samples";
      unsigned channels = le16(fmt + 2);
      if (channels != 1) return "holds " + std::to_string(channels) + " channels";
      uint32_t rate = le32(fmt + 4);
      if (rate < 1000 || rate > 192000) return "has a sample rate of " + std::to_string(rate) + " Hz";
      have_format = true;
      size -= take;
    } else if (memcmp(head, "data", 4) == 0) {
      return have_format ? "" : "has no format chunk before its audio";
    }
    in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
  }
  return have_format ? "holds no audio data" : "is not a WAV file";
}

// Why |path| cannot take a call's recording: "" when it can be written.
std::string record_path_problem(const std::string& path) {
  struct stat st {};
  bool existed = stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) return "is a directory";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::string("cannot be written: ") + strerror(errno);
  close(fd);
  if (!existed) unlink(path.c_str());  // the recorder makes it when the call's audio starts
  return "";
}

// A number of seconds from option |key| (|fallback| when absent); false, said on stderr, when the
// value is not a number of seconds.
bool seconds_option(std::map<std::string, std::string>& opt, const std::string& key, double fallback, double* out) {
  *out = fallback;
  if (opt[key].empty()) return true;
  char* end = nullptr;
  double v = strtod(opt[key].c_str(), &end);
  if (end == opt[key].c_str() || *end != '\0' || !(v >= 0)) {
    fprintf(stderr, "zuna-core: --%s needs a number of seconds, not \"%s\"\n", key.c_str(), opt[key].c_str());
    return false;
  }
  *out = v;
  return true;
}

// The options of "call" and "answer" that need no core: false, said on stderr, when one is
// unusable (the program then ends with 2 before any call).
bool check_phone_options(std::map<std::string, std::string>& opt, double* timeout, double* duration,
                         std::string* digits) {
  if (!opt["play"].empty()) {
    std::string problem = play_file_problem(opt["play"]);
    if (!problem.empty()) {
      fprintf(stderr,
              "zuna-core: the --play file %s %s; it must be a 16-bit PCM mono WAV file\n"
              "  (sox IN -b 16 -c 1 -e signed-integer OUT.wav makes one)\n",
              opt["play"].c_str(), problem.c_str());
      return false;
    }
  }
  if (!opt["record"].empty()) {
    std::string problem = record_path_problem(opt["record"]);
    if (!problem.empty()) {
      fprintf(stderr, "zuna-core: the --record file %s %s\n", opt["record"].c_str(), problem.c_str());
      return false;
    }
  }
  char bad = 0;
  if (!dtmf_digits(opt["dtmf"], digits, &bad)) {
    fprintf(stderr, "zuna-core: --dtmf: '%c' is not a DTMF digit (0-9, *, #, A-D)\n", bad);
    return false;
  }
  // Without --duration a call lasts until one side hangs up.
  return seconds_option(opt, "timeout", 30, timeout) && seconds_option(opt, "duration", -1, duration);
}

// The in-call commands read from standard input; true when the call is to be hung up.
bool in_call_command(KWVoip* core, std::string line, std::string* digits) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  std::string word = line.substr(0, line.find(' '));
  std::string arg = line.size() > word.size() ? line.substr(word.size() + 1) : "";
  if (word.empty()) return false;
  if (word == "hangup") return true;
  if (word == "dtmf") {
    char bad = 0;
    if (arg.empty()) printf("dtmf needs digits: dtmf 0-9 * # A-D\n");
    else if (!dtmf_digits(arg, digits, &bad)) printf("'%c' is not a DTMF digit (0-9, *, #, A-D): nothing sent\n", bad);
  } else if (word == "hold") {
    printf("hold %d\n", tovo_voip_core_pause_call(core, g_call));
  } else if (word == "resume") {
    printf("resume %d\n", tovo_voip_core_resume_call(core, g_call));
  } else if (word == "transfer" && arg.empty()) {
    printf("transfer needs a URI: transfer sip:user@host\n");
  } else if (word == "transfer") {
    g_transferring = true;
    int t = tovo_voip_core_transfer_call(core, g_call, arg.c_str());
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
  } else {
    printf("unknown command \"%s\" (commands: hangup, dtmf DIGITS, hold, resume, transfer URI)\n", line.c_str());
  }
  return false;
}

// Places ("call") or waits for and answers ("answer") one call and keeps it until either side
// hangs up ("hangup" on standard input, SIGINT or SIGTERM here), or --duration seconds; sends
// --dtmf digits once it runs, and prints the RTP counters. The call's release is not waited for:
// after the peer's BYE the dialog stays for the BYE transaction's timer (about 32 s), and the core
// releases it at shut-down.
int cmd_phone(const std::string& cmd, std::map<std::string, std::string> opt) {
  if (cmd == "call" && opt["_"].empty()) return usage();
  double timeout = 0;
  double duration = 0;
  std::string digits;
  if (!check_phone_options(opt, &timeout, &duration, &digits)) return 2;
  g_own_codecs = !opt["own-codecs"].empty();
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
      double next_digit = 0.5;
      timespec start;
      clock_gettime(CLOCK_MONOTONIC, &start);
      bool hangup = false;
      bool stdin_open = true;
      bool p2p = false;
      bool heard = false;
      rtp_stats st{};
      while (!call_over() && !hangup && g_stop == 0 && (duration < 0 || elapsed_since(start) < duration)) {
        tovo_voip_core_iterate(core);
        if (!digits.empty() && elapsed_since(start) >= next_digit) {
          tovo_voip_core_send_dtmf(core, digits[0]);
          digits.erase(0, 1);
          next_digit += 0.5;
        }
        if (g_call->audiostream != nullptr) audio_stream_get_rtp_stats(g_call->audiostream, &st);
        if (!heard && st.packet_recv > 0) {
          heard = true;
          printf("rtp in\n");  // the first RTP packet from the peer has come
        }
        if (!p2p && tovo_voip_core_is_p2p(core)) {
          p2p = true;
          printf("p2p\n");  // the current call's media goes over its negotiated ICE pair
          // Its audio pair as "local-type>remote-type": "relay" on a side means through TURN.
          ICETransport* t = g_call->local_desc != nullptr ? g_call->local_desc->ice_transport : nullptr;
          if (t != nullptr) printf("pair %s\n", static_cast<ICETransportImplement*>(t)->SelectedPairText(1).c_str());
        }
        // Until the first packet comes, the counters are looked at often, so its line is timely.
        if (wait_for_work(heard ? 100 : 2, stdin_open)) {
          std::string line;
          if (!std::getline(std::cin, line)) {
            stdin_open = false;  // end of input: the call goes on until a side hangs up
            continue;
          }
          bool queued = !digits.empty();
          hangup = in_call_command(core, line, &digits);
          // Typed digits start at once when none are waiting.
          if (!queued && !digits.empty() && next_digit < elapsed_since(start)) next_digit = elapsed_since(start);
        }
      }
      if (g_stop != 0) printf("stopped by a signal: hanging up\n");
      if (!call_over()) tovo_voip_core_terminate_call(core, g_call);
      const rtp_stats& log = g_call->log->local_stats;
      printf("rtp sent %llu received %llu\n", static_cast<unsigned long long>(log.packet_sent),
             static_cast<unsigned long long>(log.packet_recv));
    }
    tovo_voip_call_unref(g_call);
    g_call = nullptr;
  }
  tovo_voip_core_destroy(core);
  if (ice) ShutdownICELibrary();
  tovo_voip_set_call_audio_files(nullptr, nullptr);
  return rc;
}

// Who watches our presence, as the signalling layer reports it: each SUBSCRIBE the core took, and
// each subscription that closed. The core's own handlers run first.
SigCallbacks g_core_slots{};

// The friend or subscriber whose incoming subscription is |op|, or NULL.
SipFriend* watcher_of(KWVoip* core, const SigOp* op) {
  if (core == nullptr) return nullptr;
  SipFriend* fr = tovo_voip_find_friend_by_in_subscription(core->friends, op);
  return fr != nullptr ? fr : tovo_voip_find_friend_by_in_subscription(core->subscribers, op);
}

void print_watcher(const SipFriend* fr, const char* what) {
  char* text = tovo_voip_address_as_string(fr->address);
  printf("subscriber %s %s\n", text != nullptr ? text : "?", what);
  free(text);
}

KWVoip* core_of_op(SigOp* op) {
  sip_signalling_layer* layer = sig_op_get_layer(op);
  return layer != nullptr ? static_cast<KWVoip*>(sig_layer_get_user_pointer(layer)) : nullptr;
}

void on_watcher_subscribe(SigOp* op, const char* from) {
  KWVoip* core = core_of_op(op);
  g_core_slots.on_subscribe_request(op, from);
  // Taken when the op is now a friend's or a subscriber's incoming subscription (not refused).
  if (const SipFriend* fr = watcher_of(core, op)) print_watcher(fr, "subscribed");
}

void on_watcher_closed(SigOp* op, const char* from) {
  const SipFriend* fr = watcher_of(core_of_op(op), op);
  std::string line;
  if (fr != nullptr) {
    char* text = tovo_voip_address_as_string(fr->address);
    line = std::string("subscriber ") + (text != nullptr ? text : "?") + " ended";
    free(text);
  }
  g_core_slots.on_subscribe_closed(op, from);
  if (!line.empty()) printf("%s\n", line.c_str());
}

void watch_watchers(KWVoip* core) {
  g_core_slots = core->sig->callbacks;
  SigCallbacks slots = g_core_slots;
  slots.on_subscribe_request = on_watcher_subscribe;
  slots.on_subscribe_closed = on_watcher_closed;
  sig_layer_set_callbacks(core->sig, &slots);
}

// Presence: the SIP port, then a line per change: "friend URI status S [status in words]",
// "subscriber URI subscribed|ended" (as each SUBSCRIBE is taken and each subscription closes),
// "room PEER". With --identity and --proxy the account registers and publishes the status
// (PUBLISH to the identity); its domain also serves the friend's SUBSCRIBE, sent once the
// registration ended (its binding's contact then takes the friend's NOTIFYs). With --until-status
// the program ends as soon as the friend has that status (exit 1 when the duration ends first).
int cmd_presence(int status, const std::string& friend_uri, std::map<std::string, std::string> opt) {
  if (status < 0 || status > 10) return usage();
  if (opt["identity"].empty() != opt["proxy"].empty()) return usage();
  KWVoip* core = make_core(0, !opt["verbose"].empty());
  core->presence_mode = status;
  watch_watchers(core);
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
  int rooms = 0;
  while (g_stop == 0) {
    tovo_voip_core_iterate(core);
    if (fr != nullptr && fr->status != last_status) {
      last_status = fr->status;
      printf("friend %s status %d [%s]\n", friend_uri.c_str(), last_status, presence_status_word(last_status).c_str());
    }
    int n = 0;
    for (MSList* e = core->chat_rooms; e != nullptr; e = e->next, ++n) {
      if (n >= rooms) printf("room %s\n", static_cast<const ChatRoom*>(e->data)->peer);
    }
    rooms = n;
    if (elapsed_since(start) > duration) break;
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
  if (cmd == "call" || cmd == "answer" || cmd == "status" || cmd == "subscribe") {
    // Ctrl-C or SIGTERM: the call is hung up, the subscriptions closed, before the program ends.
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
  }
  if (cmd == "call" || cmd == "answer") return cmd_phone(cmd, opt);
  if (cmd == "status" && !opt["_"].empty()) return cmd_presence(atoi(opt["_"].c_str()), opt["subscribe"], opt);
  if (cmd == "subscribe" && !opt["_"].empty())
    return cmd_presence(opt["status"].empty() ? 1 : atoi(opt["status"].c_str()), opt["_"], opt);
  if (cmd != "status" && cmd != "subscribe") fprintf(stderr, "zuna-core: unknown command \"%s\"\n", cmd.c_str());
  return usage();
}
