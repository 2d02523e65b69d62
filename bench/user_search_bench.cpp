// The directory search's reply of 1,000 users:
//  - BM_SearchReplyShown: the reply read into users (own number and numbers out of range dropped)
//    and shown as the search page shows it: a phone screen of result rows laid out, each filled
//    from the friends store and the thumbnail folder (some users in each), at most
//    2 x BM_SearchReplyParseOnly (pugixml reading the same reply alone).
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/conversation_store.h"
#include "bench/ratios.h"
#include "contacts/user_search.h"
#include "contacts/xd_search_view_controller.h"
#include "platform/paths.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/table_view.h"
#include "ui/window.h"

namespace {

constexpr int kUsers = 1000;
constexpr int32_t kMe = 1500;

// Users 1001… with account names and percent-escaped nicknames (a Han character in each), as the
// directory writes them; the asker is among them.
const std::string& reply() {
  static const std::string text = [] {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fs>\n";
    for (int i = 0; i < kUsers; ++i) {
      out += "<f idx=\"" + std::to_string(1001 + i) + "\" id=\"zunademo" + std::to_string(i) + "\" nn=\"Demo%20" +
             std::to_string(i) + "%E5%BC%A0\" jf=\"" + std::to_string(i % 4) + "\"/>\n";
    }
    return out + "</fs>";
  }();
  return text;
}

// A phone window showing the search results' table over a scratch home where I am user 1500.
struct SearchScreen {
  SearchScreen() {
    Preference::writeIntWithVal("myIDX", kMe);
    // Some found users are in the friends store already, and some have their thumbnail here.
    for (int32_t idx = 1001; idx < 1001 + kUsers; idx += 7)
      DBManager::sharedService().evdbm_insertAddressNickname(idx, "a", "n");
    std::filesystem::create_directories(platform::Paths::inboxLocation());
    for (int32_t idx = 1001; idx < 1001 + kUsers; idx += 5)
      std::ofstream(platform::Paths::inboxFileLocation("photo_" + std::to_string(idx) + ".jpg")) << "jpg";
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    page = std::make_shared<ui::ViewController>();
    window->setRootViewController(page);
    window->makeKeyAndVisible();
    table = std::make_shared<ui::TableView>(ui::Rect(0, 0, 375, 667), ui::TableViewStyle::Plain);
    page->view()->addSubview(table);
    table->setDataSource(&rows);
  }
  ~SearchScreen() {
    table->setDataSource(nullptr);
    window->setHidden(true);
    ui::Application::resetForTesting();
  }
  // The results shown: the table reloaded and a screen of rows laid out.
  bool show() {
    table->reloadData();
    window->layoutIfNeeded();
    return !table->indexPathsForVisibleRows().empty();
  }
  zunabench::ScratchRoot home{"zuna-search-bench"};
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::ViewController> page;
  std::shared_ptr<ui::TableView> table;
  FoundUserRows rows;  // as the search page's table has them
};

void BM_SearchReplyShown(benchmark::State& state) {
  SearchScreen screen;
  for (auto _ : state) {
    screen.rows.users = user_search::readUserList(reply());
    if (screen.rows.users.size() != kUsers - 1 || !screen.show()) state.SkipWithError("the reply's users are not shown");
  }
}
BENCHMARK(BM_SearchReplyShown)->Unit(benchmark::kMicrosecond);

void BM_SearchReplyParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    pugi::xml_document doc;
    doc.load_buffer(reply().data(), reply().size());
    size_t n = 0;
    for (auto f = doc.child("fs").child("f"); f; f = f.next_sibling("f")) n += f.attribute("idx").as_int() > 0;
    if (n != kUsers) state.SkipWithError("the reply did not parse");
  }
}
BENCHMARK(BM_SearchReplyParseOnly)->Unit(benchmark::kMicrosecond);

// Its parts, to see where the time goes: the reply read into users; a screen of result rows.
void BM_SearchPartRead(benchmark::State& state) {
  SearchScreen screen;
  for (auto _ : state) benchmark::DoNotOptimize(user_search::readUserList(reply()));
}
BENCHMARK(BM_SearchPartRead)->Unit(benchmark::kMicrosecond);

void BM_SearchPartScreen(benchmark::State& state) {
  SearchScreen screen;
  screen.rows.users = user_search::readUserList(reply());
  for (auto _ : state) benchmark::DoNotOptimize(screen.show());
}
BENCHMARK(BM_SearchPartScreen)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(
      argc, argv,
      {
          {"1,000-user search reply read, filtered and shown / pugixml parsing it alone", "BM_SearchReplyShown",
           "BM_SearchReplyParseOnly", 2},
      });
}
