/*
 * Shows one picture file in a black window of its own above the alerts, where a pinch resizes it
 * for a moment and a tap dismisses it. The window lives in a shared State that the gesture
 * handlers hold only weakly, so one that fires after the object is gone does nothing. Apart from
 * that, a list of claimants shared by the instances decides which of them is in charge: the latest
 * to claim, or the one before it once that is destroyed.
 */
#include "messaging/detail_photo_window.h"

#include <algorithm>
#include <vector>

#include "platform/log.h"
#include "platform/run_loop.h"
#include "ui/gesture.h"
#include "ui/image_resources.h"
#include "ui/window.h"

struct DetailPhotoWindow::State {
  std::shared_ptr<ui::Window> window;
  // The picture's frame when the pinch began.
  ui::Rect originalFrame;
};

namespace {
// The claimants in the order they claimed, each while it lives: the last one answers. Main
// thread only.
std::vector<const DetailPhotoWindow*>& claimants() {
  static std::vector<const DetailPhotoWindow*> list;
  return list;
}
}  // namespace

DetailPhotoWindow::DetailPhotoWindow() : state_(std::make_shared<State>()) {}

DetailPhotoWindow::~DetailPhotoWindow() {
  // Removed here because the list holds raw pointers.
  std::erase(claimants(), this);
  close();
}

void DetailPhotoWindow::claim() {
  // Erasing first keeps one entry per instance and moves a repeated claim to the end.
  std::erase(claimants(), this);
  claimants().push_back(this);
}

bool DetailPhotoWindow::claimed() const { return !claimants().empty() && claimants().back() == this; }

ui::Window* DetailPhotoWindow::window() const { return state_->window.get(); }

void DetailPhotoWindow::show(const std::filesystem::path& file) {
  const ui::Size size = ui::ImageResources::sizeOfFile(file);
  // Tested before close(), so an unreadable file leaves a picture already on show in place.
  if (size.width <= 0 || size.height <= 0) {
    ZLOGI("MsgPageBoard") << "detail photo: no picture to show";
    return;
  }
  close();
  const ui::Rect screen = ui::Screen::main().bounds();
  auto window = std::make_shared<ui::Window>(
      ui::Rect(0, 0, screen.width(), ui::Screen::main().applicationFrame().height() + 20));
  window->setBackgroundColor(ui::Color::black());
  window->setWindowLevel(ui::WindowLevelAlert + 1);
  window->setAccessibilityIdentifier("detailPhoto");
  auto picture = std::make_shared<ui::ImageView>(window->bounds());
  picture->setImage(ui::Image(file.string(), size));
  picture->setContentMode(ui::ContentMode::ScaleAspectFit);
  picture->setUserInteractionEnabled(true);
  picture->setAccessibilityIdentifier("detailPhoto.picture");
  std::weak_ptr<State> weak = state_;
  picture->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer& g) {
    if (g.state() != ui::GestureState::Ended) return;
    // The window goes on the loop's next turn: the tap being handled is one of its own.
    platform::RunLoop::main().post([weak] {
      auto state = weak.lock();
      if (!state || !state->window) return;
      state->window->setHidden(true);
      state->window.reset();
    });
  }));
  std::weak_ptr<ui::View> weakPicture = picture;
  picture->addGestureRecognizer(std::make_shared<ui::PinchGestureRecognizer>([weak, weakPicture](ui::GestureRecognizer& g) {
    auto state = weak.lock();
    auto view = weakPicture.lock();
    if (!state || !view) return;
    auto& pinch = static_cast<ui::PinchGestureRecognizer&>(g);
    // Later scales are applied to this frame, not to the current one, so they do not compound.
    if (pinch.state() == ui::GestureState::Began) state->originalFrame = view->frame();
    const ui::Rect start = state->originalFrame;
    // Stays the target once the pinch ends or is cancelled, which brings the picture back to its
    // starting frame.
    ui::Rect target = start;
    if (pinch.state() == ui::GestureState::Began || pinch.state() == ui::GestureState::Changed) {
      // A width of 320 pinched to scale 2 is held at 1.5 and becomes 480, around the same centre.
      const double scale = std::clamp(pinch.scale(), 0.5, 1.5);
      const double w = start.width() * scale, h = start.height() * scale;
      target = ui::Rect(start.midX() - w / 2, start.midY() - h / 2, w, h);
    }
    ui::View::animateTimed(0.3, [view, target] { view->setFrame(target); });
  }));
  window->addSubview(picture);
  window->makeKeyAndVisible();
  state_->window = std::move(window);
}

void DetailPhotoWindow::close() {
  // Nothing to do when already closed, so show() and the destructor can call it freely.
  if (!state_->window) return;
  state_->window->setHidden(true);
  state_->window.reset();
}
