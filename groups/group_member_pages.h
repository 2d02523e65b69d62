// The small pages the group info page opens: GroupMemberController (the leader ticks members and
// removes them), GroupTransferController (the leader hands the lead over) and GroupNameController
// (any member renames the group). Each hands its change to GroupService and closes at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "store/group_db.h"
#include "ui/table_view.h"
#include "ui/text_input.h"
#include "ui/view_controller.h"

// The two list pages: the members but me, as GroupUser rows.
class GroupMemberListPage : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  GroupMemberListPage(int32_t groupId, std::vector<int32_t> dataArray);
  ~GroupMemberListPage() override;
  int32_t groupId() const { return groupId_; }
  const std::vector<std::shared_ptr<GroupUser>>& groupArray() const { return groupArray_; }
  ui::TableView& tableView() { return *tableView_; }

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return int(groupArray_.size()); }
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 60; }

 protected:
  void addTable(ui::Rect frame, const std::string& identifier);
  int32_t groupId_;
  std::vector<int32_t> dataArray_;
  std::vector<std::shared_ptr<GroupUser>> groupArray_;
  std::shared_ptr<ui::TableView> tableView_;
  platform::ScopedObserver hideGroup_;
};

// Main thread only.
class GroupMemberController : public GroupMemberListPage {
 public:
  using GroupMemberListPage::GroupMemberListPage;
  void viewDidLoad() override;
  const std::vector<std::shared_ptr<GroupUser>>& selectArray() const { return selectArray_; }
  ui::BarButtonItem& deleteBtn() { return *deleteBtn_; }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  // The delete button.
  void deleteMembers();

 private:
  std::vector<std::shared_ptr<GroupUser>> selectArray_;
  std::shared_ptr<ui::BarButtonItem> deleteBtn_;
};

class GroupTransferController : public GroupMemberListPage {
 public:
  using GroupMemberListPage::GroupMemberListPage;
  void viewDidLoad() override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
};

class GroupNameController : public ui::ViewController {
 public:
  int32_t groupId = 0;
  std::string nametext;
  ui::Label& groupNameLB() { return *label_; }
  ui::TextField& groupNameTF() { return *field_; }
  ui::BarButtonItem& doneBtn() { return *doneBtn_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // The done button.
  void done();

 private:
  std::shared_ptr<ui::Label> label_;
  std::shared_ptr<ui::TextField> field_;
  std::shared_ptr<ui::BarButtonItem> doneBtn_;
  platform::ScopedObserver hideGroup_;
};
