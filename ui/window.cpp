// Windows and the main screen.
#include "ui/window.h"

#include "ui/main_thread.h"

#include <algorithm>

#include "ui/application.h"

namespace ui {

namespace {
// Grows by one for each window made and never goes back, so a later window gets a higher order_
// even after earlier ones are gone.
uint64_t nextWindowOrder = 0;
}

Screen& Screen::main() {
  static Screen screen;
  return screen;
}

Window::Window(Rect frame) : View(frame), order_(nextWindowOrder++) {
  UI_ASSERT_MAIN_THREAD();
  // The qualified call sets the flag alone; the key window handling in Window's own setHidden has
  // nothing to do yet.
  View::setHidden(true);
  Application::shared().addWindow(this);
}

Window::~Window() { Application::shared().removeWindow(this); }

std::vector<ViewController*> Window::controllerStack() const {
  std::vector<ViewController*> out;
  for (ViewController* c = root_.get(); c; c = c->presentedViewController().get()) out.push_back(c);
  return out;
}

void Window::setRootViewController(ViewControllerPtr vc) {
  if (vc == root_) return;
  auto old = root_;
  bool shown = !hidden();
  // Calls nest as old begins, new begins, old ends, new ends, so both controllers are in
  // transition while the views are swapped.
  if (old && shown) old->beginAppearanceTransition(false, false);
  if (old) {
    // Has to run before root_ changes, because controllerStack walks from root_ and the old
    // presented controllers would no longer be found.
    for (ViewController* c : controllerStack())
      if (auto v = c->viewIfLoaded(); v && v->superview() == this) v->removeFromSuperview();
  }
  root_ = vc;
  if (vc) {
    ViewPtr v = vc->view();
    v->setFrame(bounds());
    // Index 0 keeps the root view beneath the window's other subviews.
    insertSubviewAtIndex(v, 0);
    if (shown) vc->beginAppearanceTransition(true, false);
  }
  if (old && shown) old->endAppearanceTransition();
  if (vc && shown) vc->endAppearanceTransition();
}

void Window::makeKeyAndVisible() {
  setHidden(false);
  makeKeyWindow();
}

void Window::makeKeyWindow() { Application::shared().setKeyWindow(this); }

bool Window::isKeyWindow() const { return Application::shared().keyWindow() == this; }

void Window::setWindowLevel(double level) { level_ = level; }

void Window::setHidden(bool hidden) {
  if (hidden == this->hidden()) return;
  View::setHidden(hidden);
  auto stack = controllerStack();
  for (ViewController* c : stack) c->beginAppearanceTransition(!hidden, false);
  for (ViewController* c : stack) c->endAppearanceTransition();
  // The last visible window in the application's list becomes key, or none does when all are
  // hidden.
  if (hidden && isKeyWindow()) {
    Window* next = nullptr;
    for (Window* w : Application::shared().windows())
      if (w != this && !w->hidden()) next = w;
    Application::shared().setKeyWindow(next);
  }
}

void Window::layoutSubviews() {
  // Presented controllers' views keep their frames here.
  for (ViewController* c : controllerStack())
    if (auto v = c->viewIfLoaded(); v && v->superview() == this && c == root_.get()) v->setFrame(bounds());
}

}  // namespace ui
