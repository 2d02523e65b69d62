// The web image view: cache look-up, download and decoding off the main thread.
#include "settings/widgets/web_image_view.h"

#include <mutex>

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

constexpr const char* kTag = "DQWebImageView";

std::mutex g_fetcherMu;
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
    std::lock_guard lock(g_fetcherMu);
    f = fetcherSlot();
  }
  return f ? f(url) : fetchOverHttp(url);
}

}  // namespace

void DQWebImageView::setFetcher(Fetcher fetcher) {
  std::lock_guard lock(g_fetcherMu);
  fetcherSlot() = std::move(fetcher);
}

std::optional<std::string> DQWebImageView::cacheName(const std::string& url) {
  const size_t slash = url.rfind('/');
  const std::string last = slash == std::string::npos ? url : url.substr(slash + 1);
  auto name = httpPlainFileName(last);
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
    if (date && platform::Clock::current().now() - *date < kFreshFor && std::filesystem::is_regular_file(file, ec)) {
      DQImage cached = DQImage::imageWithContentsOfFile(file);
      if (cached) {
        showPicture(cached, *name);
        return;
      }
    }
  }
  ++downloads_;
  std::weak_ptr<ui::View> weak = weak_from_this();
  platform::WorkerPool::global().async([weak, url = url_, name] {
    auto data = fetch(url);
    if (!data) {
      ZLOGI(kTag) << "no picture came from " << url;
      return;
    }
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
      if (view && view->url_ == url) view->showPicture(picture, name.value_or(""));
    });
  });
}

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
