// The XML user-list reader of the server replies.
#include "http/reply_readers.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Feeds small XML documents to the user-list reader and checks both things it produces: the users
// it returns and the account arrays it hands to the settings. A fake settings object fixes the own
// index and records the writes in memory, so no real store is touched. The text is given with
// initXMLParser before parse or parseUsers runs, while parseUsersOf takes it as an argument. The
// last test runs two readers side by side, one with the straight path switched off, and requires
// equal results.
class FakeSettings : public ReplySettings {
 public:
  int32_t myIDX() override { return myIdx; }
  void writeSipAccount(const std::string& key, const std::vector<std::string>& fields) override {
    // Appending keeps call order and repeated keys, which a map would lose; the tests compare the
    // whole sequence.
    writes.emplace_back(key, fields);
  }
  // Lies inside the accepted index range, so a user with idx 1234 can only be dropped for being
  // the own one.
  int32_t myIdx = 1234;
  std::vector<std::pair<std::string, std::vector<std::string>>> writes;
};

// An empty optional means the document was rejected, while an empty vector means it was read and
// held no users to take. The settings belong to the caller, so the recorded writes can still be
// examined after the agent is gone.
std::optional<std::vector<DQXMLUser>> parse(FakeSettings& settings, const std::string& xml) {
  DQXMLAgent agent(settings);
  agent.initXMLParser(xml);
  agent.setDelegate(nullptr);
  return agent.parse();
}

TEST(DQXMLAgent, TakesUsersInRangeExceptTheOwnIndex) {
  struct Case {
    const char* idx;
    bool taken;
  };
  // The accepted range is 1 to 4999999. Leading digits are enough, so "77xyz" counts as 77, while
  // text without any gives no user. 99999999999 does not fit 32 bits; even wrapped to 32 bits it
  // would be 1215752191, still above the limit.
  const Case cases[] = {{"0", false},       {"1", true},         {"4999999", true}, {"5000000", false},
                        {"1234", false},    {"-5", false},       {"", false},       {"abc", false},
                        {"77xyz", true},    {"99999999999", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idx);
    FakeSettings s;
    auto users = parse(s, std::string("<fs><f idx=\"") + c.idx + "\" id=\"acc\" nn=\"n\" jf=\"3\"/></fs>");
    // A dropped user must not make the whole document fail. This has to stop the test, because the
    // next line dereferences the optional.
    ASSERT_TRUE(users.has_value());
    EXPECT_EQ(users->size(), c.taken ? 1u : 0u);
  }
}

TEST(DQXMLAgent, ReadsUsersInDocumentOrderAndDecodesNicknames) {
  FakeSettings s;
  // Covers an element with text inside, one nested below another element, and ones with attributes
  // missing. In the first nickname %C3%B6 is the two-byte "ö" and "+" becomes a space; a jf that
  // is not a number reads as 0.
  auto users = parse(s,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<root><f idx=\"7\" id=\"+8613800000000\" nn=\"Z%C3%B6e+%E6%97%A5\" jf=\"2\">text</f>"
                     "<other><f idx=\"8\" id=\"b\" nn=\"%E2%82%AC%F0%9F%98%80\" jf=\"x\"/></other>"
                     "<f idx=\"9\"/><f idx=\"10\" nn=\"%FF%FE\"/><f idx=\"11\" nn=\"100%\"/></root>");
  ASSERT_TRUE(users.has_value());
  const std::vector<DQXMLUser> want = {
      {7, "+8613800000000", "Zöe 日", 2},
      {8, "b", "€😀", 0},
      {9, "", "", 0},
      {10, "", "", 0},  // escapes that decode to bytes that are not UTF-8 give no nickname
      {11, "", "100%", 0},  // a stray "%" stays as it is (StringUtil::urldecode)
  };
  EXPECT_EQ(*users, want);
}

TEST(DQXMLAgent, ParseUsersGivesInMemoryUsers) {
  FakeSettings s;
  DQXMLAgent agent(s);
  agent.initXMLParser("<fs><f idx=\"12\" id=\"+86138\" nn=\"Bo+%E6%97%A5\" jf=\"3\"/></fs>");
  auto users = agent.parseUsers();
  ASSERT_TRUE(users.has_value());
  ASSERT_EQ(users->size(), 1u);
  const auto& u = *users->front();
  EXPECT_EQ(u.idx(), 12);
  EXPECT_EQ(u.address(), "+86138");
  EXPECT_EQ(u.nickname(), "Bo 日");
  EXPECT_EQ(u.joint(), 3);
  DQXMLAgent broken(s);
  broken.initXMLParser("<fs><f idx=\"12\"");
  EXPECT_FALSE(broken.parseUsers().has_value());
}

