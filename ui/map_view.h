// A headless map: a region on the earth, annotations with pin views, a map type and a delegate
// told when the region changes. It draws no tiles; dumps show its region and pins.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/view.h"

namespace ui {

struct MapCoordinate {
  double latitude = 0;
  double longitude = 0;
};

struct MapSpan {
  double latitudeDelta = 0;
  double longitudeDelta = 0;
};

struct MapRegion {
  MapCoordinate center;
  MapSpan span;
};

enum class MapType { Standard = 0, Satellite = 1, Hybrid = 2 };

// Something shown on the map at a coordinate.
class MapAnnotation {
 public:
  virtual ~MapAnnotation() = default;
  virtual MapCoordinate coordinate() const = 0;
  virtual std::string title() const { return {}; }
  virtual std::string subtitle() const { return {}; }
};
using MapAnnotationPtr = std::shared_ptr<MapAnnotation>;

// The view of one annotation: a coloured pin with an optional callout.
class PinAnnotationView : public View {
 public:
  enum class Color { Red, Green, Purple };
  PinAnnotationView(MapAnnotationPtr annotation, std::string reuseIdentifier);
  const MapAnnotationPtr& annotation() const { return annotation_; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  Color pinColor() const { return color_; }
  void setPinColor(Color c) { color_ = c; }
  bool animatesDrop() const { return animatesDrop_; }
  void setAnimatesDrop(bool v) { animatesDrop_ = v; }
  bool canShowCallout() const { return callout_; }
  void setCanShowCallout(bool v) { callout_ = v; }
  std::string kind() const override { return "Pin"; }
  std::string visibleText() const override;
  std::vector<std::string> stateWords() const override;

 private:
  MapAnnotationPtr annotation_;
  std::string reuseIdentifier_;
  Color color_ = Color::Red;
  bool animatesDrop_ = false;
  bool callout_ = false;
};

class MapView;

// Every method is optional. Calls arrive on the main loop.
class MapViewDelegate {
 public:
  virtual ~MapViewDelegate() = default;
  // The view for an annotation just added; none gives a plain red pin.
  virtual std::shared_ptr<View> mapViewViewForAnnotation(MapView&, const MapAnnotationPtr&) { return nullptr; }
  virtual void mapViewRegionDidChangeAnimated(MapView&, bool /*animated*/) {}
};

// Thread: main loop only. Lifetime: shared like any view; the delegate must outlive it or be
// cleared.
class MapView : public View {
 public:
  explicit MapView(Rect frame);
  ~MapView() override;
  MapType mapType() const { return type_; }
  void setMapType(MapType t) { type_ = t; }
  MapViewDelegate* delegate() const { return delegate_; }
  void setDelegate(MapViewDelegate* d) { delegate_ = d; }

  const MapRegion& region() const { return region_; }
  // The region the map would show for |r|: latitude span within (0, 180], longitude span within
  // (0, 360], centre latitude within the span's room, longitude wrapped to [-180, 180).
  static MapRegion regionThatFits(MapRegion r);
  // Shows the fitted region; the delegate hears regionDidChange on the main loop's next turn.
  void setRegion(MapRegion r, bool animated);
  // The user moved the map (a front end's pan or zoom).
  void userMovedTo(MapRegion r);
  int regionChanges() const { return regionChanges_; }

  const std::vector<MapAnnotationPtr>& annotations() const { return annotations_; }
  // Adds it; its view is asked of the delegate on the main loop's next turn.
  void addAnnotation(MapAnnotationPtr a);
  void removeAnnotation(const MapAnnotation* a);
  // The view made for |a| (none until made).
  std::shared_ptr<PinAnnotationView> viewForAnnotation(const MapAnnotation* a) const;

  std::string kind() const override { return "Map"; }
  std::string visibleText() const override;

 private:
  void makeView(const std::weak_ptr<MapAnnotation>& a);
  MapType type_ = MapType::Standard;
  MapViewDelegate* delegate_ = nullptr;
  MapRegion region_{{0, 0}, {180, 360}};
  int regionChanges_ = 0;
  std::vector<MapAnnotationPtr> annotations_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
