// ICEDesc and the SDP ICE lines: reader cases, writer, copies, srflx handling, round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kwvoip/ice/ice_interface.h"
#include "kwvoip/ice/pj_helper.h"
#include "kwvoip/ice/tests/ice_test_util.h"

namespace {

using icetest::LogCapture;

// Checks the ICE description in both directions: a table of SDP bodies goes through the reader,
// and single tests cover the writer, the text form, copying, server reflexive addresses and null
// input. Reader input is put together from this session head, the credentials and generated
// candidate lines, so a case can drop or replace one part and keep the rest valid. Writer and copy
// tests fill the structure directly instead. The round trip joins the two by feeding written lines
// back to the reader.
const char* kHead =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
    "m=audio 7078 RTP/AVP 0\r\nm=video 9078 RTP/AVP 102\r\n";
const char* kCreds = "a=ice-ufrag:uf01\r\na=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd\r\n";

std::string Cand(const std::string& f, int comp, const std::string& addr, int port,
                 const std::string& type) {
  return "a=candidate:" + f + " " + std::to_string(comp) + " UDP 2130706431 " + addr + " " +
         std::to_string(port) + " typ " + type + "\r\n";
}

ICECandidate MakeCand(const std::string& f, uint32_t comp, const std::string& addr, uint16_t port,
                      int type) {
  ICECandidate c;
  c.foundation = f;
  c.component = comp;
  // The writer prints transport 1 as UDP. The related address and port stay at their defaults,
  // which the text form test shows as an empty string and 0.
  c.transport = 1;
  c.priority = 100;
  c.address = addr;
  c.port = port;
  c.type = type;
  return c;
}

// One reader input with its expected outcome. The log line is checked whether the read succeeds or
// not, and nullptr means the log is not checked, not that it must be empty.
struct ReaderCase {
  const char* name;
  std::string sdp;
  bool ok;
  int cand_cnt;      // when ok
  const char* log;   // a line the read must log, or nullptr
};

// GoogleTest finds this by argument type and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {
 protected:
  void SetUp() override {
    LogCapture::Install();
    // Captured lines outlive a single test, so without this a message from an earlier case could
    // satisfy the check of a later one.
    LogCapture::Clear();
  }
};

TEST_P(ReaderTest, ReadsOrRefusesAsExpected) {
  const ReaderCase& c = GetParam();
  ICERemoteInfo info;
  const bool ok = ice_interface_set_remote_candidate(c.sdp.data(), static_cast<int>(c.sdp.size()), &info);
  EXPECT_EQ(ok, c.ok);
  if (ok) {
    EXPECT_EQ(static_cast<int>(info.cand_cnt), c.cand_cnt);
  }
  if (c.log != nullptr) {
    EXPECT_TRUE(LogCapture::Contains(c.log)) << c.log;
  }
}

std::string NineCands() {
  std::string s = std::string(kHead) + kCreds;
  // Components alternate 1, 2, 1 and ports run from 5000 to 5008. The reader is expected to keep
  // eight, so the one left out is f8 on port 5008.
  for (int i = 0; i < 9; ++i) s += Cand("f" + std::to_string(i), 1 + i % 2, "192.0.2.10", 5000 + i, "host");
  return s;
}

