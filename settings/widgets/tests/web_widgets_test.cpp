// The web board, the plain web page and the web image view's five-day cache, with loaders and
// fetchers of the test's own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/paths.h"
#include "platform/threads.h"
#include "settings/widgets/web_image_view.h"
#include "settings/widgets/web_pages.h"
#include "store/preference.h"
#include "ui/board_controls.h"
#include "ui/page_registry.h"
#include "ui/navigation_controller.h"
#include "widgets_test_support.h"

namespace {

namespace fs = std::filesystem;

// Doubles as the base for relative links in the tests' pages: news.html resolves to a neighbour of
// this page. Nothing is contacted, since the held loader takes the requests.
constexpr const char* kIndex = "http://127.0.0.1:8080/web/index.html";

// Keeps each page request until the test answers it.
class HeldLoader {
 public:
  HeldLoader() {
    // The loader is one static hook for all web views and captures this object, so the object must
    // stay in place and the destructor has to take the hook out again.
    ui::WebView::setLoader([this](const std::string& url, std::function<void(ui::WebLoadResult)> done) {
      // Both lists grow together and nothing is ever removed, so an index names the same request
      // in each for the whole test.
      urls.push_back(url);
      pending.push_back(std::move(done));
    });
  }
  ~HeldLoader() { ui::WebView::setLoader(nullptr); }
  void answer(size_t i, const std::string& html) {
    ui::WebLoadResult r;
    r.ok = true;
    // The answer carries the request's own address, which lets the page resolve its relative
    // links. An index with no request throws instead of reading past the end.
    r.url = urls.at(i);
    r.contentType = "text/html";
    r.body = html;
    pending.at(i)(r);
  }
  void fail(size_t i) {
    ui::WebLoadResult r;
    r.error = "connection refused";
    pending.at(i)(r);
  }
  std::vector<std::string> urls;
  std::vector<std::function<void(ui::WebLoadResult)>> pending;
};

class WebBoardTest : public widgets_test::WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    root = std::make_shared<ui::ViewController>();
    root->setTitle("Chat");
    nav = std::make_shared<ui::NavigationController>(root);
    window->setRootViewController(nav);
    driver.settle();
    board = std::make_shared<DQWebViewBoard>();
    // Address and title are set before the push, because the push shows the board and showing it
    // starts the load.
    board->setStringURL(kIndex);
    board->setStringTitle("Zuna news");
    nav->pushViewController(board, true);
    driver.settle();
  }
  // Being a member, the loader is in place before SetUp pushes the board, so the board's first
  // load is always request 0. It is declared first and thus destroyed last, after the fixture has
  // let go of its controllers.
  HeldLoader loader;
  std::shared_ptr<ui::ViewController> root;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<DQWebViewBoard> board;
};

TEST_F(WebBoardTest, LaysOutItsViewsAndRunsTheBarWhileLoading) {
  EXPECT_EQ(board->title(), "Zuna news");
  ASSERT_TRUE(board->webView());
  EXPECT_EQ(board->webView()->frame(), ui::Rect(0, 0, board->view()->bounds().width(), board->view()->bounds().height()));
  EXPECT_EQ(board->wait()->frame(), ui::Rect(125, 300, 70, 15));
  EXPECT_FALSE(nav->isNavigationBarHidden());
  // Being pushed leads to exactly one request, although the board has both appeared and been laid
  // out by now.
  ASSERT_EQ(loader.urls, std::vector<std::string>{kIndex});
  EXPECT_TRUE(board->wait()->isAnimating());
  loader.answer(0, "<title>Index</title><p>Hello from the index.</p>");
  EXPECT_FALSE(board->wait()->isAnimating());
  EXPECT_NE(driver.dump().find("Hello from the index."), std::string::npos) << driver.dump();
}

TEST_F(WebBoardTest, AFailedLoadLeavesTheBarRunning) {
  loader.fail(0);
  EXPECT_TRUE(board->wait()->isAnimating());
  EXPECT_FALSE(board->webView()->isLoading());
}

