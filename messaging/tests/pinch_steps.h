// A pinch on a view through a list of scales, and the view's frame after each change: for the
// tests of the full-screen picture both chat pages show.
#pragma once

#include <cmath>
#include <vector>

#include "ui/gesture.h"
#include "ui/view.h"

namespace messaging_test {

struct PinchStep {
  double scale;
  ui::Rect frame;  // the frame expected after that change
};

inline bool rectNear(const ui::Rect& a, const ui::Rect& b) {
  return std::fabs(a.x() - b.x()) < 1e-6 && std::fabs(a.y() - b.y()) < 1e-6 &&
         std::fabs(a.width() - b.width()) < 1e-6 && std::fabs(a.height() - b.height()) < 1e-6;
}

// Pinches |view| through the steps' scales, then |lift| as the fingers lift; the frames seen
// after each change (one per step, then the one at the lift). None when |view| has no pinch.
inline std::vector<ui::Rect> framesThroughPinch(ui::View& view, const std::vector<PinchStep>& steps, double lift) {
  ui::PinchGestureRecognizer* pinch = nullptr;
  for (auto& g : view.gestureRecognizers())
    if (auto* p = dynamic_cast<ui::PinchGestureRecognizer*>(g.get())) pinch = p;
  if (!pinch) return {};
  std::vector<ui::Rect> seen;
  std::vector<double> scales;
  for (const PinchStep& s : steps) scales.push_back(s.scale);
  scales.push_back(lift);
  pinch->addTarget([&](ui::GestureRecognizer&) { seen.push_back(view.frame()); });
  if (!pinch->simulatePinch(scales)) return {};
  return seen;
}

}  // namespace messaging_test
