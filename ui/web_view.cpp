// The web view: loading through the loader, the page as wrapped lines, link following.
#include "ui/web_view.h"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "ui/controls.h"
#include "ui/main_thread.h"
#include "ui/text_metrics.h"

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

namespace {

// |text| with the characters other than the line feed that end a line for ICU (CR, VT, FF, NEL,
// LS, PS) replaced by as many bytes of a control that takes no room and breaks nothing, so they
// stay inside their line (where the dump writes them out) as they did before.
std::string withBreaksKept(std::string_view text) {
  std::string out(text);
  auto byte = [&](size_t i) { return i < out.size() ? static_cast<unsigned char>(out[i]) : 0u; };
  for (size_t i = 0; i < out.size(); ++i) {
    size_t n = 0;
    if (byte(i) == '\r' || byte(i) == '\v' || byte(i) == '\f') n = 1;
    else if (byte(i) == 0xC2 && byte(i + 1) == 0x85) n = 2;
    else if (byte(i) == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) n = 3;
    for (size_t k = 0; k < n; ++k) out[i + k] = '\x01';
    if (n) i += n - 1;
  }
  return out;
}

// Whether |text| is well-formed UTF-8; |breaks| tells whether it holds one of the characters
// withBreaksKept masks.
bool wellFormed(std::string_view text, bool& breaks) {
  breaks = false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      const uint8_t c = s[i++];
      breaks = breaks || c == '\r' || c == '\v' || c == '\f';
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
    breaks = breaks || c == 0x85 || c == 0x2028 || c == 0x2029;
  }
  return true;
}

}  // namespace

double WebView::wrapWidth() const {
  // Never narrower than ten half-em characters.
  return std::max(10 * TextMetrics::widthOfText("n", kFontSize), bounds().width());
}

size_t WebView::columns() const {
  return static_cast<size_t>(std::floor(wrapWidth() / TextMetrics::widthOfText("n", kFontSize)));
}

void WebView::render() {
  lines_.clear();
  renderedWidth_ = wrapWidth();
  for (const auto& p : page_.paragraphs) {
    // An empty paragraph (or line) still takes a line.
    size_t pos = 0;
    while (pos <= p.size()) {
      const size_t nl = std::min(p.find('\n', pos), p.size());
      const std::string_view text(p.data() + pos, nl - pos);
      // Bytes that are no UTF-8 show as U+FFFD, as the text metrics read them. Most text is
      // well-formed and holds no other line ends: it is measured as it is.
      bool breaks = false;
      std::string repaired;
      std::string_view valid = text;
      if (!wellFormed(text, breaks)) {
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(repaired);
        valid = repaired;
        wellFormed(valid, breaks);
      }
      const std::string masked = breaks ? withBreaksKept(valid) : std::string();
      auto layout = TextMetrics::layoutText(breaks ? std::string_view(masked) : valid, kFontSize, renderedWidth_);
      if (layout.lines.empty()) layout.lines.emplace_back();
      size_t at = 0;
      for (auto& line : layout.lines) {
        // The line as the page has it (the lines are pieces of the text, in order).
        if (const size_t from = breaks ? masked.find(line, at) : std::string::npos; from != std::string::npos) {
          line = std::string(valid.substr(from, line.size()));
          at = from + line.size();
        }
        // The blanks a line ends with take no room and show nothing.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        lines_.push_back(std::move(line));
      }
      pos = nl + 1;
    }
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
  if (renderedWidth_ != wrapWidth() && !page_.paragraphs.empty()) {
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
