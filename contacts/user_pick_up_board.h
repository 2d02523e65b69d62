// UserPickUpBoard: the photo-grid user picker. Friends are picked by tapping their photo tiles
// (at most `limit`), and, when the opener allows it (fromBoard 1), telephone numbers by ticking
// rows of the device address book on a second page. Go returns the side on screen; Cancel
// returns nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contacts/dq_grid_user_cells.h"
#include "platform/run_loop.h"
#include "ui/controls.h"
#include "ui/scroll_view.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// The screens that open a user picker: the picked user indexes or the picked contact entries,
// one of the two absent in each call (both absent: cancelled).
class DQPickupUserDelegate {
 public:
  virtual ~DQPickupUserDelegate() = default;
  virtual void returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& users,
                                            const std::optional<std::vector<nlohmann::json>>& addressBook) = 0;
};

// Whether the stored credit (US dollars) is too low to pick numbers. As at the paid-call gates the
// float is widened before it is compared with 0.02, so a stored 0.02f (just below 0.02) is
// refused and 0.021 is enough.
inline bool pickerCreditTooLow(float stored) { return !(static_cast<double>(stored) >= 0.02); }

// Main thread only.
class UserPickUpBoard : public ui::ViewController,
                        public DQUISelectDeleage,
                        public ui::TableViewDataSource,
                        public ui::TableViewDelegate {
 public:
  UserPickUpBoard();
  ~UserPickUpBoard() override;

  // Not owned; must outlive the board or be cleared.
  void setDelegate(DQPickupUserDelegate* d) { delegate_ = d; }
  int limit() const { return limit_; }
  void setLimit(int limit) { limit_ = limit; }
  int fromBoard() const { return fromBoard_; }
  void setFromBoard(int from) { fromBoard_ = from; }

  void viewDidLoad() override;

  // Go and Cancel (each acts 0.5 s later), and their work.
  void onClickGo();
  void onCancel();
  void quitBoard(bool go);
  // Asked by a tile before it becomes selected: YES while fewer than limit tiles are.
  bool onClick(const std::shared_ptr<ZunaUser>& user) override;
  // The page buttons: 100 Friends, 200 Contacts.
  void friendsResours(int tag);

  const std::vector<std::shared_ptr<UserPhotoView>>& list() const { return list_; }
  const std::vector<nlohmann::json>& addressList() const { return addressList_; }
  const std::vector<int>& selectedList() const { return selectedList_; }
  bool contactsShown() const { return contactsShown_; }
  ui::TableView* addressTable() const { return table_.get(); }
  ui::View* overlay() const { return overlay_.get(); }
  int selectedTiles() const;

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  void fillGrid();
  void loadAddressBook();

  DQPickupUserDelegate* delegate_ = nullptr;
  int limit_ = 10;
  int fromBoard_ = 0;
  bool isUsingPad_ = false;
  bool contactsShown_ = false;
  bool addressLoaded_ = false;
  std::vector<std::shared_ptr<UserPhotoView>> list_;
  std::vector<nlohmann::json> addressList_;
  std::vector<int> selectedList_;
  std::shared_ptr<ui::ScrollView> grid_;
  std::shared_ptr<ui::View> overlay_;
  std::shared_ptr<ui::TableView> table_;
  std::weak_ptr<ui::TableViewCell> creditCell_;
  std::shared_ptr<ui::Button> friendsButton_, contactsButton_;
  std::vector<platform::TimerPtr> timers_;
  platform::Liveness alive_;
};
