// DQImage on libvips: safe decoding, pixel access and encoding.
#include "photos/image_internal.h"

#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <algorithm>
#include <cmath>

namespace {

// Keeps each DQImage as a shared, 8-bit RGBA picture in memory with its scale, and converts
// between that form and encoded files. Decoding checks the byte count, the loader found from the
// content and the header's size, then goes through toRgba and make, which pulls in the pixels.
// jpegDataOfFile takes a shorter way and streams a file into the JPEG writer without building a
// DQImage. The helpers toRgba, make, stretch, drawInto and roundCorners throw VError, so they are
// called inside a try; the encoders and the public functions catch it, clear libvips' error buffer
// and return nothing.
constexpr const char* kTag = "DQImage";

// Loaders a photo may come through; anything else (SVG, PDF, TIFF, matrix files…) is refused.
const std::set<std::string>& allowedLoaders() {
  static const std::set<std::string> loaders = {"VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer",
                                                "VipsForeignLoadGifBuffer", "VipsForeignLoadWebpBuffer",
                                                "VipsForeignLoadPngBufferPng", "VipsForeignLoadJpeg",
                                                "VipsForeignLoadPng", "VipsForeignLoadNsgifBuffer",
                                                "VipsForeignLoadSpngBuffer", "VipsForeignLoadJpegSource",
                                                "VipsForeignLoadPngSource", "VipsForeignLoadSpngSource",
                                                "VipsForeignLoadNsgifSource", "VipsForeignLoadWebpSource"};
  return loaders;
}

bool loaderAllowed(const char* name) {
  // Null means that no loader knows the data. The names below must match exactly, so a loader that
  // is not listed is refused even if it reads an allowed format.
  if (!name) return false;
  std::string n(name);
  if (allowedLoaders().count(n)) return true;
  // Names differ between libvips builds ("jpegload_buffer" or the class name).
  for (const char* ok : {"jpegload_buffer", "pngload_buffer", "gifload_buffer", "webpload_buffer"})
    if (n == ok) return true;
  return false;
}

}  // namespace

namespace image_internal {

// Must come before other libvips calls. The settings hold for the whole process, and a failed
// start ends the program through vips_error_exit, so callers have no result to check.
void ensureVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("zuna") != 0) vips_error_exit("libvips start-up failed");
    // Loaders that libvips itself marks unfit for untrusted input stay off.
    vips_block_untrusted_set(TRUE);
    // Every image is copied to memory right away: the operation cache would only hold memory.
    vips_cache_set_max(0);
    // Photos are small: one worker per operation costs less than waking a pool (measured 5 ms →
    // 2 ms wall per 160 × 160 decode).
    vips_concurrency_set(1);
  });
}

