// The file viewer: the page by file kind, its bars, the doodle, sending and open-in.
#include "messaging/dq_file_viewer.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "http/http_tool.h"
#include "messaging/bubble_data.h"
#include "messaging/photo_controller.h"
#include "messaging/send_helper.h"
#include "messaging/xd_eraser_view.h"
#include "photos/app_hosts.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/prefs_files.h"
#include "platform/threads.h"
#include "service/dq_service.h"
#include "settings/navigation_controller.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"
#include "ui/shared_alerts.h"

namespace {

constexpr const char* kViewerTag = "DQFileViewer";
const ui::Color kBarButtonColour = ui::Color::rgb255(63, 88, 114);

// The size test comes first because size() - tail.size() is unsigned: a string shorter than the
// tail would wrap to a huge offset, and compare() throws for an offset past the end.
bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The lambda takes an unsigned char because tolower() is undefined for negative values, which
// plain chars of UTF-8 names can be.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The match is by exact spelling: "a.jpeg" and "a.PNG" do not count as pictures here, and kindOf()
// passes them on to its later cases.
bool isPictureName(const std::string& path) {
  return endsWith(path, ".jpg") || endsWith(path, ".JPG") || endsWith(path, ".png");
}

// A path without a slash is returned whole, and one that ends in a slash gives "".
std::string lastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// |s| with every byte but letters, digits, "-_.~" (and "/" with |keepSlash|) as %XX.
std::string percentEncode(const std::string& s, bool keepSlash = false) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      // Four bytes hold the percent sign, two hex digits and the terminating zero: a space becomes
      // %20, and each byte of a multi-byte UTF-8 character is encoded separately.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The slashes are kept so that the path still reads as folders in the address; everything else
// outside the plain set is encoded.
std::string fileUrl(const std::string& path) { return "file://" + percentEncode(path, true); }

// The picture page: the picture centred vertically on black at the full width.
std::string picturePage(const std::string& path) {
  return "<html><body bgcolor=#000000><div style='width:100%'><table width='100%' height='100%' border=0 "
         "cellpadding=0 cellspacing=0 style='position:relative'><td style='vertical-align:middle'><img src=\"" +
         escapeMarkup(fileUrl(path)) + "\" width='100%'></br><p></p></td></table></div></body></html>";
}

// The source is a bare name, which the web view resolves against the base address given to
// loadHTMLString(). Callers must therefore pass the video's folder, with its trailing slash, as
// that base.
std::string videoPage(const std::string& name) {
  return "<html><body bgcolor=\"black\"><video controls autoplay webkit-playsinline width=\"100%\" "
         "height=\"96%\"><source src=\"" +
         escapeMarkup(percentEncode(name)) + "\" type=\"video/mp4\"></video></body></html>";
}

// The text is escaped so that a "<" in it shows as a character and does not start a tag, and <pre>
// keeps its line breaks and spaces.
std::string textPage(const std::string& text) {
  return "<html><head><meta charset=\"utf-8\"></head><body><pre>" + escapeMarkup(text) + "</pre></body></html>";
}

std::string sizeText(int w, int h) { return std::to_string(w) + " × " + std::to_string(h); }

// One maker serves the whole program. As a local static it is constructed at the first call, so
// setPickerMaker() can run at any point of the start-up.
DQFileViewer::PickerMaker& pickerMaker() {
  static DQFileViewer::PickerMaker maker;
  return maker;
}

// A free name in |dir|: |stem| + |ext|, else |stem| (2) + |ext|, (3)… The file is written to a
// hidden temporary file first and linked under the free name, so the name never shows a part of
// the file and a name taken meanwhile is never replaced.
std::optional<std::string> writeUnder(const std::filesystem::path& dir, const std::string& stem, const std::string& ext,
                                      const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The temporary file lies in the target folder itself because a hard link cannot cross file
  // systems. The process id keeps two running programs from sharing one temporary name.
  const auto temp = dir / (".viewer-" + std::to_string(::getpid()) + "-" + stem + ext + ".tmp");
  std::string error;
  if (!platform::prefs_files::writeAtomically(temp, bytes, 0644, &error)) {
    ZLOGW(kViewerTag) << "cannot write " << temp.filename().string() << ": " << error;
    return std::nullopt;
  }
  // With "a.png" and "a (2).png" taken, the first two links fail with EEXIST and the third makes
  // "a (3).png". Trying stops after " (999)", and any other link error ends it at once; both ways
  // give nullopt.
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? stem + ext : stem + " (" + std::to_string(n) + ")" + ext;
    if (::link(temp.c_str(), (dir / name).c_str()) == 0) {
      // Both names point to the same data after the link, so removing the temporary one leaves the
      // finished file in place.
      std::filesystem::remove(temp, ec);
      return name;
    }
    if (errno != EEXIST) break;
  }
  std::filesystem::remove(temp, ec);
  return std::nullopt;
}

