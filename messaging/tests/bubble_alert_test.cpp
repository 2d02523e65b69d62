// The shared alert: one at a time (the replaced one hears kDismissed), its themes and fonts,
// the pictures in its texts, and the panel's geometry as data.
#include <gtest/gtest.h>

#include "messaging/bubble_data.h"
#include "messaging/bubble_page.h"
#include "platform/clock.h"
#include "platform/run_loop.h"
#include "store/dqmsg.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Takes the shared alert through its life: it is made, given texts and a style, shown, and then
// pressed or replaced. The tests read the alert's colours, drawing data and subviews instead of
// pixels. The clock, the main loop and the alert itself are shared by the process, so SetUp starts
// them afresh and TearDown puts them back. Time moves only when a test advances the loop by hand.
class SharedAlert : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::setCurrent(clock);
    platform::RunLoop::resetMainForTesting();
    installAlertPictures();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    // The alert is released while its window still stands; the clock is put back last, after the
    // loop that was reset under it.
    GRAlertView::ReleaseAlert();
    GRAlertView::setLabelSubstitution(nullptr);
    window.reset();
    platform::RunLoop::resetMainForTesting();
    platform::Clock::setCurrent(nullptr);
  }
  // Dismisses an alert that is still showing before it makes the next, so a test can call this
  // again and again. With an empty cancel title the alert has no buttons, because no other titles
  // are passed.
  std::shared_ptr<GRAlertView> showAlert(const std::string& message, int style, std::vector<int>* heard,
                                         std::string cancel = "OK") {
    GRAlertView::CheckLastAlertView();
    auto a = GRAlertView::SharedAlertView();
    // The handler keeps the bare pointer and is called again when the alert is replaced, so heard
    // must live until the alert has been pressed or dismissed. A null heard records nothing.
    a->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
        "Zuna3S", message, [heard](GRAlertView&, int i) { if (heard) heard->push_back(i); }, cancel, {});
    a->setStyle(style);
    a->show();
    return a;
  }
  // The subviews that stand in for hidden labels (put behind all others).
  static std::vector<ui::ViewPtr> standIns(GRAlertView& a) {
    std::vector<ui::ViewPtr> out;
    // A headline counts by its type alone, an image view only with tag 0, so image views that
    // carry another tag are left out.
    for (auto& v : a.subviews())
      if (dynamic_cast<DQHeadline*>(v.get()) || (dynamic_cast<ui::ImageView*>(v.get()) && v->tag() == 0)) out.push_back(v);
    return out;
  }
  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<ui::Window> window;
};

TEST_F(SharedAlert, ASecondAlertDismissesTheFirstWithKDismissed) {
  std::vector<int> first, second;
  auto a = showAlert("one", 1, &first);
  EXPECT_TRUE(a->IsShowing);
  auto b = showAlert("two", 3, &second);
  // The second alert is a new object, so the first can still be asked whether it is showing.
  EXPECT_NE(a, b);
  EXPECT_FALSE(a->showing());
  // kDismissed comes through the same handler as the button indexes, so a handler has to expect
  // both.
  EXPECT_EQ(first, std::vector<int>{GRAlertView::kDismissed});
  EXPECT_TRUE(second.empty());
  b->pressButton(0);
  EXPECT_EQ(second, std::vector<int>{0});
  // Nothing showing: nothing to dismiss.
  GRAlertView::CheckLastAlertView();
  // The pressed alert is no longer showing, so its handler hears nothing more and the 0 stays its
  // only entry.
  EXPECT_EQ(second.size(), 1u);
}

TEST_F(SharedAlert, ThemesColoursAndFonts) {
  struct Case {
    int style;
    ui::Color top, middle, line;
  };
  // Bottom has no field of its own because it must equal middle. The line has the colour of the
  // top in styles 1 to 3; in style 4 its green is 207 and the top's is 200.
  const Case cases[] = {
      {1, ui::Color::rgb255(224, 76, 76), ui::Color::rgb255(222, 67, 67), ui::Color::rgb255(224, 76, 76)},
      {2, ui::Color::rgb255(104, 187, 60), ui::Color::rgb255(97, 184, 50), ui::Color::rgb255(104, 187, 60)},
      {3, ui::Color::rgb255(235, 179, 89), ui::Color::rgb255(234, 175, 81), ui::Color::rgb255(235, 179, 89)},
      {4, ui::Color::rgb255(86, 200, 207), ui::Color::rgb255(78, 200, 205), ui::Color::rgb255(86, 207, 207)},
  };
  for (const auto& c : cases) {
    // Each round replaces the alert of the round before, so colours left over from one style would
    // show up in the next.
    auto a = showAlert("plain", c.style, nullptr);
    EXPECT_EQ(a->topColor, c.top) << c.style;
    EXPECT_EQ(a->middleColor, c.middle) << c.style;
    EXPECT_EQ(a->bottomColor, c.middle) << c.style;
    EXPECT_EQ(a->lineColor, c.line) << c.style;
    auto d = a->drawRect();
    ASSERT_TRUE(d) << c.style;
    ASSERT_EQ(d->stops.size(), 3u);
    EXPECT_EQ(d->stops[1], (std::pair<double, ui::Color>{0.57, c.middle}));
    EXPECT_EQ(d->stroke, ui::Color::rgb255(210, 210, 210));
    auto* label = dynamic_cast<ui::Label*>(a->subviews()[1].get());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->font().name, "HelveticaNeue-Bold");
    EXPECT_EQ(label->textColor(), ui::Color::white());
  }
  // Style 0 with nothing set keeps the platform's look.
  auto plain = showAlert("plain", 0, nullptr);
  EXPECT_FALSE(plain->drawRect());
  EXPECT_FALSE(plain->topColor);
  auto* label = dynamic_cast<ui::Label*>(plain->subviews()[1].get());
  EXPECT_EQ(label->font().name, "");
  // Set fonts and colours are used, also under style 0.
  plain->setFontNameFontColorFontShadowColor("Courier", ui::Color::black(), ui::Color::white());
  // The alert is already on the screen, so a layout pass is run before the same label is read
  // again.
  plain->layoutIfNeeded();
  EXPECT_EQ(label->font().name, "Courier");
  EXPECT_EQ(label->textColor(), ui::Color::black());
}

