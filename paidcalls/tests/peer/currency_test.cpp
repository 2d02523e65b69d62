// The second currency: the built-in table, the exchange-rate refresh against the development
// HTTP API's stand-in, the euro throttle and the reply reader.
#include "paidcalls/dq_currency.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "store/preference.h"

namespace {

using namespace std::chrono_literals;
using devserver::OnAirServerProcess;

// Checks which currency and rate a user is shown, and when a fresh rate is asked for over HTTP. A
// getter answers at once from the built-in table or the stored rate and may start a request. The
// reply is stored in the preferences and serves later calls. Tests therefore call, wait on the run
// loop for the request or the stored value, then call again. Throttling follows the manual clock,
// while replies come from a real server process.
class CurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zuna-currency-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so after this call the string holds the path of
    // the directory it made.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    platform::Paths::setRootForTesting(root_);
    Preference::resetForTesting();
    platform::Clock::setCurrent(clock);
    auto config = std::make_shared<platform::Config>();
    // Points the rate requests at this test's own server process, whose address is known only at
    // run time.
    config->apply("exchange.rate.host = " + server.httpHost() + "\n");
    platform::Config::setCurrent(config);
    DQCurrency::sharedCurrency().resetForTesting();
  }
  void TearDown() override {
    // A request still on its way completes before the settings go.
    platform::RunLoop::main().runUntil([] { return !DQCurrency::sharedCurrency().euroRequestInFlight(); }, 20s);
    // The currency object is shared by the whole process, so its remembered code must not reach
    // the next test.
    DQCurrency::sharedCurrency().resetForTesting();
    platform::Config::setCurrent(nullptr);
    platform::Clock::setCurrent(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // The "to" codes of the exchange-rate requests the server received, in order.
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.path == "/currency") {
        // This check runs on each call, so also on each poll made by waitAsked.
        EXPECT_EQ(r.field("from"), "USD");
        out.push_back(r.field("to"));
      }
    }
    return out;
  }
  // Waits until the server has received |n| exchange-rate requests.
  bool waitAsked(size_t n) {
    return platform::RunLoop::main().runUntil([&] { return asked().size() >= n; }, 20s);
  }
  bool waitStored(const char* code, float value) {
    // The comparison is exact: the value given must be the same float that the reply's rate is
    // read as.
    return platform::RunLoop::main().runUntil([&] { return Preference::readFloat(code) == value; }, 20s);
  }

  OnAirServerProcess server{OnAirServerProcess::Options{.tls = false, .tlsSan = ""}};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::filesystem::path root_;
  DQCurrency& currency = DQCurrency::sharedCurrency();
};

TEST_F(CurrencyTest, DollarUsersGetOneAndTheEuroAsSecondCurrency) {
  Preference::writeStringWithVal("iso", "us");
  EXPECT_EQ(currency.getCurrencyCode(), "USD");
  EXPECT_EQ(currency.getCurrencySymbol(), "$");
  EXPECT_EQ(currency.getCurrencyFromUSD(), 1.0f);
  // The dollar's rate is fixed at 1, so no time of asking is recorded for it.
  EXPECT_FALSE(Preference::readDate("LastUpdateCurrency"));
  const SecondCurrency second = secondCurrencyOf(2.0f);
  EXPECT_EQ(second.code, "EUR");
  EXPECT_EQ(second.symbol, "€");
  // The built-in rate is used here because the reply has not been handled yet. The float is
  // widened before multiplying; the double literal 0.76934916 would be a slightly different
  // number.
  EXPECT_DOUBLE_EQ(second.amount, 2.0 * double(0.76934916f));
  // The euro request is the only one: the dollar asked for nothing.
  ASSERT_TRUE(waitAsked(1));
  // The server having received the request does not mean the reply has been stored, hence a second
  // wait.
  ASSERT_TRUE(waitStored("EUR", 0.92f));
  EXPECT_EQ(asked(), (std::vector<std::string>{"EUR"}));
  EXPECT_DOUBLE_EQ(secondCurrencyOf(2.0f).amount, 2.0 * double(0.92f));
}

