/*
 * Runs the video side of a call screen: it builds the views for the remote and the own picture,
 * hands their sinks to the call core and takes them back when the screen stops. Pictures come in
 * through a view's sink, are copied under its mutex and become RGBA when a snapshot is asked for.
 * Rotation, camera, zoom and tones go to the core through voipFunctions(), and the steps do
 * without a core when none runs. Timers and notifications reach the screen on the main loop
 * through weak pointers, so a late one does nothing. Screen sharing, the pan pad, the keypad and
 * the video room are laid over the same board.
 */
#include "calls/call_screen_video.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "calls/calling_board.h"
#include "calls/tovo_manager.h"
#include "calls/voip_functions.h"
#include "channel/dq_socket.h"
#include "kwvoip/core/call.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "service/file_path.h"
#include "store/preference.h"
#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

// The share window's picture as the camera source takes it: drawn by the kit on the main loop
// when sharing starts, read on the camera's thread.
struct SharedPicture {
  // Guards the size and the pixels together, so a reader cannot pair a new size with the old
  // buffer.
  std::mutex mu;
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

namespace {

constexpr const char* kVideoTag = "video";

DQCallVideoHooks& videoHooks() {
  static DQCallVideoHooks h;
  return h;
}

// The engine of the screen's call; none without one.
KWVoip* core() { return TovoManager::getVoip(); }

// Whether the camera's captures and the remote view's new stamps are logged ("video.stamps.log").
std::atomic<bool> g_logStamps{false};

void logCaptured(int stamp) { ZLOGI(kVideoTag) << "camera captured stamp " << stamp; }

// The rotation the engine gets for each video orientation of the phone.
int rotationOf(int64_t n) { return n == 4 ? 270 : n == 3 ? 90 : 0; }

// |user| is the raw SharedPicture pointer that setScreenSharing() put in the source, so the
// picture must outlive the core's use of it. Until a first picture has been drawn the answer is
// false and the outputs stay untouched; after that the caller gets its own copy, made under the
// lock.
bool shareSnapshot(void* user, int* w, int* h, std::vector<uint8_t>* rgba) {
  auto* shared = static_cast<SharedPicture*>(user);
  std::lock_guard lock(shared->mu);
  if (shared->rgba.empty()) return false;
  *w = shared->w;
  *h = shared->h;
  *rgba = shared->rgba;
  return true;
}

void drawWindow(const ui::Window& window, SharedPicture& into) {
  // Drawing and converting happen before the lock is taken, so the camera's thread waits for no
  // more than the move of a finished buffer.
  const ui::Picture p = ui::rasterizeWindow(window);
  std::vector<uint8_t> rgba = p.opaqueRgbx();
  std::lock_guard lock(into.mu);
  into.w = p.width();
  into.h = p.height();
  into.rgba = std::move(rgba);
}

}  // namespace

// ---- the video views ----

DQVideoView::DQVideoView(ui::Rect frame, std::string id) : ui::View(frame) {
  setAccessibilityIdentifier(std::move(id));
  setBackgroundColor(ui::Color::rgb(0, 0, 0));
  // The sink is a plain function plus a raw pointer to this view. The core must therefore be given
  // a null window before the view is destroyed, which DQCallVideo::stop() does.
  sink_.on_picture = &DQVideoView::onPicture;
  sink_.user_data = this;
}

// Takes one picture from the core: the stamp is read from the brightness plane, the three planes
// are copied into the view's own buffers, and the counters are updated. The picture's memory is
// not kept, so the caller may reuse it after the return. A null picture or one without a size is
// dropped and does not count as shown.
void DQVideoView::onPicture(void* self, const YuvPicture* pic) {
  auto* v = static_cast<DQVideoView*>(self);
  if (!pic || pic->w <= 0 || pic->h <= 0) return;
  const int stamp = ms_camera_read_stamp(pic->planes[0], pic->strides[0], pic->w, pic->h);
  {
    std::lock_guard lock(v->mu_);
    // The colour planes have half the size, rounded up so that an odd last column or row keeps its
    // colour: a 5 × 3 picture has 3 × 2 colour planes.
    const int cw = (pic->w + 1) / 2, ch = (pic->h + 1) / 2;
    v->y_.resize(static_cast<size_t>(pic->w) * static_cast<size_t>(pic->h));
    v->u_.resize(static_cast<size_t>(cw) * static_cast<size_t>(ch));
    v->v_.resize(v->u_.size());
    // Rows are copied one at a time because the source's strides may be wider than the picture.
    // The copies are packed, which is why snapshot() can pass w and cw as strides.
    for (int r = 0; r < pic->h; ++r) {
      std::copy_n(pic->planes[0] + r * pic->strides[0], pic->w, v->y_.data() + r * pic->w);
    }
    for (int r = 0; r < ch; ++r) {
      std::copy_n(pic->planes[1] + r * pic->strides[1], cw, v->u_.data() + r * cw);
      std::copy_n(pic->planes[2] + r * pic->strides[2], cw, v->v_.data() + r * cw);
    }
    // Stored while the lock is held, so snapshot() finds a size that fits the planes. They are
    // atomics because visibleText() reads them without the lock.
    v->width_.store(pic->w);
    v->height_.store(pic->h);
  }
  // The exchange comes first in the condition, so the stamp is stored even when logging is off. A
  // stamp that repeats over several pictures is logged once.
  if (v->stamp_.exchange(stamp) != stamp && g_logStamps.load() && v->accessibilityIdentifier() == "mDisplay") {
    ZLOGI(kVideoTag) << "display shown stamp " << stamp;
  }
  v->shown_.fetch_add(1);
}

// Converts the last picture on request and gives an empty one before the first has come. The lock
// is held during the conversion because the YuvPicture points straight into the planes, which
// onPicture() may resize.
ui::Picture DQVideoView::snapshot() const {
  std::lock_guard lock(mu_);
  const int w = width_.load(), h = height_.load();
  if (w <= 0 || h <= 0 || y_.empty()) return {};
  const int cw = (w + 1) / 2;
  YuvPicture pic{w, h, {const_cast<uint8_t*>(y_.data()), const_cast<uint8_t*>(u_.data()), const_cast<uint8_t*>(v_.data()), nullptr},
                 {w, cw, cw, 0}};
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  ms_display_yuv_to_rgba(&pic, rgba.data(), w * 4);
  return ui::Picture::fromRgba(w, h, [&](int x, int y) {
    const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
    // Packs red into the top byte and forces the alpha to full: the bytes 0x10, 0x20, 0x30 become
    // 0x102030ff.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | 0xffu;
  });
}

std::string DQVideoView::visibleText() const {
  const int s = stamp_.load();
  std::string stamp = "none";
  // A negative stamp means that none was read and shows as "none". Otherwise one bit tells the
  // back camera from the front one and the low 15 bits are the number.
  if (s >= 0) stamp = std::string(s & MS_CAMERA_STAMP_BACK ? "back " : "front ") + std::to_string(s & 0x7fff);
  return std::to_string(width_.load()) + "x" + std::to_string(height_.load()) + ", " + std::to_string(shown_.load()) +
         " shown, stamp " + stamp;
}

// ---- pure parts ----

std::string callDebugOverlayText(uint32_t f, bool p2p, int width, int height, int bitrate, int fps, int display,
                                 int sentSeq, int recvSeq) {
  // The flag word holds two-bit counters in its low byte and the codec in bits 8 to 10. For 0x6E4
  // the codec is 6, "opus", relay shows sent 0 and received 2, and ICE shows sent 1 and received
  // 3. The codec values 0, 5 and 7 stay "Unknown".
  const char* codec = "Unknown";
  switch ((f >> 8) & 7) {
    case 1: codec = "AMR"; break;
    case 2: codec = "speex"; break;
    case 3: codec = "PCMA"; break;
    case 4: codec = "PCMU"; break;
    case 6: codec = "opus"; break;
    default: break;
  }
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "Codec:%s  P2P:%s\nRelay/Sent:%d Recv:%d\nICE/Sent:%d Recv:%d\nVideo (%dx%d)\nBitrate:%5d FPS:%d "
                "DISPLAY:%d,\n mSN:%d rSN:%d",
                codec, p2p ? "YES" : "NO", int(f & 3), int((f >> 4) & 3), int((f >> 2) & 3), int((f >> 6) & 3), width,
                height, bitrate, fps, display, sentSeq, recvSeq);
  return buf;
}

