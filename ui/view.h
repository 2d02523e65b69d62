// The base of the view model: a rectangle in its superview with subviews, looks and gestures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/geometry.h"

namespace ui {

class View;
class Window;
class ViewController;
class GestureRecognizer;
using ViewPtr = std::shared_ptr<View>;

// A view: a frame in its superview's coordinates (points), bounds in its own, looks, a tag and an
// accessibility identifier, and ordered subviews (last is frontmost). The model draws nothing:
// tests and front ends read the tree.
// Thread: main thread only. Lifetime: shared; a superview keeps its subviews alive, a subview
// points back at its superview without owning it.
// A transition a view runs on itself (a flip shows the view's other side turning in).
enum class ViewTransition { None, FlipFromBottom, FlipFromTop, FlipFromLeft, FlipFromRight, CrossDissolve };
// "flip-from-bottom", ...; "" for None.
const char* viewTransitionName(ViewTransition t);

class View : public std::enable_shared_from_this<View> {
 public:
  View();
  explicit View(Rect frame);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Geometry. The bounds' origin is the scroll offset of the content; its size follows the frame.
  Rect frame() const { return frame_; }
  virtual void setFrame(Rect frame);
  Rect bounds() const { return bounds_; }
  virtual void setBounds(Rect bounds);
  Point center() const { return {frame_.midX(), frame_.midY()}; }
  void setCenter(Point c);
  // This view's frame in the coordinates of its window (or of its root view when in none).
  Rect frameInWindow() const;

