// The base view: geometry, hierarchy, layout passes, taps and immediate animations.
#include "ui/view.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

#include "platform/run_loop.h"
#include "ui/animation.h"
#include "ui/gesture.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace ui {

namespace {

// Calls |fn| on each view of |subviews| as the list stands now, even when |fn| changes it, until
// |fn| returns false (then false). The list is copied on the stack when it is short, as most are.
template <class Fn>
bool eachSubviewOfCopy(const std::vector<ViewPtr>& subviews, Fn&& fn) {
  // Short lists need no heap allocation. Either way the copy holds shared pointers, so a view that
  // |fn| detaches stays alive until the loop ends.
  constexpr size_t kOnStack = 8;
  const size_t n = subviews.size();
  // A view without subviews counts as "no refusal"; endEditing on a leaf relies on this to return
  // true.
  if (n == 0) return true;
  if (n > kOnStack) {
    for (auto& v : std::vector<ViewPtr>(subviews))
      if (!fn(v)) return false;
    return true;
  }
  std::array<ViewPtr, kOnStack> copy;
  std::copy(subviews.begin(), subviews.end(), copy.begin());
  for (size_t i = 0; i < n; ++i)
    if (!fn(copy[i])) return false;
  return true;
}

}  // namespace

std::string shortTypeName(const std::type_info& t) {
  // Dumps ask for every view's name: each type is demangled once (kept by the address of its
  // type information, which may at worst be kept twice). Each thread first looks in its own
  // copy, without the lock.
  thread_local std::unordered_map<const std::type_info*, std::string> seen;
  if (auto it = seen.find(&t); it != seen.end()) return it->second;
  static std::mutex mu;
  static std::unordered_map<const std::type_info*, std::string> names;
  {
    // The lock covers only the lookup and is released before demangling. Two threads may therefore
    // demangle the same type at once; the later emplace finds the key taken and changes nothing.
    std::lock_guard<std::mutex> lock(mu);
    if (auto it = names.find(&t); it != names.end()) return seen.emplace(&t, it->second).first->second;
  }
  int status = 0;
  char* raw = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  // When demangling fails, the raw type name is used. __cxa_demangle allocates its result with
  // malloc, hence the free below, which accepts null too.
  std::string name = (status == 0 && raw) ? raw : t.name();
  std::free(raw);
  if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
  std::lock_guard<std::mutex> lock(mu);
  names.emplace(&t, name);
  seen.emplace(&t, name);
  return name;
}

View::View() = default;

View::View(Rect frame) : frame_(frame), bounds_(0, 0, frame.width(), frame.height()) {}

// Subviews and recognisers are shared and may outlive this view, so their plain back pointers are
// cleared here; otherwise they would dangle.
View::~View() {
  for (auto& v : subviews_) v->superview_ = nullptr;
  for (auto& g : gestures_) g->view_ = nullptr;
}

// Only a change of size marks the view for layout; a plain move does not. The bounds' origin is
// left alone, so the scroll offset survives a resize.
void View::setFrame(Rect frame) {
  if (frame.size != frame_.size) {
    bounds_.size = frame.size;
    needsLayout_ = true;
  }
  frame_ = frame;
}

void View::setBounds(Rect bounds) {
  if (bounds.size != bounds_.size) {
    // Resizing through the bounds keeps the centre in place. A frame at x 10 with width 100 that
    // shrinks to width 60 moves to x 10 + (100 - 60) / 2 = 30, and its centre stays at 60.
    frame_.origin.x += (frame_.width() - bounds.width()) / 2;
    frame_.origin.y += (frame_.height() - bounds.height()) / 2;
    frame_.size = bounds.size;
    needsLayout_ = true;
  }
  bounds_ = bounds;
}

void View::setCenter(Point c) {
  frame_.origin = {c.x - frame_.width() / 2, c.y - frame_.height() / 2};
}

// Climbs the superviews, adding each one's frame origin and subtracting its bounds origin (its
// scroll offset). A view at y 20 in a parent at y 5 scrolled by 30 comes out at 20 + 5 - 30 = -5.
// A window returns its own frame unchanged.
Rect View::frameInWindow() const {
  Rect r = frame_;
  for (const View* p = superview_; p && !dynamic_cast<const Window*>(this); p = p->superview_) {
    r.origin.x += p->frame_.x() - p->bounds_.x();
    r.origin.y += p->frame_.y() - p->bounds_.y();
    if (dynamic_cast<const Window*>(p)) {
      // The window's own origin is on the screen, not in the window.
      r.origin.x -= p->frame_.x();
      r.origin.y -= p->frame_.y();
      break;
    }
  }
  return r;
}

