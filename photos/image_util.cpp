// DQImageUtil and DQImageCache: photo files, downloads, rounded photos and image operations.
#include "photos/image_util.h"

#include "photos/app_hosts.h"
#include "http/files.h"
#include "http/http_tool.h"
#include "photos/image_internal.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Turns numbered photo files into rounded pictures for display, fetches those files over HTTP, and
// makes crops, thumbnails and reduced JPEG files. A look-up goes from cache to file to
// placeholder, rounds the picture at the screen's scale and may keep the result under the photo's
// number. Thumbnail downloads for a numbered user or group write the file first and then drop that
// number's cache entry, so the next look-up reads the disk again. Hosts, screen scale and
// placeholder folder sit in one locked settings object and should be set before the first look-up
// or download. Failures come back as an empty image or false.
constexpr const char* kTag = "DQImageUtil";
// Side of both the crop canvas and the rectangle from cropRect, in pixels; the two must stay equal
// or the picture is no longer centred.
constexpr double kCropSide = 240;
// In points: extendPhoto multiplies it by the screen scale, so at scale 2 the picture is 752
// pixels wide.
constexpr double kExtendSide = 376;
// In pixels, for the longer side, since thumbnails are made at scale 1.
constexpr double kThumbnailSide = 160;

// mu guards the other three fields, which downloads on worker threads and look-ups on the main
// thread both read.
struct Settings {
  std::mutex mu;
  DQImageHosts hosts;
  double screenScale = 1;
  std::filesystem::path resources;
};

Settings& settings() {
  static Settings s;
  return s;
}

// The host providers are copied out so a provider never runs under the lock.
std::string photoHost() {
  std::function<std::string()> provider;
  {
    std::lock_guard lock(settings().mu);
    provider = settings().hosts.photoHost;
  }
  // Only an unset provider falls back to the application's settings. One that returns an empty
  // string is taken at its word, and fetchToFile then fails without a request.
  if (!provider) provider = appImageHosts().photoHost;
  return provider ? provider() : std::string();
}

std::string webCallHost() {
  std::function<std::string()> provider;
  {
    std::lock_guard lock(settings().mu);
    provider = settings().hosts.webCallHost;
  }
  if (!provider) provider = appImageHosts().webCallHost;
  return provider ? provider() : std::string();
}

// Rounds to the nearest whole pixel and never goes below 1, so 0.16 gives 1 and a very thin
// picture keeps a drawable side.
int pixels(double points) { return std::max(1, static_cast<int>(std::lround(points))); }

// The placeholder picture |name| from the resources, or a built-in grey square.
DQImage placeholder(const std::string& name) {
  std::filesystem::path dir;
  {
    std::lock_guard lock(settings().mu);
    dir = settings().resources;
  }
  if (!dir.empty()) {
    DQImage img = DQImage::imageWithContentsOfFile(dir / name);
    if (img) return img;
  }
  return DQImage::filled(80, 80, name == "group_empty.png" ? 0xB4C8DCFF : 0xC8C8C8FF);
}

// The image drawn at its own size on a canvas at the screen's scale, clipped by a rounded
// rectangle of |radius| points.
DQImage rounded(const DQImage& image, DQSize size, double radius) {
  if (!image) return {};
  const double scale = DQImageUtil::screenScale();
  try {
    // Size and radius are both in points and scale together: 80 × 80 with radius 4 at scale 2
    // becomes 160 × 160 pixels with radius 8, and the result still measures 80 points.
    const int w = pixels(size.width * scale), h = pixels(size.height * scale);
    vips::VImage drawn = image_internal::stretch(image_internal::vipsOf(image), w, h);
    return image_internal::make(image_internal::roundCorners(drawn, radius * scale), scale);
  } catch (const vips::VError& e) {
    ZLOGW(kTag) << "cannot round an image: " << e.what();
    // libvips gathers error text in a buffer of its own; without clearing it, this message would
    // turn up again in the next failure's text.
    vips_error_clear();
    return {};
  }
}

// The radius is a twentieth of the width in whole points: 80 gives 4, 99 also gives 4, and a width
// below 20 gives square corners.
DQImage roundedPhoto(const DQImage& image) {
  const DQSize size = image.size();
  return rounded(image, size, std::trunc(size.width / 20));
}

