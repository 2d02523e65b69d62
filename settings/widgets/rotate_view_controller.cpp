// The walkie-talkie host.
#include "settings/widgets/rotate_view_controller.h"

#include "store/preference.h"

namespace {
// Keeps a maker, an opener and one window as function-local statics, and builds the walkie-talkie
// pop-up and its host on them. openInSharedWindow puts a new host into the window; the host's
// viewDidLoad makes the pop-up and names itself as delegate. quit() comes back through closeWT,
// which drops the pop-up and hides the window. showInOverlay skips the shared window and hands a
// fresh one to its caller.
std::function<std::shared_ptr<DQWTView>(ui::Rect)>& theMaker() {
  static std::function<std::shared_ptr<DQWTView>(ui::Rect)> maker;
  return maker;
}
std::function<void(int32_t)>& theOpener() {
  static std::function<void(int32_t)> opener;
  return opener;
}
std::shared_ptr<ui::Window>& theWindow() {
  static std::shared_ptr<ui::Window> window;
  return window;
}
}  // namespace

DQWTView::DQWTView(ui::Rect frame) : ui::View(frame) { setAccessibilityIdentifier("DQWTView"); }

std::shared_ptr<DQWTView> DQWTView::make(ui::Rect frame) {
  if (const auto& maker = theMaker()) return maker(frame);
  return std::make_shared<DQWTView>(frame);
}

void DQWTView::setMaker(std::function<std::shared_ptr<DQWTView>(ui::Rect)> maker) { theMaker() = std::move(maker); }

void DQWTView::open(int32_t idx) {
  if (const auto& opener = theOpener()) opener(idx);
}

void DQWTView::setOpener(std::function<void(int32_t)> opener) { theOpener() = std::move(opener); }

// On a 375 x 667 screen this is (0, 367, 375, 300).
ui::Rect DQWTView::overlayFrame() {
  const ui::Rect screen = ui::Screen::main().bounds();
  return ui::Rect(0, screen.height() - 300, screen.width(), 300);
}

std::shared_ptr<ui::Window> DQWTView::showInOverlay(const std::shared_ptr<DQWTView>& popup, int32_t idx,
                                                    DQWTDelegate* host) {
  auto window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
  window->setBackgroundColor(ui::Color::black(0.18));
  // Delegate and index go in before show(), so an overriding show() already finds both.
  popup->setDelegate(host);
  popup->setCurrentUserIdx(idx);
  window->addSubview(popup);
  window->setHidden(false);
  window->makeKeyAndVisible();
  popup->show();
  return window;
}

void DQWTView::show() { shown_ = true; }

void DQWTView::quit() {
  // closeWT may release the host's reference to this pop-up; the extra one keeps the object alive
  // until quit() returns.
  auto keep = self();
  shown_ = false;
  if (delegate_) delegate_->closeWT();
}

std::vector<std::string> DQWTView::stateWords() const { return shown_ ? std::vector<std::string>{"shown"} : std::vector<std::string>{}; }

void RotateViewController::viewDidLoad() {
  const double w = view()->bounds().width();
  wt_ = DQWTView::make(ui::Rect(320, Preference::screenWidth() - 670, w, 420));
  wt_->setDelegate(this);
  view()->addSubview(wt_);
  wt_->show();
}

void RotateViewController::closeWT() {
  if (wt_) {
    // The delegate is a raw pointer, so it is cleared in case the pop-up outlives this host, as it
    // does inside quit().
    wt_->setDelegate(nullptr);
    wt_->removeFromSuperview();
    wt_.reset();
  }
  if (window_) window_->setHidden(true);
}

std::shared_ptr<RotateViewController> RotateViewController::openInSharedWindow() {
  auto& window = theWindow();
  if (!window) {
    window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
    window->setBackgroundColor(ui::Color::black(0.18));
  }
  auto host = std::make_shared<RotateViewController>();
  // The host gets a plain pointer; theWindow() stays the owner.
  host->setWindow(window.get());
  window->setRootViewController(host);
  window->setHidden(false);
  window->makeKeyAndVisible();
  return host;
}

std::shared_ptr<ui::Window> RotateViewController::sharedWindow() { return theWindow(); }

void RotateViewController::resetForTesting() { theWindow().reset(); }
