// Animated pictures (GIF): their frames and timing, decoded with libvips, and a view that plays
// them on the run loop.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "ui/controls.h"

namespace ui {

// The frames of an animated picture. Thread: any.
struct AnimatedImage {
  Image image;                // the file's name and one frame's size
  int frameCount = 0;         // 0: nothing could be decoded
  std::vector<double> delays;  // seconds per frame (0.1 where the file gives none or less than 0.02)
  double duration() const;

  // Reads the frame count, frame size and delays of |path| (any picture libvips reads; a still
  // picture is one frame). Pictures of more than kMaxPixels pixels in all frames, or more than
  // kMaxFrames frames, are refused (frameCount 0).
  static AnimatedImage decode(const std::filesystem::path& path);
  // The bundle picture |name| ("em017.gif"), decoded; the result of a name is kept.
  static AnimatedImage named(const std::string& name);

  static constexpr long long kMaxPixels = 16'000'000;
  static constexpr int kMaxFrames = 1000;
};

// An image view that steps through an animated picture's frames on the main run loop's timers.
// Thread: main thread only.
class AnimatedImageView : public ImageView {
 public:
  explicit AnimatedImageView(Rect frame = {});
  ~AnimatedImageView() override;
  const AnimatedImage& animatedImage() const { return anim_; }
  void setAnimatedImage(AnimatedImage a);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return timer_ != nullptr; }
  int currentFrame() const { return frame_; }
  std::vector<std::string> stateWords() const override;

 private:
  void scheduleNext();
  AnimatedImage anim_;
  int frame_ = 0;
  platform::TimerPtr timer_;
};

}  // namespace ui
