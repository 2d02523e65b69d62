// The photo browser: the pictures of a list one at a time, swiped between, zoomed by pinching
// or a double tap, with controls that hide by themselves.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/run_loop.h"
#include "ui/canvas.h"
#include "ui/controls.h"
#include "ui/gesture.h"
#include "ui/view.h"
#include "ui/view_controller.h"

namespace ui {

class PhotoBrowser;

// One picture of the list: what a person sees (its picture, when it could be read) and the file.
struct BrowserPhoto {
  Image image;  // name and size in points
  Picture picture;
  std::string path;
  std::string caption;
};

// Gives the browser its pictures. Must outlive the browser (or be cleared).
class PhotoBrowserDataSource {
 public:
  virtual ~PhotoBrowserDataSource() = default;
  virtual size_t numberOfPhotosInPhotoBrowser(PhotoBrowser&) = 0;
  // None for an index past the end (the browser then shows an empty page).
  virtual std::optional<BrowserPhoto> photoBrowserPhotoAtIndex(PhotoBrowser&, size_t index) = 0;
};

// Told of what the person does. Must outlive the browser (or be cleared).
class PhotoBrowserDelegate {
 public:
  virtual ~PhotoBrowserDelegate() = default;
  virtual void photoBrowserDidDisplayPhotoAtIndex(PhotoBrowser&, size_t) {}
  virtual void photoBrowserActionButtonPressedForPhotoAtIndex(PhotoBrowser&, size_t) {}
  // The browser has closed (Done, or the swipe that dismisses it).
  virtual void photoBrowserDidFinish(PhotoBrowser&) {}
};

// The page of one picture: shows the browser's current photo at its zoom; the pictures a raster
// draws. Dumps read "<n>/<count>", the picture's name and the zoom.
class ZoomingPhotoView : public View, public PictureSource {
 public:
  using View::View;
  Picture shownPicture() const override { return photo_ ? photo_->picture : Picture{}; }
  std::string visibleText() const override;
  std::vector<std::string> stateWords() const override;

 private:
  friend class PhotoBrowser;
  std::optional<BrowserPhoto> photo_;
  size_t index_ = 0, count_ = 0;
  double zoom_ = 1;
};

// A page of pictures from a data source, one at a time. A horizontal drag past a third of the
// width (or a fling) shows the next or previous picture while the picture is not zoomed in; a
// vertical one closes the browser when swiping to dismiss is on. A pinch zooms between 1 and
// kMaxZoom (relative to the picture fitted to the page); a double tap zooms in to kMaxZoom, or
// back out. A tap shows or hides the controls; they hide by themselves kHideControlsAfter
// seconds after they show, unless always shown. Thread: main thread only.
class PhotoBrowser : public ViewController {
 public:
  static constexpr double kMaxZoom = 3;
  static constexpr double kHideControlsAfter = 5;

  explicit PhotoBrowser(PhotoBrowserDataSource* dataSource) : dataSource_(dataSource) {}
  ~PhotoBrowser() override;

  // Options, set before it shows.
  bool displayActionButton = true;
  bool displayNavArrows = false;
  bool displaySelectionButtons = false;
  bool alwaysShowControls = false;
  bool zoomPhotosToFill = true;
  bool enableGrid = true;
  bool enableSwipeToDismiss = true;

  void setDelegate(PhotoBrowserDelegate* d) { delegate_ = d; }
  void setDataSource(PhotoBrowserDataSource* d) { dataSource_ = d; }
  // The picture shown first (or now): clamped to the last one.
  void setCurrentPhotoIndex(size_t index);
  size_t currentIndex() const { return index_; }
  size_t photoCount() const { return count_; }
  void showNextPhoto();
  void showPreviousPhoto();
  // Asks the data source again (the count and the picture shown).
  void reloadData();
  double zoomScale() const { return zoom_; }
  // The zoom a picture starts at: filling the page when zoomPhotosToFill and its sides' ratio is
  // not the page's, else 1 (fitted).
  double initialZoomScale() const;
  void setZoomScale(double zoom);
  bool controlsHidden() const { return controlsHidden_; }
  void setControlsHidden(bool hidden);
  // True while some browser shows a picture on screen (pictures may turn with the device then).
  static bool isShowingAPhoto();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  unsigned supportedInterfaceOrientations() override { return InterfaceOrientationMaskAllButUpsideDown; }

 private:
  void show(size_t index);
  void refresh();
  void close();
  void restartHideTimer();
  void panned(PanGestureRecognizer& pan);
  void pinched(PinchGestureRecognizer& pinch);
  void doubleTapped();

  PhotoBrowserDataSource* dataSource_ = nullptr;
  PhotoBrowserDelegate* delegate_ = nullptr;
  size_t index_ = 0, count_ = 0;
  double zoom_ = 1, pinchStart_ = 1;
  bool controlsHidden_ = false, countedShown_ = false, closing_ = false;
  std::shared_ptr<ZoomingPhotoView> photoView_;
  std::shared_ptr<Label> caption_;
  std::shared_ptr<Button> previous_, next_, select_;
  platform::TimerPtr hideTimer_;
};

}  // namespace ui
