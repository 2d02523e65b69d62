// The message language as a receiver reads it: 210 layouts, row ids, group headers, codes,
// attachment servers and the check of user-entered texts.
#include "service/sms_language.h"

#include <gtest/gtest.h>

namespace {

using smslang::read210;

// Gives one text at a time to read210 and compares the sender, body, row id and kind it finds. No
// store or fixture is involved, so the cases do not depend on each other.
TEST(MessageLanguage, Reads210Layouts) {
  struct Case {
    const char* name;
    std::string text;
    // When false, the fields after it are not compared.
    bool readable;
    uint32_t sender;
    std::string body;
    uint32_t rowId;
    int kind;
  };
  // The payload starts with <Z>, so the first of the seven parts is empty:
  // "<Z>(iMG)<Z>2<Z><Z>n.jpg<Z>1020304<Z>" splits into an empty part, (iMG), 2, an empty part,
  // n.jpg, 1020304 and an empty part. Six parts are accepted only when there is no row id and the
  // last part is empty; otherwise the separators stay in the body and the kind is 0.
  const Case cases[] = {
      {"text with row id", "210/5/6553f100/<Z>hello/`1a", true, 5, "hello", 0x1a, 0},
      {"text without row id", "210/5/6553f100/<Z>hello", true, 5, "hello", 0, 0},
      {"text with slashes", "210/5/0/<Z>a/b/c/`ff", true, 5, "a/b/c", 0xff, 0},
      {"marker without hex stays text", "210/5/0/<Z>see /`here", true, 5, "see /`here", 0, 0},
      {"picture", "210/7/0/<Z>(iMG)<Z>2<Z><Z>n.jpg<Z>1020304<Z>/`1a", true, 7, "(iMG)", 0x1a, 2},
      {"voice memo", "210/7/0/<Z>(Vm)5<Z>1<Z>n.amr<Z><Z>1020304<Z>/`2", true, 7, "(Vm)5", 2, 1},
      // Not the exact 7-part layout, or an unlisted kind: the whole payload is plain text.
      {"six parts", "210/7/0/<Z>t<Z>2<Z><Z>n.jpg<Z>1020304/`3", true, 7,
       "t<Z>2<Z><Z>n.jpg<Z>1020304", 3, 0},
      {"unlisted kind", "210/7/0/<Z>t<Z>3<Z>a<Z>b<Z>c<Z>/`4", true, 7, "t<Z>3<Z>a<Z>b<Z>c<Z>", 4,
       0},
      {"kind not a number", "210/7/0/<Z>t<Z>x2<Z>a<Z>b<Z>c<Z>/`4", true, 7, "t<Z>x2<Z>a<Z>b<Z>c<Z>",
       4, 0},
      {"separator typed inside a text", "210/9/0/<Z>a<Z>b/`5", true, 9, "a<Z>b", 5, 0},
      // The announcements the application makes for itself carry no row id.
      {"announcement with its attachment server", "210/4/0/<Z>Welcome<Z>2<Z><Z>img_4_1.jpg<Z>7f000001<Z>",
       true, 4, "Welcome", 0, 2},
      {"announcement without it", "210/4/0/<Z>Welcome<Z>2<Z><Z>img_4_1.jpg<Z>", true, 4, "Welcome", 0, 2},
      {"announcement whose picture was not fetched", "210/4/0/<Z>Welcome<Z>0<Z><Z>img_4_1.jpg<Z>", true,
       4, "Welcome", 0, 0},
      {"announcement layout of an unlisted kind", "210/4/0/<Z>Welcome<Z>3<Z><Z>x<Z>", true, 4,
       "Welcome<Z>3<Z><Z>x<Z>", 0, 0},
      {"six parts ending in text", "210/7/0/<Z>t<Z>2<Z><Z>n.jpg<Z>x", true, 7, "t<Z>2<Z><Z>n.jpg<Z>x", 0, 0},
      {"no separator", "210/5/0/hello", false, 0, "", 0, 0},
      {"sender not hex", "210/zz/0/<Z>x", false, 0, "", 0, 0},
      {"empty", "", false, 0, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read210(c.text);
    // Has to stop the test on a mismatch, because the lines below read through m.
    ASSERT_EQ(m.has_value(), c.readable);
    if (!m) continue;
    EXPECT_EQ(m->sender, c.sender);
    EXPECT_EQ(m->text, c.body);
    EXPECT_EQ(m->rowId, c.rowId);
    EXPECT_EQ(m->kind, c.kind);
  }
}

// A text that does not begin with a digit gives 0, so 0 means that there is no code.
TEST(MessageLanguage, LeadingCodeOfServerTexts) {
  const std::pair<const char*, int> cases[] = {
      {"210/5/6/<Z>x", 210}, {"195", 195},   {"460", 460}, {"999", 999},
      {"110/1,2", 110},      {"180ok", 180},  // leading digits of a text without "/"
      {"abc/1", 0},          {"", 0},        {"/210", 0},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(smslang::leadingCode(text), code) << text;
}

// "`[12]\n" is six characters long, so the body starts at index 6. The refused headers lack a
// digit, the backquote or the newline, hold a letter, or hold a number too large for 32 bits.
TEST(MessageLanguage, GroupHeaders) {
  auto h = smslang::groupHeader("`[12]\nhello");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->groupId, 12);
  EXPECT_EQ(h->bodyStart, 6u);
  for (const char* bad :
       {"`[]\nx", "`[1a]\nx", "[12]\nx", "`[12]x", "`[1234567890123]\nx", "hello"}) {
    EXPECT_FALSE(smslang::groupHeader(bad)) << bad;
  }
}

// What counts is whether the reader would take the text for structure. "`[3]\n" does so only at
// the very start, and "/`" only with hexadecimal digits up to the end, so a lone backquote or a
// later "`[3]" may be typed.
TEST(MessageLanguage, UserTextCheckRefusesLanguageSeparators) {
  const std::pair<const char*, bool> cases[] = {
      {"hello", true},     {"a/b `quote`", true}, {"x<Z>y", false}, {"x<U>y", false},
      {"end /`1a", false}, {"`[3]\nhi", false},   {"a `[3]", true}, {"", true},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(smslang::userTextAllowed(text), ok) << text;
}

TEST(MessageLanguage, AttachmentServers) {
  struct Case {
    const char* part;
    const char* port;
    std::optional<std::string> server;
  };
  // A hexadecimal part is read as four octets, highest first: 1020304 is 01 02 03 04, giving
  // 1.2.3.4. Port 80 is left out of the result and any other port is added. Nine digits do not fit
  // four octets and are refused.
  const Case cases[] = {
      {"api.example:8080", "80", "api.example:8080"},  // the default host, unchanged
      {"1020304", "80", "1.2.3.4"},
      {"7f000001", "8080", "127.0.0.1:8080"},
      {"0", "8080", "10.0.0.9:8080"},  // 0.0.0.0: the own attachment server
      {"zz", "80", std::nullopt},
      {"", "80", std::nullopt},
      {"123456789", "80", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(smslang::attachmentServer(c.part, "api.example:8080", "10.0.0.9", c.port), c.server)
        << c.part;
  }
}

// Each listed kind has its own code for the time before the download, and downloadedKind leads
// back to the kind.
TEST(MessageLanguage, AttachmentCodesRoundTrip) {
  for (int kind : {1, 2, 4, 8, 16}) {
    EXPECT_TRUE(smslang::isListedKind(kind));
    EXPECT_EQ(smslang::downloadedKind(smslang::undownloadedCode(kind)), kind);
  }
  // An unlisted kind gets 0, the same value as no attachment.
  EXPECT_EQ(smslang::undownloadedCode(3), 0);
  // A value that is not such a code passes through unchanged.
  EXPECT_EQ(smslang::downloadedKind(7), 7);
  EXPECT_EQ(smslang::attachmentFolder(2), "mms");
  EXPECT_EQ(smslang::attachmentFolder(4), "vmemo");
  EXPECT_EQ(smslang::attachmentFolder(8), "ulfiles");
}

}  // namespace
