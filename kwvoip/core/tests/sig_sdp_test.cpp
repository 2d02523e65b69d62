// SDP as the system writes it (golden texts written by hand) and as it reads the peer's SDP.
#include <gtest/gtest.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "kwvoip/core/codecs.h"
#include "kwvoip/core/sig_sdp.h"
#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/rtp/payload.h"
#include "kwvoip/rtp/rtp_log.h"
#include "kwvoip/rtp/rtp_scheduler.h"

using coretest::Describe;
using coretest::ParseSdpText;
using coretest::Payload;
using coretest::ReadSdp;
using coretest::SdpText;
using coretest::SetStream;

namespace {

// Shared by CaptureLog, which appends to it, and the tests, which search it. The LogCapture
// constructor empties it and the destructor does not, so the text stays until the next capture
// starts.
std::string g_log;

// Stores a log call as "level:text" plus a newline, so a test can search for level and wording
// together, as in "8:SDP:". Text beyond 511 characters is cut by vsnprintf, so searches should aim
// at the start of a message.
void CaptureLog(int level, const char* fmt, va_list args) {
  char line[512];
  vsnprintf(line, sizeof line, fmt, args);
  g_log += std::to_string(level) + ":" + line + "\n";
}

// Scope guard that must exist before the call whose log is checked. Mask 31 is 30 plus the bit of
// value 1, so that bit is on only during a capture. The destructor restores the default handler
// and mask 30, not whatever was set before, so captures do not nest.
struct LogCapture {
  LogCapture() {
    g_log.clear();
    rtp_set_log_handler(CaptureLog);
    rtp_set_log_mask(31);
  }
  ~LogCapture() {
    rtp_set_log_handler(rtp_default_log_handler);
    rtp_set_log_mask(30);
  }
};

// Holds one reference to a media description and drops it at scope end. Pass it by reference: a
// copy would share md, and both destructors would release it.
struct MediaDesc {
  SigMediaDesc* md = sig_media_desc_new();
  MediaDesc(const char* addr = "192.0.2.10", const char* user = "alice") {
    sig_copy_address(md->addr, addr);
    sig_copy_address(md->username, user);
  }
  ~MediaDesc() { sig_media_desc_unref(md); }
  // Fills the next slot of md->streams and returns a reference into it, so a test can set ptime,
  // bandwidth or addresses afterwards. The stream starts with the session address, which is why
  // the golden texts have a media-level c= line only where a test changes an address. The caller
  // must stay within the capacity of streams.
  SigStreamDesc& Add(int type, int port, std::vector<payload_desc*> payloads, int dir = SigDirectionSendRecv) {
    SigStreamDesc& sd = md->streams[md->nstreams++];
    SetStream(&sd, type, md->addr, port, std::move(payloads), dir);
    return sd;
  }
};

// Gives the text of the description alone. ICE lines are not part of this message;
// sig_set_sdp_body takes the ICE description separately and puts them into the body.
std::string Written(const SigMediaDesc* md) {
  sdp_message_t* sdp = sig_sdp_from_media_desc(md);
  std::string text = SdpText(sdp);
  sdp_message_free(sdp);
  return text;
}

// Transport 1 is what appears as "UDP" in kIceLines. The port is narrowed to 16 bits, so pass
// values up to 65535.
ICECandidate Cand(const char* foundation, int comp, uint32_t prio, const char* addr, int port, int type) {
  ICECandidate c;
  c.foundation = foundation;
  c.component = comp;
  c.transport = 1;
  c.priority = prio;
  c.address = addr;
  c.port = static_cast<uint16_t>(port);
  c.type = type;
  return c;
}

// Host and srflx candidates of both components.
ICEDesc* NewIce() {
  // The caller gets a bare pointer. The tests hand it to sig_media_desc_set_ice_desc with true,
  // which makes the media description its owner, so they never delete it themselves.
  auto* ice = new ICEDesc();
  ice->ufrag = "F7gI";
  ice->pwd = "x9cml/YzichV2+XlhiMu8g";
  ice->comp_cnt = 2;
  ice->candidates = {Cand("1", 1, 2130706431, "192.0.2.10", 7076, ICE_CAND_HOST),
                     Cand("2", 1, 1694498815, "203.0.113.9", 40000, ICE_CAND_SRFLX),
                     Cand("1", 2, 2130706430, "192.0.2.10", 9078, ICE_CAND_HOST),
                     Cand("2", 2, 1694498814, "203.0.113.9", 40002, ICE_CAND_SRFLX)};
  return ice;
}

// The written form of NewIce, used in both directions: as the expected tail of a body and as input
// for the reader. Change the two together.
const char kIceLines[] =
    "a=ice-ufrag:F7gI\r\n"
    "a=ice-pwd:x9cml/YzichV2+XlhiMu8g\r\n"
    "a=candidate:1 1 UDP 2130706431 192.0.2.10 7076 typ host\r\n"
    "a=candidate:2 1 UDP 1694498815 203.0.113.9 40000 typ srflx\r\n"
    "a=candidate:1 2 UDP 2130706430 192.0.2.10 9078 typ host\r\n"
    "a=candidate:2 2 UDP 1694498814 203.0.113.9 40002 typ srflx\r\n";

// Owns an osip message for one test. The message starts without a body or content type, which the
// rejection cases rely on when they check that nothing was attached.
struct Message {
  osip_message_t* msg = nullptr;
  Message() { osip_message_init(&msg); }
  ~Message() { osip_message_free(msg); }
  std::string Body() const {
    // Stays null when the message has no body, and Body then returns an empty string. Otherwise
    // the text is copied by its stored length, so the result outlives the message and does not
    // depend on a terminating zero.
    osip_body_t* body = nullptr;
    osip_message_get_body(msg, 0, &body);
    return body == nullptr ? "" : std::string(body->body, body->length);
  }
};

}  // namespace

