// The chat page on the console: bubble taps and the tool menu's pickers.
#include "cli/chat_page_console.h"

#include <sstream>
#include <vector>

#include "cli/chat_console.h"
#include "cli/console.h"
#include "messaging/bubble_page.h"
#include "messaging/bubble_taps.h"
#include "messaging/msg_page_board.h"
#include "messaging/msg_page_openers.h"
#include "platform/notification_center.h"

namespace cli {
namespace chatpageconsole {

// Goes through the table just as a finger would: check the indexes, bring the row into view, fetch
// its cell and hand a point to the bubble's tap handling.
std::string bubble(const std::string& args) {
  auto page = MsgPageBoard::instance();
  if (!page || !page->bubbleRows()) return "bubble: no chat page is open (chat <user>)";
  std::istringstream in(args);
  int section = -1, row = -1;
  // Both numbers must parse and be 0 or more; "x 1" or a single number gets the usage line.
  if (!(in >> section >> row) || section < 0 || row < 0) return "bubble: bubble <section> <row>";
  auto& table = page->bubbleRows()->table();
  // The section is tested first, so the row count is asked only for a section that exists.
  if (section >= table.numberOfSectionsInTableView(table) || row >= table.tableViewNumberOfRowsInSection(table, section))
    return "bubble: no such row";
  // The cell is asked for only after scrolling and layout, since a row far off screen may have no
  // cell yet.
  table.scrollToRowAtIndexPath({section, row}, ui::TableViewScrollPosition::None);
  table.layoutIfNeeded();
  auto cell = std::dynamic_pointer_cast<UIBubbleTableViewCell>(table.cellForRowAtIndexPath({section, row}));
  if (!cell || !cell->customView) return "bubble: that row is no bubble";
  const ui::Rect f = cell->customView->frame();
  bubbletaps::singleTap(*cell, {f.midX(), f.midY()});
  return {};
}

// Speaks to the page only by notification, so an empty answer means that the request was posted,
// not that the picture was found.
std::string fullPicture(const std::string& args) {
  auto page = MsgPageBoard::instance();
  if (!page) return "fullpicture: no chat page is open (chat <user>)";
  if (args.empty()) return "fullpicture: fullpicture <file>";
  platform::NotificationCenter::defaultCenter().post("showTheDetailPhoto", nullptr, nlohmann::json{{"detailPhoto", args}});
  return {};
}

}  // namespace chatpageconsole

// Call this once. A second call would wrap the hook installed by the first, and attach would then
// run twice for each picker page.
void addChatPageCommands(Console& console) {
  console.addCommand("bubble", "bubble <section> <row> tap a bubble of the chat page",
                     [](const std::string& a) { return chatpageconsole::bubble(a); });
  console.addCommand("fullpicture", "fullpicture <file>   the album's long press: the picture full screen",
                     [](const std::string& a) { return chatpageconsole::fullPicture(a); });
  // The pages the tool menu opens that wait for a file: "pick" answers them.
  auto previous = MsgPageOpeners::get().makePage;
  // The earlier hook is captured by value, so it goes on working after makePage has been replaced
  // by this lambda.
  MsgPageOpeners::get().makePage = [previous](const std::string& name, int32_t idx, int32_t group,
                                              const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    static const std::pair<const char*, const char*> kPickers[] = {
        {"CameraPicker", "camera"}, {"MoviePicker", "movie"},
        {"VideoRecorder", "movie"}, {"DQRecorderView", "voice"}, {"FileManagerBoard", "file"},
    };
    // attach is called for its effect on gPicker, and its hint text is dropped. The names in the
    // table differ, so at most one entry matches.
    for (const auto& [page, kind] : kPickers)
      if (name == page) chatconsole::attach(kind);
    // The page itself still comes from the earlier hook, for picker names too; without one the
    // answer is null.
    return previous ? previous(name, idx, group, args) : nullptr;
  };
}

}  // namespace cli
