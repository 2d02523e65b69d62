// The tablet shell's left pane.
#include "app/left_pane.h"

#include "app/app_delegate.h"
#include "app/app_delegate_settings.h"
#include "account/placeholders.h"
#include "contacts/placeholders.h"
#include "groups/placeholders.h"
#include "messaging/placeholders.h"
#include "paidcalls/placeholders.h"
#include "settings/navigation_controller.h"
#include "settings/placeholders.h"
#include "platform/paths.h"
#include "ui/navigation_controller.h"

namespace {
// Builds the tablet's left pane and turns taps on it into tab changes in the right pane. A toolbar
// tap slides the marker first, and the tab changes when that animation completes; a header tap
// prepares the album page and selects tab 4 at once. The right pane is held weakly, so each path
// checks that it still exists. Button tags run from 10 to 13, and subtracting 10 gives the tab
// index.
constexpr int kContactsTag = 10;
constexpr int kHeaderTag = 10001;
}  // namespace

LeftTabbarViewController::LeftTabbarViewController() {
  // Checked before the recent page is created, so nothing is set up on a device that is not a
  // tablet.
  if (!AppSettings::isTablet()) throw PadOnlyError();
  setViewControllers({std::make_shared<RecentPadViewController>()});
}

void LeftTabbarViewController::viewDidLoad() {
  ui::TabBarController::viewDidLoad();
  creatToolBar();
  drawNavagationBar();
}

void LeftTabbarViewController::creatToolBar() {
  auto v = view();
  // The toolbar's position comes from the view's height at load time: with a height of 768 it
  // starts at y 718.
  auto toolbar = std::make_shared<ui::View>(ui::Rect(0, v->bounds().height() - 50, 320, 50));
  contentScorllView = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, 320, 50));
  contentScorllView->setContentSize({640, 50});
  contentScorllView->setScrollEnabled(false);
  contentScorllView->setShowsHorizontalScrollIndicator(false);
  // Starts under the first button: x 20 matches that button's left edge, and y 48 plus height 2
  // ends at the toolbar's 50-point bottom.
  selectionView = std::make_shared<ui::View>(ui::Rect(20, 48, 50, 2));
  selectionView->setBackgroundColor(ui::Color::rgb(0.051, 0.557, 0.804));
  selectionView->setCornerRadius(2);
  contentScorllView->addSubview(selectionView);
  const char* titles[] = {"Contacts", "Conference", "Interphone", "Settings"};
  const char* icons[] = {"contacts_2x", "conference_2x", "zunacall_2x", "settings@2xx"};
  for (int i = 0; i < 4; ++i) {
    // Buttons sit 80 points apart, so i = 2 gives x 180 and tag 12. click() reuses both numbers,
    // the x for the marker and the tag for the tab index.
    auto b = std::make_shared<ui::Button>(ui::Rect(20 + 80 * i, 5, 55, 44), ui::ButtonType::System);
    b->setTag(10 + i);
    b->setTitle(titles[i]);
    b->titleLabel().setFont(ui::Font::systemFont(9));
    b->setContentVerticalAlignment(ui::ControlContentVerticalAlignment::Bottom);
    auto icon = std::make_shared<ui::ImageView>(ui::Image(icons[i], {32, 32}));
    icon->setFrame(ui::Rect(8, 0, 32, 32));
    b->addSubview(icon);
    // The handler holds the controller weakly, because the controller owns the scroll view that
    // owns the button; a strong capture would form a cycle and keep the pane alive.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    b->addTarget(ui::ControlEvent::TouchUpInside, [weak](ui::Control& sender) {
      if (auto self = std::static_pointer_cast<LeftTabbarViewController>(weak.lock()))
        self->click(static_cast<ui::Button&>(sender));
    });
    contentScorllView->addSubview(b);
  }
  toolbar->addSubview(contentScorllView);
  v->addSubview(toolbar);
}

