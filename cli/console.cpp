// Console commands and screen printing.
#include "cli/console.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>


namespace cli {

namespace {
// The first word, and the rest after one run of blanks.
std::pair<std::string, std::string> split(const std::string& s) {
  // "type name  Ann Lee " gives "type" and "name  Ann Lee": blanks inside the rest are kept and
  // only its end is cut. handleLine splits the rest of "type" once more, into the field and its
  // text.
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_first_of(" \t", b);
  if (e == std::string::npos) return {s.substr(b), {}};
  size_t r = s.find_first_not_of(" \t", e);
  std::string rest = r == std::string::npos ? "" : s.substr(r);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
  return {s.substr(b, e - b), rest};
}

// A table index: a whole number from 0 (digits only, as typed).
std::optional<int> tableIndex(const std::string& word) {
  int v = 0;
  // from_chars skips no blanks and takes no plus sign. Comparing end with the end of the word
  // refuses "3x", and ec refuses a number too large for int, such as 99999999999.
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size() || v < 0) return std::nullopt;
  return v;
}

// Reads "<section> <row>"; what is wrong with the arguments (empty when they are right).
std::string rowArguments(const std::string& args, int& section, int& row) {
  std::istringstream in(args);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  // A third word is an error as well; "1 2 3" is not read as row 2 of section 1.
  if (words.size() != 2) return "row <section> <row>: two whole numbers from 0";
  auto s = tableIndex(words[0]);
  if (!s) return "the section \"" + words[0] + "\" is not a whole number from 0";
  auto r = tableIndex(words[1]);
  if (!r) return "the row \"" + words[1] + "\" is not a whole number from 0";
  // The outputs are written only once both words are right, so a failure leaves the caller's
  // values alone.
  section = *s;
  row = *r;
  return {};
}

}  // namespace

// Lists the built-in commands only; handleLine prints those from addCommand after it. A new
// built-in needs a line here as well as a branch there.
std::string Console::help() {
  return "commands:\n"
         "  tap <text|id>        tap the view with that identifier or text\n"
         "  type <id> <text>     type text into a field\n"
         "  return [id]          press the return key\n"
         "  clear <id>           clear a field\n"
         "  alert <title>        choose an action of the alert shown\n"
         "  row <section> <row>  tap a row of the table shown\n"
         "  back                 the back button\n"
         "  dump                 print the screen again\n"
         "  quit                 leave\n";
}

std::string Console::screen() {
  // Every shown window, topmost first: the key window and, say, a shrunk call window above it.
  return driver_.dump();
}

// Compares the whole dump with the one printed last. The prompt is part of what it prints, so
// callers must not add another after a change.
void Console::showIfChanged(bool force) {
  std::string now = screen();
  if (!force && now == last_) return;
  last_ = now;
  out_ << "---- screen ----\n" << now << "----------------\n> " << std::flush;
}

// Built-in names are tested first, so an added command with the same name is never reached.
// Branches that return early print their own prompt; the others fall through to the shared ending.
bool Console::handleLine(const std::string& line) {
  auto [cmd, rest] = split(line);
  bool ok = true;
  if (cmd.empty()) {
    out_ << "> " << std::flush;
    return true;
  }
  if (cmd == "quit" || cmd == "exit") return false;
  if (cmd == "help") {
    out_ << help();
    for (const auto& e : extra_) out_ << "  " << e.help << "\n";
    out_ << "> " << std::flush;
    return true;
  }
  if (cmd == "dump") {
    showIfChanged(true);
    return true;
  }
  if (cmd == "tap") {
    ok = driver_.tap(rest);
  } else if (cmd == "type") {
    auto [id, text] = split(rest);
    ok = driver_.type(id, text);
  } else if (cmd == "return") {
    ok = driver_.pressReturn(rest);
  } else if (cmd == "clear") {
    ok = driver_.clearText(rest);
  } else if (cmd == "alert") {
    ok = driver_.chooseAlertAction(rest);
  } else if (cmd == "row") {
    int section = 0, row = 0;
    if (std::string wrong = rowArguments(rest, section, row); !wrong.empty()) {
      out_ << "row: " << wrong << "\n> " << std::flush;
      return true;
    }
    ok = driver_.selectRow("", {section, row});
  } else if (cmd == "back") {
    ok = driver_.back();
  } else if (auto it = std::find_if(extra_.begin(), extra_.end(), [&name = cmd](const Extra& e) { return e.name == name; });
             it != extra_.end()) {
    // The lambda above copies cmd into a named capture because C++17 does not let a structured
    // binding be captured directly. Added commands report trouble through their text, so ok stays
    // true for them.
    std::string said = it->run(rest);
    if (!said.empty()) out_ << said << "\n";
  } else {
    out_ << "unknown command \"" << cmd << "\" (help lists them)\n> " << std::flush;
    return true;
  }
  if (!ok) out_ << "could not " << cmd << ": " << driver_.lastError() << "\n";
  // Exactly one prompt must follow a command. If the screen changed, showIfChanged has printed it
  // and last_ differs from before; if not, it is printed here.
  std::string before = last_;
  showIfChanged();
  if (last_ == before) out_ << "> " << std::flush;
  return true;
}

void Console::addCommand(std::string name, std::string helpLine,
                         std::function<std::string(const std::string& args)> run) {
  // Names are not checked for duplicates, and the search takes the first match, so a later command
  // of the same name stays hidden. A running command must not add another: growing the vector
  // could move the function being executed.
  extra_.push_back({std::move(name), std::move(helpLine), std::move(run)});
}

}  // namespace cli
