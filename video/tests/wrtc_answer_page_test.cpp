// The answer page: its label and its buttons.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "video/wrtc_answer_page.h"

namespace {

// The page puts test in place of an empty number, and the string read back after viewWillAppear is
// that word too, while 1234 comes through unchanged.
TEST(WRTCAnswerPageTest, LabelShowsTheNumberOrTest) {
  struct Case {
    std::string idx;
    std::string shown;
  };
  const Case cases[] = {{"", "test"}, {"1234", "1234"}};
  for (const auto& c : cases) {
    WRTC_AnswerPage page;
    page.setIdxString(c.idx);
    page.viewWillAppear(false);
    ASSERT_TRUE(page.idxLabel());
    EXPECT_EQ(page.idxLabel()->text(), c.shown);
    EXPECT_EQ(page.idxString(), c.shown);  // "test" is kept
  }
}

TEST(WRTCAnswerPageTest, ButtonsOneAndZeroOnlyLog) {
  struct Case {
    int tag;
    const char* log;
  };
  const Case cases[] = {{0, "answer"}, {1, "something 2"}};
  for (const auto& c : cases) {
    WRTC_AnswerPage page;
    page.viewWillAppear(false);
    std::string log;
    // The capture starts after viewWillAppear, so anything the page logs while appearing cannot
    // satisfy the search below.
    platform::Log::setCaptureForTesting(&log);
    std::shared_ptr<ui::Button> button;
    // Buttons are found by tag among the view's direct subviews only; were two to share a tag, the
    // last would be pressed.
    for (const auto& v : page.view()->subviews()) {
      auto b = std::dynamic_pointer_cast<ui::Button>(v);
      if (b && b->tag() == c.tag) button = b;
    }
    ASSERT_TRUE(button) << c.tag;
    button->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    platform::Log::setCaptureForTesting(nullptr);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(page.idxLabel()->text(), "test");
  }
}

}  // namespace