// The clock's digits read as one number: 14:05:09 gives 140509 and 00:00:07 gives 7. Two commands
// within the same second get the same id, and ids repeat the next day.
int32_t ptzMessageId(int hour, int minute, int second) { return hour * 10000 + minute * 100 + second; }

// Turns the arrow pressed into the direction sent for the phone's video orientation |n|. In
// portrait, left and right swap; in landscape, up and down steer, with opposite senses: "up" is
// "left" at 3 and "right" at 4. An empty result means that the arrow steers nothing in this
// position, and keepMoveAction() then sends nothing.
std::string ptzDirection(const std::string& pressed, int64_t n) {
  // The peer's camera turns only left and right: the arrows across the picture steer it.
  if (n == 1) {
    if (pressed == "left") return "right";
    if (pressed == "right") return "left";
    return {};
  }
  if (pressed == "up") return n == 4 ? "right" : n == 3 ? "left" : "";
  if (pressed == "down") return n == 4 ? "left" : n == 3 ? "right" : "";
  return {};
}

// Maps the codes of deviceOrientationCode() to the phone's video orientation; the two landscape
// codes trade places. Device code 4 becomes 3, which rotationOf() turns into 90, and device code 3
// becomes 4, which gives 270.
int64_t videoOrientationForDevice(int deviceOrientation) {
  if (deviceOrientation == 4) return 3;  // landscape-right
  if (deviceOrientation == 1) return 1;  // portrait
  return 4;  // landscape-left, upside down, face up or down, undetermined
}

// ---- the video side of a screen ----

void DQCallVideo::setHooks(DQCallVideoHooks hooks) { videoHooks() = std::move(hooks); }
// Replaces this one hook and keeps the others, while setHooks() replaces the whole set, including
// an opener set here earlier.
void DQCallVideo::setOpenVideoRoom(decltype(DQCallVideoHooks::openVideoRoom) open) {
  videoHooks().openVideoRoom = std::move(open);
}

namespace {
// The page makers live apart from the hooks, so resetForTesting() leaves them as they were;
// setting an empty maker brings the built-in page back.
DQCallVideo::SharePageMaker& shareFilePageMaker() {
  static DQCallVideo::SharePageMaker maker;
  return maker;
}
DQCallVideo::SharePageMaker& sharePhotoPageMaker() {
  static DQCallVideo::SharePageMaker maker;
  return maker;
}
}  // namespace

void DQCallVideo::setShareFilePageMaker(SharePageMaker maker) { shareFilePageMaker() = std::move(maker); }
void DQCallVideo::setSharePhotoPageMaker(SharePageMaker maker) { sharePhotoPageMaker() = std::move(maker); }
void DQCallVideo::resetForTesting() { videoHooks() = {}; }
const DQCallVideoHooks& DQCallVideo::hooks() { return videoHooks(); }

DQCallVideo::DQCallVideo(std::weak_ptr<DQCallingBoard> board) : board_(std::move(board)) {}

DQCallVideo::~DQCallVideo() { stop(); }

// Ends what the screen started: observers, timers, the core's hold on the sinks, the share window
// and the video room. The destructor calls it too, when weak_from_this() can no longer be locked,
// so nothing here may depend on it.
void DQCallVideo::stop() {
  orientationObserver_.reset();
  if (hideTimer_) hideTimer_->cancel();
  hideTimer_.reset();
  for (auto& t : stopTimers_) t->cancel();
  stopTimers_.clear();
  // The engine lets go of the views before they go.
  if (auto* c = core(); c && (mDisplay_ || mPreview_)) {
    voipFunctions().core_set_native_video_window(c, nullptr);
    voipFunctions().core_set_native_preview_window(c, nullptr);
    if (switchShareScreen_) voipFunctions().core_set_share_window(c, nullptr, false);
  }
  switchShareScreen_ = false;
  // The share window and the video room end with the screen.
  fileActionObserver_.reset();
  fileDismissObserver_.reset();
  if (shareWindow_) shareWindow_->setHidden(true);
  shareWindow_.reset();
  if (videoConfController_ || videoConferenceView_) videoConferenceHangup();
  // The parser is shared, so its delegate is cleared only while it is still this screen; one that
  // was set since then stays.
  if (DQSmsParse::shareInstance().delegate() == this) DQSmsParse::shareInstance().setDelegate(nullptr);
}

void DQCallVideo::displayVideoCall() {
  isVideoCall_ = true;
  if (auto b = board(); b && b->panel()) b->panel()->setHidden(true);
  // The views are set up here, on the main loop, without waiting on it.
  initVideoView();
  switchingSpeaker(true);
}

