// The picker's grid layout, grid cell and preview.
#include "messaging/album_cells.h"

#include <sstream>

#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/animation.h"
#include "ui/page_registry.h"

namespace {

// Shows picture files in two ways: as a four-column grid whose cells can be ticked, and as a
// full-size preview with one picture per page. Both are collection views that ask their page for a
// count and for cells, and a cell gets its picture when it is handed out. The grid keeps the ticks
// in the collection view's selection, and its cells merely display them, so a reused cell is
// brought up to date each time. Both pages are registered by name and built from a list of file
// paths.
constexpr const char* kAlbumTag = "AlbumCells";

// A rectangle at 0, 0 that is 320 wide and 480 high gives "{{0, 0}, {320, 480}}".
std::string frameText(const ui::Rect& r) {
  std::ostringstream out;
  out << "{{" << r.x() << ", " << r.y() << "}, {" << r.width() << ", " << r.height() << "}}";
  return out.str();
}

// A picture file as an image view shows it: its name and its size in points.
ui::Image pictureImage(const std::filesystem::path& file) {
  // The file is loaded here for its size, and the image returned is made from the path. A file
  // that does not load gives an empty image and no error.
  const DQImage picture = DQImage::imageWithContentsOfFile(file);
  if (!picture) return {};
  return ui::Image(file.string(), ui::Size{picture.size().width, picture.size().height});
}

}  // namespace

// Four cells share what is left after three gaps of 5, hence the 15; a tablet first gives up 320
// of the width. A phone 375 wide gives (375 - 15) / 4 = 90, and a tablet 1024 wide gives (704 -
// 15) / 4 = 172.25.
double MQAlbumCellLayout::itemSide(double screenWidth, bool tablet) {
  return ((tablet ? screenWidth - 320 : screenWidth) - 15) / 4;
}

void MQAlbumCellLayout::prepareLayout() {
  // The 15 in itemSide stands for three of these gaps, so the two must change together.
  minimumInteritemSpacing = 5;
  minimumLineSpacing = 5;
  // The side follows from the screen's width, not from that of the view holding the grid.
  const double side = itemSide(Preference::screenWidth(), platform::Device::isTablet());
  itemSize = ui::Size{side, side};
}

MQAlbumCollectionViewCell::MQAlbumCollectionViewCell(ui::Rect frame, std::string reuseIdentifier)
    : ui::CollectionViewCell(frame, std::move(reuseIdentifier)) {
  // Later subviews lie on top: the photo, then the veil, then the layer with the mark. The
  // accessors create their view on first use, so all four exist once the constructor is done.
  contentView().addSubview(photoView().self());
  contentView().addSubview(checkView().self());
  backView().addSubview(checkImage().self());
  contentView().addSubview(backView().self());
}

ui::ImageView& MQAlbumCollectionViewCell::photoView() {
  if (!photoView_) {
    photoView_ = std::make_shared<ui::ImageView>();
    // Aspect fill enlarges a picture until it covers the cell, so one that is not square sticks
    // out and has to be cut off at the edge.
    photoView_->setClipsToBounds(true);
    photoView_->setContentMode(ui::ContentMode::ScaleAspectFill);
    photoView_->setAccessibilityIdentifier("album.photo");
  }
  return *photoView_;
}

ui::View& MQAlbumCollectionViewCell::checkView() {
  if (!checkView_) {
    checkView_ = std::make_shared<ui::View>(bounds());
    checkView_->setBackgroundColor(ui::Color::white(0.5));
    checkView_->setHidden(true);
    checkView_->setAccessibilityIdentifier("album.veil");
  }
  return *checkView_;
}

// A clear layer that holds the mark. It lies above the veil, so the veil does not cover the mark.
ui::View& MQAlbumCollectionViewCell::backView() {
  if (!backView_) {
    backView_ = std::make_shared<ui::View>(bounds());
    backView_->setBackgroundColor(ui::Color::clear());
    backView_->setHidden(true);
    backView_->setAccessibilityIdentifier("album.back");
  }
  return *backView_;
}

