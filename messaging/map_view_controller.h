// MapViewController: the friend map page (one shared position, or mine beside a friend's, which
// it can follow every 10 s), and PinPoint, its map annotation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/run_loop.h"
#include "ui/bars.h"
#include "ui/map_view.h"
#include "ui/view_controller.h"

class PinPoint : public ui::MapAnnotation {
 public:
  PinPoint(ui::MapCoordinate c, std::string title, std::string subtitle)
      : coordinate_(c), title_(std::move(title)), subtitle_(std::move(subtitle)) {}
  ui::MapCoordinate coordinate() const override { return coordinate_; }
  std::string title() const override { return title_; }
  std::string subtitle() const override { return subtitle_; }
  bool decommissioned = false;

 private:
  ui::MapCoordinate coordinate_;
  std::string title_, subtitle_;
};

// Thread: main loop only. Lifetime: while on the navigation stack; the tracking timer lives
// while the page is visible.
class MapViewController : public ui::ViewController, public ui::MapViewDelegate {
 public:
  MapViewController() = default;
  ~MapViewController() override;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidUnload();

  void back();
  void navRefresh();
  void standardView() { chooseType(0); }
  void stalleteView() { chooseType(1); }
  void hybridView() { chooseType(2); }
  void trackingFriend();
  void refreshMap();
  void deletePin(const std::string& title);

  std::shared_ptr<ui::View> mapViewViewForAnnotation(ui::MapView& map, const ui::MapAnnotationPtr& a) override;
  void mapViewRegionDidChangeAnimated(ui::MapView& map, bool animated) override;

  // The span (degrees) of the zoom table for a distance in whole kilometres.
  static double spanForKilometres(int64_t km);

  std::shared_ptr<ui::MapView> map() const { return map_; }
  bool hasTrackingTimer() const { return trackingTimer_ && trackingTimer_->isValid(); }
  const std::shared_ptr<ui::Toolbar>& toolbar() const { return toolbar_; }

  unsigned mapType = 0;
  std::string myNickname;
  int32_t showNumPins = 1;
  int32_t currentUserIdx = 0;
  bool tracking = false;
  float lat = 0, lon = 0;
  double Latitude = 0, Longitude = 0;
  ui::MapSpan theSpan{};
  bool dontSpan = false;

 private:
  void chooseType(unsigned type);
  void makeMap();
  void markDecommissioned(const std::string& title);
  std::string friendNickname() const;

  std::shared_ptr<ui::MapView> map_;
  std::shared_ptr<ui::Toolbar> toolbar_;
  platform::TimerPtr trackingTimer_;
  platform::Liveness liveness_;
};