  // Looks.
  bool hidden() const { return hidden_; }
  virtual void setHidden(bool hidden);
  bool isHidden() const { return hidden_; }
  double alpha() const { return alpha_; }
  // Ends a running fade (animateAlpha) at |alpha|.
  void setAlpha(double alpha) {
    alpha_ = alpha;
    alphaMotion_.stop();
  }
  // The alpha shown now: alpha() unless a fade is under way.
  double presentationAlpha() const;
  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> c) { backgroundColor_ = c; }
  std::optional<Color> tintColor() const { return tintColor_; }
  void setTintColor(std::optional<Color> c) { tintColor_ = c; }
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool v) { clipsToBounds_ = v; }
  // The layer's looks, kept on the view.
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r) { cornerRadius_ = r; }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w) { borderWidth_ = w; }
  std::optional<Color> borderColor() const { return borderColor_; }
  void setBorderColor(std::optional<Color> c) { borderColor_ = c; }
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode m) { contentMode_ = m; }
  // The layer's shadow; none while its opacity is 0.
  struct Shadow {
    double opacity = 0;
    Size offset{0, -3};
    double radius = 3;
    bool operator==(const Shadow&) const = default;
  };
  const Shadow& shadow() const { return shadow_; }
  void setShadow(Shadow s) { shadow_ = s; }
  // The layer's transform about the view's centre: a scale and a turn (radians). The frame stays
  // the untransformed one; screen dumps name a transform other than the identity.
  struct Transform {
    double scale = 1;
    double rotation = 0;
    bool isIdentity() const { return scale == 1 && rotation == 0; }
    bool operator==(const Transform&) const = default;
  };
  // The transform set last (while one animates: the one it ends at).
  const Transform& transform() const { return transform_; }
  // Sets it at once, ending what a running transform animation shows.
  void setTransform(Transform t);
  // What is shown now: while a transform animation runs, the point between where it started and
  // transform() that the main loop's clock has reached (at an even pace); else transform().
  Transform presentationTransform() const;

  // Identity.
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
  void setAccessibilityIdentifier(std::string id) { accessibilityIdentifier_ = std::move(id); }
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string l) { accessibilityLabel_ = std::move(l); }

  // Touch.
  bool userInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool v) { userInteractionEnabled_ = v; }
  void addGestureRecognizer(std::shared_ptr<GestureRecognizer> g);
  void removeGestureRecognizer(GestureRecognizer* g);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestures_; }

  // Hierarchy.
  View* superview() const { return superview_; }
  const std::vector<ViewPtr>& subviews() const { return subviews_; }
  // Adds |v| frontmost, taking it from its old superview first. Adding an ancestor is a bug.
  void addSubview(ViewPtr v);
  void insertSubviewAtIndex(ViewPtr v, size_t index);
  void insertSubviewBelowSubview(ViewPtr v, View* sibling);
  void insertSubviewAboveSubview(ViewPtr v, View* sibling);
  void removeFromSuperview();
  void bringSubviewToFront(View* v);
  void sendSubviewToBack(View* v);
  // This view or the first descendant (depth first, in subview order) with |tag|.
  ViewPtr viewWithTag(int tag);
  bool isDescendantOfView(const View* v) const;
  // The window this view is in, or none.
  Window* window() const;
  ViewPtr self() { return shared_from_this(); }

  // Layout: frames changed mark the view; layoutIfNeeded runs layoutSubviews over the subtree.
  void setNeedsLayout() { needsLayout_ = true; }
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual void didMoveToSuperview() {}
  virtual void didMoveToWindow() {}
  virtual void willRemoveSubview(View*) {}

  // Ends editing in this subtree (resigns the first responder inside it).
  bool endEditing(bool force);
  virtual bool isFirstResponder() const { return false; }
  virtual bool resignFirstResponder() { return true; }

  // The controller whose root view this is, or none.
  ViewController* viewController() const { return controller_; }

  // Reading and driving the view, for the test driver and front ends.
  // The type name shown in dumps (the class name without the namespace).
  virtual std::string kind() const;
  // The text a person sees on this view itself (not its subviews); empty when none.
  virtual std::string visibleText() const { return {}; }
  // Short state words shown in dumps ("disabled", "selected", "on", …).
  virtual std::vector<std::string> stateWords() const { return {}; }
  // False for a view whose own text already says all its subviews show (a chat bubble).
  virtual bool dumpsSubviews() const { return true; }
  // A tap that lands on this view: true when something took it. The default fires the view's
  // first enabled tap recogniser.
  virtual bool handleTap();
  // True when this view and its ancestors are shown (not hidden, not transparent) and it is in a
  // window that is shown.
  bool isVisibleOnScreen() const;

  // Animations complete at once: |animations| runs now, |completion| (with true) on the main run
  // loop's next turn, so code after the call still runs before it, as with a real animation.
  static void animate(double duration, const std::function<void()>& animations,
                      std::function<void(bool)> completion = nullptr);
  static void animate(double duration, double delay, const std::function<void()>& animations,
                      std::function<void(bool)> completion = nullptr);
  // For the few places where the length of an animation matters to what happens: the changes run
  // now and the completion when |duration| has passed on the main run loop's clock.
  static void animateTimed(double duration, const std::function<void()>& animations,
                           std::function<void(bool)> completion = nullptr);
  static void transition(View& v, double duration, std::function<void(bool)> completion = nullptr);
  // |v|'s transform goes from what it shows now to |to| over |duration| on the main run loop's
  // clock: transform() is |to| at once, presentationTransform() moves, |completion| runs at the
  // end (a later transform change ends what this one shows, not its completion).
  static void animateTransform(View& v, Transform to, double duration,
                               std::function<void(bool)> completion = nullptr);
  // |v| fades from |from| to |to| over |duration| on the main run loop's clock: alpha() is |to|
  // at once (the view takes taps as at the end), presentationAlpha() moves, |completion| runs at
  // the end (a later setAlpha ends what this one shows, not its completion).
  static void animateAlpha(View& v, double from, double to, double duration,
                           std::function<void(bool)> completion = nullptr);
  // |kind| runs on |v| for |duration| on the main run loop's clock: the view shows it as its
  // running transition until then (the screen dump names it), and |completion| runs at its end.
  static void transition(View& v, double duration, ViewTransition kind,
                         std::function<void(bool)> completion = nullptr);
  ViewTransition runningTransition() const { return runningTransition_; }
  // Transitions started on this view so far.
  int transitionsStarted() const { return transitionsStarted_; }

 protected:
  void setViewController(ViewController* c) { controller_ = c; }
  friend class ViewController;
  friend class Window;

 private:
  void moveToWindowNotify();
  Rect frame_;
  Rect bounds_;
  bool hidden_ = false;
  double alpha_ = 1;
  std::optional<Color> backgroundColor_;
  std::optional<Color> tintColor_;
  std::optional<Color> borderColor_;
  bool clipsToBounds_ = false;
  double cornerRadius_ = 0;
  double borderWidth_ = 0;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  Shadow shadow_;
  Transform transform_;
  // A value moving on the main loop's clock (the transform, the alpha): since when (ns), for how
  // long (0: it stands still), and the serial of the change that started it.
  struct Motion {
    int64_t startNs = 0;
    double seconds = 0;
    int serial = 0;
    void stop() {
      seconds = 0;
      ++serial;
    }
    bool moving() const { return seconds > 0; }
    // How far it has come, 0 to 1 (1 when it stands still).
    double fraction() const;
  };
  // Starts |motion| of |v| for |duration|, recorded as |kind|; |completion| runs at its end.
  static void startMotion(View& v, Motion View::*motion, const char* kind, double duration,
                          std::function<void(bool)> completion);
  Transform transformFrom_;
  Motion transformMotion_;
  double alphaFrom_ = 1;
  Motion alphaMotion_;
  int tag_ = 0;
  std::string accessibilityIdentifier_;
  std::string accessibilityLabel_;
  bool userInteractionEnabled_ = true;
  bool needsLayout_ = true;
  View* superview_ = nullptr;
  ViewController* controller_ = nullptr;
  std::vector<ViewPtr> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> gestures_;
  ViewTransition runningTransition_ = ViewTransition::None;
  int transitionsStarted_ = 0;
};

// Demangled class name of |obj| without namespaces ("ui::Button" → "Button").
std::string shortTypeName(const std::type_info& t);

}  // namespace ui