ui::ImageView& MQAlbumCollectionViewCell::checkImage() {
  if (!checkImage_) {
    // Just the size counts here, since layoutSubviews sets the position.
    checkImage_ = std::make_shared<ui::ImageView>(ui::Rect(0, 0, 31, 31));
    checkImage_->setImage(ui::Image::named(kCheckImage));
    checkImage_->setHidden(true);
    checkImage_->setAccessibilityIdentifier("album.check");
  }
  return *checkImage_;
}

// The mark sits inside the back view, so both must be shown for it to appear. Pass false when a
// cell is merely brought up to date, so that the mark does not pop again.
void MQAlbumCollectionViewCell::didSelectedWithAnimation(bool animated) {
  checkView().setHidden(false);
  backView().setHidden(false);
  checkImage().setHidden(false);
  // The mark pops: scale 0.1 → 1 → 1.5 at key times 0, 0.5, 0.8 and 1 over the default length;
  // the model keeps no scale, so the mark ends at its normal size.
  if (animated) ui::Animations::recordImmediate("SHOW transform.scale", &checkImage(), 0.25, 0);
}

// Also run on cells that are handed out unticked, to clear a mark left from an earlier picture.
void MQAlbumCollectionViewCell::deSelected() {
  checkView().setHidden(true);
  backView().setHidden(true);
  checkImage().setHidden(true);
}

void MQAlbumCollectionViewCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  const ui::Rect b = bounds();
  photoView().setFrame(ui::Rect(0, 0, b.width(), b.height()));
  checkView().setFrame(ui::Rect(0, 0, b.width(), b.height()));
  backView().setFrame(ui::Rect(0, 0, b.width(), b.height()));
  // The mark is 31 wide and starts 35 from the right edge, which leaves a margin of 4 there, the
  // same as at the top. In a cell 90 wide it spans 55 to 86.
  checkImage().setFrame(ui::Rect(b.width() - 35, 4, 31, 31));
}

MQPreviewCollectionViewCell::MQPreviewCollectionViewCell(ui::Rect frame, std::string reuseIdentifier)
    : ui::CollectionViewCell(frame, std::move(reuseIdentifier)) {
  createUI();
}

// Makes the photo view at once, unlike the grid cell, because layoutSubviews uses it without a
// check.
void MQPreviewCollectionViewCell::createUI() {
  photoView_ = std::make_shared<ui::ImageView>(bounds());
  // Aspect fit shows the whole picture and leaves bars where the shapes differ.
  photoView_->setContentMode(ui::ContentMode::ScaleAspectFit);
  photoView_->setAccessibilityIdentifier("preview.photo");
  contentView().addSubview(photoView_);
}

void MQPreviewCollectionViewCell::layoutSubviews() {
  ui::CollectionViewCell::layoutSubviews();
  ZLOGD(kAlbumTag) << frameText(frame()) << "--cell";
  photoView_->setFrame(ui::Rect(0, 0, bounds().width(), bounds().height()));
}

MQPreviewViewController::MQPreviewViewController() { setTitle("Preview"); }

void MQPreviewViewController::viewDidLoad() {
  auto root = view();
  const ui::Rect f = root->frame();
  ui::CollectionViewFlowLayout layout;
  // Paging moves by the view's width, so any gap would add up: with 10 between items, the fourth
  // page would sit 30 off.
  layout.minimumLineSpacing = 0;
  layout.minimumInteritemSpacing = 0;
  // Taken once, from the frame the view has while loading.
  layout.itemSize = f.size;
  // One page per row: each item is as wide as the view, so the pages follow each other.
  collectionView_ = std::make_shared<ui::CollectionView>(f, layout);
  collectionView_->setBackgroundColor(ui::Color::black());
  collectionView_->setPagingEnabled(true);
  collectionView_->setAccessibilityIdentifier("preview.pages");
  // The name must be the one used when cells are dequeued below.
  collectionView_->registerClass<MQPreviewCollectionViewCell>("Cell");
  collectionView_->setDataSource(this);
  collectionView_->setDelegate(this);
  root->addSubview(collectionView_);
  ZLOGD(kAlbumTag) << "preview " << frameText(f);
}

int MQPreviewViewController::collectionViewNumberOfItemsInSection(ui::CollectionView&, int) {
  return static_cast<int>(assetList_.size());
}

