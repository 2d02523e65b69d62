// Presence documents and the status rules: the written documents against hand-written goldens in
// every dialect, the keyword reader and the dialect it picks up, and the status conversions.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kwvoip/core/presence.h"
#include "kwvoip/core/sig_presence.h"

namespace {

// Reads the file in binary mode so its bytes reach the comparison unchanged. A file that cannot be
// opened yields an empty string rather than an error, so callers have to check for that
// themselves.
std::string ReadGolden(const std::string& name) {
  std::ifstream in(std::string(PRESENCE_TEST_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a document in a buffer of the NOTIFY body size. The return turns the buffer into a string
// up to its first zero byte, so this relies on sig_make_presence_body terminating what it writes.
std::string Write(int status, int dialect, const char* entity = "sip:alice@example.org") {
  char buf[SIG_NOTIFY_BODY_SIZE];
  sig_make_presence_body(status, entity, buf, sizeof buf, dialect);
  return buf;
}

// One status with the golden file expected for it in each of the three dialects. Several statuses
// share a file: 2 and 7 both expect pidf_busy.xml.
struct GoldenCase {
  int status;
  const char* pidf;
  const char* xpidf;
  const char* ms;
};

// Statuses 0 to 10 in each dialect: 7 is busy, 8 away, 9 and 10 closed.
const GoldenCase kGoldens[] = {
    {0, "pidf_closed.xml", "xpidf_closed_away.xml", "ms_closed_offline.xml"},
    {1, "pidf_open.xml", "xpidf_open_online.xml", "ms_open_online.xml"},
    {2, "pidf_busy.xml", "xpidf_inuse_busy.xml", "ms_inuse_busy.xml"},
    {3, "pidf_in-transit.xml", "xpidf_open_berightback.xml", "ms_inactive_berightback.xml"},
    {4, "pidf_away.xml", "xpidf_open_away.xml", "ms_inactive_idle.xml"},
    {5, "pidf_on-the-phone.xml", "xpidf_inuse_onthephone.xml", "ms_inuse_onthephone.xml"},
    {6, "pidf_meal.xml", "xpidf_open_outtolunch.xml", "ms_inactive_outtolunch.xml"},
    {7, "pidf_busy.xml", "xpidf_inuse_busy.xml", "ms_inuse_busy.xml"},
    {8, "pidf_away.xml", "xpidf_open_away.xml", "ms_inactive_idle.xml"},
    {9, "pidf_closed.xml", "xpidf_closed_away.xml", "ms_closed_offline.xml"},
    {10, "pidf_closed.xml", "xpidf_closed_away.xml", "ms_closed_offline.xml"},
};

TEST(PresenceDocument, EveryStatusMatchesItsGoldenInEveryDialect) {
  for (const GoldenCase& c : kGoldens) {
    // Pairs each dialect constant with its own column of the row; a swapped pair would compare a
    // document with another dialect's golden.
    const std::pair<int, const char*> dialects[] = {{SigDialectPidf, c.pidf}, {SigDialectXpidf, c.xpidf}, {SigDialectMsXpidf, c.ms}};
    for (const auto& [dialect, file] : dialects) {
      std::string golden = ReadGolden(file);
      // Stops here on a missing golden, which would otherwise show up as a confusing mismatch
      // against an empty string.
      ASSERT_FALSE(golden.empty()) << file;
      EXPECT_EQ(Write(c.status, dialect), golden) << "status " << c.status << " dialect " << dialect << " " << file;
      pugi::xml_document doc;
      // The golden itself is parsed, which also vouches for the written document when the two are
      // byte-equal. By default pugixml skips a DOCTYPE; parse_doctype makes it keep the
      // declaration as a node.
      pugi::xml_parse_result r = doc.load_buffer(golden.data(), golden.size(), pugi::parse_default | pugi::parse_doctype);
      EXPECT_TRUE(r) << file << ": " << r.description();
    }
  }
}

// Checks escaping in two ways: the exact escaped text for PIDF, then a parse that must give back
// the original URI. In the expected text & becomes &amp;, the quote &quot; and < becomes &lt;,
// while > stays as it is.
TEST(PresenceDocument, EntityIsEscapedAndOrdinaryUrisStayByteExact) {
  std::string doc = Write(1, SigDialectPidf, "sip:a&b@x\"<y>");
  EXPECT_NE(doc.find("entity=\"sip:a&amp;b@x&quot;&lt;y>\""), std::string::npos) << doc;
  pugi::xml_document parsed;
  EXPECT_TRUE(parsed.load_string(doc.c_str()));
  EXPECT_STREQ(parsed.child("presence").attribute("entity").value(), "sip:a&b@x\"<y>");
  // Both XPIDF dialects carry the entity in the address element's uri attribute, so the round trip
  // is read from there.
  for (int dialect : {SigDialectXpidf, SigDialectMsXpidf}) {
    std::string x = Write(2, dialect, "sip:a&b@x\"<y>");
    pugi::xml_document px;
    EXPECT_TRUE(px.load_string(x.c_str())) << x;
    EXPECT_STREQ(px.child("presence").child("atom").child("address").attribute("uri").value(), "sip:a&b@x\"<y>");
  }
  // Colons, semicolons, equals signs and @ must pass through untouched, or ordinary SIP URIs with
  // a port and parameters would change.
  EXPECT_NE(Write(1, SigDialectPidf, "sip:bob@127.0.0.1:5060;transport=udp").find("entity=\"sip:bob@127.0.0.1:5060;transport=udp\""),
            std::string::npos);
}

// The entity is 3016 characters long (4 + 3000 + 12). The result must fill the buffer exactly,
// leaving one byte for the terminator; size 1 therefore has to give an empty string.
TEST(PresenceDocument, LongEntityIsTruncatedToTheBuffer) {
  std::string entity = "sip:" + std::string(3000, 'a') + "@example.org";
  for (int dialect : {0, 1, 2}) {
    for (size_t size : {SIG_NOTIFY_BODY_SIZE, SIG_PUBLISH_BODY_SIZE, size_t{1}}) {
      // Filled with 'x' rather than zeros, so that a terminator the writer forgot cannot be hidden
      // by the buffer's initial contents.
      std::vector<char> buf(size, 'x');
      sig_make_presence_body(6, entity.c_str(), buf.data(), buf.size(), dialect);
      EXPECT_EQ(strlen(buf.data()), size - 1);
    }
  }
}

// A body and the status the reader must find in it; the name only labels a failure.
struct ReaderCase {
  const char* name;
  const char* body;
  int status;
};

// Where several keywords occur, the rows fix which one wins, and position in the body does not
// decide it. "open" followed by "busy" gives 2, "closed" beats "online" and gives 0, and "pending"
// beats "busy". An activity also beats a plain "open": the RFC 4480 style body has "open" first,
// yet its on-the-phone gives 5.
const ReaderCase kReaderCases[] = {
    {"open and busy: busy first", "<basic>open</basic><rpid:busy/>", 2},
    {"closed and online: closed first", "<status status=\"closed\" /><msnsubstatus substatus=\"online\" />", 0},
    {"pending wins", "pending busy", 0},
    {"berightback", "berightback", 3},
    {"in-transit", "<rpid:in-transit/>", 3},
    {"away", "away", 4},
    {"idle", "substatus=\"idle\"", 4},
    {"onthephone", "onthephone", 5},
    {"on-the-phone", "<rpid:on-the-phone/>", 5},
    {"outtolunch", "outtolunch", 6},
    {"meal", "<rpid:meal/> <basic>open</basic>", 6},
    {"online", "online", 1},
    {"nothing known", "<hello/>", 0},
    {"empty", "", 0},
    {"RFC 3863 example",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\"\n"
     "    entity=\"pres:someone@example.com\">\n  <tuple id=\"sg89ae\">\n    <status>\n      <basic>open</basic>\n"
     "    </status>\n    <contact priority=\"0.8\">tel:+09012345678</contact>\n  </tuple>\n</presence>\n",
     1},
    {"RFC 4480 style activities",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\"\n"
     " xmlns:dm=\"urn:ietf:params:xml:ns:pidf:data-model\"\n xmlns:rpid=\"urn:ietf:params:xml:ns:pidf:rpid\"\n"
     " entity=\"pres:someone@example.com\">\n <tuple id=\"bs35r9\">\n  <status><basic>open</basic></status>\n"
     "  <contact priority=\"0.8\">im:someone@mobilecarrier.net</contact>\n </tuple>\n <dm:person id=\"pdd748945\">\n"
     "  <rpid:activities><rpid:on-the-phone/></rpid:activities>\n  <rpid:mood><rpid:happy/></rpid:mood>\n"
     " </dm:person>\n</presence>\n",
     5},
    {"XPIDF document",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE presence PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">\n"
     "<presence>\n<presentity uri=\"sip:bob@example.org;method=SUBSCRIBE\" />\n<atom id=\"7\">\n"
     "<address uri=\"sip:bob@example.org\" priority=\"0.800000\">\n<status status=\"inuse\" />\n"
     "<msnsubstatus substatus=\"onthephone\" />\n</address>\n</atom>\n</presence>",
     5},
};

TEST(PresenceReader, KeywordTable) {
  for (const ReaderCase& c : kReaderCases) EXPECT_EQ(sig_presence_status_from_body(c.body, strlen(c.body)), c.status) << c.name;
}

TEST(PresenceReader, StaysInsideTheBodyLength) {
  // The bytes after the length are not part of the body (no terminating zero there).
  const char bytes[] = {'o', 'p', 'e', 'n', 'b', 'u', 's', 'y'};
  // Four bytes hold just "open" and give 1; all eight add "busy", which takes precedence and gives
  // 2.
  EXPECT_EQ(sig_presence_status_from_body(bytes, 4), 1);
  EXPECT_EQ(sig_presence_status_from_body(bytes, 8), 2);
  const char xpidf[] = "//IETF//DTD RFCxxxx XPIDF 1.0//EN";
  // sizeof counts the terminating zero, so minus 1 is the whole text and minus 2 cuts off the
  // final N. The incomplete marker must not be recognised, and the dialect passed in, 0, comes
  // back.
  EXPECT_EQ(sig_presence_dialect_from_body(xpidf, sizeof xpidf - 2, 0), 0);
  EXPECT_EQ(sig_presence_dialect_from_body(xpidf, sizeof xpidf - 1, 0), 1);
}

// The third argument is the dialect to keep when the body names none: the PIDF document is passed
// with 1 and must return 1, not 0. The two XPIDF forms override it with 1 and 2.
TEST(PresenceReader, DialectFollowsTheBody) {
  std::string xpidf = Write(2, SigDialectXpidf);
  std::string ms = Write(2, SigDialectMsXpidf);
  std::string meal = Write(6, SigDialectPidf);
  EXPECT_EQ(sig_presence_dialect_from_body(xpidf.data(), xpidf.size(), 0), 1);
  EXPECT_EQ(sig_presence_dialect_from_body(ms.data(), ms.size(), 0), 2);
  EXPECT_EQ(sig_presence_dialect_from_body(meal.data(), meal.size(), 1), 1);
  // Reads back a document this code wrote: status 6 survives the round trip through PIDF.
  EXPECT_EQ(sig_presence_status_from_body(meal.data(), meal.size()), 6);
}

// The two conversions are not inverses: 9 goes out as 9 but comes back as 8. Values outside the
// range, such as -1 and 11, become 0 (offline), and so does 10 in both directions. Unknown
// policies are named "wait".
TEST(PresenceStatus, ConversionTables) {
  const int to_sig[][2] = {{0, 0}, {1, 1}, {5, 5}, {7, 7}, {8, 8}, {9, 9}, {10, 0}, {-1, 0}, {11, 0}};
  for (const auto& c : to_sig) EXPECT_EQ(tovo_voip_status_to_sig(c[0]), c[1]) << c[0];
  const int from_sig[][2] = {{0, 0}, {1, 1}, {2, 2}, {6, 6}, {7, 7}, {8, 8}, {9, 8}, {10, 0}, {-3, 0}};
  for (const auto& c : from_sig) EXPECT_EQ(tovo_voip_status_from_sig(c[0]), c[1]) << c[0];
  const std::pair<int, const char*> names[] = {{0, "wait"}, {1, "deny"}, {2, "accept"}, {3, "wait"}, {-1, "wait"}};
  for (const auto& [p, n] : names) EXPECT_STREQ(tovo_voip_policy_name(p), n);
}

}  // namespace