// The name is exact to the second. A second doodle saved within the same second gets " (2)" from
// writeUnder().
std::string localTimeName() {
  const std::time_t t = std::chrono::system_clock::to_time_t(platform::Clock::current().now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

// The menu flag is set before anyone can load the view, because viewDidLoad() and
// addSendButtonView() take the tablet's widths from it.
std::shared_ptr<DQFileViewer> DQFileViewer::initViewWithOptions(bool noMenu) {
  auto v = std::make_shared<DQFileViewer>();
  v->setNoMenu(noMenu);
  return v;
}

DQFileViewer::DQFileViewer() = default;

// Worker answers and download callbacks hold a copy of alive_ beside a raw pointer to the page.
// Setting the shared flag to false here is what makes them drop their result instead of touching a
// destroyed page.
DQFileViewer::~DQFileViewer() {
  *alive_ = false;
  filePath_.clear();
}

void DQFileViewer::setPickerMaker(PickerMaker maker) { pickerMaker() = std::move(maker); }

std::filesystem::path DQFileViewer::openInFolder() { return platform::Paths::root() / "Outbox" / "open-in"; }

// The extension is compared in lower case, so "a.JPG" gives "public.jpeg". A name with no
// extension or one missing from the table gives "public.data".
std::string DQFileViewer::typeIdentifierFor(const std::string& path) {
  const std::string ext = lower(std::filesystem::path(path).extension().string());
  struct Type {
    const char* ext;
    const char* uti;
  };
  static const Type types[] = {
      {".jpg", "public.jpeg"},         {".jpeg", "public.jpeg"},         {".png", "public.png"},
      {".gif", "com.compuserve.gif"},  {".pdf", "com.adobe.pdf"},        {".txt", "public.plain-text"},
      {".mp4", "public.mpeg-4"},       {".mov", "com.apple.quicktime-movie"},
      {".doc", "com.microsoft.word.doc"}, {".docx", "org.openxmlformats.wordprocessingml.document"},
      {".xls", "com.microsoft.excel.xls"}, {".ppt", "com.microsoft.powerpoint.ppt"},
  };
  for (const auto& t : types)
    if (ext == t.ext) return t.uti;
  return "public.data";
}

// The order of the tests decides: "a.mp4.txt" is a text because the ending is tested before the
// video search. In picture-sending mode nothing but a picture name is accepted, and any other path
// leaves the page empty.
ViewedKind DQFileViewer::kindOf(const std::string& path, bool editPhoto) {
  if (path.empty()) return ViewedKind::Nothing;
  if (editPhoto) return isPictureName(path) ? ViewedKind::Picture : ViewedKind::Nothing;
  if (endsWith(path, ".txt")) return ViewedKind::Text;
  // The video extensions are searched for anywhere in the path and in any case, so an address with
  // words after the extension, such as "a.MP4?x=1", is still a video. A path that starts with
  // "http" (which covers https) is a stored one.
  const std::string l = lower(path);
  if (l.find(".mp4") != std::string::npos || l.find(".mov") != std::string::npos)
    return path.rfind("http", 0) == 0 ? ViewedKind::RemoteVideo : ViewedKind::LocalVideo;
  if (isPictureName(path)) return ViewedKind::Picture;
  return std::filesystem::path(path).extension() == ".gif" ? ViewedKind::Gif : ViewedKind::Document;
}

std::string DQFileViewer::editTitle() const { return btn_ ? btn_->currentTitle() : std::string(); }

// The button's localized title doubles as the state of the page: didClickEditBtn() and the
// rotation compare it with the localized "Edit", "Done" and "Send". A title set in another way
// would match none of them, and the button would do nothing.
void DQFileViewer::setEditTitle(const std::string& key) {
  if (btn_) btn_->setTitle(ui::localizedText(key));
}

// Builds the page once. The path, the menu flag and the picture-sending flag must be set before,
// since kind_ is worked out here and not again. loadPage() shows what needs no reading, then
// startReading() sends a worker for the rest, and its answer comes back through showReading().
void DQFileViewer::viewDidLoad() {
  isUsingPad_ = platform::Device::isTablet();
  auto root = view();
  root->setBackgroundColor(ui::Color::black());
  const double S = Preference::screenHeight();
  ui::Rect frame = root->bounds();
  // On the tablet the page without a menu is three quarters as wide as it is high: a height of 768
  // gives 768 * 480 / 640 = 576. With the menu the width is fixed.
  if (isUsingPad_) frame = noMenu_ ? ui::Rect(0, 0, S * 480 / 640, S) : ui::Rect(0, 0, 703, S);
  webView_ = std::make_shared<ui::WebView>(frame);
  webView_->setTag(kWebViewTag);
  webView_->setAccessibilityIdentifier("fileViewer.page");
  // Listening to the scroll view's drags lets scrollViewWillBeginDragging() hide the bars as soon
  // as the user moves the page.
  webView_->ScrollView::setDelegate(this);
  webView_->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { touchesWebView(); }));
  summaryLabel_ = std::make_shared<ui::Label>(ui::Rect(0, 70, frame.width(), 40));
  summaryLabel_->setAccessibilityIdentifier("fileViewer.summary");
  summaryLabel_->setTextColor(ui::Color::white());
  kind_ = kindOf(filePath_, editPhoto_);
  // The label must exist and kind_ must be set by now: a stored video starts its download in here,
  // and its callbacks write to both the web view and the label.
  loadPage();
  root->addSubview(webView_);
  // Added after the web view, so the summary lies on top of it.
  root->addSubview(summaryLabel_);
  btn_ = std::make_shared<ui::Button>(ui::Rect(0, 0, 44, 44), ui::ButtonType::System);
  btn_->setAccessibilityIdentifier("fileViewer.edit");
  setEditTitle("Edit");
  btn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickEditBtn(); });
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(btn_));
  addSendButtonView();
  barStatus_ = true;
  startReading();
}