ui::CollectionViewCellPtr MQPreviewViewController::collectionViewCellForItemAtIndexPath(ui::CollectionView& cv,
                                                                                       ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<MQPreviewCollectionViewCell>(
      cv.dequeueReusableCellWithReuseIdentifierForIndexPath("Cell", p));
  // A row outside the list gets its cell back without a picture being set, and a cell of another
  // class comes back as null.
  if (!cell || p.row < 0 || static_cast<size_t>(p.row) >= assetList_.size()) return cell;
  const auto& file = assetList_[static_cast<size_t>(p.row)];
  ZLOGD(kAlbumTag) << file.filename().string() << "----collectionview";
  cell->photoView().setImage(pictureImage(file));
  return cell;
}

// A tap on any page closes the preview.
void MQPreviewViewController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, ui::IndexPath) {
  dismiss(true);
}

namespace {

// A try-out grid of the pictures given: a tap ticks (with the mark's animation) or unticks.
class AlbumGridPage : public ui::ViewController, private ui::CollectionViewDataSource, private ui::CollectionViewDelegate {
 public:
  explicit AlbumGridPage(std::vector<std::filesystem::path> files) : files_(std::move(files)) { setTitle("Album"); }
  void viewDidLoad() override {
    MQAlbumCellLayout layout;
    layout.prepareLayout();
    grid_ = std::make_shared<ui::CollectionView>(view()->bounds(), layout);
    grid_->setAccessibilityIdentifier("album.grid");
    // Lets several pictures be ticked at the same time; the collection view remembers which.
    grid_->setAllowsMultipleSelection(true);
    grid_->registerClass<MQAlbumCollectionViewCell>("Cell");
    grid_->setDataSource(this);
    grid_->setDelegate(this);
    view()->addSubview(grid_);
  }

 private:
  int collectionViewNumberOfItemsInSection(ui::CollectionView&, int) override { return static_cast<int>(files_.size()); }
  ui::CollectionViewCellPtr collectionViewCellForItemAtIndexPath(ui::CollectionView& cv, ui::IndexPath p) override {
    auto cell = std::dynamic_pointer_cast<MQAlbumCollectionViewCell>(
        cv.dequeueReusableCellWithReuseIdentifierForIndexPath("Cell", p));
    if (!cell) return cell;
    cell->photoView().setImage(pictureImage(files_[static_cast<size_t>(p.row)]));
    // The tick is worked out afresh from the grid's selection, because a reused cell may still
    // show the state of another picture.
    const auto picked = cv.indexPathsForSelectedItems();
    if (std::find(picked.begin(), picked.end(), p) != picked.end()) {
      cell->didSelectedWithAnimation(false);
    } else {
      cell->deSelected();
    }
    return cell;
  }
  void collectionViewDidSelectItemAtIndexPath(ui::CollectionView& cv, ui::IndexPath p) override {
    // If there is no cell at this place the cast gives null and nothing is drawn; the selection
    // still holds the tick, so the cell shows it when it is next handed out.
    if (auto cell = std::dynamic_pointer_cast<MQAlbumCollectionViewCell>(cv.cellForItemAtIndexPath(p)))
      cell->didSelectedWithAnimation(true);
  }
  void collectionViewDidDeselectItemAtIndexPath(ui::CollectionView& cv, ui::IndexPath p) override {
    if (auto cell = std::dynamic_pointer_cast<MQAlbumCollectionViewCell>(cv.cellForItemAtIndexPath(p))) cell->deSelected();
  }
  // Set in the constructor and not changed afterwards, so the rows counted above stay valid
  // indexes.
  std::vector<std::filesystem::path> files_;
  std::shared_ptr<ui::CollectionView> grid_;
};

std::vector<std::filesystem::path> pathsOf(const std::vector<std::string>& args) {
  return std::vector<std::filesystem::path>(args.begin(), args.end());
}

}  // namespace

void registerAlbumPages() {
  ui::PageRegistry::add("MQAlbumCollectionViewCell", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    return std::make_shared<AlbumGridPage>(pathsOf(args));
  });
  ui::PageRegistry::add("MQPreviewViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    // Without any path there is no preview, and the caller gets null. The grid above, by contrast,
    // opens empty.
    if (args.empty()) return nullptr;
    auto page = std::make_shared<MQPreviewViewController>();
    // Set before the page is handed back, so the list is there when the collection view first asks
    // for its count.
    page->setAssetList(pathsOf(args));
    return page;
  });
}