// Brings any band layout to 8-bit sRGB with four bands, which pixelAt, roundCorners and the
// encoders count on. The steps build on each other: one grey band becomes three and then gets an
// opaque alpha from the three-band step.
vips::VImage toRgba(vips::VImage in) {
  vips::VImage x = in;
  if (x.interpretation() != VIPS_INTERPRETATION_sRGB || x.format() != VIPS_FORMAT_UCHAR)
    x = x.colourspace(VIPS_INTERPRETATION_sRGB);
  if (x.format() != VIPS_FORMAT_UCHAR) x = x.cast(VIPS_FORMAT_UCHAR);
  if (x.bands() == 1) x = x.bandjoin(x).bandjoin(x);
  // Grey with alpha: the pair (80, 200) becomes (80, 80, 80, 200).
  if (x.bands() == 2) x = x.extract_band(0).bandjoin(x.extract_band(0)).bandjoin(x.extract_band(0)).bandjoin(x.extract_band(1));
  if (x.bands() == 3) x = x.bandjoin_const({255});
  if (x.bands() > 4) x = x.extract_band(0, vips::VImage::option()->set("n", 4));
  // Only the label changes, not the pixels; joining bands can leave another interpretation behind.
  return x.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

DQImage make(vips::VImage rgba, double scale) {
  auto rep = std::make_shared<DQImage::Rep>();
  // Runs the whole pipeline now, so decoding errors are thrown here and the result no longer needs
  // the source's bytes.
  rep->img = rgba.copy_memory();
  // size() divides by the scale, so zero, negative and NaN values are replaced by 1.
  rep->scale = scale > 0 ? scale : 1;
  return DQImage::fromRep(std::move(rep));
}

// Scales each side on its own: 200 × 100 to 50 × 50 uses 0.25 across and 0.5 down. Throws for an
// empty target, and returns the input as it is when the size already fits.
vips::VImage stretch(const vips::VImage& rgba, int width, int height) {
  if (width <= 0 || height <= 0) throw vips::VError("empty size");
  if (rgba.width() == width && rgba.height() == height) return rgba;
  const double sx = static_cast<double>(width) / rgba.width();
  const double sy = static_cast<double>(height) / rgba.height();
  // Colours are weighted by their alpha while neighbours are mixed; otherwise the hidden colour of
  // transparent pixels would bleed into visible edges.
  vips::VImage out = rgba.premultiply()
                         .resize(sx, vips::VImage::option()->set("vscale", sy)->set("kernel", VIPS_KERNEL_LINEAR))
                         .unpremultiply()
                         .cast(VIPS_FORMAT_UCHAR);
  // Rounding inside resize may miss the size by a pixel: pad by copying the edge, or cut.
  if (out.width() != width || out.height() != height)
    out = out.embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
  return out.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Places the picture, scaled to w × h, on a transparent canvas. Positions and sizes are rounded to
// whole pixels and what lies outside is cut: x = -3.6 becomes -4, which drops the first four
// columns. A width of 0.3 would round to 0 and is raised to 1, as stretch refuses empty sizes.
vips::VImage drawInto(const vips::VImage& rgba, int canvasW, int canvasH, double x, double y, double w, double h) {
  const int dw = static_cast<int>(std::lround(w));
  const int dh = static_cast<int>(std::lround(h));
  vips::VImage drawn = stretch(rgba, std::max(dw, 1), std::max(dh, 1));
  return drawn.embed(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), canvasW, canvasH,
                     vips::VImage::option()->set("extend", VIPS_EXTEND_BACKGROUND)->set("background", std::vector<double>{0, 0, 0, 0}));
}

// Expects four bands. A mask holds how much of each pixel lies inside the rounded shape, and the
// picture's alpha is multiplied by it.
vips::VImage roundCorners(const vips::VImage& rgba, double radius) {
  const int w = rgba.width(), h = rgba.height();
  // At most half the shorter side, so the arcs cannot overlap: 100 × 40 with a radius of 50 uses
  // 20.
  const double r = std::clamp(radius, 0.0, std::min(w, h) / 2.0);
  if (r <= 0) return rgba;
  std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 255);
  for (int y = 0; y < h; ++y) {
    const double py = y + 0.5;
    // The centre of the nearest corner arc, or the pixel's own position when it lies between the
    // corners; the comparison with py is therefore exact.
    const double cy = py < r ? r : (py > h - r ? h - r : py);
    if (cy == py) continue;  // rows away from the corners are fully inside
    for (int x = 0; x < w; ++x) {
      const double px = x + 0.5;
      const double cx = px < r ? r : (px > w - r ? w - r : px);
      if (cx == px) continue;
      const double d = std::hypot(px - cx, py - cy) - r;  // signed distance to the arc
      // Fades over one pixel around the arc. With radius 10, pixel (2, 3) lies 9.92 from the
      // centre (10, 10), so d is -0.08, the coverage 0.575 and the mask 147. Pixel (0, 0) is 13.4
      // away and gets 0.
      const double coverage = std::clamp(0.5 - d, 0.0, 1.0);
      mask[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(coverage * 255));
    }
  }
  // Copies the mask, so the vector may go out of scope while the lazy pipeline still needs the
  // pixels.
  VipsImage* m = vips_image_new_from_memory_copy(mask.data(), mask.size(), w, h, 1, VIPS_FORMAT_UCHAR);
  if (!m) throw vips::VError();
  vips::VImage maskImage(m);
  // Multiplying keeps transparency the picture already had: an alpha of 200 under a mask of 147
  // becomes 115.
  vips::VImage alpha = (rgba.extract_band(3) * maskImage / 255).cast(VIPS_FORMAT_UCHAR);
  return rgba.extract_band(0, vips::VImage::option()->set("n", 3))
      .bandjoin(alpha)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::optional<std::string> stretchedJpeg(const vips::VImage& rgba, int width, int height, double quality) {
  ensureVips();
  try {
    // An opaque picture (a camera's: its alpha all 255) is scaled on its colours alone, straight
    // into the writer: the same pixels as through the premultiplied path, without a float copy
    // of the whole picture in between.
    if (rgba.bands() != 4 || (rgba.width() == width && rgba.height() == height) ||
        rgba.extract_band(3).min() < 255)
      return encode(stretch(rgba, width, height), true, quality);
    // Left here are four-band pictures with a full alpha that need another size. With no
    // transparency there is nothing to weight, so the colours are resized directly.
    const double sx = static_cast<double>(width) / rgba.width();
    const double sy = static_cast<double>(height) / rgba.height();
    vips::VImage out = rgba.extract_band(0, vips::VImage::option()->set("n", 3))
                           .resize(sx, vips::VImage::option()->set("vscale", sy)->set("kernel", VIPS_KERNEL_LINEAR));
    if (out.width() != width || out.height() != height)
      out = out.embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return encodeJpeg(out.cast(VIPS_FORMAT_UCHAR), quality);
  } catch (const vips::VError& e) {
    ZLOGW(kTag) << "cannot scale and encode an image: " << e.what();
    vips_error_clear();
    return std::nullopt;
  }
}

// Writes the bands as they come, so the caller has to remove alpha first. The pipeline behind
// |rgb| may run only here, so damage in a streamed source file also shows up as a failure of this
// function.
std::optional<std::string> encodeJpeg(const vips::VImage& rgb, double quality) {
  ensureVips();
  try {
    // Maps 0 to 1 onto libvips' 1 to 100: 0.85 gives 85, 0 is raised to 1 and 1.4 lowered to 100.
    const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    // Stripping leaves out the metadata, such as a camera's EXIF data.
    VipsBlob* blob = rgb.jpegsave_buffer(vips::VImage::option()->set("Q", q)->set("strip", true));
    size_t len = 0;
    const void* data = vips_blob_get(blob, &len);
    std::string out(static_cast<const char*>(data), len);
    // The save call hands over a reference to the blob; the bytes are copied first because this
    // frees them.
    vips_area_unref(VIPS_AREA(blob));
    return out;
  } catch (const vips::VError& e) {
    ZLOGW(kTag) << "cannot encode an image: " << e.what();
    vips_error_clear();
    return std::nullopt;
  }
}

// JPEG has no alpha, so the picture is laid over black: white with alpha 128 becomes a grey of
// 128. PNG keeps the alpha and ignores |quality|.
std::optional<std::string> encode(const vips::VImage& rgba, bool jpeg, double quality) {
  ensureVips();
  if (jpeg) {
    try {
      return encodeJpeg(rgba.flatten(vips::VImage::option()->set("background", std::vector<double>{0, 0, 0}))
                            .cast(VIPS_FORMAT_UCHAR),
                        quality);
    } catch (const vips::VError& e) {
      ZLOGW(kTag) << "cannot encode an image: " << e.what();
      vips_error_clear();
      return std::nullopt;
    }
  }
  return encodePng(rgba, false);
}

std::optional<std::string> encodePng(const vips::VImage& rgba, bool quick) {
  ensureVips();
  try {
    auto options = vips::VImage::option()->set("strip", true);
    // Level 1 without the per-row filter search takes about half the time of the default on a
    // video frame, for a file a few kB larger.
    if (quick) options->set("compression", 1)->set("filter", VIPS_FOREIGN_PNG_FILTER_NONE);
    VipsBlob* blob = rgba.pngsave_buffer(options);
    size_t len = 0;
    const void* data = vips_blob_get(blob, &len);
    std::string out(static_cast<const char*>(data), len);
    vips_area_unref(VIPS_AREA(blob));
    return out;
  } catch (const vips::VError& e) {
    ZLOGW(kTag) << "cannot encode an image: " << e.what();
    vips_error_clear();
    return std::nullopt;
  }
}

}  // namespace image_internal

