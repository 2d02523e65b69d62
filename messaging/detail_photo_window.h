// DetailPhotoWindow: one picture full screen (the album picker's long press asks the chat page for
// it with "showTheDetailPhoto"): a black window above every other one; a tap closes it, a pinch
// scales the picture between 0.5 and 1.5 times its size at the pinch's start and lets it return to
// that size at the end. A file that is no picture opens nothing. Both chat pages show it this way.
#pragma once

#include <filesystem>
#include <memory>

#include "ui/geometry.h"

namespace ui {
class Window;
}

// Main thread only.
class DetailPhotoWindow {
 public:
  DetailPhotoWindow();
  ~DetailPhotoWindow();
  DetailPhotoWindow(const DetailPhotoWindow&) = delete;
  DetailPhotoWindow& operator=(const DetailPhotoWindow&) = delete;

  // Of the chat pages alive, the one set up last answers "showTheDetailPhoto" (one under it on a
  // stack would leave a second window that the tap does not close): it claims the picture.
  void claim();
  bool claimed() const;

  void show(const std::filesystem::path& file);
  void close();
  // The window while it is shown, else nullptr.
  ui::Window* window() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