// The cases separate input that is passed over from input that fails the whole read. A prflx
// candidate, a ninth candidate, a third media line and an overlong unrelated line leave the read
// successful, while an unknown type or a malformed candidate refuses everything. Limits are tested
// from both sides where it matters: a foundation of 32 characters passes and 33 fails, a ufrag of
// 79 passes and 80 fails. A line of spaces ends the reading, so the candidate after it is not
// counted.
const ReaderCase kReaderCases[] = {
    {"TwoComponents", std::string(kHead) + kCreds + Cand("1", 1, "192.0.2.10", 7078, "host") +
                          Cand("2", 2, "192.0.2.10", 9078, "host"), true, 2, "Convert Successed"},
    {"OnlyRelay", std::string(kHead) + kCreds + Cand("1", 1, "203.0.113.1", 50000, "relay"), true, 1,
     nullptr},
    {"PrflxSkipped", std::string(kHead) + kCreds + Cand("1", 1, "192.0.2.10", 7078, "host") +
                         Cand("9", 1, "198.51.100.7", 4000, "prflx"), true, 1, "prflx candidate skipped"},
    {"NinthIgnored", NineCands(), true, 8, "candidate ignored"},
    {"UnknownType", std::string(kHead) + kCreds + Cand("1", 1, "192.0.2.10", 7078, "bogus"), false, 0,
     "Error: invalid candidate type 'bogus'"},
    {"BadAddress", std::string(kHead) + kCreds + Cand("1", 1, "192.0.2.300", 7078, "host"), false, 0,
     "Error: invalid IP address '192.0.2.300'"},
    {"ShortCandidate", std::string(kHead) + kCreds + "a=candidate:1 1 UDP 5 192.0.2.10 7078\r\n", false, 0,
     "error: Invalid ICE candidate line"},
    {"MissingTypKeyword", std::string(kHead) + kCreds + "a=candidate:1 1 UDP 5 192.0.2.10 7078 type host\r\n",
     false, 0, "error: Invalid ICE candidate line"},
    {"PortOutOfRange", std::string(kHead) + kCreds + Cand("1", 1, "192.0.2.10", 70000, "host"), false, 0,
     "error: Invalid ICE candidate line"},
    {"LongFoundation", std::string(kHead) + kCreds + Cand(std::string(33, 'f'), 1, "192.0.2.10", 7078, "host"),
     false, 0, "error: Invalid ICE candidate line"},
    {"FoundationOf32", std::string(kHead) + kCreds + Cand(std::string(32, 'f'), 1, "192.0.2.10", 7078, "host"),
     true, 1, nullptr},
    {"LongUfrag", std::string(kHead) + "a=ice-ufrag:" + std::string(80, 'u') + "\r\na=ice-pwd:p\r\n" +
                      Cand("1", 1, "192.0.2.10", 7078, "host"), false, 0, "ice-ufrag longer"},
    {"UfragOf79", std::string(kHead) + "a=ice-ufrag:" + std::string(79, 'u') + "\r\na=ice-pwd:p\r\n" +
                      Cand("1", 1, "192.0.2.10", 7078, "host"), true, 1, nullptr},
    {"LongPwd", std::string(kHead) + "a=ice-ufrag:u\r\na=ice-pwd:" + std::string(200, 'p') + "\r\n" +
                    Cand("1", 1, "192.0.2.10", 7078, "host"), false, 0, "ice-pwd longer"},
    {"NoCredentials", std::string(kHead) + Cand("1", 1, "192.0.2.10", 7078, "host"), false, 0, "not enough info"},
    {"NoMediaLine", std::string("c=IN IP4 192.0.2.10\r\n") + kCreds + Cand("1", 1, "192.0.2.10", 7078, "host"),
     false, 0, "Error: default address for component 0 not found"},
    {"BadConnectionLine", std::string("c=IN IP4\r\nm=audio 7078 RTP/AVP 0\r\n") + kCreds, false, 0,
     "Error parsing connection line"},
    {"BadDefaultAddress", std::string("c=IN IP4 nohost\r\nm=audio 7078 RTP/AVP 0\r\n") + kCreds +
                              Cand("1", 1, "192.0.2.10", 7078, "host"), false, 0, "Invalid IP address in c= line"},
    {"SpaceLineEndsReading", std::string(kHead) + kCreds + Cand("1", 1, "192.0.2.10", 7078, "host") +
                                 "   \r\n" + Cand("2", 2, "192.0.2.10", 9078, "host"), true, 1, nullptr},
    {"ThirdMediaLine", std::string(kHead) + "m=text 11000 RTP/AVP 98\r\n" + kCreds +
                           Cand("1", 1, "192.0.2.10", 7078, "host"), true, 1, "Media line ignored"},
    {"LongLine", std::string(kHead) + kCreds + Cand("1", 1, "192.0.2.10", 7078, "host") + "a=x:" +
                     std::string(5000, 'y') + "\r\n", true, 1, nullptr},
    {"Ipv6Candidate", std::string(kHead) + kCreds + Cand("1", 1, "2001:db8::1", 7078, "host"), true, 1, nullptr},
};

