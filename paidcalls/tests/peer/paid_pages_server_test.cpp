// The paid-call pages against the development HTTP API: the dial pad's rate query, the call
// class report over TLS with the password, and plain HTTP refused for it.
#include <gtest/gtest.h>

#include "paidcalls/tests/peer/paid_server_fixture.h"
#include "paidcalls/mq_call_controller.h"
#include "paidcalls/paid_call_flow.h"
#include "paidcalls/rate_pages.h"
#include "service/tests/service_test_support.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

namespace {

using namespace std::chrono_literals;

class PaidPagesServerTest : public PaidServerTest {
 protected:
  std::shared_ptr<MQCallController> openPad() {
    auto pad = std::make_shared<MQCallController>();
    pad->setZunaCall(true);
    show(pad);
    return pad;
  }
};

TEST_F(PaidPagesServerTest, DialPadAsksTheServerForTheRate) {
  struct Case {
    std::string country;  // picked with rule B from the number
    int callClass;
    std::string label;    // empty: the previous text stays
  };
  // London fixed 0.006, a British mobile 0.01863 (shown as 0.019 with three decimals), business
  // class 0.00923; euros at 0.76934916 per dollar: 0.0046, 0.0143, 0.0071.
  const Case cases[] = {
      {"+44\u00a020\u00a07946\u00a00958", 0, "USD $0.006/min\nEUR €0.0046/min"},
      {"+44\u00a07700\u00a0900123", 0, "USD $0.019/min\nEUR €0.0143/min"},
      {"+44\u00a020\u00a07946\u00a00958", 2, "USD $0.009/min\nEUR €0.0071/min"},
      {"+53\u00a05\u00a0123\u00a04567", 0, ""},  // Cuba: no rate
  };
  std::string shown;
  auto pad = openPad();
  for (const Case& c : cases) {
    Preference::writeIntWithVal("ClassSelection", c.callClass);
    pad->getRealNumberByFullnumber(c.country);
    const size_t before = requestsTo("/onair/queryrate.php").size();
    ASSERT_TRUE(driver.tap("searchBtn")) << driver.lastError();
    ASSERT_TRUE(pumpUntil([&] { return !pad->searchBtn()->hidden(); }));
    platform::RunLoop::main().runPending();
    auto sent = requestsTo("/onair/queryrate.php");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().field("num"), pad->prefixNum() + pad->number());
    EXPECT_EQ(sent.back().field("callplan"), std::to_string(c.callClass));
    if (!c.label.empty()) shown = c.label;
    EXPECT_EQ(pad->rateLabel()->text(), shown) << c.country;
  }
}

TEST_F(PaidPagesServerTest, CallClassGoesOverTlsWithThePassword) {
  Preference::writeIntWithVal("ClassSelection", 2);
  auto& s = DQService::sharedService();
  s.updateClassInServer();
  ASSERT_TRUE(pumpUntil([&] { return s.repliesHandled() == s.requestsIssued(); }));
  auto sent = requestsTo("/onair/selectclass.php");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].scheme, "https");
  EXPECT_EQ(sent[0].formNames(), (std::vector<std::string>{"idx", "id", "password", "class"}));
  EXPECT_EQ(sent[0].field("class"), "2");

  // Plain HTTP with the password is refused; a wrong password changes nothing.
  struct Case {
    std::string url, password;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"http://" + server.httpHost() + "/onair/selectclass.php", "pw-demo-1", 403, ""},
      {"https://" + server.httpsHost() + "/onair/selectclass.php", "wrong", 200, "fail,password"},
      {"https://" + server.httpsHost() + "/onair/selectclass.php", "pw-demo-1", 200, "Done"},
  };
  for (const Case& c : cases) {
    bool done = false;
    long status = 0;
    std::string body;
    HttpTool::postParamsSuccessFailure(
        c.url, {{"idx", "1001"}, {"id", "demo"}, {"password", c.password}, {"class", "1"}},
        [&](const std::string& b) {
          status = 200;
          body = b;
          done = true;
        },
        [&](const HttpError& e) {
          status = e.status;
          done = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(status, c.status) << c.url;
    if (c.status == 200) {
      EXPECT_EQ(body, c.body);
    }
  }
}

}  // namespace