void DQCallVideo::addGestures(ui::View& view) {
  std::weak_ptr<DQCallVideo> weak = weak_from_this();
  // Two fingers zoom, a long press zooms back out, one finger pans (or carries the preview), a
  // tap brings the controls back.
  view.addGestureRecognizer(std::make_shared<ui::PinchGestureRecognizer>([weak](ui::GestureRecognizer& g) {
    auto self = weak.lock();
    if (!self || g.state() == ui::GestureState::Began) return;
    // Of the states that get here, Changed passes ended = false; the rest pass true, which
    // handlePinchGesture() ignores. So a pinch zooms while the fingers move and not when they
    // lift.
    self->handlePinchGesture(static_cast<ui::PinchGestureRecognizer&>(g).scale(), g.state() != ui::GestureState::Changed);
  }));
  view.addGestureRecognizer(std::make_shared<ui::LongPressGestureRecognizer>([weak](ui::GestureRecognizer& g) {
    // Acts at Began, so the zoom goes back while the finger is still down, and once for a press
    // however long it lasts.
    if (auto self = weak.lock(); self && g.state() == ui::GestureState::Began) self->handleLongPressGesture();
  }));
  view.addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
    if (auto self = weak.lock(); self && g.state() == ui::GestureState::Ended) self->showButtons();
  }));
  // touchesMoved() compares with the preview's frame and divides by the screen's size, so it needs
  // the view's origin added: in a view at (10, 20) the point (5, 5) becomes (15, 25).
  auto moved = [weak, v = &view](ui::Point p) {
    // The view's points in screen points.
    if (auto self = weak.lock()) self->touchesMoved(p.x + v->frame().x(), p.y + v->frame().y());
  };
  view.addGestureRecognizer(std::make_shared<ui::TouchGestureRecognizer>(nullptr, moved, nullptr));
}

void DQCallVideo::initVideoView() {
  auto b = board();
  // Needs the board's view loaded, and does nothing once the views exist, so a second
  // displayVideoCall() does not build them twice or add a second set of gestures.
  if (!b || !b->isViewLoaded() || mVideoCallView_) return;
  {
    auto config = platform::Config::current();
    const bool log = config && config->videoStampsLog();
    g_logStamps = log;
    void (*observer)(int) = &logCaptured;
    if (log) {
      ms_camera_capture_observer = observer;
    } else {
      // With logging off, the observer is cleared only if it is our own logCaptured(); one that
      // other code installed stays in place.
      ms_camera_capture_observer.compare_exchange_strong(observer, nullptr);
    }
  }
  switchShareScreen_ = false;
  if (auto* c = core()) voipFunctions().core_set_share_window(c, nullptr, false);
  const double w = Preference::screenWidth(), h = Preference::screenHeight();
  mVideoCallView_ = std::make_shared<ui::View>(ui::Rect(0, 0, w, h));
  mVideoCallView_->setBackgroundColor(ui::Color::rgb(0, 0, 0));
  mVideoCallView_->setAccessibilityIdentifier("videoCall");
  mDisplay_ = std::make_shared<DQVideoView>(ui::Rect(0, 0, w, h), "mDisplay");
  // A square of 105 points, 10 points from the right and bottom edges: on a 375 × 667 screen its
  // origin is (260, 552), and it ends at 365 and 657.
  mPreview_ = std::make_shared<DQVideoView>(ui::Rect(w - 115, h - 115, 105, 105), "mPreview");
  mVideoCallView_->addSubview(mDisplay_);
  mVideoCallView_->addSubview(mPreview_);
  addGestures(*mVideoCallView_);
  lastScaleValue_ = 1.0f;
  cx_ = cy_ = lastE_ = lastF_ = 0;
  // Index 0 puts the video behind the views the board already has, so its buttons and labels stay
  // visible.
  b->view()->insertSubviewAtIndex(mVideoCallView_, 0);
  if (!b->usingPad()) {
    // The phone's video follows the device (the screen stays in portrait).
    auto& center = platform::NotificationCenter::defaultCenter();
    orientationObserver_.reset();
    orientationObserver_ = platform::ScopedObserver(
        center, center.addObserver("UIDeviceOrientationDidChangeNotification", [weak = weak_from_this()](const platform::Notification&) {
          // Posted so that the layout runs on the main loop whichever thread sends the
          // notification. The orientation is read when the posted work runs, so quick turns end at
          // the latest position.
          platform::RunLoop::main().post([weak] {
            if (auto self = weak.lock()) self->changeDeviceOrientation(deviceOrientationCode());
          });
        }));
  }
  initCameraSetting();
  if (b->usingPad()) {
    configureOrientation(4);
  } else {
    iPhoneConfigureOrientation(1);
  }
  // The phone's branch hands over the display's sink alone, so the preview's is given here for
  // both kinds of device. It has to follow the creation of mPreview_.
  if (auto* c = core()) voipFunctions().core_set_native_preview_window(c, mPreview_->sink());
}

// ---- controls ----

void DQCallVideo::adjustButtonsVideo() {
  auto b = board();
  if (!b) return;
  // The size used when the board has no toggles. Otherwise the loop leaves the last toggle's size
  // here, and the two top buttons copy it.
  ui::Size toggle{60, 60};
  for (auto* t : b->toggles()) {
    if (t->accessibilityIdentifier() == "camera") t->setHidden(false);
    toggle = t->frame().size;
  }
  // moveButtonView_ also marks that the top controls were built. Later calls skip this block and
  // just show the camera toggle and restart the hide timer.
  if (!moveButtonView_ && b->isViewLoaded()) {
    // The share button and the pan pad's button side by side at the top, both of the toggle's
    // size; the pad under them, hidden.
    auto topButton = [&](double x, const char* image, const char* id, void (DQCallVideo::*action)()) {
      auto button = std::make_shared<ui::Button>(ui::Rect(x, 10, toggle.width, toggle.height));
      button->setImage(ui::Image(image));
      button->setBackgroundColor(ui::Color::rgb(1, 1, 1, 0.1));
      button->setBorderWidth(0.5);
      button->setBorderColor(ui::Color::rgb(1, 1, 1, 0.3));
      button->setCornerRadius(6);
      button->setAccessibilityIdentifier(id);
      button->addTarget(ui::ControlEvent::TouchUpInside, [weak = weak_from_this(), action](ui::Control&) {
        if (auto self = weak.lock()) ((*self).*action)();
      });
      b->view()->addSubview(button);
      return button;
    };
    screenShareBtn_ = topButton(10, "ScreenShare", "screenShare", &DQCallVideo::screenShareAction);
    // The gaps are 10 points: with toggles of 60 the share button spans 10 to 70, this button
    // starts at 80, and the pad below starts at 80, under buttons that end at 70.
    controlButton_ = topButton(toggle.width + 20, "keyboard", "ptzControl", &DQCallVideo::RequestShowControlKeyBoard);
    moveButtonView_ = std::make_shared<MoveView>(ui::Rect(10, toggle.height + 20, 120, 120));
    moveButtonView_->setDelegate(weak_from_this());
    b->view()->addSubview(moveButtonView_);
    // Applies the state kept in padShown_, which may have been set before the pad existed.
    showPad(padShown_);
  }
  startHideTimer();
}

