// User files in Documents and localized dates.
#include "service/file_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr const char* kTag = "FilePath";

// Guards g_age, which setFileAgeForTesting writes and ageOf reads, possibly on different threads.
std::mutex g_mu;
FilePath::FileAge g_age;

bool endsWith(const std::string& s, std::string_view e) {
  // The size test comes first because s.size() - e.size() is unsigned and would wrap for a name
  // shorter than the ending.
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

std::optional<double> defaultAge(const std::filesystem::path& path) {
  struct statx st {};
  double born = 0;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_CTIME, &st) != 0) return std::nullopt;
  // Asking statx for the birth time does not guarantee it: the mask in the result tells which
  // fields were really filled in.
  if (st.stx_mask & STATX_BTIME) {
    born = static_cast<double>(st.stx_btime.tv_sec) + st.stx_btime.tv_nsec / 1e9;
  } else {
    born = static_cast<double>(st.stx_ctime.tv_sec) + st.stx_ctime.tv_nsec / 1e9;
  }
  const double now =
      std::chrono::duration<double>(platform::Clock::current().now().time_since_epoch()).count();
  // A time stamp ahead of the clock gives a negative age, which stays under both limits of
  // removeOldFiles, so such a file is kept.
  return now - born;
}

}  // namespace

bool FilePath::isUserFileName(const std::string& name) {
  static constexpr std::array<std::string_view, 28> kEndings = {
      ".jpg", ".JPG",  ".png", ".PNG",  ".gif", ".GIF", ".mp4",  ".MP4", ".mov", ".MOV",
      ".3gp", ".pdf",  ".PDF", ".mp3",  ".MP3", ".amr", ".m4r",  ".doc", ".DOC", ".docx",
      ".ppt", ".pptx", ".PPT", ".PPTX", ".xls", ".XLS", ".xlsx", ".XLSX"};
  // These exclusions must run before the endings are tried: myPhoto.jpg, and a name such as
  // photo_12.jpg, would otherwise pass through ".jpg".
  if (name == "AppDatabase" || name == "inbox" || name == "ufile" || name == "myPhoto.jpg")
    return false;
  if (name.rfind("photo_", 0) == 0 && endsWith(name, ".jpg")) return false;
  for (auto e : kEndings) {
    if (endsWith(name, e)) return true;
  }
  return false;
}

std::vector<std::string> FilePath::FileArray() {
  std::vector<std::string> out;
  std::error_code ec;
  // If the directory cannot be opened, this overload yields the end iterator, so the list comes
  // back empty.
  for (const auto& entry : std::filesystem::directory_iterator(platform::Paths::documents(), ec)) {
    std::string name = entry.path().filename().string();
    if (isUserFileName(name)) out.push_back(std::move(name));
  }
  return out;
}

bool FilePath::removeOldFiles(bool all) {
  // In seconds: 30 days * 86400 = 2592000. The later test is strict, so a file exactly at the
  // limit stays.
  const double limit = all ? 1 : 2592000;
  const auto dir = platform::Paths::documents();
  // The names are collected in full before the first deletion, so the directory is not changed
  // while it is being walked.
  for (const auto& name : FileArray()) {
    const auto path = dir / name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    auto seconds = ageOf(path);
    // A file whose age cannot be read is kept, even with |all|.
    if (!seconds || *seconds <= limit) continue;
    if (!std::filesystem::remove(path, ec)) ZLOGW(kTag) << "cannot delete " << name;
  }
  return true;
}

std::optional<double> FilePath::ageOf(const std::filesystem::path& path) {
  FileAge age;
  {
    std::lock_guard lock(g_mu);
    // The function is copied out and called after unlocking, so a slow one holds nobody up, and
    // one that calls back into ageOf does not deadlock.
    age = g_age;
  }
  return age ? age(path) : defaultAge(path);
}

void FilePath::setFileAgeForTesting(FileAge age) {
  std::lock_guard lock(g_mu);
  g_age = std::move(age);
}

std::string DealTime::getLocalizedDate(double seconds, int type) {
  std::unique_ptr<icu::DateFormat> format;
  if (type == 0) {
    format.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
  } else {
    format.reset(icu::DateFormat::createDateTimeInstance(
        type == 1 ? icu::DateFormat::kShort : icu::DateFormat::kMedium, icu::DateFormat::kShort));
  }
  if (!format) return {};
  icu::UnicodeString text;
  // ICU counts dates in milliseconds since 1970: 1.5 seconds becomes 1500.
  format->format(static_cast<UDate>(seconds * 1000.0), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}