// The case name becomes part of the test name, so each must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, ReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ICEReader, TwoConnectionLinesGiveEachComponentItsAddress) {
  const std::string sdp = std::string("v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 7078 RTP/AVP 0\r\n") +
                          "c=IN IP4 192.0.2.2\r\nm=video 9078 RTP/AVP 102\r\nc=IN IP4 192.0.2.3\r\n" +
                          kCreds + Cand("1", 1, "192.0.2.10", 7078, "host");
  ICERemoteInfo info;
  ASSERT_TRUE(ice_interface_set_remote_candidate(sdp.data(), static_cast<int>(sdp.size()), &info));
  // Slot 0 ends up with the last of the three c= addresses and slot 1 with the middle one, so the
  // addresses do not follow the media section they stand under. The ports do follow the order of
  // the media lines: 7078, then 9078.
  EXPECT_EQ(ice_sockaddr_text(info.def_addr[0]), "192.0.2.3");
  EXPECT_EQ(ice_sockaddr_port(info.def_addr[0]), 7078);
  EXPECT_EQ(ice_sockaddr_text(info.def_addr[1]), "192.0.2.2");
  EXPECT_EQ(ice_sockaddr_port(info.def_addr[1]), 9078);
}

TEST(ICEReader, DoesNotReadPastTheGivenLength) {
  std::string sdp = std::string(kHead) + kCreds + Cand("1", 1, "192.0.2.10", 7078, "host");
  // The length is taken before a second, valid candidate is appended. A reader that ran on to the
  // terminating zero would count 2 instead of 1.
  const int len = static_cast<int>(sdp.size());
  sdp += Cand("2", 2, "192.0.2.10", 9078, "host");  // beyond |len|
  ICERemoteInfo info;
  ASSERT_TRUE(ice_interface_set_remote_candidate(sdp.data(), len, &info));
  EXPECT_EQ(info.cand_cnt, 1u);
}

TEST(ICEDescSdp, WriterFormatsLinesAndRecordsPorts) {
  ICEDesc d;
  d.ufrag = "uf";
  d.pwd = "pw";
  d.comp_cnt = 2;
  d.candidates = {MakeCand("1", 1, "192.0.2.5", 7078, ICE_CAND_HOST),
                  MakeCand("2", 1, "203.0.113.9", 40000, ICE_CAND_SRFLX),
                  MakeCand("3", 2, "192.0.2.5", 9078, ICE_CAND_HOST),
                  MakeCand("4", 3, "192.0.2.5", 1111, ICE_CAND_HOST)};
  // Any value other than 1 would do to leave UDP; the expected text shows that 2 is written as
  // NONE.
  d.candidates[3].transport = 2;
  char buf[1024];
  const int n = ICEDescToSdp(&d, buf, sizeof(buf));
  const std::string expected =
      "a=ice-ufrag:uf\r\na=ice-pwd:pw\r\n"
      "a=candidate:1 1 UDP 100 192.0.2.5 7078 typ host\r\n"
      "a=candidate:2 1 UDP 100 203.0.113.9 40000 typ srflx\r\n"
      "a=candidate:3 2 UDP 100 192.0.2.5 9078 typ host\r\n"
      "a=candidate:4 3 NONE 100 192.0.2.5 1111 typ host\r\n";
  EXPECT_EQ(n, static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(buf), expected);
  // Writing also fills the port table, two entries per component with host before srflx. Component
  // 1 gives 7078 and 40000, and component 2 gives 9078 and 0 because it has no srflx candidate.
  // The candidate of component 3 is written as a line but its port 1111 is not recorded.
  EXPECT_EQ(d.ports[0], 7078);
  EXPECT_EQ(d.ports[1], 40000);
  EXPECT_EQ(d.ports[2], 9078);
  EXPECT_EQ(d.ports[3], 0);

  // A buffer exactly as long as the text has no room for the zero.
  std::vector<char> exact(expected.size(), 'x');
  // A text that does not fit gives 0 and leaves the buffer alone, as the untouched 'x' shows. One
  // byte more is enough, and the returned length leaves out the zero.
  EXPECT_EQ(ICEDescToSdp(&d, exact.data(), static_cast<unsigned>(exact.size())), 0);
  EXPECT_EQ(exact[0], 'x');
  std::vector<char> one_more(expected.size() + 1);
  EXPECT_EQ(ICEDescToSdp(&d, one_more.data(), static_cast<unsigned>(one_more.size())), n);

  ICEDesc empty;
  // Here 0 means there was nothing to write, although the buffer has room, so a caller can't read
  // 0 as a size problem alone.
  EXPECT_EQ(ICEDescToSdp(&empty, buf, sizeof(buf)), 0);
}

