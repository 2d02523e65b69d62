// The photo picker and editor stand-ins.
#include "account/dq_image_picker.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/log.h"
#include "platform/paths.h"
#include "ui/shared_alerts.h"

namespace {

// Shows pictures in a table, or a shutter button for the camera, and hands the chosen picture to a
// delegate; a second controller previews one picture with use and cancel buttons. The picture
// sources sit in one process-wide record guarded by g_mu and are copied out under the lock before
// being called. The library is read once, when the view loads, so it must be set before that,
// while the camera source is looked up at each shot. Picking and cancelling only tell the
// delegate; they don't dismiss the controller.
constexpr const char* kTag = "picker";

// Unset members select the defaults: no camera, the pictures of a folder instead of a given list,
// and a plain filled frame for a shot.
struct Stand {
  bool camera = false;
  std::function<std::vector<std::pair<std::string, DQImage>>()> library;
  std::optional<std::filesystem::path> folder;
  std::function<DQImage()> cameraSource;
};
std::mutex g_mu;
// Hands out a bare reference, so callers must hold g_mu for as long as they use it.
Stand& stand() {
  static Stand s;
  return s;
}

// At most this many pictures of a folder are listed.
constexpr size_t kMaxLibraryPictures = 200;

// Gives (file name, picture) pairs in path order. A folder that is missing or can't be opened
// gives an empty list, not an exception.
std::vector<std::pair<std::string, DQImage>> folderPictures(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // An error while stepping ends the loop and keeps the files found so far. A successful increment
  // clears ec, so an entry whose type can't be read is skipped without stopping the listing.
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string ext = it->path().extension().string();
    // The unsigned char parameter matters: tolower is undefined for negative values, which plain
    // char can hold for non-ASCII bytes. "A.JPG" passes as ".jpg".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif" || ext == ".webp") files.push_back(it->path());
  }
  // Directory order is unspecified; sorting keeps the rows in the same order from one listing to
  // the next.
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, DQImage>> out;
  for (const auto& f : files) {
    // The limit counts pictures that loaded, not files tried: if the first 10 of 250 files don't
    // load, 210 are read and 200 listed.
    if (out.size() >= kMaxLibraryPictures) break;
    DQImage image = DQImage::imageWithContentsOfFile(f);
    if (image) out.emplace_back(f.filename().string(), image);
  }
  return out;
}

}  // namespace

// With any other type sourceType_ stays empty and the delegate null. The view then takes the
// library branch, and picks and cancels reach nobody.
DQImagePicker::DQImagePicker(int64_t type, DQImagePickerDelegate* target, bool allowsEditing) {
  if (type == 0 || type == 1) {
    delegate_ = target;
    sourceType_ = type == 0 ? ImagePickerSourceType::PhotoLibrary : ImagePickerSourceType::Camera;
    allowsEditing_ = allowsEditing;
  }
}

// The table is shared and may outlive the picker, so its pointers back to this object are cleared.
DQImagePicker::~DQImagePicker() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

bool DQImagePicker::checkCameraAvailable() {
  bool available;
  {
    // The lock covers the read alone and is released before the popup is built and shown.
    std::lock_guard lock(g_mu);
    available = stand().camera;
  }
  if (available) return true;
  // A popup of its own, not the shared one.
  auto alert = std::make_shared<GRAlertView>();
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText("Zuna3S"), ui::localizedText("NotSupport"), nullptr, ui::localizedText("OK"), {});
  alert->setStyle(1);
  alert->show();
  return false;
}

void DQImagePicker::setCameraAvailable(bool available) {
  std::lock_guard lock(g_mu);
  stand().camera = available;
}
// Affects pickers whose view loads afterwards; one already showing keeps its pictures. An empty
// function brings the folder back.
void DQImagePicker::setLibrarySource(std::function<std::vector<std::pair<std::string, DQImage>>()> source) {
  std::lock_guard lock(g_mu);
  stand().library = std::move(source);
}
void DQImagePicker::setLibraryFolder(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(g_mu);
  stand().folder = std::move(folder);
}
void DQImagePicker::setCameraSource(std::function<DQImage()> source) {
  std::lock_guard lock(g_mu);
  stand().cameraSource = std::move(source);
}
void DQImagePicker::resetForTesting() {
  std::lock_guard lock(g_mu);
  stand() = Stand{};
}