TEST_F(CurrencyTest, ARateIsAskedForAtMostEveryTwelveHours) {
  Preference::writeStringWithVal("iso", "th");
  EXPECT_EQ(currency.getCurrencyCode(), "THB");
  EXPECT_EQ(currency.getCurrencySymbol(), "฿");
  EXPECT_FLOAT_EQ(currency.getCurrencyFromUSD(), 31.075202f);
  // Checked before the run loop has run again, so the recorded time is that of asking, not of the
  // answer.
  EXPECT_EQ(Preference::readDate("LastUpdateCurrency"), clock->now());
  ASSERT_TRUE(waitStored("THB", 32.5f));
  EXPECT_EQ(currency.getCurrencyFromUSD(), 32.5f);
  server.exchange({{"code", "THB"}, {"rate", 33.0}});
  // Twelve hours are 43200 s. At 43199 s no request may start, and at 43200 s one does; the two
  // entries in asked() below confirm that this call added none.
  clock->advance(43200s - 1s);
  EXPECT_EQ(currency.getCurrencyFromUSD(), 32.5f);
  clock->advance(1s);
  EXPECT_EQ(currency.getCurrencyFromUSD(), 32.5f);  // the answer serves the next call
  ASSERT_TRUE(waitStored("THB", 33.0f));
  EXPECT_EQ(currency.getCurrencyFromUSD(), 33.0f);
  EXPECT_EQ(asked(), (std::vector<std::string>{"THB", "THB"}));
  const SecondCurrency second = secondCurrencyOf(0.5f);
  EXPECT_EQ(second.code, "THB");
  EXPECT_EQ(second.symbol, "฿");
  // 0.5 × 33.0 = 16.5, using the stored rate and not the table's 31.075202.
  EXPECT_DOUBLE_EQ(second.amount, 16.5);
}

TEST_F(CurrencyTest, CountriesOutsideTheTableAndTheTableValues) {
  Preference::writeStringWithVal("iso", "xx");
  EXPECT_EQ(currency.getCurrencyCode(), "USD");
  EXPECT_EQ(currency.getCurrencySymbol(), "$");
  EXPECT_EQ(currency.getCurrencyFromUSD(), 1.0f);
  // Drops the remembered currency code; without this, the new country below would not be looked
  // at.
  currency.resetForTesting();
  Preference::writeStringWithVal("iso", "ye");
  server.exchange({{"code", "YER"}, {"status", 503}});
  EXPECT_EQ(currency.getCurrencyCode(), "YER");
  EXPECT_EQ(currency.getCurrencySymbol(), "$");
  EXPECT_FLOAT_EQ(currency.getCurrencyFromUSD(), 215.053763f);
  ASSERT_TRUE(waitAsked(1));
  EXPECT_EQ(asked(), (std::vector<std::string>{"YER"}));  // "xx" asked for nothing
  // The code is remembered for the life of the process.
  Preference::writeStringWithVal("iso", "gb");
  EXPECT_EQ(currency.getCurrencyCode(), "YER");
}

TEST_F(CurrencyTest, BadRepliesStoreNothing) {
  Preference::writeStringWithVal("iso", "th");
  server.exchange({{"code", "THB"}, {"body", R"({"to":"THB","rate": -3,"from":"USD"})"}});
  EXPECT_FLOAT_EQ(currency.getCurrencyFromUSD(), 31.075202f);
  ASSERT_TRUE(waitAsked(1));
  // Then a good one: the first left nothing behind.
  server.exchange({{"code", "THB"}, {"body", R"({"to":"THB","rate":5,"from":"USD"})"}});
  // The throttle counts from the time of asking, so a useless reply does not allow an earlier
  // retry; the clock has to pass the full twelve hours.
  clock->advance(43200s);
  // Called for the request it starts; the result is seen through the stored value below.
  currency.getCurrencyFromUSD();
  ASSERT_TRUE(waitStored("THB", 5.0f));
  EXPECT_EQ(asked().size(), 2u);
}

TEST_F(CurrencyTest, OneEuroRequestInFlightAndNoneWithinAMinuteOfAnUnansweredOne) {
  Preference::writeStringWithVal("iso", "us");
  server.exchange({{"code", "EUR"}, {"status", 500}});
  EXPECT_EQ(currency.getEuroCurrency(), 0.76934916f);
  EXPECT_TRUE(currency.euroRequestInFlight());
  EXPECT_EQ(currency.getEuroCurrency(), 0.76934916f);  // in flight: no second
  // Lets the failed request end first: the minute's pause is tested on its own, apart from the
  // in-flight rule.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !currency.euroRequestInFlight(); }, 20s));
  clock->advance(59s);
  EXPECT_EQ(currency.getEuroCurrency(), 0.76934916f);  // unanswered a minute ago: none
  EXPECT_FALSE(currency.euroRequestInFlight());
  // Now 59 + 1 = 60 s have passed since the unanswered request, and exactly 60 s is enough for a
  // new one.
  clock->advance(1s);
  server.exchange({{"code", "EUR"}, {"rate", 0.95}});
  EXPECT_EQ(currency.getEuroCurrency(), 0.76934916f);
  EXPECT_TRUE(currency.euroRequestInFlight());
  ASSERT_TRUE(waitStored("EUR", 0.95f));
  // The stored value and the end of the request are waited for separately, so the test does not
  // depend on which comes first.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !currency.euroRequestInFlight(); }, 20s));
  EXPECT_EQ(currency.getEuroCurrency(), 0.95f);
  // After an answered request the long limit applies instead of the minute: 43199 s later the
  // stored 0.95 is still served and nothing is asked.
  clock->advance(43200s - 1s);
  EXPECT_EQ(currency.getEuroCurrency(), 0.95f);
  EXPECT_FALSE(currency.euroRequestInFlight());
  EXPECT_EQ(asked(), (std::vector<std::string>{"EUR", "EUR"}));
}

