// The web view: loading through the loader, the page as wrapped lines, link following.
#include "ui/web_view.h"

#include <algorithm>
#include <cmath>

#include "ui/controls.h"
#include "ui/main_thread.h"

namespace ui {

namespace {

WebView::Loader& loaderSlot() {
  static WebView::Loader loader;
  return loader;
}

std::string lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Paragraphs of a reply that is no HTML: plain text as it is, anything else named only.
HtmlPage pageOf(const WebLoadResult& r) {
  const std::string type = lowered(r.contentType.substr(0, r.contentType.find(';')));
  if (type.empty() || type == "text/html" || type == "application/xhtml+xml") return readHtml(r.body, r.url);
  HtmlPage page;
  if (type == "text/plain") {
    page.paragraphs.push_back(r.body);
  } else {
    page.paragraphs.push_back("[" + type + ", " + std::to_string(r.body.size()) + " bytes]");
  }
  return page;
}

}  // namespace

void WebView::setLoader(Loader loader) { loaderSlot() = std::move(loader); }
bool WebView::hasLoader() { return static_cast<bool>(loaderSlot()); }

WebView::WebView() = default;
WebView::WebView(Rect frame) : ScrollView(frame) {}
WebView::~WebView() = default;

bool WebView::loadRequest(const std::string& url) {
  UI_ASSERT_MAIN_THREAD();
  if (!isWebUrl(url)) return false;
  if (delegate_ && !delegate_->webViewShouldStartLoadWithRequestNavigationType(*this, url, WebNavigationType::Other))
    return false;
  return start(url);
}

bool WebView::followLink(size_t n) {
  UI_ASSERT_MAIN_THREAD();
  if (n == 0 || n > page_.links.size()) return false;
  const std::string url = page_.links[n - 1].url;
  if (!isWebUrl(url)) return false;
  // A delegate that says no may have taken the link elsewhere (a page of its own): the link was
  // followed all the same, only not in this view.
  if (delegate_ &&
      !delegate_->webViewShouldStartLoadWithRequestNavigationType(*this, url, WebNavigationType::LinkClicked))
    return true;
  return start(url);
}

bool WebView::start(const std::string& url) {
  const unsigned gen = ++generation_;
  url_ = url;
  html_.clear();
  loading_ = true;
  if (delegate_) delegate_->webViewDidStartLoad(*this);
  if (Loader& loader = loaderSlot()) {
    loader(url, alive_.wrap([this, gen](WebLoadResult r) {
      if (gen != generation_ || !loading_) return;
      if (!r.ok) {
        failLoad(r.error.empty() ? "the page could not be loaded" : r.error);
        return;
      }
      show(r);
      finishLoad();
    }));
  }
  return true;
}

void WebView::loadHTMLString(std::string html, std::string baseURL) {
  UI_ASSERT_MAIN_THREAD();
  const unsigned gen = ++generation_;
  WebLoadResult r;
  r.ok = true;
  r.url = std::move(baseURL);
  r.contentType = "text/html";
  r.body = std::move(html);
  show(r);
  html_ = std::move(r.body);
  loading_ = true;
  if (delegate_) delegate_->webViewDidStartLoad(*this);
  platform::RunLoop::main().post(alive_.wrap([this, gen] {
    if (gen == generation_) finishLoad();
  }));
}

void WebView::show(const WebLoadResult& r) {
  if (!r.url.empty()) url_ = r.url;
  html_ = r.body;
  page_ = pageOf(r);
  setContentOffset(Point{0, 0});
  render();
}

void WebView::finishLoad() {
  if (!loading_) return;
  loading_ = false;
  if (delegate_) delegate_->webViewDidFinishLoad(*this);
}

void WebView::failLoad(const std::string& error) {
  if (!loading_) return;
  loading_ = false;
  if (delegate_) delegate_->webViewDidFailLoadWithError(*this, error);
}

void WebView::stopLoading() {
  ++generation_;
  loading_ = false;
}

size_t WebView::columns() const {
  return static_cast<size_t>(std::max(10.0, std::floor(bounds().width() / 8)));
}

void WebView::render() {
  lines_.clear();
  renderedColumns_ = columns();
  for (const auto& p : page_.paragraphs) {
    auto wrapped = wrapText(p, renderedColumns_);
    lines_.insert(lines_.end(), std::make_move_iterator(wrapped.begin()), std::make_move_iterator(wrapped.end()));
  }
  setContentSize(Size{bounds().width(), static_cast<double>(lines_.size()) * kLineHeight});
  shownCount_ = 0;
  showLinesInView();
}

void WebView::setFrame(Rect frame) {
  ScrollView::setFrame(frame);
  setNeedsLayout();
}

void WebView::layoutSubviews() {
  if (renderedColumns_ != columns() && !page_.paragraphs.empty()) {
    render();
    return;
  }
  showLinesInView();
}

void WebView::didScroll() { showLinesInView(); }

// One label per line that lies (even partly) in the bounds.
void WebView::showLinesInView() {
  const double top = std::max(0.0, contentOffset().y);
  size_t first = static_cast<size_t>(top / kLineHeight);
  size_t last = static_cast<size_t>(std::ceil((top + bounds().height()) / kLineHeight));
  first = std::min(first, lines_.size());
  last = std::clamp(last, first, lines_.size());
  if (shownCount_ == last - first && firstShown_ == first && shownLabels_.size() == shownCount_) return;
  for (auto& l : shownLabels_) l->removeFromSuperview();
  shownLabels_.clear();
  firstShown_ = first;
  shownCount_ = last - first;
  for (size_t i = first; i < last; ++i) {
    auto label = std::make_shared<Label>(Rect(0, static_cast<double>(i) * kLineHeight, bounds().width(), kLineHeight));
    label->setText(lines_[i]);
    addSubview(label);
    shownLabels_.push_back(std::move(label));
  }
}

std::vector<std::string> WebView::stateWords() const {
  if (loading_) return {"loading"};
  return {};
}

}  // namespace ui