// Builds a fresh description per case and compares the complete text, so line order and line ends
// count too. One case pins a special rule: opus at 48000 with one channel is written as
// opus/48000/2, while opus at 16000 with one channel keeps /1. Video payloads have channel count 0
// and get no channel suffix.
TEST(SdpWriter, GoldenTexts) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; what they
    // need must come through the MediaDesc argument.
    void (*fill)(MediaDesc&);
    const char* addr;
    const char* expected;
  } cases[] = {
      {"eight lines", [](MediaDesc& d) { d.Add(SigAudio, 7076, {Payload("PCMU", 8000, 0)}).ptime = 20; }, "192.0.2.10",
       "v=0\r\no=alice 123456 654321 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
       "m=audio 7076 RTP/AVP 0\r\na=ptime:20\r\na=rtpmap:0 PCMU/8000/1\r\n"},
      {"hold",
       [](MediaDesc& d) {
         // With both streams send-only, the hold shows in the session address 0.0.0.0. The o= line
         // keeps the real address, the ports stay, and no direction attribute is written.
         d.Add(SigAudio, 7076, {Payload("PCMU", 8000, 0)}, SigDirectionSendOnly);
         d.Add(SigVideo, 9078, {Payload("H264", 90000, 102, 0)}, SigDirectionSendOnly);
       },
       "192.0.2.10",
       "v=0\r\no=alice 123456 654321 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
       "m=audio 7076 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\nm=video 9078 RTP/AVP 102\r\na=rtpmap:102 H264/90000\r\n"},
      {"hold with an inactive stream",
       [](MediaDesc& d) {
         // A send-only stream beside an inactive one still counts as hold. As the local address is
         // IPv6, the zero address is written as ::0 with IP6.
         d.Add(SigAudio, 7076, {Payload("PCMA", 8000, 8)}, SigDirectionSendOnly);
         d.Add(SigVideo, 9078, {Payload("H264", 90000, 102, 0)}, SigDirectionInactive);
       },
       "2001:db8::10",
       "v=0\r\no=alice 123456 654321 IN IP6 2001:db8::10\r\ns=-\r\nc=IN IP6 ::0\r\nt=0 0\r\n"
       "m=audio 7076 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000/1\r\nm=video 9078 RTP/AVP 102\r\na=rtpmap:102 H264/90000\r\n"},
      {"IPv6", [](MediaDesc& d) { d.Add(SigAudio, 7076, {Payload("PCMU", 8000, 0)}); }, "2001:db8::10",
       "v=0\r\no=alice 123456 654321 IN IP6 2001:db8::10\r\ns=-\r\nc=IN IP6 2001:db8::10\r\nt=0 0\r\n"
       "m=audio 7076 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\n"},
      {"public address",
       [](MediaDesc& d) {
         SigStreamDesc& sd = d.Add(SigAudio, 7076, {Payload("opus", 48000, 115, 2)});
         // A public address and port on the stream take the place of the local ones in its own
         // section: m= gets 40000 instead of 7076 and a media-level c= line is added, while the
         // session c= stays 192.0.2.10.
         strcpy(sd.public_addr, "203.0.113.9");
         sd.public_port = 40000;
       },
       "192.0.2.10",
       "v=0\r\no=alice 123456 654321 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
       "m=audio 40000 RTP/AVP 115\r\nc=IN IP4 203.0.113.9\r\na=rtpmap:115 opus/48000/2\r\n"},
      {"opus at 48 kHz announced with two channels",
       [](MediaDesc& d) { d.Add(SigAudio, 7076, {Payload("opus", 48000, 96, 1), Payload("opus", 16000, 115, 1)}); },
       "192.0.2.10",
       "v=0\r\no=alice 123456 654321 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
       "m=audio 7076 RTP/AVP 96 115\r\na=rtpmap:96 opus/48000/2\r\na=rtpmap:115 opus/16000/1\r\n"},
      {"media-level address, bandwidth, formats",
       [](MediaDesc& d) {
         // The format string of a payload becomes an a=fmtp line right after its own a=rtpmap
         // line, so the lines of 115 come in full before those of 101.
         SigStreamDesc& a = d.Add(SigAudio, 7076,
                                  {Payload("opus", 16000, 115, 1, "newv=1"), Payload("telephone-event", 8000, 101, 1, "0-11")});
         a.ptime = 20;
         SigStreamDesc& v = d.Add(SigVideo, 9078, {Payload("H264", 90000, 102, 0, "VGA=0")});
         // Differs from the session address, so the video section gets its own c= line. The
         // bandwidth follows it as b=AS:466, before the attributes.
         strcpy(v.addr, "192.0.2.11");
         v.bandwidth = 466;
       },
       "192.0.2.10",
       "v=0\r\no=alice 123456 654321 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
       "m=audio 7076 RTP/AVP 115 101\r\na=ptime:20\r\na=rtpmap:115 opus/16000/1\r\na=fmtp:115 newv=1\r\n"
       "a=rtpmap:101 telephone-event/8000/1\r\na=fmtp:101 0-11\r\n"
       "m=video 9078 RTP/AVP 102\r\nc=IN IP4 192.0.2.11\r\nb=AS:466\r\na=rtpmap:102 H264/90000\r\na=fmtp:102 VGA=0\r\n"},
  };
  for (const Case& c : cases) {
    MediaDesc d(c.addr);
    c.fill(d);
    EXPECT_EQ(Written(d.md), c.expected) << c.name;
  }
}

