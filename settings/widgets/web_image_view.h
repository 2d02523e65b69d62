// DQWebImageView: an image view that shows the picture at a URL through a five-day file cache.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "photos/image_util.h"
#include "ui/controls.h"

// The cache keeps each picture as Library/inbox/web/<name>, <name> being the URL's last piece
// after its last "/", and the time of its download as the date setting "webimage.<name>",
// written only after the file. A name that is "", "." or ".." (or holds a NUL or "\") is never
// cached: such a picture is downloaded each time. Downloads and decoding (libvips) run on the
// global worker pool; the picture is shown on the main thread, and only while the view still
// asks for that URL. A picture read from its cache file stays decoded in memory (within a budget)
// while that file is unchanged. Thread: main thread only, but for the download.
class DQWebImageView : public ui::ImageView {
 public:
  // Fetches the bytes at a URL, blocking (on a worker thread); nothing when it failed.
  using Fetcher = std::function<std::optional<std::string>(const std::string& url)>;
  // Replaces the fetcher (nullptr: HttpTool, http(s) only, 8 MiB, 20 s).
  static void setFetcher(Fetcher fetcher);

  using ui::ImageView::ImageView;
  const std::string& url() const { return url_; }
  void setUrl(std::string url) { url_ = std::move(url); }
  // Shows the cached picture when it is younger than five days and its file is there; else
  // starts a download that shows, stores and dates the picture when it arrives.
  void getImageIfNeed();
  // The picture shown (empty until one is).
  const DQImage& picture() const { return picture_; }
  // Downloads started by this view so far.
  int downloadsStarted() const { return downloads_; }

  // The cache name of |url|, or none when it must not be cached.
  static std::optional<std::string> cacheName(const std::string& url);
  static std::filesystem::path cacheFolder();
  static std::string dateKey(const std::string& name) { return "webimage." + name; }
  static constexpr std::chrono::seconds kFreshFor{432000};

  std::vector<std::string> stateWords() const override;

 private:
  void showPicture(const DQImage& picture, const std::string& name);
  std::string url_;
  DQImage picture_;
  int downloads_ = 0;
};
