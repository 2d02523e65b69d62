#include "platform/device.h"

#include <mutex>
#include <utility>

#include "platform/notification_center.h"

namespace platform {
namespace {
std::mutex g_mu;
Device::State g_state;
}  // namespace

Device::State Device::state() {
  std::lock_guard lock(g_mu);
  return g_state;
}

void Device::setState(const State& state) {
  std::lock_guard lock(g_mu);
  g_state = state;
}

Device::State Device::phone() { return State{}; }

Device::State Device::tablet() {
  return State{DeviceIdiom::Tablet, DeviceOrientation::Portrait, ScreenSize{768, 1024}, 2};
}

void Device::setOrientation(DeviceOrientation orientation) {
  std::lock_guard lock(g_mu);
  if (isLandscape(orientation) != isLandscape(g_state.orientation)) {
    std::swap(g_state.bounds.width, g_state.bounds.height);
  }
  g_state.orientation = orientation;
}

void Device::turn(DeviceOrientation orientation) {
  setOrientation(orientation);
  NotificationCenter::defaultCenter().post(kOrientationChanged);
}

}  // namespace platform
