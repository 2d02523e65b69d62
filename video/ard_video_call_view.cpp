/*
 * Shows the room's video tracks and arranges them, with buttons and a status text, on the call
 * screen. A renderer on each track hands frames to its video view, which keeps the newest one
 * under a mutex; a changed picture size is posted to the run loop, reaches the call view as its
 * delegate, is stored per index and triggers a new layout. Index 0 is the local picture and 1
 * upwards are remote ones. The layout follows a process-wide count of other members, set through
 * setUserCount. Screen sharing opens a separate window, and while it is up the standard layout is
 * frozen.
 */
#include "video/ard_video_call_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>

#include "kwvoip/media/ms_camera.h"
#include "kwvoip/media/ms_display.h"
#include "platform/device.h"
#include "platform/log.h"
#include "store/preference.h"
#include "ui/alert_controller.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/text_metrics.h"

namespace {

constexpr const char* kTag = "videoview";

// ---- the video view's pictures ----

std::string numberText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

// What the renderers on the tracks share with the view: the newest picture and its counters, and
// which tracks are still shown.
struct RTCEAGLVideoView::Shared {
  // Guards the picture, counters, mirror flag and track map, which renderers and the view's own
  // methods both touch. It is not recursive, so code holding it must not call another method that
  // locks it.
  std::mutex mu;
  int shown = 0;
  // Stays at -1 until a picture has been taken; visibleText prints a negative stamp as "none".
  int stamp = -1;
  RTCVideoFrame picture;    // the newest picture; empty after an empty frame
  bool mirrored = false;
  ui::Size reported;        // the size last reported to the delegate
  // The track pointer serves purely as an identity key and is not dereferenced. Each flag is
  // shared with the renderer put on that track, so clearing it silences that one renderer.
  std::map<const RTCVideoTrack*, std::shared_ptr<bool>> tracks;  // shown tracks and their live flags
  std::weak_ptr<ui::View> view;
  platform::RunLoop* loop = nullptr;
};

RTCEAGLVideoView::RTCEAGLVideoView(ui::Rect frame, platform::RunLoop& loop)
    : ui::View(frame), loop_(loop), shared_(std::make_shared<Shared>()) {
  shared_->loop = &loop_;
  setBackgroundColor(ui::Color::black());
}

// Clearing the flags stops renderers that still hold them, since the tracks may outlive this view
// and keep calling.
RTCEAGLVideoView::~RTCEAGLVideoView() {
  std::lock_guard lock(shared_->mu);
  for (auto& [track, live] : shared_->tracks) *live = false;
  shared_->tracks.clear();
}

void RTCEAGLVideoView::addToTrack(const std::shared_ptr<RTCVideoTrack>& track) {
  if (!track) return;
  auto live = std::make_shared<bool>(true);
  {
    std::lock_guard lock(shared_->mu);
    // Taken here rather than in the constructor, because weak_from_this gives an empty pointer
    // until a shared_ptr owns the view. Without an owner, frames would find no view to go to.
    shared_->view = weak_from_this();
    // A track already shown keeps its single renderer; a second one would draw and count each
    // frame twice.
    if (shared_->tracks.count(track.get())) return;
    shared_->tracks[track.get()] = live;
  }
  std::weak_ptr<Shared> weakShared = shared_;
  // The renderer holds only weak references to the view and its state, so a track does not keep
  // the view alive. The lock is released before renderFrame, which takes the same mutex, and the
  // strong pointer from the cast keeps the view alive for the length of the call.
  track->addRenderer([weakShared, live](const RTCVideoFrame& frame) {
    auto shared = weakShared.lock();
    if (!shared) return;
    {
      std::lock_guard lock(shared->mu);
      if (!*live) return;
    }
    // Pictures of a track no longer shown are dropped; the view itself stays out of it.
    if (auto view = std::dynamic_pointer_cast<RTCEAGLVideoView>(shared->view.lock())) view->renderFrame(frame);
  });
}

// The renderer is silenced, not taken off the track. Adding the same track again creates a fresh
// flag, so the old renderer stays silent while the new one draws.
void RTCEAGLVideoView::removeFromTrack(const std::shared_ptr<RTCVideoTrack>& track) {
  if (!track) return;
  std::lock_guard lock(shared_->mu);
  auto it = shared_->tracks.find(track.get());
  if (it == shared_->tracks.end()) return;
  *it->second = false;
  shared_->tracks.erase(it);
}

bool RTCEAGLVideoView::isRenderingTrack(const RTCVideoTrack* track) const {
  std::lock_guard lock(shared_->mu);
  return shared_->tracks.count(track) > 0;
}

void RTCEAGLVideoView::renderFrame(const RTCVideoFrame& frame) {
  const size_t w = static_cast<size_t>(std::max(frame.width, 0)), h = static_cast<size_t>(std::max(frame.height, 0));
  // An I420 picture is a full-size luma plane plus two chroma planes of half size, rounded up: 5x3
  // needs 15 + 2 * (3 * 2) = 27 bytes. Shorter buffers are dropped, so reading the stamp and
  // converting in snapshot stay within the data.
  const size_t need = w * h + 2 * (((w + 1) / 2) * ((h + 1) / 2));
  if (w == 0 || h == 0 || frame.i420.size() < need) return;
  const int stamp = ms_camera_read_stamp(frame.i420.data(), frame.width, frame.width, frame.height);
  const ui::Size size{static_cast<double>(frame.width), static_cast<double>(frame.height)};
  bool report = false;
  {
    std::lock_guard lock(shared_->mu);
    shared_->picture = frame;
    shared_->stamp = stamp;
    ++shared_->shown;
    // Only a change of size is reported, not every frame, since each report makes the call view
    // lay itself out again.
    report = shared_->reported != size;
    shared_->reported = size;
  }
  if (!report) return;
  std::weak_ptr<ui::View> weak = weak_from_this();
  // The delegate is called from the run loop rather than from the rendering thread, and after the
  // lock is gone. It is looked up when the task runs, so a view that has died or lost its delegate
  // in the meantime is skipped.
  loop_.post([weak, size] {
    auto view = std::dynamic_pointer_cast<RTCEAGLVideoView>(weak.lock());
    if (view && view->delegate_) view->delegate_->videoViewDidChangeVideoSize(*view, size);
  });
}

// Forgetting the reported size as well makes the next real frame report again, even when its size
// is the same as before. The shown count and the last stamp are kept, and the delegate is not
// told.
void RTCEAGLVideoView::renderEmptyFrame() {
  std::lock_guard lock(shared_->mu);
  shared_->picture = {};
  shared_->reported = {};
}

int RTCEAGLVideoView::picturesShown() const {
  std::lock_guard lock(shared_->mu);
  return shared_->shown;
}

int RTCEAGLVideoView::lastStamp() const {
  std::lock_guard lock(shared_->mu);
  return shared_->stamp;
}

ui::Size RTCEAGLVideoView::pictureSize() const {
  std::lock_guard lock(shared_->mu);
  return {static_cast<double>(shared_->picture.width), static_cast<double>(shared_->picture.height)};
}

void RTCEAGLVideoView::setMirrored(bool mirrored) {
  std::lock_guard lock(shared_->mu);
  shared_->mirrored = mirrored;
}

bool RTCEAGLVideoView::mirrored() const {
  std::lock_guard lock(shared_->mu);
  return shared_->mirrored;
}

ui::Picture RTCEAGLVideoView::snapshot() const {
  RTCVideoFrame f;
  bool mirrored = false;
  {
    std::lock_guard lock(shared_->mu);
    // The frame is copied under the lock and converted outside it, so the slow conversion does not
    // hold up renderers.
    f = shared_->picture;
    mirrored = shared_->mirrored;
  }
  if (f.width <= 0 || f.height <= 0 || f.i420.empty()) return {};
  const int w = f.width, h = f.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  uint8_t* y = f.i420.data();
  // The planes lie back to back: luma, then the two chroma planes at half width and height,
  // rounded up. This must agree with the size check in renderFrame.
  uint8_t* u = y + static_cast<size_t>(w) * static_cast<size_t>(h);
  uint8_t* v = u + static_cast<size_t>(cw) * static_cast<size_t>(ch);
  YuvPicture pic{w, h, {y, u, v, nullptr}, {w, cw, cw, 0}};
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  ms_display_yuv_to_rgba(&pic, rgba.data(), w * 4);
  return ui::Picture::fromRgba(w, h, [&](int x, int yy) {
    // Mirroring happens only while reading out: in a picture 4 wide, x = 0 takes column 3. The
    // stored frame stays unmirrored.
    const size_t column = static_cast<size_t>(mirrored ? w - 1 - x : x);
    const uint8_t* p = rgba.data() + (static_cast<size_t>(yy) * static_cast<size_t>(w) + column) * 4;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | 0xffu;
  });
}

std::string RTCEAGLVideoView::visibleText() const {
  int shown = 0, stamp = -1;
  ui::Size size;
  {
    std::lock_guard lock(shared_->mu);
    shown = shared_->shown;
    stamp = shared_->stamp;
    size = {static_cast<double>(shared_->picture.width), static_cast<double>(shared_->picture.height)};
  }
  std::string stampText = "none";
  // One bit of the stamp tells back camera from front; the low 15 bits are the number that is
  // printed.
  if (stamp >= 0) stampText = std::string(stamp & MS_CAMERA_STAMP_BACK ? "back " : "front ") + std::to_string(stamp & 0x7fff);
  const ui::Rect f = frame();
  return "frame " + numberText(f.x()) + "," + numberText(f.y()) + "," + numberText(f.width()) + "," +
         numberText(f.height()) + ", " + numberText(size.width) + "x" + numberText(size.height) + ", " +
         std::to_string(shown) + " shown, stamp " + stampText;
}

// ---- the call view ----

namespace {

// A single count for the whole process, not one per view: a new call view starts with the value
// the previous one left until setUserCount runs.
int& otherMembersValue() {
  static int n = 0;
  return n;
}

ARDVideoCallView::SharePageMaker& filePageMaker() {
  static ARDVideoCallView::SharePageMaker maker;
  return maker;
}

ARDVideoCallView::SharePageMaker& photoPageMaker() {
  static ARDVideoCallView::SharePageMaker maker;
  return maker;
}

// The largest rectangle of |aspect|'s ratio centred inside |slot| (the slot itself for a size
// without a ratio).
ui::Rect aspectFit(ui::Size aspect, ui::Rect slot) {
  // Written as a negated comparison so that NaN falls back to the slot too. Otherwise the smaller
  // scale wins: 640x480 in a 360x320 slot scales by 0.5625 to 360x270 and is moved down by 25.
  if (!(aspect.width > 0) || !(aspect.height > 0)) return slot;
  const double scale = std::min(slot.width() / aspect.width, slot.height() / aspect.height);
  const double w = aspect.width * scale, h = aspect.height * scale;
  return ui::Rect(slot.x() + (slot.width() - w) / 2, slot.y() + (slot.height() - h) / 2, w, h);
}

double screenW() { return ui::Screen::main().bounds().width(); }
double screenH() { return ui::Screen::main().bounds().height(); }

const char* videoViewName(int index) {
  static const char* names[] = {"localVideoView",   "remoteVideoView",  "remoteVideoView2",
                                "remoteVideoView3", "remoteVideoView4", "remoteVideoView5",
                                "remoteVideoView6", "remoteVideoView7", "remoteVideoView8"};
  return index >= 0 && index <= 8 ? names[index] : "";
}

// A page of the share window when the program sets none: its title, and a close button posting
// "webrtcSreenPopFileDismiss" as the pickers do when the user leaves them.
class PlainSharePage : public ui::ViewController {
 public:
  explicit PlainSharePage(std::string title) { setTitle(std::move(title)); }
  void viewDidLoad() override {
    ui::ViewController::viewDidLoad();
    auto close = std::make_shared<ui::Button>(ui::Rect(8, 24, 80, 32));
    close->setTitle(ui::localizedText("Cancel"));
    close->setAccessibilityIdentifier("shareClose");
    // The page does not close its own window; the observers set in observeSharing react to this
    // notification and end the sharing.
    close->addTarget(ui::ControlEvent::TouchUpInside, [](ui::Control&) {
      platform::NotificationCenter::defaultCenter().post("webrtcSreenPopFileDismiss");
    });
    view()->addSubview(close);
  }
  std::string kind() const override { return "SharePage"; }
};

}  // namespace

int ARDVideoCallView::otherMembers() { return otherMembersValue(); }
void ARDVideoCallView::resetForTesting() {
  otherMembersValue() = 0;
  filePageMaker() = nullptr;
  photoPageMaker() = nullptr;
}
void ARDVideoCallView::setShareFilePageMaker(SharePageMaker maker) { filePageMaker() = std::move(maker); }
void ARDVideoCallView::setSharePhotoPageMaker(SharePageMaker maker) { photoPageMaker() = std::move(maker); }

ARDVideoCallView::ARDVideoCallView(Token, ui::Rect frame, bool disableButtons, bool broadcast)
    : ui::View(frame), disableButtons_(disableButtons), isBroadcast_(broadcast) {}

// The video views hold a plain pointer to this object as their delegate and may outlive it if
// someone else still owns them, so it is cleared here.
ARDVideoCallView::~ARDVideoCallView() {
  for (auto& v : videoViews_)
    if (v) v->setDelegate(nullptr);
}

// Setup runs after construction because it calls shared_from_this, which throws until a shared_ptr
// owns the object.
std::shared_ptr<ARDVideoCallView> ARDVideoCallView::create(ui::Rect frame, bool disableButtons) {
  auto view = std::make_shared<ARDVideoCallView>(Token{}, frame, disableButtons, false);
  view->setupFrame();
  view->observeSharing();
  return view;
}

std::shared_ptr<ARDVideoCallView> ARDVideoCallView::createBroadcast(ui::Rect frame, bool disableButtons) {
  auto view = std::make_shared<ARDVideoCallView>(Token{}, frame, disableButtons, true);
  view->setupBroadcastFrame();
  return view;
}

void ARDVideoCallView::setupFrame() {
  std::weak_ptr<ARDVideoCallView> weak = std::static_pointer_cast<ARDVideoCallView>(shared_from_this());
  for (int i = 0; i <= kRemoteCount; ++i) {
    auto v = std::make_shared<RTCEAGLVideoView>();
    v->setTag(kLocalTag + i);
    v->setAccessibilityIdentifier(videoViewName(i));
    // Handlers capture a weak pointer: a strong one would form a cycle from this view through its
    // subview and recogniser back to itself. The index is captured by value, so each picture
    // passes its own to changeframe.
    v->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak, i](ui::GestureRecognizer& g) {
      if (auto self = weak.lock(); self && g.state() == ui::GestureState::Ended) self->changeframe(i);
    }));
    v->addGestureRecognizer(std::make_shared<ui::PinchGestureRecognizer>([weak](ui::GestureRecognizer& g) {
      auto self = weak.lock();
      auto* video = dynamic_cast<RTCEAGLVideoView*>(g.view());
      if (self && video) self->handlePinchGesture(*video, g.state(), static_cast<ui::PinchGestureRecognizer&>(g).scale());
    }));
    v->setDelegate(this);
    addSubview(v);
    videoViews_[static_cast<size_t>(i)] = v;
  }
  addButtons();
  photoButton_ = std::make_shared<ui::Button>(platform::Device::isTablet() ? ui::Rect(64, 10, 48, 48)
                                                                           : ui::Rect(10, 10, 48, 48));
  photoButton_->setImage(ui::Image("ScreenShare"));
  photoButton_->setBorderWidth(0.5);
  photoButton_->setBorderColor(ui::Color::white(0.3));
  photoButton_->setCornerRadius(6);
  photoButton_->setBackgroundColor(ui::Color::white(0.1));
  photoButton_->setAccessibilityIdentifier("photoButton");
  photoButton_->addTarget(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
    if (auto self = weak.lock()) self->screenShareAction();
  });
  addSubview(photoButton_);
  addStatusLabel();
}

