// The file manager board.
#include "home/file_manager_board.h"

#include <algorithm>
#include <fstream>

#include "calls/calling_board.h"
#include "home/picture_thumbnail.h"
#include "messaging/mq_album_table_view_controller.h"
#include "messaging/video_export.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "service/file_path.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/ns_strings.h"

namespace {
// Keeps a filtered list of file names in ShareArray_ and feeds it to a table, where a row's kind
// decides its picture and menu. Names enter through setShareArray, and paths are rebuilt from them
// by fullPath when needed. Missing thumbnails go from rowPicture to makeStill, are made on a
// worker, and return to stillMade on the main loop, which reloads the row. A tap records the row
// and shows the shared alert, whose answer comes back to alertViewClickedButtonAtIndex and is
// matched against the same menu list. The list, the row numbers and the two still sets are touched
// on the main thread alone.
constexpr const char* kBoardTag = "FileManagerBoard";

struct KindEndings {
  FileManagerBoard::FileKind kind;
  std::vector<std::string> endings;
};
const std::vector<KindEndings>& kindTable() {
  using K = FileManagerBoard::FileKind;
  // Endings are compared exactly as spelled here, so ".jpg" and ".JPG" are pictures while ".Jpg"
  // falls to Other. No ending is the tail of another (".docx" does not end in ".doc"), so the
  // order of the rows does not change the result.
  static const std::vector<KindEndings> table = {
      {K::Picture, {".jpg", ".JPG", ".png", ".PNG", ".gif", ".GIF"}},
      {K::Video, {".mp4", ".MP4", ".mov", ".MOV", ".3gp"}},
      {K::Pdf, {".pdf", ".PDF"}},
      {K::Sound, {".mp3", ".MP3", ".amr", ".m4r"}},
      {K::Office, {".doc", ".DOC", ".docx", ".DOCX", ".xls", ".XLS", ".xlsx", ".XLSX"}},
      {K::Slides, {".ppt", ".pptx", ".PPT", ".PPTX"}},
  };
  return table;
}

bool endsWith(const std::string& s, const std::string& e) {
  // The length test must come first: the sizes are unsigned, and the subtraction would wrap for a
  // name shorter than the ending.
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// A name the listing may hold: no folder part, not "." or "..".
bool plainName(const std::string& name) {
  // Accepted names are later joined to the Documents folder by fullPath, so a slash or ".." could
  // lead to another folder. A NUL would cut the path short in the system's file calls.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 0x6, so 2 bytes; 0xE2 >> 4
    // is 0xe, so 3. A continuation byte in the lead place, such as 0xA9, matches none of these,
    // gets 0 and fails the string.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The remaining bytes must have the form 10xxxxxx. The length test above has already made sure
    // they lie inside the string.
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += len;
  }
  return true;
}

// Takes both letter cases; -1 marks a character that is no hex digit, which the caller tests
// before doing arithmetic with the value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded as UTF-8; none when an escape is malformed or the bytes are no UTF-8.
std::optional<std::string> removingPercentEncoding(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two digits must follow the percent sign. In "%4" i + 2 is 2 and so is the size, which ends
    // the decoding; in "100%.pdf" the dot is no digit, with the same outcome.
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  // The check waits for the whole string because one character may span several escapes: "%C3%A9"
  // becomes two bytes that are valid only together.
  if (!validUtf8(out)) return std::nullopt;
  return out;
}

FileManagerBoard::ViewerOpener& viewerOpener() {
  // One opener shared by all boards, built on first use. It starts out empty, and calling an empty
  // std::function throws, so callers test it first.
  static FileManagerBoard::ViewerOpener opener;
  return opener;
}
}  // namespace

void FileManagerBoard::setViewerOpener(ViewerOpener opener) { viewerOpener() = std::move(opener); }

FileManagerBoard::FileKind FileManagerBoard::kindOf(const std::string& name) {
  for (const auto& row : kindTable())
    for (const auto& e : row.endings)
      if (endsWith(name, e)) return row.kind;
  return FileKind::Other;
}

// Other and Picture share the default. rowPicture returns an image of the file itself for
// pictures, so they do not come through here from the table.
std::string FileManagerBoard::typePicture(FileKind kind) {
  switch (kind) {
    case FileKind::Video: return "file_mov.png";
    case FileKind::Pdf: return "sm72.png";
    case FileKind::Sound: return "file_music.png";
    case FileKind::Office: return "sm73.png";
    case FileKind::Slides: return "sm75.png";
    default: return "file.png";
  }
}

