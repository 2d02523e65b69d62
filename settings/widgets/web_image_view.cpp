// The web image view: cache look-up, download and decoding off the main thread.
#include "settings/widgets/web_image_view.h"

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "http/files.h"
#include "http/http_tool.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/threads.h"
#include "store/preference.h"
#include "ui/main_thread.h"

namespace {

// Shows the picture for a view's URL from a dated cache file when it can, and otherwise downloads
// it. The look-up starts on the main thread; a miss goes to a worker, which fetches, decodes and
// stores the bytes, then posts back to the main thread to date the file and show the picture.
// Pictures read from cache files pass through an in-memory store that has no lock and so must stay
// on the main thread. The replaceable fetcher is shared between threads and is guarded by a mutex.
constexpr const char* kTag = "DQWebImageView";

std::mutex g_fetcherMu;
// Callers must hold g_fetcherMu while they use the returned reference.
DQWebImageView::Fetcher& fetcherSlot() {
  static DQWebImageView::Fetcher f;
  return f;
}

std::optional<std::string> fetchOverHttp(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.maxReplyBytes = 8 * 1024 * 1024;
  request.totalTimeout = std::chrono::seconds(20);
  HttpResult r = HttpTool::sendSync(request);
  if (!r.ok) return std::nullopt;
  return std::move(r.body);
}

std::optional<std::string> fetch(const std::string& url) {
  DQWebImageView::Fetcher f;
  {
    // The fetcher is copied under the lock and called outside it, so a slow download holds up
    // neither setFetcher nor other workers.
    std::lock_guard lock(g_fetcherMu);
    f = fetcherSlot();
  }
  return f ? f(url) : fetchOverHttp(url);
}

// Pictures decoded from cache files, kept while each file stays the one read (same inode, size
// and change time) and within a budget of pixels, the least recently shown going first: a page
// that lays out the same rows again shows them without decoding. Main thread only.
class DecodedPictures {
 public:
  static DecodedPictures& shared() {
    // Never deleted, so no destructor runs at exit.
    static DecodedPictures* pictures = new DecodedPictures();
    return *pictures;
  }
  DQImage picture(const std::filesystem::path& file) {
    // The stamp is taken before decoding. If the file is replaced in between, the entry carries
    // the old stamp, and the next look-up decodes again.
    auto stamp = stampOf(file);
    if (!stamp) return {};
    auto it = entries_.find(file.string());
    if (it != entries_.end() && it->second.stamp == *stamp) {
      it->second.used = ++tick_;
      return it->second.picture;
    }
    DQImage picture = DQImage::imageWithContentsOfFile(file);
    // The stale entry goes first, even when decoding failed; keep() would otherwise overwrite it
    // without giving its bytes back to the total.
    if (it != entries_.end()) forget(it);
    if (picture) keep(file.string(), *stamp, picture);
    return picture;
  }

 private:
  // At 4 bytes a pixel, a 1000 x 1000 picture counts 4,000,000, so twelve fit and a thirteenth
  // pushes one out.
  static constexpr uint64_t kBudgetBytes = 48ull << 20;
  struct Stamp {
    // Inode numbers are unique only within one device, so the device is compared too.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t changed = 0;  // nanoseconds
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    DQImage picture;
    uint64_t bytes = 0;
    uint64_t used = 0;
  };
  static std::optional<Stamp> stampOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Stamp{st.st_dev, st.st_ino, st.st_size, int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
  }
  void keep(std::string key, const Stamp& stamp, const DQImage& picture) {
    const uint64_t bytes = uint64_t(picture.pixelWidth()) * uint64_t(picture.pixelHeight()) * 4;
    // A picture over the whole budget is still returned by picture(), but is not kept; leaving
    // here spares the other entries, which the loop would all drop in vain.
    if (bytes > kBudgetBytes) return;
    while (bytes_ + bytes > kBudgetBytes && !entries_.empty()) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      forget(oldest);
    }
    bytes_ += bytes;
    entries_[std::move(key)] = Entry{stamp, picture, bytes, ++tick_};
  }
  void forget(std::unordered_map<std::string, Entry>::iterator it) {
    // The bytes are read before erase, which invalidates the iterator.
    bytes_ -= it->second.bytes;
    entries_.erase(it);
  }
  std::unordered_map<std::string, Entry> entries_;
  uint64_t bytes_ = 0;
  uint64_t tick_ = 0;
};

}  // namespace

void DQWebImageView::setFetcher(Fetcher fetcher) {
  std::lock_guard lock(g_fetcherMu);
  fetcherSlot() = std::move(fetcher);
}

std::optional<std::string> DQWebImageView::cacheName(const std::string& url) {
  const size_t slash = url.rfind('/');
  const std::string last = slash == std::string::npos ? url : url.substr(slash + 1);
  auto name = httpPlainFileName(last);
  // A name that httpPlainFileName altered is refused rather than used in its altered form.
  if (!name || *name != last) return std::nullopt;
  return name;
}

std::filesystem::path DQWebImageView::cacheFolder() { return platform::Paths::inbox() / "web"; }

void DQWebImageView::getImageIfNeed() {
  UI_ASSERT_MAIN_THREAD();
  const auto name = cacheName(url_);
  if (name) {
    const auto date = Preference::readDate(dateKey(*name));
    const auto file = cacheFolder() / *name;
    std::error_code ec;
    // An age of exactly 432000 seconds is already too old. A missing date, a missing file or one
    // that does not decode falls through to the download.
    if (date && platform::Clock::current().now() - *date < kFreshFor && std::filesystem::is_regular_file(file, ec)) {
      DQImage cached = DecodedPictures::shared().picture(file);
      if (cached) {
        showPicture(cached, *name);
        return;
      }
    }
  }
  ++downloads_;
  // A weak pointer lets the view go away while the download runs, and the URL is copied because
  // setUrl may change it meanwhile.
  std::weak_ptr<ui::View> weak = weak_from_this();
  platform::WorkerPool::global().async([weak, url = url_, name] {
    auto data = fetch(url);
    if (!data) {
      ZLOGI(kTag) << "no picture came from " << url;
      return;
    }
    // Decoding comes before storing, so bytes that are no picture never reach the cache.
    DQImage picture = DQImage::imageWithData(*data);
    if (!picture) {
      ZLOGW(kTag) << "what came from " << url << " is no picture";
      return;
    }
    bool stored = false;
    if (name) {
      std::error_code ec;
      std::filesystem::create_directories(cacheFolder(), ec);
      stored = httpWriteFileAtomically(cacheFolder() / *name, *data);
    }
    platform::RunLoop::main().post([weak, url, name, picture, stored] {
      // The date goes in only once the file is there.
      if (stored) Preference::writeDateWithVal(dateKey(*name), platform::Clock::current().now());
      auto view = std::dynamic_pointer_cast<DQWebImageView>(weak.lock());
      // A view that has moved on to another URL is left alone, though the file and its date are
      // kept for later use.
      if (view && view->url_ == url) view->showPicture(picture, name.value_or(""));
    });
  });
}

// The base class gets just a name and a size; the decoded picture itself is held in picture_.
void DQWebImageView::showPicture(const DQImage& picture, const std::string& name) {
  picture_ = picture;
  setImage(ui::Image(name, ui::Size{picture.size().width, picture.size().height}));
}

std::vector<std::string> DQWebImageView::stateWords() const {
  auto words = ui::ImageView::stateWords();
  if (picture_) {
    words.push_back("picture " + std::to_string(picture_.pixelWidth()) + "x" + std::to_string(picture_.pixelHeight()));
  }
  return words;
}
