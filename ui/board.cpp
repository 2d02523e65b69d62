// Board stacks and groups.
#include "ui/board.h"

#include "ui/window.h"

namespace ui {

// Keeps stacks of boards and shows the last one of a group. A group holds its stacks as child
// controllers with their views laid over each other in order, so the newest covers the rest, and
// appearance events go to that top stack.
BoardStack::BoardStack(ViewControllerPtr first) : NavigationController(std::move(first)) {
  setNavigationBarHidden(true);
}

BoardStackGroup::BoardStackGroup(BoardStackPtr first) {
  if (first) appendStack(std::move(first));
}

void BoardStackGroup::appendStack(BoardStackPtr stack) {
  if (!stack) return;
  bool shown = appearance() == Appearance::Appeared;
  // Read before the push below, after which topStack() would return the new stack.
  auto old = topStack();
  addChildViewController(stack);
  stacks_.push_back(stack);
  // Without a loaded view nothing is attached here; loadView() later adds the views of the stacks
  // gathered so far.
  if (auto v = viewIfLoaded()) {
    stack->view()->setFrame(v->bounds());
    v->addSubview(stack->view());
  }
  stack->didMoveToParentViewController(this);
  if (shown) {
    if (old) old->beginAppearanceTransition(false, false);
    stack->beginAppearanceTransition(true, false);
    if (old) old->endAppearanceTransition();
    stack->endAppearanceTransition();
  }
}

void BoardStackGroup::loadView() {
  auto v = std::make_shared<View>(Screen::main().bounds());
  setView(v);
  for (auto& s : stacks_) {
    s->view()->setFrame(v->bounds());
    v->addSubview(s->view());
  }
}

void BoardStackGroup::viewWillLayoutSubviews() {
  if (auto v = viewIfLoaded())
    for (auto& s : stacks_)
      if (auto sv = s->viewIfLoaded()) sv->setFrame(v->bounds());
}

std::vector<ViewController*> BoardStackGroup::appearanceChildren() const {
  if (auto t = topStack()) return {t.get()};
  return {};
}

}  // namespace ui
