// The chat tool menu.
#include "messaging/tool_menu_view.h"

#include "platform/device.h"
#include "platform/log.h"
#include "store/users.h"
#include "ui/image_resources.h"
#include "ui/shared_alerts.h"

namespace {

constexpr const char* kMenuTag = "ToolMenuView";

// One state serves all menus. As a local static it is built at first use, so it is ready whenever
// setCallState() is called.
ToolMenuView::CallState& callState() {
  static ToolMenuView::CallState state;
  return state;
}

struct Item {
  const char* title;
  const char* icon;
  int code;
  bool duringCall;  // the code stays the same while a call screen exists
};
// Index i has the tag 4000 + i.
constexpr Item kItems[] = {
    {"Call", "TM_call", 12, false},         {"VideoCall", "TM_video", 14, false},
    {"Media", "TM_media", 2, true},         {"Location", "TM_location", 10, true},
    {"Voice", "TM_voice", 1, false},        {"File", "TM_file", 8, true},
    {"HomeGuard", "TM_security", 20, true}, {"Sensor", "TM_sensor", 22, true},
};
constexpr int kFirstTag = 4000;

}  // namespace

// Tells no menu about the change: shown buttons stay as they are until the next layoutButtons(),
// while taps read the new state at once.
void ToolMenuView::setCallState(CallState state) { callState() = std::move(state); }

// Lays the grid out at once and again on each guard notification. The observers capture this, so
// their registrations are kept in members and do not outlast the menu.
ToolMenuView::ToolMenuView(ui::Rect frame, std::shared_ptr<ZunaUser> user)
    : ui::View(frame), user_(std::move(user)), myframe_(frame) {
  isUsingPad = platform::Device::isTablet();
  setAccessibilityIdentifier("ToolMenuView");
  layoutButtons(myframe_, user_);
  auto& center = platform::NotificationCenter::defaultCenter();
  guard_ = platform::ScopedObserver(center, center.addObserver("IamyourGUARD", [this](const auto&) { IamyourGUARD(); }));
  notGuard_ = platform::ScopedObserver(center, center.addObserver("becameNotYourGUARD", [this](const auto& n) {
    // The object is the peer's record (a ZunaUser).
    auto* u = static_cast<const ZunaUser*>(n.object);
    // Compares addresses: only a notification carrying this very record changes the menu, not
    // another record with equal contents.
    if (user_ && u == user_.get()) becameNotYourGUARD(user_);
  }));
}

ToolMenuView::~ToolMenuView() = default;

// Builds the whole grid anew. Hidden items leave no gap, but each button keeps the tag of its
// place in kItems: during a call and without guard rights, Media, Voice and File fill columns 0 to
// 2 with tags 4002, 4004 and 4005. Without a user the menu stays empty.
void ToolMenuView::layoutButtons(ui::Rect frame, const std::shared_ptr<ZunaUser>& user) {
  setBackgroundColor(ui::Color{0.925, 0.941, 0.945, 1});
  for (auto& b : buttons_) b->removeFromSuperview();
  // Walks a copy, because removing a view changes the list of subviews.
  for (auto& v : std::vector<ui::ViewPtr>(subviews())) v->removeFromSuperview();
  buttons_.clear();
  titles_.clear();
  if (!user) return;
  const bool inCall = callState().inCall && callState().inCall();
  const bool person = user->groupId() < 1;
  const bool guard = user->r1() != 0;
  // Has the same order as kItems; an item added there needs its entry here and a higher bound in
  // the loop.
  const bool shown[] = {!inCall, !inCall && person, true, !inCall, true, true, guard, guard};
  const double W = frame.width(), H = frame.height();
  int k = 0;
  for (int i = 0; i < 8; ++i) {
    if (!shown[i]) continue;
    const int column = k % 4, row = k / 4;
    ++k;
    // A column is W/4 wide and holds a W/6 button with W/24 on either side: at W = 240 the buttons
    // are 40 wide and start at 10, 70, 130 and 190.
    ui::Rect r = isUsingPad ? ui::Rect(W / 24 + W / 4 * column, H / 12 + (W / 24 + H / 3) * row, W / 6, H / 3)
                            : ui::Rect(W / 24 + W / 4 * column, W / 24 + W / 4 * row, W / 6, W / 6);
    auto b = std::make_shared<ui::Button>(r);
    b->setImage(ui::ImageResources::named(kItems[i].icon));
    b->setBackgroundImage(ui::ImageResources::named("TM_bgs_p"), ui::ControlStateHighlighted);
    // On phones half of the W/6 side makes the button round.
    b->setCornerRadius(isUsingPad ? 20 : W / 12);
    b->setClipsToBounds(true);
    b->setBorderWidth(1);
    b->setTag(kFirstTag + i);
    b->setAccessibilityIdentifier(kItems[i].title);
    b->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control& c) { btnClick(c.tag()); });
    addSubview(b);
    auto label = std::make_shared<ui::Label>(
        ui::Rect(r.x(), r.maxY() + (isUsingPad ? 5 : 2), r.width(), isUsingPad ? 13 : 11));
    label->setText(ui::localizedText(kItems[i].title));
    label->setFont(ui::Font::systemFont(isUsingPad ? 13 : 11));
    label->setTextColor(ui::Color::lightGray());
    label->setTextAlignment(ui::TextAlignment::Center);
    addSubview(label);
    buttons_.push_back(b);
    titles_.emplace_back(kItems[i].title);
  }
}

void ToolMenuView::IamyourGUARD() { layoutButtons(myframe_, user_); }

void ToolMenuView::becameNotYourGUARD(const std::shared_ptr<ZunaUser>& user) { layoutButtons(myframe_, user); }

// An unknown tag gives 0. While a call screen exists, items not allowed during a call give 80
// instead of their own code: tag 4000 changes from 12 to 80, and tag 4005 stays 8.
int ToolMenuView::actionFor(int tag) {
  const int i = tag - kFirstTag;
  if (i < 0 || i >= 8) return 0;
  const bool screen = callState().callScreenExists && callState().callScreenExists();
  if (screen) ZLOGI(kMenuTag) << "现在不可以用 应该用alertView提示";
  return screen && !kItems[i].duringCall ? 80 : kItems[i].code;
}

// The code is worked out at the tap, not at layout, so a call screen opened in between counts. The
// delegate is not owned and has to be reset before it goes away.
void ToolMenuView::btnClick(int tag) {
  const int code = actionFor(tag);
  if (code != 0 && delegate) delegate->onAction(code);
}

std::vector<std::string> ToolMenuView::titles() const { return titles_; }

std::shared_ptr<ui::Button> ToolMenuView::button(int tag) const {
  for (const auto& b : buttons_)
    if (b->tag() == tag) return b;
  return nullptr;
}
