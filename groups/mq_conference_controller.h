// MQConferenceController: the page on which the user picks friends for a group chat. Create mode
// (from a one-to-one chat's settings, `idx` the partner) makes a new group on the server, stores
// it and opens its chat; add mode (from the group info page) hands the picks to its delegate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "groups/group_member_cells.h"
#include "platform/notification_center.h"
#include "store/users.h"
#include "ui/collection_view.h"
#include "ui/controls.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

class MQConferenceControllerDelegate {
 public:
  virtual ~MQConferenceControllerDelegate() = default;
  virtual void addMembersToGroupInfoVC(const std::vector<std::shared_ptr<ZunaUser>>& users) = 0;
};

// Main thread only.
class MQConferenceController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public ui::CollectionViewDataSource,
                               public ui::CollectionViewDelegate {
 public:
  MQConferenceController();
  ~MQConferenceController() override;

  bool isGroup = false;
  int32_t idx = 0;
  int32_t groupId = 0;
  std::vector<int32_t> groupArray;
  MQConferenceControllerDelegate* delegate = nullptr;

  const std::vector<std::string>& keyArray() const { return keyArray_; }
  const std::vector<std::vector<std::shared_ptr<ZunaUser>>>& dataArray() const { return dataArray_; }
  const std::vector<std::shared_ptr<ZunaUser>>& selectArray() const { return selectArray_; }
  ui::TableView& tableView() { return *tableView_; }
  ui::CollectionView& collectionView() { return *collectionView_; }
  ui::Button& startBtn() { return *startBtn_; }
  ui::Button& reminderBtn() { return *reminderBtn_; }
  // Whether the row of |user| can be picked.
  bool pickable(const ZunaUser& user) const;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void getFriendList();
  // A pick in the search results: appended whatever it is.
  void addToConferenceList(const std::shared_ptr<ZunaUser>& user);
  void didClickDeleteBtnAction(size_t position);
  void changeUIAccordingSelectArrayCount();
  void didClickAddBtn();
  void callCreateGroupPhp();
  // The create request's texts for |picked| (the partner last): members and name.
  static std::pair<std::string, std::string> createTexts(const std::vector<std::shared_ptr<ZunaUser>>& picked,
                                                         int32_t myIdx, const std::string& myName);

  int numberOfSectionsInTableView(ui::TableView&) override;
  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 60; }
  std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
  std::vector<std::string> sectionIndexTitlesForTableView(ui::TableView&) override { return keyArray_; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

  int collectionViewNumberOfItemsInSection(ui::CollectionView&, int) override;
  ui::CollectionViewCellPtr collectionViewCellForItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;

 private:
  void createReply(const std::string& body, const std::string& name);
  void createFailed(const std::string& why);
  void reloadStrip();

  std::vector<std::string> keyArray_;
  std::vector<std::vector<std::shared_ptr<ZunaUser>>> dataArray_;
  std::vector<std::shared_ptr<ZunaUser>> specialArray_;
  std::vector<std::shared_ptr<ZunaUser>> selectArray_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::View> backView_;
  std::shared_ptr<ui::CollectionView> collectionView_;
  std::shared_ptr<ui::Button> reminderBtn_, startBtn_;
  platform::ScopedObserver hideGroup_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
