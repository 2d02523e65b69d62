// The RTP session: one RTP stream of a call, with its configuration, sockets, send and receive
// paths, jitter control and telephone events.
//
// Threads: a session is configured on the thread that builds the call's streams, then used by
// the stream's media ticker thread (send and receive), the scheduler thread (rtpsess_process,
// under the wait points' mutexes), the ICE thread (rtpsess_ice_rx: the ICE receive queues under
// their mutexes, peer_seen and the counters) and the paced sender (rtpsess_raw_send). Fields
// that those other threads touch are atomics.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>

#include "kwvoip/rtp/msgb.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_event.h"
#include "kwvoip/rtp/rtp_hooks.h"

struct session_scheduler;
struct MSFilter;

enum {
  RTP_SESSION_RECVONLY = 0,
  RTP_SESSION_SENDONLY = 1,
  RTP_SESSION_SENDRECV = 2,
};

enum {
  RTP_SESSION_RECV_SYNC = 1,
  RTP_SESSION_FIRST_PACKET_DELIVERED = 2,
  RTP_SESSION_SCHEDULED = 4,
  RTP_SESSION_BLOCKING_MODE = 8,
  RTP_SESSION_RECV_NOT_STARTED = 0x10,
  RTP_SESSION_SEND_NOT_STARTED = 0x20,
  RTP_SOCKET_CONNECTED = 0x100,
  RTCP_SOCKET_CONNECTED = 0x200,
  RTP_SESSION_USING_TRANSPORT = 0x400,
};

constexpr int RTP_FIXED_HEADER_SIZE = 12;
constexpr int RTP_RECV_QUEUE_CAP = 500;
constexpr int RTP_ARRIVAL_MAP_SIZE = 2048;
constexpr int RTP_VIDEO_PAYLOAD_TYPE = 102;
constexpr int RTP_RECV_BATCH = 64;  // datagrams read per system call

// The RTP header as kept in a block (host or network order per the path's rules).
struct rtp_header {
  uint8_t vpxcc;   // version 2 bits, padding, extension, CSRC count 4 bits
  uint8_t mpt;     // marker bit 7, payload type 7 bits
  uint16_t seq_number;
  uint32_t timestamp;
  uint32_t ssrc;
  uint32_t csrc[16];
};
inline int rtp_header_version(const rtp_header* h) { return h->vpxcc >> 6; }
inline int rtp_header_cc(const rtp_header* h) { return h->vpxcc & 0x0F; }
inline int rtp_header_pt(const rtp_header* h) { return h->mpt & 0x7F; }
inline int rtp_header_marker(const rtp_header* h) { return h->mpt >> 7; }
inline rtp_header* rtp_get_header(msgb* m) { return reinterpret_cast<rtp_header*>(m->b_rptr); }

// a is older than b when (b - a) mod 2^16 lies in 1..0x7FFF.
inline bool rtp_seq_older(uint16_t a, uint16_t b) {
  uint16_t d = static_cast<uint16_t>(b - a);
  return d >= 1 && d <= 0x7FFF;
}

// The receive jitter control record.
struct jitter_control {
  uint32_t count;
  int32_t nominal_ms;
  int32_t nominal_ts;
  int32_t adapt_ts;
  int64_t slide;
  int64_t prev_slide;
  float jitter;
  int32_t last_diff;
  float inter_jitter;
  int32_t corrective_step;
  int32_t corrective_slide;
  int64_t span_total;
  int32_t span_count;
  int32_t clock_rate;
  bool adaptive;
  bool enabled;
};

// Per-session statistics, 80 bytes; counters are updated with atomic adds (rtp_stat_add) so
// another thread may copy the record at any time.
struct rtp_stats {
  uint64_t packet_sent;
  uint64_t sent;          // bytes sent
  uint64_t recv;          // bytes delivered to the application
  uint64_t hw_recv;       // bytes received from the network
  uint64_t packet_recv;
  uint64_t unavailable;   // reads that found nothing
  uint64_t late;          // packets dropped as late
  uint64_t lost;
  uint64_t bad;
  uint64_t discarded;
};
static_assert(sizeof(rtp_stats) == 80, "the call log copies the 80-byte record");
inline void rtp_stat_add(uint64_t& counter, uint64_t n) {
  std::atomic_ref<uint64_t>(counter).fetch_add(n, std::memory_order_relaxed);
}
rtp_stats rtp_stats_snapshot(const rtp_stats* st);
extern rtp_stats rtp_global_stats;  // process-wide copy of every session's counters

