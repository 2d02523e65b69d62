// The share window's photo grid and the photo-share page.
#include "groups/collection_view_controller.h"

#include "messaging/mq_album_table_view_controller.h"
#include "messaging/photo_controller.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "settings/widgets/view_categories.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"

namespace {

// Holds "granted" or "denied" once access has been answered; a missing or empty value means the
// question is still open.
constexpr const char* kAccessKey = "photoLibraryAccess";

// The function-local static is built at first use, so setAccessAsker() may run before this file's
// own globals would be ready. An empty function selects the folder check in viewDidLoad().
CollectionViewController::AccessAsker& asker() {
  static CollectionViewController::AccessAsker a;
  return a;
}

}  // namespace

void CollectionViewController::setAccessAsker(AccessAsker a) { asker() = std::move(a); }

CollectionViewController::CollectionViewController(ui::CollectionViewFlowLayout layout) : layout_(layout) {}

std::shared_ptr<ui::ViewController> CollectionViewController::forShareWindow() {
  ui::CollectionViewFlowLayout layout;
  layout.itemSize = ui::Size{100, 100};
  layout.minimumInteritemSpacing = 5;
  layout.minimumLineSpacing = 5;
  return std::make_shared<CollectionViewController>(layout);
}

// The callbacks hold their own copy of the flag's shared_ptr, so they can still read false after
// the page is gone.
CollectionViewController::~CollectionViewController() {
  *alive_ = false;
  // The grid points back at this page and may be held elsewhere; it is null if viewDidLoad() never
  // ran.
  if (collection_) collection_->setDataSource(nullptr);
}

void CollectionViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  auto alive = alive_;
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Cancel, [this, alive](ui::BarButtonItem&) {
        if (*alive) popSelf();
      }));
  collection_ = std::make_shared<ui::CollectionView>(view()->bounds(), layout_);
  collection_->setAccessibilityIdentifier("shareGrid");
  collection_->registerClass<PhotoCell>("PhotoCell");
  collection_->setDataSource(this);
  collection_->setDelegate(this);
  view()->addSubview(collection_);
  auto& center = platform::NotificationCenter::defaultCenter();
  popObserver_ = platform::ScopedObserver(center, center.addObserver("popFileNotification", [this, alive](const auto&) {
    if (*alive) popFileNotification();
  }));
  // Access: asked once; the kept answer serves every later grid.
  if (auto kept = Preference::readString(kAccessKey); kept && !kept->empty()) {
    // A kept "denied" also ends here, leaving the grid empty without asking again.
    if (*kept == "granted") readPhotos();
    return;
  }
  // The answer may arrive on any thread, so it is moved to the main loop, where the page is used
  // and the flag can be tested without a race. It is stored even if the page has closed meanwhile;
  // only the reading needs the page.
  auto answer = [this, alive](bool granted) {
    platform::RunLoop::main().post([this, alive, granted] {
      Preference::writeStringWithVal(kAccessKey, std::string(granted ? "granted" : "denied"));
      if (*alive && granted) readPhotos();
    });
  };
  if (asker()) {
    asker()(answer);
  } else {
    // The error_code form reports a missing folder as false instead of throwing, which counts as
    // denied.
    std::error_code ec;
    answer(std::filesystem::is_directory(MQAlbumTableViewController::libraryFolder(), ec));
  }
}

void CollectionViewController::readPhotos() {
  // Emptied first, so a library without a "Camera Roll" album gives an empty grid rather than the
  // earlier pictures.
  resultArray_.clear();
  // The camera roll: the library folder's own pictures.
  for (const auto& album : MQAlbumTableViewController::albumsIn(MQAlbumTableViewController::libraryFolder()))
    if (album.name == "Camera Roll") resultArray_ = album.pictures;
  collection_->reloadData();
  if (!resultArray_.empty()) {
    // Scrolls to the last row: content 900 high in a grid 480 high gives an offset of 420. When
    // everything fits, the difference is zero or less and the grid stays at the top.
    const double bottom = collection_->contentSize().height - collection_->bounds().height();
    if (bottom > 0) collection_->setContentOffset(ui::Point{0, bottom});
    ZLOGI("CollectionViewController") << "滑动到最下面";
  }
}

int CollectionViewController::collectionViewNumberOfItemsInSection(ui::CollectionView&, int) {
  return static_cast<int>(resultArray_.size());
}

ui::CollectionViewCellPtr CollectionViewController::collectionViewCellForItemAtIndexPath(ui::CollectionView& c,
                                                                                         ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<PhotoCell>(c.dequeueReusableCellWithReuseIdentifierForIndexPath("PhotoCell", p));
  // A row outside the array leaves the cell unfilled instead of reading past the end.
  if (cell && p.row >= 0 && static_cast<size_t>(p.row) < resultArray_.size()) {
    cell->imageView().setImage(ui::Image(resultArray_[static_cast<size_t>(p.row)].string(), ui::Size{100, 100}));
    cell->setAccessibilityIdentifier("sharePhoto-" + std::to_string(p.row));
  }
  return cell;
}

void CollectionViewController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, ui::IndexPath p) {
  if (p.row < 0 || static_cast<size_t>(p.row) >= resultArray_.size()) return;
  auto page = std::make_shared<PhotoController>();
  page->imageView().setImage(ui::Image(resultArray_[static_cast<size_t>(p.row)].string()));
  if (auto* nav = navigationController()) nav->pushViewController(page, true);
}

// Posts one of two names, chosen by the setting, then pops in a later turn of the main loop, so
// the button or notification handler that called it returns before the page can be destroyed.
void CollectionViewController::announce(const char* video, const char* callScreen) {
  platform::NotificationCenter::defaultCenter().post(Preference::readBool("webrtcSreenShare") ? video : callScreen);
  auto alive = alive_;
  platform::RunLoop::main().post([this, alive] {
    if (!*alive) return;
    if (auto* nav = navigationController()) nav->popViewController(true);
  });
}

void CollectionViewController::popSelf() { announce("webrtcSreenShare", "fileBtnAction"); }

void CollectionViewController::popFileNotification() { announce("webrtcSreenPopFileDismiss", "fileBtnDismiss"); }

void PhotoShareController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The picker is the album list; what it picks is not taken, its Cancel closes it.
  auto list = std::make_shared<MQAlbumTableViewController>();
  // The list's button holds the page weakly, so the button does not keep the page alive and a late
  // tap does nothing.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  list->navigationItem().setLeftBarButtonItem(
      std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Cancel, [weak](ui::BarButtonItem&) {
        if (auto page = std::dynamic_pointer_cast<PhotoShareController>(weak.lock())) page->imagePickerControllerDidCancel();
      }));
  present(std::make_shared<ui::NavigationController>(list), true);
}

void PhotoShareController::imagePickerControllerDidCancel() {
  platform::NotificationCenter::defaultCenter().post("CLOSEWINDOW");
  dismiss(true);
}
