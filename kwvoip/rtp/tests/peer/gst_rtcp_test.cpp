// Our RTCP against GStreamer's rtpbin on 127.0.0.1 (PCMU both ways, short RTCP interval): its
// session statistics list our sender report and our report block on its stream; its compounds
// and its closing BYE reach us as type-4 events that the accessors walk; every compound we send
// passes GStreamer's RTCP validation and tshark's RTCP dissector (on a pcap this test writes).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "kwvoip/rtp/rtcp.h"
#include "kwvoip/rtp/rtp_session.h"
#include "kwvoip/rtp/testing/call_harness.h"
#include "peer_process.h"

namespace {

using namespace std::chrono_literals;
using rtptest::CallHarness;
using rtptest::FakeCall;
using rtptest::PeerProcess;
using Bytes = std::vector<uint8_t>;

// Two consecutive free UDP ports on 127.0.0.1 (RTP and RTCP), the first even.
int freeUdpPair() {
  // The kernel's choice is rounded down to an even number, for example 40001 to 40000, so neither
  // port of the pair is known to be free until both have been bound. If another process holds one
  // of them, the next attempt starts with a new number; after 50 failures the result is 0, which
  // the caller must check.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t len = sizeof(sin);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    int port = ntohs(sin.sin_port) & ~1;
    // The first socket has to be closed before the probe, or it would itself block one of the two
    // binds.
    close(fd);
    int fds[2];
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
      fds[i] = socket(AF_INET, SOCK_DGRAM, 0);
      sin.sin_port = htons(static_cast<uint16_t>(port + i));
      if (bind(fds[i], reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) ok = false;
    }
    close(fds[0]);
    close(fds[1]);
    if (ok) return port;
  }
  return 0;
}

// Two digits make one byte, and a single digit left at the end is dropped. std::stoi throws on a
// pair that does not start as a hex number.
Bytes fromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// A pcap of raw IPv4/UDP datagrams from 127.0.0.1:|sport| to 127.0.0.1:|dport|.
void writePcap(const std::string& path, const std::vector<Bytes>& payloads, int sport, int dport) {
  std::ofstream f(path, std::ios::binary);
  // Both helpers write in host byte order, which pcap allows: a reader learns the order from the
  // magic number. The packet headers below are in network order and are therefore built byte by
  // byte.
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  u32(0xa1b2c3d4);
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(101);  // LINKTYPE_RAW: IPv4 without a link header
  uint32_t sec = 1700000000;
  for (const auto& p : payloads) {
    // 28 bytes are a 20-byte IPv4 header without options plus an 8-byte UDP header. Fields not set
    // below stay zero, among them the UDP checksum, which over IPv4 means that none was computed.
    Bytes pkt(28 + p.size(), 0);
    uint16_t total = static_cast<uint16_t>(pkt.size());
    pkt[0] = 0x45;
    pkt[2] = static_cast<uint8_t>(total >> 8);
    pkt[3] = static_cast<uint8_t>(total);
    pkt[8] = 64;
    pkt[9] = 17;
    uint8_t lo[4] = {127, 0, 0, 1};
    memcpy(&pkt[12], lo, 4);
    memcpy(&pkt[16], lo, 4);
    // The checksum bytes 10 and 11 are still zero while the header is summed. For a 48-byte
    // payload the total is 76, the sum 0x1835F folds to 0x8360, and the complement 0x7C9F is
    // stored high byte first.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += (pkt[i] << 8) | pkt[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    pkt[10] = static_cast<uint8_t>(~sum >> 8);
    pkt[11] = static_cast<uint8_t>(~sum);
    uint16_t ulen = static_cast<uint16_t>(8 + p.size());
    pkt[20] = static_cast<uint8_t>(sport >> 8);
    pkt[21] = static_cast<uint8_t>(sport);
    pkt[22] = static_cast<uint8_t>(dport >> 8);
    pkt[23] = static_cast<uint8_t>(dport);
    pkt[24] = static_cast<uint8_t>(ulen >> 8);
    pkt[25] = static_cast<uint8_t>(ulen);
    memcpy(&pkt[28], p.data(), p.size());
    // The capture times are made up, one second apart. The length is written twice, as captured
    // and as original size, since nothing is cut off.
    u32(sec++);
    u32(0);
    u32(static_cast<uint32_t>(pkt.size()));
    u32(static_cast<uint32_t>(pkt.size()));
    f.write(reinterpret_cast<const char*>(pkt.data()), static_cast<std::streamsize>(pkt.size()));
  }
}