// Sets the title for the kind and loads the page where the path alone is enough. A text, a GIF or
// a document gets its page later in showReading(), and a stored video gets it once its download is
// done.
void DQFileViewer::loadPage() {
  switch (kind_) {
    case ViewedKind::Nothing:
      break;
    case ViewedKind::Picture:
      setTitle(ui::localizedText("PicMsg"));
      webView_->loadHTMLString(picturePage(filePath_), "");
      break;
    case ViewedKind::Text:
      setTitle(lastComponent(filePath_));
      break;  // the page comes with the reading
    case ViewedKind::LocalVideo: {
      setTitle(ui::localizedText("Video"));
      const auto slash = filePath_.find_last_of('/');
      // For "/a/b/c.mp4" the folder is "/a/b/". The slash is kept because a relative name replaces
      // whatever follows the last slash of the base address.
      const std::string folder = slash == std::string::npos ? std::string() : filePath_.substr(0, slash + 1);
      webView_->loadHTMLString(videoPage(lastComponent(filePath_)), fileUrl(folder));
      break;
    }
    case ViewedKind::RemoteVideo: {
      setTitle(ui::localizedText("Video"));
      // Only the application's own server is asked for a stored video, over the scheme the
      // address names: plain http on the API's host, https on the API's TLS host.
      std::vector<std::string> parts;
      std::stringstream in(filePath_);
      for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
      // Splitting an address at its slashes gives the scheme with its colon, an empty part for the
      // double slash, and then the host. With fewer than three parts there is no host to compare.
      if (parts.size() < 3) break;
      const std::string scheme = lower(filePath_.substr(0, filePath_.find(':')));
      const std::string apiHost = appImageHosts().photoHost ? appImageHosts().photoHost() : std::string();
      const std::string& host = parts[2];
      // The host part is compared whole, so a port written in the address must match too. The
      // empty-host test keeps an address without a host from matching when no API host is set.
      const bool ours = !host.empty() && ((scheme == "http" && host == apiHost) ||
                                          (scheme == "https" && host == DQService::tlsHostFor(apiHost)));
      if (!ours) {
        // The notice is stored without showReading() because nothing was read. startReading()
        // returns early for this kind and puts summary(), which gives the notice, on the label.
        reading_ = FileReading{};
        reading_->notice = "This video cannot be played: it is not on the application's server.";
        break;
      }
      // The address is built anew from the checked scheme and host and the last path component.
      // Percent-encoding turns a "&" or "#" in the name into data, so it cannot end the value or
      // add another parameter.
      remoteVideoUrl_ = scheme + "://" + host + "/onair/vid.php?fn=" + percentEncode(lastComponent(filePath_));
      downloadRemoteVideo();
      break;
    }
    case ViewedKind::Document:
    case ViewedKind::Gif:
      setTitle(lastComponent(filePath_));
      break;  // the page comes with the reading
  }
}

