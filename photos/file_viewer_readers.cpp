// The file viewer's readers: libvips for pictures, GIFs and PDFs (poppler), libavformat for
// videos, iconv for GB 18030 text.
#include "photos/file_viewer_readers.h"

#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "photos/image_internal.h"
#include "platform/log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswscale/swscale.h>
}

namespace {

// Turns the bytes or path of a picture, GIF, PDF, text or video into a FileReading, which carries
// only a notice when a check fails. Pictures, GIFs and PDFs share one path: the loader is found
// from the bytes and held against the caller's list, the header's size is checked, then the pixels
// are decoded and a preview made. A video gets a VideoReader for one read, which decodes up to the
// first picture and frees everything in its destructor. composeDoodle opens a picture for drawing
// only after readPicture accepted it. libvips must be set up before its other calls, and its
// loader switches hold for the whole process.
constexpr const char* kReaderTag = "FileReaders";
using Bounds = FileReaderBounds;

// FileReading::ok() only looks at whether the notice is empty, so |why| must hold text: an empty
// reason would pass as a good reading with zero sizes.
FileReading refused(std::string why) {
  FileReading r;
  r.notice = std::move(why);
  return r;
}

// Loaders the viewer uses for pictures and GIFs; PDFs go to poppler's loader only.
bool loaderIs(const char* loader, std::initializer_list<const char*> names) {
  // libvips gives null when no loader knows the bytes; that counts as no match.
  if (!loader) return false;
  for (const char* n : names)
    if (std::strcmp(loader, n) == 0) return true;
  return false;
}

// The order matters: ensureVips blocks all loaders marked untrusted, so run after the unblocking
// it would turn the PDF loader off again. Once on, the loader stays on for every thread, which is
// why the other readers depend on their loader lists to turn a PDF away.
void ensurePdfLoader() {
  image_internal::ensureVips();
  static std::once_flag once;
  // The PDF loader is the only loader marked unfit for untrusted input that the viewer opens; it
  // is reached only through readPdf, after the buffer was found to be a PDF.
  std::call_once(once, [] { vips_operation_block_set("VipsForeignLoadPdf", FALSE); });
}

// Shrinks so that the longer side becomes kPreviewSide and leaves smaller pictures at their size:
// 4000 × 3000 gives a scale of 0.128 and a preview of 512 × 384, while 300 × 200 is capped at 1
// and not resized. make() copies the pixels to memory, so the preview does not depend on the
// file's bytes afterwards.
DQImage previewOf(const vips::VImage& in) {
  const double side = std::max(in.width(), in.height());
  const double scale = std::min(1.0, Bounds::kPreviewSide / side);
  vips::VImage rgba = image_internal::toRgba(in);
  if (scale < 1) rgba = rgba.resize(scale);
  return image_internal::make(rgba.cast(VIPS_FORMAT_UCHAR), 1);
}

// |what| is put into the notices ("The GIF is empty."). An initializer_list does not own its
// elements, so a VipsCheck is built in the argument of the call and must not be kept after it.
struct VipsCheck {
  const char* what;
  std::initializer_list<const char*> loaders;
};

// Opens |bytes| with one of |check|'s loaders and decodes every pixel of |page| (or of every
// frame with |allPages|), refusing damaged and oversized files.
FileReading readWithVips(const std::string& bytes, const VipsCheck& check, bool allPages) {
  if (bytes.empty()) return refused(std::string("The ") + check.what + " is empty.");
  if (bytes.size() > Bounds::kMaxFileBytes) return refused(std::string("The ") + check.what + " is over 64 MB.");
  image_internal::ensureVips();
  try {
    // Only the bytes decide on the loader, so a PDF or SVG renamed to a picture's name is refused
    // here, before a decoder has seen it.
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loaderIs(loader, check.loaders)) {
      vips_error_clear();
      return refused(std::string("The file is no ") + check.what + " that can be read.");
    }
    auto options = [&] {
      auto o = vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR)->set("access", VIPS_ACCESS_SEQUENTIAL);
      // With n = -1 libvips loads all frames as one tall image, stacked from top to bottom.
      // Without it only the first page or frame is opened.
      if (allPages) o->set("n", -1);
      return o;
    };
    // Opening reads the header and leaves the pixels for later, so the size checks below run
    // before the costly decoding.
    vips::VImage in = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "", options());
    FileReading r;
    const int pages = std::max(1, vips_image_get_n_pages(in.get_image()));
    r.width = in.width();
    // For a GIF of 12 frames of 100 × 80 the loaded image is 100 × 960; the page height gives the
    // 80 of one frame.
    r.height = allPages ? vips_image_get_page_height(in.get_image()) : in.height();
    if (r.width <= 0 || r.height <= 0) return refused(std::string("The ") + check.what + " is damaged.");
    if (static_cast<int64_t>(r.width) * r.height > Bounds::kMaxPixels)
      return refused(std::string("The ") + check.what + " is over 40 MP (" + std::to_string(r.width) + " × " +
                     std::to_string(r.height) + ").");
    // The bound above covers one frame; this one covers the whole stack, 400 million pixels, since
    // many small frames cost as much to decode as a huge picture. The product is taken in 64 bits
    // because it can exceed an int.
    if (allPages && static_cast<int64_t>(r.width) * in.height() > 10 * Bounds::kMaxPixels)
      return refused(std::string("The ") + check.what + " has too many frames to show.");
    r.frames = allPages ? pages : 1;
    // A PDF of 7 pages gives 7 here, although only its first page is loaded and measured.
    r.pages = pages;
    if (loaderIs(loader, {"VipsForeignLoadJpegBuffer", "jpegload_buffer"})) {
      // One pass makes the preview and reads the whole file (the JPEG shrinks while it is
      // decoded): a cut or damaged file fails here.
      VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
      vips::VImage small;
      try {
        // The thumbnail opens the data by itself, so the strict error setting has to be passed on
        // as an option string. Without rotation the preview keeps the orientation of the width and
        // height taken from the header.
        small = vips::VImage::thumbnail_buffer(blob, Bounds::kPreviewSide,
                                               vips::VImage::option()
                                                   ->set("size", VIPS_SIZE_DOWN)
                                                   ->set("no_rotate", true)
                                                   ->set("option_string", "fail_on=error"));
        // make() pulls the pixels through, so a decoding error is thrown here, inside the try that
        // releases the blob.
        r.preview = image_internal::make(image_internal::toRgba(small).cast(VIPS_FORMAT_UCHAR), 1);
      } catch (...) {
        vips_area_unref(VIPS_AREA(blob));
        throw;
      }
      vips_area_unref(VIPS_AREA(blob));
      return r;
    }
    // Every pixel is decoded once: a cut or damaged file fails here.
    (void)in.avg();
    // The sequential image above can be read from top to bottom only once and avg() used that up,
    // so the preview needs a second opening. It leaves out "n", so a GIF's preview shows its first
    // frame and not the whole stack.
    vips::VImage first = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                       vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
    r.preview = previewOf(first);
    return r;
  } catch (const vips::VError& e) {
    ZLOGW(kReaderTag) << check.what << " refused: " << e.what();
    // libvips collects its messages in one buffer for the process; left there, this text would
    // turn up in the message of a later failure.
    vips_error_clear();
    return refused(std::string("The ") + check.what + " is damaged or cut off.");
  }
}

