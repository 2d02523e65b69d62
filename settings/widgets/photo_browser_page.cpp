// The photo browser over picture files.
#include "settings/widgets/photo_browser_page.h"

#include <charconv>

#include "photos/image_util.h"
#include "ui/page_registry.h"

// Shows a list of picture files in a photo browser. The registered page turns its arguments into
// file paths and a start index, and PhotoListBrowser then answers the browser's requests by
// reading the file asked for through browserPhotoOfFile. Nothing is cached here, so each request
// reads its file again.
ui::BrowserPhoto browserPhotoOfFile(const std::filesystem::path& path) {
  ui::BrowserPhoto photo;
  photo.path = path.string();
  photo.image.name = path.filename().string();
  DQImage image = DQImage::imageWithContentsOfFile(path);
  // The path and name are already set, so an unreadable file still yields a record, without size
  // or picture.
  if (!image) return photo;
  photo.image.size = ui::Size{image.size().width, image.size().height};
  photo.picture = ui::Picture::fromRgba(image.pixelWidth(), image.pixelHeight(),
                                        [&](int x, int y) { return image.pixelAt(x, y); });
  return photo;
}

PhotoListBrowser::PhotoListBrowser(std::vector<std::filesystem::path> files)
    : ui::PhotoBrowser(this), files_(std::move(files)) {
  // As the chat pages show pictures.
  displayActionButton = true;
  displayNavArrows = false;
  displaySelectionButtons = false;
  alwaysShowControls = false;
  zoomPhotosToFill = true;
  enableGrid = false;
  enableSwipeToDismiss = true;
}

std::optional<ui::BrowserPhoto> PhotoListBrowser::photoBrowserPhotoAtIndex(ui::PhotoBrowser&, size_t index) {
  if (index >= files_.size()) return std::nullopt;
  return browserPhotoOfFile(files_[index]);
}

void registerPhotoBrowserPage() {
  ui::PageRegistry::add("PhotoBrowser", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    std::vector<std::filesystem::path> files;
    size_t start = 0;
    for (size_t i = 0; i < args.size(); ++i) {
      // "at" counts only as the last argument but one; anywhere else it is a file name. With
      // "a.jpg b.jpg at 2", i is 2 of 4 and start becomes index 1.
      if (args[i] == "at" && i + 2 == args.size()) {
        const std::string& n = args[i + 1];
        auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), start);
        // Zero is refused before the decrement, which would wrap the unsigned index; "2x" fails
        // the end check.
        if (ec != std::errc() || end != n.data() + n.size() || start == 0) return nullptr;
        --start;
        break;
      }
      files.emplace_back(args[i]);
    }
    if (files.empty()) return nullptr;
    auto browser = std::make_shared<PhotoListBrowser>(std::move(files));
    browser->setCurrentPhotoIndex(start);
    return browser;
  });
}
