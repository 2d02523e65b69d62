/*
 * Makes a small JPEG from a picture file, giving up at the first step that fails. libvips is
 * started once, the size is read from the header, the picture is decoded and shrunk, and the
 * result is saved under a temporary name and renamed into place. A reader of the target therefore
 * sees the old file or the whole new one, not a half-written one. Errors come back as a short text
 * in the result.
 */
#include "home/picture_thumbnail.h"

#include <vips/vips.h>

#include <memory>
#include <system_error>
#include <unistd.h>

namespace {

// Lets unique_ptr drop the GObject reference on every return path.
struct VipsUnref {
  void operator()(VipsImage* im) const {
    if (im) g_object_unref(im);
  }
};
using ThumbPtr = std::unique_ptr<VipsImage, VipsUnref>;

bool vipsStarted() {
  // A function static is initialised once even when several workers arrive together; a failed
  // start is remembered too and not tried again.
  static const bool ok = VIPS_INIT("zuna") == 0;
  return ok;
}

PictureThumbnailResult failed(const std::string& why) {
  // libvips keeps its messages in an error buffer; clearing it stops one bad picture's text from
  // piling up under the next.
  vips_error_clear();
  return {false, why};
}

}  // namespace

PictureThumbnailResult writePictureThumbnail(const std::filesystem::path& picture, const std::filesystem::path& out) {
  if (!vipsStarted()) return failed("libvips did not start");
  // The header alone first: the size is checked before any pixel is decoded.
  ThumbPtr header(vips_image_new_from_file(picture.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) return failed("unreadable picture");
  // One factor is widened before multiplying: 50000 x 50000 is 2,500,000,000, which does not fit
  // in an int.
  const long long pixels = static_cast<long long>(vips_image_get_width(header.get())) * vips_image_get_height(header.get());
  header.reset();
  if (pixels <= 0 || pixels > kMaxThumbnailPixels) return failed("picture too large");
  VipsImage* made = nullptr;
  // The picture is opened afresh here, since the header image was read for its size alone. The
  // sides keep their ratio, so 600 x 1200 becomes 120 x 240.
  if (vips_thumbnail(picture.c_str(), &made, kThumbnailWidth, "height", kThumbnailHeight, "size", VIPS_SIZE_DOWN,
                     "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0)
    return failed("unreadable picture");
  ThumbPtr thumb(made);
  std::error_code ec;
  std::filesystem::create_directories(out.parent_path(), ec);
  std::string tmpName = ".";  // built by appends (GCC 12's false restrict warning on "." + name)
  // The process id and the address of the live thumbnail keep two writers of the same target, in
  // one process or in two, off each other's temporary file.
  tmpName.append(out.filename().string()).append(".part-").append(std::to_string(::getpid()));
  tmpName.append("-").append(std::to_string(reinterpret_cast<uintptr_t>(thumb.get()))).append(".jpg");
  const auto tmp = out.parent_path() / tmpName;
  if (vips_jpegsave(thumb.get(), tmp.c_str(), "Q", 80, "strip", TRUE, nullptr) != 0) {
    std::filesystem::remove(tmp, ec);
    return failed("thumbnail not written");
  }
  // The temporary file is in the target's own folder, so the rename stays on one file system and
  // replaces an older thumbnail in one step.
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return {false, "thumbnail not stored"};
  }
  return {true, {}};
}
