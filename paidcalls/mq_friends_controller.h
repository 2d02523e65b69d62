// MQFriendsController: the friend list in which several friends are ticked for a multi-party
// action (the Friends segment of the user picker). Friends in alphabetical sections with an
// index, "#" last for names that do not start with a Latin letter; the ticks are kept in the
// order made and refused past the limit; the delegate hears of every change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "store/users.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Told that a pick list's selection changed.
class MQFriendsControllerDelegate {
 public:
  virtual ~MQFriendsControllerDelegate() = default;
  virtual void updateLabel() {}
};

// Main thread only. Lives as a child of its picker; the sections are built once, on load.
class MQFriendsController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  using Section = std::vector<std::shared_ptr<ZunaUser>>;
  static constexpr const char* kCellReuse = "pickFriendCell";

  MQFriendsController();
  ~MQFriendsController() override;

  // Set by the picker before the screen loads. The delegate is not owned and must outlive this.
  void setLimit(int limit) { limit_ = limit; }
  int limit() const { return limit_; }
  void setDelegate(MQFriendsControllerDelegate* d) { delegate_ = d; }

  // The ticked user numbers, in the order ticked.
  const std::vector<int32_t>& selectArray() const { return selectArray_; }
  const std::vector<Section>& friendsArray() const { return friendsArray_; }
  const std::vector<std::string>& keyArray() const { return keyArray_; }
  const Section& specialArray() const { return specialArray_; }

  // Builds the sections from the shared user list and reloads the table.
  void getFriendList();
  // The sections of |users| (each listed friend's realname becomes its sorting name); callers
  // hold the user-list lock.
  struct Sections {
    std::vector<Section> sections;  // the lettered ones, then "#" when there is one
    std::vector<std::string> keys;
    Section special;
  };
  static Sections sectionsOf(const ZunaUserList& users);
  // The name a friend is filed under: the nickname when it is plain ASCII, else its Latin
  // transliteration.
  static std::string sortingName(const std::string& nickname);
  static bool validateCapitalletters(const std::string& s);

  // A tap on a friend's row: untick, or tick unless the limit is reached (then the limit alert).
  void toggleUser(int32_t idx);
  void clearSeletedArray();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  ui::TableView* tableView() const { return table_.get(); }

  int numberOfSectionsInTableView(ui::TableView&) override { return static_cast<int>(friendsArray_.size()); }
  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
  std::vector<std::string> sectionIndexTitlesForTableView(ui::TableView&) override { return keyArray_; }
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 60; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;

 private:
  void selectionChanged();

  int limit_ = 0;
  MQFriendsControllerDelegate* delegate_ = nullptr;
  std::vector<int32_t> selectArray_;
  std::vector<Section> friendsArray_;
  std::vector<std::string> keyArray_;
  Section specialArray_;
  std::shared_ptr<ui::TableView> table_;
  platform::ScopedObserver hangupObserver_;
};