void DQImagePicker::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setTitle(sourceType_ == ImagePickerSourceType::Camera ? "Camera" : "Photos");
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Cancel, [this](ui::BarButtonItem&) { cancel(); }));
  auto v = view();
  // The picker is presented on its own, without a navigation bar to carry the item above: its
  // own Cancel button lets the person leave (an empty library, a camera not wanted).
  auto cancelButton = std::make_shared<ui::Button>(ui::Rect(10, 20, 80, 44));
  cancelButton->setAccessibilityIdentifier("pickerCancel");
  cancelButton->setTitle(ui::localizedText("Cancel"));
  cancelButton->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { cancel(); });
  if (sourceType_ == ImagePickerSourceType::Camera) {
    v->addSubview(cancelButton);
    // On a 320 by 480 view the button starts at x = (320 - 80) / 2 = 120 and y = 480 - 100 = 380,
    // which leaves 20 points below it.
    auto shoot = std::make_shared<ui::Button>(ui::Rect((v->bounds().width() - 80) / 2, v->bounds().height() - 100, 80, 80));
    shoot->setAccessibilityIdentifier("takePicture");
    shoot->setTitle("Take");
    shoot->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { takePicture(); });
    v->addSubview(shoot);
    return;
  }
  std::function<std::vector<std::pair<std::string, DQImage>>()> library;
  std::optional<std::filesystem::path> folder;
  {
    // The sources are copied so that library() runs without the lock; std::mutex is not recursive,
    // and a source that called one of the setters would otherwise deadlock.
    std::lock_guard lock(g_mu);
    library = stand().library;
    folder = stand().folder;
  }
  if (library) {
    pictures_ = library();
  } else {
    // The photo library the rest of the program shows and saves into.
    pictures_ = folderPictures(folder ? *folder : platform::Paths::photoLibrary());
  }
  table_ = std::make_shared<ui::TableView>(v->bounds());
  table_->setAccessibilityIdentifier("photoLibrary");
  table_->setDataSource(this);
  table_->setDelegate(this);
  v->addSubview(table_);
  // pictures_ must be filled by now, as the row count and the cells are read from it.
  table_->reloadData();
  // Added after the table, which fills the whole view, so that the button lies on top of it.
  v->addSubview(cancelButton);
}

int DQImagePicker::tableViewNumberOfRowsInSection(ui::TableView&, int) { return static_cast<int>(pictures_.size()); }

ui::TableViewCellPtr DQImagePicker::tableViewCellForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  auto cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Value1, "PhotoCell");
  const auto& [name, image] = pictures_.at(static_cast<size_t>(p.row));
  cell->textLabel()->setText(name);
  cell->detailTextLabel()->setText(std::to_string(image.pixelWidth()) + "x" + std::to_string(image.pixelHeight()));
  return cell;
}

void DQImagePicker::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) { pick(static_cast<size_t>(p.row)); }

void DQImagePicker::pick(size_t index) {
  // An index past the end is ignored. This also covers a negative row from the table, which the
  // cast to size_t turns into a huge number.
  if (index >= pictures_.size()) return;
  ZLOGI(kTag) << "picked " << pictures_[index].first;
  if (delegate_) delegate_->imagePickerControllerDidFinishPickingImage(*this, pictures_[index].second);
}

void DQImagePicker::takePicture() {
  std::function<DQImage()> source;
  {
    std::lock_guard lock(g_mu);
    source = stand().cameraSource;
  }
  // An empty image from the source is not reported, so the delegate hears neither of a picture nor
  // of a cancel.
  DQImage image = source ? source() : DQImage::filled(640, 480, 0x808080FF);
  if (image && delegate_) delegate_->imagePickerControllerDidFinishPickingImage(*this, image);
}

void DQImagePicker::cancel() {
  if (delegate_) delegate_->imagePickerControllerDidCancel(*this);
}

// The editor keeps its own image but only a plain pointer to the delegate, which must outlive it
// or at least its last button tap.
DQImageEditor::DQImageEditor(DQImage image, DQImageEditorDelegate* delegate)
    : image_(std::move(image)), delegate_(delegate) {}

void DQImageEditor::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setTitle("Edit");
  auto v = view();
  const double W = v->bounds().width(), H = v->bounds().height();
  auto preview = std::make_shared<ui::ImageView>(
      ui::Image("edited picture " + std::to_string(image_.pixelWidth()) + "x" + std::to_string(image_.pixelHeight()),
                {W, W}));
  v->addSubview(preview);
  // Both buttons are placed from the bounds at load time: on a 320 by 480 view this one is at
  // (220, 420) and the cancel button at (10, 420).
  auto use = std::make_shared<ui::Button>(ui::Rect(W - 100, H - 60, 90, 45));
  use->setAccessibilityIdentifier("editorUse");
  use->setTitle("Use");
  use->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { finish(); });
  auto cancelButton = std::make_shared<ui::Button>(ui::Rect(10, H - 60, 90, 45));
  cancelButton->setAccessibilityIdentifier("editorCancel");
  cancelButton->setTitle("Cancel");
  cancelButton->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { cancel(); });
  v->addSubview(use);
  v->addSubview(cancelButton);
}

void DQImageEditor::finish() {
  if (delegate_) delegate_->imageEditorDidFinishWithImage(*this, image_);
}

void DQImageEditor::cancel() {
  if (delegate_) delegate_->imageEditorDidCancel(*this);
}