// A stored video is downloaded whole into Library/Caches (at most 512 MB, the download's own
// limit, and within kRemoteVideoTimeLimit) and plays from there.
void DQFileViewer::downloadRemoteVideo() {
  const std::string ext = lower(std::filesystem::path(lastComponent(filePath_)).extension().string());
  // The local name comes from a hash of the address, so the same video uses the same cache file
  // again within a run. The extension is kept, so the copy is still named as the kind of video it
  // is.
  const auto file = platform::Paths::caches() /
                    ("viewer-video-" + std::to_string(std::hash<std::string>{}(remoteVideoUrl_)) + ext);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // The callbacks can outlive the page. They take the shared flag by value and check it before
  // using the raw pointer, which does not keep the page alive.
  auto alive = alive_;
  DQFileViewer* self = this;
  HttpTool::download(
      remoteVideoUrl_, file,
      [alive, self, file](const std::string&) {
        if (!*alive) return;
        self->downloadedVideo_ = file;
        // The page gets the local copy first, so playing does not wait for readVideo(), which only
        // fetches the length and size for the summary.
        self->webView_->loadHTMLString(videoPage(file.filename().string()), fileUrl(file.parent_path().string() + "/"));
        self->readVideo(file);
      },
      [alive, self](const HttpError& error) {
        if (!*alive) return;
        FileReading r;
        r.notice = "The video could not be downloaded: " + error.message;
        self->showReading(std::move(r));
      },
      kRemoteVideoTimeLimit);
}

// Reads the video's facts on a worker and hands them to showReading() through the main loop. The
// [=] copies the path itself, although it came in as a reference, so the worker does not depend on
// the caller's variable.
void DQFileViewer::readVideo(const std::filesystem::path& file) {
  auto poster = platform::RunLoop::main().poster();
  auto alive = alive_;
  DQFileViewer* self = this;
  platform::TrackedThreads::spawn("fileViewerVideo", [=](std::stop_token) {
    FileReading r = file_readers::readVideoFile(file.string());
    poster->post([alive, self, r = std::move(r)]() mutable {
      if (*alive) self->showReading(std::move(r));
    });
  });
}

// Reads the file on a worker by kind and posts one FileReading back to the main loop. Failures
// travel the same way as a notice in the reading, so showReading() handles both outcomes.
void DQFileViewer::startReading() {
  // An empty page has nothing to read, and a stored video is read by readVideo() after its
  // download. The label is set at once for these two.
  if (kind_ == ViewedKind::Nothing || kind_ == ViewedKind::RemoteVideo) {
    if (summaryLabel_) summaryLabel_->setText(summary());
    return;
  }
  // The worker gets copies of the path and kind and leaves the page's members alone, as they
  // belong to the main thread. It carries the page's pointer along merely to pass it to the posted
  // task.
  const std::string path = filePath_;
  const ViewedKind kind = kind_;
  auto poster = platform::RunLoop::main().poster();
  auto alive = alive_;
  DQFileViewer* self = this;
  platform::TrackedThreads::spawn("fileViewerRead", [=](std::stop_token) {
    FileReading r;
    bool more = false;
    const size_t limit = kind == ViewedKind::Text ? FileReaderBounds::kMaxTextBytes : FileReaderBounds::kMaxFileBytes;
    std::optional<std::string> bytes;
    // A local video is not loaded into memory here: readVideoFile() is given its path. For the
    // other kinds |more| tells whether the file goes on past the limit.
    if (kind != ViewedKind::LocalVideo) bytes = file_readers::readFileStart(path, limit, &more);
    const bool pdf = lower(std::filesystem::path(path).extension().string()) == ".pdf";
    if (kind == ViewedKind::LocalVideo) {
      r = file_readers::readVideoFile(path);
    } else if (!bytes) {
      r.notice = "The file cannot be read.";
    } else if (kind == ViewedKind::Text) {
      r = file_readers::readText(*bytes);
      // A text over the limit is still shown, marked as cut. Other kinds are refused in that case,
      // in the branch below, because part of a picture or PDF is not a usable file.
      r.cut = r.cut || more;
    } else if (more) {
      r.notice = "The file is over 64 MB.";
    } else if (kind == ViewedKind::Picture) {
      r = file_readers::readPicture(*bytes);
    } else if (kind == ViewedKind::Gif) {
      r = file_readers::readGif(*bytes);
    } else if (pdf) {
      // A document that is no PDF keeps the default reading, with no notice set. summary() then
      // describes it by its name and size.
      r = file_readers::readPdf(*bytes);
    }
    poster->post([alive, self, r = std::move(r)]() mutable {
      // This runs on the main loop, the thread the page is used on, so the page cannot be
      // destroyed between the check and the call.
      if (*alive) self->showReading(std::move(r));
    });
  });
}

