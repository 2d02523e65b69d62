// Receive path throughput on one core: our session (socket read + parse + queue + playout
// dequeue) against raw recvmmsg of the same 172-byte datagrams, as the floor to compare with.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "kwvoip/rtp/rtp_session.h"

namespace {
// Sends bursts of 64 RTP datagrams over loopback and times only the draining of them, once through
// an rtp_session and once through recvmmsg on a plain socket. Sender is shared by both and keeps
// its sequence number and timestamp across bursts, so the session sees one continuous stream. Each
// receiver binds first, and Sender is then built with the port it got.
constexpr int kBatch = 64;
constexpr int kPayload = 160;

struct Sender {
  int fd;
  sockaddr_in to{};
  uint16_t seq = 1;
  uint32_t ts = 0;
  explicit Sender(int port) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  }
  ~Sender() { close(fd); }
  void batch() {
    uint8_t pkt[12 + kPayload];
    memset(pkt, 0x55, sizeof(pkt));
    // 0x80 is RTP version 2 with no padding, extension or CSRC entries, so the header is 12 bytes
    // and the datagram 12 + 160 = 172.
    pkt[0] = 0x80;
    pkt[1] = 0;
    uint32_t ssrc = htonl(0x1234);
    memcpy(pkt + 8, &ssrc, 4);
    for (int i = 0; i < kBatch; ++i) {
      pkt[2] = static_cast<uint8_t>(seq >> 8);
      pkt[3] = static_cast<uint8_t>(seq);
      uint32_t nts = htonl(ts);
      memcpy(pkt + 4, &nts, 4);
      sendto(fd, pkt, sizeof(pkt), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      ++seq;
      // One timestamp unit per payload byte, as PCMU has one byte per sample: 160 samples are 20
      // ms at 8000 Hz.
      ts += kPayload;
    }
  }
};

// The receivers bind to port 0, so the port the kernel chose has to be read back.
int localPort(int fd) {
  sockaddr_in sin{};
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  return ntohs(sin.sin_port);
}
}  // namespace

static void BM_RtpRecvPathSession(benchmark::State& state) {
  payload_profile* prof = payload_profile_new("bench");
  payload_profile_set(prof, 0, &payload_type_pcmu8000);
  rtp_session* s = rtpsess_new(RTP_SESSION_SENDRECV, false, prof);
  rtpsess_set_payload_type(s, 0);
  rtpsess_set_ssrc_switch_threshold(s, 0);
  rtpsess_set_socket_recv_buffer(s, 1 << 20);
  rtpsess_bind_local(s, "127.0.0.1", 0);
  Sender tx(s->local_port);
  uint32_t user_ts = 0;
  int64_t delivered = 0;
  for (auto _ : state) {
    // Sending is kept off the clock; the whole burst is sent before timing resumes.
    state.PauseTiming();
    tx.batch();
    state.ResumeTiming();
    // One media tick: the receive filter asks with the tick's timestamp until nothing is due.
    int got = 0;
    while (got < kBatch) {
      // Moves the playout time on by a whole burst, 64 * 160 = 10240. The first burst is stamped 0
      // to 10080, so the first request at 10240 is already past its last packet.
      user_ts += kPayload * kBatch;
      while (msgb* m = rtpsess_recv_packet(s, user_ts)) {
        ++got;
        msgb_free(m);
      }
    }
    delivered += got;
  }
  state.SetItemsProcessed(delivered);
  state.counters["bad"] = static_cast<double>(s->stats.bad);
  rtpsess_free(s);
  payload_profile_free(prof);
}
BENCHMARK(BM_RtpRecvPathSession);

static void BM_RtpRecvPathRawRecvmmsg(benchmark::State& state) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int rcv = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv));
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
  Sender tx(localPort(fd));
  std::vector<uint8_t> bufs(kBatch * 1500);
  mmsghdr msgs[kBatch];
  iovec iovs[kBatch];
  int64_t received = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tx.batch();
    state.ResumeTiming();
    int got = 0;
    while (got < kBatch) {
      // recvmmsg writes results back into the headers, so they are cleared and pointed at their
      // buffers again before another call.
      memset(msgs, 0, sizeof(msgs));
      for (int i = 0; i < kBatch; ++i) {
        iovs[i].iov_base = bufs.data() + i * 1500;
        iovs[i].iov_len = 1500;
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      // Asks only for what is still owed: after 40 datagrams, at most 24 more. With MSG_DONTWAIT
      // an empty socket returns at once and the loop polls again.
      int n = recvmmsg(fd, msgs, static_cast<unsigned>(kBatch - got), MSG_DONTWAIT, nullptr);
      if (n > 0) got += n;
    }
    received += got;
    benchmark::DoNotOptimize(bufs.data());
  }
  state.SetItemsProcessed(received);
  close(fd);
}
BENCHMARK(BM_RtpRecvPathRawRecvmmsg);