void DQCallVideo::startHideTimer() {
  // The pending countdown is dropped first. Without this an older timer would hide the controls
  // too early after a tap that had just brought them back.
  if (hideTimer_) hideTimer_->cancel();
  hideTimer_ = platform::RunLoop::main().postAfter(kControlsHide, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->hideButtons();
  });
}

void DQCallVideo::hideButtons() {
  auto b = board();
  if (!b || !b->buttonRow()) return;
  auto* row = b->buttonRow();
  const ui::Rect f = row->frame();
  // The row is moved just below the screen's bottom edge instead of being hidden, so showButtons()
  // needs restoreButtonRow() to give it its old frame again.
  row->setFrame(ui::Rect(f.x(), Preference::screenHeight(), f.width(), 20));
  buttonsHidden_ = true;
}

void DQCallVideo::showButtons() {
  auto b = board();
  if (!b || !b->buttonRow()) return;
  b->restoreButtonRow();
  buttonsHidden_ = false;
  startHideTimer();
}

// ---- cameras ----

void DQCallVideo::initCameraSetting() {
  auto* c = core();
  const char* dev = c ? voipFunctions().core_get_video_device(c) : nullptr;
  currentCamId_ = dev ? dev : "";
  const std::string front = TovoManager::instanceExists() ? TovoManager::instance().frontCamId() : "";
  const std::string back = TovoManager::instanceExists() ? TovoManager::instance().backCamId() : "";
  // nextCamId_ is the camera a switch would go to. Without a known front camera or a current
  // device it equals the current one, and switchingCamera() then returns early. Otherwise the
  // front camera leads to the back one, and another device leads to the front one.
  if (front.empty() || !dev) {
    nextCamId_ = currentCamId_;
  } else {
    nextCamId_ = currentCamId_ == front ? back : front;
  }
}

void DQCallVideo::buttonSwitchCam() {
  auto* c = core();
  if (!c || !voipFunctions().core_in_call(c)) return;
  switchingCamera();
}

void DQCallVideo::switchingCamera() {
  auto* c = core();
  if (!c || nextCamId_ == currentCamId_ || nextCamId_.empty()) return;
  const auto& f = voipFunctions();
  f.core_set_video_device(c, nextCamId_.c_str());
  // The camera being left becomes the next target before currentCamId_ is overwritten, so repeated
  // switches go back and forth. The new current id is read back from the core, not taken from the
  // request, so it tells what the core really uses.
  nextCamId_ = currentCamId_;
  const char* dev = f.core_get_video_device(c);
  currentCamId_ = dev ? dev : "";
  ZLOGI(kVideoTag) << "camera now " << currentCamId_;
  f.core_update_call(c, f.core_get_current_call(c), nullptr);
  if (mPreview_) f.core_set_native_preview_window(c, mPreview_->sink());
}

// ---- orientation ----

int DQCallVideo::deviceOrientationCode() {
  switch (platform::Device::orientation()) {
    case platform::DeviceOrientation::Portrait: return 1;
    case platform::DeviceOrientation::PortraitUpsideDown: return 2;
    case platform::DeviceOrientation::LandscapeLeft: return 3;
    case platform::DeviceOrientation::LandscapeRight: return 4;
  }
  // Reached when the device's position matches no case. On the phone videoOrientationForDevice()
  // turns 0 into 4; on the pad configureOrientation() keeps the rotation as it was.
  return 0;
}

// The pad takes the device's code as it is, while the phone's is mapped first. Both end at the
// same rotation for the landscape codes: 4 gives 90 and 3 gives 270 either way.
void DQCallVideo::changeDeviceOrientation(int deviceOrientation) {
  if (auto b = board(); b && b->usingPad()) {
    configureOrientation(deviceOrientation);
    return;
  }
  iPhoneConfigureOrientation(videoOrientationForDevice(deviceOrientation));
}

// The frames are the same for the three orientations, since the phone's screen stays in portrait
// and the core turns the picture. A preview that was dragged elsewhere goes back to its corner.
void DQCallVideo::layoutPhone(int64_t n) {
  const double w = Preference::screenWidth(), h = Preference::screenHeight();
  if (mDisplay_) mDisplay_->setFrame(ui::Rect(0, 0, w, h));
  if (mPreview_) mPreview_->setFrame(ui::Rect(w - 115, h - 115, 105, 105));
  if (n == 1 && mVideoCallView_) mVideoCallView_->setFrame(ui::Rect(0, 0, w, h));
  keepButtonsOnTop();
}

void DQCallVideo::keepButtonsOnTop() {
  auto b = board();
  if (!b || !b->isViewLoaded()) return;
  // Views not yet created are null and are skipped, as are those that hang on another parent. The
  // last one raised ends on top, which is the info label.
  for (ui::View* v : {static_cast<ui::View*>(screenShareBtn_.get()), static_cast<ui::View*>(b->debugLabel()),
                      static_cast<ui::View*>(b->infoLabel())}) {
    if (v && v->superview() == b->view().get()) b->view()->bringSubviewToFront(v);
  }
}

// Sets the layout and the core's rotation for one video orientation. The display's sink is
// detached before the rotation changes and attached again after it. A value other than 1, 3 and 4
// counts as 4. The layout is done even without a core.
void DQCallVideo::iPhoneConfigureOrientation(int64_t n) {
  auto* c = core();
  const auto& f = voipFunctions();
  const int saved = c ? f.core_get_device_rotation(c) : 0;
  if (c) f.core_set_native_video_window(c, nullptr);
  if (n != 1 && n != 3 && n != 4) n = 4;
  orientationNum_ = n;
  layoutPhone(n);
  const int rotation = rotationOf(n);
  if (!c) return;
  f.core_set_device_rotation(c, rotation);
  if (mDisplay_) f.core_set_native_video_window(c, mDisplay_->sink());
  // |saved| was read before the change, so the call is updated only on a real turn: from 0 to 90
  // it is, from 90 to 90 it is not.
  if (rotation != saved && f.core_get_current_call(c)) f.core_update_call(c, f.core_get_current_call(c), nullptr);
}

int DQCallVideo::deviceRotation() const {
  auto* c = core();
  return c ? voipFunctions().core_get_device_rotation(c) : 0;
}

// Computes the three frames without touching a view. A phone of 375 × 667 in portrait gets the
// view (0, 0, 375, 667), the display (0, -40, 375, 747) and the preview (260, 552, 105, 105); in
// landscape the view and the display are (0, 0, 667, 375). Another orientation returns frames with
// valid unset, and the caller keeps the present layout.
VideoFrames videoFramesFor(int interfaceOrientation, bool tablet, double W, double H) {
  if (interfaceOrientation != 1 && interfaceOrientation != 3 && interfaceOrientation != 4) return {};
  const double S = std::min(W, H), L = std::max(W, H);
  VideoFrames f;
  f.valid = true;
  if (interfaceOrientation != 1) {
    f.view = f.display = tablet ? ui::Rect(0, 0, W, H) : ui::Rect(0, 0, L, S);
    f.preview = tablet ? ui::Rect(150, 520, 210, 210) : ui::Rect(295, 200, 105, 105);
  } else if (tablet) {
    f.view = ui::Rect(0, 0, W, H);
    f.display = ui::Rect(0, -40, W, H + 80);
    f.preview = ui::Rect(535, 659, 140, 210);
  } else {
    f.view = ui::Rect(0, 0, S, L);
    f.display = ui::Rect(0, -40, S, L + 80);
    f.preview = ui::Rect(W - 115, H - 115, 105, 105);
  }
  return f;
}

