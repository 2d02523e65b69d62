// The profile photo viewer.
#include "contacts/viewer_board.h"

#include <algorithm>
#include <thread>

#include "contacts/qr_code.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Shows one picture file in a zoomable scroll view and offers a panel that copies it to the photo
// library. viewDidLoad draws the file the opener has set; viewWillAppear may then start a worker
// that downloads a larger photo and posts back to the main loop, where showIfReadable swaps it in
// through showImage. filePath_ follows the picture last shown, so saving copies that one. isclick
// and panel_ tie the tap, the hide timer and the save together, and alive_ lets timer callbacks
// notice that the board is gone.
constexpr const char* kViewerTag = "ViewerBoard";

std::string viewerText(const std::string& key) {
  if (key == "Picture") return "Picture";
  if (key == "ImageSaved") return "Saved to the photo library";
  if (key == "ImageNotSaved") return "The picture could not be saved";
  return ui::localizedText(key);
}

std::filesystem::path bigPhotoPath(int32_t idx) {
  return platform::Paths::inbox() / ("photo_" + std::to_string(idx) + "b.jpg");
}

}  // namespace

void ViewerBoard::fetchBigPhoto(std::weak_ptr<ViewerBoard> weak, int32_t idx) {
  // No result is looked at here: a failed download shows itself later, when showIfReadable can't
  // decode the file.
  DQImageUtil::bigPhotoGET(idx);
  platform::RunLoop::main().post([weak, big = bigPhotoPath(idx)] {
    // The weak pointer is locked on the main loop alone, so a board closed during the download is
    // neither kept alive by this task nor touched from the worker.
    if (auto self = weak.lock()) self->showIfReadable(big);
  });
}

ViewerBoard::ViewerBoard() : isUsingPad(platform::Device::isTablet()) {}

ViewerBoard::~ViewerBoard() { *alive_ = false; }

ui::Size ViewerBoard::viewSize() {
  const auto screen = ui::Screen::main().bounds();
  if (platform::Device::isTablet()) return {703, 703};
  return {screen.width(), screen.height() - 63};
}

// The smaller of the two ratios, so that the whole picture fits: 1000 × 500 in 703 × 703 gives
// min(0.703, 1.406) = 0.703. An empty picture gives 1 rather than a division by zero.
double ViewerBoard::fittingZoom(ui::Size picture, ui::Size view) {
  if (picture.width <= 0 || picture.height <= 0) return 1;
  return std::min(view.width / picture.width, view.height / picture.height);
}

std::filesystem::path ViewerBoard::photoLibrary() { return platform::Paths::photoLibrary(); }

void ViewerBoard::viewDidLoad() {
  InstanceBoard<ViewerBoard>::viewDidLoad();
  setEdgesForExtendedLayout(ui::RectEdgeNone);
  auto title = std::make_shared<ui::Label>(ui::Rect(0, 0, 60, 40));
  title->setText(viewerText("Picture"));
  title->setTextColor(isUsingPad ? ui::Color::white() : ui::Color::black());
  navigationItem().setTitleView(title);
  view()->setBackgroundColor(ui::Color::black());
  showImage(filePath_);
  // Without a toolbar panel_ stays null, which is why singleTap, hidePanel and savePhotoInAlbum
  // test it. noToolbar must therefore be set before the view loads.
  if (noToolbar) return;
  const auto screen = ui::Screen::main().bounds();
  panel_ = std::make_shared<ui::View>(isUsingPad ? ui::Rect(0, screen.height() - 160, screen.width(), 160)
                                                 : ui::Rect(0, screen.height() - 120, screen.width(), 60));
  panel_->setTag(kPanelTag);
  panel_->setBackgroundColor(ui::Color::black(0.5));
  panel_->setAlpha(0);
  const double side = isUsingPad ? 80 : 40;
  auto save = std::make_shared<ui::Button>(
      ui::Rect((screen.width() - side) / 2, isUsingPad ? 9 : 7, side, side));
  save->setImage(ui::Image::named(isUsingPad ? "save@2x.png" : "save.png"));
  save->setAccessibilityIdentifier("viewer.save");
  save->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { savePhotoInAlbum(); });
  panel_->addSubview(save);
  view()->addSubview(panel_);
}

void ViewerBoard::viewWillAppear(bool) {
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, true);
  if (!needDownloadBigPhoto) return;
  // Cleared before the worker starts, so that coming back to this page does not download the photo
  // a second time.
  needDownloadBigPhoto = false;
  std::weak_ptr<ViewerBoard> weak = std::static_pointer_cast<ViewerBoard>(shared_from_this());
  // A tracked thread: the program joins it before it exits.
  platform::TrackedThreads::spawn("viewerBigPhoto", [weak, idx = currentUserIdx](std::stop_token) {
    fetchBigPhoto(weak, idx);
  });
}

void ViewerBoard::downloadOnTheGo() {
  fetchBigPhoto(std::static_pointer_cast<ViewerBoard>(shared_from_this()), currentUserIdx);
}

void ViewerBoard::showIfReadable(const std::filesystem::path& path) {
  // Only a picture that decodes takes the shown one's place.
  if (qrcode::pictureSize(path).first <= 0) {
    ZLOGI(kViewerTag) << "no full-size photo to show";
    return;
  }
  showImage(path);
}

ui::ScrollView* ViewerBoard::scrollView() {
  return dynamic_cast<ui::ScrollView*>(view()->viewWithTag(kScrollTag).get());
}