void View::setHidden(bool hidden) { hidden_ = hidden; }

namespace {
int64_t mainLoopNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             platform::RunLoop::main().clock().monotonic().time_since_epoch())
      .count();
}
}  // namespace

double View::Motion::fraction() const {
  if (!moving()) return 1;
  // Elapsed nanoseconds become seconds before the division: 250,000,000 ns into a 0.5 s motion
  // gives 0.5. The clamp holds the end value when the clock has passed the end but the timer has
  // not yet run.
  return std::clamp(double(mainLoopNs() - startNs) / 1e9 / seconds, 0.0, 1.0);
}

// Callers first set the end value through setTransform or setAlpha, whose stop() halts the
// previous motion and raises the serial read here. With a duration of 0 the motion thus stays
// stopped, and the end value shows at once.
void View::startMotion(View& v, Motion View::*motion, const char* kind, double duration,
                       std::function<void(bool)> completion) {
  Motion& m = v.*motion;
  const int serial = m.serial;
  if (duration > 0) {
    m.startNs = mainLoopNs();
    m.seconds = duration;
  }
  // The callback holds the view weakly, so a running animation does not keep it alive.
  // |completion| is called even when the view is gone or a newer change has replaced this motion.
  Animations::runTimed(kind, &v, duration, 0,
                       [weak = v.weak_from_this(), motion, serial, c = std::move(completion)] {
                         auto view = weak.lock();
                         // Without the serial check, the timer of an earlier animation would cut
                         // short a later one on the same view.
                         if (view && ((*view).*motion).serial == serial) ((*view).*motion).seconds = 0;
                         if (c) c(true);
                       });
}

void View::setTransform(Transform t) {
  transform_ = t;
  transformMotion_.stop();
}

View::Transform View::presentationTransform() const {
  if (!transformMotion_.moving()) return transform_;
  const double f = transformMotion_.fraction();
  // Rotation is interpolated as a plain number, not along the shortest arc: going from 0 to 2π
  // shows a full turn.
  auto step = [f](double a, double b) { return a + (b - a) * f; };
  return {step(transformFrom_.scale, transform_.scale), step(transformFrom_.rotation, transform_.rotation)};
}

double View::presentationAlpha() const {
  if (!alphaMotion_.moving()) return alpha_;
  return alphaFrom_ + (alpha_ - alphaFrom_) * alphaMotion_.fraction();
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> g) {
  if (!g) return;
  // A recogniser belongs to one view at a time. Removal from the old view clears view_, so it has
  // to come before the new owner is set. Adding it again to the same view makes no second entry.
  if (g->view_ && g->view_ != this) g->view_->removeGestureRecognizer(g.get());
  g->view_ = this;
  if (std::find(gestures_.begin(), gestures_.end(), g) == gestures_.end()) gestures_.push_back(std::move(g));
}

void View::removeGestureRecognizer(GestureRecognizer* g) {
  auto it = std::find_if(gestures_.begin(), gestures_.end(), [g](auto& p) { return p.get() == g; });
  if (it == gestures_.end()) return;
  (*it)->view_ = nullptr;
  gestures_.erase(it);
}

void View::addSubview(ViewPtr v) { insertSubviewAtIndex(std::move(v), SIZE_MAX); }

void View::insertSubviewAtIndex(ViewPtr v, size_t index) {
  // isDescendantOfView counts a view as its own descendant, so self is turned away here before the
  // assert can fire.
  if (!v || v.get() == this) return;
  assert(!isDescendantOfView(v.get()) && "adding an ancestor as a subview");
  // Where asserts are compiled out, the call is ignored instead. A cycle in the hierarchy would
  // make the walks up the superviews endless.
  if (isDescendantOfView(v.get())) return;
  // Taken before |v| is detached, to tell below whether the move changes its window.
  Window* oldWindow = v->window();
  // Moving within the same parent sends no willRemoveSubview. |index| then refers to the list with
  // |v| already taken out.
  if (v->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), v);
    subviews_.erase(it);
  } else if (v->superview_) {
    v->superview_->willRemoveSubview(v.get());
    auto& sibs = v->superview_->subviews_;
    sibs.erase(std::find(sibs.begin(), sibs.end(), v));
  }
  v->superview_ = this;
  View* raw = v.get();
  // An index past the end is clamped to the end, which is how addSubview's SIZE_MAX puts the view
  // frontmost.
  subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), std::move(v));
  raw->didMoveToSuperview();
  // A move between two parents in the same window sends no window notification.
  if (raw->window() != oldWindow) raw->moveToWindowNotify();
  needsLayout_ = true;
}