DQImage lookUp(int64_t number, const char* placeholderName, bool useCache) {
  if (useCache) {
    if (auto hit = DQImageCache::sharedCache().objectForKey(number)) return *hit;
  }
  DQImage file = DQImage::imageWithContentsOfFile(DQImageUtil::photoFile(number));
  DQImage shown = roundedPhoto(file ? file : placeholder(placeholderName));
  // A rounded placeholder is cached like a real photo, so a number without a file keeps showing it
  // until a download removes the entry.
  if (useCache && shown) DQImageCache::sharedCache().setObjectForKey(shown, number);
  return shown;
}

// Fetches |url| up to |attempts| times until some bytes arrive, then writes them atomically.
bool fetchToFile(const std::string& host, const std::string& path, const std::filesystem::path& file,
                 int attempts) {
  if (host.empty()) {
    ZLOGW(kTag) << "no photo server set; " << path << " not fetched";
    return false;
  }
  // The path goes into the URL as given, so a caller with free text in it must escape that text
  // first.
  const std::string url = "http://" + host + path;
  for (int i = 0; i < attempts; ++i) {
    HttpResult r = HttpTool::fetchSync(url);
    // An empty body counts as a failed attempt, which keeps an existing photo from being replaced
    // by an empty file.
    if (r.ok && !r.body.empty()) {
      if (httpWriteFileAtomically(file, r.body)) return true;
      ZLOGW(kTag) << "cannot write " << file.filename().string();
      // A failed write ends the loop at once; the remaining attempts are for failed fetches only.
      return false;
    }
  }
  ZLOGI(kTag) << "no bytes for " << path;
  return false;
}

DQImage stretchedOrEmpty(const DQImage& image, double width, double height) {
  // Sizes of zero or less are refused here because pixels() would otherwise raise them to 1.
  if (!image || width <= 0 || height <= 0) return {};
  try {
    return image_internal::make(image_internal::stretch(image_internal::vipsOf(image), pixels(width), pixels(height)), 1);
  } catch (const vips::VError& e) {
    ZLOGW(kTag) << "cannot scale an image: " << e.what();
    vips_error_clear();
    return {};
  }
}

// The canvas and r are in pixels, and r may start at negative coordinates or reach past the
// canvas, which is how the crops cut off the overhang.
DQImage drawnOrEmpty(const DQImage& image, double canvasW, double canvasH, const DQImageUtil::Rect& r) {
  if (!image || canvasW <= 0 || canvasH <= 0) return {};
  try {
    return image_internal::make(image_internal::drawInto(image_internal::vipsOf(image), pixels(canvasW), pixels(canvasH),
                                                         r.x, r.y, r.width, r.height),
                                1);
  } catch (const vips::VError& e) {
    ZLOGW(kTag) << "cannot draw an image: " << e.what();
    vips_error_clear();
    return {};
  }
}

}  // namespace

// ---- DQImageCache

DQImageCache& DQImageCache::sharedCache() {
  static DQImageCache cache;
  return cache;
}

std::optional<DQImage> DQImageCache::objectForKey(int64_t number) {
  std::lock_guard lock(mu_);
  auto it = images_.find(number);
  if (it == images_.end()) return std::nullopt;
  // Returns a copy that shares the pixels, so it stays valid after the entry is removed or
  // replaced.
  return it->second;
}

void DQImageCache::setObjectForKey(const DQImage& image, int64_t number) {
  std::lock_guard lock(mu_);
  images_[number] = image;
}

void DQImageCache::removeObjectForKey(int64_t number) {
  std::lock_guard lock(mu_);
  images_.erase(number);
}

void DQImageCache::removeAllObjectsForTesting() {
  std::lock_guard lock(mu_);
  images_.clear();
}

// ---- set-up and files

void DQImageUtil::setHosts(DQImageHosts hosts) {
  std::lock_guard lock(settings().mu);
  settings().hosts = std::move(hosts);
}

void DQImageUtil::setScreenScale(double scale) {
  std::lock_guard lock(settings().mu);
  // Zero, negative and NaN scales all become 1, so code that multiplies by the scale can count on
  // a positive number.
  settings().screenScale = scale > 0 ? scale : 1;
}

double DQImageUtil::screenScale() {
  std::lock_guard lock(settings().mu);
  return settings().screenScale;
}

void DQImageUtil::setResourceDirectory(const std::filesystem::path& dir) {
  std::lock_guard lock(settings().mu);
  settings().resources = dir;
}

std::filesystem::path DQImageUtil::photoFile(int64_t number) {
  if (number == 0) return platform::Paths::inbox() / "myPhoto.jpg";
  return platform::Paths::inbox() / ("photo_" + std::to_string(number) + ".jpg");
}

// Number 0 has no special name here: it gives "photo_0b.jpg".
std::filesystem::path DQImageUtil::bigPhotoFile(int64_t number) {
  return platform::Paths::inbox() / ("photo_" + std::to_string(number) + "b.jpg");
}

