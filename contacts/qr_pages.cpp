// The QR add-friend pages.
#include "contacts/qr_pages.h"
#include "contacts/scan_view.h"

#include <thread>

#include "contacts/characters.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Shows the user's own add-friend code, scans other people's codes, and opens scanned web links
// after asking. For the shown code, account, index and nickname from the preferences become a
// text, then a payload, then QR modules, which savePng draws again. A scanned picture is read on a
// worker thread and its result posted to the main loop, where didRecognise sends text starting
// with "http" to askLink and decodes the rest into a friend index for DQService. The capturing_
// flag gates both ends of that path, and setupCamera has to raise it first. Callbacks that may
// outlive the scanner check alive_ before using it.
constexpr const char* kQRTag = "QRCode";
// Seven digits long, matching the length limit in friendIndexOf.
constexpr int32_t kMaxFriendIndex = 4999999;

// Five keys have fixed English texts here and do not reach the localisation lookup; other keys do.
std::string qrText(const std::string& key) {
  if (key == "ScanZunaTalk") return "Scan the code with Zuna to add me as a friend";
  if (key == "myQR") return "My QR code";
  if (key == "NoCameraTitle") return "Do not have authorized the use of the camera";
  if (key == "NoCameraMessage") return "Please open in iOS Settings - privacy - the camera";
  if (key == "IKnow") return "I know";
  return ui::localizedText(key);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// My QR code

QRCodeViewController::QRCodeViewController() { setTitle(qrText("myQR")); }

// Encoding scrambles and then applies Base64, so decoding undoes the Base64 first and scrambles
// again, which restores the bytes. The encoding direction has a value for every text; nothing
// comes back only when decoding.
std::optional<std::string> QRCodeViewController::encodeIDXEncode(const std::string& text, bool encode) {
  if (encode) return qrcode::base64Encode(qrcode::scramble(text));
  if (text.size() > qrcode::kMaxPayloadBytes) return std::nullopt;
  std::string plain = qrcode::scramble(qrcode::base64DecodeTolerant(text));
  size_t bad = 0;
  // Only the count of bad sequences matters here; the repaired text is dropped, so a payload with
  // broken UTF-8 is refused instead of being passed on altered.
  Characters::utf8OrReplacement(plain, &bad);
  if (bad != 0) return std::nullopt;
  return plain;
}

std::string QRCodeViewController::base64DataFromString(const std::optional<std::string>& text) {
  return text ? qrcode::base64DecodeTolerant(*text) : std::string();
}

void QRCodeViewController::viewDidLoad() {
  const bool pad = platform::Device::isTablet();
  const auto screen = ui::Screen::main().bounds();
  view()->setBackgroundColor(ui::Color::rgb255(63, 88, 114));
  card_ = std::make_shared<ui::View>(pad ? ui::Rect(120, 60, screen.width() - 560, screen.height() - 180)
                                         : ui::Rect(20, 40, screen.width() - 40, screen.height() - 160));
  card_->setBackgroundColor(ui::Color::white());
  view()->addSubview(card_);
  const std::string text = qrcode::addFriendText(Preference::readString("myUsername").value_or(""),
                                                 static_cast<int32_t>(Preference::readInt("myIDX")),
                                                 Preference::readString("myNickname").value_or(""));
  // Dereferencing is valid because encoding returns a value for every text, the empty one
  // included.
  payload_ = *encodeIDXEncode(text, true);
  modules_ = qrcode::encode(payload_);
  const double side = pad ? 300 : 200;
  const auto c = card_->bounds();
  myImageView_ = std::make_shared<ui::ImageView>(ui::Rect((c.width() - side) / 2, (c.height() - side) / 2, side, side));
  myImageView_->setAccessibilityIdentifier("myQR.code");
  // The image carries just a name with the module count, such as "qr:29x29"; the modules
  // themselves stay in modules_. If the encoder refused the payload, the view stays without an
  // image.
  if (modules_) myImageView_->setImage(ui::Image("qr:" + std::to_string(modules_->side) + "x" + std::to_string(modules_->side), {side, side}));
  card_->addSubview(myImageView_);
  const auto code = myImageView_->frame();
  // Centres the 300-point hint under the code: with a side of 200 it starts 50 points left of the
  // code, with a side of 300 exactly at its edge.
  hint_ = std::make_shared<ui::Label>(ui::Rect(code.minX() + (side - 300) / 2, code.maxY() + 20, 300, 30));
  hint_->setFont(ui::Font::systemFont(12));
  hint_->setNumberOfLines(0);
  hint_->setTextAlignment(ui::TextAlignment::Center);
  hint_->setText(qrText("ScanZunaTalk"));
  card_->addSubview(hint_);
  // The photo is 40 high and starts 40 above the code, so its bottom edge touches the code's top
  // edge.
  photo_ = std::make_shared<ui::ImageView>(ui::Rect(code.minX() + 20, code.minY() - 40, 40, 40));
  photo_->setCornerRadius(8);
  photo_->setClipsToBounds(true);
  photo_->setAccessibilityIdentifier("myQR.photo");
  const auto myPhoto = platform::Paths::inbox() / "myPhoto.jpg";
  std::error_code ec;
  // The error_code overload keeps a file system error from throwing; the photo then stays blank.
  if (std::filesystem::exists(myPhoto, ec)) photo_->setImage(ui::Image::named(myPhoto.string()));
  card_->addSubview(photo_);
  nickname_ = std::make_shared<ui::Label>(ui::Rect(photo_->frame().maxX() + 10, photo_->frame().minY(), 200, 40));
  nickname_->setText(Preference::readString("myNickname").value_or(""));
  nickname_->setAccessibilityIdentifier("myQR.nickname");
  card_->addSubview(nickname_);
}

std::string QRCodeViewController::savePng(const std::filesystem::path& path) const {
  if (!modules_) return "no code is shown";
  // A code of 29 modules gives (29 + 2 × 3) × 8 = 280 pixels a side.
  return qrcode::writePng(qrcode::render(*modules_, 8, 3), path);
}

// ---------------------------------------------------------------------------------------------
// Scanner overlay

ScanView::ScanView(ui::Rect frame) : ui::View(frame) {}

ui::Picture ScanView::shownPicture() const {
  const auto s = ui::Screen::main().bounds();
  return scan_view::overlayPicture(s.size, transparentArea_);
}

// The timer repeats, so it has to be cancelled here if stop() was not called.
ScanView::~ScanView() {
  if (timer_) timer_->cancel();
}

ui::Rect ScanView::clearRect() const {
  const auto s = ui::Screen::main().bounds();
  return {s.width() / 2 - transparentArea_.width / 2, s.height() / 2 - transparentArea_.height / 2,
          transparentArea_.width, transparentArea_.height};
}

// Layout can run many times, so the line and its timer are made once, on the first pass. The
// square must therefore be set before that pass, since the line's width and start are taken from
// it here. After stop() a late pass does not bring the line back.
void ScanView::layoutSubviews() {
  ui::View::layoutSubviews();
  if (qrLine_ || stopped_) return;
  const auto b = bounds();
  qrLine_ = std::make_shared<ui::ImageView>(ui::Rect(b.width() / 2 - transparentArea_.width / 2,
                                                     b.height() / 2 - transparentArea_.height / 2,
                                                     transparentArea_.width, 2));
  qrLine_->setImage(ui::Image::named("line"));
  qrLine_->setContentMode(ui::ContentMode::ScaleAspectFill);
  qrLine_->setAccessibilityIdentifier("scan.line");
  addSubview(qrLine_);
  qrLineY_ = qrLine_->frame().minY();
  // The timer holds the view weakly, so it does not keep it alive. shared_from_this needs the view
  // to be owned by a shared_ptr already, which rules out doing this in the constructor.
  std::weak_ptr<ScanView> weak = std::static_pointer_cast<ScanView>(shared_from_this());
  timer_ = platform::RunLoop::main().scheduleTimer(std::chrono::milliseconds(10), true, [weak](platform::Timer&) {
    if (auto self = weak.lock()) self->show();
  });
}

void ScanView::show() {
  if (!qrLine_) return;
  auto f = qrLine_->frame();
  // Moves the line to the position worked out by the step before; qrLineY_ is then advanced for
  // the next step and so runs ahead of the frame.
  ui::View::animate(0.01, [&] { qrLine_->setFrame(ui::Rect(f.minX(), qrLineY_, f.width(), f.height())); });
  // The step's end: back to the top below the square's bottom, then one point down.
  const double Hf = frame().height();
  // For a height of 667 and a square of 200, the square spans 233.5 to 433.5 and the limit is
  // 429.5. The line is drawn at 430.5, its 2 points still inside the square, and the next step
  // draws it at 234.5.
  if (qrLineY_ > Hf / 2 + transparentArea_.height / 2 - 4) qrLineY_ = Hf / 2 - transparentArea_.height / 2;
  qrLineY_ += 1;
}

// Setting stopped_ makes this final, so setupCamera builds a new overlay instead of restarting an
// old one. Calling it twice does no harm, as the line and timer are checked first.
void ScanView::stop() {
  stopped_ = true;
  if (qrLine_) {
    qrLine_->removeFromSuperview();
    qrLine_.reset();
  }
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Scanner

ScanViewController::Access ScanViewController::cameraAccess() {
  const std::string v = Preference::readString(kCameraAccessKey).value_or("");
  if (v == "authorized") return Access::Authorized;
  if (v == "denied") return Access::Denied;
  return Access::NotDetermined;
}

void ScanViewController::setCameraAccess(Access a) {
  Preference::writeStringWithVal(kCameraAccessKey, std::string(a == Access::Authorized ? "authorized"
                                                               : a == Access::Denied   ? "denied"
                                                                                       : ""));
}

ScanViewController::ScanViewController() { setTitle(ui::localizedText("scanQR")); }

// Clearing the flag tells results still queued on the main loop, and alert buttons still on
// screen, that the page is gone.
ScanViewController::~ScanViewController() {
  *alive_ = false;
  if (overlay_) overlay_->stop();
}

void ScanViewController::viewDidLoad() {
  const auto screen = ui::Screen::main().bounds();
  if (platform::Device::isTablet()) view()->setFrame(ui::Rect(320, 0, screen.width() - 320, screen.height()));
  view()->setBackgroundColor(ui::Color::black());
  status_ = std::make_shared<ui::Label>(ui::Rect(0, 80, view()->bounds().width(), 30));
  status_->setTextAlignment(ui::TextAlignment::Center);
  status_->setTextColor(ui::Color::white());
  status_->setAccessibilityIdentifier("scan.status");
  view()->addSubview(status_);
}

// Runs on every appearance, so returning from a pushed page sets the camera up again and allows
// another code. With access denied no camera is set up, and the alert's button closes the page.
void ScanViewController::viewWillAppear(bool) {
  switch (cameraAccess()) {
    case Access::Denied: {
      std::weak_ptr<bool> alive = alive_;
      auto alert = XDAlertView::showOneActionOneButtonAlertViewWithTitleWithMessageWithTypeWithActionTitleWithOneAction(
          qrText("NoCameraTitle"), qrText("NoCameraMessage"), 1, qrText("IKnow"), [this, alive] {
            if (auto a = alive.lock(); a && *a) close();
          });
      present(alert, true);
      return;
    }
    case Access::NotDetermined: {
      // The platform's own question, answered once; the camera is set up meanwhile.
      auto alert = XDAlertView::showActionAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherAction(
          "\"Zuna\" Would Like to Access the Camera", "The camera reads friends' QR codes.", 1, "Don't Allow",
          [] { setCameraAccess(Access::Denied); }, "OK", [] { setCameraAccess(Access::Authorized); });
      present(alert, true);
      setupCamera();
      return;
    }
    case Access::Authorized:
      setupCamera();
      return;
  }
}

// Builds a fresh overlay each time, because a stopped one cannot run again. The square's size is
// set before the overlay joins the view, so that its first layout sees it. The button is made once
// and kept.
void ScanViewController::setupCamera() {
  const bool pad = platform::Device::isTablet();
  const double side = pad ? 300 : 200;
  if (overlay_) {
    overlay_->stop();
    overlay_->removeFromSuperview();
  }
  overlay_ = std::make_shared<ScanView>(ui::Screen::main().bounds());
  overlay_->setTransparentArea({side, side});
  overlay_->setBackgroundColor(ui::Color::clear());
  overlay_->setAccessibilityIdentifier("scan.overlay");
  view()->addSubview(overlay_);
  const auto square = overlay_->clearRect();
  if (!myQR_) {
    myQR_ = std::make_shared<ui::Button>(ui::Rect(square.minX(), square.maxY() + 40, square.width(), 30));
    myQR_->setTitle(qrText("myQR"));
    myQR_->setTitleColor(ui::Color::rgb(0, 0.8, 0));
    myQR_->titleLabel().setFont(ui::Font::systemFont(pad ? 18 : 16));
    myQR_->setAccessibilityIdentifier("scan.myQR");
    myQR_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
      // A picture still being read when the user leaves for the own code is then ignored by
      // didRecognise.
      capturing_ = false;
      if (auto* nav = navigationController()) nav->pushViewController(std::make_shared<QRCodeViewController>(), true);
    });
    view()->addSubview(myQR_);
  }
  capturing_ = true;
}

