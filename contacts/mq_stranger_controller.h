// MQStrangerController: the friend requests page. It lists the pending requests (the setting
// "PendingFriendArray" as it was when the page opened) and lets the user accept or reject each.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// One request row. Main thread only.
class MQStrangerCell : public ui::TableViewCell {
 public:
  enum class Answer { None, Accepted, Rejected };
  MQStrangerCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

  int32_t idx = 0;
  std::string address;
  std::string nickname;

  ui::ImageView& headerImageView() { return *header_; }
  ui::Label& requestLabel() { return *request_; }
  ui::Button& rejectBtn() { return *reject_; }
  ui::Button& acceptBtn() { return *accept_; }

  void acceptBtnAction();
  void rejectBtnAction();
  // Shows |answer|: both buttons enabled while none, else both disabled and the pressed one grey.
  void showAnswer(Answer answer);
  // Told after each answer (the page remembers it per user).
  void setOnAnswer(std::function<void(int32_t, Answer)> f) { onAnswer_ = std::move(f); }

 private:
  void setUpUI();
  std::shared_ptr<ui::ImageView> header_;
  std::shared_ptr<ui::Label> request_;
  std::shared_ptr<ui::Button> reject_, accept_;
  std::function<void(int32_t, Answer)> onAnswer_;
};

// Main thread only. Created with init and pushed.
class MQStrangerController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  MQStrangerController();
  ~MQStrangerController() override;
  void viewDidLoad() override;

  // The request numbers as read when the page first needed them.
  const std::vector<int32_t>& dataArray();
  ui::TableView& tableView();
  ui::Label& label();
  // The answer given to |idx| on this page (None while pending).
  MQStrangerCell::Answer answerFor(int32_t idx) const;

  int tableViewNumberOfRowsInSection(ui::TableView&, int) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  double tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;

 private:
  std::optional<std::vector<int32_t>> dataArray_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::Label> label_;
  std::map<int32_t, MQStrangerCell::Answer> answers_;
};
