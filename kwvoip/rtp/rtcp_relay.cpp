// Relay detection: the "tovo_" control messages on the RTCP socket, the 30-second loss reports
// and the decision that the send path reads.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "kwvoip/rtp/rtcp.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/rtp_session_internal.h"

namespace {
// Exchanges loss counts of two paths with the peer in small control datagrams and turns a received
// report into a decision. The report step runs after sends, waits for the start delay and sends a
// limited number of reports. The handler compares the two counts and stores the result atomically.
// Both work on the relay state of the call's session 1.
constexpr char kMagic[5] = {'t', 'o', 'v', 'o', '_'};
constexpr int kRelayReportType = 3;
constexpr int kMaxReports = 3;
constexpr int kReportAfterS = 30;
}  // namespace

int rtcp_control_msg_send(rtp_session* s, int type, const uint16_t* values, int count) {
  uint8_t buf[256];
  // With 123 values the message takes 9 + 2 * 123 = 255 bytes of the buffer; one more would need
  // 257.
  count = std::clamp(count, 0, RTCP_CONTROL_MAX_VALUES);
  memcpy(buf, kMagic, 5);
  buf[5] = static_cast<uint8_t>(type >> 8);
  buf[6] = static_cast<uint8_t>(type);
  buf[7] = static_cast<uint8_t>(count >> 8);
  buf[8] = static_cast<uint8_t>(count);
  for (int i = 0; i < count; ++i) {
    buf[9 + 2 * i] = static_cast<uint8_t>(values[i] >> 8);
    buf[10 + 2 * i] = static_cast<uint8_t>(values[i]);
  }
  if (s->rtcp_socket < 0) return -1;
  bool connected = (s->flags.load() & RTCP_SOCKET_CONNECTED) != 0;
  return static_cast<int>(sendto(s->rtcp_socket, buf, static_cast<size_t>(9 + 2 * count), 0,
                                 connected ? nullptr : reinterpret_cast<struct sockaddr*>(&s->rtcp_remote_addr),
                                 connected ? 0 : s->rtcp_remote_addr_len));
}

// Returns 0 and leaves type untouched if the prefix is missing. A 13-byte message announcing 40
// values yields min(40, 50, 2) = 2.
int rtcp_control_msg_parse(const uint8_t* bytes, int size, uint16_t* values, int* type) {
  if (bytes == nullptr || size < 9 || memcmp(bytes, kMagic, 5) != 0) return 0;
  *type = (bytes[5] << 8) | bytes[6];
  int announced = (bytes[7] << 8) | bytes[8];
  // Never more than the reader's buffer or the datagram holds, whatever the count says.
  int n = std::min({announced, RTCP_CONTROL_READ_VALUES, (size - 9) / 2});
  // Other types still return their count but leave values unfilled, so callers must check the type
  // before reading them.
  if (*type == 0 || *type == kRelayReportType)
    for (int i = 0; i < n; ++i) values[i] = static_cast<uint16_t>((bytes[9 + 2 * i] << 8) | bytes[10 + 2 * i]);
  return n;
}

void rtpsess_relay_report_step(rtp_session* s) {
  rtp_session* c = call_rtp_session(s->call, 1);
  if (c == nullptr || c->relay.enabled.load() != 1) return;
  if (c->relay.reports_sent >= kMaxReports) return;
  int64_t now = c->relay.now_time.load();
  int64_t start = c->relay.start_time.load();
  // A start time of 0 means the clock has not started.
  if (start == 0 || now - start < kReportAfterS) return;
  if (c->relay.reports_sent != 0 && now - c->relay.last_report < 1) return;
  // Path 1 goes first and path 0 second; rtpsess_relay_handle_msg relies on this order.
  uint16_t values[2] = {static_cast<uint16_t>(rtpsess_count_path_losses(c, 1)),
                        static_cast<uint16_t>(rtpsess_count_path_losses(c, 0))};
  int r = rtcp_control_msg_send(c, kRelayReportType, values, 2);
  c->relay.reports_sent++;
  // A failed send is repeated at once and the repeat uses up a report. If all fail, the first
  // round takes two and the second takes the last.
  if (r <= 0 && c->relay.reports_sent < kMaxReports) {
    rtcp_control_msg_send(c, kRelayReportType, values, 2);
    c->relay.reports_sent++;
  }
  c->relay.last_report = rtp_now_seconds();
}

void rtpsess_relay_handle_msg(rtp_session* s, int type, const uint16_t* values, int count) {
  // A report names both paths; one that carries fewer values is not a report.
  if (type != kRelayReportType || count < 2) return;
  // 0xFFFF marks a path without a usable count; with both missing there is nothing to decide.
  if (values[0] == 0xFFFF && values[1] == 0xFFFF) return;
  if (s->relay.enabled.load() == 0) return;
  rtp_session* c = call_rtp_session(s->call, 1);
  if (c == nullptr) return;
  // The first path must exceed the second by more than 8: 20 against 11 stores 2, 19 against 11
  // stores 1. Without a count for the second path the result is 1.
  bool lossy = values[1] != 0xFFFF && static_cast<int>(values[0]) > static_cast<int>(values[1]) + 8;
  c->relay.decision.store(lossy ? 2 : 1);
}