TEST_F(WebBoardTest, AFollowedLinkOpensABoardAboveAndComingBackLoadsThePageAgain) {
  loader.answer(0, "<p><a href=a.html>First</a> <a href=news.html>News of the week</a></p>");
  // Links count from 1, so 2 is the news link.
  ASSERT_TRUE(board->webView()->followLink(2));
  // The board above is pushed with a transition; settling lets it finish before the top controller
  // is read.
  driver.settle();
  auto above = std::dynamic_pointer_cast<DQWebViewBoard>(nav->topViewController());
  ASSERT_TRUE(above);
  ASSERT_NE(above, board);
  EXPECT_EQ(above->StringURL(), "http://127.0.0.1:8080/web/news.html");
  // The new board takes its title from the link's text, not from the page, which has not been
  // answered yet.
  EXPECT_EQ(above->title(), "News of the week");
  ASSERT_EQ(loader.urls.size(), 2u);
  EXPECT_EQ(loader.urls[1], "http://127.0.0.1:8080/web/news.html");
  // The board below kept its page: the link was not loaded in it.
  EXPECT_EQ(board->webView()->url(), kIndex);

  loader.answer(1, "<p>news</p>");
  // Going back makes the lower board appear again, and appearing loads its address anew. That is
  // the third request, after the index and the news page.
  ASSERT_TRUE(driver.back());
  ASSERT_EQ(loader.urls.size(), 3u);
  EXPECT_EQ(loader.urls[2], kIndex);
  EXPECT_TRUE(board->wait()->isAnimating());
  // The board that left the stack emptied and dropped its web view.
  EXPECT_EQ(above->webView()->superview(), nullptr);
  EXPECT_TRUE(above->webView()->lines().empty());
}

TEST_F(WebBoardTest, LeavingTheStackEmptiesTheWebView) {
  loader.answer(0, "<p>playing</p>");
  // A pointer of the test's own keeps the web view alive, so it can still be examined once the
  // board has let it go.
  auto web = board->webView();
  board->didLeftBarButtonTouched();
  driver.settle();
  EXPECT_EQ(nav->topViewController(), root);
  EXPECT_EQ(web->superview(), nullptr);
  EXPECT_TRUE(web->lines().empty());
  // The page was emptied without a request through the loader, and the root controller asks for
  // none.
  EXPECT_EQ(loader.urls.size(), 1u);
}

TEST_F(WebBoardTest, ThePlainPageLoadsItsAddressAndFollowsLinksInPlace) {
  auto page = SDWebViewController::webViewControllerWithUrlString("http://127.0.0.1:8080/web/about.html");
  nav->pushViewController(page, false);
  driver.settle();
  ASSERT_TRUE(page->webView());
  EXPECT_EQ(page->webView()->frame(), page->view()->bounds());
  // The board from SetUp has already made request 0, so the plain page's request is looked up at
  // the end of the list.
  ASSERT_EQ(loader.urls.back(), "http://127.0.0.1:8080/web/about.html");
  loader.answer(loader.urls.size() - 1, "<a href=index.html>Home</a>");
  ASSERT_TRUE(page->webView()->followLink(1));
  // The same click that makes the board push a new page here loads in the same view, so the top
  // controller does not change.
  EXPECT_EQ(loader.urls.back(), "http://127.0.0.1:8080/web/index.html");
  EXPECT_EQ(nav->topViewController(), page);
}

TEST_F(WebBoardTest, ThePageRegistryOpensOnlyWebAddresses) {
  // Registered pages are static and outlive a test, so the registry is cleared both before and
  // after.
  ui::PageRegistry::resetForTesting();
  registerWebPages();
  // A file address is refused, and so is a call with no address at all.
  EXPECT_NE(ui::PageRegistry::open("DQWebViewBoard", {"file:///etc/passwd"}), "");
  EXPECT_NE(ui::PageRegistry::open("DQWebViewBoard", {}), "");
  EXPECT_EQ(ui::PageRegistry::open("DQWebViewBoard", {"http://127.0.0.1:8080/web/news.html", "The", "news"}), "");
  auto opened = std::dynamic_pointer_cast<DQWebViewBoard>(nav->topViewController());
  ASSERT_TRUE(opened);
  // The arguments after the address are joined with spaces to make the title.
  EXPECT_EQ(opened->title(), "The news");
  ui::PageRegistry::resetForTesting();
}

