// QR codes: the add-friend text's coding, drawing with libqrencode (PNGs by libpng), reading with
// libzbar.
#include "contacts/qr_code.h"

#include <png.h>
#include <qrencode.h>
#include <vips/vips.h>
#include <zbar.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace qrcode {
namespace {

// Turns text into a QR picture and reads one back. Going out, encode makes the modules, render
// paints them as grey pixels and writePng stores them. Coming in, readPicture loads a file,
// reduces it to one grey byte per pixel and hands it to readGrey. The base64 and scramble
// functions are separate byte-string steps for callers to combine. Failures come back as values:
// an empty optional, an error text or a zero size.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: 'a' gives 26 and '0' gives 52. Other characters, '=' included, give
// -1.
int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool startVips() {
  // The static makes libvips start once, on first use, and keeps the outcome: after a failed start
  // each later load fails too.
  static const bool ok = VIPS_INIT("zuna") == 0;
  return ok;
}

// libvips images are reference counted, so this drops one reference. An image made from another
// holds its own reference to it, which lets readPicture release each step once the next exists.
struct VipsUnref {
  void operator()(VipsImage* i) const {
    if (i) g_object_unref(i);
  }
};
using VipsPtr = std::unique_ptr<VipsImage, VipsUnref>;

// Loads the picture at |path| from its bytes, read into |file| (which must outlive the image): a
// load by file name could be answered from the library's cache though the file changed since.
VipsPtr loadFresh(const std::filesystem::path& path, std::string& file) {
  if (!startVips()) return nullptr;
  std::error_code ec;
  // The size is checked before reading so that an oversized file never fills memory, and again on
  // the bytes read, since the file may grow in between.
  const auto size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || size == 0 || size > kMaxPictureBytes || !in) return nullptr;
  file.assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad() || file.empty() || file.size() > kMaxPictureBytes) return nullptr;
  // The source borrows the bytes without copying them, which is why they live in the caller's
  // string. The image keeps its own reference to the source, so this one may go at the end of the
  // function.
  std::unique_ptr<VipsSource, void (*)(VipsSource*)> source(vips_source_new_from_memory(file.data(), file.size()),
                                                            [](VipsSource* s) {
                                                              if (s) g_object_unref(s);
                                                            });
  // Sequential access decodes rows as later steps ask for them, so damage further down the file
  // may only show as a failure of one of those steps.
  VipsPtr image(source ? vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                    VIPS_FAIL_ON_ERROR, nullptr)
                       : nullptr);
  // libvips collects messages in a shared buffer; clearing it keeps them out of later errors.
  if (!image) vips_error_clear();
  return image;
}

}  // namespace

std::pair<int, int> pictureSize(const std::filesystem::path& path) {
  // Declared before the image, so it is destroyed after it.
  std::string file;
  VipsPtr image = loadFresh(path, file);
  if (!image) return {0, 0};
  return {vips_image_get_width(image.get()), vips_image_get_height(image.get())};
}

// Every 3 bytes become 4 characters, with '=' filling the last group: "Man" gives "TWFu", "Ma"
// gives "TWE=" and "M" gives "TQ==". The reserve rounds up to whole groups, so 4 bytes reserve 8
// characters.
std::string base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The uint8_t casts stop a byte of 0x80 or more from being sign-extended and flooding the
    // higher bits.
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Skips characters outside the alphabet, such as line breaks, and stops at the first '='. An
// incomplete last group counts only when the text has a '=': "TQ==" gives "M", while "TQ" gives
// nothing.
std::string base64DecodeTolerant(const std::string& text) {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = valueOf(c);
    if (v < 0) continue;
    acc = (acc << 6) | uint32_t(v);
    if (++n == 4) {
      out += char((acc >> 16) & 0xff);
      out += char((acc >> 8) & 0xff);
      out += char(acc & 0xff);
      acc = 0;
      n = 0;
    }
  }
  if (n > 0 && text.find('=') != std::string::npos) {
    // The group before the fill: two characters make 1 byte, three make 2.
    if (n == 2) out += char((acc >> 4) & 0xff);
    // Three characters hold 18 bits, the last 2 of them filler. "TWE" gives 79236: shifted by 10
    // it is 77 ('M'), and shifted by 2 its low byte is 97 ('a'). A single leftover character holds
    // too few bits for a byte and is dropped.
    if (n == 3) {
      out += char((acc >> 10) & 0xff);
      out += char((acc >> 2) & 0xff);
    }
  }
  return out;
}

