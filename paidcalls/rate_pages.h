// The pages of call classes and rates: DQZunaClassBoard (the call class), RateBoardDetail and
// RateVC (country by country, the fixed-line rate of the user's class; a touch shows both rates
// in two currencies) with their row DQRateCell, and DQQueryRateBoard (the rate of any number,
// asked of the server). Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/widgets/flip_controls.h"
#include "settings/widgets/web_image_view.h"
#include "ui/board.h"
#include "ui/board_controls.h"
#include "ui/table_view.h"

// The localization key of call class |c|: "StandardClass", "PremiumClass" or "BusinessClass";
// classes outside 0..2 count as 0.
const char* callClassKey(int64_t c);

// The call class page: three radio tiles; leaving writes "ClassSelection" and, when it changed,
// reports it to the server.
class DQZunaClassBoard : public ui::Board, public DQUIRadioButtonViewDelegate {
 public:
  void viewDidLoad() override;
  void viewDidDisappear(bool animated) override;
  void onTouchFrom(bool isChecked, DQUIRadioButtonView& sender) override;
  void navBackBt();

  int classAtOpening() const { return shown_; }
  DQUIRadioButtonView* radio(int i) const { return i >= 0 && i < 3 ? radios_[i].get() : nullptr; }

 private:
  int shown_ = 0;
  int chosen_ = 0;
  std::shared_ptr<DQUIRadioButtonView> radios_[3];
};

// A country's row: flag, name and rate text.
class DQRateCell : public ui::TableViewCell {
 public:
  DQRateCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  void assign(const std::string& name, const std::string& subtitle, const std::string& iso);
  ui::Label& nameLabel() { return *name_; }
  ui::Label& rateLabel() { return *rate_; }
  DQWebImageView& flag() { return *flag_; }

 private:
  std::shared_ptr<DQWebImageView> flag_;
  std::shared_ptr<ui::Label> name_, rate_;
};

// What both rate lists share: the entries ("<name>;<fixed>;<fixed>;<iso>", sorted by name) of
// the countries with a fixed-line rate in the user's class, their rows and the touch's popup.
class RateListBase : public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  virtual ~RateListBase();
  ui::TableView* table() const { return table_.get(); }
  const std::vector<std::string>& entries() const { return list_; }
  int callClass() const { return class_; }
  // Reads the class and builds the list.
  void buildList();
  void clearList() { list_.clear(); }
  // The popup text of an entry: both rates in dollars and in the second currency.
  std::string detailMessage(const std::string& entry) const;

  int numberOfSectionsInTableView(ui::TableView&) override { return 1; }
  int tableViewNumberOfRowsInSection(ui::TableView&, int) override { return static_cast<int>(list_.size()); }
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override { return 40; }
  void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;

 protected:
  // The rate text's decimals: 3 or 2.
  virtual int rateDecimals() const = 0;
  // The list's table in |parent|, filled.
  void addTable(ui::View& parent, ui::Rect frame);
  std::vector<std::string> list_;
  std::shared_ptr<ui::TableView> table_;
  int class_ = 0;
};

// The rate list board, pushed from the rate query page.
class RateBoardDetail : public ui::Board, public RateListBase {
 public:
  void viewDidLoad() override;

 protected:
  int rateDecimals() const override;
};

// The tablet dial pad's country list: the same list in a plain 320 x 400 table.
class RateVC : public ui::ViewController, public RateListBase {
 public:
  void viewDidLoad() override;

 protected:
  int rateDecimals() const override { return 3; }
};

// The rate query page: any number, its rate from the server in dollars and the second currency
// with the destination's name.
class DQQueryRateBoard : public ui::Board, public ui::TextFieldDelegate {
 public:
  ~DQQueryRateBoard() override;
  bool textFieldShouldReturn(ui::TextField& f) override;
  void viewDidLoad() override;
  void flip();
  void submit();
  void handleRequest(bool succeeded, const std::string& reply);
  void displayResult(const std::string& reply);
  void navBackBt();
  void navRateDetail();

  // The international form of a typed number for the query.
  static std::string queryNumber(const std::string& typed);

  ui::TextField* numberField() const { return field_.get(); }
  ui::Label* resultLabel() const { return result_.get(); }
  ui::View* resultPanel() const { return panel_.get(); }
  DQWaitingView* waiting() const { return wait_.get(); }
  const std::string& lastSent() const { return lastSent_; }
  // An answer with a rate came and waits for its 2 s before it is shown.
  bool resultWaiting() const { return showTimer_ && showTimer_->isValid(); }

 private:
  std::shared_ptr<DQUITextField> field_;
  std::shared_ptr<DQUIButton> search_;
  std::shared_ptr<ui::View> panel_;
  std::shared_ptr<ui::Label> result_;
  std::shared_ptr<DQWaitingView> wait_;
  std::string lastSent_;
  platform::TimerPtr showTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