// The web image view against a fetcher that counts and answers from a table.
class WebImageTest : public widgets_test::WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    std::string tmpl = ::testing::TempDir() + "zuna-webimage-XXXXXX";
    // mkdtemp writes the unique name into the template itself, so it needs the string's own
    // writable buffer. A failure here is fatal and keeps the test body from running.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home = tmpl;
    // Paths now lead into the new folder and the settings start out clear, so no file or date from
    // another test can pass for a fresh cache.
    platform::Paths::setRootForTesting(home);
    Preference::resetForTesting();
    png = DQImage::filled(4, 3, 0x336699FF).pngData().value();
    DQWebImageView::setFetcher([this](const std::string& url) -> std::optional<std::string> {
      // Runs on a worker thread while the test may be reading the list, hence the lock. The tests
      // set bodyFor and failing without it, which holds as long as they do so while no download is
      // running.
      std::lock_guard lock(mu);
      fetched.push_back(url);
      if (failing) return std::nullopt;
      return bodyFor.count(url) ? bodyFor[url] : png;
    });
  }
  void TearDown() override {
    // The fetcher captures this fixture, so running downloads must end before it is removed and
    // the fixture goes away.
    platform::WorkerPool::global().waitIdle();
    DQWebImageView::setFetcher(nullptr);
    Preference::resetForTesting();
    platform::Paths::setRootForTesting({});
    fs::remove_all(home);
    WidgetTest::TearDown();
  }
  // Lets the downloads finish and their pictures reach the main thread.
  void settleDownloads() {
    // The order matters: a finished download posts its picture to the main run loop, so the
    // workers must be idle before the loop is emptied, or the picture would be missed.
    platform::WorkerPool::global().waitIdle();
    platform::RunLoop::main().runPending();
  }
  std::shared_ptr<DQWebImageView> view(const std::string& url) {
    auto v = std::make_shared<DQWebImageView>(ui::Rect(0, 0, 40, 30));
    v->setUrl(url);
    window->addSubview(v);
    return v;
  }
  size_t fetchCount() {
    std::lock_guard lock(mu);
    return fetched.size();
  }
  // The cache name is the last piece of the address, in a web folder of its own inside the inbox.
  fs::path cached(const std::string& name) { return platform::Paths::inbox() / "web" / name; }

  fs::path home;
  std::string png;
  std::mutex mu;
  std::vector<std::string> fetched;
  // Replies for single addresses; any address not listed here gets the 4 × 3 picture in png.
  std::map<std::string, std::string> bodyFor;
  bool failing = false;
};

TEST_F(WebImageTest, DownloadsStoresAndDatesAPicture) {
  auto v = view("http://127.0.0.1:8080/flags/cn.png");
  v->getImageIfNeed();
  EXPECT_FALSE(v->picture());  // not before the worker is done
  settleDownloads();
  ASSERT_TRUE(v->picture());
  EXPECT_EQ(v->picture().pixelWidth(), 4);
  EXPECT_EQ(v->picture().pixelAt(0, 0), 0x336699FFu);
  std::ifstream in(cached("cn.png"), std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(in)), {});
  // The file holds the downloaded bytes as they came, not a picture encoded again.
  EXPECT_EQ(stored, png);
  // The date is kept under the file name with a prefix. The test clock has not moved, so it equals
  // the present exactly.
  EXPECT_EQ(Preference::readDate("webimage.cn.png"), clock->now());
}

