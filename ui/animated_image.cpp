// Animated pictures decoded with libvips, played on the main run loop.
#include "ui/animated_image.h"

#include <chrono>
#include <map>
#include <mutex>

#include <vips/vips.h>

#include "ui/image_resources.h"

namespace ui {
namespace {

// Reads a picture's frame count, frame size and delays through libvips and steps a view's frame
// number along by them. Failed decoding shows as frameCount 0, which startAnimating refuses to
// play. The view uses one timer per frame: each firing advances frame_ and sets the next timer. A
// set timer_ also serves as the playing flag.
constexpr double kDefaultFrameDelay = 0.1;

// The static makes the library start once, even with several threads calling, and a failure is
// remembered.
bool animationVipsReady() {
  static const bool ok = VIPS_INIT("zuna") == 0;
  return ok;
}

}  // namespace

double AnimatedImage::duration() const {
  double d = 0;
  for (double s : delays) d += s;
  return d;
}

AnimatedImage AnimatedImage::decode(const std::filesystem::path& path) {
  AnimatedImage out;
  out.image = Image(path.filename().string());
  std::error_code ec;
  if (!animationVipsReady() || !std::filesystem::is_regular_file(path, ec)) return out;
  // Every frame: libvips stacks them in one tall image of page-height rows each.
  VipsImage* im = vips_image_new_from_file(path.string().c_str(), "n", -1, nullptr);
  if (!im) {
    vips_error_clear();
    return out;
  }
  const int width = vips_image_get_width(im);
  const int height = vips_image_get_height(im);
  const int page = vips_image_get_page_height(im);
  const int frames = page > 0 ? height / page : 0;
  // Widened before multiplying: 50000 by 50000 would overflow an int.
  const long long pixels = static_cast<long long>(width) * height;
  if (width > 0 && page > 0 && frames > 0 && frames <= kMaxFrames && pixels <= kMaxPixels) {
    out.image.size = {static_cast<double>(width), static_cast<double>(page)};
    out.frameCount = frames;
    int* delays = nullptr;
    int n = 0;
    // The array belongs to the image, so its values are copied out before the image is released.
    if (vips_image_get_typeof(im, "delay") && vips_image_get_array_int(im, "delay", &delays, &n) == 0) {
      for (int i = 0; i < frames; ++i) {
        // Delays come in milliseconds. Frames past the end of the list count as 0 and so get the
        // default: 10 becomes 0.1 s, while 20 stays 0.02 s.
        const double s = i < n ? delays[i] / 1000.0 : 0;
        out.delays.push_back(s < 0.02 ? kDefaultFrameDelay : s);
      }
    } else {
      out.delays.assign(static_cast<size_t>(frames), kDefaultFrameDelay);
    }
  }
  g_object_unref(im);
  return out;
}

AnimatedImage AnimatedImage::named(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, AnimatedImage> cache;
  const auto path = ImageResources::pathOf(name);
  const std::string key = path.string() + "|" + name;
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  // Decoding runs without the lock, so two threads may both decode a new name; the later result
  // replaces the equal earlier one. Failures are cached as well.
  AnimatedImage a = path.empty() ? AnimatedImage{} : decode(path);
  a.image.name = name;
  std::lock_guard lock(mu);
  cache[key] = a;
  return a;
}

AnimatedImageView::AnimatedImageView(Rect frame) : ImageView(frame) {}

AnimatedImageView::~AnimatedImageView() {
  if (timer_) timer_->cancel();
}

void AnimatedImageView::setAnimatedImage(AnimatedImage a) {
  // Playback stops before the frames are swapped and does not resume by itself; the caller starts
  // it again.
  stopAnimating();
  anim_ = std::move(a);
  frame_ = 0;
  setImage(anim_.image);
}

void AnimatedImageView::startAnimating() {
  if (timer_ || anim_.frameCount < 2) return;
  scheduleNext();
}

void AnimatedImageView::stopAnimating() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void AnimatedImageView::scheduleNext() {
  const double delay = anim_.delays.empty() ? 0.1 : anim_.delays[static_cast<size_t>(frame_) % anim_.delays.size()];
  std::weak_ptr<View> weak = self();
  timer_ = platform::RunLoop::main().postAfter(
      std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay)), [weak] {
        auto v = std::static_pointer_cast<AnimatedImageView>(weak.lock());
        // The view may be gone, or stopAnimating may have cleared the timer; in both cases the
        // chain ends here.
        if (!v || !v->timer_) return;
        // Three frames run 0, 1, 2, 0; the lower bound of 1 keeps the modulo from dividing by
        // zero.
        v->frame_ = (v->frame_ + 1) % std::max(1, v->anim_.frameCount);
        v->scheduleNext();
      });
}

std::vector<std::string> AnimatedImageView::stateWords() const {
  auto words = ImageView::stateWords();
  words.push_back(std::to_string(anim_.frameCount) + " frames");
  if (timer_) words.push_back("playing");
  return words;
}

}  // namespace ui