TEST_F(CurrencyTest, WithoutAServiceNothingIsAsked) {
  platform::Config::setCurrent(std::make_shared<platform::Config>());  // no exchange-rate host
  Preference::writeStringWithVal("iso", "us");
  EXPECT_EQ(currency.getEuroCurrency(), 0.76934916f);
  EXPECT_FALSE(currency.euroRequestInFlight());
  Preference::writeStringWithVal("iso", "th");
  // Makes the change of country to "th" take effect.
  currency.resetForTesting();
  EXPECT_FLOAT_EQ(currency.getCurrencyFromUSD(), 31.075202f);
  // The time of asking is recorded even though there was no host to ask.
  EXPECT_TRUE(Preference::readDate("LastUpdateCurrency"));
  EXPECT_TRUE(asked().empty());
}

// The stand-in answers in the service's form, 404 for a code it does not know.
TEST_F(CurrencyTest, TheStandInAnswersKnownCodesOnly) {
  auto get = [&](const std::string& to) {
    std::optional<std::string> body;
    long status = 0;
    bool done = false;
    HttpTool::getParamsSuccessFailure(
        "http://" + server.httpHost() + "/currency", {{"from", "USD"}, {"to", to}},
        [&](const std::string& b) { body = b, status = 200, done = true; },
        [&](const HttpError& e) { status = e.status, done = true; });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, 20s));
    // On an HTTP error the body stays unset, and the pair carries the status with an empty text.
    return std::make_pair(status, body.value_or(""));
  };
  EXPECT_EQ(get("THB"), std::make_pair(200L, std::string(R"({"to":"THB","rate": 32.5,"from":"USD"})")));
  EXPECT_EQ(get("XYZ").first, 404);
  // Codes are matched with their case: "THB" is known, "thb" is not.
  EXPECT_EQ(get("thb").first, 404);
  // Setting a rate makes a code known that was answered with 404 just before.
  server.exchange({{"code", "XYZ"}, {"rate", 2}});
  EXPECT_EQ(DQCurrency::readReply(get("XYZ").second), 2.0f);
}

TEST(CurrencyReply, OnlyAWellFormedPositiveRateIsARate) {
  // A usable reply has three comma-separated parts with "rate" in the middle one; it need not be
  // valid JSON, as the third case shows. The upper limit lies between 9999999, which passes, and
  // 10000000, which does not. Both are below 2^24, so a float holds them exactly and the cases are
  // not blurred by rounding.
  const std::pair<const char*, std::optional<float>> cases[] = {
      {R"({"to":"THB","rate": 32.5,"from":"USD"})", 32.5f},
      {R"({"to":"THB","rate":5,"from":"USD"})", 5.0f},  // a middle field under 10 characters
      {R"(a, "rate" : 1.5 ,b)", 1.5f},
      {R"({"to":"X","rate": 9999999,"from":"USD"})", 9999999.0f},
      {R"({"to":"THB","rate": 32.5})", std::nullopt},                      // two parts
      {R"({"to":"THB","rate": 32.5,"from":"USD","x":1})", std::nullopt},   // four parts
      {R"({"to":"THB","value": 32.5,"from":"USD"})", std::nullopt},        // no "rate"
      {R"({"to":"THB","rate": 3:2,"from":"USD"})", std::nullopt},          // two colons
      {R"({"to":"THB","rate": -1,"from":"USD"})", std::nullopt},
      {R"({"to":"THB","rate": 0,"from":"USD"})", std::nullopt},
      {R"({"to":"THB","rate": nan,"from":"USD"})", std::nullopt},
      {R"({"to":"THB","rate": inf,"from":"USD"})", std::nullopt},
      {R"({"to":"THB","rate": 10000000,"from":"USD"})", std::nullopt},
      {R"({"to":"THB","rate": 1e300,"from":"USD"})", std::nullopt},
      {R"({"to":"THB","rate": abc,"from":"USD"})", std::nullopt},
      {R"({"to":"THB","rate":,"from":"USD"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(DQCurrency::readReply(reply), want) << reply;
}

}  // namespace
