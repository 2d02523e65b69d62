// The friend grids' rows and the photo tile: DQGridUserPadCell (a tablet row of four friends),
// DQGridUserCell (a phone row of three) and UserPhotoView (one framed photo with its name, a
// check mark and a flip). The rows mark online friends with a green dot, a guarding friend with
// the security icon and an orange shadow, and, while the friend page deletes or blocks, every
// photo with a delete mark; taps go to the friend page of this device.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "store/users.h"
#include "ui/controls.h"
#include "ui/table_view.h"

// The friend pages' delete and block modes, shared by the phone and tablet pages and read by the
// rows when they fill. Main thread only.
inline bool gridDeleteMode = false;
inline bool gridBlockMode = false;

// The friend page the grid rows hand their taps to. The pages register themselves while they
// are loaded. Main thread only.
class GridFriendPage {
 public:
  virtual ~GridFriendPage() = default;
  virtual void gridPhotoSelected(const std::shared_ptr<ZunaUser>& user) = 0;
  virtual void gridUserDelete(const std::shared_ptr<ZunaUser>& user) = 0;

  // The tablet's friends page and the phone's, or none.
  static GridFriendPage* padPage();
  static void setPadPage(GridFriendPage* page);
  static GridFriendPage* phonePage();
  static void setPhonePage(GridFriendPage* page);
  // The page of this device: the tablet's on a tablet, else the phone's.
  static GridFriendPage* current();
};

// The picture a grid photo shows for |user|: the group's for a group conversation, else the
// person's (the placeholder when none is on the device).
ui::Image gridPhotoImage(const ZunaUser& user);

// One row of the tablet grid: four slots side by side, each with a photo button (tag slot + 1),
// a name label (+5), a delete mark (+9), a security icon (+13) and an online dot (+21). The
// slots sit on the cell itself, not its content view, so that they take taps while the page
// turns the content view's touches off. Main thread only.
class DQGridUserPadCell : public ui::TableViewCell {
 public:
  static constexpr int kSlots = 4;
  explicit DQGridUserPadCell(std::string reuseIdentifier = "CellGridPad");

  // Fills the four slots from the first four users of |users|; |animated| is not used.
  void SetZunaPhotoAnimated(const std::vector<std::shared_ptr<ZunaUser>>& users, bool animated);
  // A tap on slot |slot|'s photo or delete mark.
  void clicked(int slot);
  void deleteSlot(int slot);
  // The user index attached to slot |slot| (0: none).
  int32_t slotUser(int slot) const { return slotIdx_.at(static_cast<size_t>(slot)); }

  void setSelected(bool, bool animated) override { ui::TableViewCell::setSelected(false, animated); }

 private:
  std::array<int32_t, kSlots> slotIdx_{};
};

// One row of the phone grid: three slots with a photo button, a name label, an online dot, an
// unread badge, a security icon and a block mark, on one row background. Main thread only.
class DQGridUserCell : public ui::TableViewCell {
 public:
  static constexpr int kSlots = 3;
  explicit DQGridUserCell(std::string reuseIdentifier = "CellGrid");

  // The row height for a screen |width| points wide.
  static double rowHeight(double width) { return width >= 375 ? 145 : 140; }

  // Fills the three slots; with |animated| each slot's name and photo fade in after a random
  // delay of 0 to 0.9 s.
  void SetZunaPhotoAnimated(const std::vector<std::shared_ptr<ZunaUser>>& users, bool animated);
  // The same, never animated.
  void assignAnimated(const std::vector<std::shared_ptr<ZunaUser>>& users, bool) {
    SetZunaPhotoAnimated(users, false);
  }
  void click(ui::Button& photo);
  void clickdelete(ui::Button& mark);

  double height() const { return height_; }
  ui::View& background() { return *background_; }
  ui::Button& photobutton(int i) { return *photobuttons_.at(static_cast<size_t>(i)); }
  ui::Label& nickname(int i) { return *nicknames_.at(static_cast<size_t>(i)); }
  ui::ImageView& dot(int i) { return *imageView_.at(static_cast<size_t>(i)); }
  ui::Button& unread(int i) { return *unreadLabel_.at(static_cast<size_t>(i)); }
  ui::Button& security(int i) { return *securityLabel_.at(static_cast<size_t>(i)); }
  ui::Button& blockMark(int i) { return *deleteLabel_.at(static_cast<size_t>(i)); }

 private:
  void loadFriends();

  double height_ = 145;
  std::shared_ptr<ui::View> background_;
  std::array<std::shared_ptr<ui::Button>, kSlots> photobuttons_, unreadLabel_, securityLabel_, deleteLabel_;
  std::array<std::shared_ptr<ui::Label>, kSlots> nicknames_;
  std::array<std::shared_ptr<ui::ImageView>, kSlots> imageView_;
};

// Asked by a selectable tile before it changes its selection.
class DQUISelectDeleage {
 public:
  virtual ~DQUISelectDeleage() = default;
  // YES when the tile of |user| may change its selection.
  virtual bool onClick(const std::shared_ptr<ZunaUser>& user) = 0;
};

// A framed photo tile with the user's name underneath and a check mark. Mode (bSelectable) 0:
// a tap only asks the delegate; -1: a tap plays the empty flip; other values: a selectable tile.
// Main thread only.
class UserPhotoView : public ui::View {
 public:
  explicit UserPhotoView(ui::Rect frame);
  ~UserPhotoView() override;

  std::shared_ptr<ZunaUser> user() const { return user_; }
  void setUser(std::shared_ptr<ZunaUser> u) { user_ = std::move(u); }
  // Not owned; must outlive the tile or be cleared.
  void setDelegate(DQUISelectDeleage* d) { delegate_ = d; }
  // Builds the tile in |mode|; nothing while no user is set.
  void initView(int mode);
  // The photo read fresh from the photo folder.
  void setImage();

  bool isSelected() const { return isSelected_; }
  // Does not redraw the check mark (the next flip does).
  void setIsSelected(bool v) { isSelected_ = v; }
  int bSelectable() const { return bSelectable_; }
  bool checkShown() const { return checked_ && !checked_->isHidden(); }
  ui::ImageView* photobutton() const { return photobutton_.get(); }
  ui::Label* nameLabel() const { return name_.get(); }
  // Flips run so far (flip and flipDummy).
  int flips() const { return flips_; }
  int dummyFlips() const { return dummyFlips_; }

  // A tap at |where| (tile coordinates); |ended| once the finger has lifted.
  void touchpoint(ui::Point where, bool ended = true);
  bool handleTap() override;
  void flip();
  void flipDummy();

 private:
  void later(void (UserPhotoView::*fn)());

  std::shared_ptr<ZunaUser> user_;
  DQUISelectDeleage* delegate_ = nullptr;
  bool isSelected_ = false;
  int bSelectable_ = 0;
  bool isUsingPad_ = false;
  std::shared_ptr<ui::ImageView> photobutton_, checked_;
  std::shared_ptr<ui::Label> name_;
  std::vector<platform::TimerPtr> timers_;
  int flips_ = 0, dummyFlips_ = 0;
};