// Video reading -----------------------------------------------------------------------------

struct Deadline {
  // A steady clock does not jump when the system time is set, so the limit keeps its length.
  std::chrono::steady_clock::time_point end;
  bool hit = false;
};

// libavformat polls this while it works and gives up when the answer is not 0. |hit| stays set
// once the time is over, so later polls stop at once and read() can tell a timeout from damaged
// data.
int interrupted(void* opaque) {
  auto* d = static_cast<Deadline*>(opaque);
  if (std::chrono::steady_clock::now() > d->end) d->hit = true;
  return d->hit ? 1 : 0;
}

struct MemorySource {
  // Borrowed: the string must outlive the reading.
  const std::string* bytes;
  int64_t at = 0;
};

int readMemory(void* opaque, uint8_t* buf, int size) {
  auto* m = static_cast<MemorySource*>(opaque);
  const int64_t left = static_cast<int64_t>(m->bytes->size()) - m->at;
  // The end has to be reported as AVERROR_EOF; a count of 0 is not libavformat's sign for it.
  if (left <= 0) return AVERROR_EOF;
  const int n = static_cast<int>(std::min<int64_t>(left, size));
  std::memcpy(buf, m->bytes->data() + m->at, static_cast<size_t>(n));
  m->at += n;
  return n;
}

