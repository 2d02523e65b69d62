// The web view: loads a page through the program's loader and shows it as text, with its
// pictures as "[image alt]" and its links numbered to be followed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/run_loop.h"
#include "ui/html_reader.h"
#include "ui/scroll_view.h"

namespace ui {

class WebView;
class Label;

// How a load came about.
enum class WebNavigationType { LinkClicked, Other };

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual bool webViewShouldStartLoadWithRequest(WebView&, const std::string& /*url*/) { return true; }
  // The same question with how the load came about; the default asks the one above.
  virtual bool webViewShouldStartLoadWithRequestNavigationType(WebView& w, const std::string& url, WebNavigationType) {
    return webViewShouldStartLoadWithRequest(w, url);
  }
  virtual void webViewDidStartLoad(WebView&) {}
  virtual void webViewDidFinishLoad(WebView&) {}
  virtual void webViewDidFailLoadWithError(WebView&, const std::string& /*error*/) {}
};

// What a loader brings back: the body and its type, from the address after any redirects.
struct WebLoadResult {
  bool ok = false;
  std::string url;
  std::string contentType;
  std::string body;
  std::string error;
};

// Shows a page by address. With a loader installed (see setLoader) it fetches http(s) pages
// itself and finishes or fails the load when the loader answers; without one a front end (or a
// test) says when the page has loaded or failed. The page shows as lines of text (20 points
// apart, wrapped as the text metrics measure them) in labels for the lines in view. Only http and https addresses are loaded or followed,
// and no script runs. The delegate is not owned. Thread: main thread only.
class WebView : public ScrollView {
 public:
  // Fetches |url| and calls |done| once, on the main thread.
  using Loader = std::function<void(const std::string& url, std::function<void(WebLoadResult)> done)>;
  static void setLoader(Loader loader);
  static bool hasLoader();

  WebView();
  explicit WebView(Rect frame);
  ~WebView() override;

  WebViewDelegate* delegate() const { return delegate_; }
  void setDelegate(WebViewDelegate* d) { delegate_ = d; }
  // Asks the delegate, then starts loading; false (and nothing happens) when the delegate says
  // no or |url| is no http(s) address.
  bool loadRequest(const std::string& url);
  // Shows |html| (links resolved against |baseURL|); the load finishes on the loop's next turn.
  void loadHTMLString(std::string html, std::string baseURL);
  void reload() { loadRequest(url_); }
  const std::string& url() const { return url_; }
  const std::string& html() const { return html_; }
  bool isLoading() const { return loading_; }
  void finishLoad();
  void failLoad(const std::string& error);
  // Drops the load in progress: its answer is ignored.
  void stopLoading();
  // Taps link |n| (from 1) of the page shown: the delegate is asked, and the link loads here
  // unless it says no. False when there is no such link.
  bool followLink(size_t n);

  const HtmlPage& page() const { return page_; }
  // The page as the lines shown, wrapped to the view's width.
  const std::vector<std::string>& lines() const { return lines_; }
  // The page's text is measured by the kit's text metrics at this size (a Latin letter half an
  // em, 8 points; a CJK character or an emoji a whole em) and wrapped to the view's width, at
  // least ten Latin letters.
  static constexpr double kFontSize = 16;
  double wrapWidth() const;
  // Latin letters on a line at the view's width.
  size_t columns() const;
  static constexpr double kLineHeight = 20;

  std::string visibleText() const override { return page_.title.empty() ? url_ : page_.title; }
  std::vector<std::string> stateWords() const override;
  void layoutSubviews() override;
  void setFrame(Rect frame) override;

 protected:
  void didScroll() override;

 private:
  bool start(const std::string& url);
  void show(const WebLoadResult& result);
  void render();
  void showLinesInView();

  WebViewDelegate* delegate_ = nullptr;
  std::string url_, html_;
  bool loading_ = false;
  HtmlPage page_;
  std::vector<std::string> lines_;
  std::vector<std::shared_ptr<Label>> shownLabels_;
  size_t firstShown_ = 0, shownCount_ = 0;
  double renderedWidth_ = 0;
  unsigned generation_ = 0;
  platform::Liveness alive_;
};

}  // namespace ui