TEST(ICEDescSdp, TextFormHasRelatedFields) {
  ICEDesc d;
  d.ufrag = "u";
  d.pwd = "p";
  d.comp_cnt = 1;
  d.candidates = {MakeCand("7", 1, "192.0.2.5", 7078, ICE_CAND_HOST)};
  // Unlike the SDP line, this form gives transport and type as numbers. After type 1 come the
  // related address, empty here and so seen as two spaces in a row, and the related port 0.
  const std::string text = "ufrag=u\npwd=p\ncomp_cnt=1\ncandidate:7 1 1 100 192.0.2.5 7078 1  0\n";
  EXPECT_EQ(d.ToText(), text);
  char small[10];
  EXPECT_EQ(ICEDescToText(&d, small, sizeof(small)), 0);
  char big[200];
  EXPECT_EQ(ICEDescToText(&d, big, sizeof(big)), static_cast<int>(text.size()));
  EXPECT_EQ(std::string(big), text);
}

TEST(ICEDescSdp, RoundTripThroughTheReader) {
  ICEDesc local;
  local.ufrag = "abcd";
  local.pwd = "0123456789abcdef012345";
  local.comp_cnt = 2;
  local.candidates = {MakeCand("1", 1, "192.0.2.10", 7078, ICE_CAND_HOST),
                      MakeCand("2", 1, "203.0.113.20", 7078, ICE_CAND_SRFLX),
                      MakeCand("3", 2, "192.0.2.10", 9078, ICE_CAND_HOST),
                      MakeCand("4", 2, "203.0.113.1", 55000, ICE_CAND_RELAY)};
  char lines[2048];
  ASSERT_GT(ICEDescToSdp(&local, lines, sizeof(lines)), 0);
  // The writer produces only the ICE lines. The reader also needs the connection and media lines
  // for its default addresses, so the head goes in front.
  const std::string sdp = std::string(kHead) + lines;
  ICEDesc* remote = nullptr;
  ASSERT_TRUE(ParseSdp(sdp.c_str(), &remote));
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->ufrag, local.ufrag);
  EXPECT_EQ(remote->pwd, local.pwd);
  EXPECT_EQ(remote->comp_cnt, 2);
  ASSERT_EQ(remote->candidates.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(remote->candidates[i].address, local.candidates[i].address);
    EXPECT_EQ(remote->candidates[i].port, local.candidates[i].port);
    EXPECT_EQ(remote->candidates[i].type, local.candidates[i].type);
    EXPECT_EQ(remote->candidates[i].foundation, local.candidates[i].foundation);
    EXPECT_EQ(remote->candidates[i].component, local.candidates[i].component);
  }
  // This port comes from the m=audio line of the head, not from a candidate.
  EXPECT_EQ(ice_sockaddr_port(remote->remote_info.def_addr[0]), 7078);

  ICEDesc* clone = nullptr;
  ASSERT_EQ(CloneICEDesc(remote, &clone), 1);
  EXPECT_EQ(clone->ToText(), remote->ToText());
  // The text form compared above does not show remote_info, so the clone's copy of it is checked
  // separately. 9078 comes from the m=video line.
  EXPECT_EQ(ice_sockaddr_port(clone->remote_info.def_addr[1]), 9078);
  DeleteICEDesc(clone);
  DeleteICEDesc(remote);
}

TEST(ICEDescSdp, ParseFailureLeavesOutputUntouched) {
  // A marker that is never dereferenced. Unlike null, it tells an untouched output from one that
  // was reset; IcePeer::Start depends on this and clears its pointer before parsing.
  ICEDesc* out = reinterpret_cast<ICEDesc*>(0x1);
  EXPECT_FALSE(ParseSdp("v=0\r\n", &out));
  EXPECT_EQ(out, reinterpret_cast<ICEDesc*>(0x1));
}

