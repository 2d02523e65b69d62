// The screen dump as a terminal shows it: text from data cannot carry control characters.
#include <gtest/gtest.h>

#include "ui/controls.h"
#include "ui/tests/ui_test_support.h"

using ui_test::UiTest;

TEST_F(UiTest, DumpWritesControlCharactersAsCodePoints) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"\x1b[2Jhi", "\"\\u{1b}[2Jhi\""},          // ESC: a screen clear
      {"ring\a", "\"ring\\u{7}\""},              // BEL
      {"over\rwrite", "\"over\\u{d}write\""},    // CR
      {"tab\there", "\"tab\\u{9}here\""},
      {"del\x7f", "\"del\\u{7f}\""},
      {"c1 \xc2\x9b" "31m", "\"c1 \\u{9b}31m\""},  // CSI in UTF-8
      {"two\nlines", "\"two\\nlines\""},
      {"caf\xc3\xa9 \xc2\xa0 \xe4\xbd\xa0", "\"caf\xc3\xa9 \xc2\xa0 \xe4\xbd\xa0\""},  // printable stays
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
  };
  auto page = make("Page");
  window->setRootViewController(page);
  window->makeKeyAndVisible();
  auto label = std::make_shared<ui::Label>(ui::Rect(0, 0, 100, 20));
  page->view()->addSubview(label);
  for (const auto& c : cases) {
    label->setText(c.text);
    std::string screen = driver.dump();
    EXPECT_NE(screen.find("Label " + c.shown + "\n"), std::string::npos) << c.shown << "\n" << screen;
    EXPECT_EQ(screen.find('\x1b'), std::string::npos);
  }
  page->setTitle("T\x1bitle");
  EXPECT_NE(driver.dump().find("\"T\\u{1b}itle\""), std::string::npos) << driver.dump();
}
