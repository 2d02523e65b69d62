// Pages that a person opens by name from the console: a registry of page makers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/view_controller.h"

namespace ui {

// Named makers of pages that nothing else in the application reaches (try-out pages). Opening
// one pushes it on the navigation stack shown, else presents it over the topmost controller of
// the key window. Thread: main thread only.
class PageRegistry {
 public:
  // Makes the page from the words that follow its name.
  using Maker = std::function<ViewControllerPtr(const std::vector<std::string>& args)>;

  // Registers |maker| under |name|, replacing an earlier one.
  static void add(const std::string& name, Maker maker);
  // The registered names, in order.
  static std::vector<std::string> names();
  // Opens the page |name|; an error text, or "" when it opened.
  static std::string open(const std::string& name, const std::vector<std::string>& args);
  // The console's "page [<name> [args]]": with no name the list of names, one a line; else the
  // page opens (answering "" or the error).
  static std::string command(const std::string& line);
  static void resetForTesting();
};

}  // namespace ui
