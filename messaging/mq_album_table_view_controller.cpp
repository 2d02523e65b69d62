// The photo album list and the multi-photo picker.
#include "messaging/mq_album_table_view_controller.h"

#include <algorithm>
#include <cstdlib>

#include "platform/paths.h"
#include "ui/navigation_controller.h"

namespace {

bool isPicture(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif" || ext == ".webp";
}

// The pictures directly in |folder|, by file name; none when it cannot be read.
std::vector<std::filesystem::path> picturesIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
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
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void MQAlbumCollectionViewController::viewDidLoad() {
  setTitle(album_.name);
  ticked_.assign(album_.pictures.size(), false);
  table_ = std::make_shared<ui::TableView>(view()->bounds());
  table_->setAccessibilityIdentifier("albumPictures");
  table_->setDataSource(this);
  table_->setDelegate(this);
  view()->addSubview(table_);
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Done, [this](ui::BarButtonItem&) { done(); }));
}

void MQAlbumCollectionViewController::done() {
  // The pop may free this page: it stays alive until its delegate has been told.
  auto keep = self();
  std::vector<std::filesystem::path> chosen;
  for (size_t i = 0; i < album_.pictures.size() && i < ticked_.size(); ++i)
    if (ticked_[i]) chosen.push_back(album_.pictures[i]);
  if (auto* nav = navigationController()) nav->popViewController(true);
  if (delegate_) delegate_(chosen);
}

int MQAlbumCollectionViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(album_.pictures.size());
}

ui::TableViewCellPtr MQAlbumCollectionViewController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = t.dequeueReusableCellWithIdentifier("albumPicture");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "albumPicture");
  if (p.row < 0 || p.row >= static_cast<int>(album_.pictures.size())) return cell;
  const auto& picture = album_.pictures[static_cast<size_t>(p.row)];
  cell->textLabel()->setText(picture.filename().string());
  cell->imageView()->setImage(ui::Image(picture.string(), ui::Size{60, 60}));
  cell->setAccessoryType(ticked_[static_cast<size_t>(p.row)] ? ui::TableViewCellAccessoryType::Checkmark
                                                             : ui::TableViewCellAccessoryType::None);
  return cell;
}

void MQAlbumCollectionViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, false);
  if (p.row < 0 || p.row >= static_cast<int>(ticked_.size())) return;
  ticked_[static_cast<size_t>(p.row)] = !ticked_[static_cast<size_t>(p.row)];
  t.reloadData();
}

// ---------------------------------------------------------------------------------------------
// Album list

MQAlbumTableViewController::~MQAlbumTableViewController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

std::filesystem::path MQAlbumTableViewController::libraryFolder() {
  if (const char* env = std::getenv("ZUNA_PHOTO_LIBRARY"); env && *env) return env;
  return platform::Paths::documents() / "Saved Photos";
}

std::vector<PhotoAlbum> MQAlbumTableViewController::albumsIn(const std::filesystem::path& library) {
  std::vector<PhotoAlbum> albums;
  std::error_code ec;
  if (!std::filesystem::is_directory(library, ec)) return albums;
  if (auto own = picturesIn(library); !own.empty()) albums.push_back({"Camera Roll", std::move(own)});
  std::vector<std::filesystem::path> folders;
  for (std::filesystem::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dirEc;
    if (it->is_directory(dirEc)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& f : folders) albums.push_back({f.filename().string(), picturesIn(f)});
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
  getLibrary();
}

void MQAlbumTableViewController::getLibrary() {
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
  cell->imageView()->setImage(album.pictures.empty() ? ui::Image()
                                                     : ui::Image(album.pictures.front().string(), ui::Size{60, 60}));
  cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
  return cell;
}

void MQAlbumTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  if (p.row < 0 || p.row >= static_cast<int>(groupList_.size())) return;
  auto picker = std::make_shared<MQAlbumCollectionViewController>();
  picker->setGroup(groupList_[static_cast<size_t>(p.row)]);
  std::weak_ptr<ui::ViewController> weak = self();
  picker->setDelegate([weak, this](const std::vector<std::filesystem::path>& pictures) {
    if (weak.lock()) sendPhotos(pictures);
  });
  if (auto* nav = navigationController()) nav->pushViewController(picker, true);
}
