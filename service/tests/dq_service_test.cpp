// The service's push request form.
#include "service/dq_service.h"

#include <gtest/gtest.h>

namespace {

TEST(WireService, PushRequestPostsItsFourFieldsInOrder) {
  const HttpParams want = {{"idx", "1002"}, {"sender", "1001"}, {"cmd", "200"}, {"msg", "a b/&c"}};
  EXPECT_EQ(DQService::appPushParams(1002, 1001, 200, "a b/&c"), want);
}

}  // namespace