void ScanViewController::viewWillDisappear(bool) {
  if (overlay_) overlay_->stop();
}

void ScanViewController::viewDidDisappear(bool) {
  if (overlay_) overlay_->removeFromSuperview();
  overlay_.reset();
  capturing_ = false;
}

// Call it on the main thread: the in-flight counter is a plain int, raised here and lowered in the
// posted block. The returned text tells only whether the picture was accepted; the outcome of
// reading it arrives later.
std::string ScanViewController::cameraSees(const std::filesystem::path& picture) {
  if (!capturing_) return "the camera is not running";
  ++*inFlight_;
  std::weak_ptr<bool> alive = alive_;
  auto inFlight = inFlight_;
  platform::TrackedThreads::spawn("qrScan", [this, picture, alive, inFlight](std::stop_token) {
    qrcode::ReadResult r = qrcode::readPicture(picture);
    platform::RunLoop::main().post([this, r = std::move(r), alive, inFlight] {
      // Lowered before the page is checked, through its own shared pointer, so the count stays
      // right even when the page is gone.
      --*inFlight;
      auto a = alive.lock();
      if (!a || !*a) return;
      if (!r.error.empty()) {
        status_->setText(r.error);
        return;
      }
      if (!r.text) {
        // Clears an error left by an earlier picture.
        status_->setText("");
        return;  // no code in sight: the camera keeps looking
      }
      didRecognise(*r.text);
    });
  });
  return {};
}

