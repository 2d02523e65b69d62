// XDGroupListViewController: the user's groups, opened from the friends page's group entry; a
// tap opens the group's chat. XDGroupListTableViewCell is its row.
#pragma once

#include <memory>
#include <vector>

#include "store/users.h"
#include "ui/controls.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Main thread only.
class XDGroupListTableViewCell : public ui::TableViewCell {
 public:
  explicit XDGroupListTableViewCell(std::string reuseIdentifier);
  void setGroup(std::shared_ptr<ZunaUser> group);
  const std::shared_ptr<ZunaUser>& group() const { return group_; }
  ui::ImageView& photo() { return *photo_; }
  ui::Label& nickname() { return *nickname_; }
  // The picture the row shows for conversation |idx|: its photo file, else "group_empty.png".
  static std::string photoName(int32_t idx);

 private:
  std::shared_ptr<ZunaUser> group_;
  std::shared_ptr<ui::ImageView> photo_;
  std::shared_ptr<ui::Label> nickname_;
};

class XDGroupListViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  ~XDGroupListViewController() override;
  std::vector<std::shared_ptr<ZunaUser>> groupList;
  ui::TableView& tableView() { return *tableView_; }

  void viewDidLoad() override;
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return int(groupList.size()); }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 60; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

  // The groups of the in-memory user list, in its order.
  static std::vector<std::shared_ptr<ZunaUser>> groupsOfUserList();

 private:
  std::shared_ptr<ui::TableView> tableView_;
};

// MsgSettingController: a one-to-one chat's settings: the partner and the button that starts a
// new group with the partner in it.
class MsgSettingController : public ui::ViewController, public ui::TableViewDataSource {
 public:
  int32_t currentIdx = 0;
  ui::TableView& tableView() { return *tableView_; }
  ui::Label& nameLabel() { return *name_; }
  void viewDidLoad() override;
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return 0; }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return nullptr; }
  // The add button: the creation picker with the partner in it.
  void didClickAddBtn();

 private:
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::Label> name_;
};
