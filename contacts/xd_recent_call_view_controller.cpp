// The newer recent-conversations list.
#include "contacts/xd_recent_call_view_controller.h"

#include "messaging/msg_page_openers.h"
#include "messaging/recent_pad_cells.h"
#include "store/db_manager.h"
#include "store/users.h"

// Lists recent conversations in the newer cell, using the rows that the base controller keeps in
// recents(). From viewWillAppear until viewWillDisappear, a NOTI_REFRESH notification queues a
// reload on the main run loop. Cells, heights, taps and the delete action all look a conversation
// up by row index, so each checks that index against the current list first. Unread counts come
// from the user list in memory, with the database as the fallback.
XDRecentCallViewController::XDRecentCallViewController() { setTitle("Recents"); }

void XDRecentCallViewController::loadView() {
  RecentCallController::loadView();
  const ui::Rect r = view()->frame();
  // The base must have built the view before its frame can be cut. Origin and width stay, and the
  // height loses 113: a frame 667 high becomes 554.
  view()->setFrame(ui::Rect(r.x(), r.y(), r.width(), r.height() - 64 - 49));
}

void XDRecentCallViewController::viewWillAppear(bool animated) {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The handler only queues the reload, so the list is read on the main run loop. The reload
  // captures a bare this and may come due after the page has gone, hence the alive_ wrapper.
  refreshObserver_ = platform::ScopedObserver(
      center, center.addObserver("NOTI_REFRESH", [w = alive_.wrap([this] { reloadRecents(); })](const auto&) mutable {
        platform::RunLoop::main().post(w);
      }));
  RecentCallController::viewWillAppear(animated);
}

void XDRecentCallViewController::viewWillDisappear(bool animated) {
  // Ends the observation before the base's own work; a reload queued earlier can still run.
  refreshObserver_.reset();
  RecentCallController::viewWillDisappear(animated);
}

int XDRecentCallViewController::countUnreadMessage(int32_t idx) {
  // A user found in memory settles the count, even at 0; the database is asked only when there is
  // none, after the users lock is released.
  if (auto u = DQLock::withUsers([idx] { return AllUsers::getUser(idx); })) return u->unread();
  if (auto stored = DBManager::sharedService().evdbm_getZunaUser(idx)) return stored->unread();
  return 0;
}

int XDRecentCallViewController::UnreadMessageCount() const {
  int sum = 0;
  for (const auto& m : recents()) sum += countUnreadMessage(m.idx);
  return sum;
}

ui::TableViewCellPtr XDRecentCallViewController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  // The cast gives null both for an empty reuse queue and for a cell of another class, and either
  // way a new cell is made.
  auto cell = std::dynamic_pointer_cast<XDRecentTableViewCell>(t.dequeueReusableCellWithIdentifier("cell"));
  if (!cell) cell = std::make_shared<XDRecentTableViewCell>(ui::TableViewCellStyle::Default, "cell");
  if (p.row >= 0 && p.row < static_cast<int>(recents().size())) cell->setMsgModel(recents()[static_cast<size_t>(p.row)]);
  return cell;
}

double XDRecentCallViewController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (p.row < 0 || p.row >= static_cast<int>(recents().size())) return 65;
  // A throwaway cell is filled with the row's own model and measured, so the height follows the
  // same content the visible cell gets.
  XDRecentTableViewCell sizing(ui::TableViewCellStyle::Default, "cell");
  sizing.setMsgModel(recents()[static_cast<size_t>(p.row)]);
  return sizing.rowHeight();
}

void XDRecentCallViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  if (p.row < 0 || p.row >= static_cast<int>(recents().size())) return;
  MsgPageOpeners::get().open(*this, "XDMsgPageViewController", recents()[static_cast<size_t>(p.row)].idx, 0);
}

std::vector<ui::TableViewRowActionPtr> XDRecentCallViewController::tableViewEditActionsForRowAtIndexPath(ui::TableView& t,
                                                                                                          ui::IndexPath p) {
  std::vector<ui::TableViewRowActionPtr> actions;
  for (auto& listed : RecentCallController::tableViewEditActionsForRowAtIndexPath(t, p)) {
    auto action = ui::TableViewRowAction::rowActionWithStyleTitleHandler(
        listed->style(), listed->title(), alive_.wrap([this, listed](ui::TableViewRowAction&, ui::IndexPath at) {
          if (at.row < 0 || at.row >= static_cast<int>(recents().size())) return;
          // Read before the delete, which can shift the rows: with 7, 9, 12 listed, deleting row 1
          // must clear 9, though row 1 may then hold 12.
          const int32_t idx = recents()[static_cast<size_t>(at.row)].idx;
          listed->perform(at);
          DQLock::withUsers([idx] {
            if (auto u = AllUsers::getUser(idx)) u->setUnread(0);
          });
          reloadRecents();
        }));
    action->setBackgroundColor(listed->backgroundColor());
    actions.push_back(action);
  }
  return actions;
}
