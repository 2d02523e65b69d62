// The user search's shared steps: the keyword rule, the user-list reply, the photo tokens and
// the rows with photos.
#include <gtest/gtest.h>

#include "contacts/mq_possible_friends_page.h"
#include "contacts/user_search.h"
#include "http/reply_readers.h"

namespace {

class FixedSettings : public ReplySettings {
 public:
  int32_t myIDX() override { return 1001; }
  void writeSipAccount(const std::string&, const std::vector<std::string>&) override {}
};

TEST(UserSearchKeyword, PlainAsciiNeedsFiveCharactersAnythingElseOne) {
  struct Case {
    const char* keyword;
    int minimum;
    bool sent;
  } cases[] = {
      {"abcd", 5, false},
      {"abcde", 5, true},
      {"", 5, false},
      {"\xE5\xBC\xA0", 1, true},          // one Han character: 3 bytes, 1 unit
      {"ab\xE4\xB8\xAD", 1, true},        // "ab中": 5 bytes, 3 units
      {"\xF0\x9F\x98\x80", 1, true},      // one emoji: 4 bytes, 2 units
      {"zunademo2", 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(user_search::minimumKeywordLength(c.keyword), c.minimum);
    EXPECT_EQ(user_search::keywordLongEnough(c.keyword), c.sent);
  }
  EXPECT_NE(user_search::keywordTooShortText(5).find('5'), std::string::npos);
}

TEST(UserSearchReply, TheListDropsMyselfAndNumbersOutOfRangeAndABrokenReplyIsEmpty) {
  FixedSettings settings;
  ReplySettings::setShared(&settings);
  struct Case {
    std::string reply;
    std::vector<int32_t> idxs;
    std::vector<std::string> nicknames;
  } cases[] = {
      {"<fs><f idx=\"51\" id=\"ann\" nn=\"Ann+Lee\" jf=\"2\"/><f idx=\"1001\" id=\"me\" nn=\"Me\"/>"
       "<f idx=\"0\" id=\"z\" nn=\"Z\"/><f idx=\"5000000\" id=\"y\" nn=\"Y\"/><f idx=\"4999999\" id=\"x\" "
       "nn=\"%E5%BC%A0\"/></fs>",
       {51, 4999999},
       {"Ann Lee", "\xE5\xBC\xA0"}},
      // An unescaped "&" in a value is read as itself.
      {"<fs><f idx=\"51\" id=\"a&b\" nn=\"x\"/></fs>", {51}, {"x"}},
      {"fail", {}, {}},
      // Users read before the reply breaks off count for nothing.
      {"<fs><f idx=\"51\" id=\"ann\" nn=\"Ann\"/><f idx=\"52\" id=\"bo\" nn=\"Bo\"/><f idx=\"53\"", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto users = user_search::readUserList(c.reply);
    std::vector<int32_t> idxs;
    std::vector<std::string> nicknames;
    for (const auto& u : users) {
      idxs.push_back(u->idx());
      nicknames.push_back(u->nickname());
    }
    EXPECT_EQ(idxs, c.idxs);
    EXPECT_EQ(nicknames, c.nicknames);
  }
  // Ten thousand elements read whole.
  std::string big = "<fs>";
  for (int i = 1; i <= 10000; ++i) big += "<f idx=\"" + std::to_string(i) + "\" id=\"u\" nn=\"n\"/>";
  EXPECT_EQ(user_search::readUserList(big + "</fs>").size(), 9999u);  // less myself (1001)
  ReplySettings::setShared(nullptr);
}

ZunaUserList usersOf(std::vector<int32_t> idxs) {
  ZunaUserList out;
  for (int32_t i : idxs) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(i);
    out.push_back(u);
  }
  return out;
}

TEST(UserSearchPhotos, TokensBelongToTheUsersInOrderAndOnlyAsFarAsTheyGo) {
  EXPECT_EQ(user_search::photoIdxField(usersOf({51, 255, 4999999})), "33 ff 4c4b3f ");
  EXPECT_EQ(user_search::photoIdxField({}), "");
  struct Case {
    const char* reply;
    std::vector<int32_t> withPhotos;
  } cases[] = {
      {"1+0+a", {51, 53}},
      {"Done=1+0+a", {51, 53}},  // the leading "Done=" of the server's form is dropped
      {"2", {51}},               // fewer tokens than users: only the first are checked
      {"0+1+1+1+1", {52, 53}},   // extra tokens are ignored
      {"zz+1g+", {52}},          // "zz" reads 0, "1g" reads its leading 1, "" reads 0
      {"", {}},
      {"Done=", {}},
      {"+++", {}},
  };
  const auto users = usersOf({51, 52, 53});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(user_search::usersWithPhotos(users, user_search::photoTokens(c.reply)), c.withPhotos);
  }
  EXPECT_EQ(user_search::photoTokens(std::string(50000, '+')).size(), user_search::kMaxPhotoTokens);
}

}  // namespace

namespace {

TEST(PossibleFriendsPosition, MicroDegreesLeaveRoundedToATenthOfADegree) {
  struct Case {
    int64_t in, out;
  } cases[] = {
      {0, 0},           {49999, 0},           {50000, 100000},         {-49999, 0},
      {-50000, -100000}, {48856613, 48900000}, {-2352222, -2400000},    {179999999, 180000000},
  };
  for (const auto& c : cases) EXPECT_EQ(MQPossibleFriendsPage::roundedPosition(c.in), c.out) << c.in;
}

}  // namespace
