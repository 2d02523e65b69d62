/*
 * Keeps a map's region and annotations, and leaves every call to the delegate to a later turn of
 * the main loop. setRegion stores the fitted region at once and posts the notice; addAnnotation
 * stores the annotation at once and posts makeView, which asks the delegate for a view and adds a
 * pin as a subview. The posted tasks share the alive_ flag, which the destructor clears, so a task
 * that outlives its map does nothing.
 */
#include "ui/map_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/run_loop.h"

namespace ui {
namespace {
std::string coord(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}
}  // namespace

PinAnnotationView::PinAnnotationView(MapAnnotationPtr annotation, std::string reuseIdentifier)
    : View(Rect(0, 0, 32, 39)), annotation_(std::move(annotation)), reuseIdentifier_(std::move(reuseIdentifier)) {}

std::string PinAnnotationView::visibleText() const {
  if (!annotation_) return {};
  auto c = annotation_->coordinate();
  return annotation_->title() + " @ " + coord(c.latitude) + "," + coord(c.longitude);
}

std::vector<std::string> PinAnnotationView::stateWords() const {
  std::vector<std::string> w;
  w.push_back(color_ == Color::Red ? "red" : color_ == Color::Green ? "green" : "purple");
  if (animatesDrop_) w.push_back("drops");
  return w;
}

MapView::MapView(Rect frame) : View(frame) {}
MapView::~MapView() { *alive_ = false; }

MapRegion MapView::regionThatFits(MapRegion r) {
  auto clampSpan = [](double v, double max) {
    // A span that is not finite, zero or negative becomes a tiny positive one, so the fitted span
    // is never empty.
    if (!std::isfinite(v) || v <= 0) return 0.0001;
    return std::min(v, max);
  };
  r.span.latitudeDelta = clampSpan(r.span.latitudeDelta, 180);
  r.span.longitudeDelta = clampSpan(r.span.longitudeDelta, 360);
  // Half the span has to fit between the centre and the pole: a span of 60 leaves 60, so a centre
  // at 80 moves to 60, and a span of 180 holds the centre on the equator.
  double room = 90 - r.span.latitudeDelta / 2;
  if (!std::isfinite(r.center.latitude)) r.center.latitude = 0;
  if (!std::isfinite(r.center.longitude)) r.center.longitude = 0;
  r.center.latitude = std::clamp(r.center.latitude, -room, room);
  // fmod keeps the sign of its first argument, hence the added turn: -190 gives -10, then 350, and
  // ends as 170.
  double lon = std::fmod(r.center.longitude + 180, 360);
  if (lon < 0) lon += 360;
  r.center.longitude = lon - 180;
  return r;
}

void MapView::setRegion(MapRegion r, bool animated) {
  region_ = regionThatFits(r);
  ++regionChanges_;
  // Each call posts its own notice, even for an unchanged region; after several calls in one turn,
  // every notice finds the last region set.
  platform::RunLoop::main().post([alive = alive_, self = this, animated] {
    if (!*alive) return;
    if (self->delegate_) self->delegate_->mapViewRegionDidChangeAnimated(*self, animated);
  });
}

void MapView::userMovedTo(MapRegion r) { setRegion(r, false); }

void MapView::addAnnotation(MapAnnotationPtr a) {
  if (!a) return;
  annotations_.push_back(a);
  // The waiting task holds the annotation weakly, so one removed before its turn is not kept alive
  // for it.
  std::weak_ptr<MapAnnotation> weak = a;
  platform::RunLoop::main().post([alive = alive_, self = this, weak] {
    if (*alive) self->makeView(weak);
  });
}

void MapView::makeView(const std::weak_ptr<MapAnnotation>& weak) {
  auto a = weak.lock();
  if (!a) return;
  auto it = std::find(annotations_.begin(), annotations_.end(), a);
  if (it == annotations_.end()) return;  // removed meanwhile
  std::shared_ptr<View> v;
  if (delegate_) v = delegate_->mapViewViewForAnnotation(*this, a);
  auto pin = std::dynamic_pointer_cast<PinAnnotationView>(v);
  // A delegate's view of another class is dropped too, since viewForAnnotation finds pins only.
  if (!pin) pin = std::make_shared<PinAnnotationView>(a, "");
  // The delegate may have removed the annotation while making its view.
  if (std::find(annotations_.begin(), annotations_.end(), a) == annotations_.end()) return;
  addSubview(pin);
}

void MapView::removeAnnotation(const MapAnnotation* a) {
  auto it = std::find_if(annotations_.begin(), annotations_.end(), [a](const MapAnnotationPtr& p) { return p.get() == a; });
  if (it == annotations_.end()) return;
  // There is no view yet if makeView has not run.
  if (auto v = viewForAnnotation(a)) v->removeFromSuperview();
  annotations_.erase(it);
}

std::shared_ptr<PinAnnotationView> MapView::viewForAnnotation(const MapAnnotation* a) const {
  for (auto& v : subviews()) {
    auto pin = std::dynamic_pointer_cast<PinAnnotationView>(v);
    if (pin && pin->annotation().get() == a) return pin;
  }
  return nullptr;
}

std::string MapView::visibleText() const {
  static const char* kTypes[] = {"standard", "satellite", "hybrid"};
  return std::string(kTypes[static_cast<int>(type_)]) + " region " + coord(region_.center.latitude) + "," +
         coord(region_.center.longitude) + " span " + coord(region_.span.latitudeDelta) + "," +
         coord(region_.span.longitudeDelta);
}

}  // namespace ui
