// Bubble rows of a conversation: the bubble table fed from stored messages, for the chat page
// and for the read-only bubbles page the console opens.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/bubble_table.h"
#include "platform/notification_center.h"
#include "store/dqmsg.h"
#include "ui/view_controller.h"

// Shows messages (oldest first) as bubbles in a table it adds to its host view. Thread: main
// thread only. Lifetime: owned by the page whose view holds the table.
class BubbleRows : public UIBubbleTableViewDataSource {
 public:
  BubbleRows(ui::View& host, ui::Rect frame, bool pad);
  ~BubbleRows() override;
  // Rebuilds the bubbles and reloads the table.
  void setMessages(const std::vector<DQMsg>& oldestFirst);
  // A pull asks for older messages: the answer is how many more bubbles there are.
  std::function<int()> loadOlder;
  UIBubbleTableView& table() { return *table_; }
  std::vector<std::string> lines() { return table_->lines(); }

  int rowsForBubbleTable(UIBubbleTableView&) override { return static_cast<int>(bubbles_.size()); }
  std::shared_ptr<NSBubbleData> bubbleTableViewDataForRow(UIBubbleTableView&, int row) override;
  int bubbleTableViewLoadOlder(UIBubbleTableView&) override { return loadOlder ? loadOlder() : 0; }

 private:
  bool pad_;
  std::shared_ptr<UIBubbleTableView> table_;
  std::vector<std::shared_ptr<NSBubbleData>> bubbles_;
  std::vector<DQMsg> shownMessages_;  // what |bubbles_| were made from, in the same order
};

// A read-only page of one stored conversation: its newest 20 messages as bubbles; a pull loads
// 20 older. It follows new and changed messages ("NOTI_MSGRECVED", "NOTI_REFRESH").
class BubblePage : public ui::ViewController {
 public:
  explicit BubblePage(int32_t idx);
  void viewDidLoad() override;
  // Reads the window of newest messages again.
  void reload();
  int32_t idx() const { return idx_; }
  size_t windowSize() const { return window_; }
  std::vector<std::string> lines() { return rows_ ? rows_->lines() : std::vector<std::string>{}; }
  BubbleRows* rows() { return rows_.get(); }

 private:
  int32_t idx_;
  size_t window_ = 20;
  size_t shown_ = 0;
  std::unique_ptr<BubbleRows> rows_;
  platform::ScopedObserver received_, refreshed_;
};

// Registers the pages "BubblePage <user number>", "MQPlayerView <row id>" and "ForbiddenView",
// and installs the shared alert's pictures.
void registerBubblePages();
// The shared alert shows "(iMG)", "(Vm)", stickers and smileys of its texts as pictures.
void installAlertPictures();