void View::insertSubviewBelowSubview(ViewPtr v, View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [sibling](auto& p) { return p.get() == sibling; });
  // An unknown sibling puts |v| at the very back; insertSubviewAboveSubview puts it frontmost
  // instead.
  size_t index = it == subviews_.end() ? 0 : static_cast<size_t>(it - subviews_.begin());
  if (v && v->superview_ == this) {
    auto own = std::find(subviews_.begin(), subviews_.end(), v);
    // Insertion first removes |v|, shifting later siblings down by one. In [A, B, C], putting A
    // below C finds index 2 and lowers it to 1, which gives [B, A, C].
    if (static_cast<size_t>(own - subviews_.begin()) < index) --index;
  }
  insertSubviewAtIndex(std::move(v), index);
}

void View::insertSubviewAboveSubview(ViewPtr v, View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [sibling](auto& p) { return p.get() == sibling; });
  size_t index = it == subviews_.end() ? SIZE_MAX : static_cast<size_t>(it - subviews_.begin()) + 1;
  if (v && v->superview_ == this && index != SIZE_MAX) {
    auto own = std::find(subviews_.begin(), subviews_.end(), v);
    // The same shift as for insertion below: in [A, B, C], putting A above B starts from index 2,
    // becomes 1 and gives [B, A, C].
    if (static_cast<size_t>(own - subviews_.begin()) < index) --index;
  }
  insertSubviewAtIndex(std::move(v), index);
}

void View::removeFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  // Editing ends while the view is still attached, so overrides can still reach the superview and
  // window.
  if (isFirstResponder()) resignFirstResponder();
  endEditing(true);
  Window* oldWindow = window();
  parent->willRemoveSubview(this);
  ViewPtr keep = shared_from_this();  // alive until the notifications are done
  auto& sibs = parent->subviews_;
  sibs.erase(std::find(sibs.begin(), sibs.end(), keep));
  superview_ = nullptr;
  parent->needsLayout_ = true;
  didMoveToSuperview();
  if (oldWindow) moveToWindowNotify();
}

void View::moveToWindowNotify() {
  didMoveToWindow();
  eachSubviewOfCopy(subviews_, [](const ViewPtr& v) {
    v->moveToWindowNotify();
    return true;
  });
}

void View::bringSubviewToFront(View* v) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [v](auto& p) { return p.get() == v; });
  if (it == subviews_.end()) return;
  // The extra reference keeps the view alive while it is out of the list. Reordering sends no
  // notifications and does not mark the layout.
  ViewPtr keep = *it;
  subviews_.erase(it);
  subviews_.push_back(std::move(keep));
}

void View::sendSubviewToBack(View* v) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [v](auto& p) { return p.get() == v; });
  if (it == subviews_.end()) return;
  ViewPtr keep = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), std::move(keep));
}

ViewPtr View::viewWithTag(int tag) {
  // Tags start at 0, so a search for 0 returns this view itself unless it was given another tag.
  // shared_from_this needs the view to be owned by a shared_ptr.
  if (tag_ == tag) return shared_from_this();
  for (auto& v : subviews_)
    if (auto found = v->viewWithTag(tag)) return found;
  return nullptr;
}

bool View::isDescendantOfView(const View* v) const {
  for (const View* p = this; p; p = p->superview_)
    if (p == v) return true;
  return false;
}

Window* View::window() const {
  const View* top = this;
  while (top->superview_) top = top->superview_;
  return const_cast<Window*>(dynamic_cast<const Window*>(top));
}

void View::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared before the layout runs, so a setNeedsLayout made during it stays set for the next
    // pass.
    needsLayout_ = false;
    if (controller_) controller_->viewWillLayoutSubviews();
    layoutSubviews();
    if (controller_) controller_->viewDidLayoutSubviews();
  }
  // Subviews are visited even when this view was not marked, since marking a view does not mark
  // its ancestors. Going parent first lets subviews resized by layoutSubviews be laid out in the
  // same pass.
  eachSubviewOfCopy(subviews_, [](const ViewPtr& v) {
    v->layoutIfNeeded();
    return true;
  });
}

