// RateBoard: the credit purchase page (the credit, two packages sold through the store, the
// report of a purchase to the server), and DQPayPalHistoryBoard: the payment history.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "paidcalls/xd_iap_helper.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "settings/widgets/web_image_view.h"
#include "store/row_records.h"
#include "store/value.h"
#include "ui/board.h"
#include "ui/table_view.h"

// Declared only: the header needs no more than pointers to it.
class DQWheelWaitView;

// The title and US dollar price a package has until the store supplies its own.
struct CreditPackage {
  float price;
  const char* title;
};

class RateBoard : public ui::Board {
 public:
  // Size of the table, not the number of buttons: the page shows the first two packages.
  static constexpr int kPackageTableSize = 4;
  static const CreditPackage kPackages[kPackageTableSize];
  // The page while its views exist.
  static RateBoard* instance();
  // The package being bought: -1 when none. Process-wide.
  static int selectedPackage();
  // Stores the index as given. The range is tested where it is used, in productPurchased.
  static void setSelectedPackage(int index);
  // The payment id of a purchase: "IAP-<idx>-<price>-<seconds, hex>".
  static std::string paymentIdFor(int64_t idx, float price, uint32_t seconds);
  // The banner's language: the first preferred one when the banner exists for it, else "en".
  static std::string bannerLanguage(const std::string& preferred);

  RateBoard();
  ~RateBoard() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Called when the store has answered; sets the number of packages to refresh and then runs
  // delayMethod, now or a second later.
  void refreshIAPPackages();
  void delayMethod();
  // Takes a button tag, 1000 plus the package index, and starts the purchase.
  void onToggle(int tag);
  void productCancelled();
  void productPurchased(const std::string& productIdentifier);
  void sendIAPCompleteToServer(const std::string& amount, const std::string& paymentId, bool sandbox);
  void tryAgainIAP();
  // Common end of each report to the server; reply is the body, or the error text if succeeded is
  // false.
  void handleRequest(bool succeeded, const std::string& reply);
  void updateCredit();
  void getNewSipCredit();
  void navBackBt();
  void navHistoryBt();

  ui::Label* creditLabel() const { return creditLabel_.get(); }
  ui::Button* packageButton(int i) const;
  ui::Label* packageTitle(int i) const;
  DQWebImageView* banner() const { return banner_.get(); }
  DQWheelWaitView* waitView() const { return wait_.get(); }
  const std::string& paymentId() const { return paymentId_; }
  int64_t historyRow() const { return historyRow_; }
  bool refreshed() const { return refreshed_; }

 private:
  void showPopup(const std::string& message);
  std::vector<SKProduct> products_;
  // True once the store has answered successfully, even with no products. Purchases are refused
  // before that.
  bool refreshed_ = false;
  int packageCount_ = kPackageTableSize;
  // The history row of the latest purchase, whose status handleRequest sets when the server
  // confirms.
  int64_t historyRow_ = 0;
  // The latest purchase, kept for resends: a further purchase overwrites it.
  std::string amount_, paymentId_, title_, receipt_;
  // Failed requests since the last server reply; it decides between a silent retry and a popup.
  int failures_ = 0;
  // Made at the first purchase and used again for later ones. Null until then.
  std::shared_ptr<DQWheelWaitView> wait_;
  std::shared_ptr<ui::Label> creditLabel_;
  std::shared_ptr<DQWebImageView> banner_;
  std::vector<std::shared_ptr<ui::Button>> buttons_;
  std::vector<std::shared_ptr<ui::Label>> titles_;
  // Held only while the page is on screen.
  platform::ScopedObserver purchased_, zunaPurchased_;
  // Callbacks keep a weak copy and stop once it has expired. As the last member it is destroyed
  // first, so it expires before the others go. Nothing else should hold a strong copy.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The payment history: one row per purchase, newest first.
class DQPayPalHistoryCell : public ui::TableViewCell {
 public:
  DQPayPalHistoryCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  void assign(const std::string& title, double date, const std::string& amount, int status);
  ui::Label& titleLabel() { return *title_; }
  ui::Label& dateLabel() { return *date_; }
  ui::Label& priceLabel() { return *price_; }

 private:
  std::shared_ptr<ui::Label> title_, date_, price_;
};

// Source and delegate of its own table. The list is a snapshot: call loadHistoryListFromDB to see
// rows added later.
class DQPayPalHistoryBoard : public ui::Board, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  ~DQPayPalHistoryBoard() override;
  void viewDidLoad() override;
  void loadHistoryListFromDB();
  void navBackBt();
  const std::vector<PaypalHistoryRecord>& list() const { return list_; }
  ui::TableView* table() const { return table_.get(); }

  int numberOfSectionsInTableView(ui::TableView&) override { return 1; }
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(list_.size()); }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  std::vector<PaypalHistoryRecord> list_;
  std::shared_ptr<ui::TableView> table_;
};