// Takes the answer of a reading or of a failed download. The reading is stored first because
// summary(), called at the end, works from reading_.
void DQFileViewer::showReading(FileReading r) {
  reading_ = std::move(r);
  const FileReading& got = *reading_;
  if (got.ok() && got.preview) {
    if (auto png = got.preview.quickPngData()) {
      const std::string name = "viewer-" + std::to_string(std::hash<std::string>{}(filePath_)) + ".png";
      std::string error;
      const auto file = platform::Paths::caches() / name;
      std::error_code ec;
      // The name is a hash of the file's path, so opening the same file again in this run replaces
      // its preview instead of adding another.
      std::filesystem::create_directories(file.parent_path(), ec);
      // The preview is made again at every opening: it needs no wait for the disk.
      if (platform::prefs_files::replaceCacheFile(file, *png, 0644, &error)) previewFile_ = file;
    }
  }
  // Pictures and videos already have their page, so just the kinds that waited for the reading
  // load one here. When the reading failed the web view is left alone and the label alone carries
  // the notice.
  if (got.ok()) {
    if (kind_ == ViewedKind::Text) {
      webView_->loadHTMLString(textPage(got.text), "");
    } else if (kind_ == ViewedKind::Document || kind_ == ViewedKind::Gif) {
      webView_->loadHTMLString("<html><body><p>" + escapeMarkup(lastComponent(filePath_)) + "</p></body></html>",
                               fileUrl(filePath_));
    }
  }
  if (summaryLabel_) summaryLabel_->setText(summary());
}

// The order of the checks matters: a notice wins over everything else, so a refused or failed
// stored video shows its reason and not "video on the server". Past the checks reading_ is set and
// good.
std::string DQFileViewer::summary() const {
  if (kind_ == ViewedKind::Nothing) return "";
  if (reading_ && !reading_->ok()) return reading_->notice;
  if (kind_ == ViewedKind::RemoteVideo && !reading_) return "video on the server";
  if (!reading_) return "reading…";
  const FileReading& r = *reading_;
  const std::string ext = lower(std::filesystem::path(filePath_).extension().string());
  switch (kind_) {
    case ViewedKind::Picture:
      return "picture " + sizeText(r.width, r.height);
    case ViewedKind::Gif:
      return "GIF " + sizeText(r.width, r.height) + ", " + std::to_string(r.frames) + " frames";
    case ViewedKind::LocalVideo:
    case ViewedKind::RemoteVideo:
      return "video " + file_readers::durationText(r.duration) + ", " + sizeText(r.width, r.height);
    case ViewedKind::Text:
      return std::string("text") + (r.cut ? " (the first 1 MB)" : "");
    case ViewedKind::Document: {
      if (ext == ".pdf") return "PDF, " + std::to_string(r.pages) + (r.pages == 1 ? " page" : " pages");
      std::error_code ec;
      // The size is asked from the disk at each call. If the file has gone meanwhile, the error
      // code turns the number into "?" instead of throwing.
      const auto bytes = std::filesystem::file_size(filePath_, ec);
      return "file " + lastComponent(filePath_) + ", " + (ec ? std::string("?") : std::to_string(bytes)) +
             " bytes (not rendered here)";
    }
    default:
      return "";
  }
}

void DQFileViewer::addSendButtonView() {
  const auto screen = platform::Device::bounds();
  const double width = isUsingPad_ ? (noMenu_ ? 550 : 706) : screen.width;
  buttonView_ = std::make_shared<ui::View>(ui::Rect(0, screen.height - 114, width, 50));
  buttonView_->setBackgroundColor(ui::Color::clear());
  buttonView_->setAccessibilityIdentifier("fileViewer.buttons");
  // The phone has 30 at each side and 30 between the buttons. On a screen 390 wide each button is
  // (390 - 90) / 2 = 150: the first spans 30 to 180, the second starts at 390 - 30 - 150 = 210 and
  // ends at 360.
  const double phoneWidth = (screen.width - 90) / 2;
  struct Place {
    double x1, x2, w;
  } place = isUsingPad_ ? (noMenu_ ? Place{50, 300, 220} : Place{30, 360, 300})
                        : Place{30, screen.width - 30 - phoneWidth, phoneWidth};
  // The helper captures the local variables by reference and is used just within this method. The
  // button's handler takes its own copy of |action|, because it runs long after this method has
  // returned.
  auto make = [&](double x, const char* key, const char* id, std::function<void()> action) {
    auto b = std::make_shared<ui::Button>(ui::Rect(x, 50 - 10 - 45, place.w, 45), ui::ButtonType::System);
    b->setTitle(ui::localizedText(key));
    b->titleLabel().setFont(ui::Font::systemFont(18));
    b->setBackgroundColor(kBarButtonColour);
    b->setCornerRadius(5);
    b->setAccessibilityIdentifier(id);
    b->addTarget(ui::ControlEvent::TouchUpInside, [action](ui::Control&) { action(); });
    buttonView_->addSubview(b);
    return b;
  };
  button1_ = make(place.x1, "Send", "fileViewer.send", [this] { addPickUpBoardView(); });
  button2_ = make(place.x2, "To Other App", "fileViewer.otherApp", [this] { didClickToOtherAppBtn(); });
  view()->addSubview(buttonView_);
}

