// Web pages on the web view: the board with a title and a waiting bar (DQWebViewBoard), the
// plain page controller (SDWebViewController), and the program's web loader on HttpTool.
#pragma once

#include <memory>
#include <string>

#include "ui/board.h"
#include "ui/web_view.h"

class DQWaitingView;

// Shows the page at StringURL under the title StringTitle, with a waiting bar that runs while
// the page loads (a failed load leaves it running). The page loads again each time the board is
// about to appear, so coming back from a page pushed above it shows the page anew. A followed
// link opens in a new board pushed above this one, titled with the link's text. Leaving the
// stack empties the web view (ending what the page plays) and removes it.
// Thread: main thread only. Lifetime: from its making by the chat bubble until it is popped.
class DQWebViewBoard : public ui::Board, public ui::WebViewDelegate {
 public:
  DQWebViewBoard();
  ~DQWebViewBoard() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didLeftBarButtonTouched();

  const std::string& StringURL() const { return StringURL_; }
  void setStringURL(std::string url) { StringURL_ = std::move(url); }
  const std::string& StringTitle() const { return StringTitle_; }
  void setStringTitle(std::string title) { StringTitle_ = std::move(title); }

  const std::shared_ptr<ui::WebView>& webView() const { return webView_; }
  const std::shared_ptr<DQWaitingView>& wait() const { return wait_; }

  bool webViewShouldStartLoadWithRequestNavigationType(ui::WebView& w, const std::string& url,
                                                       ui::WebNavigationType type) override;
  void webViewDidStartLoad(ui::WebView&) override;
  void webViewDidFinishLoad(ui::WebView&) override;

 private:
  void removeWebView();
  std::shared_ptr<ui::WebView> webView_;
  std::shared_ptr<DQWaitingView> wait_;
  std::string StringURL_;
  std::string StringTitle_;
};

// A page that is only a web view over its whole view; its load callbacks do nothing.
// Thread: main thread only.
class SDWebViewController : public ui::ViewController, public ui::WebViewDelegate {
 public:
  static std::shared_ptr<SDWebViewController> webViewControllerWithUrlString(const std::string& urlString);
  ~SDWebViewController() override;
  void viewDidLoad() override;
  const std::string& urlString() const { return urlString_; }
  void setUrlString(std::string s) { urlString_ = std::move(s); }
  const std::shared_ptr<ui::WebView>& webView() const { return webView_; }

 private:
  std::string urlString_;
  std::shared_ptr<ui::WebView> webView_;
};

// Limits of a page load: http(s) only, at most 5 redirects (HttpTool's), 2 MiB, 20 s.
inline constexpr size_t kWebPageMaxBytes = 2 * 1024 * 1024;
inline constexpr int kWebPageTimeoutSeconds = 20;

// Installs the web views' loader: a GET through HttpTool with the limits above (and its trusted
// CA file). Call on the main thread at start-up.
void installWebLoader();

// Registers "DQWebViewBoard <url> [title]" and "SDWebViewController <url>" with the page
// registry.
void registerWebPages();
