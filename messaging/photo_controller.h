// PhotoController: one photo full screen with zoom, and a doodle over it with a pen of a chosen
// colour and an eraser of a chosen width; "Done" takes the canvas and its drawing away again.
// Also the doodle bars both editors share.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings/widgets/canvas_views.h"
#include "ui/controls.h"
#include "ui/scroll_view.h"
#include "ui/view_controller.h"

class XDEraserView;

// The doodle's tool bar (white, with the pen button "pen" and the eraser button "eraser"), the
// colour bar and the eraser-width bar, |width| wide and 50 high each.
struct DoodleBars {
  std::shared_ptr<ui::View> tools;
  std::shared_ptr<ui::Button> pen, eraser;
  std::shared_ptr<ColorView> colours;
  std::shared_ptr<XDEraserView> widths;

  // The tool bar at |toolY|, the other two at |barsY|; the buttons' identifiers start with |id|.
  static DoodleBars make(double width, double toolY, double barsY, const std::string& id, std::function<void()> onPen,
                         std::function<void()> onEraser, ColorViewDelegate* colourDelegate,
                         std::function<void(long)> onWidth);
  // In a 0.2 s animation: each bar to its y.
  void moveTo(double toolY, double colourY, double widthY) const;
  // The steps of both editors, the tool bar resting at |restY| and |hiddenY| out of sight: the
  // pen raises the tool bar with the colours under it, the eraser with the widths under it; a
  // colour (pen mode) or a width (eraser mode) chosen on |canvas| lowers them again.
  void showColours(double restY, double hiddenY) const;
  void showWidths(double restY, double hiddenY) const;
  void colourChosen(quartView& canvas, std::optional<ui::Color> colour, double restY, double hiddenY) const;
  void widthChosen(quartView& canvas, long size, double restY, double hiddenY) const;
  // The bars into |canvas|.
  void addTo(ui::View& canvas) const;
};

// Main thread only.
class PhotoController : public ui::ViewController, private ColorViewDelegate {
 public:
  PhotoController();
  void viewDidLoad() override;

  // The picture shown (a file; the photo grid sets it once the library has delivered it).
  void setPhoto(const std::filesystem::path& picture);

  void didClickEditBtn();
  void didClickColorbtn();
  void didClickEraserbtn();
  void changeTheEraserSize(long size);

  ui::View& blackView();
  ui::ScrollView& scrollImage();
  ui::ImageView& imageView();
  // The scroll view's zoom bounds; the zooming view is its first subview.
  double minimumZoomScale() const { return 1; }
  double maximumZoomScale() const { return 3; }
  ui::View* viewForZoomingInScrollView() { return scrollImage().subviews().empty() ? nullptr : scrollImage().subviews()[0].get(); }

  const std::shared_ptr<quartView>& qur() const { return qur_; }
  const DoodleBars& bars() const { return bars_; }
  std::string editTitle() const { return editBtn_ ? editBtn_->currentTitle() : std::string(); }

 private:
  void didClickSelectedColorBtn(ui::Button& button) override;
  std::shared_ptr<ui::View> blackView_;
  std::shared_ptr<ui::ScrollView> scrollImage_;
  std::shared_ptr<ui::ImageView> imageView_;
  std::shared_ptr<ui::Button> editBtn_;
  std::shared_ptr<quartView> qur_;
  DoodleBars bars_;
};

// Registers "page PhotoController <picture>".
void registerPhotoControllerPages();