// Only index 1 is filled here. The other entries stay null, which is why code going through the
// views checks each pointer. There are no tap or pinch recognisers and no sharing observers in
// this form.
void ARDVideoCallView::setupBroadcastFrame() {
  auto v = std::make_shared<RTCEAGLVideoView>();
  v->setTag(kBroadcastRemoteTag);
  v->setAccessibilityIdentifier(videoViewName(1));
  v->setDelegate(this);
  addSubview(v);
  videoViews_[1] = v;
  addButtons();
  if (!disableButtons_) {
    beaconButton_ = std::make_shared<ui::Button>();
    beaconButton_->setAccessibilityIdentifier("beaconButton");
    addSubview(beaconButton_);
  }
  addStatusLabel();
}

void ARDVideoCallView::addStatusLabel() {
  statusLabel_ = std::make_shared<ui::Label>();
  statusLabel_->setFont(ui::Font{"Roboto", 16, false});
  statusLabel_->setTextColor(ui::Color::white());
  statusLabel_->setAccessibilityIdentifier("statusLabel");
  addSubview(statusLabel_);
}

void ARDVideoCallView::addButtons() {
  // With buttons disabled the members stay null, and the layout methods skip them.
  if (disableButtons_) return;
  std::weak_ptr<ARDVideoCallView> weak = std::static_pointer_cast<ARDVideoCallView>(shared_from_this());
  // Builds one round button. The click handler takes its own copies of the weak pointer and the
  // action, since it outlives this function's locals.
  auto round = [&](ui::Color color, const char* image, const char* id, void (ARDVideoCallView::*action)()) {
    auto b = std::make_shared<ui::Button>();
    b->setBackgroundColor(color);
    b->setCornerRadius(24);
    b->setImage(ui::Image(image));
    b->setAccessibilityIdentifier(id);
    b->addTarget(ui::ControlEvent::TouchUpInside, [weak, action](ui::Control&) {
      if (auto self = weak.lock()) (self.get()->*action)();
    });
    addSubview(b);
    return b;
  };
  cameraSwitchButton_ = round(ui::Color::white(), "ic_switch_video_black_24dp.png", "cameraSwitchButton",
                              &ARDVideoCallView::onCameraSwitch);
  hangupButton_ = round(ui::Color::redColor(), "ic_call_end_black_24dp.png", "hangupButton", &ARDVideoCallView::onHangup);
  // The black icon drawn in white.
  hangupButton_->setTintColor(ui::Color::white());
}