// ---- photos for display

DQImage DQImageUtil::photo(int64_t number) { return lookUp(number, "empty80R.png", true); }

// The number must already include kGroupBase, because groupPhotoGET stores the file and clears the
// cache under that sum.
DQImage DQImageUtil::photoGroup(int64_t number) { return lookUp(number, "group_empty.png", true); }

DQImage DQImageUtil::photoWithoutCache(int64_t number) { return lookUp(number, "empty80R.png", false); }

DQImage DQImageUtil::photoWithImageInSize(const DQImage& image, DQSize size) {
  if (size.width <= 0 || size.height <= 0) return {};
  return rounded(image, size, std::trunc(size.width / 5));
}

DQImage DQImageUtil::extendPhoto(int64_t number) {
  DQImage img = DQImage::imageWithContentsOfFile(bigPhotoFile(number));
  // The small photo stands in when the big one is missing or cannot be decoded. There is no
  // placeholder, so the caller gets an empty image when both fail.
  if (!img) img = DQImage::imageWithContentsOfFile(photoFile(number));
  if (!img) return {};
  const double scale = screenScale();
  try {
    const int side = pixels(kExtendSide * scale);
    return image_internal::make(image_internal::stretch(image_internal::vipsOf(img), side, side), scale);
  } catch (const vips::VError&) {
    vips_error_clear();
    return {};
  }
}

// ---- downloads

bool DQImageUtil::photoGET(int64_t number) {
  bool ok = fetchToFile(photoHost(), "/onair/profiles/thumbs/photo_" + std::to_string(number) + ".jpg",
                        photoFile(number), 2);
  // Removal comes after the write: done earlier, a look-up in between could cache the old picture
  // again.
  DQImageCache::sharedCache().removeObjectForKey(number);
  return ok;
}

bool DQImageUtil::bigPhotoGET(int64_t number) {
  return fetchToFile(photoHost(), "/onair/profiles/photo_" + std::to_string(number) + ".jpg", bigPhotoFile(number), 2);
}

bool DQImageUtil::groupPhotoGET(int64_t groupId) {
  // The server knows the plain group id, while the local file and cache use the shifted number:
  // group 7 is saved as "photo_100000007.jpg", apart from user 7.
  const int64_t number = groupId + kGroupBase;
  bool ok = fetchToFile(photoHost(), "/onair/groups/thumbs/photo_" + std::to_string(groupId) + ".jpg",
                        photoFile(number), 1);
  DQImageCache::sharedCache().removeObjectForKey(number);
  // Posted on failure too, and after the cache entry is gone, so an observer that looks the photo
  // up reads the file.
  platform::NotificationCenter::defaultCenter().post("UpdateGroup");
  return ok;
}

bool DQImageUtil::groupBigPhotoGET(int64_t groupId) {
  bool ok = fetchToFile(photoHost(), "/onair/groups/photo_" + std::to_string(groupId) + ".jpg",
                        bigPhotoFile(groupId + kGroupBase), 1);
  platform::NotificationCenter::defaultCenter().post("UpdateGroup");
  return ok;
}

bool DQImageUtil::photoGETFromServer(int64_t number, const std::string& host) {
  bool ok = fetchToFile(host, "/onair/profiles/thumbs/photo_" + std::to_string(number) + ".jpg", photoFile(number), 1);
  DQImageCache::sharedCache().removeObjectForKey(number);
  return ok;
}

bool DQImageUtil::bigPhotoGETFromServer(int64_t number, const std::string& host) {
  return fetchToFile(host, "/onair/profiles/photo_" + std::to_string(number) + ".jpg", bigPhotoFile(number), 1);
}

bool DQImageUtil::myPhotoGET(int64_t number) {
  // The number only selects the photo on the server; the file written is "myPhoto.jpg".
  return fetchToFile(photoHost(), "/onair/profiles/photo_" + std::to_string(number) + ".jpg", photoFile(0), 1);
}

bool DQImageUtil::webCallPhotoGET(const std::string& name) {
  // The name comes from a link: it must stay one plain file name, in the URL and on disk.
  auto plain = httpPlainFileName(name);
  // The name must come back unchanged; one that would have to be altered is refused instead of
  // being fetched under another name.
  if (!plain || *plain != name) {
    ZLOGW(kTag) << "web-call picture name refused";
    return false;
  }
  return fetchToFile(webCallHost(), "/onair/profiles/ads/" + HttpTool::percentEscape(name) + ".png",
                     platform::Paths::documents() / (name + ".png"), 1);
}