// XOR with a fixed byte undoes itself, so the same call scrambles and unscrambles, and the length
// stays the same.
std::string scramble(std::string bytes) {
  for (auto& b : bytes) b = char(uint8_t(b) ^ kScrambleByte);
  return bytes;
}

// Nothing is escaped. The nickname comes last, so commas in it cannot shift the fields before it.
std::string addFriendText(const std::string& account, int32_t idx, const std::string& nickname) {
  return "AddZunaFriend," + account + "," + std::to_string(idx) + "," + nickname;
}

std::optional<Modules> encode(const std::string& payload) {
  if (payload.empty()) return std::nullopt;
  // Version 0 lets the library pick the smallest symbol that fits, and level L adds the least
  // error correction, which keeps it small. The length is passed, so zero bytes survive. The
  // result is null when the payload exceeds the largest symbol.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(static_cast<int>(payload.size()), reinterpret_cast<const unsigned char*>(payload.data()), 0,
                        QR_ECLEVEL_L),
      &QRcode_free);
  if (!code) return std::nullopt;
  Modules m;
  m.side = code->width;
  m.dark.resize(size_t(m.side) * size_t(m.side));
  // Only the lowest bit of each libqrencode byte is the colour; the others describe the module's
  // role.
  for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
  return m;
}

// The margin is added on both sides: 21 modules with a margin of 4 at 8 pixels each make (21 + 8)
// * 8 = 232 pixels a side, and module (0, 0) starts at pixel (32, 32). Everything starts white, so
// only dark modules are painted.
GreyPicture render(const Modules& m, int pixelsPerModule, int marginModules) {
  GreyPicture p;
  p.width = p.height = (m.side + 2 * marginModules) * pixelsPerModule;
  p.pixels.assign(size_t(p.width) * size_t(p.height), 255);
  for (int y = 0; y < m.side; ++y) {
    for (int x = 0; x < m.side; ++x) {
      if (!m.at(x, y)) continue;
      for (int dy = 0; dy < pixelsPerModule; ++dy) {
        uint8_t* row = &p.pixels[size_t((marginModules + y) * pixelsPerModule + dy) * size_t(p.width)];
        std::fill_n(row + (marginModules + x) * pixelsPerModule, pixelsPerModule, uint8_t(0));
      }
    }
  }
  return p;
}

// Returns an empty string on success, otherwise the error text. The size check matters because
// libpng reads width times height bytes from the buffer.
std::string writePng(const GreyPicture& picture, const std::filesystem::path& path) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != size_t(picture.width) * size_t(picture.height))
    return "no picture to write";
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(picture.width);
  image.height = png_uint_32(picture.height);
  // A picture of black and white only (a code) goes out as two colours, one bit a pixel: an
  // eighth of the rows to filter and compress.
  const bool bilevel =
      std::all_of(picture.pixels.begin(), picture.pixels.end(), [](uint8_t v) { return v == 0 || v == 255; });
  int written = 0;
  if (bilevel) {
    static constexpr uint8_t kBlackWhite[] = {0, 255};
    std::vector<uint8_t> indexes(picture.pixels.size());
    // A colour-mapped picture is written from palette indexes, not grey values, so 0 stays 0
    // (black) and 255 becomes 1 (white).
    std::transform(picture.pixels.begin(), picture.pixels.end(), indexes.begin(),
                   [](uint8_t v) { return uint8_t(v != 0); });
    image.format = PNG_FORMAT_GRAY | PNG_FORMAT_FLAG_COLORMAP;
    image.colormap_entries = 2;
    written = png_image_write_to_file(&image, path.c_str(), 0, indexes.data(), picture.width, kBlackWhite);
  } else {
    image.format = PNG_FORMAT_GRAY;
    written = png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), picture.width, nullptr);
  }
  png_image_free(&image);
  if (!written) return "cannot write " + path.string();
  return {};
}

