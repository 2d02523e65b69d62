// The photo album list and the multi-photo picker.
#include "messaging/mq_album_table_view_controller.h"

#include <algorithm>

#include "messaging/album_cells.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"
#include "ui/navigation_controller.h"

namespace {

// Lists the photo library's albums and lets the user tick pictures in one of them to hand on.
// albumsIn turns folders into PhotoAlbum values, the table shows them, and a tapped row pushes a
// picker holding its own copy of that album. The picker keeps no list of ticks: the collection
// view's selection is the one record, from which cells, toolbar count and ticked() are derived. On
// Done the pictures pass through the picker's delegate to sendPhotos and on to the list's
// delegate, if one is set.
constexpr const char* kPickerTag = "MQAlbumCollectionViewController";

// Judged by extension alone, without opening the file: "a.JPG" passes, while a file named just
// ".jpg" has no extension in std::filesystem and is left out.
bool isPicture(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  // The unsigned char parameter matters: std::tolower is undefined for negative char values, which
  // bytes of non-ASCII names can be.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif" || ext == ".webp";
}

// The pictures directly in |folder|, by file name; none when it cannot be read.
std::vector<std::filesystem::path> picturesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // Errors come back through ec instead of exceptions. A failure midway ends the loop but keeps
  // the pictures found so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate code per entry, so one unreadable file is skipped without ending the walk.
    std::error_code fileEc;
    if (it->is_regular_file(fileEc) && isPicture(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Picker

MQAlbumCollectionViewController::~MQAlbumCollectionViewController() {
  // The collection view was given plain pointers to this page and may outlive it, so both are
  // cleared.
  if (collection_) {
    collection_->setDataSource(nullptr);
    collection_->setDelegate(nullptr);
  }
}

void MQAlbumCollectionViewController::viewDidLoad() {
  setTitle(album_.name);
  // On a tablet 320 points of the width are left to something else on the screen.
  const double w = Preference::screenWidth() - (platform::Device::isTablet() ? 320 : 0);
  const double h = Preference::screenHeight();
  MQAlbumCellLayout layout;
  layout.prepareLayout();
  // The grid ends where the toolbar begins. With a height of 812 the grid covers 0 to 704 and the
  // toolbar 704 to 748, leaving 64 below it.
  collection_ = std::make_shared<ui::CollectionView>(ui::Rect(0, 0, w, h - 108), layout);
  collection_->setAccessibilityIdentifier("albumPictures");
  collection_->setClipsToBounds(true);
  collection_->setBackgroundColor(ui::Color::white());
  collection_->setAllowsMultipleSelection(true);
  collection_->registerClass<MQAlbumCollectionViewCell>("Cell");
  collection_->setDataSource(this);
  collection_->setDelegate(this);
  view()->addSubview(collection_);
  // Preview, Done and the count badge.
  toolBar_ = std::make_shared<MQToolBar>(ui::Rect(0, h - 108, w, 44));
  toolBar_->setDelegate(this);
  view()->addSubview(toolBar_);
  // The newest pictures in view.
  if (!album_.pictures.empty()) {
    // Loaded before scrolling, so that the last row exists when it is asked for. An empty album is
    // skipped, since its last row would be -1.
    collection_->reloadData();
    collection_->scrollToItemAtIndexPath({0, static_cast<int>(album_.pictures.size()) - 1}, false);
  }
}

std::vector<std::filesystem::path> MQAlbumCollectionViewController::ticked() const {
  std::vector<int> rows;
  if (collection_)
    for (const auto& p : collection_->indexPathsForSelectedItems())
      if (p.row >= 0 && static_cast<size_t>(p.row) < album_.pictures.size()) rows.push_back(p.row);
  // The selection's order is not relied on: rows 7, 2 and 5 come out as 2, 5, 7. Rows outside the
  // album were dropped above, which keeps the indexing below in range.
  std::sort(rows.begin(), rows.end());
  std::vector<std::filesystem::path> out;
  for (int r : rows) out.push_back(album_.pictures[static_cast<size_t>(r)]);
  return out;
}

void MQAlbumCollectionViewController::myToolBarPreviewButtonClick(MQToolBar&, ui::Button&) {
  auto preview = std::make_shared<MQPreviewViewController>();
  preview->setAssetList(ticked());
  present(preview, true);
}

void MQAlbumCollectionViewController::done() {
  // The pop may free this page: it stays alive until its delegate has been told.
  auto keep = self();
  // The waiting indicator covers the navigation while the pictures are gathered and handed on.
  std::shared_ptr<ui::NavigationController> nav;
  // Held as a shared pointer because the delegate may change the navigation before it is used
  // again below. Without a navigation controller there is no indicator and no pop, but the
  // pictures are still handed on.
  if (auto* n = navigationController()) nav = std::static_pointer_cast<ui::NavigationController>(n->self());
  const ui::ViewPtr cover = nav ? nav->view() : nullptr;
  if (cover) ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(cover.get(), true, ui::localizedText("Loading"), "");
  const auto chosen = ticked();
  for (const auto& picture : chosen) ZLOGD(kPickerTag) << "-----asset:" << picture.string();
  // Nine pictures pass, ten are refused. The indicator goes first so that it does not cover the
  // popup, and the ticks stay for the user to correct.
  if (chosen.size() > kMaxPhotos) {
    if (cover) ProgressOverlay::hideHUDView(cover.get());
    GRAlertView::CheckLastAlertView();
    auto alert = GRAlertView::SharedAlertView();
    alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
        ui::localizedText("Zuna3S"), ui::localizedFormat("selectedLimit", std::to_string(kMaxPhotos)), nullptr,
        ui::localizedText("Cancel"), {});
    alert->setStyle(3);
    alert->show();
    return;
  }
  // Runs with an empty list when nothing is ticked, so the receiver must cope with that.
  if (delegate_) delegate_(chosen);
  if (cover) ProgressOverlay::hideHUDView(cover.get());
  // Back, unless the page the pictures went to has already brought itself on top.
  if (nav && nav->topViewController() == keep) nav->popViewController(true);
}

int MQAlbumCollectionViewController::collectionViewNumberOfItemsInSection(ui::CollectionView&, int) {
  return static_cast<int>(album_.pictures.size());
}

ui::CollectionViewCellPtr MQAlbumCollectionViewController::collectionViewCellForItemAtIndexPath(ui::CollectionView& c,
                                                                                                ui::IndexPath p) {
  auto cell =
      std::dynamic_pointer_cast<MQAlbumCollectionViewCell>(c.dequeueReusableCellWithReuseIdentifierForIndexPath("Cell", p));
  // A row outside the album gets the cell back unfilled.
  if (!cell || p.row < 0 || static_cast<size_t>(p.row) >= album_.pictures.size()) return cell;
  const auto& picture = album_.pictures[static_cast<size_t>(p.row)];
  // The item size is passed along so the picture is loaded for the grid cell.
  cell->photoView().setImage(ui::Image(picture.string(), c.layout().itemSize));
  cell->setAccessibilityIdentifier("albumPicture-" + std::to_string(p.row));
  // Cells are reused while scrolling and may carry another picture's tick, so both states are set
  // explicitly, without animation.
  const auto picked = c.indexPathsForSelectedItems();
  if (std::find(picked.begin(), picked.end(), p) != picked.end()) {
    cell->didSelectedWithAnimation(false);
  } else {
    cell->deSelected();
  }
  return cell;
}

bool MQAlbumCollectionViewController::collectionViewShouldSelectItemAtIndexPath(ui::CollectionView& c, ui::IndexPath p) {
  const auto picked = c.indexPathsForSelectedItems();
  // Asked before the selection changes, so a path not yet selected is about to be ticked and one
  // already selected is about to be cleared.
  const bool ticking = std::find(picked.begin(), picked.end(), p) == picked.end();
  // A cell that is not on screen is not repainted here; collectionViewCellForItemAtIndexPath sets
  // its tick when it appears.
  if (auto cell = std::dynamic_pointer_cast<MQAlbumCollectionViewCell>(c.cellForItemAtIndexPath(p))) {
    if (ticking) {
      cell->didSelectedWithAnimation(true);
    } else {
      cell->deSelected();
    }
  }
  return true;
}

void MQAlbumCollectionViewController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView& c, ui::IndexPath) {
  // The toolbar receives the total after the change, not a difference; the deselect handler does
  // the same.
  if (toolBar_) toolBar_->didSelectWithCollectionViewCellCount(static_cast<long>(c.indexPathsForSelectedItems().size()));
}

void MQAlbumCollectionViewController::collectionViewDidDeselectItemAtIndexPath(ui::CollectionView& c, ui::IndexPath) {
  if (toolBar_) toolBar_->deSelectWithCollectionViewCellCount(static_cast<long>(c.indexPathsForSelectedItems().size()));
}

// ---------------------------------------------------------------------------------------------
// Album list

MQAlbumTableViewController::~MQAlbumTableViewController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

std::filesystem::path MQAlbumTableViewController::libraryFolder() { return platform::Paths::photoLibrary(); }

std::vector<PhotoAlbum> MQAlbumTableViewController::albumsIn(const std::filesystem::path& library) {
  std::vector<PhotoAlbum> albums;
  std::error_code ec;
  if (!std::filesystem::is_directory(library, ec)) return albums;
  // The library's own pictures form an album only when there are some, whereas sub-folders are
  // listed even when empty. Folders nested deeper are not entered.
  if (auto own = picturesIn(library); !own.empty()) albums.push_back({"Camera Roll", std::move(own)});
  std::vector<std::filesystem::path> folders;
  for (std::filesystem::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dirEc;
    if (it->is_directory(dirEc)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& f : folders) albums.push_back({f.filename().string(), picturesIn(f)});
  // Stability keeps ties in the order built above. With Camera Roll 3, A 5 and B 3 the list reads
  // A, Camera Roll, B.
  std::stable_sort(albums.begin(), albums.end(),
                   [](const PhotoAlbum& a, const PhotoAlbum& b) { return a.pictures.size() > b.pictures.size(); });
  return albums;
}

void MQAlbumTableViewController::viewDidLoad() {
  setTitle("照片");
  table_ = std::make_shared<ui::TableView>(view()->bounds());
  table_->setAccessibilityIdentifier("albums");
  table_->setTableFooterView(std::make_shared<ui::View>());
  table_->setDataSource(this);
  table_->setDelegate(this);
  view()->addSubview(table_);
  // Last, because getLibrary reloads table_ and so needs it to exist.
  getLibrary();
}

void MQAlbumTableViewController::getLibrary() {
  // Replaced before the reload, since the table's callbacks read their rows from it.
  groupList_ = albumsIn(libraryFolder());
  table_->reloadData();
}

void MQAlbumTableViewController::sendPhotos(const std::vector<std::filesystem::path>& pictures) {
  if (delegate_) delegate_(pictures);
}

int MQAlbumTableViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(groupList_.size());
}

ui::TableViewCellPtr MQAlbumTableViewController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = t.dequeueReusableCellWithIdentifier("albumCell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, "albumCell");
  if (p.row < 0 || p.row >= static_cast<int>(groupList_.size())) return cell;
  const auto& album = groupList_[static_cast<size_t>(p.row)];
  cell->textLabel()->setText(album.name);
  cell->detailTextLabel()->setText(std::to_string(album.pictures.size()));
  // front() is undefined on an empty vector, hence the test. The blank image also clears what a
  // reused cell showed before.
  cell->imageView()->setImage(album.pictures.empty() ? ui::Image()
                                                     : ui::Image(album.pictures.front().string(), ui::Size{60, 60}));
  cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
  return cell;
}

void MQAlbumTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  if (p.row < 0 || p.row >= static_cast<int>(groupList_.size())) return;
  auto picker = std::make_shared<MQAlbumCollectionViewController>();
  // The album is copied, so a later getLibrary does not alter an open picker.
  picker->setGroup(groupList_[static_cast<size_t>(p.row)]);
  // The picker may finish after this list is gone: the plain this is used only if the weak pointer
  // still finds the page.
  std::weak_ptr<ui::ViewController> weak = self();
  picker->setDelegate([weak, this](const std::vector<std::filesystem::path>& pictures) {
    if (weak.lock()) sendPhotos(pictures);
  });
  if (auto* nav = navigationController()) nav->pushViewController(picker, true);
}
