// A window's picture as the camera source sends it in place of the camera: the kit rasterises
// the window on the main loop (at once, then at every refresh), and the camera's thread reads the
// newest picture through the media engine's share-window hook (MSShareWindow).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kwvoip/media/ms_camera.h"
#include "platform/run_loop.h"

namespace ui {
class Window;
}

class WindowCapture {
 public:
  static constexpr platform::Duration kRefresh = std::chrono::milliseconds(200);

  // Rasterises |window| now and then every |refresh| on |loop| (main thread only).
  explicit WindowCapture(std::shared_ptr<ui::Window> window, platform::RunLoop& loop = platform::RunLoop::main(),
                         platform::Duration refresh = kRefresh);
  ~WindowCapture();
  WindowCapture(const WindowCapture&) = delete;
  WindowCapture& operator=(const WindowCapture&) = delete;

  // The hook the camera source takes as its capture window; valid while this object lives.
  MSShareWindow* hook() { return &hook_; }
  const std::shared_ptr<ui::Window>& window() const { return window_; }
  // Rasterises the window again (main thread).
  void refresh();

 private:
  struct Shot {
    std::mutex mu;
    int w = 0, h = 0;
    std::vector<uint8_t> rgbx;
  };
  static bool snapshot(void* user, int* w, int* h, std::vector<uint8_t>* rgbx);

  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<Shot> shot_ = std::make_shared<Shot>();
  MSShareWindow hook_{};
  platform::TimerPtr timer_;
};

// The share window's picture fitted into a w × h I420 picture (packed planes, w and h even):
// scaled to the largest size that keeps its shape, centred on black. False (|i420| untouched)
// when the hook gives no picture.
bool windowPictureI420(const MSShareWindow& window, int w, int h, uint8_t* i420);
