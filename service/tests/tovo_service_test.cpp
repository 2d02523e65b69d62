// The JSON conversions of the server replies and the command texts.
#include "service/tovo_service.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Each row holds a text, a count n, a separator and the expected rest of the text after the nth
// separator, counted from the left. In cmd, five slashes pass 850, 1a, 2b, 3c and 4d, so n=5
// yields the whole JSON with its inner slash, while n=6 cuts inside it. Too few separators, or an
// empty one, give nullopt.
TEST(TovoService, SubstringAfterTheNthSeparator) {
  const std::string cmd = "850/1a/2b/3c/4d/{\"ct\":\"a/b\"}";
  struct Case {
    std::string text;
    int n;
    std::string sep;
    // An empty string means the text ended at the separator, as in "a/"; nullopt means no such
    // separator was reached.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {cmd, 5, "/", "{\"ct\":\"a/b\"}"},
      {cmd, 6, "/", "b\"}"},
      {"1/2/3/4/5/{}", 6, "/", std::nullopt},
      {cmd, 0, "/", cmd},
      {"a//b", 2, "/", "b"},
      {"a/", 1, "/", ""},
      {"a<Z>b<Z>c", 2, "<Z>", "c"},
      {"", 1, "/", std::nullopt},
      {"abc", 1, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TovoService::substringOfStringFromOccuranceOfVarriable(c.text, c.n, c.sep), c.want)
        << c.text << " n=" << c.n;
  }
}

TEST(TovoService, JsonRoundTripKeepsKeyOrderAndRejectsBadText) {
  nlohmann::ordered_json d;
  d["ct"] = "héllo \"q\"";
  d["url"] = "http://h/onair/mms/x.jpg";
  d["at"] = 2;
  d["cmd"] = "";
  d["path"] = "x.jpg";
  const std::string text = TovoService::convertDictionaryToString(d);
  // The keys go in out of alphabetical order, so a sorting JSON type would put "at" first and
  // break these checks.
  EXPECT_LT(text.find("\"ct\""), text.find("\"url\""));
  EXPECT_LT(text.find("\"url\""), text.find("\"at\""));
  EXPECT_LT(text.find("\"cmd\""), text.find("\"path\""));
  EXPECT_NE(text.find('\n'), std::string::npos);  // pretty-printed
  auto back = TovoService::jsonToDictionary(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, d);

  // Invalid UTF-8 inside a value does not throw; it is replaced.
  nlohmann::ordered_json bad;
  // The literal is split because "\xffb" would be read as one longer hex escape.
  bad["ct"] = std::string("a\xff" "b");
  EXPECT_NO_THROW(TovoService::convertDictionaryToString(bad));
  EXPECT_TRUE(TovoService::jsonToDictionary(TovoService::convertDictionaryToString(bad)).has_value());

  EXPECT_EQ(TovoService::jsonToDictionary("42"), nlohmann::ordered_json(42));  // fragments allowed
  for (std::string junk : {std::string(""), std::string("{\"a\":"), std::string("{\"a\":\"\xff\"}"),
                           std::string("{'a':1}"), std::string("[1,2,]"), std::string("{\"a\":1}x")}) {
    EXPECT_FALSE(TovoService::jsonToDictionary(junk).has_value()) << junk;
  }
  // Deep nesting neither crashes the parser nor the destructor.
  std::string deep(20000, '[');
  // Unclosed brackets are refused; the 20000 closing ones added next make the same depth valid.
  EXPECT_FALSE(TovoService::jsonToDictionary(deep).has_value());
  deep += std::string(20000, ']');
  EXPECT_TRUE(TovoService::jsonToDictionary(deep).has_value());
}

}  // namespace