// Moves the position for libavformat, or returns -1 and leaves it alone when the target lies
// outside the data. With 1000 bytes, SEEK_END and -128 lead to 872. The target 1000 is allowed
// too: the next read then reports the end.
int64_t seekMemory(void* opaque, int64_t offset, int whence) {
  auto* m = static_cast<MemorySource*>(opaque);
  const auto size = static_cast<int64_t>(m->bytes->size());
  // This asks for the size only and must not move the position, so it is answered before |whence|
  // is read as a direction. The masks with 3 below drop further flag bits libavformat may add.
  if (whence & AVSEEK_SIZE) return size;
  int64_t to = offset;
  if ((whence & 3) == SEEK_CUR) to = m->at + offset;
  if ((whence & 3) == SEEK_END) to = size + offset;
  if (to < 0 || to > size) return -1;
  m->at = to;
  return to;
}

// Owns what one video read allocates. The pointers start as null and the free functions accept
// null, so read() may return at any step. libavformat holds the address of |deadline| while the
// file is open, so an object must stay where it is during a read.
struct VideoReader {
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scaler = nullptr;
  Deadline deadline;
  bool opened = false;

  ~VideoReader() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    // An opened container must be closed, one that was only allocated is just freed. This comes
    // before |io| is released, because the container still points to it.
    if (opened) {
      avformat_close_input(&format);
    } else {
      avformat_free_context(format);
    }
    if (io) {
      // The buffer is taken from the context and not from the pointer first handed over, since
      // libavformat may have replaced it. A container with custom input does not free either of
      // them.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  // When the time ran out, the step that happened to fail says nothing about the file, so the
  // timeout is named instead of |step|.
  FileReading stopped(const char* step) {
    if (deadline.hit)
      return refused("The video cannot be played: reading it took over " + std::to_string(Bounds::kInterruptSeconds) +
                     " s.");
    return refused(std::string("The video cannot be played: ") + step + ".");
  }

  static FileReading oversized(const FileReading& r) {
    return refused("The video cannot be played: its pictures are over 8192 × 8192 (" + std::to_string(r.width) +
                   " × " + std::to_string(r.height) + ").");
  }

  // Whether the opened header already names a video stream's codec (with its set-up bytes when
  // the codec needs them), its picture size and a length, as MP4, QuickTime and Matroska do.
  bool headerDescribesVideo() const {
    // Such formats announce their streams only while packets are read, so the header cannot be
    // complete.
    if (format->ctx_flags & AVFMTCTX_NOHEADER) return false;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return false;
    const AVStream* st = format->streams[video];
    const AVCodecParameters* par = st->codecpar;
    const bool needsSetup = par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC;
    // Either length will do, in the order read() uses them: the container's, then the stream's.
    const bool length = (format->duration != AV_NOPTS_VALUE && format->duration > 0) ||
                        (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.den > 0);
    return par->codec_id != AV_CODEC_ID_NONE && par->width > 0 && par->height > 0 &&
           (!needsSetup || par->extradata_size > 0) && length;
  }

  // The preview of the first picture, at most kPreviewSide on its longer side. It samples the
  // nearest pixels: a filtered scale of a 1080p frame took as long as finding the picture did.
  DQImage pictureOf(const AVFrame* f) {
    const int sw = f->width, sh = f->height;
    if (sw <= 0 || sh <= 0) return {};
    const double fit = std::min(1.0, double(Bounds::kPreviewSide) / std::max(sw, sh));
    // 1920 × 1080 becomes 512 × 288. A very flat picture would round down to nothing, 8192 × 4 to
    // a height of 0, so each side is kept at 1 or more.
    const int dw = std::max(1, static_cast<int>(sw * fit)), dh = std::max(1, static_cast<int>(sh * fit));
    scaler = sws_getCachedContext(scaler, sw, sh, static_cast<AVPixelFormat>(f->format), dw, dh, AV_PIX_FMT_RGBA,
                                  SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler) return {};
    std::string rgba(static_cast<size_t>(dw) * dh * 4, '\0');
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(rgba.data()), nullptr, nullptr, nullptr};
    int strides[4] = {dw * 4, 0, 0, 0};
    // sws_scale returns the number of rows written; fewer than |dh| would leave part of the buffer
    // black.
    if (sws_scale(scaler, f->data, f->linesize, 0, sh, planes, strides) != dh) return {};
    // Each fourth byte is alpha: the preview is made opaque whatever the frame's format carried.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = static_cast<char>(0xFF);
    return DQImage::fromRGBA(dw, dh, rgba);
  }