// Without a navigation controller the navigation bar counts as shown, so the answer rests on the
// button strip alone.
bool DQFileViewer::barsShown() const {
  auto* nav = navigationController();
  return (!nav || !nav->isNavigationBarHidden()) && buttonView_ && !buttonView_->isHidden();
}

// Moves the navigation bar, the button strip and barStatus_ together; prefersStatusBarHidden()
// answers from barStatus_, so the status bar goes with them.
void DQFileViewer::setBarsShown(bool shown) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(!shown, true);
  if (buttonView_) buttonView_->setHidden(!shown);
  barStatus_ = shown;
}

// Toggles the bars by the navigation bar's state. While that bar is up and the strip is hidden, as
// during a doodle, neither branch applies and a tap changes nothing, which keeps the Done or Send
// button within reach.
void DQFileViewer::touchesWebView() {
  auto* nav = navigationController();
  const bool navShown = !nav || !nav->isNavigationBarHidden();
  if (navShown && buttonView_ && !buttonView_->isHidden() && rightButtonName_ != "Send") {
    setBarsShown(false);
  } else if (!navShown) {
    setBarsShown(true);
  }
}

void DQFileViewer::scrollViewWillBeginDragging(ui::ScrollView&) {
  if (barsShown()) setBarsShown(false);
}

// |previous| is the orientation left behind: coming from portrait the tablet page becomes 1280 by
// 768, otherwise 768 by 1280. The phone takes its new size from the parent view instead.
void DQFileViewer::didRotateFromInterfaceOrientation(platform::DeviceOrientation previous) {
  if (!webView_) return;
  if (isUsingPad_) {
    const bool wasPortrait = previous == platform::DeviceOrientation::Portrait ||
                             previous == platform::DeviceOrientation::PortraitUpsideDown;
    webView_->setFrame(wasPortrait ? ui::Rect(0, 0, 1280, 768) : ui::Rect(0, 0, 768, 1280));
    return;
  }
  // The doodle is ended before the page is resized, so it is saved from the canvas at the size it
  // was drawn at.
  if (editTitle() == ui::localizedText("Done")) {
    setEditTitle("Edit");
    endDoodle();
  }
  if (auto* parent = webView_->superview()) {
    const ui::Rect b = parent->bounds();
    webView_->setFrame(ui::Rect(0, 0, b.width(), b.height()));
  }
  // A canvas still present here is one in picture-sending mode, as the "Done" doodle has just
  // ended. It is kept and stretched to the new page.
  if (qur_) {
    const ui::Rect w = webView_->bounds();
    qur_->setFrame(ui::Rect(0, 0, w.width(), w.height()));
    const double bottom = w.height() - 50;
    if (bars_.tools) bars_.tools->setFrame(ui::Rect(0, bottom, w.width(), 50));
    // The colour and width bars go to y = height, just below the visible area, so an open one is
    // closed by the turn.
    if (bars_.colours) bars_.colours->setFrame(ui::Rect(0, w.height(), w.width(), 50));
    if (bars_.widths) bars_.widths->setFrame(ui::Rect(0, w.height(), w.width(), 50));
  }
}

// Acts on the state held in the button's title: "Edit" starts a doodle, "Done" saves it and goes
// back to "Edit", and "Send" saves it, tells the delegate and leaves the page.
void DQFileViewer::didClickEditBtn() {
  const std::string title = editTitle();
  if (title == ui::localizedText("Edit")) {
    startDoodle();
  } else if (title == ui::localizedText("Done")) {
    setEditTitle("Edit");
    endDoodle();
  } else if (title == ui::localizedText("Send")) {
    // Saving must come before endDoodle(), which drops the canvas. endDoodle() does not save again
    // in this mode. If the saving fails the delegate hears nothing, but the page is left all the
    // same.
    auto name = saveDoodle();
    endDoodle();
    if (name && delegate_) delegate_->jianjieSendPhoto({{"editPhoto", *name}});
    if (auto* nav = navigationController()) nav->popViewController(true);
  }
}