void ARDVideoCallView::observeSharing() {
  // Dropping the old registrations first keeps a repeated call from observing the same names
  // twice.
  observers_.clear();
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<ARDVideoCallView> weak = std::static_pointer_cast<ARDVideoCallView>(shared_from_this());
  for (const char* name : {"webrtcSreenShare", "webrtcSreenPopFileDismiss"}) {
    observers_.emplace_back(center, center.addObserver(name, [weak](const platform::Notification&) {
      // The flag check makes a repeated or late notification harmless: endSharing clears it at
      // once, so the window is not closed twice.
      if (auto self = weak.lock(); self && self->isSharingScreen_) self->endSharing();
    }));
  }
}

RTCEAGLVideoView* ARDVideoCallView::localVideoView() const { return getVideoView(0); }

RTCEAGLVideoView* ARDVideoCallView::remoteVideoViewAt(int k) const { return k >= 1 ? getVideoView(k) : nullptr; }

// Returns null for an index out of range and also for a picture that this form lacks or that
// releaseAllVariables dropped.
RTCEAGLVideoView* ARDVideoCallView::getVideoView(int index) const {
  if (index < 0 || index > kRemoteCount) return nullptr;
  return videoViews_[static_cast<size_t>(index)].get();
}

ui::Size ARDVideoCallView::storedVideoSize(int index) const {
  if (index < 0 || index > kRemoteCount) return {};
  return sizes_[static_cast<size_t>(index)];
}