TEST(DQXMLAgent, StoresSipAccountsThroughTheSettings) {
  FakeSettings s;
  // The array takes u, p and ip in that order and stops at the first one missing. Account 3 has a
  // password but no user, so its array is empty, yet it is still written.
  auto users = parse(s,
                     "<accounts><s id=\"main\" u=\"user1\" p=\"secret\" ip=\"10.0.0.1\"/>"
                     "<s id=\"2\" u=\"user2\"/><s id=\"3\" p=\"only\"/></accounts>");
  ASSERT_TRUE(users.has_value());
  EXPECT_TRUE(users->empty());
  using Writes = std::vector<std::pair<std::string, std::vector<std::string>>>;
  const Writes want = {{"sip_main", {"user1", "secret", "10.0.0.1"}},
                       {"sip_2", {"user2"}},  // a missing attribute ends the array
                       {"sip_3", {}}};
  EXPECT_EQ(s.writes, want);
}

TEST(DQXMLAgent, MalformedDocumentGivesNothingButKeepsEarlierSipWrites) {
  // Each document breaks after accounts a and b: by a wrong end tag, by ending inside an
  // attribute, by a second root element, or by invalid bytes. Accounts are written as their
  // elements are reached and are not taken back when the rest fails.
  const char* broken[] = {
      "<r><s id=\"a\" u=\"u\" p=\"p\" ip=\"i\"/><f idx=\"5\"/><s id=\"b\" u=\"x\" p=\"y\" ip=\"z\"/></oops>",
      "<r><s id=\"a\" u=\"u\" p=\"p\" ip=\"i\"/><f idx=\"5\"/><s id=\"b\" u=\"x\" p=\"y\" ip=\"z\"/><s id=\"c\" u=",
      "<r><s id=\"a\" u=\"u\" p=\"p\" ip=\"i\"/><f idx=\"5\"/><s id=\"b\" u=\"x\" p=\"y\" ip=\"z\"/></r><r2/>",
      // Not UTF-8 from the third element on.
      ("<r><s id=\"a\" u=\"u\" p=\"p\" ip=\"i\"/><f idx=\"5\"/><s id=\"b\" u=\"x\" p=\"y\" ip=\"z\"/>"
       "<s id=\"c\" u=\"\xff\xfe\" p=\"q\" ip=\"w\"/></r>"),
  };
  for (const char* xml : broken) {
    SCOPED_TRACE(xml);
    FakeSettings s;
    DQXMLAgent agent(s);
    agent.initXMLParser(xml);
    EXPECT_FALSE(agent.parse().has_value());
    // User 5 was read before the error, so this checks that the partial list is not left behind in
    // the agent.
    EXPECT_FALSE(agent.result().has_value());
    // Exactly two, so the unfinished or undecodable account c was not stored. It is an assertion
    // because the next lines index the vector.
    ASSERT_EQ(s.writes.size(), 2u);
    EXPECT_EQ(s.writes[0].first, "sip_a");
    EXPECT_EQ(s.writes[1].first, "sip_b");
  }
  for (const char* junk : {"", "not xml", "\xff\xfe<\x00r", "<r><f idx=\"5\"></r>", "<r"}) {
    FakeSettings s;
    EXPECT_FALSE(parse(s, junk).has_value()) << junk;
  }
}

TEST(DQXMLAgent, DeclaredEntitiesAreNeverExpanded) {
  // Entity a is ten characters and each of b to j refers ten times to the one before, so expanding
  // &j; would give 10^10 characters.
  std::string laughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r><f idx=\"5\" id=\"&j;\"/></r>";
  FakeSettings s;
  auto users = parse(s, laughs);
  ASSERT_TRUE(users.has_value());
  ASSERT_EQ(users->size(), 1u);
  // The reference stays as literal text, and the document still counts as well formed.
  EXPECT_EQ((*users)[0].address, "&j;");
}

