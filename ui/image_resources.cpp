// Bundle pictures by name, and picture sizes read from file headers with libvips.
#include "ui/image_resources.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include <vips/vips.h>

#ifndef ZUNA_RESOURCE_DIR
#define ZUNA_RESOURCE_DIR "resources/images"
#endif

namespace ui {
namespace {

std::mutex gResourceMu;
std::filesystem::path gResourceDir;                  // guarded by gResourceMu
std::map<std::string, Size> gResourceSizes;           // file path → size; guarded by gResourceMu

bool plainResourceName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool resourceVipsReady() {
  static const bool ok = VIPS_INIT("zuna") == 0;
  return ok;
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
  {
    std::lock_guard lock(gResourceMu);
    if (auto it = gResourceSizes.find(key); it != gResourceSizes.end()) return it->second;
  }
  Size size;
  std::error_code ec;
  if (resourceVipsReady() && std::filesystem::is_regular_file(path, ec)) {
    // Only the header is read: the pixels stay on disk.
    if (VipsImage* im = vips_image_new_from_file(key.c_str(), nullptr)) {
      size = {static_cast<double>(vips_image_get_width(im)), static_cast<double>(vips_image_get_page_height(im))};
      g_object_unref(im);
    } else {
      vips_error_clear();
    }
  }
  std::lock_guard lock(gResourceMu);
  gResourceSizes[key] = size;
  return size;
}

}  // namespace ui