// The strings serve as both localization keys and action names. tableViewDidSelectRowAtIndexPath
// translates them for display, and alertViewClickedButtonAtIndex rebuilds this list to turn an
// index back into an action, so a renamed button must be changed there too.
std::vector<std::string> FileManagerBoard::menuButtons(const std::string& name, bool withSend) {
  std::vector<std::string> buttons{"View"};
  if (withSend) buttons.push_back("Send");
  buttons.push_back("Email");
  const auto kind = kindOf(name);
  if (kind == FileKind::Picture || kind == FileKind::Video) buttons.push_back("Local Save");
  return buttons;
}

FileManagerBoard::Attachment FileManagerBoard::attachmentOf(const std::string& name) {
  // "photo.jpg" splits into "photo" and "jpg" and yields the name "photo" with image/jpeg. A name
  // without a dot has one part, so its type is empty and it falls through to the general binary
  // type.
  const auto parts = nsstr::componentsSeparatedBy(name, ".");
  const std::string type = parts.size() > 1 ? parts[1] : std::string();
  static const std::vector<std::pair<std::string, std::string>> kTypes = {
      {"jpg", "image/jpeg"},   {"png", "image/png"},  {"doc", "application/msword"},
      {"ppt", "application/vnd.ms-powerpoint"},       {"html", "text/html"},
      {"pdf", "application/pdf"}, {"txt", "text/plain"}, {"log", "text/plain"},
      {"mp4", "video/mpeg"},   {"mpeg", "video/mpeg"}, {"mov", "video/quicktime"}};
  for (const auto& [part, content] : kTypes)
    if (type == part) return {parts[0], content};
  return {parts[0], "application/octet-stream"};
}

std::string FileManagerBoard::shownName(const std::string& name) {
  std::string shown = name;
  // The "img_" prefix guarantees an underscore, so parts[1] exists. "img_42_7.jpg" splits into
  // "img", "42" and "7.jpg", giving the index 42.
  if (kindOf(name) == FileKind::Picture && name.rfind("img_", 0) == 0) {
    const auto parts = nsstr::componentsSeparatedBy(name, "_");
    const int32_t idx = nsstr::intValue(parts[1]);
    // The nickname is copied into a string while the lock is held, so the user object is not used
    // after it is released. Index 0 skips the lookup, and an unknown user leaves the file name in
    // place.
    const std::string nickname = DQLock::withUsers([&] {
      auto u = idx != 0 ? AllUsers::getUser(idx) : nullptr;
      return u ? u->nickname() : std::string();
    });
    if (!nickname.empty()) shown = ui::localizedFormat("PicFrom", nickname);
  }
  // A failed decoding falls back to the undecoded text: "a%20b.pdf" shows as "a b.pdf", while
  // "100%.pdf" stays as it is.
  return removingPercentEncoding(shown).value_or(shown);
}

std::optional<double> FileManagerBoard::FileDate(const std::filesystem::path& path) {
  auto age = FilePath::ageOf(path);
  if (!age) return std::nullopt;
  const auto now = std::chrono::duration<double>(platform::Clock::current().now().time_since_epoch()).count();
  // Turns an age into a point in time: an age of 60 at clock time 1000 gives 940.
  return now - *age;
}

std::filesystem::path FileManagerBoard::stillPath(const std::string& name) {
  // The ending is added, not replaced: "clip.mp4" maps to "clip.mp4.jpg" and "clip.mov" to
  // "clip.mov.jpg", so files that share a stem keep separate stills.
  return platform::Paths::inbox() / (name + ".jpg");
}

std::filesystem::path FileManagerBoard::fullPath(const std::string& name) const {
  return platform::Paths::documents() / name;
}

