// Row thumbnails of the user's pictures, made with libvips.
#pragma once

#include <filesystem>
#include <string>

struct PictureThumbnailResult {
  bool ok = false;
  std::string error;
};

// Writes a JPEG of |picture| shrunk to fit kThumbnailWidth × kThumbnailHeight (never enlarged) to
// |out|, through a temporary file beside it. Pictures of more than kMaxThumbnailPixels pixels, or
// that cannot be read, give an error and no file. Thread-safe; meant for a worker thread.
PictureThumbnailResult writePictureThumbnail(const std::filesystem::path& picture, const std::filesystem::path& out);

constexpr int kThumbnailWidth = 320, kThumbnailHeight = 240;
constexpr long long kMaxThumbnailPixels = 40'000'000;