void DQCallVideo::configureOrientation(int interfaceOrientation) {
  if (auto b = board()) {
    const auto frames = videoFramesFor(interfaceOrientation, b->usingPad(), Preference::screenWidth(),
                                       Preference::screenHeight());
    if (frames.valid && mVideoCallView_ && mDisplay_ && mPreview_) {
      mVideoCallView_->setFrame(frames.view);
      mDisplay_->setFrame(frames.display);
      mPreview_->setFrame(frames.preview);
    }
  }
  keepButtonsOnTop();
  auto* c = core();
  const auto& f = voipFunctions();
  const int saved = c ? f.core_get_device_rotation(c) : 0;
  // Stays empty for codes without a rotation, such as 0 and 2. The sinks are still handed to the
  // core, but its rotation and the call are left alone.
  std::optional<int> rotation;
  if (interfaceOrientation == 4) rotation = 90;   // landscape-left
  if (interfaceOrientation == 3) rotation = 270;  // landscape-right
  if (interfaceOrientation == 1) rotation = 0;
  if (!c) return;
  if (mDisplay_) f.core_set_native_video_window(c, mDisplay_->sink());
  if (mPreview_) f.core_set_native_preview_window(c, mPreview_->sink());
  if (!rotation) return;
  f.core_set_device_rotation(c, *rotation);
  if (*rotation != saved && f.core_get_current_call(c)) f.core_update_call(c, f.core_get_current_call(c), nullptr);
}

// ---- zoom and pan ----

void DQCallVideo::zoom(float cx, float cy, float factor) {
  if (auto* c = core()) {
    voipFunctions().call_zoom_video(c, &cx, &cy, factor);
  }
  // The core got pointers to the two numbers, so what is kept is whatever it left in them. The
  // next pan or pinch goes on from there.
  cx_ = cx;
  cy_ = cy;
}

void DQCallVideo::handlePinchGesture(double scale, bool ended) {
  if (ended) return;
  // The pinch's size does not matter, just its direction: a scale above 1 adds one fixed step, 1
  // or less takes one off. The steps add up over the changes of a pinch and are held between
  // kZoomMin and kZoomMax.
  lastScaleValue_ += scale > 1 ? kZoomIn : -kZoomOut;
  lastScaleValue_ = std::clamp(lastScaleValue_, kZoomMin, kZoomMax);
  zoom(cx_, cy_, lastScaleValue_);
}

void DQCallVideo::handleLongPressGesture() {
  zoom(1.0f, 1.0f, 1.0f);
  // Without this the next pinch would step from the old zoom and the picture would jump back to
  // it.
  lastScaleValue_ = 1.0f;
}

void DQCallVideo::touchesMoved(double x, double y) {
  if (mPreview_ && mPreview_->frame().contains(ui::Point{x, y})) {
    const ui::Rect f = mPreview_->frame();
    // Centres the preview under the finger: at (200, 300) a preview of 105 × 105 gets the origin
    // (147.5, 247.5). A finger on the preview carries it and does not pan the picture.
    mPreview_->setFrame(ui::Rect(x - f.width() / 2, y - f.height() / 2, f.width(), f.height()));
    return;
  }
  const double w = Preference::screenWidth(), h = Preference::screenHeight();
  if (w <= 0 || h <= 0) return;
  // The position as a share of the screen, with y counted from the bottom: on 375 × 667 the point
  // (75, 667) gives e = 0.2 and f = 0.
  const float e = static_cast<float>(x / w), f = static_cast<float>(1 - y / h);
  const float dx = lastE_ - e, dy = lastF_ - f;
  // The gesture has no handler for the start of a touch, so the last point may come from the touch
  // before. A step of kFingerJump or more is taken for such a new start and does not move that
  // axis, while a small step on the other axis still counts.
  if (std::fabs(dx) < kFingerJump) cx_ += dx;
  if (std::fabs(dy) < kFingerJump) cy_ += dy;
  lastE_ = e;
  lastF_ = f;
  if (std::fabs(dx) >= kFingerJump && std::fabs(dy) >= kFingerJump) return;  // a jump: only the point moves
  zoom(cx_, cy_, lastScaleValue_);
}

// ---- the pan pad ----

int32_t DQCallVideo::ptzMessageIdNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::Clock::current().now());
  std::tm local{};
  localtime_r(&now, &local);
  return ptzMessageId(local.tm_hour, local.tm_min, local.tm_sec);
}

void DQCallVideo::sendPtz(const std::string& json) { sendPtz(json, ptzMessageIdNow()); }

void DQCallVideo::sendPtz(const std::string& json, int32_t id) {
  auto b = board();
  if (!b) return;
  const int32_t peer = b->currentIdx();
  // An installed hook takes the message in place of the channel. Without a hook, a channel that is
  // not logged in drops the command, with no retry.
  if (hooks().send800) {
    hooks().send800(peer, id, json);
    return;
  }
  auto& channel = DQSocket::getTCPScoket();
  if (channel.isLogged()) channel.send800MsgIDDictionary(peer, id, json);
}

void DQCallVideo::RequestShowControlKeyBoard() {
  auto b = board();
  if (!b) return;
  const int64_t peer = b->currentIdx();
  // Two stored preferences can mark the peer as one that need not be asked; the pad then opens and
  // closes with no message. With another peer an open pad is closed, and a closed one leads to a
  // request whose answer comes in through videoPtzFrom().
  const bool trusted = (peer != 0 && Preference::readInt("IHaveAGuard") == peer) || Preference::readInt("Agree") == peer;
  if (trusted || padShown_) {
    showPad(trusted ? !padShown_ : false);
    return;
  }
  requestPending_ = true;
  sendPtz(R"({"cmd":"videoPtz","msg":"request"})");
}

