// Controls and simple views.
#include "ui/controls.h"

#include <algorithm>
#include <cstdio>

namespace ui {

// Implements target-action controls and a few plain display views. A tap or touch changes the
// control's state first and then runs the actions registered for the event, so an action reads the
// new value. Setters called from code change the value silently; handleTap, slideTo and tapSegment
// are the paths that send ValueChanged. Sending holds a reference to the control, because an
// action may release it. stateWords reports the state as short words, with subclasses adding
// theirs to the Control ones.
int Control::addTarget(ControlEvent event, Action action) {
  int token = nextToken_++;
  targets_.push_back({token, event, std::move(action)});
  return token;
}

// An unknown or already removed token does nothing.
void Control::removeTarget(int token) {
  std::erase_if(targets_, [token](const Target& t) { return t.token == token; });
}

void Control::sendActionsForControlEvents(ControlEvent event) {
  // A copy: an action may add or remove targets, or drop the last reference to the control.
  auto keep = shared_from_this();
  auto targets = targets_;
  // Changes made by an action count from the next event on: a target removed during this round
  // still runs, and one added waits.
  for (auto& t : targets)
    if (t.event == event && t.action) t.action(*this);
}

bool Control::hasTargets(ControlEvent event) const {
  return std::any_of(targets_.begin(), targets_.end(), [event](const Target& t) { return t.event == event; });
}

// The flags combine, so a selected control that is disabled reports both bits.
unsigned Control::state() const {
  unsigned s = ControlStateNormal;
  if (highlighted_) s |= ControlStateHighlighted;
  if (!enabled_) s |= ControlStateDisabled;
  if (selected_) s |= ControlStateSelected;
  return s;
}

std::vector<std::string> Control::stateWords() const {
  std::vector<std::string> w;
  if (!enabled_) w.push_back("disabled");
  if (selected_) w.push_back("selected");
  return w;
}

// A whole tap in one call: both events are sent without highlighting. If the view's own handling
// takes the tap, neither is sent.
bool Control::handleTap() {
  if (!enabled_) return false;
  if (View::handleTap()) return true;
  // Needed across both sends, since the first action may drop the last other reference.
  auto keep = shared_from_this();
  sendActionsForControlEvents(ControlEvent::TouchDown);
  sendActionsForControlEvents(ControlEvent::TouchUpInside);
  return true;
}

bool Control::touchDown() {
  if (!enabled_) return false;
  auto keep = shared_from_this();
  tracking_ = true;
  highlighted_ = true;
  sendActionsForControlEvents(ControlEvent::TouchDown);
  return true;
}

// Needs an earlier touchDown, and a second call returns false. It does not look at enabled_, so a
// control disabled during the touch still loses its highlight.
bool Control::touchUp(bool inside) {
  if (!tracking_) return false;
  auto keep = shared_from_this();
  tracking_ = false;
  highlighted_ = false;
  sendActionsForControlEvents(inside ? ControlEvent::TouchUpInside : ControlEvent::TouchUpOutside);
  return true;
}

Label::Label() { setUserInteractionEnabled(false); }
Label::Label(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView() { setUserInteractionEnabled(false); }
ImageView::ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }
// The base is initialised before image_, so the size is read before the picture is moved away.
ImageView::ImageView(Image image) : View(Rect(0, 0, image.size.width, image.size.height)), image_(std::move(image)) {
  setUserInteractionEnabled(false);
}

std::vector<std::string> ImageView::stateWords() const {
  // A highlighted view without a highlighted picture keeps showing the normal one.
  const Image& shown = highlighted_ && !highlightedImage_.empty() ? highlightedImage_ : image_;
  if (shown.empty()) return {};
  return {"image=" + shown.name};
}

Button::Button(ButtonType type) : type_(type) {}
Button::Button(Rect frame, ButtonType type) : Control(frame), type_(type) {}

template <typename T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& m, unsigned state) {
  if (auto it = m.find(state); it != m.end()) return it->second;
  // Combined states fall back to their single parts, then to normal.
  for (unsigned part : {ControlStateDisabled, ControlStateSelected, ControlStateHighlighted})
    if (state & part)
      if (auto it = m.find(part); it != m.end()) return it->second;
  if (auto it = m.find(ControlStateNormal); it != m.end()) return it->second;
  return std::nullopt;
}

// No title removes the entry, so the state falls back again; an empty string is stored and shows
// as a blank title.
void Button::setTitle(std::optional<std::string> title, unsigned state) {
  if (title) titles_[state] = std::move(*title);
  else titles_.erase(state);
}
std::optional<std::string> Button::titleForState(unsigned state) const { return lookup(titles_, state); }
void Button::setTitleColor(Color c, unsigned state) { titleColors_[state] = c; }
std::optional<Color> Button::titleColorForState(unsigned state) const { return lookup(titleColors_, state); }
// An empty picture is stored too and blocks the fallback to the normal one for this state.
void Button::setImage(Image image, unsigned state) { images_[state] = std::move(image); }
Image Button::imageForState(unsigned state) const { return lookup(images_, state).value_or(Image()); }
void Button::setBackgroundImage(Image image, unsigned state) { backgrounds_[state] = std::move(image); }
Image Button::backgroundImageForState(unsigned state) const { return lookup(backgrounds_, state).value_or(Image()); }
std::string Button::currentTitle() const { return titleForState(state()).value_or(""); }
Image Button::currentImage() const { return imageForState(state()); }
Image Button::currentBackgroundImage() const { return backgroundImageForState(state()); }

