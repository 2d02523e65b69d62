// The multi-party user picker as the file viewer's.
#include "paidcalls/file_viewer_picker.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/dq_file_viewer.h"
#include "paidcalls/mq_user_pick_up_board.h"

namespace {

// The picker answering for itself: its picks go to the viewer, which it does not keep alive (the
// viewer holds the picker while it is shown). Main thread.
class FileViewerPicker : public MQUserPickUpBoard, public MQPickupUserDelegate {
 public:
  explicit FileViewerPicker(std::weak_ptr<DQFileViewer> viewer) : viewer_(std::move(viewer)) {}

  void returnPickedUsersAddressBook(const std::optional<std::vector<int32_t>>& friends,
                                    const std::optional<std::vector<nlohmann::json>>& addressBook) override {
    auto viewer = viewer_.lock();
    if (!viewer) return;
    std::vector<std::string> numbers;
    for (const auto& entry : addressBook.value_or(std::vector<nlohmann::json>{}))
      numbers.push_back(entry.value("phonenum", std::string()));
    viewer->returnPickedUsersAddressBook(friends.value_or(std::vector<int32_t>{}), numbers);
  }

 private:
  std::weak_ptr<DQFileViewer> viewer_;
};

}  // namespace

void installFileViewerPicker() {
  DQFileViewer::setPickerMaker([](DQFileViewer& viewer, int fromBoard, int limit) -> ui::ViewControllerPtr {
    auto picker = std::make_shared<FileViewerPicker>(std::dynamic_pointer_cast<DQFileViewer>(viewer.self()));
    picker->setDelegate(std::weak_ptr<MQPickupUserDelegate>(picker));
    picker->setLimit(limit);
    picker->setFromBoard(fromBoard);
    return picker;
  });
}