std::optional<std::string> readGrey(const GreyPicture& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != size_t(picture.width) * size_t(picture.height))
    return std::nullopt;
  using namespace zbar;  // the header's C functions sit in this namespace when read as C++
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // Switches all code types off before enabling QR; the reverse order would disable QR as well.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, unsigned(picture.width), unsigned(picture.height));
  // The null handler leaves the pixels owned by the picture, which must live until the image is
  // destroyed.
  zbar_image_set_data(image, picture.pixels.data(), picture.pixels.size(), nullptr);
  std::optional<std::string> text;
  if (zbar_scan_image(scanner, image) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
      if (zbar_symbol_get_type(s) != ZBAR_QRCODE) continue;
      // Copied with its length, so zero bytes are kept, and before the image that owns the data is
      // destroyed. The first QR code found wins.
      text = std::string(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
      break;
    }
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return text;
}

// An unreadable picture sets error, while a readable one without a code leaves both error and text
// unset.
ReadResult readPicture(const std::filesystem::path& path) {
  ReadResult r;
  std::string file;
  VipsPtr loaded = loadFresh(path, file);
  if (!loaded) {
    r.error = kUnreadablePicture;
    return r;
  }
  // Multiplied as doubles because the product can exceed an int: 60000 by 60000 is 3.6 billion.
  // The limit is applied before the pixels are processed.
  const double pixels = double(vips_image_get_width(loaded.get())) * double(vips_image_get_height(loaded.get()));
  if (pixels > kMaxPictureMegapixels * 1e6 || pixels <= 0) {
    r.error = kUnreadablePicture;
    return r;
  }
  // Shrunk to a long side of at most 1920, flattened and turned grey.
  VipsImage* thumb = nullptr;
  // SIZE_DOWN never enlarges: 3840 by 2160 becomes 1920 by 1080, and a smaller picture keeps its
  // size.
  if (vips_thumbnail_image(loaded.get(), &thumb, kMaxLongSide, "height", kMaxLongSide, "size", VIPS_SIZE_DOWN,
                           nullptr) != 0) {
    vips_error_clear();
    r.error = kUnreadablePicture;
    return r;
  }
  VipsPtr image(thumb);
  // Transparent areas are laid on white, since a dark code on a transparent ground could otherwise
  // lose its contrast.
  if (vips_image_hasalpha(image.get())) {
    VipsImage* flat = nullptr;
    double white[] = {255, 255, 255};
    VipsArrayDouble* bg = vips_array_double_new(white, 3);
    const int rc = vips_flatten(image.get(), &flat, "background", bg, nullptr);
    vips_area_unref(VIPS_AREA(bg));
    if (rc != 0) {
      vips_error_clear();
      r.error = kUnreadablePicture;
      return r;
    }
    image.reset(flat);
  }
  VipsImage* grey = nullptr;
  if (vips_colourspace(image.get(), &grey, VIPS_INTERPRETATION_B_W, nullptr) != 0) {
    vips_error_clear();
    r.error = kUnreadablePicture;
    return r;
  }
  image.reset(grey);
  VipsImage* bytes = nullptr;
  if (vips_cast_uchar(image.get(), &bytes, nullptr) != 0) {
    vips_error_clear();
    r.error = kUnreadablePicture;
    return r;
  }
  image.reset(bytes);
  // readGrey needs exactly one byte per pixel, so only the first band is kept.
  if (vips_image_get_bands(image.get()) > 1) {
    VipsImage* first = nullptr;
    if (vips_extract_band(image.get(), &first, 0, nullptr) != 0) {
      vips_error_clear();
      r.error = kUnreadablePicture;
      return r;
    }
    image.reset(first);
  }
  size_t size = 0;
  // libvips works lazily, so this is where remaining pixel work is done and a damaged file can
  // still fail. The block belongs to the caller, so it is copied and then released with g_free.
  void* mem = vips_image_write_to_memory(image.get(), &size);
  if (!mem) {
    vips_error_clear();
    r.error = kUnreadablePicture;
    return r;
  }
  GreyPicture p;
  p.width = vips_image_get_width(image.get());
  p.height = vips_image_get_height(image.get());
  p.pixels.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
  g_free(mem);
  r.text = readGrey(p);
  return r;
}

}  // namespace qrcode
