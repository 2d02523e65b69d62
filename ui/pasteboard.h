// The pasteboard that copy, cut and paste share.
#pragma once

#include <optional>
#include <string>

#include "ui/geometry.h"

namespace ui {

// One process-wide general pasteboard holding a text or a picture (the last one put there wins).
// Thread: main thread only.
class Pasteboard {
 public:
  static Pasteboard& generalPasteboard();
  std::optional<std::string> string() const { return string_; }
  void setString(std::string s);
  std::optional<Image> image() const { return image_; }
  void setImage(Image i);
  // Grows with every change, so a reader can tell whether something new was copied.
  long changeCount() const { return changeCount_; }
  void resetForTesting();

 private:
  std::optional<std::string> string_;
  std::optional<Image> image_;
  long changeCount_ = 0;
};

}  // namespace ui