FileManagerBoard::~FileManagerBoard() {
  // The table holds plain pointers to this board and is shared through tableView(), so it may
  // outlive the board. Clearing both pointers keeps it from calling a destroyed object.
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

// Replaces the list as a whole. reloadTableView also comes through here, so names read from the
// folder pass the same filter as those given by the opener.
void FileManagerBoard::setShareArray(const std::vector<std::string>& names) {
  ShareArray_.clear();
  for (const auto& n : names) {
    if (plainName(n)) ShareArray_.push_back(n);
    else ZLOGW(kBoardTag) << "a listed name with a folder part left out";
  }
}

void FileManagerBoard::viewDidLoad() {
  ui::Board::viewDidLoad();
  // load runs first because it sets isUsingPad_, on which the row heights and font sizes of the
  // table made in handleUISignal depend.
  load();
  handleUISignal();
}

void FileManagerBoard::load() {
  isUsingPad_ = platform::Device::isTablet();
  if (isUsingPad_) return;  // the tablet set-up observes nothing
  setEdgesForExtendedLayout(ui::RectEdgeNone);
  auto& center = platform::NotificationCenter::defaultCenter();
  // The callback captures this, so it goes through alive_ and the observer is kept in a member,
  // which ties the registration to the board's lifetime.
  reloadObserver_ = platform::ScopedObserver(
      center, center.addObserver("reloadTableView", alive_.wrap([this](const platform::Notification&) { reloadTableView(); })));
  popObserver_.reset();
  popObserver_ = platform::ScopedObserver(
      center, center.addObserver("popFileNotification", alive_.wrap([this](const platform::Notification&) {
                popFileNotification();
              })));
}

void FileManagerBoard::unload() { ShareArray_.clear(); }

void FileManagerBoard::handleUISignal() {
  view()->setBackgroundColor(ui::Color::white());
  setTitle(ui::localizedText("FileTransfer"));
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::localizedText("Cancel"), ui::BarButtonItem::Style::Plain, [this](ui::BarButtonItem&) { didLeftBarButtonTouched(); }));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      "", ui::BarButtonItem::Style::Plain, [this](ui::BarButtonItem&) { didRightBarButtonTouched(); }));
  tableView_ = std::make_shared<ui::TableView>(view()->bounds(), ui::TableViewStyle::Plain);
  tableView_->setAccessibilityIdentifier("fileManager");
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  view()->addSubview(tableView_);
}

void FileManagerBoard::close() {
  // Pops only when another page lies beneath, so a board that is the root of its navigation stack
  // stays.
  if (auto* nav = navigationController(); nav && nav->viewControllers().size() > 1) nav->popViewController(true);
}

void FileManagerBoard::didLeftBarButtonTouched() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The share setting wins over an open call screen, so at most one of the two notifications is
  // posted. It goes out before the board closes.
  if (Preference::readBool("webrtcSreenShare")) {
    center.post("webrtcSreenShare");
  } else if (DQCallingBoard::viewLoaded()) {
    center.post("fileBtnAction");
  }
  close();
}

void FileManagerBoard::didRightBarButtonTouched() {
  Editting_ = !Editting_;
  tableView_->setEditing(Editting_, true);
}

void FileManagerBoard::reloadTableView() {
  setShareArray(FilePath::FileArray());
  if (tableView_) tableView_->reloadData();
}

void FileManagerBoard::popFileNotification() {
  // Makes the same choice as the Cancel button but with the dismiss notifications, and without
  // asking whether the call screen is loaded.
  platform::NotificationCenter::defaultCenter().post(Preference::readBool("webrtcSreenShare") ? "webrtcSreenPopFileDismiss"
                                                                                              : "fileBtnDismiss");
  close();
}

int FileManagerBoard::tableViewNumberOfRowsInSection(ui::TableView&, int) { return static_cast<int>(ShareArray_.size()); }

double FileManagerBoard::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) { return isUsingPad_ ? 90 : 80; }

void FileManagerBoard::makeStill(const std::string& name) {
  // Rows are drawn again and again while scrolling, so a name is queued once: insert reports false
  // if a worker already has it, and a failed name is turned away at once.
  if (stillsFailed_.count(name) || !stillsPending_.insert(name).second) return;
  const auto source = fullPath(name), still = stillPath(name);
  const bool picture = kindOf(name) == FileKind::Picture;
  // The worker gets copies of the paths and the name plus a weak reference, so it neither reads
  // board state off the main thread nor keeps a closed board alive.
  platform::WorkerPool::global().async([source, still, name, picture, weak = std::weak_ptr<ui::ViewController>(self())] {
    std::error_code ec;
    std::filesystem::create_directories(still.parent_path(), ec);
    bool ok = false;
    std::string error;
    if (picture) {
      const auto result = writePictureThumbnail(source, still);
      ok = result.ok, error = result.error;
    } else {
      const auto result = DQVideoExport::writeThumbnail(source, still);
      ok = result.ok, error = result.error;
    }
    // The result returns to the main loop because stillMade changes the sets and the table. If the
    // board has gone by then, the result is dropped and the file written stays in the cache.
    platform::RunLoop::main().post([ok, error, name, weak] {
      auto page = std::static_pointer_cast<FileManagerBoard>(weak.lock());
      if (page) page->stillMade(name, ok, error);
    });
  });
}