struct rtp_wait_point {
  pthread_mutex_t lock;
  pthread_cond_t cond;
  uint32_t time;
  bool wakeup;
};

// An external transport used in place of a socket (nothing in the system installs one).
struct rtp_transport {
  void* data;
  int (*t_getsocket)(rtp_transport* t);
  int (*t_sendto)(rtp_transport* t, msgb* m, int flags, const struct sockaddr* to, socklen_t tolen);
  int (*t_recvfrom)(rtp_transport* t, msgb* m, int flags, struct sockaddr* from, socklen_t* fromlen);
  rtp_session* session;
};

// The call counters that the call engine reads; counted on the call's audio session.
struct rtp_call_counters {
  std::atomic<int32_t> ice_recv;
  std::atomic<int32_t> socket_recv;
  std::atomic<int32_t> ice_sent;
  std::atomic<int32_t> audio_socket_attempts;
  std::atomic<int32_t> audio_socket_sent;
  std::atomic<int32_t> video_sent;
  std::atomic<int32_t> audio_raw_sends;
  std::atomic<int32_t> audio_send_step;
  std::atomic<int32_t> filter_delivered;
};

// Relay detection state: the switch (bP2PRelayDetect of the profile block), the timers, the
// reports sent and the decision.
struct rtp_relay_detect {
  std::atomic<int32_t> enabled;
  std::atomic<int64_t> start_time;  // seconds, 0 = not started
  std::atomic<int64_t> now_time;
  std::atomic<int32_t> decision;    // 0 undecided, 1 keep the direct path, 2 lossy, 3 timed out
  int32_t reports_sent;             // type-3 control messages sent, at most 3
  int64_t last_report;              // seconds of the last report, 0 before the first
};

// The RTCP report state of a session: marks, counters and the reachability APP packets.
struct rtp_rtcp_state {
  uint32_t recv_mark;          // receive-side application timestamp at the last report
  uint32_t send_mark;          // send timestamp at the last report
  uint32_t tick_send_mark;     // second send mark, written only by the per-send step
  uint32_t packets_at_last_sr; // packets sent when the last sender report was written
  uint64_t payload_octets;     // payload bytes sent (each packet's size minus 12)
  uint32_t seq_mark;           // extended highest sequence number at the last report block
  std::atomic<int32_t> app_sent;       // reachability APP packets sent
  std::atomic<int32_t> code1234_recv;  // "1234" codes received
  int64_t last_app_time;       // seconds of the last APP send
};

enum {
  RTP_SIG_SSRC_CHANGED,
  RTP_SIG_PAYLOAD_TYPE_CHANGED,
  RTP_SIG_TELEPHONE_EVENT_PACKET,
  RTP_SIG_TELEPHONE_EVENT,
  RTP_SIG_TIMESTAMP_JUMP,
  RTP_SIG_NETWORK_ERROR,
  RTP_SIG_RTCP_BYE,
  RTP_SIG_COUNT,
};

// Indices of the session statistics block that the media filters fill.
enum {
  RTP_STAT_PLAYOUT_BACKLOG = 0,
  RTP_STAT_PLAYOUT_TICKS = 1,
  RTP_STAT_OPUS_FRAMES_PER_PACKET = 2,
  RTP_STAT_REPEAT_FLAG = 3,
  RTP_STAT_VIDEO_CALL = 4,
  RTP_STAT_PLUS86 = 5,
  RTP_STAT_BLOCK_SIZE = 24,
};

enum {
  RTP_CODEC_AMR = 1,
  RTP_CODEC_SPEEX = 2,
  RTP_CODEC_PCMA = 3,
  RTP_CODEC_PCMU = 4,
  RTP_CODEC_UDPFTP = 5,
  RTP_CODEC_OPUS = 6,
};

