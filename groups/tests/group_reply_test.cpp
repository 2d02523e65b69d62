// The group query reply's reader and the texts of a change.
#include "groups/group_reply.h"
#include "groups/group_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ok() follows the code alone, as number or as text: a reply without a code is not ok even though
// its member 5 is read. A body that is no JSON object gives an empty result that is not ok.
TEST(GroupReply, ReadsWhatTheServerSendsAndLeavesOutWhatItCannotRead) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::vector<int32_t> idxs;
    // Counts entries that hold something unreadable; null and {} are passed over without counting.
    // In "bad indexes" six of seven are skipped and the text "77" is read as 77. 4294967297 is
    // 2^32 + 1 and must not be cut down to 1.
    int skipped;
  } cases[] = {
      {"plain", R"({"code":200,"gname":"Trip","members":[{"idx":1001,"username":"a","nickname":"A","rank":0}]})", true, {1001}, 0},
      {"not JSON", "<html>", false, {}, 0},
      {"a list", "[1,2]", false, {}, 0},
      {"code 404", R"({"code":404})", false, {}, 0},
      {"code as text", R"({"code":"200","members":[]})", true, {}, 0},
      {"no code", R"({"members":[{"idx":5}]})", false, {5}, 0},
      {"null and empty entries", R"({"code":200,"members":[null,{},{"idx":60}]})", true, {60}, 0},
      {"bad indexes", R"({"code":200,"members":[{"idx":-3},{"idx":0},{"idx":"x"},{"idx":4294967297},{"idx":2.5},{"idx":"77"},"x"]})",
       true, {77}, 6},
      {"members not a list", R"({"code":200,"members":"1001"})", true, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GroupReply r = group_reply::read(c.body);
    EXPECT_EQ(r.ok(), c.ok);
    std::vector<int32_t> idxs;
    for (const auto& m : r.members) idxs.push_back(m.idx);
    EXPECT_EQ(idxs, c.idxs);
    EXPECT_EQ(r.skipped, c.skipped);
  }
}

// Of the 501 members, 1001 to 1501, the last is dropped, and truncated tells the caller that the
// list is not whole.
TEST(GroupReply, KeepsTheFirstFiveHundredMembers) {
  std::string body = R"({"code":200,"gname":"Big","members":[)";
  for (int i = 1; i <= 501; ++i) body += (i > 1 ? "," : "") + std::string(R"({"idx":)") + std::to_string(1000 + i) + "}";
  body += "]}";
  const GroupReply r = group_reply::read(body);
  ASSERT_EQ(r.members.size(), 500u);
  EXPECT_EQ(r.members.front().idx, 1001);
  EXPECT_EQ(r.members.back().idx, 1500);
  EXPECT_TRUE(r.truncated);
}

// Control characters vanish, while bytes that are not valid UTF-8 are each replaced by U+FFFD (ef
// bf bd), so the two bytes of a character cut short become two marks. Valid characters of two or
// four bytes stay as they are.
TEST(GroupReply, NamesLoseControlCharactersAndBrokenBytes) {
  const GroupReply r = group_reply::read(
      "{\"code\":200,\"gname\":\"Tr\\u0007ip\\n\",\"members\":[{\"idx\":9,\"nickname\":\"A\\u001bnn\",\"username\":\"x\\u007fy\"}]}");
  EXPECT_EQ(r.gname, "Trip");
  ASSERT_EQ(r.members.size(), 1u);
  EXPECT_EQ(r.members[0].nickname, "Ann");
  EXPECT_EQ(r.members[0].username, "xy");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Caf\xc3\xa9", "Caf\xc3\xa9"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},        // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xe5\xa5", "\xef\xbf\xbd\xef\xbf\xbd"},        // cut short
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(group_reply::cleanText(c.in), c.out);
}

// What nicknames holds depends on the type: who did it and the names with a slash between, the
// names alone, or who did it alone. The blank left at the end of "Ann " is what makes the two
// blanks in the removal notice.
TEST(GroupTexts, UpdatesOfEachChange) {
  struct Case {
    std::string type, names, idxs, nicknames, notice;
  } cases[] = {
      {"Group_Add", "Ann, Bob ", "12,34", "Carl/Ann, Bob ", "Carl added Ann, Bob "},
      {"Group_Remove", "Ann ", "12", "Ann ", "Ann  removed from the group"},
      {"Group_Left", "", "1001", "Carl", "Carl left the group"},
      {"Group_Switch", "Bob", "34", "Bob", "Bob now leads the group"},
      {"Group_Name", "Trip", "", "Carl/Trip", "Carl renamed the group Trip"},
      {"Group_Photo", "", "", "Carl", "Carl changed the group photo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const GroupUpdate u = GroupService::updateOf(c.type, "Carl", c.names, c.idxs);
    EXPECT_EQ(u.nicknames, c.nicknames);
    EXPECT_EQ(u.idxs, c.idxs);
    EXPECT_EQ(u.notice, c.notice);
    // The JSON library keeps an object's keys sorted, so the dumped text is fixed and can be
    // compared whole.
    EXPECT_EQ(u.content().dump(), R"({"at":0,"cmd":"groupUpdate","ct":{"idxs":")" + c.idxs + R"(","nicknames":")" +
                                      c.nicknames + R"(","type":")" + c.type + R"("},"path":"","url":""})");
  }
}

// The last comma goes wherever it stands, and the blank after it stays: "Ann, Bob, " becomes "Ann,
// Bob ", and a list without a comma at its end loses an inner one.
TEST(GroupTexts, OnlyTheLastCommaGoes) {
  struct Case {
    std::string in, out;
  } cases[] = {{"Friends,", "Friends"}, {"A, B, C", "A, B C"}, {"Trip", "Trip"}, {"", ""}, {"Ann, Bob, ", "Ann, Bob "}};
  for (const auto& c : cases) EXPECT_EQ(GroupService::withoutLastComma(c.in), c.out) << c.in;
}

// Empty parts, words and numbers too large for 32 bits are dropped without stopping the reading,
// and blanks around a number do no harm: " 3 " gives 3.
TEST(GroupTexts, MemberListIndexes) {
  struct Case {
    std::string in;
    std::vector<int32_t> out;
  } cases[] = {{"1234,5678", {1234, 5678}}, {"12", {12}}, {"", {}}, {"1,,x, 3 ,99999999999", {1, 3}}};
  for (const auto& c : cases) EXPECT_EQ(GroupService::indexesOf(c.in), c.out) << c.in;
}

}  // namespace
