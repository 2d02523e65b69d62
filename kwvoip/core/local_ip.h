// The local address towards the internet (found with a connected UDP socket, nothing is sent) and
// the STUN discovery of a call's public RTP addresses.
#pragma once

#include <sys/socket.h>

struct KWVoip;
struct SigMediaDesc;

// 0 and the local address (at most 63 characters) in |result| (64 bytes); -1 with the loopback
// address of the family. |dest| is not used: a fixed public address stands in.
int tovo_voip_get_local_ip_for(int family, const char* dest, char* result);
int tovo_voip_get_local_ip_with_connect(int family, const char* dest, char* result);
// tovo_voip_get_local_ip_for, or the probe a test installed (tovo_voip_set_local_ip_probe).
int tovo_voip_probe_local_ip(int family, const char* dest, char* result);

// host[:port] (default 3478) resolved for IPv4 UDP; 0, or -1.
int tovo_voip_stun_parse_server(const char* server, struct sockaddr_storage* ss, socklen_t* len);
// A non-blocking UDP IPv4 socket bound to |port| on all interfaces, or -1.
int tovo_voip_stun_create_socket(int port);
// A Binding request whose transaction id starts with |id|; |change|: CHANGE-REQUEST (IP and port).
int tovo_voip_stun_send_request(int sock, const struct sockaddr* server, socklen_t len, int id, bool change);
// > 0: bytes received, with the mapped address (XOR-MAPPED before MAPPED), port and test id; -1: not
// a STUN message or no mapped address; <= 0: nothing received.
int tovo_voip_stun_recv_response(int sock, char* addr, int* port, int* id);

// The STUN test of a call: binding requests from |audio_port| (and |video_port| when video is on)
// to the core's STUN server, answers waited for at most 3 s on a worker thread. When it ends, the
// iteration writes the public addresses and ports into streams 0 and 1 of |md| (and the
// description's address when audio and video agree or video has no socket), then calls |done|
// (may be NULL; at shut-down it runs with core NULL and nothing written). Nothing runs with IPv6
// on, without a STUN server or with a numeric server that does not parse: false, and |done| is
// never called. |md| is held until then.
bool tovo_voip_core_run_stun_tests(KWVoip* core, int audio_port, int video_port, SigMediaDesc* md,
                                   void (*done)(KWVoip* core, SigMediaDesc* md, void* user), void* user);
