// Controls and simple views: labels, buttons, images, switches, sliders, segments, spinners, bars.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/view.h"

namespace ui {

// Declares the controls and simple views that screens are built from. Those that take input derive
// from Control, which keeps a list of targets and tells them of an event through
// sendActionsForControlEvents; the others derive straight from View and hold what they show. Most
// setters just store a value. The visibleText and stateWords overrides turn that stored state into
// words, which the test driver searches and dumps. Slider and SegmentedControl keep the setters
// meant for code apart from the calls that stand for a person's act, and only the latter are meant
// to send ValueChanged.
enum class ControlEvent {
  TouchDown,
  TouchUpInside,
  ValueChanged,
  EditingDidBegin,
  EditingChanged,
  EditingDidEnd,
  EditingDidEndOnExit,
  TouchUpOutside,
};

// Control states; Normal is the absence of the others.
enum ControlState : unsigned { ControlStateNormal = 0, ControlStateHighlighted = 1, ControlStateDisabled = 2,
                               // Each state has a bit of its own, so several fit in one unsigned:
                               // highlighted and selected together are 1 | 4 = 5. Button uses such
                               // masks as the keys of its per-state maps.
                               ControlStateSelected = 4 };

// A view that sends actions to targets (target-action as std::function with the sender).
class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;
  using View::View;

  // Returns a token for removeTarget.
  int addTarget(ControlEvent event, Action action);
  // Works by number because two std::function objects cannot be compared, so the action itself
  // could not be used to find its entry again.
  void removeTarget(int token);
  // Drops the entries for all events at once. nextToken_ is left alone, so clearing does not make
  // the numbering start over.
  void removeAllTargets() { targets_.clear(); }
  void sendActionsForControlEvents(ControlEvent event);
  bool hasTargets(ControlEvent event) const;

  bool enabled() const { return enabled_; }
  bool isEnabled() const { return enabled_; }
  // Changes the flag and nothing else: a touch being tracked is not ended here, and highlighted_
  // keeps its value.
  void setEnabled(bool v) { enabled_ = v; }
  bool selected() const { return selected_; }
  bool isSelected() const { return selected_; }
  // Virtual, unlike the setters of the other two flags, so a subclass can react to the change even
  // when called through a Control reference.
  virtual void setSelected(bool v) { selected_ = v; }
  bool highlighted() const { return highlighted_; }
  void setHighlighted(bool v) { highlighted_ = v; }
  // No combined mask is stored; the separate flags below are what the state is made from.
  unsigned state() const;

  std::vector<std::string> stateWords() const override;
  // A tap: touch down and touch up inside, when enabled.
  bool handleTap() override;
  // A finger goes down on the control (highlighted, TouchDown) and later lifts inside it
  // (TouchUpInside) or outside it (TouchUpOutside). False when the control is disabled, or for a
  // lift with no finger down.
  virtual bool touchDown();
  virtual bool touchUp(bool inside);
  bool isTracking() const { return tracking_; }

 private:
  // One registration. An entry names a single event, so an action wanted for two events needs two
  // addTarget calls and gets two tokens.
  struct Target {
    int token;
    ControlEvent event;
    Action action;
  };
  std::vector<Target> targets_;
  int nextToken_ = 1;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  // Kept apart from highlighted_, because setHighlighted lets code change the look with no finger
  // down.
  bool tracking_ = false;
};

// Holds a text and its style. The setters store their value without starting a layout or fitting
// the frame to the text. visibleText returns the whole text whatever the line count and break mode
// would cut off, so a search by text does not depend on the label's width.
class Label : public View {
 public:
  Label();
  explicit Label(Rect frame);
  const std::string& text() const { return text_; }
  void setText(std::string t) { text_ = std::move(t); }
  Font font() const { return font_; }
  void setFont(Font f) { font_ = std::move(f); }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n) { lines_ = n; }
  LineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(LineBreakMode m) { lineBreak_ = m; }
  bool adjustsFontSizeToFitWidth() const { return adjusts_; }
  void setAdjustsFontSizeToFitWidth(bool v) { adjusts_ = v; }
  std::string visibleText() const override { return text_; }

 private:
  std::string text_;
  Font font_ = Font::systemFont(17);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Natural;
  int lines_ = 1;
  LineBreakMode lineBreak_ = LineBreakMode::TruncateTail;
  bool adjusts_ = false;
};