std::optional<std::string> ScanViewController::hostOfLink(const std::string& link) {
  if (link.size() > kMaxLinkLength) return std::nullopt;
  size_t start = 0;
  if (link.rfind("https://", 0) == 0) {
    start = 8;
  } else if (link.rfind("http://", 0) == 0) {
    start = 7;
  } else {
    return std::nullopt;
  }
  const size_t end = link.find_first_of("/?#", start);
  std::string authority = link.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The last "@" ends the user part, so the authority "a@b@site" gives "site" and the part before
  // it is not shown as the host.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  // A bracketed IPv6 address contains colons itself, so it is cut at the closing bracket before
  // the port rule can apply.
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  // Checks the whole link, not just the host. The unsigned type keeps bytes from 0x80 up from
  // turning negative and being taken for control characters.
  for (unsigned char ch : link)
    if (ch < 0x21 || ch == 0x7f) return std::nullopt;  // blanks and control characters: no link
  return host;
}

std::optional<int32_t> ScanViewController::friendIndexOf(const std::string& addFriendText) {
  std::vector<std::string> fields;
  size_t from = 0;
  // Splitting stops after the third field, so commas in the nickname have no effect:
  // "AddZunaFriend,ann,42,A,B" gives 42.
  while (fields.size() < 3) {
    const size_t comma = addFriendText.find(',', from);
    fields.push_back(addFriendText.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (fields.size() < 3) return std::nullopt;
  const std::string& f = fields[2];
  // Digits only, so a sign or blank is refused. Seven digits reach at most 9999999, which fits an
  // int32_t, so stoi cannot throw.
  if (f.empty() || f.size() > 7 || f.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int32_t idx = std::stoi(f);
  if (idx < 1 || idx > kMaxFriendIndex) return std::nullopt;
  return idx;
}

void ScanViewController::didRecognise(const std::string& text) {
  if (!capturing_) return;
  capturing_ = false;  // one code per appearance
  // Anything starting with "http" is treated as a link and is not tried as a payload; hostOfLink
  // makes the strict check.
  if (text.rfind("http", 0) == 0) {
    askLink(text);
    return;
  }
  const auto plain = QRCodeViewController::encodeIDXEncode(text, false);
  // The page closes before the payload is judged, so an unusable code closes it too. From here on
  // only locals and static or shared functions are used, because closing may release the page.
  close();
  if (!plain) {
    ZLOGI(kQRTag) << "a scanned code that is no add-friend code";
    return;
  }
  const auto idx = friendIndexOf(*plain);
  if (!idx) {
    ZLOGI(kQRTag) << "a scanned add-friend code without a usable user index";
    return;
  }
  DQService::sharedService().queryStranger(*idx);
}

// Capturing is already off here, so after a refused link or Cancel the page stays open without
// taking pictures until it appears again.
void ScanViewController::askLink(const std::string& link) {
  const auto host = hostOfLink(link);
  if (!host) {
    ZLOGI(kQRTag) << "a scanned link that is not a web address";
    status_->setText("not a web address");
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  auto alert = XDAlertView::showActionAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherAction(
      "Open " + *host + "?", "The code holds a link to " + *host + ".", 1, ui::localizedText("Cancel"), nullptr, "Open",
      [this, alive, link] {
        auto a = alive.lock();
        if (!a || !*a) return;
        if (auto* nav = navigationController()) nav->pushViewController(std::make_shared<ScanWebViewController>(link), true);
      });
  present(alert, true);
}

void ScanViewController::close() {
  // Pops only when this page is on top; otherwise the pop would remove another page. A page
  // neither on top nor presented is left as it is.
  if (auto* nav = navigationController(); nav && nav->topViewController().get() == this) {
    nav->popViewController(true);
  } else if (presentingViewController()) {
    dismiss(true);
  }
}

// ---------------------------------------------------------------------------------------------
// Web page

ScanWebViewController::ScanWebViewController(std::string requestString) : requestString_(std::move(requestString)) {}

// The web view holds this page as its delegate and may have other owners, so the link is cut
// first.
ScanWebViewController::~ScanWebViewController() {
  if (web_) web_->setDelegate(nullptr);
}

void ScanWebViewController::viewDidLoad() {
  web_ = std::make_shared<ui::WebView>(ui::Screen::main().bounds());
  web_->setAccessibilityIdentifier("scan.web");
  // Set before the request starts, so the finished load is reported here.
  web_->setDelegate(this);
  view()->addSubview(web_);
  web_->loadRequest(requestString_);
}

void ScanWebViewController::webViewDidFinishLoad(ui::WebView& w) {
  // A page without a title leaves the current one in place.
  if (!w.page().title.empty()) setTitle(w.page().title);
}