void ViewerBoard::showImage(const std::filesystem::path& path) {
  // The old view goes before the new file is examined, so an unreadable path leaves nothing shown;
  // showIfReadable checks first to avoid that.
  if (auto old = view()->viewWithTag(kScrollTag)) old->removeFromSuperview();
  // Read afresh: the file may have been downloaded since it was last looked at.
  const auto [w, h] = qrcode::pictureSize(path);
  if (w <= 0 || h <= 0) return;
  const ui::Size size{static_cast<double>(w), static_cast<double>(h)};
  // Set only once the size is known, so a file that doesn't decode never replaces the remembered
  // path.
  filePath_ = path;
  pictureSize_ = size;
  const ui::Size box = viewSize();
  auto scroll = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, box.width, box.height));
  scroll->setTag(kScrollTag);
  scroll->setBackgroundColor(ui::Color::black());
  scroll->setUserInteractionEnabled(true);
  scroll->setContentSize(size);
  auto picture = std::make_shared<ui::ImageView>(ui::Rect(0, 0, size.width, size.height));
  picture->setImage(ui::Image(path.string(), size));
  picture->setTag(kPictureTag);
  picture->setAccessibilityIdentifier("viewer.picture");
  // Relatively wider than the view: moved down by half the spare height.
  if (size.width / size.height > box.width / box.height) {
    // The spare height is in picture units, before zooming. For 1000 × 500 in 703 × 703 the zoom
    // is 0.703, the view is 1000 units high, 500 are spare and the picture starts at 250.
    const double spare = box.height / fittingZoom(size, box) - size.height;
    picture->setFrame(ui::Rect(0, spare / 2, size.width, size.height));
  }
  scroll->addSubview(picture);
  minZoom_ = fittingZoom(size, box);
  zoom_ = minZoom_;
  auto tap = std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
    if (g.state() == ui::GestureState::Ended) singleTap();
  });
  scroll->addGestureRecognizer(tap);
  auto pinch = std::make_shared<ui::PinchGestureRecognizer>([this](ui::GestureRecognizer& g) {
    auto& p = static_cast<ui::PinchGestureRecognizer&>(g);
    // The scale is applied to the zoom held when the pinch began, not to the running one, which
    // would compound it at each event: a start of 0.8 and a scale of 1.5 ask for 1.2.
    if (p.state() == ui::GestureState::Began) pinchStart_ = zoom_;
    setZoomScale(pinchStart_ * p.scale());
  });
  scroll->addGestureRecognizer(pinch);
  scroll->setAccessibilityIdentifier("viewer.scroll");
  view()->addSubview(scroll);
}

void ViewerBoard::setZoomScale(double z) { zoom_ = std::clamp(z, minZoom_, kMaxZoom); }

void ViewerBoard::singleTap() {
  // While the panel is up, further taps are ignored and do not extend its three seconds.
  if (noToolbar || isclick || !panel_) return;
  isclick = true;
  panel_->setAlpha(1);
  std::weak_ptr<bool> alive = alive_;
  hideTimer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(3), [this, alive] {
    // The timer holds a bare this, so the flag is checked first: the destructor sets it to false,
    // and once it is freed the lock fails.
    if (auto a = alive.lock(); a && *a) hidePanel();
  });
}

void ViewerBoard::hidePanel() {
  isclick = false;
  if (panel_) ui::View::animate(1.0, [p = panel_] { p->setAlpha(0); });
}

void ViewerBoard::savePhotoInAlbum() {
  // The pending hide is cancelled, so its work is done here at once: the panel disappears and
  // isclick is reset, without which no later tap would bring the panel back.
  if (hideTimer_) hideTimer_->cancel();
  if (panel_) panel_->setAlpha(0);
  isclick = false;
  std::error_code ec;
  const auto folder = photoLibrary();
  std::filesystem::create_directories(folder, ec);
  auto target = folder / filePath_.filename();
  // Looks for a free name: photo_7b.jpg, then photo_7b-1.jpg, up to -999. ec is tested before
  // exists(), which would overwrite an error from creating the folder. If all the names are taken,
  // copy_file refuses to overwrite and reports an error, so the notice says the picture was not
  // saved.
  for (int n = 1; !ec && std::filesystem::exists(target, ec) && n < 1000; ++n)
    target = folder / (filePath_.stem().string() + "-" + std::to_string(n) + filePath_.extension().string());
  if (!ec) std::filesystem::copy_file(filePath_, target, ec);
  if (ec) ZLOGW(kViewerTag) << "the picture could not be saved: " << ec.message();
  const auto bounds = view()->bounds();
  auto notice = std::make_shared<ui::View>(bounds);
  notice->setTag(kNoticeTag);
  notice->setBackgroundColor(ui::Color::black(0.5));
  auto label = std::make_shared<ui::Label>(isUsingPad ? ui::Rect((bounds.width() - 768) / 2, 490, 768, 40)
                                                      : ui::Rect((bounds.width() - 320) / 2, 170, 320, 40));
  label->setText(viewerText(ec ? "ImageNotSaved" : "ImageSaved"));
  label->setTextColor(ui::Color::white());
  label->setTextAlignment(ui::TextAlignment::Center);
  label->setFont(ui::Font::systemFont(isUsingPad ? 19 : 16));
  label->setAccessibilityIdentifier("viewer.notice");
  notice->addSubview(label);
  view()->addSubview(notice);
  std::weak_ptr<bool> alive = alive_;
  noticeTimer_ = platform::RunLoop::main().postAfter(std::chrono::milliseconds(600), [notice, alive] {
    if (auto a = alive.lock(); !a || !*a) return;
    // The lambdas share ownership of the notice, so it lasts through the fade; only then is it
    // removed from the board.
    ui::View::animate(1.0, [notice] { notice->setAlpha(0); }, [notice](bool) { notice->removeFromSuperview(); });
  });
}