TEST_F(SharedAlert, PanelGeometry) {
  auto a = showAlert("with a button", 2, nullptr);
  auto d = a->drawRect();
  ASSERT_TRUE(d);
  // The alert is 280 by 160, which leaves a panel of 269 by 145.
  EXPECT_EQ(d->panel, ui::Rect(5.5, 5.5, 280 - 11, 160 - 15));
  // The centre lies at half the width, 280 / 2 = 140, and far above the alert, so only the lowest
  // part of a circle could reach the panel.
  EXPECT_EQ(d->glossCircleCentre, (ui::Point{140, -1065}));
  auto none = showAlert("no buttons", 2, nullptr, "");
  EXPECT_TRUE(none->buttonTitles().empty());
  // Without buttons the panel is 50 points lower in height: 160 − 15 − 50 = 95.
  EXPECT_EQ(none->drawRect()->panel, ui::Rect(5.5, 5.5, 280 - 11, 160 - 15 - 50));
  none->setAnimation(2);
  EXPECT_EQ(none->drawRect()->strokeWidth, 4);
  EXPECT_EQ(none->drawRect()->stroke, ui::Color::black());
  none->setAnimation(1);
  none->setImage("sm01.png");
  none->layoutIfNeeded();
  EXPECT_TRUE(none->stripesRunning());
  // The stripes move with the main loop, so advancing it by hand gives exactly 3 after 150 ms,
  // however slow the machine is.
  platform::RunLoop::main().advance(std::chrono::milliseconds(150));
  EXPECT_EQ(none->moveFactor, 3);
  ASSERT_TRUE(none->cornerImage());
  // The negative origin lets the picture stick out of the alert, 5 points to the left and 25
  // above.
  EXPECT_EQ(none->cornerImage()->frame(), ui::Rect(-5, -25, 64, 64));
}

TEST_F(SharedAlert, PicturesInItsTexts) {
  auto smiley = showAlert("well :-) done", 4, nullptr);
  auto subs = standIns(*smiley);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(smiley->subviews().front(), subs[0]) << "behind every other subview";
  auto* h = dynamic_cast<DQHeadline*>(subs[0].get());
  ASSERT_TRUE(h);
  ASSERT_EQ(h->markupText().images.size(), 1u);
  EXPECT_EQ(h->markupText().images[0].src, "sm01.png");
  EXPECT_TRUE(smiley->subviews()[2]->hidden()) << "the message label is hidden";
  EXPECT_FALSE(smiley->subviews()[1]->hidden()) << "the title stays";

  auto voice = showAlert("(Vm)12", 4, nullptr);
  subs = standIns(*voice);
  ASSERT_EQ(subs.size(), 1u);
  auto* vm = dynamic_cast<ui::ImageView*>(subs[0].get());
  ASSERT_TRUE(vm);
  EXPECT_EQ(vm->image().name, "sm67.png");
  EXPECT_EQ(vm->frame().height(), 80);
  EXPECT_EQ(vm->frame().y(), 45);
  // The test fixes the height at 80 but not the width, so the centring is worked out from the
  // width the view really has.
  EXPECT_DOUBLE_EQ(vm->frame().x(), (280 - vm->frame().width()) / 2);

  // A picture alert reads only a plain name in Documents; anything else shows the placeholder.
  GRAlertView::CheckLastAlertView();
  // Made by hand because showAlert has no place for setMsg, so the alert before it has to be
  // dismissed here as well.
  auto pic = GRAlertView::SharedAlertView();
  auto m = std::make_shared<DQMsg>();
  m->attachPath = "../../etc/passwd";
  // The text "(iMG)" says only that there is a picture; the file's name comes from the message,
  // which is therefore set before the alert is shown.
  pic->setMsg(m);
  pic->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles("Zuna3S", "(iMG)", nullptr, "OK", {});
  pic->setStyle(1);
  pic->show();
  subs = standIns(*pic);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(dynamic_cast<ui::ImageView*>(subs[0].get())->image().name, "missing.png");
  EXPECT_EQ(subs[0]->frame(), ui::Rect(90, 50, 100, 100));

  auto sticker = showAlert("(g.f017)", 4, nullptr);
  subs = standIns(*sticker);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0]->frame(), ui::Rect(100, 45, 100, 100));

  auto injected = showAlert("<img src='x' width='9999' height='9999'>", 4, nullptr);
  // The angle brackets are none of the codes that call for a picture, so the text stays in the
  // plain label and no picture of 9999 points appears.
  EXPECT_TRUE(standIns(*injected).empty()) << "no codes: the plain label stays";
}

}  // namespace
