// The web board, the plain web page controller and the web loader.
#include "settings/widgets/web_pages.h"

#include "http/http_tool.h"
#include "ui/board_controls.h"
#include "ui/navigation_controller.h"
#include "ui/page_registry.h"

DQWebViewBoard::DQWebViewBoard() = default;

// webView() hands out shared ownership, so the web view can outlive the board; clearing the
// delegate keeps it from calling back into a destroyed object.
DQWebViewBoard::~DQWebViewBoard() {
  // The view deletion: the web view and the waiting bar go with the board.
  if (webView_) webView_->setDelegate(nullptr);
}

void DQWebViewBoard::viewDidLoad() {
  setTitle(StringTitle_);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
  setEdgesForExtendedLayout(0);
  const ui::Rect b = view()->bounds();
  webView_ = std::make_shared<ui::WebView>(ui::Rect(0, 0, b.width(), b.height()));
  webView_->setDelegate(this);
  view()->addSubview(webView_);
  // Added after the web view so that the bar lies over the page. On a 320-wide screen it is
  // centred: 125 + 70 / 2 = 160.
  wait_ = std::make_shared<DQWaitingView>(ui::Rect(125, 300, 70, 15));
  view()->addSubview(wait_);
}

void DQWebViewBoard::viewWillAppear(bool) {
  if (webView_) webView_->loadRequest(StringURL_);
}

void DQWebViewBoard::viewWillDisappear(bool) {
  // Pushing a linked board on top also makes this one disappear. The web view must survive that,
  // so it is torn down only when the board itself is leaving the stack.
  if (isMovingFromParentViewController()) {
    if (webView_) webView_->loadHTMLString("", "");
    removeWebView();
  }
}

void DQWebViewBoard::removeWebView() {
  if (!webView_) return;
  webView_->stopLoading();
  webView_->setDelegate(nullptr);
  webView_->removeFromSuperview();
}

void DQWebViewBoard::didLeftBarButtonTouched() {
  if (auto* nav = navigationController()) nav->popViewController(true);
}

// Returning false cancels the load here, because the new board loads the address itself. Other
// kinds of navigation return true and load in place, as does a clicked link when there is no
// navigation controller.
bool DQWebViewBoard::webViewShouldStartLoadWithRequestNavigationType(ui::WebView& w, const std::string& url,
                                                                     ui::WebNavigationType type) {
  auto* nav = navigationController();
  if (type != ui::WebNavigationType::LinkClicked || !nav) return true;
  auto next = std::make_shared<DQWebViewBoard>();
  next->setStringURL(url);
  // The first link with exactly this address gives the title, so of two links to one page the
  // earlier text wins; with no match the title stays empty.
  for (const auto& link : w.page().links)
    if (link.url == url) {
      next->setStringTitle(link.text);
      break;
    }
  nav->pushViewController(next, true);
  return false;
}

void DQWebViewBoard::webViewDidStartLoad(ui::WebView&) {
  if (wait_) wait_->startAnimating();
}

void DQWebViewBoard::webViewDidFinishLoad(ui::WebView&) {
  if (wait_) wait_->stopAnimating();
}

std::shared_ptr<SDWebViewController> SDWebViewController::webViewControllerWithUrlString(const std::string& urlString) {
  auto c = std::make_shared<SDWebViewController>();
  c->setUrlString(urlString);
  return c;
}

SDWebViewController::~SDWebViewController() {
  if (webView_) webView_->setDelegate(nullptr);
}

// Loads once, when the view is made, unlike the board. The address must be set before then, and a
// later setUrlString doesn't change the page.
void SDWebViewController::viewDidLoad() {
  webView_ = std::make_shared<ui::WebView>(view()->bounds());
  webView_->setDelegate(this);
  view()->addSubview(webView_);
  webView_->loadRequest(urlString_);
}

void installWebLoader() {
  ui::WebView::setLoader([](const std::string& url, std::function<void(ui::WebLoadResult)> done) {
    HttpRequest request;
    request.url = url;
    request.maxReplyBytes = kWebPageMaxBytes;
    request.totalTimeout = std::chrono::seconds(kWebPageTimeoutSeconds);
    // Both callbacks share the one completion.
    auto shared = std::make_shared<std::function<void(ui::WebLoadResult)>>(std::move(done));
    HttpTool::send(
        request,
        [shared](const HttpResult& r) {
          ui::WebLoadResult out;
          out.ok = true;
          // The address after any redirects, which can differ from the one requested.
          out.url = r.finalUrl;
          out.contentType = r.contentType;
          out.body = r.body;
          (*shared)(std::move(out));
        },
        [shared](const HttpError& e) {
          ui::WebLoadResult out;
          out.error = e.message;
          (*shared)(std::move(out));
        });
  });
}

void registerWebPages() {
  ui::PageRegistry::add("DQWebViewBoard", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.empty() || !ui::isWebUrl(args[0])) return nullptr;
    auto board = std::make_shared<DQWebViewBoard>();
    board->setStringURL(args[0]);
    std::string title;
    // Arguments after the address are joined with single spaces: {url, "My", "page"} gives "My
    // page", and the address alone gives an empty title.
    for (size_t i = 1; i < args.size(); ++i) title += (i > 1 ? " " : "") + args[i];
    board->setStringTitle(title);
    return board;
  });
  ui::PageRegistry::add("SDWebViewController", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    if (args.empty() || !ui::isWebUrl(args[0])) return nullptr;
    return SDWebViewController::webViewControllerWithUrlString(args[0]);
  });
}