TEST_F(WebImageTest, TheCacheIsFreshForFiveDaysWhileItsFileIsThere) {
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool fileThere;
    bool downloads;
  };
  // Five days are 5 × 86400 = 432000 seconds, and the limit itself counts as stale: 431999 is
  // still served from the file, 432000 downloads again. Both the file and a fresh date are needed.
  const Case cases[] = {
      {"just downloaded", std::chrono::seconds(0), true, false},
      {"one second short of five days", std::chrono::seconds(431999), true, false},
      {"exactly five days", std::chrono::seconds(432000), true, true},
      {"older", std::chrono::seconds(500000), true, true},
      {"fresh date, file missing", std::chrono::seconds(10), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with neither file nor date; otherwise the first view could be served from
    // the case before and leave an old date.
    fs::remove_all(platform::Paths::inbox() / "web");
    Preference::writeDateWithVal("webimage.flag.png", std::nullopt);
    auto first = view("http://h.test/a/flag.png");
    first->getImageIfNeed();
    settleDownloads();
    ASSERT_TRUE(fs::exists(cached("flag.png")));
    if (!c.fileThere) fs::remove(cached("flag.png"));
    // Time moves after the first download has stored its date, so that date is now exactly the
    // case's age.
    clock->advance(c.age);
    const size_t before = fetchCount();
    auto again = view("http://h.test/a/flag.png");
    again->getImageIfNeed();
    // Checked before the workers settle: a fresh picture has to be set within the call itself.
    if (!c.downloads) {
      EXPECT_TRUE(again->picture());  // shown at once, from the file
    }
    settleDownloads();
    EXPECT_EQ(fetchCount() - before, c.downloads ? 1u : 0u);
    EXPECT_TRUE(again->picture());
    if (c.downloads) {
      // A new download renews the date, and another five days begin.
      EXPECT_EQ(Preference::readDate("webimage.flag.png"), clock->now());
    }
  }
}

TEST_F(WebImageTest, AddressesWithTheSameLastPieceShareOneFileAndDate) {
  // The second address has a picture of another colour, so the pixel check below tells which of
  // the two was shown.
  bodyFor["http://b.test/other/logo.png"] = DQImage::filled(2, 2, 0xFF0000FF).pngData().value();
  auto a = view("http://a.test/x/logo.png");
  a->getImageIfNeed();
  settleDownloads();
  auto b = view("http://b.test/other/logo.png");
  b->getImageIfNeed();
  settleDownloads();
  // The file and the date go by logo.png alone, so the second address finds a fresh entry and is
  // never fetched.
  EXPECT_EQ(fetchCount(), 1u);
  ASSERT_TRUE(b->picture());
  EXPECT_EQ(b->picture().pixelAt(0, 0), 0x336699FFu);  // a's picture, from the shared file
}

TEST_F(WebImageTest, ACachedPictureIsDecodedOnceWhileItsFileStaysTheSame) {
  auto first = view("http://h.test/a/tile.png");
  first->getImageIfNeed();
  settleDownloads();
  ASSERT_TRUE(fs::exists(cached("tile.png")));
  // Two more views of it: both from the file, the second without decoding it again.
  auto second = view("http://h.test/a/tile.png");
  second->getImageIfNeed();
  auto third = view("http://h.test/a/tile.png");
  third->getImageIfNeed();
  ASSERT_TRUE(second->picture());
  // Both views share one decoded picture: the same representation, not merely equal pixels.
  EXPECT_EQ(second->picture().rep(), third->picture().rep());
  EXPECT_EQ(third->picture().pixelAt(0, 0), 0x336699FFu);
  // The file replaced (as a newer download does): the next view shows the new picture.
  {
    const std::string red = DQImage::filled(2, 2, 0xFF0000FF).pngData().value();
    // The new file is written under another name and closed at the end of this scope. The rename
    // then swaps it in whole, so no reader meets half a picture.
    std::ofstream out(cached("tile.png.new"), std::ios::binary);
    out << red;
  }
  fs::rename(cached("tile.png.new"), cached("tile.png"));
  auto fourth = view("http://h.test/a/tile.png");
  fourth->getImageIfNeed();
  ASSERT_TRUE(fourth->picture());
  // Width 2 instead of 4 shows that the kept picture was dropped once its file had changed,
  // although name and date are as before.
  EXPECT_EQ(fourth->picture().pixelWidth(), 2);
  EXPECT_EQ(fourth->picture().pixelAt(0, 0), 0xFF0000FFu);
  EXPECT_EQ(fetchCount(), 1u);
}