struct rtp_session {
  // Scheduler link.
  rtp_session* sched_next;
  int32_t sched_slot;
  bool in_scheduler;

  // Send side.
  payload_profile* send_profile;
  int32_t send_pt;
  uint32_t send_ssrc;
  rtp_wait_point send_wait;
  int32_t send_event_pt;

  // Receive side.
  payload_profile* recv_profile;
  int32_t recv_pt;
  uint32_t recv_ssrc;
  rtp_wait_point recv_wait;
  int32_t recv_event_pt;

  uint32_t new_ssrc;
  int32_t new_ssrc_count;
  int32_t last_pt;
  int32_t recv_buffer_size;

  session_signal signals[RTP_SIG_COUNT];
  ptr_list* signal_list;
  ptr_list* event_queues;
  _queue recv_pool;

  // RTP stream.
  int rtp_socket;
  rtp_transport* rtp_tr;
  int rtp_family;
  int32_t recv_queue_max;
  int32_t jump_limit_ms;
  uint32_t jump_limit_ts;
  _queue recv_queue;
  _queue dtmf_queue;
  msgb* recv_buffer;
  msgb* recv_spares[RTP_RECV_BATCH];  // pooled buffers kept for the next batched socket read
  int32_t local_port;
  int32_t video_local_port;  // audio sessions: the call's video stream's local RTP port (0 without)
  struct sockaddr_storage remote_addr;
  socklen_t remote_addr_len;
  jitter_control jitter;
  uint32_t send_start_ms;
  uint32_t send_start_ts;
  uint32_t send_last_ts;
  uint32_t recv_start_ms;
  uint32_t recv_query_start_ts;
  uint32_t recv_start_ts;
  uint32_t recv_sync_app_ts;
  uint32_t recv_last_ts;
  uint32_t recv_last_app_ts;
  uint16_t highest_seq;
  int16_t seq_cycles;
  bool seq_started;      // a first sequence number has been taken
  uint32_t seq_probation;
  uint16_t send_seq;
  uint64_t bw_sent_bytes;
  struct timeval bw_sent_start;
  uint64_t bw_recv_bytes;
  struct timeval bw_recv_start;
  rtp_stats stats;
  int32_t last_recv_error;
  int32_t last_send_error;
  int32_t sndbuf_size;
  int32_t rcvbuf_size;
  int32_t ssrc_switch_threshold;
  int32_t feedback_seq;
  uint32_t packets_since_sr;

  // RTCP stream.
  int rtcp_socket;
  int rtcp_family;
  rtp_transport* rtcp_tr;
  msgb* rtcp_cached;
  struct sockaddr_storage rtcp_remote_addr;
  socklen_t rtcp_remote_addr_len;
  bool rtcp_enabled;
  int32_t rtcp_interval_ts;
  msgb* sdes;
  rtp_rtcp_state rtcp;

  // Session settings.
  int mode;
  session_scheduler* scheduler;
  std::atomic<uint32_t> flags;
  int dscp;
  int multicast_ttl;
  int multicast_loopback;
  struct timeval last_packet_time;
  msgb* current_tev;      // the telephone-event packet now in progress
  _queue contributing_sources;
  bool symmetric;
  bool video_payload;
  bool connect_sockets;
  bool ssrc_known;