// ---- image operations

DQSize DQImageUtil::scaleImageSizeImg(double side, const DQImage& image) {
  const DQSize s = image.size();
  // A side of zero would lead to a division by zero below, so such an image gets a square.
  if (s.width == 0 || s.height == 0) return {side, side};
  if (s.width >= s.height) return {side, side * s.height / s.width};
  return {side * s.width / s.height, side};
}

DQImageUtil::Rect DQImageUtil::resizeRect(DQSize image, double width, double height) {
  const double w = image.width, h = image.height;
  if (w <= 0 || h <= 0) return {0, 0, width, height};
  const double fitWidthHeight = width * h / w;   // the drawn height when the width fills
  const double fitHeightWidth = height * w / h;  // the drawn width when the height fills
  // A 400 × 200 image for 100 × 100 gives a height of 50 against a width of 200, so it is drawn
  // 200 × 100 at x = -50, losing 50 pixels on the left and right.
  const DQSize drawn = fitWidthHeight < fitHeightWidth ? DQSize{fitHeightWidth, height} : DQSize{width, fitWidthHeight};
  return {(width - drawn.width) / 2, (height - drawn.height) / 2, drawn.width, drawn.height};
}

DQImage DQImageUtil::resizeWidthHeight(const DQImage& image, double width, double height) {
  if (!image) return {};
  // Only the ratio of the image's sides matters to resizeRect, so passing points instead of pixels
  // makes no difference.
  return drawnOrEmpty(image, width, height, resizeRect(image.size(), width, height));
}

DQImageUtil::Rect DQImageUtil::cropRect(DQSize image) {
  const double w = image.width, h = image.height;
  if (w <= 0 || h <= 0) return {0, 0, kCropSide, kCropSide};
  if (w > h) {
    // The shorter side fills the square and the longer one overhangs equally at both ends: 480 ×
    // 320 gives a width of 360 and x = -60.
    const double dw = kCropSide * w / h;
    return {(kCropSide - dw) / 2, 0, dw, kCropSide};
  }
  const double dh = kCropSide * h / w;
  return {0, (kCropSide - dh) / 2, kCropSide, dh};
}

DQImage DQImageUtil::cropImageWithImage(const DQImage& image) {
  if (!image) return {};
  return drawnOrEmpty(image, kCropSide, kCropSide, cropRect(image.size()));
}

void DQImageUtil::cropImage(const std::filesystem::path& path) {
  DQImage cropped = cropImageWithImage(DQImage::imageWithContentsOfFile(path));
  // The original file stays as it was when it cannot be decoded, drawn or encoded; the caller is
  // not told.
  if (!cropped) return;
  if (auto jpeg = cropped.jpegData(0.9)) httpWriteFileAtomically(path, *jpeg);
}

DQImage DQImageUtil::scaleToWidthToHeight(const DQImage& image, double width, double height) {
  return stretchedOrEmpty(image, width, height);
}

DQSize DQImageUtil::saveSize(DQSize image, double side) {
  const double w = image.width, h = image.height;
  if (w <= 0 || h <= 0) return {};
  // The shorter side is cut to whole pixels: 300 × 200 with side 100 gives 100 × 66.
  if (w >= h) return {side, std::trunc(side * h / w)};
  return {std::trunc(side * w / h), side};
}

bool DQImageUtil::saveInSizeToFile(const DQImage& image, double side, const std::filesystem::path& path) {
  const DQSize size = saveSize(image.size(), side);
  // A very long, thin image is refused instead of being widened to one pixel: 1000 × 1 with side
  // 100 has a height of 0 after truncation.
  if (size.width < 1 || size.height < 1) return false;
  if (!image) return false;
  auto jpeg = image_internal::stretchedJpeg(image_internal::vipsOf(image), pixels(size.width), pixels(size.height), 0.5);
  return jpeg && httpWriteFileAtomically(path, *jpeg);
}

DQImage DQImageUtil::createThumbnail(const std::string& fileName) {
  auto plain = httpPlainFileName(fileName);
  if (!plain || *plain != fileName) return {};
  DQImage image = DQImage::imageWithContentsOfFile(platform::Paths::documents() / fileName);
  if (!image) return {};
  // The sizes are not truncated here, so 1000 × 1 gives 160 × 0.16, which pixels() raises to a
  // height of 1. Pictures smaller than 160 are enlarged.
  const DQSize size = scaleImageSizeImg(kThumbnailSide, image);
  return stretchedOrEmpty(image, size.width, size.height);
}
