// The console front end: shows the key window as text and takes a person's commands.
#pragma once

#include <functional>
#include <ostream>
#include <vector>
#include <string>

#include "ui/driver.h"

namespace cli {

// Reads one command per line and acts on the screens through the test driver; prints the key
// window's dump whenever it changed. Thread: main thread only.
class Console {
 public:
  explicit Console(std::ostream& out) : out_(out) {}

  // Runs one command line; false when the person asked to quit.
  bool handleLine(const std::string& line);
  // Prints the screen when it differs from what was last printed (or always when |force|).
  void showIfChanged(bool force = false);
  // The dump of every shown window, topmost first (the key window among them).
  std::string screen();
  static std::string help();
  // A command of the program's own (the stand-ins for events that later parts will bring):
  // |run| gets the rest of the line and answers a line to print (or nothing).
  void addCommand(std::string name, std::string helpLine, std::function<std::string(const std::string& args)> run);

 private:
  std::ostream& out_;
  ui::Driver driver_;
  std::string last_;
  struct Extra {
    std::string name, help;
    std::function<std::string(const std::string&)> run;
  };
  std::vector<Extra> extra_;
};

}  // namespace cli