// The result is the command's standard output, and empty if it could not be started. The exit
// status is not passed on, so a caller has to judge by the text.
std::string runCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(RtcpGst, RtpbinTakesOurCompoundsAndWeTakeItsCompoundsAndBye) {
  // Checked first because tshark is not used until the whole exchange with the peer is over.
  ASSERT_EQ(access("/usr/bin/tshark", X_OK), 0) << "tshark is needed (scripts/packages/rtp.txt)";
  CallHarness h{CallHarness::Options::withoutSchedulerThread()};
  FakeCall& call = h.newCall();
  rtp_session* s = h.makeStreamSession(call, false, "127.0.0.1");
  ASSERT_NE(s, nullptr);
  rtpsess_set_payload_type(s, 0);
  s->codec_kind = RTP_CODEC_PCMU;
  int gstPort = freeUdpPair();
  ASSERT_GT(gstPort, 0);
  rtpsess_set_remote(s, "127.0.0.1", gstPort, gstPort + 1);
  rtp_event_queue* events = rtp_event_queue_new();
  // The queue is attached before the peer starts, so its first compound is caught as well. The
  // test keeps ownership and must detach the queue before freeing it.
  rtpsess_add_event_queue(s, events);

  // A fixed SSRC lets the checks below tell the peer's own source from ours in its statistics.
  const uint32_t gstSsrc = 0x5EED0001;
  PeerProcess peer({"/usr/bin/python3", RTP_GST_PEER_SCRIPT, "rtcp-pcmu", "--port", std::to_string(gstPort), "--peer-port",
                    std::to_string(s->local_port), "--ssrc", std::to_string(gstSsrc), "--duration", "5", "--bye-wait",
                    "2", "--limit", "30"});
  ASSERT_TRUE(peer.started());
  ASSERT_TRUE(peer.waitFor("READY", 20s)) << "GStreamer's rtpbin did not start";

  std::map<int, int> typesSeen;  // packet types in the type-4 events
  int srBlocksAboutUs = 0;
  uint8_t pl[160];
  // 0xFF is the mu-law code of a zero sample, so the packets carry silence.
  memset(pl, 0xFF, sizeof(pl));
  uint32_t ts = 0;
  bool appSent = false;
  nlohmann::json report;
  auto deadline = std::chrono::steady_clock::now() + 40s;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    // The peer's output paces the loop: 20 ms of waiting per packet of 20 ms.
    if (peer.readLine(&line, 20ms) && !line.empty() && line[0] == '{') {
      report = nlohmann::json::parse(line, nullptr, false);
      break;
    }
    rtpsess_send_packet(s, rtpsess_make_packet(s, 12, pl, 160), ts);
    ts += 160;
    // 8000 is reached after 50 packets, about one second into the run; the flag keeps it to the
    // single APP packet that the count at the end expects.
    if (!appSent && ts >= 8000) {
      // The 24... 36 data bytes follow 12 bytes of header, SSRC and name, which gives the 48 bytes
      // checked further down; the bytes after the four digits are zero.
      uint8_t code[36] = {'2', '3', '4', '5'};
      rtpsess_send_app(s, 0, "tovo", code, sizeof(code));
      appSent = true;
    }
    // Received audio is of no interest here, but the call has to be made on each pass so that the
    // session handles what has come in.
    if (msgb* m = rtpsess_recv_packet(s, ts)) msgb_free_chain(m);
    while (rtp_event* ev = rtp_event_queue_get(events)) {
      EXPECT_EQ(rtp_event_type(ev), RTP_EVENT_RTCP_PACKET_RECEIVED);
      msgb* m = rtp_event_data_of(ev)->packet;
      // The message already stands on its first RTCP packet, so the body runs once before
      // rtcp_pkt_next moves on to the next one in the compound.
      do {
        typesSeen[rtcp_pkt_type(m)]++;
        if (rtcp_pkt_is_sr(m)) {
          // The loop ends at the first index for which there is no report block and the accessor
          // returns null.
          for (int i = 0; const uint8_t* rb = rtcp_pkt_report_block(m, i); ++i) {
            // A report block starts with the SSRC it reports on, in network order. The casts come
            // before the shifts because a first byte of 0x80 or more shifted by 24 would not fit a
            // signed int.
            uint32_t src = (uint32_t(rb[0]) << 24) | (uint32_t(rb[1]) << 16) | (uint32_t(rb[2]) << 8) | rb[3];
            if (src == s->send_ssrc) ++srBlocksAboutUs;
          }
        }
      } while (rtcp_pkt_next(m));
      rtp_event_free(ev);
    }
  }
  rtpsess_remove_event_queue(s, events);
  rtp_event_queue_free(events);
  ASSERT_TRUE(report.is_object()) << "no report from the GStreamer peer";
  ASSERT_TRUE(report["error"].is_null()) << report["error"];

  // rtpbin's statistics: our SSRC with our sender report, and our block on its stream.
  bool ours = false, theirs = false;
  for (const auto& src : report["sources"]) {
    uint32_t ssrc = src.value("ssrc", 0u);
    if (ssrc == s->send_ssrc) {
      ours = true;
      EXPECT_TRUE(src.value("have-sr", false));
      uint32_t packets = src.value("sr-packet-count", 0u);
      EXPECT_GT(packets, 0u);
      // Only an upper bound can hold, since packets may still have gone out after the last sender
      // report.
      EXPECT_LE(packets, static_cast<uint32_t>(s->stats.packet_sent));
      // The octet count of a sender report covers payload only, without RTP headers, so it is
      // exactly 160 per packet.
      EXPECT_EQ(src.value("sr-octet-count", 0u), packets * 160u);
      // rtpbin keeps a report block with the source that sent it: our block on its stream.
      EXPECT_TRUE(src.value("have-rb", false)) << src.dump();
      EXPECT_EQ(src.value("rb-ssrc", 0u), gstSsrc);
      EXPECT_GT(src.value("rb-exthighestseq", 0u), 0u);
      // The default of 1 makes a missing field fail, which a default of 0 would hide.
      EXPECT_EQ(src.value("rb-fractionlost", 1), 0);
    } else if (ssrc == gstSsrc) {
      theirs = true;
      EXPECT_TRUE(src.value("internal", false));
    }
  }
  EXPECT_TRUE(ours) << report["sources"].dump();
  EXPECT_TRUE(theirs) << report["sources"].dump();

  // Its compounds and its BYE reached us and the accessors walked them.
  EXPECT_GT(typesSeen[RTCP_SR], 0);
  EXPECT_GT(typesSeen[RTCP_SDES], 0);
  EXPECT_GT(typesSeen[RTCP_BYE], 0);
  EXPECT_GT(srBlocksAboutUs, 0);

  // GStreamer's validation of everything we sent: compounds in full, the lone APP as reduced size.
  std::vector<Bytes> sent;
  int compounds = 0, apps = 0;
  for (const auto& r : report["rtcp_in"]) {
    Bytes b = fromHex(r["hex"].get<std::string>());
    sent.push_back(b);
    ASSERT_TRUE(r["types"].is_array()) << r["hex"];
    auto types = r["types"].get<std::vector<int>>();
    // An APP packet sent alone is not a full compound, so it is counted apart and must be accepted
    // as reduced size instead.
    if (types.size() == 1 && types[0] == RTCP_APP) {
      ++apps;
      EXPECT_TRUE(r["reduced"].get<bool>()) << r["hex"];
      EXPECT_EQ(b.size(), 48u);
    } else {
      ++compounds;
      EXPECT_TRUE(r["valid"].get<bool>()) << r["hex"];
      // This has to stop the test on a shorter list, because types[1] is read below.
      ASSERT_GE(types.size(), 2u);
      EXPECT_TRUE(types[0] == RTCP_SR || types[0] == RTCP_RR);
      EXPECT_EQ(types[1], RTCP_SDES);
    }
  }
  EXPECT_GE(compounds, 2);
  EXPECT_EQ(apps, 1);

  // tshark reads the same datagrams as RTCP, each packet's length checking out.
  std::string pcap = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/rtcp_gst_" + std::to_string(getpid()) + ".pcap";
  // The sender is written as local_port + 1 and the receiver as gstPort + 1, the RTCP halves of
  // the two port pairs. The ports are arbitrary, so the tshark command names the protocol for
  // gstPort + 1 itself.
  writePcap(pcap, sent, s->local_port + 1, gstPort + 1);
  std::string out = runCommand("/usr/bin/tshark -r " + pcap + " -d udp.port==" + std::to_string(gstPort + 1) +
                               ",rtcp -T fields -E separator=';' -e frame.number -e rtcp.pt -e rtcp.length_check "
                               "-e _ws.malformed -e _ws.expert.severity 2>/dev/null");
  if (getenv("RTCP_GST_SHOW_TSHARK")) std::printf("%s", out.c_str());
  unlink(pcap.c_str());
  std::istringstream lines(out);
  std::string row;
  int rows = 0;
  while (std::getline(lines, row)) {
    ++rows;
    std::vector<std::string> cols;
    std::stringstream rs(row);
    std::string c;
    while (std::getline(rs, c, ';')) cols.push_back(c);
    // std::getline yields no field after a final separator: "1;200;1;;" gives four columns, not
    // five. The resize adds the missing empty ones so that the indexes below exist.
    cols.resize(5);
    EXPECT_FALSE(cols[1].empty()) << "not read as RTCP: " << row;
    EXPECT_TRUE(cols[3].empty()) << "malformed: " << row;
    EXPECT_EQ(cols[2], "1") << "length check failed: " << row;
  }
  // One row per datagram is expected. The check also catches a tshark run that printed nothing,
  // for which the loop above would test no row at all.
  EXPECT_EQ(rows, static_cast<int>(sent.size())) << out;
}

}  // namespace
