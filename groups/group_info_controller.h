// GroupInfoController: one group chat's page: the member grid (GroupInfoCell) with its add and
// remove tiles, the name and photo rows, the hand-over row for the leader and the leave button.
// Every change goes through GroupService.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/dq_image_picker.h"
#include "groups/mq_conference_controller.h"
#include "platform/notification_center.h"
#include "ui/collection_view.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// One item of the member grid: a member, or the add ("7") or remove ("8") tile.
struct GroupGridItem {
  enum class Kind { Member, Add, Remove };
  Kind kind = Kind::Member;
  int32_t idx = 0;
  bool operator==(const GroupGridItem&) const = default;
  // "7", "8" or the member's index.
  std::string marker() const;
};

class groupInfoCellDelegate {
 public:
  virtual ~groupInfoCellDelegate() = default;
  virtual void pushToAddgroupMember() = 0;
  virtual void pushToDeletegroupMember() = 0;
  virtual void launchMsgPage(int32_t idx) = 0;
  virtual void showStrangerPhotoAlertView(int32_t idx) = 0;
};

// Main thread only.
class GroupInfoCell : public ui::TableViewCell, public ui::CollectionViewDataSource, public ui::CollectionViewDelegate {
 public:
  GroupInfoCell(std::string reuseIdentifier, std::shared_ptr<std::vector<GroupGridItem>> items, int32_t groupId);
  ~GroupInfoCell() override;
  ui::CollectionView& collectionView() { return *collection_; }
  groupInfoCellDelegate* delegate = nullptr;

  int collectionViewNumberOfItemsInSection(ui::CollectionView&, int) override;
  ui::CollectionViewCellPtr collectionViewCellForItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;
  void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;

 private:
  std::shared_ptr<std::vector<GroupGridItem>> items_;
  int32_t groupId_;
  std::shared_ptr<ui::CollectionView> collection_;
  platform::ScopedObserver reload_;
};

class GroupInfoController : public ui::ViewController,
                            public ui::TableViewDataSource,
                            public ui::TableViewDelegate,
                            public groupInfoCellDelegate,
                            public MQConferenceControllerDelegate,
                            public DQImagePickerDelegate {
 public:
  GroupInfoController();
  ~GroupInfoController() override;
  void setCurrentIdx(int32_t idx) { currentIdx_ = idx; }
  void setGroupId(int32_t groupId) { groupId_ = groupId; }
  int32_t groupId() const { return groupId_; }
  // The grid's items (members, then the tiles while the page shows).
  const std::vector<GroupGridItem>& groupArray();
  ui::TableView& tableView() { return *tableView_; }
  // The member grid row's height for |items| items.
  static double gridHeight(size_t items);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  int numberOfSectionsInTableView(ui::TableView&) override;
  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForHeaderInSection(ui::TableView&, int) override { return 0.1; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

  void pushToAddgroupMember() override;
  void pushToDeletegroupMember() override;
  void launchMsgPage(int32_t idx) override;
  void showStrangerPhotoAlertView(int32_t idx) override;
  void addMembersToGroupInfoVC(const std::vector<std::shared_ptr<ZunaUser>>& users) override;
  void imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) override;
  void imagePickerControllerDidCancel(DQImagePicker& picker) override;

  // The footer button.
  void leaveGroup();
  // The refresh button.
  void refresh();

 private:
  void loadMembers();
  std::vector<int32_t> membersOnly() const;
  void choosePhoto(ui::IndexPath row);

  int32_t currentIdx_ = 0;
  int32_t groupId_ = 0;
  std::shared_ptr<std::vector<GroupGridItem>> items_;
  bool loaded_ = false;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<DQImagePicker> picker_;
  platform::ScopedObserver updateGroup_, hideGroup_;
};