// Plain flat user lists are read straight from the bytes; every document, flat or not, gives the
// users and SIP writes the full tree reader gives. Besides a table of documents, each one with a
// byte left out and with a byte changed to each of a set of telling bytes, at every position.
TEST(DQXMLAgent, FlatListsReadStraightGiveWhatTheTreeReaderGives) {
  struct Case {
    const char* xml;
    // The expected answer of isFlatUserList only; a document that is not flat may still parse and
    // give users.
    bool flat;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fs>\n<f idx=\"7\" id=\"ann\" nn=\"A%20%E5%BC%A0\" jf=\"2\"/>\n"
       "<f idx=\"1234\" id=\"me\"/>\n<f jf='1' idx='9' nn=\"it's\" idx=\"10\"/>\r\n</fs>\n",
       true},
      {"<fs></fs>", true},
      {"  <fs a=\"b\"> <f/> <f idx=\"0\"/><f idx=\"5000000\" /></fs >", true},
      {"<fs><f idx=\"8\" nn=\"%FF\"/><f idx=\"9\" x=\"1\" id=\"&gt;\"/></fs>", false},
      {"<fs><f idx=\"8\"></f></fs>", false},
      {"<fs><s id=\"a\" u=\"u\"/><f idx=\"8\"/></fs>", false},
      {"<f idx=\"8\"/>", false},
      {"<fs><f idx=\"8\"/></fs><fs/>", false},
      {"<fs><!-- c --><f idx=\"8\"/></fs>", false},
      {"<fs><f idx=\"8\tx\"/>text</fs>", false},
      {"\xef\xbb\xbf<fs><f idx=\"8\"/></fs>", false},
      // Values longer than sixteen bytes, with a control byte that a value may hold.
      {"<fs><f idx=\"11\" id=\"a.rather.long.account-name_01\" nn=\"Someone%20with%20a%20long\x01name "
       "\xe5\xbc\xa0%E5%BC%A0\" jf=\"12\"/></fs>",
       true},
  };
  auto compare = [](const std::string& xml) {
    // Each reader gets its own settings, so that the account writes can be compared as well as the
    // users.
    FakeSettings direct, tree;
    DQXMLAgent a(direct), b(tree);
    b.setReadsFlatListsDirectly(false);
    a.initXMLParser(xml);
    b.initXMLParser(xml);
    const auto got = a.parse();
    const auto want = b.parse();
    EXPECT_EQ(got, want);
    EXPECT_EQ(direct.writes, tree.writes);
    // The in-memory users too, which the straight reader builds apart.
    auto fields = [](const std::optional<ZunaUserList>& users) {
      std::optional<std::vector<DQXMLUser>> out;
      if (!users) return out;
      out.emplace();
      for (const auto& u : *users) out->push_back({u->idx(), u->address(), u->nickname(), u->joint()});
      return out;
    };
    FakeSettings direct2, tree2;
    DQXMLAgent c(direct2), d(tree2);
    d.setReadsFlatListsDirectly(false);
    EXPECT_EQ(fields(c.parseUsersOf(xml)), fields(d.parseUsersOf(xml)));
    EXPECT_EQ(direct2.writes, tree2.writes);
    // HasFailure covers the whole test so far, so the first mismatch ends the run at the caller's
    // assertion instead of being repeated for thousands of variants.
    return !testing::Test::HasFailure();
  };
  // The zero byte is appended separately because a string built from a literal ends at the first
  // one. With these 18 bytes plus the deletion, each position gives 19 variants: 171 for the nine
  // bytes of "<fs></fs>".
  const std::string telling = std::string("<>/=\"'& \t\nfsx%\x80\xe5\x01") + std::string(1, '\0');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(DQXMLAgent::isFlatUserList(c.xml), c.flat);
    const std::string xml = c.xml;
    ASSERT_TRUE(compare(xml));
    for (size_t at = 0; at < xml.size(); ++at) {
      std::string cut = xml;
      cut.erase(at, 1);
      ASSERT_TRUE(compare(cut)) << "without byte " << at;
      for (char t : telling) {
        std::string changed = xml;
        changed[at] = t;
        ASSERT_TRUE(compare(changed)) << "byte " << at << " as " << static_cast<int>(static_cast<unsigned char>(t));
      }
    }
  }
  // The first case's users, worked out by hand.
  FakeSettings s;
  // The comparison above only proves that the two readers agree, so this pins the actual values.
  // User 1234 is dropped as the own index, and of the two idx attributes on the last user the
  // first, 9, wins.
  const std::vector<DQXMLUser> want = {{7, "ann", "A 张", 2}, {9, "", "it's", 1}};
  EXPECT_EQ(parse(s, cases[0].xml), want);
}

}  // namespace
