// The eraser strip: three buttons in the middle sevenths of the strip, each reporting its width.
#include <gtest/gtest.h>

#include "messaging/xd_eraser_view.h"
#include "ui/driver.h"
#include "ui/window.h"

namespace {

TEST(XDEraserView, EachButtonSitsInItsSeventhAndReportsItsWidth) {
  auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 350, 667));
  auto strip = std::make_shared<XDEraserView>(ui::Rect(0, 617, 350, 50));
  window->addSubview(strip);
  window->makeKeyAndVisible();
  EXPECT_EQ(strip->backgroundColor(), ui::Color::rgb(1.0, 0.856, 0.514));
  std::vector<long> heard;
  ui::Driver driver;
  // No delegate yet: a tap does nothing.
  ASSERT_TRUE(driver.tap("eraser.xiaoyuan"));
  strip->setDelegate([&](long w) { heard.push_back(w); });
  struct Case {
    const char* id;
    ui::Rect frame;
    long width;
  } cases[] = {
      {"eraser.xiaoyuan", ui::Rect(100, 0, 50, 50), 5},
      {"eraser.zhongyuan", ui::Rect(150, 0, 50, 50), 25},
      {"eraser.dayuan", ui::Rect(200, 0, 50, 50), 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto b = driver.find(c.id);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->frame(), c.frame);
    ASSERT_TRUE(driver.tap(c.id));
    EXPECT_EQ(heard.back(), c.width);
  }
  EXPECT_EQ(heard.size(), 3u);
}

}  // namespace
