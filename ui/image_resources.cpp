// Bundle pictures by name, and picture sizes read from file headers with libvips.
#include "ui/image_resources.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <vips/vips.h>

#ifndef ZUNA_RESOURCE_DIR
#define ZUNA_RESOURCE_DIR "resources/images"
#endif

namespace ui {
namespace {

std::mutex gResourceMu;
std::filesystem::path gResourceDir;                  // guarded by gResourceMu

// What tells one state of a file from the next: a file written again in place changes its length
// or its times, one moved over it changes its identity.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t bytes = 0;
  int64_t modified = 0;  // nanoseconds
  int64_t changed = 0;   // nanoseconds
  bool operator==(const FileStamp&) const = default;
};

struct MeasuredFile {
  FileStamp stamp;
  Size size;
};
std::map<std::string, MeasuredFile> gResourceSizes;  // file path → last measure; guarded by gResourceMu

// The stamp of a regular file, or none (missing, a folder, unreadable).
std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return FileStamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

bool plainResourceName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool resourceVipsReady() {
  static const bool ok = VIPS_INIT("zuna") == 0;
  return ok;
}

// Width and height from the file's header (the pixels stay on disk), or 0 × 0. The loader runs
// outside libvips' cache of operations, which knows a file by its name only and would answer a
// file written again with the picture it read before.
Size headerSize(const std::string& path) {
  if (!resourceVipsReady()) return {};
  Size size;
  const char* loader = vips_foreign_find_load(path.c_str());
  VipsOperation* op = loader ? vips_operation_new(loader) : nullptr;
  if (op) {
    g_object_set(op, "filename", path.c_str(), nullptr);
    if (vips_object_build(VIPS_OBJECT(op)) == 0) {
      VipsImage* im = nullptr;
      g_object_get(op, "out", &im, nullptr);
      if (im) {
        size = {static_cast<double>(vips_image_get_width(im)), static_cast<double>(vips_image_get_page_height(im))};
        g_object_unref(im);
      }
    }
    vips_object_unref_outputs(VIPS_OBJECT(op));
    g_object_unref(op);
  }
  vips_error_clear();
  return size;
}

}  // namespace

std::filesystem::path ImageResources::directory() {
  {
    std::lock_guard lock(gResourceMu);
    if (!gResourceDir.empty()) return gResourceDir;
  }
  if (const char* env = std::getenv("ZUNA_RESOURCES"); env && *env) return env;
  return ZUNA_RESOURCE_DIR;
}

void ImageResources::setDirectory(std::filesystem::path dir) {
  std::lock_guard lock(gResourceMu);
  gResourceDir = std::move(dir);
  gResourceSizes.clear();
}

std::filesystem::path ImageResources::pathOf(const std::string& name) {
  if (!plainResourceName(name)) return {};
  const auto dir = directory();
  std::error_code ec;
  for (const char* ext : {"", ".png", ".gif"}) {
    auto p = dir / (name + ext);
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return {};
}

Image ImageResources::named(const std::string& name) {
  // The bundle does not change while the program runs: a name is looked up once.
  static std::map<std::string, Size> named;  // guarded by gResourceMu; "dir|name" → size
  const std::string key = directory().string() + "|" + name;
  {
    std::lock_guard lock(gResourceMu);
    if (auto it = named.find(key); it != named.end()) return Image(name, it->second);
  }
  const auto path = pathOf(name);
  const Size size = path.empty() ? Size{} : sizeOfFile(path);
  std::lock_guard lock(gResourceMu);
  named[key] = size;
  return Image(name, size);
}

Image ImageResources::fromFile(const std::filesystem::path& path) {
  return Image(path.string(), sizeOfFile(path));
}

Size ImageResources::sizeOfFile(const std::filesystem::path& path) {
  const std::string key = path.string();
  const auto stamp = stampOf(key);
  if (!stamp) return {};
  {
    std::lock_guard lock(gResourceMu);
    if (auto it = gResourceSizes.find(key); it != gResourceSizes.end() && it->second.stamp == *stamp)
      return it->second.size;
  }
  const Size size = headerSize(key);
  std::lock_guard lock(gResourceMu);
  gResourceSizes[key] = {*stamp, size};
  return size;
}

}  // namespace ui
