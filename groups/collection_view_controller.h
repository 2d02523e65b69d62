// CollectionViewController: the photo grid of a screen-sharing window (every photo of the
// library, 100 x 100 thumbnails; a tap opens the photo full size in the photo page,
// PhotoController, where it can be drawn on). Closing it tells the window's opener by notification, chosen by the setting
// "webrtcSreenShare": "webrtcSreenShare" / "webrtcSreenPopFileDismiss" for a video call's share
// window, "fileBtnAction" / "fileBtnDismiss" for the call screen's.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/notification_center.h"
#include "ui/collection_view.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

// Main thread only. The root page of the share window's navigation controller.
class CollectionViewController : public ui::ViewController,
                                 public ui::CollectionViewDataSource,
                                 public ui::CollectionViewDelegate {
 public:
  // Asks for photo-library access and answers once (on any thread). The program's asker grants
  // it when the library folder is there; the answer is kept in the setting "photoLibraryAccess"
  // and not asked again.
  using AccessAsker = std::function<void(std::function<void(bool granted)>)>;
  static void setAccessAsker(AccessAsker asker);

  explicit CollectionViewController(ui::CollectionViewFlowLayout layout = {});
  // The grid of a call's share window: 100 x 100 items, 5 points apart.
  static std::shared_ptr<ui::ViewController> forShareWindow();
  ~CollectionViewController() override;
  void viewDidLoad() override;

  void popSelf();
  void popFileNotification();
  const std::vector<std::filesystem::path>& resultArray() const { return resultArray_; }
  ui::CollectionView& collectionView() { return *collection_; }

  int collectionViewNumberOfItemsInSection(ui::CollectionView&, int) override;
  ui::CollectionViewCellPtr collectionViewCellForItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;
  void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, ui::IndexPath) override;

 private:
  void readPhotos();
  void announce(const char* video, const char* callScreen);
  ui::CollectionViewFlowLayout layout_;
  std::shared_ptr<ui::CollectionView> collection_;
  std::vector<std::filesystem::path> resultArray_;
  platform::ScopedObserver popObserver_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A page that only offers the photo picker (the album list, presented); no screen opens it, the
// console does. Cancelling posts "CLOSEWINDOW" and closes the picker; a picked photo is not taken.
class PhotoShareController : public ui::ViewController {
 public:
  void viewDidLoad() override;
  void imagePickerControllerDidCancel();
};