TEST_F(WebImageTest, AFailedDownloadChangesNothingAndTheNextCallTriesAgain) {
  failing = true;
  auto v = view("http://h.test/p.png");
  v->getImageIfNeed();
  settleDownloads();
  EXPECT_FALSE(v->picture());
  // Neither file nor date may be left by a failure, or the next call would take the cache for
  // fresh and not try again.
  EXPECT_FALSE(fs::exists(cached("p.png")));
  EXPECT_FALSE(Preference::readDate("webimage.p.png"));
  failing = false;
  v->getImageIfNeed();
  settleDownloads();
  EXPECT_TRUE(v->picture());
  EXPECT_EQ(fetchCount(), 2u);
}

TEST_F(WebImageTest, WhatIsNoPictureIsNeitherShownNorCached) {
  bodyFor["http://h.test/page.png"] = "<html>not a picture</html>";
  auto v = view("http://h.test/page.png");
  v->getImageIfNeed();
  settleDownloads();
  EXPECT_FALSE(v->picture());
  // The reply has to decode as a picture before it is stored; the ending of the address does not
  // count.
  EXPECT_FALSE(fs::exists(cached("page.png")));
  EXPECT_FALSE(Preference::readDate("webimage.page.png"));
}

TEST_F(WebImageTest, NamesThatAreNoFileAreNeverCachedAndNoAddressReachesAPhotoOrASetting) {
  for (const char* url : {"http://h.test/", "http://h.test/pics/.", "http://h.test/pics/..", "noslash"}) {
    SCOPED_TRACE(url);
    const size_t before = fetchCount();
    auto v = view(url);
    v->getImageIfNeed();
    settleDownloads();
    v->getImageIfNeed();
    settleDownloads();
    // Two calls make two downloads when nothing can be cached: a trailing slash leaves an empty
    // name, and one or two dots name folders. The address without a slash is cached by the first
    // call, so the second needs no download.
    EXPECT_EQ(fetchCount() - before, std::string(url) == "noslash" ? 1u : 2u);
  }
  // "noslash" is a name of its own (the whole address is its last piece).
  EXPECT_TRUE(fs::exists(cached("noslash")));
  // The web folder holds only what was named; nothing landed beside it.
  std::vector<std::string> names;
  // Listing the whole folder also catches files under unexpected names. With a single entry, the
  // order of the listing does not matter.
  for (auto& e : fs::directory_iterator(platform::Paths::inbox() / "web")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"noslash"});

  // A picture named like the own photo or a setting lands in its own folder and key.
  std::ofstream(platform::Paths::inbox() / "myPhoto.jpg") << "own photo";
  Preference::writeBoolWithVal("Registered", true);
  for (const char* url : {"http://h.test/myPhoto.jpg", "http://h.test/Registered"}) {
    auto v = view(url);
    v->getImageIfNeed();
    settleDownloads();
  }
  std::ifstream own(platform::Paths::inbox() / "myPhoto.jpg");
  std::string ownText((std::istreambuf_iterator<char>(own)), {});
  EXPECT_EQ(ownText, "own photo");
  // The picture's date went to the prefixed key, so the setting of the same name keeps its value.
  EXPECT_TRUE(Preference::readBool("Registered"));
  EXPECT_TRUE(fs::exists(cached("myPhoto.jpg")));
  EXPECT_TRUE(Preference::readDate("webimage.Registered"));
}

TEST_F(WebImageTest, AViewThatAsksForAnotherAddressMeanwhileKeepsItsOwnPicture) {
  bodyFor["http://h.test/two.png"] = DQImage::filled(2, 2, 0x00FF00FF).pngData().value();
  auto v = view("http://h.test/one.png");
  v->getImageIfNeed();
  // The address changes before the first picture is delivered, so that picture arrives at a view
  // that now wants another.
  v->setUrl("http://h.test/two.png");
  v->getImageIfNeed();
  settleDownloads();
  ASSERT_TRUE(v->picture());
  // The view has to show the second picture whichever download ends last, so a late arrival for
  // the old address must not replace it.
  EXPECT_EQ(v->picture().pixelAt(0, 0), 0x00FF00FFu);
  // The first picture was cached all the same.
  EXPECT_TRUE(fs::exists(cached("one.png")));
}

}  // namespace
