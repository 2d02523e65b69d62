// BlackListBoard: the users the user has blocked, each of which can be unblocked (made a friend
// again at once, here and on the server); DQBlackListViewCell is its row.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "settings/placeholder_page.h"
#include "store/users.h"
#include "ui/controls.h"
#include "ui/table_view.h"

// Main thread only.
class DQBlackListViewCell : public ui::TableViewCell {
 public:
  DQBlackListViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  // Shows |user| (nil clears the row); |animated| fades the views in after a random delay.
  void assignAnimated(const std::shared_ptr<ZunaUser>& user, bool animated);

  ui::View& band() { return *band_; }
  ui::ImageView& photo() { return *photo_; }
  ui::Label& nickname() { return *nickname_; }
  ui::Label& mood() { return *mood_; }
  // The picture name the photo shows (the user's file, or the person's or group's default).
  static std::string photoName(const ZunaUser& user);

 private:
  bool pad_;
  std::shared_ptr<ui::View> band_;
  std::shared_ptr<ui::ImageView> photo_;
  std::shared_ptr<ui::Label> nickname_, mood_;
};

// Main thread only. Opened by its class name; BlackListBoard::instance() while it exists.
class BlackListBoard : public InstanceBoard<BlackListBoard>,
                       public ui::TableViewDataSource,
                       public ui::TableViewDelegate {
 public:
  BlackListBoard();
  ~BlackListBoard() override;
  void viewDidLoad() override;

  // Empties the list and fills it with the blocked rows of the store, latest contact first.
  void loadBlackListFromDB();
  const std::vector<std::shared_ptr<ZunaUser>>& items() const { return items_; }
  ui::TableView& tableView() { return *tableView_; }

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

  // "Yes" on the confirmation: the kept row's user becomes a friend again.
  void unblockKeptRow();

  // Registers the page "BlackListBoard" of the console.
  static void registerPage();

 private:
  bool pad_;
  std::vector<std::shared_ptr<ZunaUser>> items_;
  std::optional<ui::IndexPath> unblocking_;
  std::shared_ptr<ui::TableView> tableView_;
};