TEST(SdpWriter, OfferWithIceCarriesTheServerReflexiveAddressAndIceLines) {
  MediaDesc d;
  d.Add(SigAudio, 7076, {Payload("PCMU", 8000, 0), Payload("telephone-event", 8000, 101, 1, "0-11")});
  d.Add(SigVideo, 9078, {Payload("H264", 90000, 102, 0, "VGA=0")});
  // An attached ICE description changes more than the tail of the text: the o= line becomes "- - -
  // IN IP4 -" without the user name, and the session c= takes the server-reflexive address. The m=
  // ports remain 7076 and 9078.
  sig_media_desc_set_ice_desc(d.md, NewIce(), true);
  Message m;
  // Must be alive before the offer is set, since the SET_SDP line searched for below is a level 1
  // message and the mask outside a capture lacks that bit.
  LogCapture log;
  ASSERT_EQ(sig_set_sdp_offer(m.msg, d.md), 0);
  const std::string expected = std::string(
                                   "v=0\r\no=- - - IN IP4 -\r\ns=-\r\nc=IN IP4 203.0.113.9\r\nt=0 0\r\n"
                                   "m=audio 7076 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000/1\r\n"
                                   "a=rtpmap:101 telephone-event/8000/1\r\na=fmtp:101 0-11\r\n"
                                   "m=video 9078 RTP/AVP 102\r\na=rtpmap:102 H264/90000\r\na=fmtp:102 VGA=0\r\n") +
                               kIceLines;
  EXPECT_EQ(m.Body(), expected);
  ASSERT_NE(m.msg->content_type, nullptr);
  EXPECT_STREQ(m.msg->content_type->type, "application");
  EXPECT_STREQ(m.msg->content_type->subtype, "sdp");
  ASSERT_NE(m.msg->content_length, nullptr);
  // Content-Length is held as text, so it is compared with the decimal form of the full body size,
  // ICE lines included.
  EXPECT_EQ(std::string(m.msg->content_length->value), std::to_string(expected.size()));
  EXPECT_NE(g_log.find("1:******************************* Call SET_SDP ******\n"), std::string::npos) << g_log;
  // Attaching again replaces the body rather than adding a second one.
  ASSERT_EQ(sig_set_sdp_offer(m.msg, d.md), 0);
  EXPECT_EQ(osip_list_size(&m.msg->bodies), 1);
}

namespace {

// Measures by really writing the lines into a scratch buffer, which is then dropped. 20000 bytes
// leave ample room for the sizes of about 4200 used here.
int IceLength(ICEDesc* ice) {
  std::string buf(20000, '\0');
  return ICEDescToSdp(ice, buf.data(), static_cast<unsigned>(buf.size()));
}

// An ICE description whose lines take about |chars| characters.
ICEDesc* BigIce(size_t chars) {
  ICEDesc* ice = NewIce();
  // Drops the four standard candidates but keeps ufrag and pwd, so the length is made up of equal
  // candidate lines.
  ice->candidates.clear();
  // Measures again after each added candidate and stops at the first length that reaches the
  // target. A candidate line has 71 characters, so a target of 4000 ends at 4070 at most, still
  // under the 4097 limit. A negative result from ICEDescToSdp would turn into a huge size_t and
  // end the loop at once.
  for (int i = 0; static_cast<size_t>(IceLength(ice)) < chars; ++i) {
    // Five-digit ports keep the lines equally long yet distinct, and the component alternates
    // between 1 and 2.
    ice->candidates.push_back(
        Cand("1234567890", 1 + i % 2, 2130706431, "198.51.100.200", 10000 + i, ICE_CAND_HOST));
  }
  return ice;
}

// A description whose SDP text takes at least |chars| characters.
void AddBigStream(MediaDesc& d, size_t chars) {
  std::vector<payload_desc*> payloads;
  std::string fmtp(200, 'f');
  // Counts 240 characters per payload, a little less than its rtpmap line, fmtp line and m= entry
  // really take (about 250), so the text does not fall short of the target. For 3700 it adds 16
  // payloads, since 15 * 240 = 3600 is still below and 16 * 240 = 3840 is not. The bound on i
  // keeps payload numbers at 126 or lower.
  for (int i = 0; payloads.size() * 240 < chars && i < 127; ++i)
    payloads.push_back(Payload("X-long-codec-name", 8000, i, 1, fmtp.c_str()));
  d.Add(SigAudio, 7076, payloads);
}

}  // namespace

// Checks that an offer is attached whole or not at all. There are two separate limits, one for the
// ICE lines and one for the complete text, and each has a case that exceeds it while staying below
// the other.
TEST(SdpWriter, NothingIsCutPastTheLimits) {
  struct Case {
    const char* name;
    // Target sizes for BigIce and AddBigStream, not exact lengths. In the first case both parts
    // come to about 4000 characters, so the sum lies just under 8091; small changes to the helper
    // texts can push it over.
    size_t ice_chars, sdp_chars;
    bool attached;
  } cases[] = {
      {"8 kB fits", 3900, 3700, true},
      {"ICE lines past 4097", 4200, 0, false},
      {"whole text past 8091", 4000, 4400, false},
  };
  for (const Case& c : cases) {
    MediaDesc d;
    AddBigStream(d, c.sdp_chars);
    // The pointer is kept for the length check at the end of the loop body. It stays valid there
    // because d owns the description and lives until the iteration ends.
    ICEDesc* ice = BigIce(c.ice_chars);
    sig_media_desc_set_ice_desc(d.md, ice, true);
    Message m;
    LogCapture log;
    int rc = sig_set_sdp_offer(m.msg, d.md);
    if (c.attached) {
      EXPECT_EQ(rc, 0) << c.name;
      std::string body = m.Body();
      // Guards the case itself: a body much smaller than the limit would prove nothing about it.
      EXPECT_GT(body.size(), 7000u) << c.name;
      EXPECT_LE(body.size(), 8091u) << c.name;
      // The last ten characters are exactly "typ host" and a line end, which shows that the final
      // candidate line was not cut.
      EXPECT_EQ(body.substr(body.size() - 10), std::string("typ host\r\n"));
    } else {
      // A refused offer must leave the message as it was, with neither body nor content type, and
      // report the reason in a level 8 log entry.
      EXPECT_EQ(rc, -1) << c.name;
      EXPECT_EQ(osip_list_size(&m.msg->bodies), 0) << c.name;
      EXPECT_EQ(m.msg->content_type, nullptr) << c.name;
      EXPECT_NE(g_log.find("8:SDP:"), std::string::npos) << c.name << g_log;
    }
    // Confirms that the ICE text alone is over its limit. With no payloads the complete text stays
    // far below 8091, so the refusal cannot come from the other limit.
    if (std::string(c.name) == "ICE lines past 4097") {
      EXPECT_GT(IceLength(ice), 4097);
    }
  }
}

// ---- Reading ----