  // Call and ICE fields.
  std::atomic<uint32_t> peer_seen;
  std::atomic<ICETransport*> ice;
  int32_t* ice_in_use;
  // The peer's ICE ports for this stream, copied from the transport when the stream starts
  // (rtpsess_fetch_ice_remote_ports): audio the second and first remote candidate's port,
  // video the fourth and third. 0 until then.
  std::atomic<uint16_t> ice_remote_ports[2];
  // Recorded when the stream starts: the remote RTP port it was given (audio; 0 or less: it
  // sends nothing), and this side's ICE host and server-reflexive ports of the stream's
  // component from the transport's local description (GetICELocalPorts), 0 when unknown.
  std::atomic<int32_t> remote_rtp_port;
  std::atomic<uint16_t> ice_local_host_port;
  std::atomic<uint16_t> ice_local_srflx_port;
  // The stream's playback filter (the sound card's writer or the file recorder), as the audio
  // stream tells it at its start; a reference only, owned by the stream (which frees the
  // session before its filters). Null until then.
  std::atomic<MSFilter*> playback_filter;
  int32_t* local_net_type;
  int32_t* remote_net_type;
  session_scheduler* sched_given;
  rtp_call_counters counters;
  uint8_t direct_map[RTP_ARRIVAL_MAP_SIZE];
  uint8_t other_map[RTP_ARRIVAL_MAP_SIZE];
  rtp_relay_detect relay;
  int32_t stat_block[RTP_STAT_BLOCK_SIZE];  // holds the video-call and +86 flags too
  uint8_t* speaker_flag;  // the call's speaker flag, set by the call engine
  int32_t video_level;    // the engine's video level (audio session only)
  int32_t profile_block[RTP_STAT_BLOCK_SIZE];

  // Audio playout state.
  bool no_ice;
  uint32_t last_played_seq;
  uint32_t moved_seq;
  int32_t lost_total;
  int32_t repeat_count;
  int32_t single_loss_mark;
  int32_t queue_depth;
  int32_t threshold;

  // ICE receive queues, the redundancy queue and the feedback history, each with its mutex.
  _queue ice_audio_queue;
  pthread_mutex_t ice_audio_lock;
  _queue ice_video_queue;
  pthread_mutex_t ice_video_lock;
  _queue red_queue;
  pthread_mutex_t red_lock;
  pthread_mutex_t history_lock;   // guards send_history
  pthread_mutex_t feedback_lock;  // guards feedback_history; never held with history_lock
  pthread_mutex_t misc_lock;

  int32_t newv;
  int32_t codec_kind;
  std::atomic<bool> sent_once;
  tovoCall* call;
  uint8_t saved_remote_addr[16];

  loop_queue send_history;      // video: 200 slots of msgb*
  loop_queue feedback_history;  // video: 50 slots of record pointers
  _queue request_lists[2];      // [0]: the frame assembler's retransmission requests
  bool is_video;
  // Retransmissions served for 221 requests in the current second (budget per second).
  std::atomic<int64_t> rtx_budget_second;  // the socket path and the ICE thread both serve
  std::atomic<int32_t> rtx_budget_used;
  std::atomic<int32_t> feedback_dropped;  // feedback packets refused: short, or from a stranger
};

// Creation and release.
rtp_session* rtpsess_new(int mode, bool is_video, payload_profile* profile);
void rtpsess_init(rtp_session* s, int mode, bool is_video, payload_profile* profile);
void rtpsess_uninit(rtp_session* s);
void rtpsess_free(rtp_session* s);
void rtpsess_resync(rtp_session* s);

// Configuration.
rtp_session* rtpsess_set_profile(rtp_session* s, payload_profile* profile);
payload_profile* rtpsess_get_profile(rtp_session* s);
int rtpsess_set_send_payload_type(rtp_session* s, int pt);
int rtpsess_set_recv_payload_type(rtp_session* s, int pt);
int rtpsess_set_payload_type(rtp_session* s, int pt);
int rtpsess_get_send_payload_type(const rtp_session* s);
int rtpsess_get_recv_payload_type(const rtp_session* s);
rtp_session* rtpsess_set_ts_jump_limit(rtp_session* s, int ms);
rtp_session* rtpsess_enable_rtcp(rtp_session* s, bool on);
rtp_session* rtpsess_set_scheduling(rtp_session* s, bool on);
rtp_session* rtpsess_set_blocking(rtp_session* s, bool on);
rtp_session* rtpsess_set_recv_buffer_size(rtp_session* s, int bytes);
rtp_session* rtpsess_set_socket_send_buffer(rtp_session* s, int bytes);
rtp_session* rtpsess_set_socket_recv_buffer(rtp_session* s, int bytes);
rtp_session* rtpsess_set_ssrc_switch_threshold(rtp_session* s, int n);
rtp_session* rtpsess_set_symmetric(rtp_session* s, bool on);
rtp_session* rtpsess_set_adaptive_jitter(rtp_session* s, bool on);
rtp_session* rtpsess_set_scheduler(rtp_session* s, session_scheduler* sched);  // sched_given
int rtpsess_connect_signal(rtp_session* s, const char* name, rtp_signal_cb cb, void* user_data);
session_signal* rtpsess_find_signal(rtp_session* s, const char* name);
rtp_session* rtpsess_add_event_queue(rtp_session* s, rtp_event_queue* q);
rtp_session* rtpsess_remove_event_queue(rtp_session* s, rtp_event_queue* q);
void rtpsess_dispatch_event(rtp_session* s, rtp_event* ev);  // a copy to each queue, then frees ev
rtp_stats* rtpsess_get_stats(rtp_session* s);
int rtpsess_get_rtp_socket(const rtp_session* s);
void rtpsess_apply_payload(rtp_session* s, int pt);  // the payload change

