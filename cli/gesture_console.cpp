// The gesture commands act on the shown views as a person's fingers would.
#include "cli/gesture_console.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <sstream>

#include "cli/console.h"
#include "ui/application.h"
#include "ui/carousel.h"
#include "ui/date_picker.h"
#include "ui/driver.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/pasteboard.h"
#include "ui/picker_view.h"
#include "ui/refresh_control.h"
#include "ui/table_view.h"
#include "ui/window.h"

namespace cli {
namespace {

// Splits at white space, and runs of blanks count as one. Commands that split their line this way
// cannot take an id with a blank in it, whereas "press", "longpress", "doubletap" and "pull" look
// up the whole line.
std::vector<std::string> wordsOf(const std::string& args) {
  std::istringstream in(args);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The whole word must be used up, so "1.5x" is refused, and so is "+3", because from_chars takes
// no plus sign. "-2.5" and "1e3" pass. "inf" and "nan" do parse, which is why isfinite is checked
// as well.
std::optional<double> number(const std::string& w) {
  double v = 0;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (w.empty() || ec != std::errc() || end != w.data() + w.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// "2.0" fails because ".0" is left over, "-1" parses but is below zero, and a number too big for
// int sets |ec|.
std::optional<int> wholeFromZero(const std::string& w) {
  int v = 0;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (w.empty() || ec != std::errc() || end != w.data() + w.size() || v < 0) return std::nullopt;
  return v;
}

// "<x>,<y>" (or "<x>" alone when |yDefault| is given).
std::optional<ui::Point> pointOf(const std::string& w, std::optional<double> yDefault = std::nullopt) {
  // Splits at the first comma only, so in "1,2,3" the second part is "2,3", which is no number,
  // and the point is refused. With |yDefault| 22 the word "12" gives {12, 22}; without it a lone
  // number is refused.
  size_t comma = w.find(',');
  if (comma == std::string::npos) {
    auto x = number(w);
    if (!x || !yDefault) return std::nullopt;
    return ui::Point{*x, *yDefault};
  }
  auto x = number(w.substr(0, comma));
  auto y = number(w.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return ui::Point{*x, *y};
}

bool shown(const ui::View& v) { return !v.hidden() && v.alpha() > 0.01; }

// The shown windows' views, frontmost first (a view after its subviews), until |fn| says stop.
void eachShownView(const std::function<bool(const ui::ViewPtr&)>& fn) {
  std::function<bool(const ui::ViewPtr&)> visit = [&](const ui::ViewPtr& v) {
    // A view that is not shown ends the walk for its whole subtree, so |fn| never gets a view
    // inside a hidden one.
    if (!shown(*v)) return false;
    const auto subs = v->subviews();
    // Later subviews lie on top of earlier ones, hence the reverse order. A true from any depth is
    // passed straight up and ends the walk.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
      if (visit(*it)) return true;
    return fn(v);
  };
  auto windows = ui::Application::shared().windows();
  // Windows go back to front in the list too, so the last one is visited first.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (shown(**it) && visit((*it)->self())) return;
}

// Returns the first view of type T in the order of eachShownView, or null. Since subviews come
// before their parent, a scroll view nested in another is found before the outer one. Without
// |accept| any T will do.
template <typename T>
std::shared_ptr<T> frontmost(const std::function<bool(T&)>& accept = nullptr) {
  std::shared_ptr<T> found;
  eachShownView([&](const ui::ViewPtr& v) {
    auto t = std::dynamic_pointer_cast<T>(v);
    if (t && (!accept || accept(*t))) found = t;
    return found != nullptr;
  });
  return found;
}

// The first recogniser of kind G on |v| or up its superviews that |accept| takes.
template <typename G>
G* recognizerFrom(ui::View* v, const std::function<bool(G&)>& accept = nullptr) {
  for (; v; v = v->superview()) {
    // A view with interaction turned off only has its own recognisers passed over; the climb goes
    // on to its superviews. The pointer returned stays owned by the view's recogniser list, so
    // callers use it at once and do not keep it.
    if (!v->userInteractionEnabled()) continue;
    for (auto& g : v->gestureRecognizers())
      if (auto* r = dynamic_cast<G*>(g.get()); r && r->enabled() && (!accept || accept(*r))) return r;
  }
  return nullptr;
}

// Lets an id name an inner part: a label inside a button leads to the button. The superview is a
// plain pointer, so self() is needed to get a shared one for the cast.
template <typename T>
std::shared_ptr<T> selfOrAncestor(const ui::ViewPtr& v) {
  for (ui::View* p = v.get(); p; p = p->superview())
    if (auto t = std::dynamic_pointer_cast<T>(p->self())) return t;
  return nullptr;
}

// Finds the view |key| for command |cmd|; the error text is set when there is none.
ui::ViewPtr findView(ui::Driver& driver, const std::string& cmd, const std::string& key, std::string& error) {
  // |error| must come in empty, because any text in it makes the result null even when the view
  // was found. An empty key is not looked up at all and reports that nothing matches.
  auto v = key.empty() ? nullptr : driver.find(key);
  if (!v) error = cmd + ": nothing shown matches \"" + key + "\"";
  else if (!v->isVisibleOnScreen()) error = cmd + ": " + v->kind() + " is not on screen";
  if (!error.empty()) return nullptr;
  return v;
}

// "<section> <row>" of the frontmost table; the error text is set when they are wrong.
std::shared_ptr<ui::TableView> tableRow(const std::string& cmd, const std::vector<std::string>& w, size_t at,
                                        ui::IndexPath& p, std::string& error) {
  // Reads the words at |at| and |at| + 1 and ignores those after them, which "swipe" uses for its
  // title. Whether the table has such a section and row is not checked here; the callers learn
  // that from the table's own calls.
  std::optional<int> s, r;
  if (w.size() > at + 1) {
    s = wholeFromZero(w[at]);
    r = wholeFromZero(w[at + 1]);
  }
  if (!s || !r) {
    error = cmd + ": <section> <row> as whole numbers from 0";
    return nullptr;
  }
  // Set before the table is looked for, so |p| can be filled in although null is returned.
  p = {*s, *r};
  auto table = frontmost<ui::TableView>();
  if (!table) error = cmd + ": no table shown";
  return table;
}

std::string inQuotes(const std::string& s) { return ui::Driver::quoteText(s); }

}  // namespace

void addGestureCommands(Console& console) {
  // One driver serves all the commands. Each lambda copies the shared pointer, so the driver lives
  // as long as the last of them.
  auto driver = std::make_shared<ui::Driver>();
  // The way out of a command that has done something: it settles the interface first and then
  // gives the answer. settled({}) answers with empty text, while refusals return their message
  // without settling.
  auto settled = [driver](std::string said) {
    driver->settle();
    return said;
  };

  console.addCommand("press", "press <id>           put a finger down on a button (and keep it there)",
                     [=](const std::string& args) {
                       std::string error;
                       auto v = findView(*driver, "press", args, error);
                       if (!v) return error;
                       // The id may name something inside the button, such as its title, so the
                       // nearest control upwards is pressed.
                       auto control = selfOrAncestor<ui::Control>(v);
                       if (!control) return "press: " + v->kind() + " is no button";
                       if (!control->touchDown()) return std::string("press: the button is disabled");
                       return settled({});
                     });
  console.addCommand("release", "release <id> [outside]  lift the finger pressed on a button (outside: off it)",
                     [=](const std::string& args) {
                       auto w = wordsOf(args);
                       // The second word may only be "outside"; any other is refused rather than
                       // taken as a lift on the button.
                       if (w.empty() || w.size() > 2 || (w.size() == 2 && w[1] != "outside"))
                         return std::string("release: <id> [outside]");
                       std::string error;
                       auto v = findView(*driver, "release", w[0], error);
                       if (!v) return error;
                       auto control = selfOrAncestor<ui::Control>(v);
                       // A lift on the button passes true and one with "outside" passes false. A
                       // view that belongs to no control gets the same answer as a button that is
                       // not pressed.
                       if (!control || !control->touchUp(w.size() == 1))
                         return "release: no finger is down on " + inQuotes(w[0]);
                       return settled({});
                     });
  console.addCommand("longpress", "longpress <id>       press and hold a view", [=](const std::string& args) {
    std::string error;
    auto v = findView(*driver, "longpress", args, error);
    if (!v) return error;
    auto* g = recognizerFrom<ui::LongPressGestureRecognizer>(v.get());
    if (!g) return "longpress: nothing under " + inQuotes(args) + " takes a long press";
    // The recogniser may sit on a superview of the named view, so the middle is taken from the
    // recogniser's own view: bounds of 100 by 40 give the point 50, 20.
    g->simulateLongPress({g->view()->bounds().width() / 2, g->view()->bounds().height() / 2});
    return settled({});
  });
  console.addCommand("doubletap", "doubletap <id>       tap a view twice quickly", [=](const std::string& args) {
    std::string error;
    auto v = findView(*driver, "doubletap", args, error);
    if (!v) return error;
    // Recognisers for other tap counts are passed over, so a single-tap one on the view itself
    // does not hide a double-tap one above it.
    auto* g = recognizerFrom<ui::TapGestureRecognizer>(
        v.get(), [](ui::TapGestureRecognizer& t) { return t.numberOfTapsRequired() == 2; });
    if (!g) return "doubletap: nothing under " + inQuotes(args) + " takes a double tap";
    g->simulateTap({g->view()->bounds().width() / 2, g->view()->bounds().height() / 2});
    return settled({});
  });
  console.addCommand("hold", "hold <section> <row> press and hold a row of the table shown",
                     [=](const std::string& args) {
                       std::string error;
                       ui::IndexPath p;
                       auto table = tableRow("hold", wordsOf(args), 0, p, error);
                       if (!table) return error;
                       // A false from the table covers every reason for refusing the press, and
                       // the command then ends without settling.
                       if (!table->longPressRowAtIndexPath(p)) return std::string("hold: the row takes no long press");
                       return settled({});
                     });
  console.addCommand("pinch", "pinch <id> <scale>…  pinch a view through those scales (1 is the start)",
                     [=](const std::string& args) {
                       auto w = wordsOf(args);
                       std::vector<double> scales;
                       // The scales are checked before the view is looked up, so a bad scale is
                       // reported even when the id matches nothing. Word 0 is the id.
                       for (size_t i = 1; i < w.size(); ++i) {
                         auto s = number(w[i]);
                         if (!s || *s <= 0) return "pinch: the scale " + inQuotes(w[i]) + " is not a number above 0";
                         scales.push_back(*s);
                       }
                       // Catches the empty line, where the loop above did not run, as well as an
                       // id without scales.
                       if (w.empty() || scales.empty()) return std::string("pinch: <id> <scale>…");
                       std::string error;
                       auto v = findView(*driver, "pinch", w[0], error);
                       if (!v) return error;
                       auto* g = recognizerFrom<ui::PinchGestureRecognizer>(v.get());
                       if (!g) return "pinch: nothing under " + inQuotes(w[0]) + " takes a pinch";
                       g->simulatePinch(scales, {g->view()->bounds().width() / 2, g->view()->bounds().height() / 2});
                       return settled({});
                     });
  console.addCommand("drag", "drag <id> <dx,dy>… [decelerate]  drag a view or its content by those steps",
                     [=](const std::string& args) {
                       auto w = wordsOf(args);
                       // The last word is taken off before the steps are read, since it would fail
                       // as a point. "drag decelerate" leaves no words at all and so ends in the
                       // usage text.
                       bool decelerate = !w.empty() && w.back() == "decelerate";
                       if (decelerate) w.pop_back();
                       std::vector<ui::Point> steps;
                       for (size_t i = 1; i < w.size(); ++i) {
                         // No default y is given here, so a step needs both numbers: "10" is
                         // refused, "-10,0" passes.
                         auto p = pointOf(w[i]);
                         if (!p) return "drag: the step " + inQuotes(w[i]) + " is not <dx,dy>";
                         steps.push_back(*p);
                       }
                       if (w.empty() || steps.empty()) return std::string("drag: <id> <dx,dy>… [decelerate]");
                       std::string error;
                       auto v = findView(*driver, "drag", w[0], error);
                       if (!v) return error;
                       // A pan on the view itself or above it, else the content of the scroll view it is in.
                       if (auto* g = recognizerFrom<ui::PanGestureRecognizer>(v.get())) {
                         ui::Point from{g->view()->bounds().width() / 2, g->view()->bounds().height() / 2};
                         std::vector<ui::Point> path;
                         ui::Point at = from;
                         // The steps are relative but the path holds points, so they are summed
                         // from the middle on. In a view of 100 by 100 the steps 10,0 and 10,5
                         // give the points 60,50 and 70,55.
                         for (auto s : steps) path.push_back(at = {at.x + s.x, at.y + s.y});
                         // A fling leaves at the speed of the last step over a tenth of a second.
                         ui::Point velocity = decelerate ? ui::Point{steps.back().x * 10, steps.back().y * 10} : ui::Point{};
                         // With "decelerate" a last step of 30,-5 gives the velocity 300,-50;
                         // without it the velocity is zero. The start goes in separately and is
                         // not part of |path|.
                         g->simulatePan(from, path, velocity);
                         return settled({});
                       }
                       // Raw touches (a button that follows the finger): down in its middle, then the steps.
                       if (auto* t = recognizerFrom<ui::TouchGestureRecognizer>(v.get())) {
                         ui::Point at{t->view()->bounds().width() / 2, t->view()->bounds().height() / 2};
                         // Unlike the pan's path, this list begins with the point where the finger
                         // goes down, so one step makes two points.
                         std::vector<ui::Point> points{at};
                         for (auto s : steps) points.push_back(at = {at.x + s.x, at.y + s.y});
                         t->simulateTouches(points);
                         return settled({});
                       }
                       // The last resort, after a pan and raw touches were looked for all the way
                       // up. A scroll view with a pan recogniser on it or on a superview is
                       // therefore driven by that recogniser. dragContent takes the relative steps
                       // as they are.
                       auto scroll = selfOrAncestor<ui::ScrollView>(v);
                       if (!scroll || !ui::dragContent(*scroll, steps, decelerate))
                         return "drag: nothing under " + inQuotes(w[0]) + " can be dragged";
                       return settled({});
                     });
  console.addCommand("touch", "touch <id> <x,y>...  a finger down at the first point, moving, up at the last",
                     [=](const std::string& args) {
                       auto w = wordsOf(args);
                       std::vector<ui::Point> points;
                       // The points are places in the named view, not steps as in "drag". All of
                       // them are checked before the view is looked up, so nothing is touched when
                       // one is wrong.
                       for (size_t i = 1; i < w.size(); ++i) {
                         auto p = pointOf(w[i]);
                         if (!p) return "touch: " + inQuotes(w[i]) + " is no point (x,y in the view's points)";
                         points.push_back(*p);
                       }
                       if (w.empty() || points.empty()) return std::string("touch: <id> <x,y>...");
                       std::string error;
                       auto v = findView(*driver, "touch", w[0], error);
                       if (!v) return error;
                       // The view itself or the nearest one above it that takes raw touches, the
                       // points moved into its coordinates.
                       auto* g = recognizerFrom<ui::TouchGestureRecognizer>(v.get());
                       if (!g) return "touch: nothing under " + inQuotes(w[0]) + " takes raw touches";
                       // Climbs from the named view to the recogniser's view and stops there,
                       // because that view's own offset must not be added. With no climb the
                       // points stay as typed.
                       for (ui::View* p = v.get(); p && p != g->view(); p = p->superview()) {
                         // Turns a point from the view's coordinates into its superview's. For a
                         // frame at 20,30 and a bounds origin of 0,0 the point 5,5 becomes 25,35.
                         // For a scrolled view the bounds origin is its offset, so it has to be
                         // taken off.
                         const ui::Point shift{p->frame().x() - p->bounds().x(), p->frame().y() - p->bounds().y()};
                         for (auto& pt : points) pt = {pt.x + shift.x, pt.y + shift.y};
                       }
                       g->simulateTouches(points);
                       return settled({});
                     });
  console.addCommand("tapat", "tapat <id> <x[,y]>   tap a view at that point of it (y: its middle)",
                     [=](const std::string& args) {
                       auto w = wordsOf(args);
                       if (w.size() != 2) return std::string("tapat: <id> <x[,y]>");
                       std::string error;
                       auto v = findView(*driver, "tapat", w[0], error);
                       if (!v) return error;
                       // Parsed after the view is found, because a missing y falls back on its
                       // height: in a view 40 high the word "30" means the point 30,20.
                       auto at = pointOf(w[1], v->bounds().height() / 2);
                       if (!at) return "tapat: the point " + inQuotes(w[1]) + " is not <x[,y]>";
                       // The right and bottom edges are already outside: in a view 200 wide the
                       // greatest x lies just below 200.
                       if (at->x < 0 || at->y < 0 || at->x >= v->bounds().width() || at->y >= v->bounds().height())
                         return "tapat: the point lies outside " + inQuotes(w[0]);
                       // The frontmost shown subview under the point that takes the tap gets it.
                       std::function<bool(ui::View&, ui::Point)> hit = [&](ui::View& view, ui::Point p) {
                         // Answers whether the tap was taken. A view that is hidden or takes no
                         // touches also shuts out its subviews, and the caller goes on with the
                         // next view behind it.
                         if (!shown(view) || !view.userInteractionEnabled()) return false;
                         const auto subs = view.subviews();
                         for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
                           ui::Rect f = (*it)->frame();
                           // The step down into a subview's coordinates, the reverse of the shift
                           // in "touch". With a frame at 10,10 and bounds from 0,0 the point 15,18
                           // becomes 5,8.
                           ui::Point inner{p.x - f.x() + (*it)->bounds().x(), p.y - f.y() + (*it)->bounds().y()};
                           // The frame is tested with the point in the parent's coordinates. When
                           // the subview declines, the siblings behind it are tried and at last
                           // the view itself.
                           if (f.contains({p.x, p.y}) && hit(**it, inner)) return true;
                         }
                         // The first enabled single-tap recogniser settles the matter: its answer
                         // is returned even when it is false, and handleTap is then not tried.
                         // handleTap is for views without such a recogniser.
                         for (auto& g : view.gestureRecognizers())
                           if (auto* t = dynamic_cast<ui::TapGestureRecognizer*>(g.get());
                               t && t->enabled() && t->numberOfTapsRequired() == 1)
                             return t->simulateTap(p);
                         return view.handleTap();
                       };
                       auto keep = v;
                       // |hit| checks the named view and what lies inside it, so the superviews
                       // are checked here: one with interaction turned off keeps the touch from
                       // everything in it.
                       for (ui::View* p = v.get(); p; p = p->superview())
                         if (!p->userInteractionEnabled()) return "tapat: " + inQuotes(w[0]) + " takes no touches";
                       // The typed point counts from the view's visible corner, while |hit| works
                       // in bounds coordinates. In a list scrolled down by 100 a typed y of 20
                       // becomes 120.
                       ui::Point local{at->x + v->bounds().x(), at->y + v->bounds().y()};
                       if (!hit(*v, local)) return std::string("tapat: nothing at that point takes a tap");
                       return settled({});
                     });
  console.addCommand("swipe", "swipe <section> <row> <action>  swipe a row and tap its button of that title",
                     [=](const std::string& args) {
                       auto w = wordsOf(args);
                       std::string error;
                       ui::IndexPath p;
                       auto table = tableRow("swipe", w, 0, p, error);
                       if (!table) return error;
                       // Checked after the row and the table, so those errors come first. It also
                       // ensures that w[2] exists.
                       if (w.size() < 3) return std::string("swipe: <section> <row> <action>");
                       // The title may have blanks: the rest of the line.
                       std::string title = w[2];
                       // The words are joined by single blanks, so a title with two blanks in a
                       // row cannot be matched.
                       for (size_t i = 3; i < w.size(); ++i) title += " " + w[i];
                       if (!table->swipeRowActionAtIndexPath(p, title)) {
                         // The titles are asked for only after the swipe failed, to tell a row
                         // without buttons from a mistyped title.
                         auto titles = table->swipeActionTitlesForRowAtIndexPath(p);
                         if (titles.empty()) return std::string("swipe: the row shows no buttons");
                         std::string list;
                         for (auto& t : titles) list += (list.empty() ? "" : ", ") + inQuotes(t);
                         return "swipe: the row has no " + inQuotes(title) + " (it shows " + list + ")";
                       }
                       return settled({});
                     });
  console.addCommand("delete", "delete <section> <row>  swipe a row and tap its delete button",
                     [=](const std::string& args) {
                       std::string error;
                       ui::IndexPath p;
                       auto table = tableRow("delete", wordsOf(args), 0, p, error);
                       if (!table) return error;
                       // The table itself decides whether the row can be deleted; a refusal leaves
                       // nothing to settle.
                       if (!table->swipeToDeleteRowAtIndexPath(p)) return std::string("delete: the row cannot be deleted");
                       return settled({});
                     });
  console.addCommand("pull", "pull [id]            pull the list down and let go (to refresh it)",
                     [=](const std::string& args) {
                       std::shared_ptr<ui::ScrollView> scroll;
                       if (!args.empty()) {
                         std::string error;
                         auto v = findView(*driver, "pull", args, error);
                         if (!v) return error;
                         // The nearest scroll view from the named view upwards is pulled, whether
                         // or not it has a refresh control.
                         scroll = selfOrAncestor<ui::ScrollView>(v);
                         if (!scroll) return "pull: " + inQuotes(args) + " does not scroll";
                       } else {
                         // Without an id a scroll view with a refresh control is preferred, even
                         // when a plain table lies in front of it. Only when there is none does
                         // the frontmost table do.
                         scroll = frontmost<ui::ScrollView>(
                             [](ui::ScrollView& s) { return ui::refreshControlOf(s) != nullptr; });
                         if (!scroll) scroll = frontmost<ui::TableView>();
                         if (!scroll) return std::string("pull: nothing shown to pull");
                       }
                       auto* control = ui::refreshControlOf(*scroll);
                       // The pull goes 20 points beyond the control's height, so a control 60 high
                       // is pulled by 80. Without a control a fixed 80 is used.
                       double distance = control ? control->height() + 20 : 80;
                       if (!ui::pullDown(*scroll, distance)) return std::string("pull: the list does not move (refreshing?)");
                       return settled({});
                     });
  console.addCommand("scroll", "scroll [id] up|down  scroll a screen up or down", [=](const std::string& args) {
    auto w = wordsOf(args);
    // The last word is the direction and a word before it the id, so "scroll up down" scrolls the
    // view "up" down.
    if (w.empty() || w.size() > 2 || (w.back() != "up" && w.back() != "down")) return std::string("scroll: [id] up|down");
    std::shared_ptr<ui::ScrollView> scroll;
    if (w.size() == 2) {
      std::string error;
      auto v = findView(*driver, "scroll", w[0], error);
      if (!v) return error;
      scroll = selfOrAncestor<ui::ScrollView>(v);
      if (!scroll) return "scroll: " + inQuotes(w[0]) + " does not scroll";
    } else {
      // Picks the frontmost view whose content is taller than itself, so short lists and sideways
      // strips lying in front are passed over. With an id this test is not made.
      scroll = frontmost<ui::ScrollView>([](ui::ScrollView& s) {
        return s.scrollEnabled() && s.contentSize().height > s.bounds().height();
      });
      if (!scroll) return std::string("scroll: nothing shown scrolls");
    }
    // A false from scrollScreen is reported as having reached the end in the direction asked for.
    if (!ui::scrollScreen(*scroll, w.back() == "down"))
      return std::string("scroll: already at the ") + (w.back() == "down" ? "bottom" : "top");
    return settled({});
  });
  console.addCommand("swipe-back", "swipe-back           swipe from the left edge to go back", [=](const std::string&) {
    ui::Window* key = ui::Application::shared().keyWindow();
    auto stack = key ? key->controllerStack() : std::vector<ui::ViewController*>{};
    ui::NavigationController* nav = nullptr;
    // Starts at the last controller of the key window's stack and follows the last child each
    // time. |nav| is overwritten on the way down, so the innermost navigation controller wins, for
    // example one inside a container page.
    for (ui::ViewController* c = stack.empty() ? nullptr : stack.back(); c;) {
      if (auto* n = dynamic_cast<ui::NavigationController*>(c)) nav = n;
      auto kids = c->appearanceChildren();
      c = kids.empty() ? nullptr : kids.back();
    }
    if (!nav) return std::string("swipe-back: no page stack shown");
    // Checked before the swipe, so that a page with the gesture turned off gets its own answer and
    // is not taken for the first page of the stack.
    if (!nav->interactivePopGestureEnabled()) return std::string("swipe-back: this page has the swipe back turned off");
    if (!nav->swipeBack()) return std::string("swipe-back: nothing to go back to");
    return settled({});
  });
  console.addCommand("pasteboard", "pasteboard [text]    show the pasteboard, or copy text onto it",
                     [=](const std::string& args) {
                       auto& board = ui::Pasteboard::generalPasteboard();
                       // The whole line is copied, with its inner blanks. An empty line means
                       // show, so this command cannot put an empty text on the pasteboard.
                       if (!args.empty()) {
                         board.setString(args);
                         return settled({});
                       }
                       // Text comes before a picture: when the pasteboard holds both, only the
                       // text is shown.
                       if (auto s = board.string()) return "pasteboard: " + ui::Driver::quoteText(*s);
                       if (auto i = board.image()) return "pasteboard: picture " + ui::Driver::quoteText(i->name);
                       return std::string("pasteboard: empty");
                     });
  console.addCommand("settime", "settime <id> HH:mm   turn a time picker to that time of day",
                     [=](const std::string& args) {
                       auto w = wordsOf(args);
                       if (w.size() != 2) return std::string("settime: <id> HH:mm");
                       // The time is checked before the view is looked up, so a wrong time is
                       // reported even when the id matches nothing.
                       auto hm = ui::DatePicker::parseTimeOfDay(w[1]);
                       if (!hm) return "settime: " + inQuotes(w[1]) + " is no time of day HH:mm";
                       std::string error;
                       auto v = findView(*driver, "settime", w[0], error);
                       if (!v) return error;
                       auto picker = selfOrAncestor<ui::DatePicker>(v);
                       if (!picker) return "settime: " + inQuotes(w[0]) + " is no time picker";
                       if (!picker->pickTimeOfDay(hm->first, hm->second)) return std::string("settime: the picker is disabled");
                       return settled({});
                     });
  console.addCommand("wheel", "wheel <id> <wheel> <row>  turn a picker's wheel to a row (both from 0)",
                     [=](const std::string& args) {
                       auto w = wordsOf(args);
                       // The word count is tested before each index, so a short line leaves both
                       // values unset and ends in the usage text, just like a word that is no
                       // number.
                       std::optional<int> wheel = w.size() == 3 ? wholeFromZero(w[1]) : std::nullopt;
                       std::optional<int> row = w.size() == 3 ? wholeFromZero(w[2]) : std::nullopt;
                       if (!wheel || !row) return std::string("wheel: <id> <wheel from 0> <row from 0>");
                       std::string error;
                       auto v = findView(*driver, "wheel", w[0], error);
                       if (!v) return error;
                       auto picker = selfOrAncestor<ui::PickerView>(v);
                       if (!picker) return "wheel: " + inQuotes(w[0]) + " is no picker";
                       // The wheel must be checked first, because the row count below is asked for
                       // that wheel. A picker with 2 wheels takes 0 and 1.
                       if (*wheel >= picker->numberOfComponents())
                         return "wheel: it has " + std::to_string(picker->numberOfComponents()) + " wheels";
                       if (*row >= picker->numberOfRowsInComponent(*wheel))
                         return "wheel: that wheel has " + std::to_string(picker->numberOfRowsInComponent(*wheel)) + " rows";
                       if (!picker->turnTo(*wheel, *row)) return std::string("wheel: the picker is disabled");
                       return settled({});
                     });
  console.addCommand("carousel", "carousel <id> <index>  turn a carousel to that item (from 0)",
                     [=](const std::string& args) {
                       auto w = wordsOf(args);
                       std::optional<int> index = w.size() == 2 ? wholeFromZero(w[1]) : std::nullopt;
                       if (!index) return std::string("carousel: <id> <index from 0>");
                       std::string error;
                       auto v = findView(*driver, "carousel", w[0], error);
                       if (!v) return error;
                       auto carousel = selfOrAncestor<ui::Carousel>(v);
                       if (!carousel) return "carousel: " + inQuotes(w[0]) + " is no carousel";
                       // With 5 items the index may be 0 to 4; an empty carousel refuses every
                       // index. The check is made here because the call below gives back no result
                       // to report.
                       if (*index >= carousel->numberOfItems())
                         return "carousel: it has " + std::to_string(carousel->numberOfItems()) + " items";
                       carousel->scrollToItemAtIndex(*index, true);
                       return settled({});
                     });
}

}  // namespace cli
