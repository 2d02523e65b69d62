// User photos: the photo files under Library/inbox, their downloads, the in-memory cache of rounded
// images, and the image work of photo picking and uploads (crops, scaling, JPEG files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct DQSize {
  double width = 0;
  double height = 0;
  bool operator==(const DQSize&) const = default;
};

// A decoded picture: RGBA pixels and a scale (pixels per point). Immutable and cheap to copy;
// safe to share between threads. Decoding refuses corrupt, truncated or oversized files.
class DQImage {
 public:
  DQImage() = default;
  bool empty() const { return rep_ == nullptr; }
  explicit operator bool() const { return !empty(); }

  // Size in points (pixels ÷ scale).
  DQSize size() const;
  double scale() const;
  int pixelWidth() const;
  int pixelHeight() const;
  // The RGBA value of one pixel (0 for a point outside the image).
  uint32_t pixelAt(int x, int y) const;

  // Decodes JPEG, PNG, GIF or WebP bytes; an empty image when they cannot be decoded safely
  // (corrupt or truncated data, more than kMaxPixels pixels, more than kMaxEncodedBytes bytes).
  static DQImage imageWithData(const std::string& bytes, double scale = 1);
  static DQImage imageWithContentsOfFile(const std::filesystem::path& path);
  // The picture in |path| as JPEG at |quality| (0…1), with what imageWithContentsOfFile and
  // jpegData would give, read from the file a few rows at a time instead of decoded whole into
  // memory; nothing when the file is refused as imageWithContentsOfFile refuses it.
  static std::optional<std::string> jpegDataOfFile(const std::filesystem::path& path, double quality);
  // An image from raw RGBA bytes, row by row (width × height × 4 bytes); empty on a size mismatch.
  static DQImage fromRGBA(int pixelWidth, int pixelHeight, const std::string& rgba, double scale = 1);
  // An image of one colour (RGBA as 0xRRGGBBAA), for placeholders and tests.
  static DQImage filled(int pixelWidth, int pixelHeight, uint32_t rgba, double scale = 1);

  // JPEG at |quality| (0…1, as the platform's JPEG writer takes it; transparency on black),
  // or nothing on failure.
  std::optional<std::string> jpegData(double quality) const;
  std::optional<std::string> pngData() const;
  // PNG written for speed over size (light compression, no row filters): for previews that
  // are made again whenever they are wanted.
  std::optional<std::string> quickPngData() const;

  static constexpr int64_t kMaxPixels = 40'000'000;
  static constexpr size_t kMaxEncodedBytes = 64 * 1024 * 1024;

  // The pixels behind the image; only the module's own files see inside (image_internal.h).
  struct Rep;
  static DQImage fromRep(std::shared_ptr<const Rep> rep);
  const std::shared_ptr<const Rep>& rep() const { return rep_; }

 private:
  explicit DQImage(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// The in-memory cache of rounded photos by number (user number, group conversation number, or 0
// for the own photo). One shared instance; no size limit. Thread-safe: the three operations
// exclude each other.
class DQImageCache {
 public:
  static DQImageCache& sharedCache();
  std::optional<DQImage> objectForKey(int64_t number);
  void setObjectForKey(const DQImage& image, int64_t number);
  void removeObjectForKey(int64_t number);
  void removeAllObjectsForTesting();

 private:
  std::mutex mu_;
  std::map<int64_t, DQImage> images_;
};

// Where the photo downloads go: "host" or "host:port". An unset provider falls back to the
// application's settings (photos/app_hosts.h); with no host at all a download fails.
struct DQImageHosts {
  std::function<std::string()> photoHost;    // "host" or "host:port"
  std::function<std::string()> webCallHost;
};

// Class-level operations only. The look-ups (photo…) run on the main thread; the downloads block
// their caller and must run on a worker thread; the image operations are thread-safe.
class DQImageUtil {
 public:
  // Photos for display.
  static DQImage photo(int64_t number);
  static DQImage photoGroup(int64_t number);
  static DQImage photoWithoutCache(int64_t number);
  static DQImage photoWithImageInSize(const DQImage& image, DQSize size);
  static DQImage extendPhoto(int64_t number);

  // Downloads (blocking; see the class comment).
  static bool photoGET(int64_t number);
  static bool bigPhotoGET(int64_t number);
  static bool groupPhotoGET(int64_t groupId);
  static bool groupBigPhotoGET(int64_t groupId);
  static bool photoGETFromServer(int64_t number, const std::string& host);
  static bool bigPhotoGETFromServer(int64_t number, const std::string& host);
  static bool myPhotoGET(int64_t number);
  static bool webCallPhotoGET(const std::string& name);

  // Image operations.
  static DQSize scaleImageSizeImg(double side, const DQImage& image);
  static DQImage resizeWidthHeight(const DQImage& image, double width, double height);
  static void cropImage(const std::filesystem::path& path);
  static DQImage cropImageWithImage(const DQImage& image);
  static DQImage scaleToWidthToHeight(const DQImage& image, double width, double height);
  static bool saveInSizeToFile(const DQImage& image, double side, const std::filesystem::path& path);
  static DQImage createThumbnail(const std::string& fileName);

  // Files: "photo_<n>.jpg", "photo_<n>b.jpg" and "myPhoto.jpg" (number 0) in Library/inbox.
  static std::filesystem::path photoFile(int64_t number);
  static std::filesystem::path bigPhotoFile(int64_t number);

  // Set-up: the hosts of the downloads, the screen's scale (pixels per point) and the folder of
  // the placeholder pictures "empty80R.png" and "group_empty.png" (built-in grey squares are used
  // when a picture is missing there).
  static void setHosts(DQImageHosts hosts);
  static void setScreenScale(double scale);
  static double screenScale();
  static void setResourceDirectory(const std::filesystem::path& dir);

  // Geometry of the 240 × 240 crop: where the image is drawn (x, y, width, height).
  struct Rect {
    double x, y, width, height;
    bool operator==(const Rect&) const = default;
  };
  static Rect cropRect(DQSize image);
  static Rect resizeRect(DQSize image, double width, double height);
  static DQSize saveSize(DQSize image, double side);

  static constexpr int64_t kGroupBase = 100000000;
};