bool View::endEditing(bool force) {
  // The responder is asked to resign either way; |force| only turns a refusal into true. Without
  // it, the first refusal among the subviews stops the search.
  if (isFirstResponder()) return resignFirstResponder() || force;
  return eachSubviewOfCopy(subviews_, [force](const ViewPtr& v) { return v->endEditing(force); });
}

std::string View::kind() const { return shortTypeName(typeid(*this)); }

bool View::handleTap() {
  for (auto& g : gestures_) {
    auto* tap = dynamic_cast<TapGestureRecognizer*>(g.get());
    // The tap is placed at the centre of the view, in its own size, not in the superview's
    // coordinates.
    if (tap && tap->enabled()) return tap->simulateTap({frame_.width() / 2, frame_.height() / 2});
  }
  return false;
}

bool View::isVisibleOnScreen() const {
  const View* p = this;
  for (; p; p = p->superview_) {
    // Each alpha is tested alone, not multiplied along the chain. It is the end value, so a view
    // fading to 0 counts as invisible from the start of the fade.
    if (p->hidden_ || p->alpha_ <= 0.01) return false;
    if (!p->superview_) break;
  }
  return p && dynamic_cast<const Window*>(p) != nullptr;
}

void View::animate(double duration, const std::function<void()>& animations, std::function<void(bool)> completion) {
  animate(duration, 0, animations, std::move(completion));
}

void View::animate(double duration, double delay, const std::function<void()>& animations,
                   std::function<void(bool)> completion) {
  Animations::recordImmediate("animate", nullptr, duration, delay);
  if (animations) animations();
  if (completion) platform::RunLoop::main().post([c = std::move(completion)] { c(true); });
}

void View::animateTimed(double duration, const std::function<void()>& animations,
                        std::function<void(bool)> completion) {
  if (animations) animations();
  Animations::runTimed("timed", nullptr, duration, 0, [c = std::move(completion)] {
    if (c) c(true);
  });
}

void View::animateTransform(View& v, Transform to, double duration, std::function<void(bool)> completion) {
  // Read before setTransform, which stops the running motion. A scale going from 1 to 2 and
  // interrupted halfway continues from 1.5 without a jump.
  const Transform from = v.presentationTransform();
  v.setTransform(to);
  v.transformFrom_ = from;
  startMotion(v, &View::transformMotion_, "transform", duration, std::move(completion));
}

void View::animateAlpha(View& v, double from, double to, double duration, std::function<void(bool)> completion) {
  // setAlpha comes first because it stops any earlier fade and raises the serial that startMotion
  // records.
  v.setAlpha(to);
  v.alphaFrom_ = from;
  startMotion(v, &View::alphaMotion_, "fade", duration, std::move(completion));
}

void View::transition(View& v, double duration, std::function<void(bool)> completion) {
  Animations::recordImmediate("transition", &v, duration, 0);
  if (completion) platform::RunLoop::main().post([c = std::move(completion)] { c(true); });
}

const char* viewTransitionName(ViewTransition t) {
  switch (t) {
    case ViewTransition::None: return "";
    case ViewTransition::FlipFromBottom: return "flip-from-bottom";
    case ViewTransition::FlipFromTop: return "flip-from-top";
    case ViewTransition::FlipFromLeft: return "flip-from-left";
    case ViewTransition::FlipFromRight: return "flip-from-right";
    case ViewTransition::CrossDissolve: return "cross-dissolve";
  }
  return "";
}

void View::transition(View& v, double duration, ViewTransition kind, std::function<void(bool)> completion) {
  v.runningTransition_ = kind;
  // Numbers this transition so that its timer can recognise it. If a second starts while the first
  // runs, the first timer holds 1, finds 2 and leaves the newer kind showing.
  const int serial = ++v.transitionsStarted_;
  const std::string name = kind == ViewTransition::None ? "transition" : viewTransitionName(kind);
  Animations::runTimed(name, &v, duration, 0, [weak = v.weak_from_this(), serial, c = std::move(completion)] {
    auto view = weak.lock();
    // A later transition on the same view ends on its own time.
    if (view && view->transitionsStarted_ == serial) view->runningTransition_ = ViewTransition::None;
    if (c) c(true);
  });
}

}  // namespace ui