void FileManagerBoard::stillMade(const std::string& name, bool ok, const std::string& error) {
  // Cleared on success and failure alike; otherwise makeStill would refuse this name for as long
  // as the board lives.
  stillsPending_.erase(name);
  if (!ok) {
    stillsFailed_.insert(name);
    ZLOGI(kBoardTag) << "no still frame: " << error;
    return;
  }
  // The row is looked up again by name, since deletions or a reload may have moved or removed it
  // while the worker ran.
  auto it = std::find(ShareArray_.begin(), ShareArray_.end(), name);
  if (it != ShareArray_.end() && tableView_)
    tableView_->reloadRowsAtIndexPaths({ui::IndexPath{0, static_cast<int>(it - ShareArray_.begin())}});
}

ui::Image FileManagerBoard::rowPicture(const std::string& name, int) {
  const auto kind = kindOf(name);
  if (kind == FileKind::Picture) {
    // The cached thumbnail while it is not older than the picture; until one is made, the picture.
    std::error_code ec, ec2;
    const auto thumb = stillPath(name), picture = fullPath(name);
    const auto made = std::filesystem::last_write_time(thumb, ec), changed = std::filesystem::last_write_time(picture, ec2);
    // Both times must be readable. A picture changed at 200 with a thumbnail from 150 fails the
    // comparison and gets a new thumbnail; equal times count as fresh.
    if (!ec && !ec2 && made >= changed) return ui::Image(thumb.string(), {320, 240});
    // A picture whose time cannot be read, for example one already deleted, starts no worker job.
    if (!ec2) makeStill(name);
    return ui::Image(picture.string(), {320, 240});
  }
  if (kind == FileKind::Video) {
    std::error_code ec;
    const auto still = stillPath(name);
    // For a video the still's existence is enough and no times are compared. Until it exists, the
    // kind's general picture is shown.
    if (std::filesystem::is_regular_file(still, ec)) return ui::Image(still.string(), {320, 240});
    makeStill(name);
  }
  return ui::Image(typePicture(kind), {320, 240});
}

ui::TableViewCellPtr FileManagerBoard::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = t.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, "Cell");
  const size_t row = static_cast<size_t>(p.row);
  // The table may ask for a row that the list no longer has; it then gets a cell with no content
  // set here.
  if (row >= ShareArray_.size()) return cell;
  const auto& name = ShareArray_[row];
  auto* image = cell->imageView();
  image->setImage(rowPicture(name, p.row));
  image->setBorderWidth(3);
  image->setBorderColor(ui::Color::white());
  image->setShadow({0.5, {2, 0}, 2});
  const auto date = FileDate(fullPath(name));
  // Cells are reused, so a missing date must set an empty text, or the date of the row shown
  // earlier would remain.
  cell->textLabel()->setText(date ? DealTime::getLocalizedDate(*date, 2) : std::string());
  cell->textLabel()->setTextColor(ui::Color::black());
  cell->textLabel()->setFont(ui::Font::systemFont(isUsingPad_ ? 21 : 19));
  cell->detailTextLabel()->setText(shownName(name));
  cell->detailTextLabel()->setFont(ui::Font::systemFont(isUsingPad_ ? 17 : 16));
  return cell;
}

void FileManagerBoard::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  selectedPath_ = p;
  const size_t row = static_cast<size_t>(p.row);
  if (row >= ShareArray_.size()) return;
  // Browsing mode skips the menu and passes true, so the viewer gets the option as well; the View
  // button passes false.
  if (noMenu_) {
    if (auto& open = viewerOpener()) open(*this, fullPath(ShareArray_[row]), true);
    return;
  }
  photoNumber_ = p.row;
  std::vector<std::string> others;
  for (const auto& b : menuButtons(ShareArray_[row], offersSend_)) others.push_back(ui::localizedText(b));
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  alert->setStyle(4);
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText("Zuna3S"), ui::localizedText("File"),
      alive_.wrap([this](GRAlertView&, int index) { alertViewClickedButtonAtIndex(index); }), ui::localizedText("Cancel"),
      others);
  alert->setInfo("FileMenu");
  alert->show();
}

void FileManagerBoard::alertViewClickedButtonAtIndex(int index) {
  // The menu stays open while the list can change, so the remembered row is checked again before
  // it is used.
  if (!selectedPath_ || static_cast<size_t>(selectedPath_->row) >= ShareArray_.size()) return;
  // A copy, not a reference: the actions below can close the board or reach code that changes the
  // list.
  const std::string name = ShareArray_[static_cast<size_t>(selectedPath_->row)];
  // Index 0 is Cancel; the others follow the menu as it is shown (Send may be left out).
  const auto shown = menuButtons(name, offersSend_);
  // For a picture without Send the buttons are View 1, Email 2 and Local Save 3, so index 3 equals
  // the size and picks shown[2]. With Send offered, Email moves to 3 and Local Save to 4.
  if (index < 1 || static_cast<size_t>(index) > shown.size()) return;
  const std::string& button = shown[static_cast<size_t>(index - 1)];
  if (button == "View") {
    if (auto& open = viewerOpener()) open(*this, fullPath(name), false);
  } else if (button == "Send") {
    // The delegate hears of the file before the board is popped, while the board is still on the
    // navigation stack.
    sendfile(name);
    close();
  } else if (button == "Email") {
    mail(name);
  } else if (button == "Local Save") {
    if (photoNumber_ >= 0 && static_cast<size_t>(photoNumber_) < ShareArray_.size())
      localSave(ShareArray_[static_cast<size_t>(photoNumber_)]);
  }
}

