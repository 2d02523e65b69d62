// The application's bundle pictures (smileys, stickers, bubble backgrounds, marks) by name, with
// their sizes read from the files, and the sizes of pictures on disk.
#pragma once

#include <filesystem>
#include <string>

#include "ui/geometry.h"

namespace ui {

// Thread: any (the size cache is locked).
class ImageResources {
 public:
  // The folder of the bundle pictures: $ZUNA_RESOURCES, else the one built in.
  static std::filesystem::path directory();
  // Tests point it elsewhere; empty goes back to the default.
  static void setDirectory(std::filesystem::path dir);
  // The file of |name| ("sm01.png", or "playicon" with ".png" or ".gif" found), or empty.
  static std::filesystem::path pathOf(const std::string& name);
  // The picture |name| with its size in points; the size is 0 × 0 when it cannot be read (the
  // name is kept, so a view still says what it should show).
  static Image named(const std::string& name);
  // A picture file anywhere (a received photo in Documents) with its size, or 0 × 0.
  static Image fromFile(const std::filesystem::path& path);
  // Width and height of the picture file's first frame; 0 × 0 when it is no picture.
  static Size sizeOfFile(const std::filesystem::path& path);
};

}  // namespace ui
