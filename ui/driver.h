// The test driver: finds views by identifier or text, acts as a person would, and reads the
// screen as text. Tests of screens use only this to act on them; the console front end too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/table_view.h"
#include "ui/view.h"
#include "ui/window.h"

namespace ui {

// Works on the application's shown windows, topmost first. Every action runs the main loop's
// posted work afterwards (animation completions, presentation completions), so the screen is
// settled when it returns. Thread: main thread only.
class Driver {
 public:
  Driver() = default;

  // Runs posted main-loop work and lays out every window until nothing changes.
  void settle();

  // The frontmost shown view whose accessibility identifier is |key|, else whose visible text
  // is |key|, else whose visible text contains |key|; none when nothing matches.
  ViewPtr find(const std::string& key);
  // Every shown view matching |key| exactly (identifier or text), frontmost first.
  std::vector<ViewPtr> findAll(const std::string& key);
  template <typename T>
  std::shared_ptr<T> findAs(const std::string& key) {
    return std::dynamic_pointer_cast<T>(find(key));
  }
  bool exists(const std::string& key) { return find(key) != nullptr; }

  // A tap on the view found by |key|: the first view from it upward that takes taps gets it
  // (a control's action, a tap recogniser, a table row).
  bool tap(const std::string& key);
  bool tapView(View& v);
  // Types |text| into the text field or text view found by |key| (focusing it first).
  bool type(const std::string& key, const std::string& text);
  bool clearText(const std::string& key);
  // The return key in the field (or search bar) found by |key|, or in the focused one when |key|
  // is empty; true when there was one to press it in.
  bool pressReturn(const std::string& key = {});
  // Taps row |p| of the table found by |tableKey| (empty: the frontmost shown table).
  bool selectRow(const std::string& tableKey, IndexPath p);
  bool swipeDelete(const std::string& tableKey, IndexPath p);
  // Taps the action titled |title| of the frontmost shown alert or action sheet.
  bool chooseAlertAction(const std::string& title);
  // The back button of the frontmost navigation bar that has one.
  bool back();

  // The frontmost alert shown, or none.
  std::shared_ptr<AlertController> visibleAlert();
  // The controller a person looks at: the key window's topmost presented controller, or the
  // innermost shown child of its root.
  ViewController* topViewController();

  // The screen as text: each shown window (topmost first) with its controllers and its shown
  // views, their texts and states. Passwords show as dots.
  std::string dump();
  static std::string dumpWindow(Window& w);
  // The path of shown controllers from |vc|, e.g. "NavigationController > LoginPage".
  static std::string controllerPath(ViewController& vc);

  // |s| in double quotes as dumps show data: control characters written as \u{...}.
  static std::string quoteText(const std::string& s);

  // Why the last action failed.
  const std::string& lastError() const { return error_; }

 private:
  bool fail(std::string why);
  std::vector<Window*> shownWindows();
  std::string error_;
};

}  // namespace ui