// Lays a new canvas over the web view with the tool, colour and width bars on it. Their callbacks
// come back to this object, and colour taps arrive through didClickSelectedColorBtn().
void DQFileViewer::startDoodle() {
  const double S = Preference::screenHeight();
  const ui::Rect b = view()->bounds();
  qur_ = std::make_shared<quartView>(ui::Rect(0, 0, b.width(), b.height()));
  qur_->setAccessibilityIdentifier("fileViewer.canvas");
  qur_->setDrawingMode(1);
  bars_ = DoodleBars::make(
      b.width(), S - 114, S - 50, "fileViewer.", [this] { didClickColorbtn(); }, [this] { didClickEraserbtn(); }, this,
      [this](long size) { changeTheEraserSize(size); });
  bars_.addTo(*qur_);
  webView_->addSubview(qur_);
  // In picture-sending mode the doodle ends with "Send". rightButtonName_ records this, and
  // touchesWebView() reads it to keep the bars up.
  if (editPhoto_) {
    setEditTitle("Send");
    rightButtonName_ = "Send";
  } else {
    setEditTitle("Done");
  }
  // The strip alone is hidden, not through setBarsShown(), because the navigation bar must stay
  // for its Done or Send button.
  if (buttonView_) buttonView_->setHidden(true);
}

// Without a canvas this does nothing, so a repeated call neither saves twice nor posts again.
void DQFileViewer::endDoodle() {
  if (!qur_) return;
  // Saving reads the canvas, so it comes before the canvas is removed. The list is told to reload
  // only when a new file really was written.
  if (!editPhoto_ && saveDoodle()) platform::NotificationCenter::defaultCenter().post("reloadTableView");
  qur_->removeFromSuperview();
  qur_.reset();
  bars_ = {};
  rightButtonName_.clear();
  if (buttonView_) buttonView_->setHidden(false);
}

// Joins the picture and the canvas into a new PNG in Documents; the picture itself is not
// overwritten. For any kind but a picture, or when composing or writing fails, the answer is
// nullopt.
std::optional<std::string> DQFileViewer::saveDoodle() {
  if (!qur_ || kind_ != ViewedKind::Picture) return std::nullopt;
  std::string canvas;
  // A canvas without an image, or one that cannot be encoded, is passed on as an empty string.
  if (qur_->viewImage()) canvas = qur_->viewImage().pngData().value_or("");
  auto png = file_readers::composeDoodle(filePath_, canvas);
  if (!png) {
    ZLOGW(kViewerTag) << "the doodle could not be composed";
    return std::nullopt;
  }
  auto name = writeUnder(platform::Paths::documents(), localTimeName(), ".png", *png);
  if (name) lastSaved_ = platform::Paths::documents() / *name;
  return name;
}

void DQFileViewer::didClickColorbtn() {
  const double S = Preference::screenHeight();
  bars_.showColours(S - 114, S);
}

void DQFileViewer::didClickEraserbtn() {
  const double S = Preference::screenHeight();
  bars_.showWidths(S - 114, S);
}

void DQFileViewer::didClickSelectedColorBtn(ui::Button& button) {
  const double S = Preference::screenHeight();
  // The colour bar acts on the canvas, so the call is ignored once the doodle has ended; the same
  // holds for the width below.
  if (qur_) bars_.colourChosen(*qur_, button.backgroundColor(), S - 114, S);
}

void DQFileViewer::changeTheEraserSize(long size) {
  const double S = Preference::screenHeight();
  if (qur_) bars_.widthChosen(*qur_, size, S - 114, S);
}

// In picture-sending mode the strip's "Send" tells the delegate to send the unedited picture and
// leaves the page. Otherwise it opens the user picker, whose answer comes to
// returnPickedUsersAddressBook().
void DQFileViewer::addPickUpBoardView() {
  if (editPhoto_) {
    if (delegate_) delegate_->zhijieSendPhoto();
    if (auto* nav = navigationController()) nav->popViewController(true);
    return;
  }
  ui::ViewControllerPtr picker = pickerMaker() ? pickerMaker()(*this, 0, kPickLimit) : nullptr;
  if (!picker) {
    ZLOGW(kViewerTag) << "no user picker to send the file with";
    return;
  }
  if (isUsingPad_) {
    // A board still open from an earlier tap is taken away first, since the members below can
    // track just one.
    closePicker();
    const auto screen = platform::Device::bounds();
    addChildViewController(picker);
    addContactBoard_ = picker->view();
    // The board starts with no width at the right edge and slides to x = 320. On a screen 1024
    // wide it ends up 704 wide.
    addContactBoard_->setFrame(ui::Rect(screen.width, 0, 0, screen.height));
    view()->addSubview(addContactBoard_);
    picker->didMoveToParentViewController(this);
    // The picker is remembered weakly: the parent's child list is what owns it, and closePicker()
    // finds nothing to do once it has gone.
    slidInPicker_ = picker;
    ui::View::animate(0.2, [&] {
      addContactBoard_->setFrame(ui::Rect(320, 0, screen.width - 320, screen.height));
    });
  } else {
    auto nav = std::make_shared<OrientationRespectfulNavigationController>(picker);
    presentedPicker_ = nav;
    present(nav, true);
  }
}

