// The screen dump of a 500-row table scrolled a screen at a time (BM_TableDumpByScreens), beside
// formatting the same lines from plain structs (BM_FormatSameLines), in the same run.
// Target: at most 3 times. (The anchor formats with snprintf: this toolchain's standard library
// has no <format> yet.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratios.h"
#include "platform/run_loop.h"
#include "ui/application.h"
#include "ui/driver.h"
#include "ui/refresh_control.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace {

constexpr int kRows = 500;

std::string nameOf(int row) { return "Contact " + std::to_string(row + 1); }
std::string moodOf(int row) { return row % 3 == 0 ? "online" : row % 3 == 1 ? "at work" : "see you at eight"; }

class Contacts : public ui::TableViewDataSource {
 public:
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return kRows; }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) override {
    auto c = t.dequeueReusableCellWithIdentifier("contact");
    if (!c) c = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, "contact");
    c->textLabel()->setText(nameOf(p.row));
    c->detailTextLabel()->setText(moodOf(p.row));
    return c;
  }
};

// A phone window showing the table.
struct Screen {
  Screen() {
    ui::Application::resetForTesting();
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
    auto page = std::make_shared<ui::ViewController>();
    table = std::make_shared<ui::TableView>(ui::Rect(0, 0, 375, 667));
    table->setAccessibilityIdentifier("contacts");
    table->setDataSource(&contacts);
    page->view()->addSubview(table);
    window->setRootViewController(page);
    window->makeKeyAndVisible();
    table->reloadData();
    window->layoutIfNeeded();
  }
  Contacts contacts;
  std::shared_ptr<ui::Window> window;
  std::shared_ptr<ui::TableView> table;
};

void BM_TableDumpByScreens(benchmark::State& state) {
  Screen screen;
  size_t bytes = 0, screens = 0;
  for (auto _ : state) {
    screen.table->setContentOffset({0, 0});
    for (;;) {
      screen.window->layoutIfNeeded();
      const std::string dump = ui::Driver::dumpWindow(*screen.window);
      bytes += dump.size();
      ++screens;
      if (!ui::scrollScreen(*screen.table, true)) break;
    }
  }
  state.counters["bytes/screen"] = screens ? double(bytes) / double(screens) : 0;
  state.counters["screens"] = benchmark::Counter(double(screens), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TableDumpByScreens)->Unit(benchmark::kMillisecond);

// The parts: the dumps alone (of the first screen, as many times), and the scrolling alone.
void BM_DumpOnly(benchmark::State& state) {
  Screen screen;
  for (auto _ : state)
    for (int i = 0; i < 33; ++i) benchmark::DoNotOptimize(ui::Driver::dumpWindow(*screen.window).size());
}
BENCHMARK(BM_DumpOnly)->Unit(benchmark::kMillisecond);

void BM_ScrollOnly(benchmark::State& state) {
  Screen screen;
  for (auto _ : state) {
    screen.table->setContentOffset({0, 0});
    do screen.window->layoutIfNeeded();
    while (ui::scrollScreen(*screen.table, true));
  }
}
BENCHMARK(BM_ScrollOnly)->Unit(benchmark::kMillisecond);

// The anchor: the same screens' lines (a window, its controller, the table and each row's cell
// with its two labels) formatted from plain records; "bytes/screen" comes out equal to the dump's.
struct Row {
  std::string name, mood;
};

void BM_FormatSameLines(benchmark::State& state) {
  // The rows each screen shows, as the dump lists them.
  Screen screen;
  std::vector<std::vector<int>> screens;
  screen.table->setContentOffset({0, 0});
  for (;;) {
    screen.window->layoutIfNeeded();
    std::vector<int> rows;
    for (auto& p : screen.table->indexPathsForVisibleRows()) rows.push_back(p.row);
    screens.push_back(rows);
    if (!ui::scrollScreen(*screen.table, true)) break;
  }
  std::vector<Row> records;
  for (int r = 0; r < kRows; ++r) records.push_back({nameOf(r), moodOf(r)});
  size_t bytes = 0, count = 0;
  char line[256];
  for (auto _ : state) {
    for (const auto& rows : screens) {
      std::string out;
      out += "Window level=0 (key) frame=(0,0,375,667)\n  controllers: ViewController\n  [ViewController]\n";
      const int n = std::snprintf(line, sizeof line, "    TableView #%s\n", "contacts");
      out.append(line, static_cast<size_t>(n));
      for (int r : rows) {
        const Row& row = records[static_cast<size_t>(r)];
        int k = std::snprintf(line, sizeof line, "      %s\n", "TableViewCell");
        out.append(line, static_cast<size_t>(k));
        k = std::snprintf(line, sizeof line, "        Label \"%s\"\n", row.name.c_str());
        out.append(line, static_cast<size_t>(k));
        k = std::snprintf(line, sizeof line, "        Label \"%s\"\n", row.mood.c_str());
        out.append(line, static_cast<size_t>(k));
      }
      bytes += out.size();
      ++count;
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["bytes/screen"] = count ? double(bytes) / double(count) : 0;
}
BENCHMARK(BM_FormatSameLines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zunabench::runWithRatios(argc, argv, {
      {"table dump by screens / the same lines formatted", "BM_TableDumpByScreens", "BM_FormatSameLines", 3},
  });
}
