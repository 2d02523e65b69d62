// An INVITE whose SDP with ICE lines is about 8 kB leaves whole through the user agent's UDP
// send path (one datagram, fragmented by IP on the way) and reaches a socket of the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core_test_support.h"
#include "kwvoip/core/sig_sdp.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/sipua/sipua.h"

using coretest::Payload;
using coretest::SetStream;

namespace {

// A UDP socket on 127.0.0.1 with a port of its own; closed on destruction.
class Receiver {
 public:
  Receiver() {
    // Asks for 1 MiB before any traffic arrives, so a retransmitted INVITE can queue beside the
    // first. The kernel may grant less without reporting an error.
    int size = 1 << 20;
    setsockopt(sock_.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  int port() const { return sock_.port(); }
  // The next datagram (whole, up to 64 KiB) within |timeout_ms|; "" on time-out.
  std::string Receive(int timeout_ms) {
    pollfd p{sock_.fd(), POLLIN, 0};
    // A time-out (0) and a poll error (-1) both come back as "", so a caller can't tell them
    // apart.
    if (poll(&p, 1, timeout_ms) != 1) return "";
    // An IPv4 UDP payload is at most 65507 bytes, so recv into this buffer never cuts a datagram.
    std::vector<char> buf(65536);
    ssize_t n = recv(sock_.fd(), buf.data(), buf.size(), 0);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : "";
  }

 private:
  coretest::UdpSocket sock_;
};

// ~4 kB of ICE lines and ~4 kB of media sections.
SigMediaDesc* EightKilobyteOffer() {
  // The caller gets the only reference and must drop it with sig_media_desc_unref.
  SigMediaDesc* md = sig_media_desc_new();
  sig_copy_address(md->addr, "127.0.0.1");
  sig_copy_address(md->username, "alice");
  std::vector<payload_desc*> payloads;
  std::string fmtp(200, 'f');
  // The fmtp texts alone give 16 x 200 = 3200 bytes. The numbers run from 96 to 111, inside the
  // dynamic RTP range of 96 to 127.
  for (int i = 0; i < 16; ++i) payloads.push_back(Payload("X-long-codec-name", 8000, 96 + i, 1, fmtp.c_str()));
  md->nstreams = 1;
  SetStream(&md->streams[0], SigAudio, "127.0.0.1", 7076, payloads);
  auto* ice = new ICEDesc();
  ice->ufrag = "F7gI";
  ice->pwd = "x9cml/YzichV2+XlhiMu8g";
  ice->comp_cnt = 2;
  // Components alternate 1, 2, 1, 2 to agree with comp_cnt, and ports 10000 to 10053 make each
  // candidate distinct.
  for (int i = 0; i < 54; ++i) {
    ICECandidate c;
    c.foundation = "1234567890";
    c.component = 1 + i % 2;
    c.transport = 1;
    c.priority = 2130706431;
    c.address = "198.51.100.200";
    c.port = static_cast<uint16_t>(10000 + i);
    c.type = ICE_CAND_HOST;
    ice->candidates.push_back(c);
  }
  // Passing true makes md the owner of ice, so releasing md frees it too.
  sig_media_desc_set_ice_desc(md, ice, true);
  return md;
}

}  // namespace

TEST(SdpOverUdp, EightKilobyteInviteLeavesWhole) {
  ASSERT_EQ(sipua_context_init(), 0);
  const char probe[] = "127.0.0.1";
  sipua_option_set(8, probe);
  ASSERT_EQ(sipua_transport_listen(IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0), 0);
  Receiver peer;
  SigMediaDesc* md = EightKilobyteOffer();
  // The peer's port in the To URI is what brings the INVITE to the test's socket.
  std::string to = "<sip:bob@127.0.0.1:" + std::to_string(peer.port()) + ">";
  std::string sent_body;
  sipua_context_lock();
  osip_message_t* invite = nullptr;
  int rc = sipua_call_build_initial_invite(&invite, to.c_str(), "<sip:alice@127.0.0.1>", nullptr, "Phone call");
  int cid = -1;
  // Only EXPECT is used while the context lock is held: a failing ASSERT would return from the
  // test without unlocking. That is why rc is asserted after the unlock.
  if (rc == 0) {
    EXPECT_EQ(sig_set_sdp_offer(invite, md), 0);
    osip_body_t* body = nullptr;
    osip_message_get_body(invite, 0, &body);
    // The body is copied before the send, and invite is not touched after it.
    if (body != nullptr) sent_body.assign(body->body, body->length);
    cid = sipua_call_send_initial_invite(invite);
  }
  sipua_context_unlock();
  ASSERT_EQ(rc, 0);
  EXPECT_GT(cid, 0);
  // These bounds pin the offer near 8 kB; changing the candidate count or the fmtp length moves
  // the size and may need new bounds.
  EXPECT_GT(sent_body.size(), 7900u);
  EXPECT_LE(sent_body.size(), 8091u);

  std::string got = peer.Receive(10000);
  ASSERT_FALSE(got.empty()) << "no INVITE within 10 s";
  EXPECT_GT(got.size(), 8000u);
  osip_message_t* parsed = nullptr;
  osip_message_init(&parsed);
  ASSERT_EQ(osip_message_parse(parsed, got.data(), got.size()), 0);
  EXPECT_STREQ(parsed->sip_method, "INVITE");
  osip_body_t* body = nullptr;
  osip_message_get_body(parsed, 0, &body);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(body->body, body->length), sent_body);
  ASSERT_NE(parsed->content_length, nullptr);
  EXPECT_EQ(std::string(parsed->content_length->value), std::to_string(sent_body.size()));
  // The candidates close the SDP, so a datagram that lost its tail would fail here. The expected
  // ending is 8 characters plus CRLF, hence 10.
  EXPECT_EQ(got.substr(got.size() - 10), "typ host\r\n");
  osip_message_free(parsed);

  sipua_context_quit();
  sig_media_desc_unref(md);
}