// Handles both ways of showing the picker, and each step checks its own member, so calling it with
// nothing open does no harm.
void DQFileViewer::closePicker() {
  if (addContactBoard_) {
    addContactBoard_->removeFromSuperview();
    addContactBoard_.reset();
  }
  if (auto picker = slidInPicker_.lock()) {
    // The child is told it is leaving before it is taken out of its parent, mirroring the order in
    // which addPickUpBoardView() put it in.
    picker->willMoveToParentViewController(nullptr);
    picker->removeFromParentViewController();
  }
  slidInPicker_.reset();
  // The presenting controller is checked because the picker may already have been dismissed by
  // other means while its object still lives.
  if (auto picker = presentedPicker_.lock(); picker && picker->presentingViewController()) picker->dismiss(true);
  presentedPicker_.reset();
}

void DQFileViewer::returnPickedUsersAddressBook(const std::vector<int32_t>& friends, const std::vector<std::string>&) {
  // The picker closes even when no friend was picked, so an empty answer works as a cancel.
  closePicker();
  if (friends.empty()) return;
  // The file goes by its name in Documents: a file kept elsewhere is copied there first.
  const std::filesystem::path file(filePath_);
  std::string name = file.filename().string();
  std::error_code ec;
  // The parent folder must be Documents itself: a file in a folder below it is copied too, because
  // the message carries a bare name without folders.
  if (file.parent_path() != platform::Paths::documents()) {
    auto bytes = file_readers::readFileStart(file, 512 * 1024 * 1024);
    auto copied = bytes ? writeUnder(platform::Paths::documents(), file.stem().string(), file.extension().string(), *bytes)
                        : std::nullopt;
    if (!copied) {
      present(XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle("", "The file could not be sent.", 1, "OK"), true);
      return;
    }
    // The copy can have another name than the original, for example "a (2).pdf" when "a.pdf" was
    // taken, so the messages must use the name that writeUnder() returned.
    name = *copied;
  }
  // Each friend gets a separate file message, all naming the same single copy in Documents.
  for (int32_t idx : friends) {
    ZLOGI(kViewerTag) << "picked " << idx;
    SendHelper().onChooseFileIdxGroupID(name, idx, 0);
  }
}

void DQFileViewer::didClickToOtherAppBtn() {
  // No other application on this system takes files directly: the file is copied to the open-in
  // folder, with the kind of file it is.
  const std::filesystem::path file(filePath_);
  auto bytes = file_readers::readFileStart(file, 512 * 1024 * 1024);
  if (!bytes) {
    present(XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle("", "The file could not be handed over.", 1, "OK"), true);
    return;
  }
  // A free name is taken here as well, so a file handed over earlier under the same name stays as
  // it was.
  auto name = writeUnder(openInFolder(), file.stem().string(), file.extension().string(), *bytes);
  if (!name) {
    present(XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle("", "The file could not be handed over.", 1, "OK"), true);
    return;
  }
  ZLOGI(kViewerTag) << "open in: " << *name << " as " << typeIdentifierFor(filePath_);
  // The note is added to the label's text alone; summary() itself does not change.
  if (summaryLabel_) summaryLabel_->setText(summary() + " — handed over as " + typeIdentifierFor(filePath_));
}

void registerFileViewerPages() {
  ui::PageRegistry::add("DQFileViewer", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    // The words after the name are one path (a saved doodle's name holds spaces).
    const bool edit = !args.empty() && args[0] == "--edit-photo";
    std::string path;
    // The words are joined with single spaces: "--edit-photo", "my", "cat.png" gives "my cat.png"
    // in picture-sending mode. The flag counts in first place only; elsewhere it is part of the
    // path.
    for (size_t i = edit ? 1 : 0; i < args.size(); ++i) path += (path.empty() ? "" : " ") + args[i];
    if (path.empty()) return nullptr;
    auto viewer = DQFileViewer::initViewWithOptions(false);
    // The path and the mode are set before the viewer is returned, because loading its view fixes
    // the kind of page.
    viewer->setFilePath(path);
    viewer->setEditPhoto(edit);
    return viewer;
  });
}