  // Opens the container, checks size and length, then decodes until the first picture appears. For
  // data in memory |format| is already set up with its input; for a file it is allocated here. An
  // early return leaves the freeing to the destructor.
  FileReading read(const char* url) {
    deadline.end = std::chrono::steady_clock::now() + std::chrono::seconds(Bounds::kInterruptSeconds);
    if (!format) format = avformat_alloc_context();
    if (!format) return refused("The video cannot be played: out of memory.");
    // Set before the opening, which may itself block or search for long.
    format->interrupt_callback = {&interrupted, &deadline};
    AVDictionary* options = nullptr;
    // Local files only: a name never makes the reader go to the network.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set_int(&options, "probesize", Bounds::kProbeBytes, 0);
    av_dict_set_int(&options, "analyzeduration", int64_t{Bounds::kInterruptSeconds} * AV_TIME_BASE, 0);
    const int r = avformat_open_input(&format, url, nullptr, &options);
    av_dict_free(&options);
    if (r < 0) {
      format = nullptr;  // freed by the failed open
      return stopped("it is no video that can be read");
    }
    opened = true;
    format->probesize = Bounds::kProbeBytes;
    // The stream search decodes the first pictures, which are then decoded again for the preview:
    // it runs only when the header leaves the video's codec, size or length open.
    if (!headerDescribesVideo() && avformat_find_stream_info(format, nullptr) < 0)
      return stopped("its streams cannot be read");
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) return refused("The video cannot be played: it has no pictures.");
    const AVStream* st = format->streams[video];
    const AVCodecParameters* par = st->codecpar;
    FileReading out;
    out.width = par->width;
    out.height = par->height;
    if (out.width <= 0 || out.height <= 0) return stopped("its picture size is damaged");
    // Checked before a decoder is set up, so a huge size in the header costs no frame memory.
    if (out.width > Bounds::kMaxVideoSide || out.height > Bounds::kMaxVideoSide) return oversized(out);
    // A length that neither the container nor the stream gives stays 0 and is accepted.
    double seconds = 0;
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
      // The container counts in AV_TIME_BASE units, so 3,500,000 is 3.5 s. The stream counts in
      // its own time base: 270,000 at 1/90,000 is 3 s.
      seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    } else if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.den > 0) {
      seconds = static_cast<double>(st->duration) * av_q2d(st->time_base);
    }
    if (!std::isfinite(seconds) || seconds < 0 || seconds > Bounds::kMaxVideoSeconds)
      return refused("The video cannot be played: its length is out of bounds.");
    out.duration = seconds;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder || avcodec_parameters_to_context(decoder, par) < 0) return stopped("its pictures cannot be decoded");
    // With several frame threads the decoder would take in more packets before it hands out the
    // first picture.
    decoder->thread_count = 1;
    // The stream can state another size than the header, so the decoder gets the same limit of
    // 8192 × 8192 pixels.
    decoder->max_pixels = int64_t{Bounds::kMaxVideoSide} * Bounds::kMaxVideoSide;
    if (avcodec_open2(decoder, codec, nullptr) < 0) return stopped("its pictures cannot be decoded");
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!packet || !frame) return refused("The video cannot be played: out of memory.");
    bool flushed = false;
    // Asks the decoder for a picture first and feeds it one packet only when it wants more.
    // Packets of all streams count towards the budget, so a file with much sound before its first
    // picture also comes to an end.
    for (int read = 0; read < Bounds::kPacketBudget && !deadline.hit;) {
      const int got = avcodec_receive_frame(decoder, frame);
      if (got == 0) {
        // The pictures themselves may be of another size than the header said.
        out.width = frame->width;
        out.height = frame->height;
        if (out.width > Bounds::kMaxVideoSide || out.height > Bounds::kMaxVideoSide) return oversized(out);
        out.preview = pictureOf(frame);
        if (!out.preview) return stopped("its first picture cannot be converted");
        return out;
      }
      // EAGAIN means the decoder wants input. Any other error, or still no picture after the
      // flush, ends the search.
      if (got != AVERROR(EAGAIN) || flushed) break;
      if (av_read_frame(format, packet) < 0) {
        // At the end of the data an empty packet makes the decoder release pictures it held back
        // for reordering, so a very short video still gets its preview.
        avcodec_send_packet(decoder, nullptr);
        flushed = true;
        continue;
      }
      ++read;
      if (packet->stream_index == video) avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
    }
    if (deadline.hit) return stopped("");
    return refused("The video cannot be played: no picture within its first " + std::to_string(Bounds::kPacketBudget) +
                   " packets (damaged or cut off).");
  }
};

}  // namespace