void LeftTabbarViewController::drawNavagationBar() {
  auto header = std::make_shared<ui::View>(ui::Rect(0, 0, 108, 44));
  header->setTag(kHeaderTag);
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  header->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
    if (auto self = std::static_pointer_cast<LeftTabbarViewController>(weak.lock())) self->event(g);
  }));
  auto photo = std::make_shared<ui::ImageView>(
      ui::Image((platform::Paths::inbox() / "myPhoto.jpg").string(), {40, 40}));
  photo->setFrame(ui::Rect(0, 3, 40, 40));
  photo->setCornerRadius(20);
  photo->setClipsToBounds(true);
  header->addSubview(photo);
  nameLabel = std::make_shared<ui::Label>(ui::Rect(55, 6, 150, 30));
  nameLabel->setTextColor(ui::Color::white());
  nameLabel->setFont(ui::Font::boldSystemFont(16));
  nameLabel->setLineBreakMode(ui::LineBreakMode::TruncateTail);
  nameLabel->setText(AppSettings::readString("myNickname").value_or(""));
  header->addSubview(nameLabel);
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(header));
}

void LeftTabbarViewController::moveMarkerThenSelect(double x, int index) {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  ui::View::animate(
      0.25,
      [this, x] {
        ui::Rect f = selectionView->frame();
        f.origin.x = x;
        selectionView->setFrame(f);
      },
      [weak, index](bool) {
        // The pane may be gone by the time the animation ends, so it is locked again here, and the
        // right pane is looked up only now.
        auto self = std::static_pointer_cast<LeftTabbarViewController>(weak.lock());
        if (!self) return;
        if (auto r = self->right()) {
          // Pops to the root first, so that a page pushed over the tabs does not cover the newly
          // selected one.
          if (auto* nav = r->navigationController()) nav->popToRootViewController(false);
          r->setSelectedIndex(index);
        }
      });
}

void LeftTabbarViewController::click(ui::Button& sender) {
  auto* app = DQAppDelegate::shared();
  // During a call only the Contacts button responds; the other three taps are dropped before the
  // marker moves.
  if (app && app->iscalling && sender.tag() != kContactsTag) return;
  moveMarkerThenSelect(sender.frame().x(), sender.tag() - 10);
}

void LeftTabbarViewController::event(ui::GestureRecognizer& gesture) {
  auto r = right();
  if (!r) return;
  // The album page gets its tag, name and user index before tab 4 is selected, so it has them when
  // it is shown. No toolbar button stands for tab 4, so the marker stays put.
  if (auto album = r->albumPage()) {
    album->setButtonTag(gesture.view() ? gesture.view()->tag() : 0);
    album->setMyName(nameLabel ? nameLabel->text() : "");
    album->setCurrentUserIdx(AppSettings::readIntWithDefault("myIDX", 0));
  }
  if (auto* nav = r->navigationController()) nav->popToRootViewController(false);
  r->setSelectedIndex(4);
}

void LeftTabbarViewController::resetToContacts() {
  auto r = right();
  if (!r || r->selectedIndex() == 0) return;
  // 20 is the Contacts button's x, the same value click() would pass for tag 10.
  moveMarkerThenSelect(20, 0);
}

void LeftTabbarViewController::lockLeftView(bool lock) {
  // The cover is created on the first call, even an unlocking one, and afterwards only shown or
  // hidden.
  if (!leftLockView) {
    leftLockView = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 768));
    leftLockView->setBackgroundColor(ui::Color::darkGray());
    leftLockView->setAlpha(0.6);
    view()->addSubview(leftLockView);
  }
  leftLockView->setHidden(!lock);
}

void LeftTabbarViewController::goLeft() {
  if (!contentScorllView) return;
  ui::View::animate(0.25, [this] { contentScorllView->setContentOffset({0, 0}); });
}

void LeftTabbarViewController::refreshWhenNewMsgCome() {
  // Does nothing unless the selected page is the recent list.
  if (auto recent = std::dynamic_pointer_cast<RecentPadViewController>(selectedViewController()))
    recent->reloadRecent();
}
