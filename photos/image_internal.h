// Inside the photo module: the libvips image behind DQImage and the drawing helpers.
#pragma once

#include "photos/image_util.h"

#include <vips/vips8>

#include <optional>
#include <string>

// Always 4 bands of 8-bit sRGB with straight alpha, held in memory.
struct DQImage::Rep {
  vips::VImage img;
  double scale = 1;
};

namespace image_internal {

void ensureVips();
// The pixels of a non-empty image.
inline const vips::VImage& vipsOf(const DQImage& image) { return image.rep()->img; }
// Any decoded image as 4-band 8-bit sRGB.
vips::VImage toRgba(vips::VImage in);
DQImage make(vips::VImage rgba, double scale);
// The image stretched to exactly width × height pixels.
vips::VImage stretch(const vips::VImage& rgba, int width, int height);
// A transparent canvas with the image drawn stretched into (x, y, w, h), all in pixels; what
// falls outside the canvas is cut off.
vips::VImage drawInto(const vips::VImage& rgba, int canvasW, int canvasH, double x, double y, double w, double h);
// The image clipped by a rounded rectangle over its whole area (radius in pixels).
vips::VImage roundCorners(const vips::VImage& rgba, double radius);
std::optional<std::string> encode(const vips::VImage& rgba, bool jpeg, double quality);
// PNG; |quick| trades size for speed.
std::optional<std::string> encodePng(const vips::VImage& rgba, bool quick);
// 8-bit colours as JPEG of |quality| (0–1), metadata left out.
std::optional<std::string> encodeJpeg(const vips::VImage& rgb, double quality);
// The image stretched to width × height pixels and encoded as JPEG of |quality| (0–1).
std::optional<std::string> stretchedJpeg(const vips::VImage& rgba, int width, int height, double quality);

}  // namespace image_internal
