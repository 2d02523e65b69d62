// XDRegionViewController: the modal list from which the sign-up screens choose the region of a
// mobile number; grouped by initial letter, Chinese names for a first preferred language of
// "zh-Hans-CN", English names otherwise.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/table_view.h"
#include "ui/view_controller.h"

// An entry: item 0 the display name, item 1 the dialling prefix ("+886"); further items ignored.
using RegionEntry = std::vector<std::string>;

class XDRegionViewControllerDelegate {
 public:
  virtual ~XDRegionViewControllerDelegate() = default;
  virtual void changeTheRegion(const RegionEntry& entry) = 0;
};

// Hands the picked region to |Owner| (any screen with changeTheRegion) until forget(): the picker
// holds the delegate weakly, and the owner's destructor calls forget() before it goes.
template <class Owner>
class RegionForwarder : public XDRegionViewControllerDelegate {
 public:
  explicit RegionForwarder(Owner* owner) : owner_(owner) {}
  void changeTheRegion(const RegionEntry& entry) override {
    if (owner_) owner_->changeTheRegion(entry);
  }
  void forget() { owner_ = nullptr; }

 private:
  Owner* owner_;
};

// The region list files ("regionList.plist": a list of sections of entries; "englishRegionList.plist":
// a flat list of entries), XML property lists read with pugixml. A missing, unreadable, oversized
// or malformed file reads as an empty list; entries without a name and a prefix are skipped.
class RegionLists {
 public:
  static std::vector<std::vector<RegionEntry>> readSections(const std::filesystem::path& file);
  static std::vector<RegionEntry> readEntries(const std::filesystem::path& file);
  // Where the files are: set by the program or tests; else $ZUNA_RESOURCES, else the build's
  // resource folder.
  static std::filesystem::path resourceDirectory();
  static void setResourceDirectory(std::optional<std::filesystem::path> dir);
  static constexpr size_t kMaxFileBytes = 1 << 20;
};

// Main thread only. Lives while presented.
class XDRegionViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  XDRegionViewController();
  ~XDRegionViewController() override;

  void setDelegate(std::weak_ptr<XDRegionViewControllerDelegate> d) { delegate_ = std::move(d); }
  void viewDidLoad() override;
  void setupData();
  void setupUI();
  void backAction();

  const std::vector<std::string>& keyArray() const { return keyArray_; }
  const std::vector<std::vector<RegionEntry>>& regionArray() const { return regionArray_; }
  std::shared_ptr<ui::TableView> regionTableView() const { return regionTableView_; }

  int numberOfSectionsInTableView(ui::TableView&) override;
  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
  std::vector<std::string> sectionIndexTitlesForTableView(ui::TableView&) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;

  // The grouping rules, without a screen (tests and the benchmark).
  static void groupChinese(const std::vector<std::vector<RegionEntry>>& sections, std::vector<std::string>& keys,
                           std::vector<std::vector<RegionEntry>>& out);
  static void groupEnglish(const std::vector<RegionEntry>& entries, std::vector<std::string>& keys,
                           std::vector<std::vector<RegionEntry>>& out);

 private:
  std::weak_ptr<XDRegionViewControllerDelegate> delegate_;
  std::vector<std::string> keyArray_;
  std::vector<std::vector<RegionEntry>> regionArray_;
  std::shared_ptr<ui::TableView> regionTableView_;
};