namespace file_readers {

FileReading readPicture(const std::string& bytes) {
  return readWithVips(bytes,
                      {"picture",
                       {"VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer", "VipsForeignLoadSpngBuffer",
                        "VipsForeignLoadNsgifBuffer", "VipsForeignLoadWebpBuffer", "jpegload_buffer",
                        "pngload_buffer", "gifload_buffer", "webpload_buffer"}},
                      false);
}

FileReading readGif(const std::string& bytes) {
  return readWithVips(bytes, {"GIF", {"VipsForeignLoadNsgifBuffer", "VipsForeignLoadGifBuffer", "gifload_buffer"}},
                      true);
}

FileReading readPdf(const std::string& bytes) {
  // Tested before the loader is switched on, so data without this mark leaves it blocked.
  if (bytes.size() < 5 || bytes.compare(0, 5, "%PDF-") != 0) return refused("The PDF is damaged.");
  ensurePdfLoader();
  FileReading r = readWithVips(bytes, {"PDF", {"VipsForeignLoadPdfBuffer", "pdfload_buffer"}}, false);
  // Whatever the reason for the refusal, a PDF shows this one notice.
  if (!r.ok()) r.notice = "The PDF is damaged.";
  return r;
}

FileReading readText(const std::string& bytes) {
  FileReading r;
  const size_t n = std::min(bytes.size(), Bounds::kMaxTextBytes);
  r.cut = bytes.size() > Bounds::kMaxTextBytes;
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return refused("The text cannot be read: no GB 18030 converter.");
  // A GB 18030 character takes one, two or four bytes and its UTF-8 form at most four, so four
  // times the input plus a reserve cannot run out. Empty input gives an empty text and no notice.
  std::string out(n * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = n;
  char* to = out.data();
  size_t outLeft = out.size();
  const size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
  // Saved at once, as iconv_close may change errno. EINVAL stands for a character cut off at the
  // end, EILSEQ for bytes that are no character.
  const int err = errno;
  iconv_close(cd);
  // A text cut at the bound may end inside a character: that character is left out.
  if (done == static_cast<size_t>(-1) && !(err == EINVAL && r.cut)) return refused("The text is not valid GB 18030.");
  out.resize(out.size() - outLeft);
  r.text = std::move(out);
  return r;
}

FileReading readVideoFile(const std::filesystem::path& path) {
  VideoReader v;
  return v.read(path.c_str());
}

FileReading readVideoData(const std::string& bytes) {
  VideoReader v;
  MemorySource source{&bytes};
  constexpr int kBuffer = 32 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (!buffer) return refused("The video cannot be played: out of memory.");
  // From here on the context owns the buffer; only when it could not be made is the buffer freed
  // by hand.
  v.io = avio_alloc_context(buffer, kBuffer, 0, &source, &readMemory, nullptr, &seekMemory);
  if (!v.io) {
    av_free(buffer);
    return refused("The video cannot be played: out of memory.");
  }
  v.format = avformat_alloc_context();
  if (!v.format) return refused("The video cannot be played: out of memory.");
  // The input must be attached before read() opens the container, which then takes its data from
  // there and opens no file.
  v.format->pb = v.io;
  v.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  return v.read("");
}

std::optional<std::string> readFileStart(const std::filesystem::path& path, size_t limit, bool* more) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // One byte past the bound tells whether there is more; a file that grows meanwhile is cut.
  std::string bytes(std::min<uintmax_t>(ec ? limit : size, limit) + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short file sets the stream's fail and end flags as well, which is expected here; only a real
  // read error counts.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (more) *more = bytes.size() > limit;
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

std::optional<std::string> composeDoodle(const std::filesystem::path& picture, const std::string& canvasPng) {
  bool more = false;
  auto bytes = readFileStart(picture, Bounds::kMaxFileBytes, &more);
  // A picture with more bytes than the limit would be cut, so it is refused and not decoded in
  // part.
  if (!bytes || more) return std::nullopt;
  const FileReading checked = readPicture(*bytes);
  if (!checked.ok()) return std::nullopt;
  image_internal::ensureVips();
  try {
    vips::VImage photo = image_internal::toRgba(vips::VImage::new_from_buffer(
        bytes->data(), bytes->size(), "", vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR)));
    // Nothing was drawn: the picture is only turned into a PNG.
    if (canvasPng.empty()) return image_internal::encode(photo, false, 1);
    const char* loader = vips_foreign_find_load_buffer(canvasPng.data(), canvasPng.size());
    // The canvas does not pass through readPicture, so its kind is checked here, and only PNG is
    // accepted.
    if (!loaderIs(loader, {"VipsForeignLoadPngBuffer", "VipsForeignLoadSpngBuffer", "pngload_buffer"})) {
      vips_error_clear();
      return std::nullopt;
    }
    vips::VImage canvas = image_internal::toRgba(vips::VImage::new_from_buffer(canvasPng.data(), canvasPng.size(), ""));
    canvas = image_internal::stretch(canvas, photo.width(), photo.height());
    vips::VImage out = photo.composite2(canvas, VIPS_BLEND_MODE_OVER).cast(VIPS_FORMAT_UCHAR);
    return image_internal::encode(out.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
                                  false, 1);
  } catch (const vips::VError& e) {
    ZLOGW(kReaderTag) << "doodle not composed: " << e.what();
    vips_error_clear();
    return std::nullopt;
  }
}

std::string durationText(double seconds) {
  // Rounded before it is split, so 59.6 s gives 60 and "1:00", not "0:60". Negative, infinite and
  // NaN lengths give "0:00".
  const auto total = static_cast<int64_t>(std::llround(std::isfinite(seconds) && seconds > 0 ? seconds : 0));
  const int64_t h = total / 3600, m = (total / 60) % 60, s = total % 60;
  char buf[48];
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                  static_cast<long long>(s));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
  }
  return buf;
}

}  // namespace file_readers