TEST(ICEDescCopy, AssignCopiesCandidatesAndRecordsPortsButNotRemoteInfo) {
  ICEDesc a;
  a.ufrag = "u";
  a.pwd = "p";
  a.comp_cnt = 2;
  a.candidates = {MakeCand("1", 2, "192.0.2.5", 9000, ICE_CAND_HOST),
                  MakeCand("2", 2, "203.0.113.5", 9100, ICE_CAND_SRFLX)};
  // A marker value: b must still have 0 after Assign, in contrast to CloneICEDesc, which carries
  // remote_info over.
  a.remote_info.cand_cnt = 5;
  ICEDesc b;
  // Starts with a candidate of its own, so a size of 2 rather than 3 shows that Assign replaces
  // the list instead of adding to it.
  b.candidates = {MakeCand("x", 1, "192.0.2.9", 1, ICE_CAND_HOST)};
  b.Assign(a);
  EXPECT_EQ(b.candidates.size(), 2u);
  EXPECT_EQ(b.remote_info.cand_cnt, 0u);
  uint16_t host = 0, srflx = 0;
  // Both candidates belong to component 2, and passing true asks for the ports of that component.
  b.GetLocalPorts(true, &host, &srflx);
  EXPECT_EQ(host, 9000);
  EXPECT_EQ(srflx, 9100);
  // Assigning to itself must keep the candidates; clearing the list before copying would leave it
  // empty.
  b.Assign(b);
  EXPECT_EQ(b.candidates.size(), 2u);
}

TEST(ICEDescSrflx, SetAndGetServerReflexiveAddress) {
  ICEDesc d;
  d.comp_cnt = 2;
  d.candidates = {MakeCand("1", 1, "192.0.2.5", 7078, ICE_CAND_HOST),
                  MakeCand("2", 1, "203.0.113.5", 40000, ICE_CAND_SRFLX),
                  MakeCand("3", 2, "192.0.2.5", 9078, ICE_CAND_HOST),
                  MakeCand("4", 2, "203.0.113.5", 40002, ICE_CAND_SRFLX)};
  // The address is already the one in the candidates, so the call reports no change and port 40000
  // stays.
  EXPECT_FALSE(SetICESrflxAddr(&d, "203.0.113.5"));
  EXPECT_EQ(d.candidates[1].port, 40000);
  EXPECT_TRUE(SetICESrflxAddr(&d, "198.51.100.77"));
  // A new address also replaces each srflx port with the host port of the same component: 40000
  // becomes 7078 and 40002 becomes 9078.
  EXPECT_EQ(d.candidates[1].port, 7078);
  EXPECT_EQ(d.candidates[3].port, 9078);
  char addr[128];
  uint16_t p1 = 0, p2 = 0;
  EXPECT_TRUE(GetICESrflxAddr(&d, addr, sizeof(addr), &p1, &p2));
  EXPECT_STREQ(addr, "198.51.100.77");
  EXPECT_EQ(p1, 7078);
  EXPECT_EQ(p2, 9078);
  char tiny[4];
  // An address too long for the buffer is cut and still reported as success: 4 bytes hold "198"
  // and the zero.
  EXPECT_TRUE(GetICESrflxAddr(&d, tiny, sizeof(tiny), &p1, &p2));
  EXPECT_STREQ(tiny, "198");

  ICEDesc empty;
  // A nonzero marker, to show that a failed lookup leaves the port outputs as they were.
  p1 = 1;
  EXPECT_FALSE(GetICESrflxAddr(&empty, addr, sizeof(addr), &p1, &p2));
  EXPECT_EQ(p1, 1);
}

TEST(ICEDescLifetime, EmptyAndNullDescriptions) {
  // Null counts as empty and DeleteICEDesc accepts it, so neither call needs a null check in
  // front.
  EXPECT_TRUE(IsICEDescEmpty(nullptr));
  ICEDesc* empty = new ICEDesc();
  EXPECT_TRUE(IsICEDescEmpty(empty));
  DeleteICEDesc(empty);  // freed, not leaked
  DeleteICEDesc(nullptr);
}

}  // namespace
