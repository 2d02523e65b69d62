// An incoming INVITE with ICE lines on a real ICE transport: the answer runs StartICE with the
// peer's description, and our 200 ends with our own ICE lines, with which the peer completes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ice_peer.h"
#include "kwvoip/core/sig_layer.h"
#include "kwvoip/ice/pj_helper.h"
#include "sig_layer_support.h"
#include "sipua_test_support.h"

using namespace std::chrono_literals;
using namespace sigtest;

namespace {

icetest::PeerOptions Loopback(bool incoming) {
  icetest::PeerOptions o;
  o.local_addr = "127.0.0.1";
  o.incoming = incoming;
  return o;
}

// The body starts 4 characters after the start of the blank line, past its two line ends. A
// message without a blank line gives an empty string.
std::string BodyOf(const std::string& msg) {
  size_t at = msg.find("\r\n\r\n");
  return at == std::string::npos ? "" : msg.substr(at + 4);
}

}  // namespace

TEST(SigLayerIce, AnswerStartsIceAndEndsWithOurLines) {
  InitICELibrary(nullptr);
  PJHelper::Shutdown();
  PJHelper::Init(3);
  {
    // The inner scope ends the layer and both ICE peers before ShutdownICELibrary runs below.
    icetest::IcePeer caller(Loopback(false));
    icetest::IcePeer callee(Loopback(true));
    ASSERT_NE(caller.local_desc(), nullptr);
    ASSERT_NE(callee.local_desc(), nullptr);
    LayerFixture f;
    sipua_test::RawPeer peer;
    std::string offer = caller.LocalSdp();
    size_t m = offer.find("RTP/AVP 0\r\n");
    ASSERT_NE(m, std::string::npos);
    // "RTP/AVP 0" and its line end are 11 characters, so the rtpmap line lands right after the m=
    // line and belongs to the audio stream.
    offer.insert(m + 11, "a=rtpmap:0 PCMU/8000\r\n");
    peer.SendTo(f.port(), Request("INVITE", f.port(), peer.port(), "ice-1", 1, "", offer, "application/sdp"));
    int i = f.WaitSlot(0, 10000);
    ASSERT_GE(i, 0);
    SigOp* op = f.core().calls[i].op;
    ASSERT_NE(op->remote_media, nullptr);
    ASSERT_NE(op->remote_media->ice_desc, nullptr);
    SigMediaDesc* local = LayerFixture::PcmuMedia(43000);
    ICEDesc* ours = nullptr;
    // The media description gets a clone, because the callee's own description is read again below
    // for the expected lines.
    CloneICEDesc(callee.local_desc(), &ours);
    ASSERT_NE(ours, nullptr);
    sig_media_desc_set_ice_desc(local, ours, true);
    local->ice_transport = callee.transport();
    sig_call_set_local_media(op, local);
    sig_media_desc_unref(local);
    sig_call_compute_final_media(op);
    ASSERT_EQ(sig_call_accept(op), 0);
    std::string ok;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Pumping and a short receive take turns on this one thread. Provisional answers are passed
    // over until the 200 arrives.
    while (ok.empty() && std::chrono::steady_clock::now() < deadline) {
      sig_pump_events(f.layer());
      std::string msg = peer.Receive(5);
      if (StatusOf(msg) == 200) ok = msg;
    }
    ASSERT_FALSE(ok.empty());
    std::string body = BodyOf(ok);
    char lines[4098];
    int n = ICEDescToSdp(callee.local_desc(), lines, sizeof lines);
    ASSERT_GT(n, 0);
    std::string ice(lines, static_cast<size_t>(n));
    ASSERT_GE(body.size(), ice.size());
    // Only the tail is compared: with a body of 900 characters and ICE lines of 300, the text from
    // offset 600 on must match.
    EXPECT_EQ(body.substr(body.size() - ice.size()), ice) << body;
    // The callee's checks run with the caller's description: the caller completes with our lines.
    ASSERT_EQ(caller.Start(body, false), 0);
    // Both ends must get there: the callee works from the offer in the INVITE, the caller from the
    // body of our 200.
    EXPECT_TRUE(caller.WaitStatus(4, 10s));
    EXPECT_TRUE(callee.WaitStatus(4, 10s));
  }
  ShutdownICELibrary();
}