void DQCallVideo::videoPtzFrom(int32_t sender, const std::string& msg) {
  auto& loop = platform::RunLoop::main();
  // Called off the main loop, it posts itself there with copies of its arguments, so
  // requestPending_ and the views are touched on one thread.
  if (!loop.isLoopThread()) {
    loop.post([weak = weak_from_this(), sender, msg] {
      if (auto self = weak.lock()) self->videoPtzFrom(sender, msg);
    });
    return;
  }
  auto b = board();
  if (!b || msg.empty() || msg == "request") return;  // a move or a request is no answer
  if (!requestPending_ || sender != b->currentIdx()) {
    ZLOGW(kVideoTag) << "pan-pad answer from " << sender << " ignored: no request of ours awaits it";
    return;
  }
  // One request takes one answer: a second "accept" finds the flag cleared and is ignored. A text
  // other than "accept" counts as a refusal.
  requestPending_ = false;
  if (msg == "accept") {
    showTheControlKeyboard();
  } else {
    canNotShowTheControlKeyboard();
  }
}

void DQCallVideo::showPad(bool shown) {
  // The state is kept even while the pad does not exist; adjustButtonsVideo() applies it when it
  // builds the pad.
  padShown_ = shown;
  if (moveButtonView_) {
    moveButtonView_->setHidden(!shown);
    if (shown && moveButtonView_->superview()) moveButtonView_->superview()->bringSubviewToFront(moveButtonView_.get());
  }
  if (controlButton_) controlButton_->setImage(ui::Image(shown ? "keyboardhidden" : "keyboard"));
}

void DQCallVideo::showTheControlKeyboard() {
  auto b = board();
  if (!b) return;
  // A single peer is remembered under this key, so an accept from another peer replaces the one
  // before.
  Preference::writeIntWithVal("Agree", b->currentIdx());
  showPad(true);
}

void DQCallVideo::canNotShowTheControlKeyboard() {
  auto b = board();
  if (!b) return;
  const std::string title = ui::localizedText("Zuna3S"), text = "对方拒绝了你的请求", button = ui::localizedText("I know");
  if (hooks().alert) {
    hooks().alert(title, text, button);
  } else if (b->isViewLoaded() && b->view()->window()) {
    b->present(XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(title, text, 1, button), true);
  }
}

void DQCallVideo::keepMoveAction(const std::string& direction) {
  // The direction depends on how the phone is held: in portrait "left" is sent as "right", and
  // "up" gives an empty string and sends nothing.
  const std::string d = ptzDirection(direction, orientationNum_);
  if (d.empty()) return;
  sendPtz(nlohmann::json{{"cmd", "videoPtz"}, {"direction", d}}.dump());
}

void DQCallVideo::stopMoveAction(const std::string& direction) {
  static const char* kArrows[] = {"up", "down", "left", "right", "stop"};
  // An unknown name is ignored. The five known ones all lead to the same stop command, even an
  // arrow that steers nothing in the present orientation.
  if (std::none_of(std::begin(kArrows), std::end(kArrows), [&](const char* a) { return direction == a; })) return;
  // Timers that have fired are dropped here so that the list does not grow with each release;
  // pending ones stay, so stop() can cancel them.
  std::erase_if(stopTimers_, [](const platform::TimerPtr& t) { return !t->isValid(); });
  // The command's id is the time of the release, not of the send.
  stopTimers_.push_back(platform::RunLoop::main().postAfter(kStopDelay, [weak = weak_from_this(), id = ptzMessageIdNow()] {
    if (auto self = weak.lock()) self->sendPtz(R"({"cmd":"videoPtz","direction":"stop02"})", id);
  }));
}

// ---- screen sharing ----

void DQCallVideo::setScreenSharing(bool on, std::shared_ptr<ui::Window> window) {
  // Sharing needs a window: on = true with a null window ends as off, and the core then gets a
  // null source below.
  switchShareScreen_ = on && window;
  shareWindow_ = switchShareScreen_ ? std::move(window) : nullptr;
  // Made once and kept across shares, because shareSource_ holds its raw address.
  if (!sharedPicture_) sharedPicture_ = std::make_shared<SharedPicture>();
  // Drawn before the core gets the source, so the first snapshot it takes already has pixels.
  if (shareWindow_) drawWindow(*shareWindow_, *sharedPicture_);
  shareSource_.snapshot = shareSnapshot;
  shareSource_.user_data = sharedPicture_.get();
  if (auto* c = core()) voipFunctions().core_set_share_window(c, shareWindow_ ? &shareSource_ : nullptr, switchShareScreen_);
}

// ---- the share choice and its pages ----

namespace {

// A page shared in place of the camera: a close button ("fileBtnAction") and a done button
// ("fileBtnDismiss") over its content.
class SharePage : public ui::ViewController {
 protected:
  void addButtons(ui::View& root) {
    const double w = root.frame().width();
    // The second string is both the button's identifier and the notification it posts. The page
    // thus needs no pointer to the screen: didBtnAction() observes the two names. On a width of
    // 375 the right button spans 287 to 367, leaving the same 8 points as on the left.
    for (auto [title, note, x] : {std::tuple{"Close", "fileBtnAction", 8.0}, std::tuple{"Done", "fileBtnDismiss", w - 88}}) {
      auto b = std::make_shared<ui::Button>(ui::Rect(x, 24, 80, 32));
      b->setTitle(ui::localizedText(title));
      b->setAccessibilityIdentifier(note);
      b->addTarget(ui::ControlEvent::TouchUpInside, [n = std::string(note)](ui::Control&) {
        platform::NotificationCenter::defaultCenter().post(n);
      });
      root.addSubview(b);
    }
  }
};

// The files of Documents, one line each, without a per-file menu.
class ShareFilePage : public SharePage {
 public:
  void viewDidLoad() override {
    auto root = view();
    addButtons(*root);
    // The buttons end at 56, so the lines start at 64 and follow every 44 points: the third one is
    // at 152.
    double y = 64;
    for (const auto& name : FilePath::FileArray()) {
      auto line = std::make_shared<ui::Label>(ui::Rect(8, y, root->frame().width() - 16, 44));
      line->setText(name);
      line->setAccessibilityIdentifier("sharedFile");
      root->addSubview(line);
      y += 44;
    }
  }
  std::string kind() const override { return "ShareFilePage"; }
};

// Judges by the ending alone, in either case: "a.PNG" is a picture, while "png" without a dot is
// not. The cast to unsigned char is needed because std::tolower is undefined for negative values.
bool isPicture(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif";
}

// The pictures of Documents in a grid: square items of (screen width - 3) / 4, 1 point apart.
class SharePhotoPage : public SharePage {
 public:
  void viewDidLoad() override {
    auto root = view();
    addButtons(*root);
    const double side = (Preference::screenWidth() - 3) / 4;
    int i = 0;
    for (const auto& name : FilePath::FileArray()) {
      if (!isPicture(name)) continue;
      // On a width of 375 the side is 93, so four items and three gaps fill the row. The picture
      // with i = 5 is in column 1 of row 1, at (94, 158). Since i counts pictures and not files,
      // skipped files leave no holes.
      auto item = std::make_shared<ui::ImageView>(ui::Rect((i % 4) * (side + 1), 64 + (i / 4) * (side + 1), side, side));
      item->setImage(ui::Image(name));
      item->setAccessibilityIdentifier("sharedPhoto");
      root->addSubview(item);
      ++i;
    }
  }
  std::string kind() const override { return "SharePhotoPage"; }
};

double topWindowLevel() {
  // Starts from the normal level, so the result is never below it, even with no windows. The share
  // window goes one level above the result.
  double top = ui::WindowLevelNormal;
  for (auto* w : ui::Application::shared().windows()) top = std::max(top, w->windowLevel());
  return top;
}

}  // namespace