namespace {

// The payload table the reader consults for formats without an rtpmap line. On teardown the
// profile is cleared and freed before the registered payloads are released, because it was filled
// from them.
struct Profile {
  payload_profile* prof = payload_profile_new("AV profile");
  Profile() {
    av_profile_init(prof);
    tovo_voip_register_builtin_payloads(prof, false, 0, false);
  }
  ~Profile() {
    payload_profile_clear(prof);
    payload_profile_free(prof);
    tovo_voip_registered_payloads_free();
  }
};

// Puts a carriage return before each newline so the offers can be written with plain newlines.
// Text that already has CRLF must not go through here, as its carriage returns would be doubled.
std::string Sdp(const std::string& body) {
  std::string out;
  for (char ch : body) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// A minimal offer without ptime, direction or channel count, which shows the values the reader
// falls back to.
const char kSippOffer[] =
    "v=0\n"
    "o=user1 53655765 2353687637 IN IP4 127.0.0.1\n"
    "s=-\n"
    "c=IN IP4 127.0.0.1\n"
    "t=0 0\n"
    "m=audio 6000 RTP/AVP 0\n"
    "a=rtpmap:0 PCMU/8000\n";

// Has bandwidth at session level and in both sections, each with a different value, so a mix-up
// between levels would show. It also holds attributes with no checked counterpart, such as
// a=label, which must not disturb the rest.
const char kBaresipOffer[] =
    "v=0\n"
    "o=- 2890844526 2890844527 IN IP4 192.0.2.33\n"
    "s=-\n"
    "c=IN IP4 192.0.2.33\n"
    "b=AS:2048\n"
    "t=0 0\n"
    "a=tool:baresip 1.0.0\n"
    "m=audio 10000 RTP/AVP 96 0 8 101\n"
    "b=AS:64\n"
    "a=rtpmap:96 opus/48000/2\n"
    "a=fmtp:96 stereo=1;sprop-stereo=1\n"
    "a=rtpmap:0 PCMU/8000\n"
    "a=rtpmap:8 PCMA/8000\n"
    "a=rtpmap:101 telephone-event/8000\n"
    "a=fmtp:101 0-15\n"
    "a=rtcp-rsize\n"
    "a=sendrecv\n"
    "a=label:1\n"
    "a=ptime:20\n"
    "m=video 10002 RTP/AVP 97 98\n"
    "b=AS:1500\n"
    "a=rtpmap:97 H264/90000\n"
    "a=fmtp:97 packetization-mode=1;profile-level-id=42e01f\n"
    "a=rtpmap:98 VP8/90000\n"
    "a=recvonly\n";

}  // namespace

TEST(SdpReader, OffersOfCommonPeers) {
  Profile p;
  SigMediaDesc* sipp = ReadSdp(Sdp(kSippOffer), p.prof);
  ASSERT_NE(sipp, nullptr);
  EXPECT_STREQ(sipp->addr, "127.0.0.1");
  ASSERT_EQ(sipp->nstreams, 1);
  EXPECT_EQ(sipp->streams[0].proto, SigProtoRtpAvp);
  EXPECT_EQ(sipp->streams[0].type, SigAudio);
  EXPECT_EQ(sipp->streams[0].port, 6000);
  EXPECT_EQ(sipp->streams[0].dir, SigDirectionSendRecv);
  // Zero stands for a missing ptime, and the empty stream address below means that the section had
  // no c= line of its own; the session address is not copied into the stream.
  EXPECT_EQ(sipp->streams[0].ptime, 0);
  EXPECT_STREQ(sipp->streams[0].addr, "");
  EXPECT_EQ(Describe(sipp->streams[0].payloads), "PCMU/8000#0");
  // The rtpmap gives no channel count, and one channel is the result.
  EXPECT_EQ(static_cast<payload_desc*>(sipp->streams[0].payloads->data)->channels, 1);
  EXPECT_EQ(sipp->ice_desc, nullptr);
  // The jitter mode is a global that reading sets as a side effect; PCMU is a known audio codec,
  // so it ends at 0.
  EXPECT_EQ(rtp_get_long_jitter_mode(), 0);
  sig_media_desc_unref(sipp);

  SigMediaDesc* bs = ReadSdp(Sdp(kBaresipOffer), p.prof);
  ASSERT_NE(bs, nullptr);
  EXPECT_EQ(bs->bandwidth, 2048);
  ASSERT_EQ(bs->nstreams, 2);
  const SigStreamDesc& a = bs->streams[0];
  EXPECT_EQ(Describe(a.payloads), "opus/48000#96,PCMU/8000#0,PCMA/8000#8,telephone-event/8000#101");
  auto* opus = static_cast<payload_desc*>(a.payloads->data);
  EXPECT_EQ(opus->channels, 2);
  // The peer's fmtp lands in send_fmtp, since it describes what the peer wants to receive.
  // recv_fmtp belongs to this side and stays null after reading.
  EXPECT_STREQ(opus->send_fmtp, "stereo=1;sprop-stereo=1");
  EXPECT_EQ(opus->recv_fmtp, nullptr);
  EXPECT_EQ(a.bandwidth, 64);
  EXPECT_EQ(a.ptime, 20);
  EXPECT_EQ(a.dir, SigDirectionSendRecv);
  const SigStreamDesc& v = bs->streams[1];
  EXPECT_EQ(v.type, SigVideo);
  EXPECT_EQ(v.port, 10002);
  EXPECT_EQ(v.bandwidth, 1500);
  // The direction is stored as the peer wrote it, seen from the peer. Reading does not turn it
  // around to the local view.
  EXPECT_EQ(v.dir, SigDirectionRecvOnly);
  EXPECT_EQ(Describe(v.payloads), "H264/90000#97,VP8/90000#98");
  sig_media_desc_unref(bs);
}

TEST(SdpReader, FieldsOfOneMediaSection) {
  struct Case {
    const char* name;
    const char* media;  // lines after "t=0 0"
    const char* payloads;
    // Expected numbers as the table uses them: proto 1 is RTP/AVP, 2 RTP/SAVP, 0 anything else;
    // type 0 is audio, 1 video, 2 other; dir 0 is sendrecv, 2 recvonly, 3 inactive. channels
    // refers to the first payload: 1 if the rtpmap has a clock rate but no count, 0 if it has just
    // a name or if the entry came from the profile.
    int proto, type, dir, ptime, channels;
  } cases[] = {
      {"rtpmap with channels", "m=audio 4000 RTP/AVP 97\na=rtpmap:97 L16/44100/2\n", "L16/44100#97", 1, 0, 0, 0, 2},
      {"rtpmap name only", "m=audio 4000 RTP/AVP 97\na=rtpmap:97 X-special\n", "X-special/0#97", 1, 0, 0, 0, 0},
      {"no rtpmap: profile entry", "m=audio 4000 RTP/AVP 8 0\n", "PCMA/8000#8,PCMU/8000#0", 1, 0, 0, 0, 0},
      {"no rtpmap, no entry, out of range", "m=audio 4000 RTP/AVP 99 200 abc 0\n", "PCMU/8000#0", 1, 0, 0, 0, 0},
      {"rtpmap of another number", "m=audio 4000 RTP/AVP 9\na=rtpmap:96 opus/48000/2\na=rtpmap:9 G722/8000\n",
       "G722/8000#9", 1, 0, 0, 0, 1},
      {"rtpmap empty after number", "m=audio 4000 RTP/AVP 0\na=rtpmap:0 \na=rtpmap:0 PCMU/8000\n", "PCMU/8000#0", 1, 0,
       0, 0, 1},
      {"secure profile", "m=audio 4000 RTP/SAVP 0\n", "PCMU/8000#0", 2, 0, 0, 0, 0},
      {"other profile and type", "m=image 4000 udptl t38\n", "", 0, 2, 0, 0, 0},
      {"upper-case type and profile", "m=VIDEO 4000 rtp/avp 0\n", "PCMU/8000#0", 1, 1, 0, 0, 0},
      {"recvonly", "m=audio 4000 RTP/AVP 0\na=recvonly\n", "PCMU/8000#0", 1, 0, 2, 0, 0},
      {"first direction wins", "m=audio 4000 RTP/AVP 0\na=inactive\na=sendonly\n", "PCMU/8000#0", 1, 0, 3, 0, 0},
      {"direction names are exact", "m=audio 4000 RTP/AVP 0\na=SENDONLY\n", "PCMU/8000#0", 1, 0, 0, 0, 0},
      {"first decimal ptime", "m=audio 4000 RTP/AVP 0\na=ptime:abc\na=ptime:30\na=ptime:40\n", "PCMU/8000#0", 1, 0, 0,
       30, 0},
  };
  Profile p;
  for (const Case& c : cases) {
    std::string text = Sdp(std::string("v=0\no=x 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n") + c.media);
    SigMediaDesc* md = ReadSdp(text, p.prof);
    ASSERT_NE(md, nullptr) << c.name;
    ASSERT_EQ(md->nstreams, 1) << c.name;
    const SigStreamDesc& sd = md->streams[0];
    EXPECT_EQ(Describe(sd.payloads), c.payloads) << c.name;
    EXPECT_EQ(sd.proto, c.proto) << c.name;
    EXPECT_EQ(sd.type, c.type) << c.name;
    EXPECT_EQ(sd.dir, c.dir) << c.name;
    EXPECT_EQ(sd.ptime, c.ptime) << c.name;
    // The udptl section yields no payloads, so its list is null and there is no first entry to
    // look at.
    if (sd.payloads != nullptr) {
      EXPECT_EQ(static_cast<payload_desc*>(sd.payloads->data)->channels, c.channels) << c.name;
    }
    sig_media_desc_unref(md);
  }
}

// Separates two reactions to oversized input. An address of 64 characters fails the whole read,
// while an rtpmap or fmtp value over 255 characters costs only the payload it belongs to. A fifth
// media section is dropped without an error.
TEST(SdpReader, OutsideInputLimits) {
  Profile p;
  const std::string head = "v=0\no=x 1 1 IN IP4 192.0.2.1\ns=-\n";
  // 59 letters plus the 4 characters of ".net" make 63, the longest address accepted; one more
  // letter in front gives the first length that is refused.
  std::string addr63(59, 'a');
  addr63 += ".net";  // 63 characters
  std::string addr64 = "b" + addr63;
  std::string long_value(260, 'z');  // over 255
  struct Case {
    const char* name;
    std::string body;
    int rc;
    int nstreams;
    std::string first_payloads;
  } cases[] = {
      {"five sections keep four",
       head + "c=IN IP4 192.0.2.1\nt=0 0\nm=audio 1 RTP/AVP 0\nm=audio 2 RTP/AVP 0\nm=audio 3 RTP/AVP 0\n"
              "m=audio 4 RTP/AVP 0\nm=audio 5 RTP/AVP 0\n",
       0, 4, "PCMU/8000#0"},
      {"63-character address", head + "c=IN IP4 " + addr63 + "\nt=0 0\nm=audio 1 RTP/AVP 0\n", 0, 1, "PCMU/8000#0"},
      {"64-character session address", head + "c=IN IP4 " + addr64 + "\nt=0 0\nm=audio 1 RTP/AVP 0\n", -1, 0, ""},
      {"64-character media address",
       head + "c=IN IP4 192.0.2.1\nt=0 0\nm=audio 1 RTP/AVP 0\nm=audio 1 RTP/AVP 0\nc=IN IP4 " + addr64 + "\n", -1, 0,
       ""},
      {"long rtpmap drops the payload",
       head + "c=IN IP4 192.0.2.1\nt=0 0\nm=audio 1 RTP/AVP 96 0\na=rtpmap:96 " + long_value + "/8000\n", 0, 1,
       "PCMU/8000#0"},
      {"long fmtp drops the payload",
       head + "c=IN IP4 192.0.2.1\nt=0 0\nm=audio 1 RTP/AVP 0 8\na=fmtp:0 " + long_value + long_value + "\n", 0, 1,
       "PCMA/8000#8"},
      {"255-character fmtp is kept",
       head + "c=IN IP4 192.0.2.1\nt=0 0\nm=audio 1 RTP/AVP 0\na=fmtp:0 " + std::string(255, 'k') + "\n", 0, 1,
       "PCMU/8000#0"},
  };
  for (const Case& c : cases) {
    // A value no case expects, so a read that never stored its result would be noticed.
    int rc = 99;
    SigMediaDesc* md = ReadSdp(Sdp(c.body), p.prof, 1, &rc);
    // The description comes back even when reading fails, so it has to be released in those cases
    // too.
    ASSERT_NE(md, nullptr) << c.name;
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(md->nstreams, c.nstreams) << c.name;
    if (c.nstreams > 0) {
      EXPECT_EQ(Describe(md->streams[0].payloads), c.first_payloads) << c.name;
    }
    // A failed read leaves nothing half filled. In the media address case the first section was
    // valid and the error sits in the second, yet the result must have no address and no streams.
    if (c.rc != 0) {
      EXPECT_STREQ(md->addr, "") << c.name;
      EXPECT_TRUE(sig_media_desc_is_empty(md)) << c.name;
    }
    sig_media_desc_unref(md);
  }
}

TEST(SdpReader, SessionBandwidthAndMediaAddress) {
  Profile p;
  SigMediaDesc* md = ReadSdp(Sdp("v=0\no=x 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nb=AS:100\nb=CT:50\nb=as:300\n"
                                 "t=0 0\nm=audio 4000 RTP/AVP 0\nc=IN IP4 192.0.2.99\nb=TIAS:64000\nb=AS:80\n"),
                             p.prof);
  ASSERT_NE(md, nullptr);
  // The later b=as:300 replaces 100, which also shows that the type is compared without regard to
  // case; CT is skipped. In the media section TIAS is skipped likewise and AS:80 counts.
  EXPECT_EQ(md->bandwidth, 300);
  EXPECT_STREQ(md->streams[0].addr, "192.0.2.99");
  EXPECT_EQ(md->streams[0].bandwidth, 80);
  sig_media_desc_unref(md);
}

// Mode 1 is expected when the offer has no audio codec from the known set. G722 and
// telephone-event do not count as known here; PCMA, SPEEX at 16000 and lower-case amr do, and one
// of them next to G722 is enough for mode 0.
TEST(SdpReader, LongJitterModeWhenNoKnownAudioCodec) {
  struct Case {
    const char* media;
    int mode;
  } cases[] = {
      {"m=video 4000 RTP/AVP 102 101\na=rtpmap:102 H264/90000\na=rtpmap:101 telephone-event/8000\n", 1},
      {"m=audio 4000 RTP/AVP 9\na=rtpmap:9 G722/8000\n", 1},
      {"m=audio 4000 RTP/AVP 9 8\na=rtpmap:9 G722/8000\n", 0},
      {"m=audio 4000 RTP/AVP 96\na=rtpmap:96 SPEEX/16000\n", 0},
      {"m=audio 4000 RTP/AVP 96\na=rtpmap:96 amr/8000\n", 0},
  };
  Profile p;
  for (const Case& c : cases) {
    // Starts from the opposite value, so the read must actively set the mode in both directions.
    // As the mode is global, it would otherwise carry over from the previous case.
    rtp_set_long_jitter_mode(1 - c.mode);
    SigMediaDesc* md = ReadSdp(Sdp(std::string("v=0\no=x 1 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n") + c.media),
                               p.prof);
    EXPECT_EQ(rtp_get_long_jitter_mode(), c.mode) << c.media;
    sig_media_desc_unref(md);
  }
}

TEST(SdpReader, IceLinesOnlyWhenTheCandidatesFollowTheUfrag) {
  // Already has CRLF line ends, like kIceLines, and therefore goes to ReadSdp without Sdp().
  const std::string head = "v=0\r\no=- - - IN IP4 -\r\ns=-\r\nc=IN IP4 203.0.113.9\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n";
  Profile p;
  SigMediaDesc* with = ReadSdp(head + kIceLines, p.prof);
  ASSERT_NE(with, nullptr);
  ASSERT_NE(with->ice_desc, nullptr);
  // The reader created this ICE description and marks it as owned, so releasing the media
  // description covers it as well.
  EXPECT_TRUE(with->ice_desc_owned);
  EXPECT_FALSE(IsICEDescEmpty(with->ice_desc));
  EXPECT_EQ(with->ice_desc->ufrag, "F7gI");
  EXPECT_EQ(with->ice_desc->candidates.size(), 4u);
  sig_media_desc_unref(with);

  // Same kind of lines with the candidate placed before ufrag and pwd. The ICE part is then
  // ignored as a whole, while the rest of the SDP is still read.
  const std::string reversed = head +
                               "a=candidate:1 1 UDP 2130706431 192.0.2.10 7076 typ host\r\n"
                               "a=ice-ufrag:F7gI\r\na=ice-pwd:x9cml/YzichV2+XlhiMu8g\r\n";
  SigMediaDesc* without = ReadSdp(reversed, p.prof);
  ASSERT_NE(without, nullptr);
  EXPECT_EQ(without->ice_desc, nullptr);
  sig_media_desc_unref(without);
}

TEST(SdpRoundTrip, OfferWithIceIsReadBackAndAnswered) {
  Profile p;
  // Our offer: opus, PCMU and telephone-event, H264, with ICE.
  MediaDesc local("192.0.2.10", "alice");
  // The payloads are cloned so that the stream has its own copies and the profile keeps its
  // entries.
  local.Add(SigAudio, 7076,
            {payload_desc_clone(payload_profile_get(p.prof, 115)), payload_desc_clone(payload_profile_get(p.prof, 0)),
             payload_desc_clone(payload_profile_get(p.prof, 101))})
      .ptime = 20;
  local.Add(SigVideo, 9078, {payload_desc_clone(payload_profile_get(p.prof, 102))});
  sig_media_desc_set_ice_desc(local.md, NewIce(), true);
  Message invite;
  ASSERT_EQ(sig_set_sdp_offer(invite.msg, local.md), 0);

  // The peer reads it as an offer.
  SigMediaDesc* remote = ReadSdp(invite.Body(), p.prof, 1);
  ASSERT_NE(remote, nullptr);
  // The offer was written with the server-reflexive address from NewIce, so the peer sees that and
  // not 192.0.2.10.
  EXPECT_STREQ(remote->addr, "203.0.113.9");
  ASSERT_EQ(remote->nstreams, 2);
  EXPECT_EQ(Describe(remote->streams[0].payloads), "opus/48000#115,PCMU/8000#0,telephone-event/8000#101");
  EXPECT_EQ(Describe(remote->streams[1].payloads), "H264/90000#102");
  EXPECT_EQ(remote->streams[0].ptime, 20);
  ASSERT_NE(remote->ice_desc, nullptr);
  EXPECT_EQ(remote->ice_desc->candidates.size(), 4u);

  // Our answer side (capabilities PCMU only) answers with one codec; the negotiated description
  // shares the local ICE description without owning it.
  MediaDesc caps("192.0.2.20", "bob");
  // The telephone-event entry is needed besides PCMU for DTMF to survive the match. The empty
  // video stream with port 0 below leaves the offered H264 without a counterpart.
  caps.Add(SigAudio, 8000, {Payload("PCMU", 8000, 0), Payload("telephone-event", 8000, 101, 1, "0-11")});
  caps.Add(SigVideo, 0, {});
  sig_media_desc_set_ice_desc(caps.md, NewIce(), true);
  SigMediaDesc* final_md = sig_media_desc_new();
  ASSERT_EQ(tovo_voip_offer_answer_incoming(caps.md, remote, final_md, true), 0);
  // False leaves ownership with caps, so only one of the two descriptions frees the ICE data. caps
  // must outlive any use of it through final_md.
  sig_media_desc_set_ice_desc(final_md, caps.md->ice_desc, false);
  EXPECT_EQ(Describe(final_md->streams[0].payloads), "PCMU/8000#0,telephone-event/8000#101");
  EXPECT_EQ(final_md->streams[1].port, 0);  // no video codec in common

  sdp_message_t* answer = sig_sdp_from_media_desc(final_md);
  Message ok;
  // Adds the ICE lines to the answer while attaching it. The message keeps its own text, so the
  // answer can be freed straight away and the body still read.
  ASSERT_EQ(sig_set_sdp_body(ok.msg, answer, final_md->ice_desc), 0);
  sdp_message_free(answer);
  std::string answer_text = ok.Body();
  EXPECT_NE(answer_text.find("m=audio 8000 RTP/AVP 0 101\r\n"), std::string::npos) << answer_text;
  // The refused video stream keeps a format, as an m= line needs one.
  EXPECT_NE(answer_text.find("m=video 0 RTP/AVP 0\r\n"), std::string::npos) << answer_text;
  EXPECT_NE(answer_text.find("o=- - - IN IP4 -\r\n"), std::string::npos) << answer_text;
  // The ICE lines must be the very end of the body, after the last media section, even when that
  // section is refused.
  EXPECT_EQ(answer_text.substr(answer_text.size() - strlen(kIceLines)), kIceLines);

  // Back at the offerer: the answer is read (offer flag 0) and matched against the offer.
  SigMediaDesc* answered = ReadSdp(answer_text, p.prof, 0);
  ASSERT_NE(answered, nullptr);
  ASSERT_NE(answered->ice_desc, nullptr);
  SigMediaDesc* negotiated = sig_media_desc_new();
  // Matches the answer against the original offer: opus falls away because the answer lacks it.
  // The resulting port is the peer's 8000, not the local 7076, and the refused video stays at port
  // 0.
  tovo_voip_offer_answer_outgoing(local.md, answered, negotiated);
  EXPECT_EQ(Describe(negotiated->streams[0].payloads), "PCMU/8000#0,telephone-event/8000#101");
  EXPECT_EQ(negotiated->streams[0].port, 8000);
  EXPECT_EQ(negotiated->streams[1].port, 0);

  sig_media_desc_unref(negotiated);
  sig_media_desc_unref(answered);
  sig_media_desc_unref(final_md);  // leaves the shared ICE description to its owner
  sig_media_desc_unref(remote);
}

namespace {

// The answer this side writes to |offer|: parse, read, negotiate against |caps|, write and attach.
std::string AnswerTo(const std::string& offer, SigMediaDesc* caps, payload_profile* prof, bool with_ice) {
  sdp_message_t* sdp = ParseSdpText(offer);
  // Failures are returned as marker text, so they appear in the comparison of the calling test
  // together with the case name.
  if (sdp == nullptr) return "<unparsed>";
  SigMediaDesc* remote = sig_media_desc_new();
  sig_sdp_read(sdp, remote, prof, 1);
  SigMediaDesc* final_md = sig_media_desc_new();
  // With false as the last argument the expected answers keep all matching codecs, for example 0
  // and 8 together, in the order of the offer.
  tovo_voip_offer_answer_incoming(caps, remote, final_md, false);
  // The ICE description is borrowed from caps, which is reused by later cases. Passing null gives
  // an answer without ICE lines and with the normal o= line that carries the user name.
  sig_media_desc_set_ice_desc(final_md, with_ice ? caps->ice_desc : nullptr, false);
  sdp_message_t* answer = sig_sdp_from_media_desc(final_md);
  Message m;
  std::string body = sig_set_sdp_body(m.msg, answer, final_md->ice_desc) == 0 ? m.Body() : "<not attached>";
  // The null check comes first because a message whose attachment failed may have no
  // Content-Length. A mismatch is appended to the text and so breaks the comparison.
  if (m.msg->content_length == nullptr || std::string(m.msg->content_length->value) != std::to_string(body.size()))
    body += "<wrong Content-Length>";
  sdp_message_free(answer);
  sig_media_desc_unref(final_md);
  sig_media_desc_unref(remote);
  sdp_message_free(sdp);
  return body;
}

}  // namespace

TEST(SdpAnswer, WrittenForATableOfOffers) {
  Profile p;
  MediaDesc caps("192.0.2.10", "bob");
  // One set of capabilities serves all cases. Opus is listed at two clock rates so the match has
  // to consider the rate: opus/48000/2 pairs with the 48000 entry despite its single channel and
  // is answered without fmtp, while opus/16000 brings newv=1.
  caps.Add(SigAudio, 7076,
           {Payload("opus", 48000, 96, 1), Payload("opus", 16000, 115, 1, "newv=1"),
            Payload("AMR", 8000, 113, 1, "octet-align=1"), Payload("PCMU", 8000, 0, 1), Payload("PCMA", 8000, 8, 1),
            Payload("telephone-event", 8000, 101, 1, "0-11")})
      .ptime = 20;
  caps.Add(SigVideo, 9078, {Payload("H264", 90000, 102, 0, "packetization-mode=0")});
  sig_media_desc_set_ice_desc(caps.md, NewIce(), true);
  const std::string head = "v=0\r\no=- - - IN IP4 -\r\ns=-\r\nc=IN IP4 203.0.113.7\r\nt=0 0\r\n";
  // Differs from kIceLines in every value, so an answer that echoed the peer's candidates instead
  // of the local ones would fail.
  const std::string peer_ice =
      "a=ice-ufrag:pq9R\r\na=ice-pwd:0123456789abcdefghijkl\r\n"
      "a=candidate:1 1 UDP 2130706431 203.0.113.7 40000 typ host\r\n"
      "a=candidate:2 1 UDP 1694498815 198.51.100.3 50000 typ srflx\r\n"
      "a=candidate:1 2 UDP 2130706430 203.0.113.7 40002 typ host\r\n";
  struct Case {
    const char* name;
    std::string offer;
    bool with_ice;
    std::string expected;
  } cases[] = {
      {"every codec matched, with ICE",
       head +
           "m=audio 40000 RTP/AVP 115 113 0 8 101\r\na=ptime:20\r\na=rtpmap:115 opus/16000/1\r\na=fmtp:115 newv=1\r\n"
           "a=rtpmap:113 AMR/8000/1\r\na=fmtp:113 newv=1\r\na=rtpmap:0 PCMU/8000/1\r\na=rtpmap:8 PCMA/8000/1\r\n"
           "a=rtpmap:101 telephone-event/8000/1\r\na=fmtp:101 0-15\r\n"
           "m=video 40002 RTP/AVP 102\r\na=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=1\r\n" +
           peer_ice,
       true,
       std::string("v=0\r\no=- - - IN IP4 -\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
                   "m=audio 7076 RTP/AVP 115 113 0 8 101\r\na=ptime:20\r\n"
                   "a=rtpmap:115 opus/16000/1\r\na=fmtp:115 newv=1\r\na=rtpmap:113 AMR/8000/1\r\n"
                   "a=fmtp:113 octet-align=1\r\na=rtpmap:0 PCMU/8000/1\r\na=rtpmap:8 PCMA/8000/1\r\n"
                   "a=rtpmap:101 telephone-event/8000/1\r\na=fmtp:101 0-11\r\n"
                   "m=video 9078 RTP/AVP 102\r\na=rtpmap:102 H264/90000\r\na=fmtp:102 packetization-mode=0\r\n") +
           kIceLines},
      {"the peer's numbers, opus at 48 kHz, the peer only receives",
       head +
           "m=audio 6000 RTP/AVP 111 8 100\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 useinbandfec=1\r\n"
           "a=rtpmap:8 PCMA/8000\r\na=rtpmap:100 telephone-event/8000\r\na=recvonly\r\n",
       false,
       "v=0\r\no=bob 123456 654321 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
       "m=audio 7076 RTP/AVP 111 8 100\r\na=ptime:20\r\na=rtpmap:111 opus/48000/2\r\na=rtpmap:8 PCMA/8000/1\r\n"
       "a=rtpmap:100 telephone-event/8000/1\r\na=fmtp:100 0-11\r\n"},
      {"static formats, no common video codec, with ICE",
       "v=0\r\no=peer 7 7 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
       "m=audio 5004 RTP/AVP 0 8\r\nm=video 5006 RTP/AVP 97\r\na=rtpmap:97 VP8/90000\r\n",
       true,
       std::string("v=0\r\no=- - - IN IP4 -\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
                   "m=audio 7076 RTP/AVP 0 8\r\na=ptime:20\r\na=rtpmap:0 PCMU/8000/1\r\na=rtpmap:8 PCMA/8000/1\r\n"
                   "m=video 0 RTP/AVP 0\r\n") +
           kIceLines},
      {"unknown formats left out, the peer only sends",
       head +
           "m=audio 4000 RTP/AVP 96 97 0\r\na=rtpmap:96 X-codec/8000/1\r\na=fmtp:96 fff\r\n"
           "a=rtpmap:97 AMR/8000/1\r\na=fmtp:97 mode-set=7\r\na=sendonly\r\n",
       false,
       "v=0\r\no=bob 123456 654321 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
       "m=audio 7076 RTP/AVP 97 0\r\na=ptime:20\r\na=rtpmap:97 AMR/8000/1\r\na=fmtp:97 octet-align=1\r\n"
       "a=rtpmap:0 PCMU/8000/1\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnswerTo(c.offer, caps.md, p.prof, c.with_ice), c.expected) << c.name;
}

TEST(SdpParse, TextCutInsideALineStaysInsideItsBuffer) {
  // libosip2 steps past the end of this text; the padded copy keeps the step in bounds.
  const std::string cut = "v=0\r\no=x 1 1 IN IP6 2001H268::0\r\nt=0 0\r\nm=au RTP/AV 0$\n";
  // A buffer of exactly the text's size, so the parser must rely on the length passed in and not
  // look for a terminator.
  std::vector<char> exact(cut.begin(), cut.end());  // no terminating zero in the caller's buffer
  sdp_message_t* sdp = sig_sdp_parse(exact.data(), exact.size());
  // Either outcome is accepted, null or a message. What matters is that parsing stays within
  // bounds and that a message obtained from such text can also be read and freed.
  if (sdp != nullptr) {
    Profile p;
    SigMediaDesc* md = sig_media_desc_new();
    sig_sdp_read(sdp, md, p.prof, 1);
    sig_media_desc_unref(md);
    sdp_message_free(sdp);
  }
  // Null and empty input both give null instead of an empty message.
  EXPECT_EQ(sig_sdp_parse(nullptr, 0), nullptr);
  EXPECT_EQ(sig_sdp_parse("", 0), nullptr);
}
