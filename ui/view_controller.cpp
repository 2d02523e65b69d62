// View controllers: loading, appearance callbacks, children and modal presentation.
#include "ui/view_controller.h"

#include "ui/main_thread.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/run_loop.h"
#include "ui/navigation_controller.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/window.h"

namespace ui {

namespace {
// Drives a controller from lazy view creation through paired begin/end appearance transitions, and
// keeps the parent/child and presenter/presented links consistent. Presenting and dismissing climb
// to the outermost parent, link or unlink the two controllers, move their views in and out of the
// window, and run the same transitions that containers use. Each begin needs a matching end,
// because the appearance state decides which callbacks run and stops repeats. Bar items feed their
// text and actions into buttons. Completions are posted to the main run loop, so they run after
// the presenting or dismissing call has unwound; an empty one is skipped.
void postCompletion(std::function<void()> completion) {
  if (completion) platform::RunLoop::main().post(std::move(completion));
}
}  // namespace

// ---- bar items

BarButtonItem::BarButtonItem(std::string title, Style style, Action action)
    : title_(std::move(title)), style_(style), action_(std::move(action)) {}
BarButtonItem::BarButtonItem(Image image, Style style, Action action)
    : image_(std::move(image)), style_(style), action_(std::move(action)) {}
BarButtonItem::BarButtonItem(SystemItem item, Action action) : systemItem_(item), action_(std::move(action)) {}
BarButtonItem::BarButtonItem(ViewPtr customView) : customView_(std::move(customView)) {}

std::string BarButtonItem::title() const {
  // An explicit title wins over the system word, and an item with neither gives an empty string.
  if (!title_.empty() || !systemItem_) return title_;
  switch (*systemItem_) {
    case SystemItem::Done: return "Done";
    case SystemItem::Cancel: return "Cancel";
    case SystemItem::Edit: return "Edit";
    case SystemItem::Save: return "Save";
    case SystemItem::Add: return "+";
    case SystemItem::Search: return "Search";
    case SystemItem::Refresh: return "Refresh";
    case SystemItem::Stop: return "Stop";
    case SystemItem::Camera: return "Camera";
    case SystemItem::Trash: return "Trash";
    case SystemItem::Compose: return "Compose";
    case SystemItem::Reply: return "Reply";
    case SystemItem::Action: return "Action";
    case SystemItem::Organize: return "Organize";
    case SystemItem::Bookmarks: return "Bookmarks";
    case SystemItem::Play: return "Play";
    case SystemItem::Pause: return "Pause";
    // Spaces have no text, so makeButton sets no title for them.
    case SystemItem::FlexibleSpace:
    case SystemItem::FixedSpace: return "";
  }
  return "";
}

bool BarButtonItem::trigger() {
  if (!enabled_ || !action_) return false;
  auto action = action_;  // the action may replace itself
  action(*this);
  return true;
}

// The button is a snapshot: title, image, enabled state and tag are copied once, so later changes
// to the item do not reach a button already made.
std::shared_ptr<Button> BarButtonItem::makeButton(const std::shared_ptr<BarButtonItem>& item) {
  auto b = std::make_shared<Button>(ButtonType::System);
  if (!item->title().empty()) b->setTitle(item->title());
  if (!item->image().empty()) b->setImage(item->image());
  b->setEnabled(item->enabled());
  b->setTag(item->tag());
  // A weak reference keeps the button from owning the item; a tap after the item is gone does
  // nothing.
  std::weak_ptr<BarButtonItem> weak = item;
  b->addTarget(ControlEvent::TouchUpInside, [weak](Control&) {
    if (auto i = weak.lock()) i->trigger();
  });
  return b;
}

// Replaces the whole left list, so a null item simply empties it. The change callback fires once,
// after the list is final.
void NavigationItem::setLeftBarButtonItem(BarButtonItemPtr item, bool) {
  left_.clear();
  if (item) left_.push_back(std::move(item));
  changed();
}

void NavigationItem::setRightBarButtonItem(BarButtonItemPtr item, bool) {
  right_.clear();
  if (item) right_.push_back(std::move(item));
  changed();
}

// ---- controller

ViewController::ViewController() = default;

// Children and a presented controller are shared and may outlive this one, so their raw back
// pointers are cleared here. The view's pointer is cleared only if it still names this controller.
ViewController::~ViewController() {
  for (auto& c : children_) c->parent_ = nullptr;
  if (presented_) presented_->presenting_ = nullptr;
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
}

// The loading_ flag stops recursion: a loadView that calls view() gets the current view_, possibly
// null, instead of loading again. viewDidLoad runs once view_ is set and the flag is down, so it
// can call view() freely.
ViewPtr ViewController::view() {
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    // Covers an override of loadView that returns without setting a view.
    if (!view_) setView(std::make_shared<View>(Screen::main().bounds()));
    loading_ = false;
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(ViewPtr v) {
  // The old view may have been handed to another controller meanwhile, so it is released only if
  // it still points here.
  if (view_ && view_->viewController() == this) view_->setViewController(nullptr);
  view_ = std::move(v);
  if (view_) view_->setViewController(this);
}

void ViewController::loadView() {
  auto v = std::make_shared<View>(Screen::main().bounds());
  setView(v);
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  // Callbacks may drop the last outside reference to this controller; the local one keeps it alive
  // until the function returns.
  auto keep = shared_from_this();
  lastAnimated_ = animated;
  if (appearing) {
    // Repeats are ignored, but a reversal is accepted: Appearing followed by begin(false) goes
    // straight to Disappearing, and viewDidAppear is never called for that attempt.
    if (appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing) return;
    loadViewIfNeeded();
    appearance_ = Appearance::Appearing;
    viewWillAppear(animated);
  } else {
    if (appearance_ == Appearance::Disappeared || appearance_ == Appearance::Disappearing) return;
    appearance_ = Appearance::Disappearing;
    viewWillDisappear(animated);
  }
  // Children follow their parent, so a parent's will callback runs before those of its children.
  for (auto* c : appearanceChildren()) c->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
  auto keep = shared_from_this();
  if (appearance_ == Appearance::Appearing) {
    appearance_ = Appearance::Appeared;
    if (view_) view_->setNeedsLayout();
    viewDidAppear(lastAnimated_);
  } else if (appearance_ == Appearance::Disappearing) {
    appearance_ = Appearance::Disappeared;
    viewDidDisappear(lastAnimated_);
  } else {
    // No transition is open, so neither this controller nor its children get a did callback.
    return;
  }
  for (auto* c : appearanceChildren()) c->endAppearanceTransition();
}

std::vector<ViewController*> ViewController::appearanceChildren() const {
  std::vector<ViewController*> out;
  for (auto& c : children_) out.push_back(c.get());
  return out;
}

std::string ViewController::kind() const { return shortTypeName(typeid(*this)); }

Window* ViewController::window() const { return view_ ? view_->window() : nullptr; }

void ViewController::setTitle(std::string t) {
  title_ = t;
  navigationItem_.setTitle(t);
  // Only an empty tab title is filled: setTitle("A") then setTitle("B") leaves the tab at "A"
  // while the navigation item shows "B".
  if (tabBarItem_.title().empty()) tabBarItem_.setTitle(std::move(t));
}

void ViewController::setTabBarItem(TabBarItem item) {
  tabBarItem_ = std::move(item);
  // The assignment also replaced the item's change callback, so the tab bar controller is told
  // directly.
  if (auto* tab = tabBarController()) tab->tabBarItemsChanged();
}

void ViewController::addChildViewController(ViewControllerPtr child) {
  if (!child || child.get() == this) return;
  if (child->parent_ == this) return;
  // A child has one parent at a time; leaving the old one sends it
  // didMoveToParentViewController(nullptr) before the new willMove call.
  if (child->parent_) child->removeFromParentViewController();
  child->willMoveToParentViewController(this);
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
  ViewController* p = parent_;
  if (!p) return;
  // Erasing from the parent's list may release the last owner, and members are still used below.
  auto keep = shared_from_this();
  auto& sibs = p->children_;
  sibs.erase(std::remove_if(sibs.begin(), sibs.end(), [this](auto& c) { return c.get() == this; }), sibs.end());
  parent_ = nullptr;
  didMoveToParentViewController(nullptr);
}

// The search starts at the parent, so a navigation controller asking for its own gets an enclosing
// one or null, not itself.
NavigationController* ViewController::navigationController() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* n = dynamic_cast<NavigationController*>(p)) return n;
  return nullptr;
}