DQImage DQImage::fromRep(std::shared_ptr<const Rep> rep) { return DQImage(std::move(rep)); }

// The size in units of the scale: 200 pixels at scale 2 measure 100. An empty image has an empty
// size.
DQSize DQImage::size() const {
  if (!rep_) return {};
  return {rep_->img.width() / rep_->scale, rep_->img.height() / rep_->scale};
}

// An empty image answers 1 and not 0, so dividing by the scale still works.
double DQImage::scale() const { return rep_ ? rep_->scale : 1; }
int DQImage::pixelWidth() const { return rep_ ? rep_->img.width() : 0; }
int DQImage::pixelHeight() const { return rep_ ? rep_->img.height() : 0; }

// Packs the pixel as red, green, blue, alpha from the highest byte down: (255, 128, 0, 255) is
// 0xFF8000FF. Outside the picture the answer is 0, which a transparent black pixel gives as well.
uint32_t DQImage::pixelAt(int x, int y) const {
  if (!rep_ || x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return 0;
  // Reads memory directly, which works because make() has stored the pixels there with four bytes
  // each.
  const auto* p = static_cast<const uint8_t*>(VIPS_IMAGE_ADDR(rep_->img.get_image(), x, y));
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

DQImage DQImage::imageWithData(const std::string& bytes, double scale) {
  if (bytes.empty() || bytes.size() > kMaxEncodedBytes) return {};
  image_internal::ensureVips();
  try {
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loaderAllowed(loader)) {
      vips_error_clear();
      return {};
    }
    vips::VImage in = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                    vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
    // Only the header has been read so far, so an oversized picture is turned away before memory
    // is spent on it. The product needs 64 bits: 50,000 × 50,000 does not fit an int.
    if (in.width() <= 0 || in.height() <= 0 ||
        static_cast<int64_t>(in.width()) * in.height() > kMaxPixels || in.bands() > 16) {
      ZLOGW(kTag) << "image refused: " << in.width() << "x" << in.height();
      return {};
    }
    // copy_memory() in make() decodes every pixel now, while |bytes| is alive.
    return image_internal::make(image_internal::toRgba(in), scale);
  } catch (const vips::VError& e) {
    ZLOGW(kTag) << "cannot decode an image: " << e.what();
    vips_error_clear();
    return {};
  }
}

std::optional<std::string> DQImage::jpegDataOfFile(const std::filesystem::path& path, double quality) {
  image_internal::ensureVips();
  // The file is opened once, so what is checked is what is read; a pipe in its place does not
  // block the opening.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Asks the open descriptor and not the path, so a file swapped in between makes no difference.
  // Folders, pipes and empty files are refused.
  const bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                    static_cast<uint64_t>(st.st_size) <= kMaxEncodedBytes;
  VipsSource* raw = fits ? vips_source_new_from_descriptor(fd) : nullptr;  // holds its own copy of fd
  ::close(fd);
  // Reached both when the file did not fit and when libvips could not make a source.
  if (!raw) {
    vips_error_clear();
    return std::nullopt;
  }
  try {
    // Takes over the reference to |raw|, so every way out from here releases it.
    vips::VSource source(raw);
    if (!loaderAllowed(vips_foreign_find_load_source(source.get_source()))) {
      vips_error_clear();
      return std::nullopt;
    }
    // Sequential access lets the rows flow from the decoder to the writer in one pass, without the
    // whole picture in memory. The file is therefore decoded only during encoding.
    vips::VImage in = vips::VImage::new_from_source(
        source, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
    if (in.width() <= 0 || in.height() <= 0 ||
        static_cast<int64_t>(in.width()) * in.height() > kMaxPixels || in.bands() > 16) {
      ZLOGW(kTag) << "image refused: " << in.width() << "x" << in.height();
      return std::nullopt;
    }
    // A camera's picture (8-bit sRGB colours, no transparency) goes straight into the writer;
    // anything else through the same steps as a decoded image.
    if (in.bands() == 3 && in.format() == VIPS_FORMAT_UCHAR && in.interpretation() == VIPS_INTERPRETATION_sRGB)
      return image_internal::encodeJpeg(in, quality);
    return image_internal::encode(image_internal::toRgba(in), true, quality);
  } catch (const vips::VError& e) {
    ZLOGW(kTag) << "cannot decode an image: " << e.what();
    vips_error_clear();
    return {};
  }
}

DQImage DQImage::imageWithContentsOfFile(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0 || size > kMaxEncodedBytes) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes(size, '\0');
  // A file that became shorter since its size was taken gives a short read and an empty image, not
  // one padded with zeros.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return {};
  return imageWithData(bytes);
}

DQImage DQImage::fromRGBA(int pixelWidth, int pixelHeight, const std::string& rgba, double scale) {
  // The length must match exactly: 2 × 3 pixels need 24 bytes. The pixel limit is tested first,
  // which keeps the product for the length small.
  if (pixelWidth <= 0 || pixelHeight <= 0 || static_cast<int64_t>(pixelWidth) * pixelHeight > kMaxPixels ||
      rgba.size() != static_cast<size_t>(pixelWidth) * pixelHeight * 4)
    return {};
  image_internal::ensureVips();
  // Takes a copy, so |rgba| may be freed after the call.
  VipsImage* raw = vips_image_new_from_memory_copy(rgba.data(), rgba.size(), pixelWidth, pixelHeight, 4, VIPS_FORMAT_UCHAR);
  if (!raw) {
    vips_error_clear();
    return {};
  }
  // The pixels are already in memory: they are marked sRGB where they lie, not copied again
  // through a pipeline.
  raw->Type = VIPS_INTERPRETATION_sRGB;
  try {
    return image_internal::make(vips::VImage(raw), scale);
  } catch (const vips::VError&) {
    vips_error_clear();
    return {};
  }
}

DQImage DQImage::filled(int pixelWidth, int pixelHeight, uint32_t rgba, double scale) {
  if (pixelWidth <= 0 || pixelHeight <= 0) return {};
  image_internal::ensureVips();
  try {
    // Takes |rgba| apart in the order pixelAt packs it: 0xFF800080 gives 255, 128, 0 and 128.
    // Added to a black image of four bands, each value fills its own band.
    const std::vector<double> colour = {double(rgba >> 24), double((rgba >> 16) & 255), double((rgba >> 8) & 255),
                                        double(rgba & 255)};
    vips::VImage img = (vips::VImage::black(pixelWidth, pixelHeight, vips::VImage::option()->set("bands", 4)) + colour)
                           .cast(VIPS_FORMAT_UCHAR)
                           .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    return image_internal::make(img, scale);
  } catch (const vips::VError&) {
    vips_error_clear();
    return {};
  }
}

std::optional<std::string> DQImage::jpegData(double quality) const {
  if (!rep_) return std::nullopt;
  return image_internal::encode(rep_->img, true, quality);
}

std::optional<std::string> DQImage::pngData() const {
  if (!rep_) return std::nullopt;
  // The quality of 0 has no effect, as PNG is lossless and encode() does not pass it on.
  return image_internal::encode(rep_->img, false, 0);
}

// The same pixels as pngData() gives, written faster into a larger file.
std::optional<std::string> DQImage::quickPngData() const {
  if (empty()) return std::nullopt;
  return image_internal::encodePng(rep_->img, true);
}