// The size used where a tile is wanted even before the first picture: if either side is below the
// minimum, a 3:4 portrait of 144x192 stands in. storedVideoSize gives the raw value, which may be
// zero.
ui::Size ARDVideoCallView::getVideoSize(int index) const {
  ui::Size s = storedVideoSize(index);
  if (s.width < kMinKnownSide || s.height < kMinKnownSide) return {144, 192};
  return s;
}

void ARDVideoCallView::setUserCount(int count) {
  // |count| includes this member, so 3 people in the room give 2 others. A count of 0 gives -1,
  // which changeframe ignores.
  otherMembersValue() = count - 1;
  ZLOGI(kTag) << "USERCOUNT = " << otherMembersValue();
  if (isBroadcast_) changeBroadcastFrame();
  else changeAllframe();
}

// The delegate is cleared before each view is let go, because a size report may still be waiting
// on the run loop. Afterwards getVideoView returns null for all indexes, and the layout methods
// cope with that.
void ARDVideoCallView::releaseAllVariables() {
  for (auto& v : videoViews_) {
    if (!v) continue;
    v->setDelegate(nullptr);
    v->removeFromSuperview();
    v.reset();
  }
  if (statusLabel_) statusLabel_->removeFromSuperview();
  statusLabel_.reset();
  delegate_ = nullptr;
}

