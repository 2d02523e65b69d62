// ViewerBoard: one picture file full screen in a zoomable black view (a user's profile photo),
// with an optional panel that saves it to the photo library; it can fetch a user's full-size
// photo and show it in place of the small one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/run_loop.h"
#include "settings/placeholder_page.h"
#include "ui/controls.h"
#include "ui/gesture.h"
#include "ui/scroll_view.h"

// Main thread only, but for the full-size download, which runs on a worker and hands back.
class ViewerBoard : public InstanceBoard<ViewerBoard> {
 public:
  static constexpr int kScrollTag = 20, kPictureTag = 201, kPanelTag = 100, kNoticeTag = 99;
  static constexpr double kMaxZoom = 5;

  ViewerBoard();
  ~ViewerBoard() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void setFilePath(std::filesystem::path p) { filePath_ = std::move(p); }
  const std::filesystem::path& filePath() const { return filePath_; }
  void setNoToolbar(bool v) { noToolbar = v; }
  void setCurrentUserIdx(int32_t idx) { currentUserIdx = idx; }
  void setNeedDownloadBigPhoto(bool v) { needDownloadBigPhoto = v; }
  void setOpenerTitle(std::string t) { openerTitle_ = std::move(t); }
  const std::string& openerTitle() const { return openerTitle_; }

  // Shows |path| fitted in the view; an unreadable picture leaves the screen black.
  void showImage(const std::filesystem::path& path);
  // Fetches the user's full-size photo (on the calling worker) and shows it once it decodes.
  void downloadOnTheGo();
  // Shows |path| in place of the shown picture when it decodes; else keeps the shown one.
  void showIfReadable(const std::filesystem::path& path);
  void singleTap();
  void hidePanel();
  void savePhotoInAlbum();

  // The zoom: at least the fitting one, at most 5.
  double minimumZoomScale() const { return minZoom_; }
  double zoomScale() const { return zoom_; }
  void setZoomScale(double z);
  ui::ScrollView* scrollView();
  // The folder the save panel writes to: $ZUNA_PHOTO_LIBRARY, else Documents/Saved Photos.
  static std::filesystem::path photoLibrary();
  // The view that shows pictures: the screen width × (height − 63) on a phone, 703 × 703 on a tablet.
  static ui::Size viewSize();
  // The fitting zoom of a picture of |picture| in a view of |view|.
  static double fittingZoom(ui::Size picture, ui::Size view);

  bool isclick = false;
  bool isUsingPad = false;
  bool noToolbar = false;
  bool needDownloadBigPhoto = false;
  int32_t currentUserIdx = 0;

 private:
  // Downloads the full-size photo (blocking) and hands it to the board on the main loop.
  static void fetchBigPhoto(std::weak_ptr<ViewerBoard> weak, int32_t idx);
  std::filesystem::path filePath_;
  std::string openerTitle_;
  double minZoom_ = 1, zoom_ = 1, pinchStart_ = 1;
  ui::Size pictureSize_;
  std::shared_ptr<ui::View> panel_;
  platform::TimerPtr hideTimer_, noticeTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
