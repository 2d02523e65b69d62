// The development HTTP API's side of calls to telephone numbers, as the SIP server's gateway route
// asks it: the whole minutes a caller's credit buys, the refusals, and the talk time charged per
// started minute once per call.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "devserver/http/onair_server_process.h"

namespace {

// The Call-ID as the SIP server sends it: in hexadecimal.
std::string hexOf(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

class GatewayChargeTest : public ::testing::Test {
 protected:
  std::string minutes(const std::string& caller, const std::string& number, const std::string& callId) {
    return server.paidControl("/_dev/gateway/minutes?caller=" + caller + "&number=" + number + "&callid=" + hexOf(callId));
  }
  std::string talk(const std::string& callId, int seconds) {
    return server.paidControl("/_dev/gateway/talk", "callid=" + hexOf(callId) + "&seconds=" + std::to_string(seconds));
  }
  std::string creditOf(int idx) {
    return nlohmann::json::parse(server.paidControl("/_dev/credit")).value(std::to_string(idx), std::string());
  }
  void setCredit(int idx, const std::string& credit) {
    server.paidControl("/_dev/credit", nlohmann::json({{"idx", idx}, {"credit", credit}}).dump());
  }

  devserver::OnAirServerProcess server;
};

TEST_F(GatewayChargeTest, MinutesTheCreditBuysAndTheRefusals) {
  struct Case {
    std::string credit, caller, number, answer;
  };
  // London fixed lines cost 0.006 a minute in the standard class, British mobiles 0.01863.
  const Case cases[] = {
      {"5.00", "**1001", "442079460958", "minutes=833"},   // 5 / 0.006 = 833.3
      {"0.012", "**1001", "442079460958", "minutes=2"},    // exactly two minutes
      {"0.0119", "**1001", "442079460958", "minutes=1"},
      {"0.005", "**1001", "442079460958", "minutes=0"},    // under one minute: 402 at the SIP server
      {"0", "**1001", "442079460958", "minutes=0"},
      {"-1", "**1001", "442079460958", "minutes=0"},
      {"1.00", "**1001", "447700900123", "minutes=53"},    // mobile: 1 / 0.01863 = 53.7
      {"5.00", "1001", "442079460958", "nocaller"},        // not a paid-call name
      {"5.00", "**", "442079460958", "nocaller"},
      {"5.00", "**1001", "99999999", "norate"},           // no country has "+999"
      {"5.00", "**1001", "44207", "norate"},              // too short for a number
      {"5.00", "**1001", "44207946095812345", "norate"},  // 17 digits
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credit + " " + c.caller + " " + c.number);
    setCredit(1001, c.credit);
    EXPECT_EQ(minutes(c.caller, c.number, "call-" + std::to_string(++n)), c.answer);
  }
  // A busy number is refused before the credit counts.
  setCredit(1001, "5.00");
  server.paidControl("/_dev/gateway", R"({"busy": ["+442079460958"]})");
  EXPECT_EQ(minutes("**1001", "442079460958", "busy-call"), "busy");
  EXPECT_EQ(minutes("**1001", "442079460959", "free-call"), "minutes=833");
}

TEST_F(GatewayChargeTest, TalkTimeIsChargedPerStartedMinuteOncePerCall) {
  struct Case {
    int seconds;
    std::string charged;
  };
  // 0.006 a minute; a credit of 0.03 buys five minutes, the most a call can be charged.
  const Case cases[] = {{0, "0.000"}, {1, "0.006"}, {59, "0.006"}, {60, "0.006"}, {61, "0.012"},
                        {299, "0.030"}, {300, "0.030"}, {400, "0.030"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    setCredit(1001, "0.03");
    const std::string call = "a\"b\\c@host " + std::to_string(++n);  // any Call-ID text
    ASSERT_EQ(minutes("**1001", "442079460958", call), "minutes=5");
    EXPECT_EQ(talk(call, c.seconds), "charged=" + c.charged);
    // Reported again (a repeated BYE, a retried report): the same answer, no second charge.
    EXPECT_EQ(talk(call, c.seconds + 60), "charged=" + c.charged);
    const double left = 0.03 - std::stod(c.charged);
    char want[32];
    std::snprintf(want, sizeof want, "%.5f", left);
    EXPECT_EQ(creditOf(1001), want);
  }
  // Each call is listed with its talk time and charge.
  const auto calls = nlohmann::json::parse(server.paidControl("/_dev/calls"));
  ASSERT_EQ(calls.size(), std::size(cases));
  EXPECT_EQ(calls[4]["number"], "+442079460958");
  EXPECT_EQ(calls[4]["seconds"], 61);
  EXPECT_EQ(calls[4]["charged"], "0.012");
}

// A development setting shortens the minute (so the cut-off at the end of the bought minutes can
// be watched): the SIP server is told its length, and the talk is charged per started minute of
// that length. Values that are no whole number of seconds from 1 to 60 are ignored.
TEST_F(GatewayChargeTest, AShorterMinuteIsNamedToTheSipServerAndCharged) {
  auto minuteIs = [&](const std::string& setting) {
    return nlohmann::json::parse(server.paidControl("/_dev/gateway", setting))["minute"].get<int>();
  };
  EXPECT_EQ(minuteIs("{}"), 60);
  for (const char* ignored : {R"({"minute": 0})", R"({"minute": 61})", R"({"minute": "5"})", R"({"minute": true})",
                              R"({"minute": 2.5})"}) {
    EXPECT_EQ(minuteIs(ignored), 60) << ignored;
  }
  ASSERT_EQ(minuteIs(R"({"minute": 2})"), 2);
  struct Case {
    int seconds;
    std::string charged;
  };
  // 0.006 a minute of 2 s; 0.018 buys three of them (6 s), the most a call can be charged.
  const Case cases[] = {{1, "0.006"}, {2, "0.006"}, {3, "0.012"}, {6, "0.018"}, {7, "0.018"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    setCredit(1001, "0.018");
    const std::string call = "short-" + std::to_string(++n);
    ASSERT_EQ(minutes("**1001", "442079460958", call), "minutes=3;minute=2");
    EXPECT_EQ(talk(call, c.seconds), "charged=" + c.charged);
  }
  // Back to 60 s: the answer is the plain one again.
  ASSERT_EQ(minuteIs(R"({"minute": 60})"), 60);
  setCredit(1001, "0.018");
  EXPECT_EQ(minutes("**1001", "442079460958", "long"), "minutes=3");
}

TEST_F(GatewayChargeTest, RefusedAndUnknownCallsAreNeverCharged) {
  setCredit(1001, "0.005");
  ASSERT_EQ(minutes("**1001", "442079460958", "refused"), "minutes=0");
  EXPECT_THROW(talk("refused", 30), std::runtime_error);
  EXPECT_THROW(talk("never-asked", 30), std::runtime_error);
  EXPECT_EQ(creditOf(1001), "0.00500");
}

}  // namespace
