// Local address by the connect trick, and the STUN test of a call's RTP ports.
#include "kwvoip/core/local_ip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kwvoip/core/kwvoip.h"
#include "kwvoip/core/sig_data.h"
#include "kwvoip/rtp/stun.h"

namespace {

// Any routable address serves: the socket is only connected, nothing is sent.
constexpr const char* kPublicV4 = "192.0.2.1";
constexpr const char* kPublicV6 = "2001:db8::1";

int (*g_probe)(int, const char*, char*) = nullptr;

struct StunSide {
  char addr[64] = {0};
  int port = 0;
  bool answered = false;
};

// One test, passed from thread to thread: tovo_voip_core_run_stun_tests fills it, stun_work alone
// uses it on the worker, and stun_done reads the results and deletes it. That hand-over is why it
// needs no lock.
struct StunJob {
  KWVoip* core;
  std::string server_text;  // resolved by the worker when it is a name
  bool resolved;
  sockaddr_storage server;
  socklen_t server_len;
  int audio_port;
  int video_port;
  bool video;
  SigMediaDesc* md;
  void (*done)(KWVoip*, SigMediaDesc*, void*);
  void* user;
  StunSide audio;
  StunSide video_side;
  bool video_socket;
  // Set once every needed socket is open. It stays false when the server does not resolve or a
  // port cannot be bound; stun_done then writes no address but still calls done.
  bool ran;
};

// The microsecond part may be negative and the sum still holds: from 1.900000 s to 2.100000 s
// gives 1000 - 800 = 200 ms.
long elapsed_ms(const timeval& start) {
  timeval now;
  gettimeofday(&now, nullptr);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_usec - start.tv_usec) / 1000;
}

// Runs on a worker thread, so it touches only the job and leaves the core and the media
// description to stun_done.
void stun_work(void* arg) {
  auto* job = static_cast<StunJob*>(arg);
  if (!job->resolved && tovo_voip_stun_parse_server(job->server_text.c_str(), &job->server, &job->server_len) != 0)
    return;
  int audio = tovo_voip_stun_create_socket(job->audio_port);
  if (audio < 0) return;
  int video = -1;
  if (job->video) {
    video = tovo_voip_stun_create_socket(job->video_port);
    if (video < 0) {
      // A failed video socket gives up the whole test, and this return skips the closing at the
      // end of the function.
      close(audio);
      return;
    }
  }
  job->ran = true;
  job->video_socket = video >= 0;
  auto* sa = reinterpret_cast<const sockaddr*>(&job->server);
  // Each socket sends two requests, one asking the server to answer from another address and port,
  // one plain. The loop takes the first usable answer to either and does not compare ids.
  tovo_voip_stun_send_request(audio, sa, job->server_len, 11, true);
  tovo_voip_stun_send_request(audio, sa, job->server_len, 1, false);
  if (video >= 0) {
    tovo_voip_stun_send_request(video, sa, job->server_len, 22, true);
    tovo_voip_stun_send_request(video, sa, job->server_len, 2, false);
  }
  timeval start;
  gettimeofday(&start, nullptr);
  for (;;) {
    // The sockets do not block, so without this pause the loop would spin.
    usleep(10 * 1000);
    int id = 0;
    char addr[64];
    int port = 0;
    if (!job->audio.answered && tovo_voip_stun_recv_response(audio, addr, &port, &id) > 0) {
      snprintf(job->audio.addr, sizeof job->audio.addr, "%s", addr);
      job->audio.port = port;
      job->audio.answered = true;
    }
    if (video >= 0 && !job->video_side.answered && tovo_voip_stun_recv_response(video, addr, &port, &id) > 0) {
      snprintf(job->video_side.addr, sizeof job->video_side.addr, "%s", addr);
      job->video_side.port = port;
      job->video_side.answered = true;
    }
    // Checked after the reads, so an answer that came during the last pause still counts. On a
    // timeout the side that did answer keeps its result.
    if (elapsed_ms(start) > 3000) break;
    if (job->audio.answered && (job->video_side.answered || video < 0)) break;
  }
  close(audio);
  if (video >= 0) close(video);
}

void stun_done(KWVoip* core, void* arg) {
  auto* job = static_cast<StunJob*>(arg);
  if (core != nullptr && job->ran) {
    SigMediaDesc* md = job->md;
    if (job->audio.answered) {
      sig_copy_address(md->streams[0].public_addr, job->audio.addr);
      md->streams[0].public_port = job->audio.port;
    }
    if (job->video_side.answered) {
      sig_copy_address(md->streams[1].public_addr, job->video_side.addr);
      md->streams[1].public_port = job->video_side.port;
    }
    const char* a = md->streams[0].public_addr;
    const char* v = md->streams[1].public_addr;
    // The streams share the description's address, so it changes only when audio and video show
    // the same public address, or when there was no video socket. If the two differ, only the
    // per-stream addresses are updated.
    if ((a[0] != '\0' && v[0] != '\0' && strcmp(a, v) == 0) || !job->video_socket) {
      if (a[0] != '\0') sig_copy_address(md->addr, a);
    }
  }
  // At shut-down (core NULL) |done| still runs, so that whoever waits can let go of what it holds.
  if (job->done != nullptr) job->done(core, job->md, job->user);
  // Releases the reference taken in tovo_voip_core_run_stun_tests, after done has run because done
  // is handed the description.
  sig_media_desc_unref(job->md);
  delete job;
}

}  // namespace

void tovo_voip_set_local_ip_probe(int (*probe)(int, const char*, char*)) { g_probe = probe; }

int tovo_voip_probe_local_ip(int family, const char* dest, char* result) {
  if (g_probe != nullptr) return g_probe(family, dest, result);
  return tovo_voip_get_local_ip_for(family, dest, result);
}