void FileManagerBoard::sendfile(const std::string& name) {
  if (sendFileDelegate_) sendFileDelegate_->onChooseFile(name);
}

void FileManagerBoard::mail(const std::string& name) {
  // Without an outbox there is nowhere to put a mail, so a notice is shown and no composer is
  // made.
  if (!MailComposer::canSendMail()) {
    GRAlertView::CheckLastAlertView();
    auto alert = GRAlertView::SharedAlertView();
    alert->setStyle(4);
    alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
        ui::localizedText("Zuna3S"), ui::localizedText("EmailSetup"), nullptr, ui::localizedText("Ok"), {});
    alert->show();
    return;
  }
  const auto attachment = attachmentOf(name);
  composer_ = std::make_shared<MailComposer>();
  composer_->setSubject(ui::localizedText("InvitationTitle"));
  composer_->setMessageBody(ui::localizedText("InvitationDetail"));
  composer_->addAttachment(fullPath(name), attachment.contentType, attachment.fileName);
  // Runs for sent, failed and cancelled alike: the composer is dismissed and the board's reference
  // dropped, so mailComposer() is empty again afterwards.
  composer_->setFinished(alive_.wrap([this](MailComposer& c, MailComposer::Result) {
    c.dismiss(true);
    composer_.reset();
  }));
  // Climbs to the topmost presented page, so the composer appears above whatever already covers
  // the board.
  ui::ViewController* over = this;
  while (over->presentedViewController()) over = over->presentedViewController().get();
  over->present(composer_, true);
}

void FileManagerBoard::localSave(const std::string& name) {
  const auto kind = kindOf(name);
  const auto source = fullPath(name);
  const auto folder = MQAlbumTableViewController::libraryFolder();
  ZLOGI(kBoardTag) << "local save";
  // Not awaited: the copy is made on a worker.
  platform::WorkerPool::global().async([kind, source, folder] {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto target = folder / source.filename();
    // Looks for a free name: if "a.mp4" exists, "a-1.mp4" is tried, then "a-2.mp4", up to 999.
    for (int n = 1; std::filesystem::exists(target, ec) && n < 1000; ++n)
      target = folder / (source.stem().string() + "-" + std::to_string(n) + source.extension().string());
    if (kind == FileKind::Video) {
      // Videos are copied unchanged. copy_file without options does not overwrite, so a target
      // that still exists leads to an error code and no copy.
      std::filesystem::copy_file(source, target, ec);
    } else {
      // Pictures are not copied but scaled with 320 and 240 and encoded anew as JPEG, hence the
      // changed ending. If reading, scaling or encoding gives nothing, no file is written.
      const auto picture = DQImage::imageWithContentsOfFile(source);
      const auto filled = picture ? DQImageUtil::resizeWidthHeight(picture, 320, 240) : DQImage();
      const auto jpeg = filled ? filled.jpegData(0.9) : std::nullopt;
      if (jpeg) {
        target.replace_extension(".jpg");
        std::ofstream(target, std::ios::binary) << *jpeg;
      }
    }
  });
}

void FileManagerBoard::tableViewCommitEditingStyleForRowAtIndexPath(ui::TableView& t, ui::TableViewCellEditingStyle,
                                                                    ui::IndexPath p) {
  const size_t row = static_cast<size_t>(p.row);
  if (row >= ShareArray_.size()) return;
  std::error_code ec;
  std::filesystem::remove(fullPath(ShareArray_[row]), ec);  // a file already gone still loses its row
  // The name goes before the table is told, so the row count it asks for already matches the
  // removed row.
  ShareArray_.erase(ShareArray_.begin() + static_cast<std::ptrdiff_t>(row));
  t.deleteRowsAtIndexPaths({p}, ui::TableViewRowAnimation::Automatic);
  // Flag and table leave editing together; otherwise the next touch of the right button would
  // switch editing off instead of on.
  Editting_ = false;
  t.setEditing(false, true);
}
