// The drawing canvas (quartView), its colour bar (ColorView) and the doodle try-out page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

// A finger-drawing canvas over a picture: each move of a touch draws one segment into a new
// picture of the view's size at one pixel per point (mode 1: round caps, 3 points wide, in the
// selected colour, black before one is picked), or erases one (any other mode but 0: round
// caps, |size| points wide, pixels made fully transparent). Mode 0 draws nothing. Points that are
// not finite are dropped; others are clamped to the canvas, which is at most 4096 points a side.
// Thread: main thread only.
class quartView : public ui::View, public ui::PictureSource, public ui::TouchesReceiver {
 public:
  explicit quartView(ui::Rect frame);

  int64_t drawingMode() const { return drawingMode_; }
  void setDrawingMode(int64_t mode) { drawingMode_ = mode; }
  const std::optional<ui::Color>& selectedColor() const { return selectedColor_; }
  void setSelectedColor(std::optional<ui::Color> c) { selectedColor_ = c; }
  int64_t size() const { return size_; }
  void setSize(int64_t s) { size_ = s; }
  // The canvas picture; empty until the first segment.
  const ui::Picture& viewImage() const { return viewImage_; }
  void setViewImage(ui::Picture p) { viewImage_ = std::move(p); }
  ui::Point previousPoint() const { return previousPoint_; }
  ui::Point currentPoint() const { return currentPoint_; }
  // Both points (0, 0), mode 0, colour red.
  void initialize();

  void touchesBegan(ui::Point p) override;
  void touchesMoved(ui::Point p) override;
  void touchesEnded(ui::Point p) override;
  ui::Picture shownPicture() const override { return viewImage_; }
  std::vector<std::string> stateWords() const override;

  static constexpr double kPenWidth = 3;

 private:
  void drawTo(ui::Point p);
  ui::Point previousPoint_, currentPoint_;
  int64_t drawingMode_ = 0;
  ui::Picture viewImage_;
  std::optional<ui::Color> selectedColor_;
  int64_t size_ = 0;
};

class ColorView;

class ColorViewDelegate {
 public:
  virtual ~ColorViewDelegate() = default;
  // The pen colour is the touched button's background colour.
  virtual void didClickSelectedColorBtn(ui::Button& button) = 0;
};

// The colour bar: nine buttons side by side, each W ÷ 9 wide and 50 high, in the colours of
// colorArray (black at the left). The delegate is not retained. Thread: main thread only.
class ColorView : public ui::View {
 public:
  explicit ColorView(ui::Rect frame);
  ColorViewDelegate* delegate() const { return delegate_; }
  void setDelegate(ColorViewDelegate* d) { delegate_ = d; }
  // Black, red, blue, green, yellow, orange, grey, purple, brown.
  static const std::vector<ui::Color>& colorArray();
  // "black", "red", … in the same order (the buttons' identifiers are "color.<name>").
  static const std::vector<std::string>& colorNames();
  const std::shared_ptr<ui::Button>& colorBtn() const { return colorBtn_; }

 private:
  ColorViewDelegate* delegate_ = nullptr;
  std::shared_ptr<ui::Button> colorBtn_;
};

// A try-out page of the doodle editors: the picture (when given), the canvas over it in mode 1,
// the eraser widths 5, 25 and 50 ("#eraser5" …) and the colour bar along the bottom.
// Thread: main thread only.
class DoodlePage : public ui::ViewController, private ColorViewDelegate {
 public:
  explicit DoodlePage(std::filesystem::path picture = {});
  void loadView() override;
  const std::shared_ptr<quartView>& canvas() const { return canvas_; }
  // The canvas drawn over the picture, as the editors save it.
  ui::Picture savedPicture() const;

 private:
  void didClickSelectedColorBtn(ui::Button& button) override;
  std::filesystem::path picturePath_;
  ui::Picture picture_;
  std::shared_ptr<quartView> canvas_;
  std::shared_ptr<ColorView> colors_;
};

// Registers "DoodlePage [picture]" with the page registry.
void registerCanvasPages();
