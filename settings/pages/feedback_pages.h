// Feedback in two steps: the rating board AdviseBoard (one of five levels) and the problem page
// SendFeedController (problem kinds and a comment), whose Send posts everything to the service's
// feedback script at most once an hour. The thanks arrive as a message from the support account.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/http_tool.h"
#include "settings/placeholder_page.h"
#include "settings/widgets/flip_controls.h"
#include "ui/board_controls.h"
#include "ui/text_input.h"

class popDelegate {
 public:
  virtual ~popDelegate() = default;
  virtual void popToRightController() = 0;
};

// Main thread only. Lives while it is shown.
class AdviseBoard : public InstanceBoard<AdviseBoard>, public popDelegate, public DQUIToggleViewDelegate {
 public:
  AdviseBoard();
  ~AdviseBoard() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  void flip(ui::Button& sender);
  void next();
  void popToRightController() override;
  void navBackBt();
  void onToggleFrom(bool isChecked, DQUIToggleView& sender) override;

  // The chosen level: 5 for the top switch down to 1 for the bottom one; 0 when none is on.
  int chosenLevel() const;
  DQUIToggleView& levelSwitch(size_t row) { return *checkboxBtn_[row]; }
  int level() const { return level_; }

 private:
  std::array<std::shared_ptr<DQUIToggleView>, 5> checkboxBtn_;
  std::shared_ptr<DQUIButton> cancelBtn_, nextBtn_;
  int level_ = 0;
  bool isUsingPad_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SendFeedController : public ui::ViewController, public DQUIToggleViewDelegate, public ui::TextViewDelegate {
 public:
  // What the reply's "Done=" value may be: 1 to 32 letters or digits; anything else is empty.
  static std::string thanksValue(const std::string& reply);
  // The form fields in their order.
  static HttpParams feedbackForm(int level, const std::string& demerits, const std::string& comment);
  // The short version read as a single-precision number times 100, cut towards zero.
  static int versionNumber(const std::string& shortVersion);

  SendFeedController();
  ~SendFeedController() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void initUI();

  void flip(ui::Button& sender);
  void sendfeedback();
  void handleRequest(bool succeeded, const std::string& reply);
  void popview();
  void onToggleFrom(bool, DQUIToggleView&) override {}

  void setSendlevel(int level) { sendlevel_ = level; }
  int sendlevel() const { return sendlevel_; }
  void setDelegate(popDelegate* d) { delegate_ = d; }
  DQUIToggleView& problemSwitch(size_t i) { return *checkboxBtn_[i]; }
  ui::TextView& feedtext() { return *feedtext_; }
  // The ticked problem words in box order, separated by one space.
  std::string demerits() const;

 private:
  std::shared_ptr<ui::TextView> feedtext_;
  std::array<std::shared_ptr<DQUIToggleView>, 5> checkboxBtn_;
  std::shared_ptr<ui::Button> send_;
  int sendlevel_ = 5;
  popDelegate* delegate_ = nullptr;
  uint64_t request_ = 0;  // replies of an older request are ignored
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