int tovo_voip_get_local_ip_for(int family, const char*, char* result) {
  // Written first because the connect variant touches the result only on success; a failure
  // therefore leaves the loopback address in place.
  snprintf(result, 64, "%s", family == AF_INET6 ? "::1" : "127.0.0.1");
  return tovo_voip_get_local_ip_with_connect(family, family == AF_INET6 ? kPublicV6 : kPublicV4, result);
}

// Connecting a UDP socket makes the kernel pick a route and a source address without sending a
// packet, and getsockname then reads that address. Since only numeric addresses are accepted, no
// DNS query can block the caller.
int tovo_voip_get_local_ip_with_connect(int family, const char* dest, char* result) {
  addrinfo hints{};
  hints.ai_family = family == AF_INET6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (getaddrinfo(dest, "5060", &hints, &res) != 0 || res == nullptr) return -1;
  int sock = socket(res->ai_family, SOCK_DGRAM, 0);
  if (sock < 0) {
    freeaddrinfo(res);
    return -1;
  }
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int rc = connect(sock, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (rc != 0) {
    close(sock);
    return -1;
  }
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  rc = getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len);
  close(sock);
  if (rc != 0) return -1;
  // A wildcard address means no source address was chosen, so it counts as a failure.
  if (local.ss_family == AF_INET && reinterpret_cast<sockaddr_in*>(&local)->sin_addr.s_addr == htonl(INADDR_ANY))
    return -1;
  char text[64];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&local), len, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
    return -1;
  snprintf(result, 64, "%s", text);
  return 0;
}

int tovo_voip_stun_parse_server(const char* server, sockaddr_storage* ss, socklen_t* len) {
  if (server == nullptr || server[0] == '\0') return -1;
  std::string text = server;
  std::string host = text;
  std::string port = "3478";
  // The text is cut at the first colon: "host:3479" gives port 3479, a plain "host" keeps 3478. A
  // name makes getaddrinfo wait on DNS, so names are parsed only on the worker.
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || res == nullptr) return -1;
  memcpy(ss, res->ai_addr, res->ai_addrlen);
  *len = res->ai_addrlen;
  freeaddrinfo(res);
  return 0;
}

// Bound to the call's own RTP port, because a NAT mapping belongs to the local port that sent the
// packet. The worker closes the socket before stun_done runs, so the port can be bound again.
int tovo_voip_stun_create_socket(int port) {
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(sock);
    return -1;
  }
  int flags = fcntl(sock, F_GETFL, 0);
  fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  return sock;
}

int tovo_voip_stun_send_request(int sock, const sockaddr* server, socklen_t len, int id, bool change) {
  stun_msg msg;
  stun_build_binding_request(&msg, nullptr, change, change, static_cast<uint8_t>(id));
  uint8_t buf[kStunMaxMessageSize];
  size_t n = stun_msg_encode(&msg, buf, sizeof buf, nullptr);
  if (n == 0) return -1;
  ssize_t sent = sendto(sock, buf, n, 0, server, len);
  return sent == static_cast<ssize_t>(n) ? 0 : -1;
}

int tovo_voip_stun_recv_response(int sock, char* addr, int* port, int* id) {
  uint8_t buf[kStunMaxMessageSize];
  ssize_t n = recv(sock, buf, sizeof buf, 0);
  // With nothing waiting, recv gives -1 at once; the polling loop treats every value that is not
  // positive as no answer yet.
  if (n <= 0) return static_cast<int>(n);
  stun_msg msg;
  if (!stun_msg_parse(buf, static_cast<size_t>(n), &msg)) return -1;
  const stun_addr4* a = nullptr;
  // The XOR form comes first because some NATs rewrite a plain address they find inside a packet.
  if (msg.has_xor_mapped_addr) a = &msg.xor_mapped_addr;
  else if (msg.has_mapped_addr) a = &msg.mapped_addr;
  if (a == nullptr) return -1;
  *id = msg.header.tr_id[0];
  *port = a->port;
  in_addr in;
  in.s_addr = htonl(a->addr);
  inet_ntop(AF_INET, &in, addr, 64);
  return static_cast<int>(n);
}

// True means the job was queued and done will run exactly once, on success, timeout or failure
// alike. False leaves nothing allocated and no reference held.
bool tovo_voip_core_run_stun_tests(KWVoip* core, int audio_port, int video_port, SigMediaDesc* md,
                                   void (*done)(KWVoip*, SigMediaDesc*, void*), void* user) {
  if (core->sip_conf.ipv6_enabled || core->net_conf.stun_server == nullptr || core->net_conf.stun_server[0] == '\0')
    return false;
  auto* job = new StunJob{};
  job->server_text = core->net_conf.stun_server;
  // A numeric server is resolved here at once; a name is resolved by the worker, so the core's
  // thread never waits on DNS.
  std::string host = job->server_text.substr(0, job->server_text.find(':'));
  in_addr numeric;
  if (inet_pton(AF_INET, host.c_str(), &numeric) == 1) {
    if (tovo_voip_stun_parse_server(job->server_text.c_str(), &job->server, &job->server_len) != 0) {
      // A numeric host can still fail on its port part. The job is simply deleted, as no reference
      // to the description has been taken yet.
      delete job;
      return false;
    }
    job->resolved = true;
  }
  tovo_voip_core_display_status(core, "Stun lookup in progress...");
  job->core = core;
  job->audio_port = audio_port;
  job->video_port = video_port;
  job->video = core->video_conf.capture || core->video_conf.display;
  job->md = md;
  // Taken before the job is queued, so the description stays alive even if the caller lets go of
  // it during the test.
  sig_media_desc_ref(md);
  job->done = done;
  job->user = user;
  tovo_voip_core_run_in_worker(core, stun_work, stun_done, job);
  return true;
}