// Holds images and two flags of its own, as it is a View and not a Control. startAnimating flips
// its flag without looking at the animation images, so isAnimating can be true while the list of
// frames is empty.
class ImageView : public View {
 public:
  ImageView();
  explicit ImageView(Rect frame);
  explicit ImageView(Image image);
  const Image& image() const { return image_; }
  void setImage(Image i) { image_ = std::move(i); }
  const Image& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(Image i) { highlightedImage_ = std::move(i); }
  bool highlighted() const { return highlighted_; }
  void setHighlighted(bool v) { highlighted_ = v; }
  // Frame-by-frame animation images.
  void setAnimationImages(std::vector<Image> images) { animationImages_ = std::move(images); }
  const std::vector<Image>& animationImages() const { return animationImages_; }
  void startAnimating() { animating_ = true; }
  void stopAnimating() { animating_ = false; }
  bool isAnimating() const { return animating_; }
  std::vector<std::string> stateWords() const override;

 private:
  Image image_;
  Image highlightedImage_;
  bool highlighted_ = false;
  std::vector<Image> animationImages_;
  bool animating_ = false;
};

enum class ButtonType { Custom, System };
enum class ControlContentHorizontalAlignment { Center, Left, Right, Fill };
enum class ControlContentVerticalAlignment { Center, Top, Bottom, Fill };

// A button with a title, title colour, image and background image per state.
class Button : public Control {
 public:
  explicit Button(ButtonType type = ButtonType::Custom);
  explicit Button(Rect frame, ButtonType type = ButtonType::Custom);
  // Returns a shared owner from the start. The type is fixed at construction, as there is no
  // setter for it.
  static std::shared_ptr<Button> buttonWithType(ButtonType type) { return std::make_shared<Button>(type); }
  ButtonType buttonType() const { return type_; }

  void setTitle(std::optional<std::string> title, unsigned state = ControlStateNormal);
  std::optional<std::string> titleForState(unsigned state) const;
  void setTitleColor(Color c, unsigned state = ControlStateNormal);
  std::optional<Color> titleColorForState(unsigned state) const;
  void setImage(Image image, unsigned state = ControlStateNormal);
  Image imageForState(unsigned state) const;
  void setBackgroundImage(Image image, unsigned state = ControlStateNormal);
  Image backgroundImageForState(unsigned state) const;
  // What the button shows in its current state (falling back to the normal state's values).
  std::string currentTitle() const;
  Image currentImage() const;
  Image currentBackgroundImage() const;
  // The button's title label (font, alignment); its text follows the current title.
  Label& titleLabel() { return titleLabel_; }
  bool showsTouchWhenHighlighted() const { return showsTouch_; }
  void setShowsTouchWhenHighlighted(bool v) { showsTouch_ = v; }
  bool adjustsImageWhenHighlighted() const { return adjustsImage_; }
  void setAdjustsImageWhenHighlighted(bool v) { adjustsImage_ = v; }
  EdgeInsets contentEdgeInsets() const { return contentInsets_; }
  void setContentEdgeInsets(EdgeInsets e) { contentInsets_ = e; }
  EdgeInsets titleEdgeInsets() const { return titleInsets_; }
  void setTitleEdgeInsets(EdgeInsets e) { titleInsets_ = e; }
  EdgeInsets imageEdgeInsets() const { return imageInsets_; }
  void setImageEdgeInsets(EdgeInsets e) { imageInsets_ = e; }
  ControlContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
  void setContentHorizontalAlignment(ControlContentHorizontalAlignment a) { hAlign_ = a; }
  ControlContentVerticalAlignment contentVerticalAlignment() const { return vAlign_; }
  void setContentVerticalAlignment(ControlContentVerticalAlignment a) { vAlign_ = a; }

  std::string visibleText() const override;
  std::vector<std::string> stateWords() const override;

 private:
  // One template serves maps of strings, colours and images. The optional result lets a caller
  // tell a state without an entry from one whose stored value is empty.
  template <typename T>
  static std::optional<T> lookup(const std::map<unsigned, T>& m, unsigned state);
  // Has no default here, so each constructor must set it.
  ButtonType type_;
  // The keys are ControlState masks, with 0 for the normal state. The values are plain strings, so
  // "no title" can only be expressed by a missing entry, while an empty title is an entry like any
  // other.
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> titleColors_;
  std::map<unsigned, Image> images_;
  std::map<unsigned, Image> backgrounds_;
  // A member by value, not a separately owned subview: the reference that titleLabel() gives is
  // valid only as long as the button lives.
  Label titleLabel_;
  bool showsTouch_ = false;
  bool adjustsImage_ = true;
  EdgeInsets contentInsets_, titleInsets_, imageInsets_;
  ControlContentHorizontalAlignment hAlign_ = ControlContentHorizontalAlignment::Center;
  ControlContentVerticalAlignment vAlign_ = ControlContentVerticalAlignment::Center;
};

