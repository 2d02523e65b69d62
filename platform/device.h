// The device the application runs on: phone or tablet, how it is held, and its screen's bounds.
#pragma once

namespace platform {

enum class DeviceIdiom { Phone, Tablet };
enum class DeviceOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

struct ScreenSize {
  float width = 0;
  float height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// A stand-in for the platform's device and main-screen information. The program sets it at start;
// tests set what they need. Bounds follow the orientation: turning between portrait and landscape
// swaps width and height. Thread-safe.
class Device {
 public:
  struct State {
    DeviceIdiom idiom = DeviceIdiom::Phone;
    DeviceOrientation orientation = DeviceOrientation::Portrait;
    ScreenSize bounds{375, 667};  // main screen bounds in points, as currently held
    float scale = 2;              // pixels per point of the main screen
  };

  static State state();
  static void setState(const State& state);
  // Built-in states: a phone (375 x 667) or a tablet (768 x 1024), held in portrait.
  static State phone();
  static State tablet();

  static DeviceIdiom idiom() { return state().idiom; }
  static bool isTablet() { return idiom() == DeviceIdiom::Tablet; }
  static DeviceOrientation orientation() { return state().orientation; }
  static bool isLandscape(DeviceOrientation o) {
    return o == DeviceOrientation::LandscapeLeft || o == DeviceOrientation::LandscapeRight;
  }
  // The main screen's current bounds, in points.
  static ScreenSize bounds() { return state().bounds; }
  static float scale() { return state().scale; }
  // Turns the device; the bounds swap when it goes between portrait and landscape.
  static void setOrientation(DeviceOrientation orientation);
  // Turns the device as a person does: then posts kOrientationChanged on the calling thread.
  static void turn(DeviceOrientation orientation);
  static constexpr const char* kOrientationChanged = "UIDeviceOrientationDidChangeNotification";
};

}  // namespace platform
