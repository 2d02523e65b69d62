// The share window's picture for the WebRTC camera source.
#include "video/screen/window_capture.h"

#include <algorithm>

#include "ui/canvas.h"
#include "ui/window.h"

// Hands a window's picture from the main loop to the thread that reads the hook, and fits such a
// picture into a video frame. refresh draws the window and stores the pixels in the Shot under its
// lock; snapshot, which finds the Shot through the hook's user_data, copies them out under the
// same lock. windowPictureI420 calls the hook, scales the copy onto a black canvas and converts
// that to planes.
WindowCapture::WindowCapture(std::shared_ptr<ui::Window> window, platform::RunLoop& loop, platform::Duration refresh)
    : window_(std::move(window)) {
  hook_.snapshot = &WindowCapture::snapshot;
  hook_.user_data = shot_.get();
  this->refresh();
  timer_ = loop.scheduleTimer(refresh, true, [this](platform::Timer&) { this->refresh(); });
}

WindowCapture::~WindowCapture() {
  // The timer's callback holds this, so it must not fire after destruction.
  if (timer_) timer_->cancel();
}

void WindowCapture::refresh() {
  if (!window_) return;
  const ui::Picture p = ui::rasterizeWindow(*window_);
  // An empty drawing leaves the previous picture in place.
  if (p.empty()) return;
  // The window's white ground makes every pixel opaque.
  std::vector<uint8_t> rgbx = p.opaqueRgbx();
  // Locked only after the drawing is done, so a reader waits just for the swap.
  std::lock_guard lock(shot_->mu);
  shot_->w = p.width();
  shot_->h = p.height();
  shot_->rgbx = std::move(rgbx);
}

bool WindowCapture::snapshot(void* user, int* w, int* h, std::vector<uint8_t>* rgbx) {
  auto* shot = static_cast<Shot*>(user);
  std::lock_guard lock(shot->mu);
  if (shot->rgbx.empty()) return false;
  *w = shot->w;
  *h = shot->h;
  *rgbx = shot->rgbx;
  return true;
}

bool windowPictureI420(const MSShareWindow& window, int w, int h, uint8_t* i420) {
  int sw = 0, sh = 0;
  std::vector<uint8_t> shot;
  if (!window.snapshot || !window.snapshot(window.user_data, &sw, &sh, &shot) || sw <= 0 || sh <= 0 ||
      shot.size() < static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4 || w <= 0 || h <= 0)
    return false;
  // The largest size of the window's shape inside w × h, centred.
  const double scale = std::min(static_cast<double>(w) / sw, static_cast<double>(h) / sh);
  // A 1280 × 640 window in a 640 × 480 frame gives scale 0.5, so 640 × 320 with 80 black rows
  // above and below. The lower bound of 1 keeps a very thin window visible.
  const int fw = std::max(1, std::min(w, static_cast<int>(sw * scale))), fh = std::max(1, std::min(h, static_cast<int>(sh * scale)));
  const int ox = (w - fw) / 2, oy = (h - fh) / 2;
  std::vector<uint8_t> canvas(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  for (int r = 0; r < fh; ++r) {
    // Takes the nearest source row without blending: at scale 0.5, row 319 reads row 638. The
    // limit guards against rounding past the last row.
    const int sr = std::min(sh - 1, static_cast<int>(r / scale));
    for (int c = 0; c < fw; ++c) {
      const int sc = std::min(sw - 1, static_cast<int>(c / scale));
      std::copy_n(&shot[(static_cast<size_t>(sr) * sw + sc) * 4], 4,
                  &canvas[(static_cast<size_t>(r + oy) * w + static_cast<size_t>(c + ox)) * 4]);
    }
  }
  // The media engine's conversion gives interleaved chroma; the planes are split after it.
  const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<uint8_t> cbcr(luma / 2);
  ms_share_rgb_to_nv12(canvas.data(), w, h, i420, cbcr.data());
  uint8_t* cb = i420 + luma;
  uint8_t* cr = cb + luma / 4;
  for (size_t i = 0; i < luma / 4; ++i) {
    cb[i] = cbcr[2 * i];
    cr[i] = cbcr[2 * i + 1];
  }
  return true;
}