TabBarController* ViewController::tabBarController() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* t = dynamic_cast<TabBarController*>(p)) return t;
  return nullptr;
}

SplitViewController* ViewController::splitViewController() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* s = dynamic_cast<SplitViewController*>(p)) return s;
  return nullptr;
}

// Read both when presenting and when dismissing, so the style must stay the same while the modal
// is up.
bool ViewController::coversPresenter() const {
  switch (presentationStyle_) {
    case ModalPresentationStyle::FullScreen:
    case ModalPresentationStyle::PageSheet:
    case ModalPresentationStyle::FormSheet:
    case ModalPresentationStyle::CurrentContext: return true;
    default: return false;
  }
}

void ViewController::present(ViewControllerPtr vc, bool animated, std::function<void()> completion) {
  UI_ASSERT_MAIN_THREAD();
  if (!vc) return;
  ViewController* presenter = this;
  while (presenter->parent_) presenter = presenter->parent_;
  // One presenter holds one modal. To stack another, present from the modal itself, whose own
  // outermost parent then becomes the presenter.
  if (presenter->presented_) {
    ZLOGW("ui") << "present " << vc->kind() << " on " << presenter->kind() << ", which already presents "
                << presenter->presented_->kind() << ": ignored";
    return;
  }
  if (vc->presenting_ || vc->parent_) {
    ZLOGE("ui") << "present " << vc->kind() << ": it is already shown elsewhere";
    return;
  }
  auto keepPresenter = presenter->shared_from_this();
  // The links are set before the view loads, so viewDidLoad can already read
  // presentingViewController().
  presenter->presented_ = vc;
  vc->presenting_ = presenter;
  vc->loadViewIfNeeded();
  Window* w = presenter->window();
  // With no window, the link is kept and the view loaded, but no appearance callbacks run; the
  // completion is still posted.
  if (w) {
    ViewPtr mv = vc->view();
    mv->setFrame(w->bounds());
    w->addSubview(mv);
    bool covers = vc->coversPresenter();
    bool presenterShown = presenter->appearance_ == Appearance::Appeared;
    vc->beingPresented_ = true;
    vc->beginAppearanceTransition(true, animated);
    // For a covering modal the order is: modal will appear, presenter will disappear, presenter's
    // view removed, modal did appear, presenter did disappear.
    if (covers && presenterShown) presenter->beginAppearanceTransition(false, animated);
    if (covers) {
      // The presenter's view leaves the screen until the modal goes, as on the platform.
      if (View* pv = presenter->view_.get(); pv && pv->superview()) {
        presenter->coveredSuperview_ = pv->superview();
        auto& sibs = pv->superview()->subviews();
        // Remembers the position among siblings so dismissal can restore the stacking order; for
        // subviews [A, pv, B] it is 1.
        presenter->coveredIndex_ = static_cast<size_t>(
            std::find_if(sibs.begin(), sibs.end(), [pv](auto& s) { return s.get() == pv; }) - sibs.begin());
        pv->removeFromSuperview();
      }
    }
    vc->endAppearanceTransition();
    if (covers && presenterShown) presenter->endAppearanceTransition();
    vc->beingPresented_ = false;
  }
  postCompletion(std::move(completion));
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
  UI_ASSERT_MAIN_THREAD();
  ViewController* top = this;
  while (top->parent_) top = top->parent_;
  // A controller that both presents and is presented dismisses the one above it first. If neither
  // holds, nothing happens and the completion is dropped.
  if (top->presented_) {
    top->dismissPresented(animated, std::move(completion));
  } else if (top->presenting_) {
    top->presenting_->dismissPresented(animated, std::move(completion));
  }
}

