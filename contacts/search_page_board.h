// SearchPageBoard: the find-friends board. A keyword search, possible friends near the user and
// instant friends, shown as a grid of photo tiles (at most 200); a tap on a tile offers the user
// as a friend through the possible-friend card. One photo loader at a time: a new query or
// closing the board stops it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "contacts/dq_grid_user_cells.h"
#include "platform/run_loop.h"
#include "settings/placeholder_page.h"
#include "store/users.h"
#include "ui/controls.h"
#include "ui/scroll_view.h"
#include "ui/text_input.h"

// Main thread only. SearchPageBoard::instance() while it is loaded.
class SearchPageBoard : public InstanceBoard<SearchPageBoard>, public DQUISelectDeleage {
 public:
  static constexpr size_t kMaxTiles = 200;
  // The keyword's least length: 3 characters when all are ASCII, else 1.
  static int minimumKeywordLength(const std::string& keyword);
  // The "relationship" of the possible-friends query for that many friends.
  static int relationshipFor(int friends) { return friends / 6 + 2; }

  SearchPageBoard();
  ~SearchPageBoard() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // The queries.
  void submit();
  void possibleFriends();
  void instanceFriend();
  // The reply of a user list (search, possible friends, instant friends' second step).
  void listArrived(ZunaUserList users);
  void getPhotos();
  // The photo flags' reply ("Done=" and one field per tile).
  void displayPhotos(const std::string& reply);
  bool onClick(const std::shared_ptr<ZunaUser>& user) override;
  // The shortcuts: the address book's invitation page, my QR code, and the Facebook friends
  // (sign-in, then their list through the service).
  void contactListClick();
  void QRCodeButton();
  void facebookLoginClick();
  void quitBoard();
  void clearList();

  const std::vector<std::shared_ptr<UserPhotoView>>& tiles() const { return list_; }
  ui::TextField* keywordField() const { return keyword_.get(); }
  ui::ScrollView* grid() const { return grid_.get(); }
  const std::string& lastKeyword() const { return lastKeyword_; }
  // Photos shown since the last answer, and whether query buttons take taps.
  int loadedPhotos() const { return loaded_; }
  bool queryButtonsEnabled() const;

 private:
  void startQuery();
  void queryDone();
  void failed(bool tellUser);
  void showTiles(const ZunaUserList& users);
  std::shared_ptr<ui::Button> roundButton(ui::Rect frame, const char* image, const char* id, double radius);

  bool pad_ = false;
  std::vector<std::shared_ptr<UserPhotoView>> list_;
  ZunaUserList possibles_;
  std::string lastKeyword_;
  std::shared_ptr<ui::TextField> keyword_;
  std::shared_ptr<ui::ScrollView> grid_;
  std::shared_ptr<ui::Button> search_, possible_, instant_;
  // The running photo loader's stop flag (a new query or the board's end sets it).
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  int loaded_ = 0;
  platform::TimerPtr enableTimer_, instantTimer_;
  platform::Liveness alive_;
};