void ARDVideoCallView::videoViewDidChangeVideoSize(RTCEAGLVideoView& videoView, ui::Size size) {
  int index = -1;
  for (int i = 0; i <= kRemoteCount; ++i)
    if (videoViews_[static_cast<size_t>(i)].get() == &videoView) index = i;
  if (index < 0) return;
  sizes_[static_cast<size_t>(index)] = size;
  // During sharing changeAllframe returns before it touches visibility, so this line then decides
  // alone whether the picture shows. Index 1 is left as it is.
  if (!isBroadcast_ && index != 1) videoView.setHidden(size.width == 0 && size.height == 0);
  if (isBroadcast_) changeBroadcastFrame();
  else changeAllframe();
}

// Centres the label using the measured size of its current text, so it has to run again after the
// text changes; both layout methods end with it.
void ARDVideoCallView::placeStatusLabel() {
  if (!statusLabel_) return;
  const ui::Size s = ui::TextMetrics::sizeOfText(statusLabel_->text(), statusLabel_->font().pointSize, {}, 1);
  const ui::Rect b = bounds();
  statusLabel_->setFrame(ui::Rect(b.midX() - s.width / 2, b.midY() - s.height / 2, s.width, s.height));
}

void ARDVideoCallView::changeAllframe() {
  if (isSharingScreen_) return;
  const int n = otherMembersValue();
  ZLOGI(kTag) << "changeAllFrame has this many views " << n;
  // Everything is hidden first and the branches below show what belongs, so views of members who
  // have left do not linger.
  for (auto& v : videoViews_)
    if (v) v->setHidden(true);
  const double W = screenW(), H = screenH();
  const bool tablet = platform::Device::isTablet();
  if (n >= 4) {
    // A 3x3 grid with gaps of 10. On a 380x620 screen a tile is 120x200, so index 4 (column 1, row
    // 1) starts at 130, 210. Nine tiles are the limit, and a picture of unknown size still gets
    // one through getVideoSize.
    const double cw = (W - 20) / 3, ch = (H - 20) / 3;
    for (int i = 0; i <= n && i <= kRemoteCount; ++i) {
      auto* v = getVideoView(i);
      if (!v) continue;
      const ui::Rect slot((i % 3) * (cw + 10), (i / 3) * (ch + 10), cw, ch);
      v->setFrame(aspectFit(getVideoSize(i), slot));
      v->setHidden(false);
    }
  } else {
    // Each picture in its slot, shown when its size is known; a slot of none keeps the view hidden.
    auto place = [&](int index, std::optional<ui::Rect> slot) {
      auto* v = getVideoView(index);
      if (!v || !slot) return false;
      const ui::Size s = storedVideoSize(index);
      const bool shown = s.width != 0 && s.height > 0;
      v->setHidden(!shown);
      v->setFrame(aspectFit(s, *slot));
      return shown;
    };
    // An empty optional leaves its view hidden with its old frame, whereas a zero rectangle
    // shrinks the frame to nothing.
    const ui::Rect zero;
    std::optional<ui::Rect> r1, r2, r3;
    switch (n) {
      case 0:
      case 1:
        r1 = tablet ? ui::Rect(W / 2, 0, W / 2, H) : ui::Rect(0, H / 2, W, H / 2);
        if (n == 0) r2 = zero;
        break;
      case 2:
        r1 = tablet ? ui::Rect(W / 2, 0, W / 2, H / 2) : ui::Rect(0, H / 3, W, H / 3);
        r2 = tablet ? ui::Rect(W / 4, H / 2, W / 2, H / 2) : ui::Rect(0, 0, W, H / 3);
        break;
      case 3:
        r1 = ui::Rect(W / 2, 0, W / 2, H / 2);
        r2 = ui::Rect(0, H / 2, W / 2, H / 2);
        r3 = ui::Rect(W / 2, H / 2, W / 2, H / 2);
        break;
      default:
        r1 = r2 = r3 = zero;
        break;
    }
    // The first remote goes before the local picture, since the phone layout for two others reads
    // its final frame below.
    const bool firstShown = place(1, r1);
    place(2, r2);
    place(3, r3);
    ui::Rect local(0, 0, 120, 120);
    switch (n) {
      case 0: local = ui::Rect(0, 0, W, H); break;
      case 1: local = tablet ? ui::Rect(0, 0, W / 2, H) : ui::Rect(0, 0, W, H / 2); break;
      case 2:
        // On a phone the local picture starts at the bottom of the first remote's fitted frame,
        // not of its slot. With a 360x660 screen the slot ends at 440, but a 1280x720 picture in
        // it is 360x202.5 and ends at 431.25. With no known size the frame is the slot itself, so
        // the local picture starts at 440.
        local = tablet ? ui::Rect(0, 0, W / 2, H / 2)
                       : ui::Rect(0, getVideoView(1) ? getVideoView(1)->frame().maxY() : 0, W, H / 3);
        break;
      case 3: local = ui::Rect(0, 0, W / 2, H / 2); break;
      default: break;
    }
    place(0, local);
    // Keeps the local picture from being covered when the two overlap.
    if (firstShown && getVideoView(0)) bringSubviewToFront(getVideoView(0));
  }
  if (photoButton_) bringSubviewToFront(photoButton_.get());
  placeStatusLabel();
}

