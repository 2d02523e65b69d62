// GroupBoard: the older create-group board. The user types a name, may add a photo, picks
// members with the user picker and confirms; the board creates the group, stores it, greets the
// members with ":)(Y)", uploads the photo and closes. Nothing in the program opens it but the
// console's "page GroupBoard".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/dq_image_picker.h"
#include "contacts/mq_pickup_user_delegate.h"
#include "platform/run_loop.h"
#include "settings/placeholder_page.h"
#include "ui/board_controls.h"
#include "ui/controls.h"

// Main thread only.
class GroupBoard : public InstanceBoard<GroupBoard>, public MQPickupUserDelegate, public DQImagePickerDelegate {
 public:
  GroupBoard();
  ~GroupBoard() override;
  void viewDidLoad() override;

  // Opens the user picker for |board| (caller kind 0, at most 20 users). The program's picker
  // stands behind it; unset, a page of the friends list answers.
  static void setUserPickerOpener(std::function<void(GroupBoard& board)> opener);
  // Sends the first group message (DQConnection::sendGroupMessage:withGroupID:Content:).
  static void setGroupMessageSender(std::function<void(const std::vector<int32_t>&, int32_t, const std::string&)> sender);

  ui::TextField& groupname() { return *groupname_; }
  ui::View& picked() { return *picked_; }
  DQWaitingView& wait() { return *wait_; }
  bool creating() const { return creating_; }
  int32_t mGroupID() const { return mGroupID_; }
  const std::vector<int32_t>& pickedArray() const { return pickedArray_; }

  void submit();
  void createGroup();
  void pickup();
  void pickupPhoto();
  void returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& picked,
                                    const std::optional<std::vector<nlohmann::json>>& addressBook) override;
  void imagePickerControllerDidFinishPickingImage(DQImagePicker& picker, const DQImage& image) override;
  void imagePickerControllerDidCancel(DQImagePicker& picker) override;
  // The name's minimum: 6 for a pure ASCII name, 2 for any other; nothing when it is long enough.
  static std::optional<int> nameTooShort(const std::string& name);

 private:
  void createReply(const std::string& body);
  void performUploadGroupPhoto(int32_t groupId);
  void closeAfter(std::chrono::milliseconds delay);

  bool pad_;
  std::shared_ptr<DQUITextField> groupname_;
  std::shared_ptr<ui::Button> photo_;
  std::shared_ptr<DQUIButton> pick_;
  std::shared_ptr<ui::View> picked_;
  std::shared_ptr<DQWaitingView> wait_;
  std::shared_ptr<DQImagePicker> imagePicker_;
  std::vector<int32_t> pickedArray_;
  bool groupPhotoCreated_ = false;
  bool creating_ = false;
  int32_t mGroupID_ = 0;
  platform::TimerPtr closeTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
