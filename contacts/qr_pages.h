// The QR add-friend pages: my code (QRCodeViewController), the scanner (ScanViewController with
// its overlay ScanView) and the page of a scanned web link (ScanWebViewController).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "contacts/qr_code.h"
#include "platform/run_loop.h"
#include "ui/canvas.h"
#include "ui/controls.h"
#include "ui/view_controller.h"
#include "ui/web_view.h"

// Main thread only.
class QRCodeViewController : public ui::ViewController {
 public:
  QRCodeViewController();
  void viewDidLoad() override;

  // flag YES: the QR payload of |text| (scrambled UTF-8, Base64). NO: the add-friend text of the
  // payload |text|, or nothing when its bytes are not UTF-8 or it is longer than 4 KB.
  static std::optional<std::string> encodeIDXEncode(const std::string& text, bool encode);
  static std::string base64DataFromString(const std::optional<std::string>& text);

  ui::ImageView& myImageView() { return *myImageView_; }
  const std::string& payload() const { return payload_; }
  const std::optional<qrcode::Modules>& modules() const { return modules_; }
  // Writes the shown code as a PNG: white, 8 pixels a module, a margin of 3 modules. An error
  // text, or "" when written.
  std::string savePng(const std::filesystem::path& path) const;

 private:
  std::string payload_;
  std::optional<qrcode::Modules> modules_;
  std::shared_ptr<ui::View> card_;
  std::shared_ptr<ui::ImageView> myImageView_, photo_;
  std::shared_ptr<ui::Label> hint_, nickname_;
};

// The overlay over the camera picture: dark but for a clear centred square, and a scan line that
// runs down through the square one point every 0.01 s while shown. Main thread only.
class ScanView : public ui::View, public ui::PictureSource {
 public:
  explicit ScanView(ui::Rect frame);
  // What the overlay draws (scan_view::overlayPicture of the main screen and the square).
  ui::Picture shownPicture() const override;
  ~ScanView() override;
  void setTransparentArea(ui::Size s) { transparentArea_ = s; setNeedsLayout(); }
  ui::Size transparentArea() const { return transparentArea_; }
  // The clear square: centred on the main screen.
  ui::Rect clearRect() const;
  void layoutSubviews() override;
  // One step of the scan line.
  void show();
  // Takes the line away and stops its timer for good.
  void stop();
  ui::ImageView* qrLine() const { return qrLine_.get(); }
  double qrLineY() const { return qrLineY_; }

 private:
  ui::Size transparentArea_;
  std::shared_ptr<ui::ImageView> qrLine_;
  double qrLineY_ = 0;
  platform::TimerPtr timer_;
  bool stopped_ = false;
};

// The scanner. The camera of this build is a picture file handed in by cameraSees (the console's
// "camera <path>"): it is what the camera sees through the scan square.
class ScanViewController : public ui::ViewController {
 public:
  static constexpr const char* kCameraAccessKey = "CameraAccess";
  enum class Access { NotDetermined, Authorized, Denied };
  static Access cameraAccess();
  static void setCameraAccess(Access a);

  ScanViewController();
  ~ScanViewController() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // The camera sees |picture|: read off the main thread, then handled here. An error text, or ""
  // when the picture was taken.
  std::string cameraSees(const std::filesystem::path& picture);
  // A recognised code's text (the camera's answer).
  void didRecognise(const std::string& text);
  bool capturing() const { return capturing_; }
  ScanView* overlay() const { return overlay_.get(); }
  ui::Label& statusLabel() { return *status_; }
  // Reads in progress (tests wait for them).
  int readsInFlight() const { return *inFlight_; }

  // A web link is opened only when it is http or https, at most 2,048 characters, with a host.
  static std::optional<std::string> hostOfLink(const std::string& link);
  static constexpr size_t kMaxLinkLength = 2048;
  // The user index of an add-friend text, when it has one in 1…4999999.
  static std::optional<int32_t> friendIndexOf(const std::string& addFriendText);

 private:
  void setupCamera();
  void askLink(const std::string& link);
  void close();

  bool capturing_ = false;
  std::shared_ptr<ScanView> overlay_;
  std::shared_ptr<ui::Button> myQR_;
  std::shared_ptr<ui::Label> status_;
  std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The page of a scanned web link; its title becomes the page's title once loaded.
class ScanWebViewController : public ui::ViewController, public ui::WebViewDelegate {
 public:
  explicit ScanWebViewController(std::string requestString);
  ~ScanWebViewController() override;
  void viewDidLoad() override;
  void webViewDidFinishLoad(ui::WebView& w) override;
  const std::string& requestString() const { return requestString_; }
  ui::WebView& webView() { return *web_; }

 private:
  std::string requestString_;
  std::shared_ptr<ui::WebView> web_;
};