uint32_t rtpsess_ts_to_ms(rtp_session* s, uint32_t ts);
uint32_t rtpsess_ms_to_ts(rtp_session* s, uint32_t ms);

// Sockets and addresses.
int rtpsess_bind_local(rtp_session* s, const char* addr, int port);
int rtpsess_set_remote(rtp_session* s, const char* addr, int rtp_port, int rtcp_port);
void rtpsess_set_transports(rtp_session* s, rtp_transport* rtptr, rtp_transport* rtcptr);
void rtpsess_drain_sockets(rtp_session* s);
void rtpsess_close_sockets(rtp_session* s);
int rtpsess_set_dscp(rtp_session* s, int dscp);
int rtpsess_set_multicast_ttl(rtp_session* s, int ttl);
int rtpsess_set_multicast_loopback(rtp_session* s, int yesno);
int rtpsess_get_local_port(const rtp_session* s);
// What the media stream records at its start (the fields above).
void rtpsess_set_remote_rtp_port(rtp_session* s, int port);
int rtpsess_get_remote_rtp_port(const rtp_session* s);
void rtpsess_set_ice_local_ports(rtp_session* s, uint16_t host_port, uint16_t srflx_port);
void rtpsess_set_playback_filter(rtp_session* s, MSFilter* f);
MSFilter* rtpsess_get_playback_filter(const rtp_session* s);

// Call helpers (kind 1 audio, 2 video).
rtp_session* call_rtp_session(tovoCall* call, int kind);
void* call_video_sender(tovoCall* call, int kind);

// Scheduler entry, called on the scheduler thread every tick.
void rtpsess_process(rtp_session* s, uint32_t time, session_scheduler* sched);

// Process-wide values shared with the media engine (one call at a time).
extern std::atomic<int> ms_video_send_hold;
extern std::atomic<int> ms_video_encoder_bitrate;
extern std::atomic<int> ms_video_loss_score;
extern std::atomic<uint32_t> video_last_taken;      // last seq taken out of the video queue
extern std::atomic<uint32_t> video_last_delivered;
extern std::atomic<int> ms_video_keyframe_request;  // set by feedback 220/230, read by the encoder
struct ms_crop_rect {
  std::atomic<int> x, y, width, height;
};
extern ms_crop_rect ms_video_crop_request;  // stored as received; the encoder clamps it
extern std::atomic<int> video_queue_length;  // video receive queue length at the last scan
extern std::atomic<int> ms_video_pacing_level;  // ms the paced sender sleeps after a packet
// The pacing level for a video packet (12-byte header, then the first payload byte) at
// |bitrate| bits/s.
int rtp_pacing_level(int bitrate, const msgb* m);