void ViewController::dismissPresented(bool animated, std::function<void()> completion) {
  if (!presented_) return;
  auto keepSelf = shared_from_this();
  ViewControllerPtr target = presented_;
  // Everything presented above the target goes with it, topmost first.
  std::vector<ViewControllerPtr> chain;
  // If this presents B and B presents C, the chain is [B, C] and the reverse loops handle C before
  // B. Its shared pointers keep both alive while the links are cut. A controller already covered
  // is Disappeared, so it gets no second round of callbacks.
  for (ViewControllerPtr c = target; c; c = c->presented_) chain.push_back(c);
  bool covers = target->coversPresenter();
  bool restore = covers && coveredSuperview_;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    (*it)->beingDismissed_ = true;
    (*it)->beginAppearanceTransition(false, animated);
  }
  if (restore) {
    // The view must be back in place before the next check, since window() is found through it.
    if (view_) coveredSuperview_->insertSubviewAtIndex(view_, coveredIndex_);
    coveredSuperview_ = nullptr;
    if (window() && window()->isVisibleOnScreen()) beginAppearanceTransition(true, animated);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (auto v = (*it)->viewIfLoaded()) v->removeFromSuperview();
    (*it)->endAppearanceTransition();
    (*it)->beingDismissed_ = false;
  }
  // Returns at once if the presenter began no transition above, as with a style that left it
  // visible.
  endAppearanceTransition();
  // Links are cut after the callbacks, so these can still read presentingViewController(); until
  // then a new present on this presenter is ignored.
  for (auto& c : chain) {
    if (c->presenting_) c->presenting_->presented_ = nullptr;
    c->presenting_ = nullptr;
  }
  postCompletion(std::move(completion));
}

}  // namespace ui
