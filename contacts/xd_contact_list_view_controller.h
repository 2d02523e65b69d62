// The address-book pages: XDContactListViewController (the contacts who use Zuna, each with an
// Add button), CRContactsController (an indexed, searchable address-book list that hands back the
// picked number) and AddressPopoverViewController (the tablet dial pad's short list).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contacts/contact_cells.h"
#include "contacts/match_reply_reader.h"
#include "platform/run_loop.h"
#include "store/users.h"
#include "ui/controls.h"
#include "contacts/search_controller.h"
#include "ui/search_controller.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// A matched user's row: photo, nickname and the Add button (until the add-friend road's result
// cell lands). Main thread only.
class ContactMatchCell : public ui::TableViewCell {
 public:
  ContactMatchCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  void setSearchUser(const std::shared_ptr<ZunaUser>& user);
  // Adds the user as a friend (greeting "Hi", friend row, server) and greys the button.
  void addFriend();
  ui::Button& addButton() { return *add_; }
  ui::Label& nameLabel() { return *name_; }

 private:
  void showAdded();
  std::shared_ptr<ZunaUser> user_;
  std::shared_ptr<ui::ImageView> photo_;
  std::shared_ptr<ui::Label> name_;
  std::shared_ptr<ui::Button> add_;
};

// Main thread only. Created with init and pushed; reads the address book and asks the server once
// per opening.
class XDContactListViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  XDContactListViewController();
  ~XDContactListViewController() override;
  void viewDidLoad() override;

  // Reads the mobile numbers (asking for access the first time) and posts them for matching.
  void setupData();
  // The numbers as they go out: international form, only digits and "+".
  static std::string normalisedNumber(const std::string& number);
  // The "addr" field of the match request.
  static std::string addrField(const std::vector<std::string>& numbers);
  // The match address: "https://<timeline host>/onair/iqueryusers_zuna.php", or nothing when no
  // TLS host is configured.
  static std::optional<std::string> matchUrl();
  void handleDataArray(const std::string& reply);

  const std::vector<std::shared_ptr<ZunaUser>>& dataArray() const { return dataArray_; }
  ui::TableView& tableView();
  ui::Label& label();
  // What ended the last reading ("demo", "refused", "failed", "matched"), for the console.
  const std::string& outcome() const { return outcome_; }

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 50; }

 private:
  void setupUI();
  // Every ending: the overlay goes, and "Nofriend" shows when no user was matched.
  void finish(const std::string& outcome);
  ui::View* overlayHost();

  std::vector<std::shared_ptr<ZunaUser>> dataArray_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::Label> label_;
  std::string outcome_;
  platform::Liveness alive_;
};

// Main thread only. The opener sets bookblock and pushes it.
class CRContactsController : public ui::ViewController,
                             public SearchContactsDelegate,
                             public ui::TableViewDataSource,
                             public ui::TableViewDelegate {
 public:
  ~CRContactsController() override;
  void setBookblock(std::function<void(const std::string&)> b) { bookblock_ = std::move(b); }
  void loadView() override;
  void viewDidLoad() override;
  void phoneNumber(const std::string& number) override;

  const std::vector<std::string>& keyArray() const { return keyArray_; }
  const std::vector<std::vector<IndexKeyModel>>& dataArray() const { return dataArray_; }
  ui::SearchController* searchController() const { return searchController_.get(); }
  SearchContactsController* resultController() const { return resultController_.get(); }

  int numberOfSectionsInTableView(ui::TableView&) override { return static_cast<int>(keyArray_.size()); }
  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, int section) override;
  std::vector<std::string> sectionIndexTitlesForTableView(ui::TableView&) override { return keyArray_; }
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 44; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  void setKeyArray();
  std::vector<nlohmann::json> addressList_;
  std::vector<std::string> keyArray_;
  std::vector<std::vector<IndexKeyModel>> dataArray_;
  std::shared_ptr<ui::TableView> table_;
  std::shared_ptr<ui::SearchController> searchController_;
  std::shared_ptr<SearchContactsController> resultController_;
  std::function<void(const std::string&)> bookblock_;
};

// Main thread only. The opener sets dis and shows it in a 200 x 300 popover.
class AddressPopoverViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  ~AddressPopoverViewController() override;
  void setDis(std::function<void(const std::string&)> d) { dis_ = std::move(d); }
  void loadView() override;
  void viewDidLoad() override { getAddressList(); }
  void getAddressList();
  const std::vector<nlohmann::json>& addressList() const { return addressList_; }

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(addressList_.size()); }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  std::vector<nlohmann::json> addressList_;
  std::shared_ptr<ui::TableView> table_;
  std::function<void(const std::string&)> dis_;
};
