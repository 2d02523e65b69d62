// RTCP of an RTP session: compound reports (SR or RR with SDES), the APP packet "tovo" that
// tells the peer whether its media arrive over ICE, the RTCP-socket forms of the video feedback
// codes, reading and handling received datagrams, the accessors that walk a received compound,
// and the "tovo_" control messages of relay detection.
//
// Thread: everything here runs on the thread that sends or receives for the session (the
// stream's media ticker); nothing takes a lock.
#pragma once

#include <cstdint>

#include "kwvoip/rtp/msgb.h"

struct rtp_session;

enum {
  RTCP_SR = 200,
  RTCP_RR = 201,
  RTCP_SDES = 202,
  RTCP_BYE = 203,
  RTCP_APP = 204,
};

constexpr int RTCP_REACHABILITY_MAX = 6;      // APP "tovo" packets per session
constexpr int RTCP_REACHABILITY_GAP_S = 3;    // seconds between two of them
constexpr int RTCP_APP_REACHABILITY_SIZE = 48;

// Steps called by the send and receive paths.
void rtpsess_rtcp_tick(rtp_session* s);        // after each RTP packet sent
void rtpsess_rtcp_after_recv(rtp_session* s);  // on every receive call
int rtpsess_recv_rtcp(rtp_session* s);         // reads the RTCP socket dry; -1
// Handles one received datagram |m| (takes ownership).
void rtpsess_handle_rtcp(rtp_session* s, msgb* m, int size);
// As rtpsess_handle_rtcp, telling where the datagram came from (the sender's address).
void rtpsess_handle_rtcp_from(rtp_session* s, msgb* m, int size, const struct sockaddr* from, unsigned int fromlen);

// SDES chunk of the session from the given texts (NULL = absent). cname and note are accepted
// and not written.
void rtpsess_set_sdes(rtp_session* s, const char* cname, const char* name, const char* email, const char* phone,
                      const char* loc, const char* tool, const char* note);
// An APP packet of |len| data bytes, sent alone on the RTCP socket.
int rtpsess_send_app(rtp_session* s, int subtype, const char* name, const uint8_t* data, int len);

// Builders.
msgb* rtcp_build_sr(rtp_session* s);  // SR (with one report block once something was received) + SDES
msgb* rtcp_build_rr(rtp_session* s);  // RR with one report block + SDES
int rtcp_header_init(uint8_t* buf, int count, int type, int bytes);
int rtcp_sr_init(rtp_session* s, uint8_t* buf, int size);
int rtcp_rr_init(rtp_session* s, uint8_t* buf, int size);
int rtcp_sender_info_init(rtp_session* s, uint8_t* buf);
int rtcp_report_block_init(rtp_session* s, uint8_t* buf);
msgb* rtcp_build_sdes(rtp_session* s);  // NULL without an SDES chunk
int rtcp_build_app_header(rtp_session* s, uint8_t* buf, int subtype, const char* name, int packet_size);
int rtcp_feedback_header_init(uint8_t* buf, int code, int data_len);

// The RTCP-socket forms of the video feedback codes (a plain send to the RTCP remote address).
int rtcp_send_feedback_short(rtp_session* s, int code);
int rtcp_send_feedback_data(rtp_session* s, int code, const uint8_t* data, int len);
int rtcp_send_raw(rtp_session* s, const uint8_t* data, int len);

// Accessors on a received block: one unchained block whose read position marks the current
// packet of the compound.
const uint8_t* rtcp_pkt_header(const msgb* m);
int rtcp_pkt_type(const msgb* m);
bool rtcp_pkt_next(msgb* m);
bool rtcp_pkt_is_sr(const msgb* m);
const uint8_t* rtcp_pkt_report_block(const msgb* m, int i);
bool rtcp_pkt_is_app(const msgb* m);
const uint8_t* rtcp_pkt_app_data(const msgb* m, int* len);

// "tovo_" control messages (a plain datagram on the RTCP socket).
constexpr int RTCP_CONTROL_MAX_VALUES = 123;  // what the 256-byte writer buffer holds
constexpr int RTCP_CONTROL_READ_VALUES = 50;  // what the reader takes
int rtcp_control_msg_send(rtp_session* s, int type, const uint16_t* values, int count);
// The number of values read into |values| (at most 50, and no more than the datagram holds);
// 0 when the datagram is not a "tovo_" message.
int rtcp_control_msg_parse(const uint8_t* bytes, int size, uint16_t* values, int* type);
// Relay detection: the report rule of the per-send step and the handling of a received report.
void rtpsess_relay_report_step(rtp_session* s);
void rtpsess_relay_handle_msg(rtp_session* s, int type, const uint16_t* values, int count);
