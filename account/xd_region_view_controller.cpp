// The region picker and its list files.
#include "account/xd_region_view_controller.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/log.h"
#include "ui/shared_alerts.h"
#include "utils/pinyin.h"
#include "utils/preferred_languages.h"

#ifndef ZUNA_ACCOUNT_RESOURCES
// The build can define this directory; it is the last place resourceDirectory falls back to.
#define ZUNA_ACCOUNT_RESOURCES ""
#endif

namespace {

constexpr const char* kTag = "region";

std::mutex g_mu;
// An empty optional means that no override is set, which differs from an override holding some
// path.
std::optional<std::filesystem::path> g_dir;  // guarded by g_mu

// The document's root array, or an empty node (the caller then reads nothing).
pugi::xml_node readRootArray(const std::filesystem::path& file, pugi::xml_document& doc) {
  // The returned node is only a handle into |doc|, so the caller owns the document and must keep
  // it alive while it walks the nodes. The error-code form of file_size reports a missing file
  // without throwing, and the size is checked before loading so that an oversized file is never
  // parsed.
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > RegionLists::kMaxFileBytes) {
    ZLOGW(kTag) << "region list unreadable: " << file.filename().string();
    return {};
  }
  // No DOCTYPE processing: the parser never loads anything a file names.
  auto result = doc.load_file(file.c_str(), pugi::parse_default & ~pugi::parse_doctype);
  if (!result) {
    ZLOGW(kTag) << "region list unreadable: " << file.filename().string() << " " << result.description();
    return {};
  }
  // The array may sit inside a plist element or be the document's root itself. If neither is
  // there, the node is empty and a loop over its children runs zero times.
  auto plist = doc.child("plist");
  auto root = plist ? plist.child("array") : doc.child("array");
  return root;
}

// Turns one array of strings into an entry. Comments and other non-element nodes are skipped, but
// one element of another kind rejects the whole entry.
std::optional<RegionEntry> readEntry(pugi::xml_node node) {
  if (std::string_view(node.name()) != "array") return std::nullopt;
  RegionEntry entry;
  for (auto item : node.children()) {
    if (item.type() != pugi::node_element) continue;
    if (std::string_view(item.name()) != "string") return std::nullopt;
    entry.push_back(item.child_value());
  }
  // The cells show items 0 and 1, and the grouping takes the first character of item 0, so later
  // code relies on both conditions. Further strings are kept and reach the delegate with the rest.
  if (entry.size() < 2 || entry[0].empty()) return std::nullopt;
  return entry;
}

// The first character (UTF-8 sequence) of |text|, ASCII letters upper-cased.
std::string firstCharacterUpper(const std::string& text) {
  if (text.empty()) return {};
  const unsigned char c = static_cast<unsigned char>(text[0]);
  // The lead byte gives the length: C3 >> 5 is 6, so "é" has 2 bytes; E4 >> 4 is E, so "中" has 3.
  // A byte that cannot start a sequence counts as 1.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off at the end of the text is taken as far as it goes.
  n = std::min(n, text.size());
  std::string first = text.substr(0, n);
  if (n == 1 && first[0] >= 'a' && first[0] <= 'z') first[0] = static_cast<char>(first[0] - 'a' + 'A');
  return first;
}

}  // namespace

std::vector<std::vector<RegionEntry>> RegionLists::readSections(const std::filesystem::path& file) {
  pugi::xml_document doc;
  std::vector<std::vector<RegionEntry>> out;
  for (auto section : readRootArray(file, doc).children("array")) {
    std::vector<RegionEntry> entries;
    for (auto node : section.children()) {
      if (node.type() != pugi::node_element) continue;
      if (auto e = readEntry(node)) entries.push_back(std::move(*e));
    }
    // Empty sections are dropped, and groupChinese depends on it when it takes the front entry of
    // each section.
    if (!entries.empty()) out.push_back(std::move(entries));
  }
  return out;
}

// Reads the flat list: the entries lie directly in the root array, without the section level
// readSections expects. Entries that readEntry rejects are left out and the rest are kept.
std::vector<RegionEntry> RegionLists::readEntries(const std::filesystem::path& file) {
  pugi::xml_document doc;
  std::vector<RegionEntry> out;
  for (auto node : readRootArray(file, doc).children()) {
    if (node.type() != pugi::node_element) continue;
    if (auto e = readEntry(node)) out.push_back(std::move(*e));
  }
  return out;
}

std::filesystem::path RegionLists::resourceDirectory() {
  {
    // The override wins, then a non-empty ZUNA_RESOURCES, then the build's directory. The path is
    // copied out under the lock, so a later setResourceDirectory cannot change it in the caller's
    // hands.
    std::lock_guard lock(g_mu);
    if (g_dir) return *g_dir;
  }
  if (const char* env = std::getenv("ZUNA_RESOURCES"); env && *env) return env;
  return ZUNA_ACCOUNT_RESOURCES;
}

// Passing nullopt removes the override and brings back the environment and build directories.
void RegionLists::setResourceDirectory(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(g_mu);
  g_dir = std::move(dir);
}

XDRegionViewController::XDRegionViewController() = default;
XDRegionViewController::~XDRegionViewController() {
  // The table holds this object as data source and delegate and can outlive it, since it is shared
  // with the view. Both are cleared so that it does not call a destroyed controller.
  if (regionTableView_) {
    regionTableView_->setDataSource(nullptr);
    regionTableView_->setDelegate(nullptr);
  }
}

void XDRegionViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The lists are filled first. The table does not exist yet, so setupData skips its reload and
  // setupUI does it at the end.
  setupData();
  setupUI();
}

void XDRegionViewController::groupChinese(const std::vector<std::vector<RegionEntry>>& sections,
                                          std::vector<std::string>& keys, std::vector<std::vector<RegionEntry>>& out) {
  // Keys and sections grow together, so index n means the same group in both. The file's order is
  // kept, and two sections with the same initial stay separate.
  for (const auto& section : sections) {
    // The initial of the first name's transliteration (only its first character goes through
    // the transliterator).
    keys.push_back(pinyinInitialOf(section.front()[0]));
    out.push_back(section);
  }
}

void XDRegionViewController::groupEnglish(const std::vector<RegionEntry>& entries, std::vector<std::string>& keys,
                                          std::vector<std::vector<RegionEntry>>& out) {
  // Collects the distinct initials, sorts them, then gathers the entries for each one. China,
  // Albania, Canada give the keys A and C with the sections {Albania} and {China, Canada}: inside
  // a section the file's order stays. |keys| must be empty on entry, or old keys would get
  // sections too.
  for (const auto& e : entries) {
    std::string k = firstCharacterUpper(e[0]);
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  for (const auto& k : keys) {
    std::vector<RegionEntry> section;
    for (const auto& e : entries) {
      if (firstCharacterUpper(e[0]) == k) section.push_back(e);
    }
    out.push_back(std::move(section));
  }
}

void XDRegionViewController::setupData() {
  const auto languages = PreferredLanguages::preferredLanguages();
  const std::string first = languages.empty() ? std::string() : languages.front();
  ZLOGI(kTag) << "语言：" << first;
  keyArray_.clear();
  regionArray_.clear();
  const auto dir = RegionLists::resourceDirectory();
  // Only this exact tag selects the Chinese list; any other first language, or none at all, gets
  // the English one.
  if (first == "zh-Hans-CN") {
    groupChinese(RegionLists::readSections(dir / "regionList.plist"), keyArray_, regionArray_);
  } else {
    groupEnglish(RegionLists::readEntries(dir / "englishRegionList.plist"), keyArray_, regionArray_);
  }
  if (regionTableView_) regionTableView_->reloadData();
}

void XDRegionViewController::setupUI() {
  setTitle(ui::localizedText("Select countries"));
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Cancel, [this](ui::BarButtonItem&) { backAction(); }));
  auto v = view();
  regionTableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, v->bounds().width(), v->bounds().height()),
                                                     ui::TableViewStyle::Plain);
  regionTableView_->setAccessibilityIdentifier("regionTableView");
  regionTableView_->setDataSource(this);
  regionTableView_->setDelegate(this);
  regionTableView_->setSectionIndexColor(ui::Color::rgb(0, 0, 1));
  v->addSubview(regionTableView_);
  regionTableView_->reloadData();
}

void XDRegionViewController::backAction() { dismiss(true); }

// Sections are counted by keys and rows by regionArray_, so the two arrays must keep the same
// length.
int XDRegionViewController::numberOfSectionsInTableView(ui::TableView&) { return static_cast<int>(keyArray_.size()); }

int XDRegionViewController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  if (section < 0 || static_cast<size_t>(section) >= regionArray_.size()) return 0;
  return static_cast<int>(regionArray_[static_cast<size_t>(section)].size());
}

ui::TableViewCellPtr XDRegionViewController::tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  // A reused cell still carries its former texts, so both labels are set each time. The at() calls
  // throw on an index outside the lists instead of reading past them.
  auto cell = table.dequeueReusableCellWithIdentifier("RegionCell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Value1, "RegionCell");
  const auto& entry = regionArray_.at(static_cast<size_t>(p.section)).at(static_cast<size_t>(p.row));
  cell->textLabel()->setText(entry[0]);
  cell->detailTextLabel()->setText(entry[1]);
  return cell;
}

std::optional<std::string> XDRegionViewController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
  if (section < 0 || static_cast<size_t>(section) >= keyArray_.size()) return std::nullopt;
  return keyArray_[static_cast<size_t>(section)];
}

// The index strip uses the same keys as the headers, so its position n belongs to section n.
std::vector<std::string> XDRegionViewController::sectionIndexTitlesForTableView(ui::TableView&) { return keyArray_; }

void XDRegionViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  // A negative index turns into a huge unsigned value, so the one comparison catches both ends of
  // the range.
  if (static_cast<size_t>(p.section) >= regionArray_.size() ||
      static_cast<size_t>(p.row) >= regionArray_[static_cast<size_t>(p.section)].size()) {
    return;
  }
  // The entry is copied, so it stays valid even if the delegate's reaction changes the lists.
  const RegionEntry entry = regionArray_[static_cast<size_t>(p.section)][static_cast<size_t>(p.row)];
  std::ostringstream log;
  for (const auto& item : entry) log << item << " ";
  ZLOGI(kTag) << log.str();
  // The delegate is held weakly: if it is gone, the choice is dropped and the picker still closes.
  if (auto d = delegate_.lock()) d->changeTheRegion(entry);
  dismiss(true);
}