std::string Button::visibleText() const { return currentTitle(); }

std::vector<std::string> Button::stateWords() const {
  auto w = Control::stateWords();
  if (auto img = currentImage(); !img.empty()) w.push_back("image=" + img.name);
  return w;
}

void Switch::setOn(bool on, bool) { on_ = on; }

// Replaces the Control tap: ValueChanged is sent instead of the touch events.
bool Switch::handleTap() {
  if (!enabled()) return false;
  auto keep = shared_from_this();
  on_ = !on_;
  sendActionsForControlEvents(ControlEvent::ValueChanged);
  return true;
}

std::vector<std::string> Switch::stateWords() const {
  auto w = Control::stateWords();
  w.insert(w.begin(), on_ ? "on" : "off");
  return w;
}

// The inner max keeps the upper bound from falling below the lower one, which std::clamp requires:
// a range of 5 to 3 gives 5.
void Slider::setValue(float v, bool) { value_ = std::clamp(v, min_, std::max(min_, max_)); }

// A person's drag: sends ValueChanged even when clamping leaves the value as it was.
void Slider::slideTo(float v) {
  if (!enabled()) return;
  setValue(v);
  sendActionsForControlEvents(ControlEvent::ValueChanged);
}

std::vector<std::string> Slider::stateWords() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "value=%g", static_cast<double>(value_));
  auto w = Control::stateWords();
  w.insert(w.begin(), buf);
  return w;
}

SegmentedControl::SegmentedControl(std::vector<std::string> items)
    : titles_(std::move(items)), enabled_(titles_.size(), true) {}

void SegmentedControl::insertSegmentWithTitle(std::string title, int index, bool) {
  // Indexes out of range go to the nearest end: -1 inserts in front, 99 at the back.
  size_t at = std::clamp<long>(index, 0, static_cast<long>(titles_.size()));
  titles_.insert(titles_.begin() + static_cast<long>(at), std::move(title));
  enabled_.insert(enabled_.begin() + static_cast<long>(at), true);
  // Keeps the same segment selected: with segment 1 selected, inserting at 1 moves the selection
  // to 2.
  if (selected_ >= static_cast<int>(at)) ++selected_;
}

void SegmentedControl::removeAllSegments() {
  titles_.clear();
  enabled_.clear();
  selected_ = NoSegment;
}

void SegmentedControl::setTitleForSegmentAtIndex(std::string title, int index) {
  if (index >= 0 && index < numberOfSegments()) titles_[static_cast<size_t>(index)] = std::move(title);
}

std::string SegmentedControl::titleForSegmentAtIndex(int index) const {
  if (index < 0 || index >= numberOfSegments()) return {};
  return titles_[static_cast<size_t>(index)];
}

// An index out of range clears the selection. Disabled segments can be selected from here, though
// not by a tap.
void SegmentedControl::setSelectedSegmentIndex(int i) {
  selected_ = (i >= 0 && i < numberOfSegments()) ? i : NoSegment;
}

void SegmentedControl::setEnabledForSegmentAtIndex(bool enabled, int index) {
  if (index >= 0 && index < numberOfSegments()) enabled_[static_cast<size_t>(index)] = enabled;
}

bool SegmentedControl::isEnabledForSegmentAtIndex(int index) const {
  return index >= 0 && index < numberOfSegments() && enabled_[static_cast<size_t>(index)];
}

// Tapping the selected segment counts as handled but sends no event.
bool SegmentedControl::tapSegment(int i) {
  if (!enabled() || !isEnabledForSegmentAtIndex(i)) return false;
  bool changed = selected_ != i;
  selected_ = i;
  if (changed) sendActionsForControlEvents(ControlEvent::ValueChanged);
  return true;
}

// The selected title is bracketed, as in "A | [B] | C".
std::string SegmentedControl::visibleText() const {
  std::string s;
  for (size_t i = 0; i < titles_.size(); ++i) {
    if (i) s += " | ";
    s += static_cast<int>(i) == selected_ ? "[" + titles_[i] + "]" : titles_[i];
  }
  return s;
}

std::vector<std::string> SegmentedControl::stateWords() const { return Control::stateWords(); }

// Starts hidden, as nothing is animating yet.
ActivityIndicator::ActivityIndicator(ActivityIndicatorStyle style) : style_(style) {
  setUserInteractionEnabled(false);
  setHidden(true);
}

// With hidesWhenStopped off, starting and stopping leave visibility to the caller.
void ActivityIndicator::startAnimating() {
  animating_ = true;
  if (hidesWhenStopped_) setHidden(false);
}

void ActivityIndicator::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

// Turning this off does not show an indicator that is already hidden.
void ActivityIndicator::setHidesWhenStopped(bool v) {
  hidesWhenStopped_ = v;
  if (v && !animating_) setHidden(true);
}

std::vector<std::string> ActivityIndicator::stateWords() const {
  return {animating_ ? "spinning" : "stopped"};
}

// Limited to 0 through 1, so 1.5 is kept as 1.
void ProgressView::setProgress(float p, bool) { progress_ = std::clamp(p, 0.0f, 1.0f); }

std::vector<std::string> ProgressView::stateWords() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "progress=%g", static_cast<double>(progress_));
  return {buf};
}

}  // namespace ui