void ARDVideoCallView::changeBroadcastFrame() {
  ZLOGI(kTag) << "changeBroadcastFrame";
  ZLOGI(kTag) << "layoutSubviews has this many views " << otherMembersValue();
  if (auto* v = getVideoView(1)) {
    const ui::Size s = sizes_[1];
    if (s.width > 0 && s.height > 0) {
      v->setFrame(aspectFit(s, ui::Rect(0, 0, screenW(), screenH())));
      v->setHidden(false);
    } else {
      v->setHidden(true);
    }
  }
  if (!disableButtons_) {
    const ui::Rect b = bounds();
    // Buttons run from the bottom left, 48 wide with 16 between them: in bounds of 400x700 they
    // sit at y = 636 and x = 16, 80 and 144. A missing button is skipped without leaving a gap.
    ui::Rect f(b.minX() + 16, b.maxY() - 16 - 48, 48, 48);
    for (auto* button : {hangupButton_.get(), cameraSwitchButton_.get(), beaconButton_.get()}) {
      if (!button) continue;
      button->setFrame(f);
      f = ui::Rect(f.maxX() + 16, f.y(), 48, 48);
    }
  }
  placeStatusLabel();
}

// Gives picture |k| the large area and lines the others up as small tiles. Only frames change, not
// visibility, and the arrangement lasts until changeAllframe next runs, through a double tap, a
// new size or a new member count.
void ARDVideoCallView::changeframe(int k) {
  const int n = otherMembersValue();
  if (n < 0) return;
  const double Ws = Preference::screenWidth(), Hs = Preference::screenHeight();
  const bool tablet = platform::Device::isTablet();
  std::weak_ptr<ARDVideoCallView> weak = std::static_pointer_cast<ARDVideoCallView>(shared_from_this());
  // Counts the small tiles only, so leaving out the enlarged picture does not leave a hole in the
  // row.
  int d = 0;
  for (int i = 0; i <= n; ++i) {
    auto* v = getVideoView(i);
    if (!v) continue;
    ui::Rect slot;
    if (i == k) {
      // One double-tap recogniser per picture is enough to restore the arrangement.
      bool hasTwoTaps = false;
      // The recognisers stay on the view after the arrangement is restored, so without this search
      // each enlargement would add another one and a double tap would fire several times.
      for (auto& g : v->gestureRecognizers())
        if (auto* t = dynamic_cast<ui::TapGestureRecognizer*>(g.get()); t && t->numberOfTapsRequired() == 2) hasTwoTaps = true;
      if (!hasTwoTaps) {
        auto two = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
          if (auto self = weak.lock(); self && g.state() == ui::GestureState::Ended) self->twoTap();
        });
        two->setNumberOfTapsRequired(2);
        v->addGestureRecognizer(two);
      }
      if (tablet) {
        slot = ui::Rect(320, 0, Ws - 320, Hs);
      } else {
        // Leaves room for one row of small tiles with up to 5 pictures in all, for two rows from 6
        // on. At a width of 390 a row takes 140, so the large area starts at 140 or 280.
        const double top = n + 1 < 6 ? Ws / 3 + 10 : 2 * (Ws / 3 + 10);
        slot = ui::Rect(0, top, Ws, Hs - top);
      }
    } else {
      // Tablets with up to 5 pictures stack the small ones in a column 320 wide: at a height of
      // 830 each is 200 high, and the fourth runs from 630 to 830. Phones put four in a row: at a
      // width of 390 they are 90 wide, and tile 5 starts at 100, 140.
      if (tablet && n + 1 <= 5) slot = ui::Rect(0, d * ((Hs - 30) / 4 + 10), 320, (Hs - 30) / 4);
      else if (tablet) slot = ui::Rect((d % 2) * 160, (d / 2) * (Hs / 4 + 10), 150, Hs / 4);
      else slot = ui::Rect((d % 4) * ((Ws - 30) / 4 + 10), (d / 4) * (Ws / 3 + 10), (Ws - 30) / 4, Ws / 3);
      ++d;
    }
    v->setFrame(aspectFit(getVideoSize(i), slot));
  }
  for (auto* b : {hangupButton_.get(), cameraSwitchButton_.get(), photoButton_.get()})
    if (b) bringSubviewToFront(b);
}