// Jitter control and audio playout.
void jitter_control_init(jitter_control* jc, int ms, const payload_desc* pt);
void jitter_control_set_payload(jitter_control* jc, const payload_desc* pt);
void jitter_control_new_packet(jitter_control* jc, uint32_t packet_ts, uint32_t user_ts);
void jitter_control_update_corrective_slide(jitter_control* jc);
void jitter_control_update_size(jitter_control* jc, _queue* q);
uint32_t jitter_control_compensated_ts(const jitter_control* jc, uint32_t user_ts);
void rtpsess_reset_jitter(rtp_session* s, int ms);
void rtpsess_enable_jitter(rtp_session* s, bool on);
void rtpsess_set_jitter_params(rtp_session* s, int ms, bool adaptive, int max_packets);
void rtpsess_audio_queue_threshold(rtp_session* s);
void rtpsess_audio_reorder(rtp_session* s);
msgb* rtpsess_audio_dequeue(rtp_session* s, uint32_t ts);

// Telephone events (RFC 2833).
int rtpsess_find_telephone_event_pts(rtp_session* s);
msgb* telephone_event_packet_new(rtp_session* s, int start);
int telephone_event_append(rtp_session* s, msgb* packet, int event, int end, int volume, int duration);
void rtpsess_check_telephone_events(rtp_session* s, msgb* m);

// Send path.
msgb* rtpsess_make_packet(rtp_session* s, int header_size, const uint8_t* payload, int len);
int rtpsess_send_packet(rtp_session* s, msgb* m, uint32_t ts);  // owns m
// Packets of one video frame (same timestamp) are spread 900 ticks apart for scheduling.
uint32_t rtpsess_video_schedule_ts(uint32_t ts);
int rtpsess_send_at(rtp_session* s, msgb* m, uint32_t ts, uint32_t sched_ts);
int rtpsess_send_rtp(rtp_session* s, msgb* m, bool converted);  // owns m
int rtpsess_raw_send(rtp_session* s, msgb* m, bool force_socket);  // does not own m
// ICE branch of the send path: sends over the call's ICE transport when it is running; 1 when
// the socket must (also) be used, 0 when the ICE send is enough. |len| gets the bytes ICE took.
int rtpsess_send_via_ice(rtp_session* s, msgb* m, int* len);
void rtpsess_video_feedback(rtp_session* s, int code, const uint8_t* data, int len);
void rtpsess_send_control_packet(rtp_session* s, int code, const uint8_t* data, int len);
// A duplicate of the kept packet with sequence number |seq| (free it), or NULL. Taken under the
// history mutex, so a retransmission never touches a packet the sender frees meanwhile.
msgb* rtpsess_video_history_find(rtp_session* s, uint16_t seq);
int rtpsess_send_rtcp(rtp_session* s, msgb* m);  // always frees m
void rtpsess_video_history_init(rtp_session* s);

// Receive path.
msgb* rtpsess_recv_packet(rtp_session* s, uint32_t user_ts);  // the caller owns the result
int rtpsess_recv_audio(rtp_session* s, uint32_t user_ts);
int rtpsess_recv_video(rtp_session* s, uint32_t user_ts);
void rtpsess_parse_incoming(rtp_session* s, msgb* mp, uint32_t user_ts, const struct sockaddr* from,
                            socklen_t fromlen);
int rtpsess_queue_audio_or_video(rtp_session* s, msgb* mp, rtp_header* h, int* discarded);
void rtpsess_queue_by_seq(rtp_session* s, _queue* q, msgb* mp);
// The receive callback of the call's ICE transport (ICE thread): component 1 audio, 2 video;
// from_peer is 1 when the source is one of the peer's component-1 candidates.
void rtpsess_ice_rx(int component, const uint8_t* data, int size, int from_peer, tovoCall* call);
void rtpsess_mark_path_arrival(const uint8_t* header, int from_peer, rtp_session* s);
int rtpsess_count_path_losses(rtp_session* s, int direct);
int rtp_packet_get_payload(msgb* packet, uint8_t** payload);
msgb* rtpsess_find_queued_seq(rtp_session* s, uint16_t seq);
// For a session nothing reads any more (its graph stopped): reads the RTP datagrams already
// waiting on its socket and in its ICE queue, counts them as received and drops them, so that
// the statistics hold every packet that reached us before the stop. Returns how many.
int rtpsess_count_waiting(rtp_session* s);
bool rtp_payload_type_accepted(int pt);
