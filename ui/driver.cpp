// The test driver and the text dump of the screen.
#include "ui/driver.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "platform/run_loop.h"
#include "ui/bars.h"
#include "ui/navigation_controller.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/text_input.h"

namespace ui {

namespace {

// Finds, taps and types into views as a person would, and writes the shown windows as indented
// text. Views are matched front to back, so what lies on top wins, and a hidden view hides its
// whole subtree from searches and dumps alike. settle runs before a search and after a successful
// act, so queued work and layout are done before anything is read. A failed act leaves its reason
// in error_ through fail and returns false.
bool shown(const View& v) { return !v.hidden() && v.alpha() > 0.01; }

// Frontmost first: later subviews (and their subtrees) before earlier ones, a view after its
// subviews.
void visitFrontToBack(const ViewPtr& v, const std::function<bool(const ViewPtr&)>& fn, bool& stop) {
  if (stop || !shown(*v)) return;
  // Iterates over its own copy of the list. The stop flag is shared by reference, so a match deep
  // in the tree ends the walk on all levels above it.
  const auto subs = v->subviews();
  for (auto it = subs.rbegin(); it != subs.rend() && !stop; ++it) visitFrontToBack(*it, fn, stop);
  if (!stop && fn(v)) stop = true;
}

std::string codePointEscape(unsigned cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
  return buf;
}

// Tells whether a byte can be copied without a closer look. 0xC2 cannot, because in UTF-8 it leads
// both the C1 controls and ordinary signs such as the degree sign (C2 B0), and only the next byte
// tells which.
bool plainByte(unsigned char c) { return c >= 0x20 && c != '"' && c != 0x7F && c != 0xC2; }

// Text from data in double quotes, appended to |out|. Control characters (C0 but the line feed,
// DEL, and C1 in UTF-8) are written as \u{...}, so no page or nickname steers the terminal that
// shows the dump.
void appendQuoted(std::string& out, const std::string& s) {
  out += '"';
  // Most texts need no escape: they are appended whole.
  size_t plain = 0;
  while (plain < s.size() && plainByte(static_cast<unsigned char>(s[plain]))) ++plain;
  out.append(s, 0, plain);
  for (size_t i = plain; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') out += "\\n";
    else if (c == '"') out += "\\\"";
    else if (c < 0x20 || c == 0x7F) out += codePointEscape(c);
    else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      out += codePointEscape(static_cast<unsigned char>(s[++i]));
    else out += static_cast<char>(c);
  }
  out += '"';
}

// A number as "%g" writes it (six significant digits).
void appendNumber(std::string& out, double v) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%g", v);
  // snprintf returns the length it wanted to write, which may exceed the buffer, so the count is
  // held to the 31 characters that fit.
  if (n > 0) out.append(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

// " (scale 1.08)", " (turned 270°)": what a transform shows, nothing for the identity.
void appendTransform(std::string& out, const View::Transform& t) {
  if (t.scale != 1) {
    out += " (scale ";
    appendNumber(out, t.scale);
    out += ')';
  }
  if (t.rotation != 0) {
    out += " (turned ";
    // The rotation is in radians: 4.71239 (one and a half pi) is written as 270.
    appendNumber(out, t.rotation * 180 / 3.14159265358979323846);
    out += "\u00b0)";
  }
}

std::string quote(const std::string& s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

// Appends to |out| (a string, not a stream: dumps are taken often, of whole screens).
void dumpView(const ViewPtr& v, int depth, std::string& out) {
  if (!shown(*v)) return;
  auto indent = [&](int d) { out.append(static_cast<size_t>(d) * 2, ' '); };
  // A view that belongs to a controller gets a line for the controller first, and its own line
  // moves one level deeper.
  if (ViewController* c = v->viewController()) {
    indent(depth);
    out += '[';
    out += c->kind();
    out += ']';
    if (!c->title().empty()) {
      out += ' ';
      appendQuoted(out, c->title());
    }
    out += '\n';
    ++depth;
  }
  std::string text = v->visibleText();
  auto words = v->stateWords();
  // A bare container says nothing of its own: its subviews stand in its place.
  const std::string kind = v->kind();
  const View::Transform transform = v->presentationTransform();
  // One identifier, text, state word, tag, recognizer, transition or transform is enough to earn a
  // line. A bare view leaves depth as it was, so its subviews take the level it would have had.
  bool bare = kind == "View" && v->accessibilityIdentifier().empty() && text.empty() && words.empty() &&
              v->tag() == 0 && v->gestureRecognizers().empty() && v->runningTransition() == ViewTransition::None &&
              transform.isIdentity();
  if (!bare) {
    indent(depth);
    out += kind;
    if (!v->accessibilityIdentifier().empty()) {
      out += " #";
      out += v->accessibilityIdentifier();
    }
    if (!text.empty()) {
      out += ' ';
      appendQuoted(out, text);
    }
    if (v->tag() != 0) {
      out += " tag=";
      out += std::to_string(v->tag());
    }
    if (!v->gestureRecognizers().empty()) out += " tappable";
    for (auto& w : words) {
      out += " (";
      out += w;
      out += ')';
    }
    if (v->runningTransition() != ViewTransition::None) {
      out += " (";
      out += viewTransitionName(v->runningTransition());
      out += ')';
    }
    appendTransform(out, transform);
    out += '\n';
    ++depth;
  }
  // Asked only after the view's own line is written, so a view that keeps its subviews out of the
  // dump still appears itself.
  if (!v->dumpsSubviews()) return;
  for (auto& s : v->subviews()) dumpView(s, depth, out);
}

}  // namespace

std::string Driver::quoteText(const std::string& s) { return quote(s); }

bool Driver::fail(std::string why) {
  error_ = std::move(why);
  return false;
}

void Driver::settle() {
  auto& loop = platform::RunLoop::main();
  // Work that runs may queue more work, so rounds go on until one finds nothing to run. Layout
  // comes before that test, so the last round lays out too. The cap of 50 keeps work that queues
  // itself again and again from holding the driver forever.
  for (int round = 0; round < 50; ++round) {
    size_t ran = loop.runPending();
    for (Window* w : Application::shared().windows())
      if (!w->hidden()) w->layoutIfNeeded();
    if (ran == 0) break;
  }
}

std::vector<Window*> Driver::shownWindows() {
  auto all = Application::shared().windows();
  std::vector<Window*> out;
  // Walks the application's list backwards, so that searches and dumps start with the window at
  // its end.
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (shown(**it)) out.push_back(*it);
  return out;
}

std::vector<ViewPtr> Driver::findAll(const std::string& key) {
  settle();
  std::vector<ViewPtr> out;
  for (Window* w : shownWindows()) {
    bool stop = false;
    visitFrontToBack(w->self(), [&](const ViewPtr& v) {
      if (v->accessibilityIdentifier() == key || v->visibleText() == key) out.push_back(v);
      // Never stops the walk, so all matches are collected, those in front first.
      return false;
    }, stop);
  }
  return out;
}

ViewPtr Driver::find(const std::string& key) {
  // An empty key would equal the identifier of any view that has none.
  if (key.empty()) return nullptr;
  settle();
  auto windows = shownWindows();
  // Passes go from strict to loose: identifier, whole text, part of a text. Each covers all
  // windows before the next begins, so for "OK" a button reading exactly "OK" in a window behind
  // beats "OK, later" in the front one.
  for (int pass = 0; pass < 3; ++pass) {
    for (Window* w : windows) {
      ViewPtr found;
      bool stop = false;
      visitFrontToBack(w->self(), [&](const ViewPtr& v) {
        bool match = pass == 0 ? v->accessibilityIdentifier() == key
                   : pass == 1 ? v->visibleText() == key
                               : v->visibleText().find(key) != std::string::npos;
        if (match) found = v;
        return match;
      }, stop);
      if (found) return found;
    }
  }
  return nullptr;
}

bool Driver::tap(const std::string& key) {
  auto v = find(key);
  if (!v) return fail("nothing shown matches \"" + key + "\"");
  if (tapView(*v)) return true;
  // A title label in front of the button of the same text: the frontmost view with that
  // identifier or text that takes the tap gets it.
  const std::string why = error_;
  // Each failed tapView overwrites error_, so the first reason was saved above and is reported at
  // the end. findAll compares whole identifiers and texts only, so a key that matched just part of
  // a text finds no further candidates here.
  for (const auto& other : findAll(key)) {
    if (other != v && other->isVisibleOnScreen() && tapView(*other)) return true;
  }
  return fail(why);
}

bool Driver::tapView(View& v) {
  // The tap may remove the view or close its screen; this pointer keeps it alive until the call
  // returns.
  auto keep = v.self();
  if (!v.isVisibleOnScreen()) return fail(v.kind() + " is not on screen");
  // One superview that takes no touches blocks the tap for all that lies in it. The view itself is
  // not tested here, since its tap can still pass to a superview.
  for (View* p = v.superview(); p; p = p->superview())
    if (!p->userInteractionEnabled()) return fail(v.kind() + " lies in a view that takes no touches");
  // Climbs from the view until something takes the tap, so tapping a label inside a button reaches
  // the button. A view with touches turned off is passed over.
  for (View* p = &v; p; p = p->superview()) {
    if (!p->userInteractionEnabled()) continue;
    if (p->handleTap()) {
      settle();
      return true;
    }
  }
  return fail("nothing under " + v.kind() + " takes a tap");
}

bool Driver::type(const std::string& key, const std::string& text) {
  auto v = find(key);
  if (!v) return fail("nothing shown matches \"" + key + "\"");
  size_t n = 0;
  if (auto tf = std::dynamic_pointer_cast<TextField>(v)) {
    if (!tf->enabled() || !tf->becomeFirstResponder()) return fail("the text field does not take focus");
    n = tf->typeText(text);
  } else if (auto tv = std::dynamic_pointer_cast<TextView>(v)) {
    if (!tv->becomeFirstResponder()) return fail("the text view does not take focus");
    n = tv->typeText(text);
  } else if (auto sb = std::dynamic_pointer_cast<SearchBar>(v)) {
    if (!sb->becomeFirstResponder()) return fail("the search bar does not take focus");
    n = sb->textField().typeText(text);
  } else {
    return fail(v->kind() + " does not take text");
  }
  settle();
  // Counts bytes, not characters: an "é" in UTF-8 counts as two. Whatever was accepted before the
  // shortfall is not taken back here.
  if (n != text.size()) return fail("only " + std::to_string(n) + " of " + std::to_string(text.size()) + " bytes went in");
  return true;
}

bool Driver::clearText(const std::string& key) {
  auto tf = findAs<TextField>(key);
  if (!tf) return fail("no text field matches \"" + key + "\"");
  // The result is kept until after settle, so the queued work runs even when clearing was refused.
  bool ok = tf->clearText();
  settle();
  return ok ? true : fail("the delegate refused to clear");
}

bool Driver::pressReturn(const std::string& key) {
  View* target = key.empty() ? currentFirstResponder() : find(key).get();
  if (!target) return fail("no text field to press return in");
  // target is a raw pointer, and what return sets off may close the screen, so the view is held
  // until the call ends.
  auto keep = target->self();
  // The key is pressed whatever the delegate then makes of it.
  if (auto* tf = dynamic_cast<TextField*>(target)) tf->pressReturn();
  else if (auto* tv = dynamic_cast<TextView*>(target)) tv->pressReturn();
  else if (auto* sb = dynamic_cast<SearchBar*>(target)) sb->textField().pressReturn();
  else return fail(target->kind() + " takes no return key");
  settle();
  return true;
}

namespace {
// With a key, searches as findAs does; without one, takes the frontmost table.
std::shared_ptr<TableView> findTable(Driver& d, const std::string& key, std::vector<Window*> windows) {
  if (!key.empty()) return d.findAs<TableView>(key);
  for (Window* w : windows) {
    std::shared_ptr<TableView> found;
    bool stop = false;
    visitFrontToBack(w->self(), [&](const ViewPtr& v) {
      // Set at each view visited and null for those that are no table, so it is non-null only when
      // the walk stops at one.
      found = std::dynamic_pointer_cast<TableView>(v);
      return found != nullptr;
    }, stop);
    if (found) return found;
  }
  return nullptr;
}
}  // namespace

bool Driver::selectRow(const std::string& tableKey, IndexPath p) {
  settle();
  auto table = findTable(*this, tableKey, shownWindows());
  if (!table) return fail("no table shown");
  if (!table->tapRowAtIndexPath(p)) return fail("the row cannot be selected");
  settle();
  return true;
}

bool Driver::swipeDelete(const std::string& tableKey, IndexPath p) {
  settle();
  auto table = findTable(*this, tableKey, shownWindows());
  if (!table) return fail("no table shown");
  if (!table->swipeToDeleteRowAtIndexPath(p)) return fail("the row cannot be deleted");
  settle();
  return true;
}

std::shared_ptr<AlertController> Driver::visibleAlert() {
  settle();
  for (Window* w : shownWindows()) {
    auto stack = w->controllerStack();
    // Goes from the top of the stack down, so of several alerts in a window the one presented last
    // is found first.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
      if (auto* a = dynamic_cast<AlertController*>(*it))
        return std::static_pointer_cast<AlertController>(a->self());
  }
  return nullptr;
}

bool Driver::chooseAlertAction(const std::string& title) {
  auto alert = visibleAlert();
  if (!alert) return fail("no alert shown");
  if (!alert->tapAction(title)) return fail("the alert has no enabled action \"" + title + "\"");
  settle();
  return true;
}

bool Driver::back() {
  auto backs = findAll("back");
  // findAll also returns views whose text reads "back", so the identifier is checked again.
  for (auto& b : backs)
    if (b->accessibilityIdentifier() == "back") return tapView(*b);
  return fail("no back button shown");
}

ViewController* Driver::topViewController() {
  Window* key = Application::shared().keyWindow();
  if (!key) return nullptr;
  auto stack = key->controllerStack();
  if (stack.empty()) return nullptr;
  ViewController* c = stack.back();
  // Follows the last child down to a controller without children; where a container shows several,
  // the last of them counts.
  while (true) {
    auto kids = c->appearanceChildren();
    if (kids.empty()) return c;
    c = kids.back();
  }
}

std::string Driver::controllerPath(ViewController& vc) {
  std::string s = vc.kind();
  if (!vc.title().empty()) {
    s += ' ';
    s += quote(vc.title());
  }
  auto kids = vc.appearanceChildren();
  // A single child continues the chain and several are bracketed, as in "A > B > [C | D]".
  if (kids.size() == 1) {
    s += " > ";
    s += controllerPath(*kids[0]);
  } else if (kids.size() > 1) {
    s += " > [";
    for (size_t i = 0; i < kids.size(); ++i) {
      if (i != 0) s += " | ";
      s += controllerPath(*kids[i]);
    }
    s += "]";
  }
  return s;
}

std::string Driver::dumpWindow(Window& w) {
  // Numbers as a stream writes them by default (six significant digits).
  auto number = [](std::string& out, double v) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%g", v);
    out.append(buf, static_cast<size_t>(n));
  };
  std::string out = "Window level=";
  number(out, w.windowLevel());
  if (w.isKeyWindow()) out += " (key)";
  if (w.alpha() < 1) {
    out += " alpha=";
    number(out, w.alpha());
  }
  const Rect f = w.frame();
  out += " frame=(";
  number(out, f.x());
  out += ',';
  number(out, f.y());
  out += ',';
  number(out, f.width());
  out += ',';
  number(out, f.height());
  out += ")\n";
  auto stack = w.controllerStack();
  for (size_t i = 0; i < stack.size(); ++i) {
    // The first entry is the window's own controller; later ones were presented over it.
    out += i == 0 ? "  controllers: " : "  presented: ";
    out += controllerPath(*stack[i]);
    out += '\n';
  }
  // Starts with the subviews at depth 1, because the header above already stands for the window
  // itself.
  for (auto& s : w.subviews()) dumpView(s, 1, out);
  return out;
}

std::string Driver::dump() {
  settle();
  std::string out;
  for (Window* w : shownWindows()) out += dumpWindow(*w);
  // Keeps the dump from being empty, so a reader can tell that no window was shown.
  if (out.empty()) out = "(no window shown)\n";
  return out;
}

}  // namespace ui