// Does nothing visible during sharing, when changeAllframe returns at once.
void ARDVideoCallView::twoTap() { changeAllframe(); }

void ARDVideoCallView::handlePinchGesture(RTCEAGLVideoView& view, ui::GestureState state, double scale) {
  switch (state) {
    case ui::GestureState::Began: originalTransform_ = view.transform(); break;
    case ui::GestureState::Changed: {
      // The scale is applied to the transform saved when the pinch began, not to the current one,
      // so successive changes do not multiply up. The zoom is temporary: ending or cancelling goes
      // back to the saved transform.
      const double s = std::clamp(scale, kPinchMin, kPinchMax);
      ui::View::animateTransform(view, {originalTransform_.scale * s, originalTransform_.rotation}, kAnimation);
      break;
    }
    case ui::GestureState::Ended:
    case ui::GestureState::Cancelled: ui::View::animateTransform(view, originalTransform_, kAnimation); break;
    default: break;
  }
}

// ---- screen sharing ----

void ARDVideoCallView::screenShareAction() {
  auto* key = ui::Application::shared().keyWindow();
  ui::ViewControllerPtr presenter = key ? key->rootViewController() : nullptr;
  // The alert needs a controller to present it; with no key window, or one without a root, the
  // request is logged and dropped.
  if (!presenter) {
    ZLOGW(kTag) << "no window to ask what to share in";
    return;
  }
  auto alert = ui::AlertController::alertControllerWithTitleMessagePreferredStyle(
      ui::localizedText("ScreenShare"), std::nullopt, ui::AlertControllerStyle::Alert);
  std::weak_ptr<ARDVideoCallView> weak = std::static_pointer_cast<ARDVideoCallView>(shared_from_this());
  for (const char* choice : {"File", "PhotoGallery"}) {
    // The translated title is also the action's key: chooseBoardByAction compares it with the same
    // translations, so both places must use the same text keys.
    const std::string title = ui::localizedText(choice);
    alert->addAction(ui::AlertAction::actionWithBlock(title, ui::AlertActionStyle::Default, [weak, title] {
      if (auto self = weak.lock()) self->webrtcDidBtnAction(title);
    }));
  }
  alert->addAction(ui::AlertAction::actionWithBlock(ui::localizedText("Cancel"), ui::AlertActionStyle::Cancel, nullptr));
  presenter->present(alert, true);
}