// An on/off switch; a tap flips it and sends ValueChanged.
class Switch : public Control {
 public:
  using Control::Control;
  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);
  std::optional<Color> onTintColor() const { return onTint_; }
  void setOnTintColor(std::optional<Color> c) { onTint_ = c; }
  bool handleTap() override;
  std::vector<std::string> stateWords() const override;

 private:
  bool on_ = false;
  // Empty until a colour is chosen, a case that a plain Color could not tell apart from a chosen
  // one.
  std::optional<Color> onTint_;
};

// Keeps a value between two bounds. Both bound setters pass the current value through setValue
// again, so the value follows when a bound moves past it.
class Slider : public Control {
 public:
  using Control::Control;
  float value() const { return value_; }
  // Clamped to [minimumValue, maximumValue]; no action is sent.
  void setValue(float v, bool animated = false);
  float minimumValue() const { return min_; }
  // The bound is stored first so that setValue clamps against the new one: with the value at 0.2,
  // a minimum of 0.5 moves it to 0.5. Lowering the minimum later does not bring 0.2 back.
  void setMinimumValue(float v) { min_ = v; setValue(value_); }
  float maximumValue() const { return max_; }
  // With the value at 0.8, a maximum of 0.5 pulls it down to 0.5. Targets do not hear of this,
  // since setValue sends no action.
  void setMaximumValue(float v) { max_ = v; setValue(value_); }
  bool continuous() const { return continuous_; }
  void setContinuous(bool v) { continuous_ = v; }
  // A person drags the thumb to |v|: the value moves and ValueChanged is sent.
  void slideTo(float v);
  std::vector<std::string> stateWords() const override;

 private:
  float value_ = 0, min_ = 0, max_ = 1;
  bool continuous_ = true;
};

// A row of titled segments of which at most one is selected. The selected index is separate from
// the selected() flag inherited from Control: that flag concerns the control as a whole and says
// nothing about a segment.
class SegmentedControl : public Control {
 public:
  // Lies below every valid index, so it cannot be mistaken for a segment.
  static constexpr int NoSegment = -1;
  SegmentedControl() = default;
  explicit SegmentedControl(std::vector<std::string> items);
  // Cast to int so that comparisons with an index stay signed; against a size_t, NoSegment would
  // turn into a huge number.
  int numberOfSegments() const { return static_cast<int>(titles_.size()); }
  void insertSegmentWithTitle(std::string title, int index, bool animated = false);
  void removeAllSegments();
  void setTitleForSegmentAtIndex(std::string title, int index);
  std::string titleForSegmentAtIndex(int index) const;
  int selectedSegmentIndex() const { return selected_; }
  // Selects without sending an action (as when code sets it).
  void setSelectedSegmentIndex(int i);
  void setEnabledForSegmentAtIndex(bool enabled, int index);
  bool isEnabledForSegmentAtIndex(int index) const;
  // A person taps segment |i|: it is selected and ValueChanged is sent.
  bool tapSegment(int i);
  std::string visibleText() const override;
  std::vector<std::string> stateWords() const override;

 private:
  std::vector<std::string> titles_;
  // Runs parallel to titles_, one flag per segment at the same index, so code that inserts or
  // removes a segment has to change both.
  std::vector<bool> enabled_;
  // An index into titles_. Inserting or removing segments shifts what an index means, so it has to
  // be looked at again whenever titles_ changes.
  int selected_ = NoSegment;
};

enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };

// A busy sign with a style and an optional colour. Unlike ImageView's, its start and stop calls
// are not inline flag setters, because hidesWhenStopped_ ties being stopped to being hidden.
class ActivityIndicator : public View {
 public:
  explicit ActivityIndicator(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
  ActivityIndicatorStyle style() const { return style_; }
  void setStyle(ActivityIndicatorStyle s) { style_ = s; }
  std::optional<Color> color() const { return color_; }
  void setColor(std::optional<Color> c) { color_ = c; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool v);
  std::vector<std::string> stateWords() const override;

 private:
  ActivityIndicatorStyle style_;
  // Independent of style_: setting either leaves the other as it was.
  std::optional<Color> color_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};

// Shows a fraction of work done: a progress of 1.3 is kept as 1. It is no Control, so it has no
// targets to tell when the fraction changes.
class ProgressView : public View {
 public:
  using View::View;
  float progress() const { return progress_; }
  // Clamped to [0, 1].
  void setProgress(float p, bool animated = false);
  std::vector<std::string> stateWords() const override;

 private:
  float progress_ = 0;
};

}  // namespace ui