void DQCallVideo::screenShareAction() {
  auto b = board();
  if (!b || !b->isViewLoaded()) return;
  auto alert = ui::AlertController::alertControllerWithTitleMessagePreferredStyle(
      ui::localizedText("ScreenShare"), std::nullopt, ui::AlertControllerStyle::Alert);
  std::weak_ptr<DQCallVideo> weak = weak_from_this();
  for (const char* key : {"File", "PhotoGallery"}) {
    const std::string title = ui::localizedText(key);
    // The localized title itself is the choice passed on; chooseBoardByAction() compares it with
    // the same localized texts.
    alert->addAction(ui::AlertAction::actionWithBlock(title, ui::AlertActionStyle::Default, [weak, title] {
      if (auto self = weak.lock()) self->didBtnAction(title);
    }));
  }
  alert->addAction(ui::AlertAction::actionWithBlock(ui::localizedText("Cancel"), ui::AlertActionStyle::Cancel, nullptr));
  b->present(alert, true);
}

// Picks the page by its localized title. An installed maker comes first, and the built-in page
// stands in when there is no maker or it returns null. An unknown title gives nullptr, on which
// didBtnAction() opens nothing.
std::shared_ptr<ui::ViewController> DQCallVideo::chooseBoardByAction(const std::string& title) {
  std::shared_ptr<ui::ViewController> page;
  if (title == ui::localizedText("File")) {
    if (const auto& maker = shareFilePageMaker()) page = maker();
    if (!page) page = std::make_shared<ShareFilePage>();
  } else if (title == ui::localizedText("PhotoGallery")) {
    if (const auto& maker = sharePhotoPageMaker()) page = maker();
    if (!page) page = std::make_shared<SharePhotoPage>();
  } else {
    return nullptr;
  }
  return std::make_shared<ui::NavigationController>(page);
}

void DQCallVideo::didBtnAction(const std::string& title) {
  auto b = board();
  if (!b) return;
  // Works as a switch: while sharing is on, the title is ignored and sharing ends. The close
  // button's observer relies on this and passes an empty title.
  const bool on = !switchShareScreen_;
  auto* c = core();
  if (!on) {
    hideShareWindow([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->setScreenSharing(false);
    });
    if (b->usingPad() && c) voipFunctions().core_set_device_rotation(c, 270);
    return;
  }
  auto root = chooseBoardByAction(title);
  if (!root) return;
  const double W = Preference::screenWidth(), H = Preference::screenHeight();
  std::shared_ptr<ui::Window> window;
  if (b->usingPad()) {
    if (c) voipFunctions().core_set_device_rotation(c, 0);
    window = std::make_shared<ui::Window>(ui::Rect(W, 0, W * 2 / 3, H));
  } else {
    window = std::make_shared<ui::Window>(ui::Rect(0, 0, W, H));
  }
  window->setRootViewController(root);
  window->setWindowLevel(topWindowLevel() + 1);
  window->makeKeyAndVisible();
  if (b->usingPad()) {
    // On the pad the window starts beyond the right edge and slides in at a width of 480/640 of
    // the height: on 1024 × 768 it becomes 576 wide at x = 448.
    const double w = H * 480 / 640;
    ui::View::animateTimed(0.3, [window, W, w, H] { window->setFrame(ui::Rect(W - w, 0, w, H)); });
  }
  // The pages' buttons: close flips sharing off, done dismisses the window.
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<DQCallVideo> weak = weak_from_this();
  // The work is posted because closing resets this very observer through hideShareWindow(); that
  // way it does not happen inside its own callback. The flag is tested again when the posted work
  // runs, since sharing may have ended in between.
  fileActionObserver_ = platform::ScopedObserver(center, center.addObserver("fileBtnAction", [weak](const platform::Notification&) {
    platform::RunLoop::main().post([weak] {
      if (auto self = weak.lock(); self && self->switchShareScreen_) self->didBtnAction({});
    });
  }));
  fileDismissObserver_ = platform::ScopedObserver(center, center.addObserver("fileBtnDismiss", [weak](const platform::Notification&) {
    platform::RunLoop::main().post([weak] {
      if (auto self = weak.lock()) self->dissmissShareWindow();
    });
  }));
  // Comes after the page is set and the window is visible, because it draws the window's picture
  // at once.
  setScreenSharing(true, window);
}

// Stops listening to the page's buttons and slides the window out to the right edge. |done| runs
// at once without a window, otherwise when the slide has finished. The callbacks hold the window
// themselves, so it lasts until then.
void DQCallVideo::hideShareWindow(std::function<void()> done) {
  fileActionObserver_.reset();
  fileDismissObserver_.reset();
  auto window = shareWindow_;
  switchShareScreen_ = false;
  if (!window) {
    done();
    return;
  }
  const auto f = window->frame();
  const double W = Preference::screenWidth();
  ui::View::animateTimed(
      0.3, [window, f, W] { window->setFrame(ui::Rect(W, f.y(), 0, f.height())); },
      [window, done = std::move(done)](bool) {
        window->setHidden(true);
        done();
      });
}

void DQCallVideo::dissmissShareWindow() {
  if (!shareWindow_) return;
  hideShareWindow([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->setScreenSharing(false);
  });
}

// ---- the video room ----

bool DQCallVideo::videoRoomToggle() {
  auto b = board();
  if (!b) return false;
  bool on = false;
  if (DQCallingBoard::videoRoomActive()) {
    videoConferenceHangup();
  } else {
    on = openVideoRoom(Preference::readBool("conferenceBroadcast"));
  }
  if (auto* speaker = b->speakerToggle()) {
    speaker->setChecked(on);
    // The toggle shows what really happened: if no room could be opened, |on| is false and the
    // speaker's handler runs with it off.
    b->onToggleFrom(on, *speaker);
  }
  return on;
}

bool DQCallVideo::openVideoRoom(bool broadcast) {
  if (!hooks().openVideoRoom) {
    ZLOGW(kVideoTag) << "no video rooms in this program";
    return false;
  }
  // Set before the hook runs, so code called from it already sees a room, and openComputerRoom()
  // would not open a second one.
  DQCallingBoard::setVideoRoomActive(true);
  char room[16];
  std::snprintf(room, sizeof room, "%d", static_cast<int>(Preference::readInt("ChatroomHost")));
  videoConfController_ = hooks().openVideoRoom(broadcast, room, weak_from_this());
  if (videoConfController_) videoConfController_->setDismiss(false);
  return true;
}

