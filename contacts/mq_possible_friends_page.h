// MQPossibleFriendsPage: the users the server proposes as friends, each a result row with its Add
// button. Possible friends come from the signed-in user's number, a random relationship value and
// (only with the person's consent) a rounded position; instant friends are those who asked for
// friends within the same minutes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/run_loop.h"
#include "contacts/xd_search_view_controller.h"
#include "store/users.h"
#include "ui/controls.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// Main thread only. Created with init; the opener sets useInstanceFriend, then pushes it. One
// load per page.
class MQPossibleFriendsPage : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  // The setting that keeps the person's answer to the position question ("granted"/"refused").
  static constexpr const char* kPositionConsentKey = "PossibleFriendsPosition";
  // Micro-degrees rounded to 0.1° (the position's only form that leaves the device).
  static int64_t roundedPosition(int64_t microDegrees);
  // The relationship value of each possible-friends load: 1 to 5, evenly (tests set their own).
  static void setRelationshipSource(std::function<int()> source);

  ~MQPossibleFriendsPage() override;
  bool useInstanceFriend() const { return useInstanceFriend_; }
  void setUseInstanceFriend(bool v) { useInstanceFriend_ = v; }
  void viewDidLoad() override;

  const ZunaUserList& possibleFriendsArray() const { return rows_.users; }
  ui::TableView& tableView() { return *tableView_; }
  // The empty state's picture, or none while there are rows (or still loading).
  std::shared_ptr<ui::ImageView> emptyPicture() const { return duck_; }
  // "loading", "shown" or "empty".
  const std::string& state() const { return state_; }

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 50; }

 private:
  void setupUI();
  void setupData();
  void instanceFriend();
  void possibleFriends();
  void askPosition(std::function<void(bool granted)> answer);
  void sendPossibleFriends(bool withPosition);
  void listArrived(ZunaUserList users);
  // Every ending: the overlay goes; rows, or the empty picture.
  void finish();
  ui::View* overlayHost();

  bool useInstanceFriend_ = false;
  FoundUserRows rows_;  // the possible friends and their rows
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::ImageView> duck_;
  std::string state_ = "loading";
  platform::Liveness alive_;
};
