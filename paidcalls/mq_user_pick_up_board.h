// MQUserPickUpBoard: the screen on which the user picks the people of a multi-party action
// (conference members, people added to a running call, receivers of a file, members of a new
// group). Friends are ticked in the friend pick list, numbers in the address-book pick list or
// typed on the phone-number form; the picks go back to the opener, which does the real work.
// Numbers go back only while the credit allows a call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/dq_image_picker.h"
#include "contacts/mq_pickup_user_delegate.h"
#include "paidcalls/mq_call_controller.h"
#include "paidcalls/mq_friends_controller.h"
#include "platform/notification_center.h"
#include "ui/controls.h"
#include "ui/table_view.h"
#include "ui/view_controller.h"

// The address-book pick list: row 0 is the credit, then one row per contact entry (the rows of
// contacts/address_book_rows.h); any number of entries may be ticked. Main thread only; a child
// of its picker.
class MQContactsController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
 public:
  static constexpr const char* kCellReuse = "addressBookCell";
  MQContactsController();
  ~MQContactsController() override;

  // Not owned; must outlive this.
  void setDelegate(MQFriendsControllerDelegate* d) { delegate_ = d; }
  const std::vector<nlohmann::json>& contactsArray() const { return contactsArray_; }
  const std::vector<nlohmann::json>& selectedArray() const { return selectedArray_; }
  // Row 0 (the credit) or the entry of row i.
  void tapRow(int row);
  void clearSelection();
  static std::string creditText();

  void viewDidLoad() override;
  ui::TableView* tableView() const { return table_.get(); }
  int tableViewNumberOfRowsInSection(ui::TableView&, int section) override;
  ui::TableViewCellPtr tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) override;

 private:
  bool isSelected(const nlohmann::json& entry) const;

  MQFriendsControllerDelegate* delegate_ = nullptr;
  std::vector<nlohmann::json> contactsArray_, selectedArray_;
  std::shared_ptr<ui::TableView> table_;
  std::weak_ptr<ui::TableViewCell> creditCell_;
  platform::ScopedObserver hangupObserver_;
};

// Main thread only. Opened as: create, setDelegate, setLimit, setFromBoard, then show it.
// From load on it opens and closes the shared-file list and the photo library picker when asked
// by the notifications "showFileManager", "popFileManager", "showPhotoManager" and
// "popPhotoManager".
class MQUserPickUpBoard : public ui::ViewController,
                          public MQFriendsControllerDelegate,
                          public MQCallVCdelegate,
                          public DQImagePickerDelegate {
 public:
  // Makes the shared-file list: the user's files, a tap opening the file viewer without the
  // per-file menu. The program installs it; unset, "showFileManager" opens nothing.
  using FileBoardMaker = std::function<ui::ViewControllerPtr()>;
  static void setFileBoardMaker(FileBoardMaker maker);

  MQUserPickUpBoard();
  ~MQUserPickUpBoard() override;

  // Held without ownership (the opener keeps the picker).
  void setDelegate(std::weak_ptr<MQPickupUserDelegate> d) { delegate_ = std::move(d); }
  void setLimit(int limit) { limit_ = limit; }
  int limit() const { return limit_; }
  // 1: the Friends, Contacts and Call segments; 0: the friend list alone.
  void setFromBoard(int fromBoard) { fromBoard_ = fromBoard; }
  int fromBoard() const { return fromBoard_; }
  // Set while the window of a running call is minimised.
  bool goButton() const { return goButton_; }
  void setGoButton(bool v) { goButton_ = v; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void goButtonAction();
  void updateLabel() override;
  void callVCgobuttonAction(const std::string& number) override;
  void exchangeView(int segment);
  void onCancel();
  // The shared-file list: shown on this screen's navigation stack, or presented inside a
  // navigation controller of its own when the screen has none.
  void showFileManager();
  void popFileManager();
  // The photo library picker, editing allowed; a pick or a cancel closes it.
  void showPhotoManager();
  void popPhotoManager();
  void imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) override;
  void imagePickerControllerDidCancel(DQImagePicker& picker) override;

  ui::ViewControllerPtr fileBoard() const { return fileBoard_; }
  std::shared_ptr<DQImagePicker> imagePicker() const { return imagePicker_; }
  std::shared_ptr<MQFriendsController> friendsVC() const { return friendsVC_; }
  std::shared_ptr<MQContactsController> contactsVC() const { return contactsVC_; }
  std::shared_ptr<MQCallController> callVC() const { return callVC_; }
  const std::vector<nlohmann::json>& callArray() const { return callArray_; }
  std::shared_ptr<ui::Label> selectCountLabel() const { return selectCountLabel_; }
  std::shared_ptr<ui::Button> goBtn() const { return goBtn_; }
  std::shared_ptr<ui::SegmentedControl> segment() const { return segment_; }
  std::shared_ptr<ui::View> headerBar() const { return header_; }

 private:
  void hand(const std::optional<std::vector<int32_t>>& friends,
            const std::optional<std::vector<nlohmann::json>>& addressBook);
  void showChild(const std::shared_ptr<ui::ViewController>& child);
  // Leaves the screen the way it came: dismissed when presented, else popped.
  void close();
  bool refusedWhileCallRuns();

  std::weak_ptr<MQPickupUserDelegate> delegate_;
  int limit_ = 0, fromBoard_ = 0;
  bool goButton_ = false, observing_ = false;
  std::shared_ptr<MQFriendsController> friendsVC_;
  std::shared_ptr<MQContactsController> contactsVC_;
  std::shared_ptr<MQCallController> callVC_;
  std::vector<nlohmann::json> callArray_;
  std::shared_ptr<ui::View> header_;
  std::shared_ptr<ui::Label> selectCountLabel_;
  std::shared_ptr<ui::Button> goBtn_;
  std::shared_ptr<ui::SegmentedControl> segment_;
  ui::ViewControllerPtr fileBoard_;
  std::shared_ptr<DQImagePicker> imagePicker_;
  platform::ScopedObserver minObserver_, maxObserver_;
  std::vector<platform::ScopedObserver> managerObservers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