std::shared_ptr<ui::ViewController> ARDVideoCallView::chooseBoardByAction(const std::string& action) const {
  std::shared_ptr<ui::ViewController> page;
  if (action == ui::localizedText("File")) {
    if (const auto& maker = filePageMaker()) page = maker();
  } else if (action == ui::localizedText("PhotoGallery")) {
    if (const auto& maker = photoPageMaker()) page = maker();
  } else {
    return nullptr;
  }
  // Reached when no maker is set and also when a maker returns null, so a known choice always gets
  // a page. An unknown action has already returned null above.
  if (!page) page = std::make_shared<PlainSharePage>(action);
  return std::make_shared<ui::NavigationController>(page);
}

void ARDVideoCallView::webrtcDidBtnAction(const std::string& action) {
  // Works as a toggle: any choice made while sharing ends it instead of opening a second window.
  if (isSharingScreen_) {
    endSharing();
    return;
  }
  auto root = chooseBoardByAction(action);
  // Checked before any state is written, so an unknown action leaves both the flag and the
  // preference untouched.
  if (!root) return;
  isSharingScreen_ = true;
  Preference::writeBoolWithVal("webrtcSreenShare", true);
  const bool tablet = platform::Device::isTablet();
  const double Wb = bounds().width(), Hb = bounds().height();
  // On a tablet the window starts just beyond the right edge and slides in below; for bounds of
  // 1024x768 it ends up 576 wide at x = 448. On a phone it covers the screen straight away.
  auto window = std::make_shared<ui::Window>(tablet ? ui::Rect(Wb, 0, 2 * Wb / 3, Hb)
                                                    : ui::Rect(0, 0, Preference::screenWidth(), Preference::screenHeight()));
  window->setRootViewController(root);
  const auto windows = ui::Application::shared().windows();
  // One level above the last window in the application's list, so the share window is not hidden
  // behind it.
  window->setWindowLevel((windows.empty() ? ui::WindowLevelNormal : windows.back()->windowLevel()) + 1);
  shareWindow_ = window;
  if (tablet)
    ui::View::animateTimed(kAnimation, [window, Wb, Hb] { window->setFrame(ui::Rect(Wb - 0.75 * Hb, 0, 0.75 * Hb, Hb)); });
  window->makeKeyAndVisible();
  if (delegate_) delegate_->videoCallDidSwitchScreenWindow(*this, window.get());
}

void ARDVideoCallView::dissmissShareWindow() {
  if (isSharingScreen_) endSharing();
}

void ARDVideoCallView::endSharing() {
  // The flag is cleared first, so a notification that arrives while the window is closing does not
  // start this again.
  isSharingScreen_ = false;
  Preference::writeBoolWithVal("webrtcSreenShare", false);
  // The local copy keeps the window alive through the closing animation, whose handlers hold it as
  // well.
  auto window = shareWindow_;
  if (window) {
    const double Wb = bounds().width(), Hb = bounds().height();
    const ui::Rect to = platform::Device::isTablet() ? ui::Rect(Wb, 0, 2 * Wb / 3, Hb) : ui::Rect(Wb, 0, 0, Hb);
    std::weak_ptr<ARDVideoCallView> weak = std::static_pointer_cast<ARDVideoCallView>(shared_from_this());
    ui::View::animateTimed(
        kAnimation, [window, to] { window->setFrame(to); },
        [weak, window](bool) {
          window->setHidden(true);
          // If sharing was started again before the animation finished, shareWindow_ already holds
          // the newer window and must not be dropped by the older one's completion.
          if (auto self = weak.lock(); self && self->shareWindow_ == window) self->shareWindow_.reset();
        });
  }
  // The same delegate method reports both start and end; here it gets the window being closed, or
  // null if there was none.
  if (delegate_) delegate_->videoCallDidSwitchScreenWindow(*this, window.get());
}

void ARDVideoCallView::onCameraSwitch() {
  if (delegate_) delegate_->videoCallViewDidSwitchCamera(*this);
}

void ARDVideoCallView::onHangup() {
  if (delegate_) delegate_->videoCallViewDidHangup(*this);
}

// ---- the console's report ----

std::string ARDVideoCallView::dump() const {
  std::ostringstream out;
  // The member count is the process-wide one. Missing views are skipped below, so a broadcast view
  // lists a single picture, and scale and mirroring appear only when they differ from the default.
  out << "room view: " << (isBroadcast_ ? "broadcast" : "standard") << ", " << otherMembersValue() << " others"
      << (isSharingScreen_ ? ", sharing" : "");
  for (int i = 0; i <= kRemoteCount; ++i) {
    auto* v = getVideoView(i);
    if (!v) continue;
    out << "\n  " << v->accessibilityIdentifier() << " tag " << v->tag() << " " << (v->hidden() ? "hidden" : "shown")
        << ", " << v->visibleText();
    if (!v->transform().isIdentity()) out << ", scale " << numberText(v->transform().scale);
    if (v->mirrored()) out << ", mirrored";
  }
  out << "\n  status " << (statusLabel_ ? "\"" + statusLabel_->text() + "\"" : std::string("-"));
  return out.str();
}