void DQCallVideo::openComputerRoom() {
  if (DQCallingBoard::videoRoomActive() || !board()) return;
  openVideoRoom(false);
}

void DQCallVideo::videoCallView(std::shared_ptr<ui::View> view) {
  auto b = board();
  if (!b || !b->isViewLoaded() || !view) return;
  // A new view takes the place of the one before, so the board holds one room picture at a time.
  if (videoConferenceView_) videoConferenceView_->removeFromSuperview();
  videoConferenceView_ = std::move(view);
  const double w = b->usingPad() ? Preference::screenWidth() : b->width();
  const double h = b->usingPad() ? Preference::screenHeight() : b->height();
  videoConferenceView_->setFrame(ui::Rect(0, 0, w, h));
  videoConferenceView_->setBackgroundColor(ui::Color::black());
  b->view()->addSubview(videoConferenceView_);
  // The room's view was just added on top and covers the board, so the button row has to be raised
  // again, and the controls below it likewise.
  if (auto* row = b->buttonRow()) b->view()->bringSubviewToFront(row);
  // The pan pad and the buttons at the top stay over the room's pictures.
  for (ui::View* v : {static_cast<ui::View*>(screenShareBtn_.get()), static_cast<ui::View*>(controlButton_.get()),
                      static_cast<ui::View*>(moveButtonView_.get())}) {
    if (v && v->superview() == b->view().get()) b->view()->bringSubviewToFront(v);
  }
}

void DQCallVideo::videoConferenceHangup() {
  if (videoConferenceView_) videoConferenceView_->removeFromSuperview();
  videoConferenceView_.reset();
  DQCallingBoard::setVideoRoomActive(false);
  // Moved into a local first, so if the controller's own calls lead back here, the member is
  // already empty and it is not hung up twice.
  if (auto controller = std::move(videoConfController_)) {
    controller->hangup();
    controller->setDismiss(true);
    controller->dismissBoardVariables();
  }
}

// ---- keypad and audio ----

void DQCallVideo::createKeyPad() {
  auto b = board();
  if (!b || !b->isViewLoaded()) return;
  // An earlier pad is taken away first, so two calls do not leave two pads on the board.
  removeKeyPad();
  const double W = Preference::screenWidth();
  pad_ = std::make_shared<ui::View>(ui::Rect((W - 280) / 2, b->usingPad() ? 220 : 120, 280, 250));
  pad_->setBackgroundColor(ui::Color::rgb(0, 0, 0, 0.9));
  pad_->setBorderWidth(2);
  pad_->setBorderColor(ui::Color::rgb(1, 1, 1, 0.7));
  pad_->setCornerRadius(11);
  pad_->setAccessibilityIdentifier("keypad");
  static constexpr const char kKeys[] = "123456789*0#";
  static constexpr int kImages[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 11};
  std::weak_ptr<DQCallVideo> weak = weak_from_this();
  for (int i = 0; i < 12; ++i) {
    // Three keys to a row: '0' at i = 10 sits at (95, 185), and the last key ends at 275 × 245
    // inside the 280 × 250 pad. The two arrays run in parallel, so '*' takes image 10 and '#'
    // image 11.
    auto key = std::make_shared<ui::Button>(ui::Rect((i % 3) * 90 + 5, (i / 3) * 60 + 5, 90, 60));
    key->setImage(ui::Image("k_" + std::to_string(kImages[i]) + ".png"));
    key->setImage(ui::Image("k_back.png"), ui::ControlStateHighlighted);
    key->setBackgroundColor(ui::Color::rgb(1, 1, 1, 0.1));
    // The tag carries the character itself, so the twelve keys share one handler.
    key->setTag(kKeys[i]);
    key->setAccessibilityIdentifier(std::string("key") + kKeys[i]);
    key->addTarget(ui::ControlEvent::TouchDown, [weak](ui::Control& c) {
      if (auto self = weak.lock()) self->onTouchDownDTMF(static_cast<char>(c.tag()));
    });
    // Both ways of lifting the finger are needed: with the inside one alone, a tone would go on
    // after the finger slid off the key.
    for (auto ev : {ui::ControlEvent::TouchUpInside, ui::ControlEvent::TouchUpOutside}) {
      key->addTarget(ev, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->onTouchUpDTMF();
      });
    }
    pad_->addSubview(key);
  }
  b->view()->addSubview(pad_);
}

void DQCallVideo::removeKeyPad() {
  if (pad_) pad_->removeFromSuperview();
  pad_.reset();
}

// The digit goes to the peer and is also played here. The local tone is ended by onTouchUpDTMF()
// when the key is let go.
void DQCallVideo::onTouchDownDTMF(char digit) {
  auto* c = core();
  if (!c) return;
  voipFunctions().core_send_dtmf(c, digit);
  voipFunctions().core_play_dtmf(c, digit, -1);
}

void DQCallVideo::onTouchUpDTMF() {
  if (auto* c = core()) voipFunctions().core_stop_dtmf(c);
}

void DQCallVideo::switchingSpeaker(bool on) {
  if (auto* c = core()) voipFunctions().core_set_speaker_on(c, on);
}

void DQCallVideo::audioMute(bool muted) {
  if (auto* c = core()) voipFunctions().core_mute_mic(c, muted);
}

// ---- the overlay ----

std::string DQCallVideo::debugProcedure() {
  auto* c = core();
  if (!c || !DQCallingBoard::viewLoaded()) return {};
  const auto& f = voipFunctions();
  const uint32_t flags = static_cast<uint32_t>(f.core_get_debug_flags(c));
  tovoCall* call = f.core_get_current_call(c);
  // Width and height share one number, the width in the low 32 bits: 640 × 480 comes as 480 · 2^32
  // + 640. Without a call it is 0 and the overlay shows 0x0.
  const uint64_t size = call ? f.call_get_video_size(call) : 0;
  CallDebugStats st{};
  f.core_get_debug_stats(&st, c);
  // These are running totals, and the overlay shows their growth since the call before: 300 and
  // then 315 shows 15. The figure is a rate per second only if this method is called once a
  // second.
  const int frames = st.slot[21], displays = st.slot[22];
  const std::string text =
      callDebugOverlayText(flags, f.core_is_p2p(c), static_cast<int>(size & 0xffffffffu), static_cast<int>(size >> 32),
                           st.slot[20], frames - prevFrames_, displays - prevDisplays_, st.slot[10], st.slot[11]);
  prevFrames_ = frames;
  prevDisplays_ = displays;
  return text;
}
