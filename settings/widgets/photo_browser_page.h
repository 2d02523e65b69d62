// A photo browser over picture files named on the console, with the options the chat pages set.
#pragma once

#include <filesystem>
#include <vector>

#include "ui/photo_browser.h"

// The photo record of a picture file: its picture read with libvips (none when it cannot be
// read: the browser then shows it empty) and its path.
ui::BrowserPhoto browserPhotoOfFile(const std::filesystem::path& path);

// A browser that is its own data source over a list of files (read as they are shown).
// Thread: main thread only.
class PhotoListBrowser : public ui::PhotoBrowser, public ui::PhotoBrowserDataSource {
 public:
  explicit PhotoListBrowser(std::vector<std::filesystem::path> files);
  size_t numberOfPhotosInPhotoBrowser(ui::PhotoBrowser&) override { return files_.size(); }
  std::optional<ui::BrowserPhoto> photoBrowserPhotoAtIndex(ui::PhotoBrowser&, size_t index) override;

 private:
  std::vector<std::filesystem::path> files_;
};

// Registers "PhotoBrowser <picture>… [at <n>]" (n from 1).
void registerPhotoBrowserPage();
