// The HTML reader, line wrapping and the web view with a loader of the test's own.
#include <gtest/gtest.h>

#include <deque>

#include "ui/controls.h"
#include "ui/html_reader.h"
#include "ui/web_view.h"
#include "ui_test_support.h"

namespace {

// Base address of the pages. Its path has a directory, so the cases can tell a link that starts
// with a slash, which replaces the whole path, from a bare file name, which stays in that
// directory.
constexpr const char* kBase = "http://127.0.0.1:8080/web/index.html";

// One page and what the reader should make of it. Links stand in the order of their numbers: the
// first entry is the one marked [1] in the paragraphs, and links that get no number are not
// listed.
struct HtmlCase {
  const char* name;
  std::string html;
  std::string title;
  std::vector<std::string> paragraphs;
  std::vector<std::pair<std::string, std::string>> links;  // text, address
};

TEST(HtmlReader, ReadsTitleTextPicturesAndLinks) {
  const std::vector<HtmlCase> cases = {
      {"title and inline markup", "<html><head><title> A \n page </title></head><body><p>Hello <b>big</b>\n world</p>",
       "A page", {"Hello big world"}, {}},
      {"links: web ones numbered, others plain text",
       "<p>See <a href=\"/two.html\">page two</a>, <a href=\"mailto:a@b.c\">mail</a>, "
       "<a href=\"javascript:alert(1)\">js</a>, <a href=\"file:///etc/passwd\">file</a> and "
       "<a href=\" https://e.test/x?q=1 \">x</a>.</p>",
       "",
       {"See page two [1], mail, js, file and x [2]."},
       {{"page two", "http://127.0.0.1:8080/two.html"}, {"x", "https://e.test/x?q=1"}}},
      {"relative link beside the page", "<a href='three.html'>three</a>", "", {"three [1]"},
       {{"three", "http://127.0.0.1:8080/web/three.html"}}},
      {"pictures by their alt text", "<p><img src=a.png alt=\" Logo \n of Zuna\"> and <img src=b.png></p>", "",
       {"[image Logo of Zuna] and [image]"}, {}},
      {"a picture as a link", "<a href=/p><img src=a.png alt=Pic></a>", "", {"[image Pic] [1]"},
       {{"[image Pic]", "http://127.0.0.1:8080/p"}}},
      {"scripts, styles and frames dropped unread",
       "<p>a<script>document.write('evil')</script>b</p><style>p{color:red}</style>"
       "<iframe src=x>framed</iframe><noscript>no</noscript><p>c</p>",
       "", {"ab", "c"}, {}},
      {"block elements make paragraphs", "<ul><li>one</li><li>two</li></ul><h1>Head</h1><div>body</div>", "",
       {"one", "two", "Head", "body"}, {}},
      {"line breaks and preformatted text", "<p>one<br>  two</p><pre>a\n  b</pre>", "", {"one\ntwo", "a\n  b"}, {}},
      {"the five entities and named ones", "<p>&lt;b&gt; &amp; &quot;q&quot; &#39;s&#39; &eacute;</p>", "",
       {"<b> & \"q\" 's' \xC3\xA9"}, {}},
      {"UTF-8 without a declared character set", "<p>\xE6\x97\xA5\xE6\x9C\xAC \xC3\xBC</p>", "",
       {"\xE6\x97\xA5\xE6\x9C\xAC \xC3\xBC"}, {}},
      {"a declared Latin-1 page", "<meta charset=\"iso-8859-1\"><p>\xFC</p>", "", {"\xC3\xBC"}, {}},
      {"table cells apart", "<table><tr><td>a</td><td>b</td></tr></table>", "", {"a b"}, {}},
      {"names in any case", "<P>One</P><Div>Two<BR>three</Div><SCRIPT>x</SCRIPT><A HREF=/up>Up</A>", "",
       {"One", "Two\nthree", "Up [1]"}, {{"Up", "http://127.0.0.1:8080/up"}}},
      {"unknown elements, long names too, are inline", "<p>a <averyveryverylongname>b</averyveryverylongname> <x-y>c</x-y></p>",
       "", {"a b c"}, {}},
      {"empty input", "", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::HtmlPage page = ui::readHtml(c.html, kBase);
    EXPECT_EQ(page.title, c.title);
    EXPECT_EQ(page.paragraphs, c.paragraphs);
    // Stops the test when the counts differ, because the loop below indexes the page's links by
    // the number expected.
    ASSERT_EQ(page.links.size(), c.links.size());
    for (size_t i = 0; i < c.links.size(); ++i) {
      EXPECT_EQ(page.links[i].text, c.links[i].first);
      EXPECT_EQ(page.links[i].url, c.links[i].second);
    }
  }
}

TEST(HtmlReader, LoadsNoExternalEntityOrFile) {
  // A declared external entity and an external DTD: neither is fetched nor read.
  std::string html =
      "<!DOCTYPE html SYSTEM \"file:///etc/hostname\" [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<p>before &x; after</p>";
  ui::HtmlPage page = ui::readHtml(html, kBase);
  std::string all;
  for (auto& p : page.paragraphs) all += p + "\n";
  // Looks for text that the file named by the entity holds on a usual Unix system. The rest of the
  // page's text is left open, so the reader may drop the entity or show it in some other way.
  EXPECT_EQ(all.find("root:"), std::string::npos) << all;
}

TEST(HtmlReader, SurvivesDeepNestingAndBrokenMarkup) {
  std::string deep;
  // 10000 elements open inside each other and none is closed: a reader that called itself once per
  // level would need a stack that deep.
  for (int i = 0; i < 5000; ++i) deep += "<div><span>";
  deep += "x";
  ui::HtmlPage page = ui::readHtml(deep, kBase);  // no crash, no stack overflow
  ui::HtmlPage broken = ui::readHtml("<p>open <a href=/x>link <b>bold</p> rest</a", kBase);
  ASSERT_FALSE(broken.paragraphs.empty());
  // `rfind` from position 0 is a test for a prefix. Only the beginning is fixed, since where "
  // rest" goes after the misplaced end tags is up to the parser.
  EXPECT_EQ(broken.paragraphs[0].rfind("open link bold", 0), 0u) << broken.paragraphs[0];
}

TEST(HtmlReader, ResolvesOnlyWebAddresses) {
  // Base, reference, expected address. An empty result means the reference is refused: another
  // scheme, nothing to resolve, or a relative one without a base. An absolute web address comes
  // back letter for letter, capitals included.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"https://a.test/dir/page", "../up", "https://a.test/up"},
      {"https://a.test/dir/page", "//b.test/x", "https://b.test/x"},
      {"http://a.test/", "HTTP://C.test/", "HTTP://C.test/"},
      {"http://a.test/", "ftp://a.test/f", ""},
      {"http://a.test/", "data:text/html,hi", ""},
      {"http://a.test/", "", ""},
      {"", "relative.html", ""},
  };
  for (const auto& [base, ref, want] : cases) EXPECT_EQ(ui::resolveWebUrl(base, ref), want) << base << " + " << ref;
  EXPECT_TRUE(ui::isWebUrl("https://x"));
  EXPECT_FALSE(ui::isWebUrl("https://"));
  // A web address needs a host. Here a path follows the two slashes directly, so the host is empty
  // and the address does not count, just like a scheme with nothing after it.
  EXPECT_FALSE(ui::isWebUrl("http:///etc/passwd"));
  EXPECT_FALSE(ui::isWebUrl("file:///etc/passwd"));
}

TEST(WrapText, BreaksAtBlanksAndCutsLongWords) {
  // Text, columns, expected lines. The blank at a break is dropped: "a b c" at 3 gives "a b" and
  // "c". A word longer than a line starts on a line of its own and is cut there, so "x abcdefgh"
  // gives "x" first and not "x a". Empty text still gives one empty line.
  const std::vector<std::tuple<std::string, size_t, std::vector<std::string>>> cases = {
      {"hello world", 5, {"hello", "world"}},
      {"hello world", 11, {"hello world"}},
      {"a b c", 3, {"a b", "c"}},
      {"abcdefgh", 3, {"abc", "def", "gh"}},
      {"x abcdefgh", 3, {"x", "abc", "def", "gh"}},
      // Characters, not bytes: three-byte CJK characters two to a line.
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC", 2,
       {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E\xE6\x97\xA5", "\xE6\x9C\xAC"}},
      {"one\ntwo", 10, {"one", "two"}},
      {"one\n\ntwo", 10, {"one", "", "two"}},
      {"", 5, {""}},
  };
  for (const auto& [text, cols, want] : cases) EXPECT_EQ(ui::wrapText(text, cols), want) << text << " / " << cols;
}

// A loader that keeps each request until the test answers it.
class HeldLoader {
 public:
  // The loader is set for the class, not for one view, and the callback captures `this`. The
  // object must therefore stay where it is while views load, and its destructor takes the loader
  // out again.
  HeldLoader() {
    ui::WebView::setLoader([this](const std::string& url, std::function<void(ui::WebLoadResult)> done) {
      // Nothing is answered here. The test decides when and in which order, so it can look at a
      // view while it loads or answer an older request last.
      requests.push_back({url, std::move(done)});
    });
  }
  ~HeldLoader() { ui::WebView::setLoader(nullptr); }
  void answer(size_t i, std::string body, std::string type = "text/html; charset=utf-8") {
    ui::WebLoadResult r;
    r.ok = true;
    // The reply carries the address that was asked for, as a load without a redirect would.
    r.url = requests.at(i).url;
    r.contentType = std::move(type);
    r.body = std::move(body);
    // The request stays in the list after its answer, so an index keeps its meaning through a
    // test: the first load is 0, the next 1. `at` throws if the view never asked for that one.
    requests.at(i).done(std::move(r));
  }
  // Leaves `ok` unset and gives only the error text, which reaches the delegate word for word.
  void fail(size_t i, std::string error) {
    ui::WebLoadResult r;
    r.error = std::move(error);
    requests.at(i).done(std::move(r));
  }
  struct Request {
    std::string url;
    std::function<void(ui::WebLoadResult)> done;
  };
  std::vector<Request> requests;
};

struct RecordingDelegate : ui::WebViewDelegate {
  std::vector<std::string> events;
  bool allowLinks = true;
  bool webViewShouldStartLoadWithRequestNavigationType(ui::WebView&, const std::string& url,
                                                       ui::WebNavigationType type) override {
    bool link = type == ui::WebNavigationType::LinkClicked;
    // Recorded before the decision, so a link that is refused leaves an event as well.
    events.push_back(std::string(link ? "link " : "load ") + url);
    // Only clicked links can be refused; loads the test starts itself go through whatever
    // `allowLinks` says.
    return !link || allowLinks;
  }
  void webViewDidStartLoad(ui::WebView&) override { events.push_back("start"); }
  void webViewDidFinishLoad(ui::WebView&) override { events.push_back("finish"); }
  void webViewDidFailLoadWithError(ui::WebView&, const std::string& e) override { events.push_back("fail " + e); }
};

class WebViewTest : public ui_test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    page = make("Web");
    web = std::make_shared<ui::WebView>(ui::Rect(0, 0, 320, 200));
    web->setDelegate(&delegate);
    page->view()->addSubview(web);
    window->setRootViewController(page);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    // Needs a view: a test that drops `web` has to put another in its place before it ends. The
    // delegate is detached first because the base class then runs queued work, which should not be
    // recorded any more.
    web->setDelegate(nullptr);
    UiTest::TearDown();
  }
  // The texts of the labels directly in the web view, in subview order. The view shows its lines
  // as labels, so this is what is on screen, while `lines()` is the whole page.
  std::vector<std::string> labelTexts() {
    std::vector<std::string> out;
    for (auto& v : web->subviews())
      if (auto l = std::dynamic_pointer_cast<ui::Label>(v)) out.push_back(l->text());
    return out;
  }
  // Declared before the view, so the loader is in place when `SetUp` makes it and is taken out
  // only after the fixture's own pointer to the view is gone.
  HeldLoader loader;
  RecordingDelegate delegate;
  std::shared_ptr<ui_test::LoggingController> page;
  std::shared_ptr<ui::WebView> web;
};

TEST_F(WebViewTest, LoadsThroughTheLoaderAndShowsThePage) {
  // Other schemes are turned down before anyone is asked: neither the loader nor the delegate
  // hears of them, as the two checks that follow show.
  EXPECT_FALSE(web->loadRequest("file:///etc/passwd"));
  EXPECT_FALSE(web->loadRequest("javascript:alert(1)"));
  EXPECT_TRUE(loader.requests.empty());
  EXPECT_TRUE(delegate.events.empty());

  ASSERT_TRUE(web->loadRequest(kBase));
  ASSERT_EQ(loader.requests.size(), 1u);
  EXPECT_EQ(loader.requests[0].url, kBase);
  EXPECT_TRUE(web->isLoading());
  EXPECT_NE(driver.dump().find("(loading)"), std::string::npos);
  loader.answer(0, "<title>Zuna web</title><p>Welcome to the <a href=a.html>first</a> page.</p>"
                   "<p><img alt=logo src=l.png></p>");
  EXPECT_FALSE(web->isLoading());
  // The delegate is asked first, then told of the start and the end. All three are there as soon
  // as the answer has been given, without a turn of the run loop.
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"load " + std::string(kBase), "start", "finish"}));
  EXPECT_EQ(web->visibleText(), "Zuna web");
  // 320 points wide: 40 characters a line.
  EXPECT_EQ(web->columns(), 40u);
  EXPECT_EQ(web->lines(), (std::vector<std::string>{"Welcome to the first [1] page.", "[image logo]"}));
  driver.settle();
  std::string dump = driver.dump();
  EXPECT_NE(dump.find("WebView \"Zuna web\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("Label \"Welcome to the first [1] page.\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("Label \"[image logo]\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("(loading)"), std::string::npos) << dump;
}

TEST_F(WebViewTest, FollowsALinkThroughTheDelegate) {
  ASSERT_TRUE(web->loadRequest(kBase));
  loader.answer(0, "<a href=one.html>one</a> <a href='https://x.test/two'>two</a> <a href=ftp://f/>ftp</a>");
  // Drops the events of the page load, so the lists compared below hold only what following a link
  // adds.
  delegate.events.clear();
  // Links are counted from 1, as in the marks shown in the text, so 0 is no link. This page has
  // the numbers 1 and 2.
  EXPECT_FALSE(web->followLink(0));
  EXPECT_FALSE(web->followLink(3));  // the ftp link has no number
  EXPECT_EQ(loader.requests.size(), 1u);

  delegate.allowLinks = false;
  // True says that the link exists, not that a load began: the delegate was asked and said no, so
  // nothing is loading and the loader still has just the first request.
  EXPECT_TRUE(web->followLink(2));
  EXPECT_FALSE(web->isLoading());
  EXPECT_EQ(delegate.events, std::vector<std::string>{"link https://x.test/two"});
  EXPECT_EQ(loader.requests.size(), 1u);

  delegate.allowLinks = true;
  delegate.events.clear();
  EXPECT_TRUE(web->followLink(2));
  ASSERT_EQ(loader.requests.size(), 2u);
  EXPECT_EQ(loader.requests[1].url, "https://x.test/two");
  // The click and the start, but no finish: the second request is held and has not been answered.
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"link https://x.test/two", "start"}));
}

TEST_F(WebViewTest, AFailedLoadKeepsThePageAndAStaleAnswerIsIgnored) {
  ASSERT_TRUE(web->loadRequest(kBase));
  loader.answer(0, "<p>first page</p>");
  ASSERT_TRUE(web->loadRequest("http://127.0.0.1:8080/web/missing.html"));
  loader.fail(1, "HTTP status 404");
  EXPECT_FALSE(web->isLoading());
  EXPECT_EQ(delegate.events.back(), "fail HTTP status 404");
  // A failure ends the loading but leaves the text of the page before it on screen.
  EXPECT_EQ(web->lines(), std::vector<std::string>{"first page"});

  // A page asked for, then another: the first one's late answer changes nothing.
  ASSERT_TRUE(web->loadRequest("http://127.0.0.1:8080/web/a.html"));
  ASSERT_TRUE(web->loadRequest("http://127.0.0.1:8080/web/b.html"));
  // Requests 0 and 1 are used up, so page a is 2 and page b is 3. The answer for a arrives while b
  // is the one wanted: it must neither replace the text nor end the loading.
  loader.answer(2, "<p>late a</p>");
  EXPECT_TRUE(web->isLoading());
  EXPECT_EQ(web->lines(), std::vector<std::string>{"first page"});
  loader.answer(3, "<p>page b</p>");
  EXPECT_EQ(web->lines(), std::vector<std::string>{"page b"});
  // An answer after the view is gone reaches nothing.
  ASSERT_TRUE(web->loadRequest("http://127.0.0.1:8080/web/c.html"));
  // Takes the callback out of the loader so that the test can call it once the view is gone.
  auto pending = std::move(loader.requests[4].done);
  // The page's view holds the web view too. Both references have to go, this one and the
  // fixture's, before it is destroyed.
  web->removeFromSuperview();
  web.reset();
  ui::WebLoadResult r;
  r.ok = true;
  r.body = "<p>too late</p>";
  // Called with the view destroyed, so the callback has to find out that its view is gone before
  // it uses it.
  pending(r);
  // `TearDown` calls through `web`, so it must not be left null.
  web = std::make_shared<ui::WebView>();
}

TEST_F(WebViewTest, ShowsOnlyTheLinesInViewAndOtherTypesByName) {
  std::string html;
  for (int i = 0; i < 100; ++i) html += "<p>line " + std::to_string(i) + "</p>";
  ASSERT_TRUE(web->loadRequest(kBase));
  loader.answer(0, html);
  ASSERT_EQ(web->lines().size(), 100u);
  // One paragraph a line, 20 points each: 100 × 20 = 2000.
  EXPECT_EQ(web->contentSize().height, 2000);
  auto shown = labelTexts();
  ASSERT_EQ(shown.size(), 10u);  // 200 points, 20 a line
  EXPECT_EQ(shown.front(), "line 0");
  EXPECT_EQ(shown.back(), "line 9");
  web->setContentOffset(ui::Point{0, 400});
  shown = labelTexts();
  ASSERT_EQ(shown.size(), 10u);
  EXPECT_EQ(shown.front(), "line 20");

  ASSERT_TRUE(web->loadRequest("http://127.0.0.1:8080/web/doc.pdf"));
  loader.answer(1, std::string(1234, 'x'), "application/pdf");
  // A type that is not shown as text becomes one line with its name and the size of the body.
  EXPECT_EQ(web->lines(), std::vector<std::string>{"[application/pdf, 1234 bytes]"});
  // The view was scrolled to 400 on the page before. A new page starts at the top; a one-line page
  // would otherwise be out of view.
  EXPECT_EQ(web->contentOffset().y, 0);
}

TEST_F(WebViewTest, ControlCharactersOfAPageCannotSteerTheTerminal) {
  ASSERT_TRUE(web->loadRequest(kBase));
  // The literal is split before "31m" because a hex escape takes in every hex digit that follows.
  // The bytes C2 9B are U+009B, a control character that takes two bytes in UTF-8.
  loader.answer(0, "<title>T\x1b]0;owned\x07</title><p>red \x1b[31m bell \x07 c1 \xC2\x9B" "31m end</p>");
  driver.settle();
  std::string dump = driver.dump();
  EXPECT_EQ(dump.find('\x1b'), std::string::npos);
  EXPECT_EQ(dump.find('\x07'), std::string::npos);
  EXPECT_EQ(dump.find("\xC2\x9B"), std::string::npos);
  // Control characters are written out as their code in braces, so the text around them stays
  // readable and nothing is dropped silently.
  EXPECT_NE(dump.find("\\u{9b}31m end"), std::string::npos) << dump;
  // A plain text reply carries them as they came: the dump writes them out.
  ASSERT_TRUE(web->loadRequest("http://127.0.0.1:8080/web/notes.txt"));
  loader.answer(1, "plain \x1b[2J\r gone", "text/plain");
  driver.settle();
  dump = driver.dump();
  EXPECT_EQ(dump.find('\x1b'), std::string::npos);
  EXPECT_EQ(dump.find('\r'), std::string::npos);
  // Escape is written as 1b and the carriage return as d, without leading zeros.
  EXPECT_NE(dump.find("plain \\u{1b}[2J\\u{d} gone"), std::string::npos) << dump;
}

TEST_F(WebViewTest, AnHtmlTextFinishesOnTheNextTurn) {
  web->loadHTMLString("<p>held</p>", "");
  EXPECT_TRUE(web->isLoading());
  // The text is wrapped and readable straight away; only the end of the loading waits for the run
  // loop.
  EXPECT_EQ(web->lines(), std::vector<std::string>{"held"});
  platform::RunLoop::main().runPending();
  // No "load" event comes first: for a text handed over directly the delegate is not asked for
  // permission, and the loader is not used either.
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"start", "finish"}));
  EXPECT_TRUE(loader.requests.empty());
}

}  // namespace

TEST_F(WebViewTest, LinesAreMeasuredByTheTextMetricsWideCharactersTakingAWholeEm) {
  // 320 points: 40 Latin letters (8 points each), 20 CJK characters or emoji (16 points each).
  const std::string han = "\xE6\x97\xA5";     // 日
  const std::string smile = "\xF0\x9F\x98\x80";  // 😀
  std::string thirty, mixed;
  for (int i = 0; i < 30; ++i) thirty += han;
  for (int i = 0; i < 12; ++i) mixed += smile;
  // In points: 12 × 16 = 192 for the emoji, 8 for the blank and 16 × 8 = 128 for the letters make
  // 328, which is 8 more than the line has.
  mixed += " abcdefghijklmnop";  // 12 em + a blank + 8 em = 20.5 em: the word moves down
  std::string ascii(45, 'x');
  web->loadHTMLString("<p>" + thirty + "</p><p>" + mixed + "</p><p>" + ascii + "</p>", "");
  std::string twenty, ten, twelve;
  for (int i = 0; i < 20; ++i) twenty += han;
  for (int i = 0; i < 10; ++i) ten += han;
  for (int i = 0; i < 12; ++i) twelve += smile;
  // 30 wide characters split into 20 and 10, the mixed paragraph at its blank, and 45 letters into
  // 40 and 5. The blank at the break belongs to neither line.
  EXPECT_EQ(web->lines(), (std::vector<std::string>{twenty, ten, twelve, "abcdefghijklmnop", std::string(40, 'x'),
                                                    std::string(5, 'x')}));
  // A narrower view wraps again.
  web->setFrame(ui::Rect(0, 0, 160, 400));
  // The new width takes effect at layout. 160 points hold 160 / 16 = 10 wide characters or 160 / 8
  // = 20 letters.
  web->layoutIfNeeded();
  EXPECT_EQ(web->lines().front(), ten);
  EXPECT_EQ(web->columns(), 20u);
}

TEST_F(WebViewTest, APlainTextWithBytesThatAreNoUtf8KeepsItsLines) {
  ASSERT_TRUE(web->loadRequest(kBase));
  loader.answer(0, "first \xFF line\nsecond", "text/plain");
  // Only the byte that is no UTF-8 is replaced, by U+FFFD; the text around it and the break at the
  // line feed stay.
  EXPECT_EQ(web->lines(), (std::vector<std::string>{"first \xEF\xBF\xBD line", "second"}));
}

// Line ends other than the line feed (CR, VT, FF, NEL, LS, PS) stay inside their line, in well-
// formed text as in text with bytes that are no UTF-8 (those show as U+FFFD).
TEST_F(WebViewTest, OtherLineEndsStayInsideTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  // The replacement character, once for each faulty spot: the stray FF gives one, and so do the
  // two bytes E6 97, the start of a three-byte character that the text ends in the middle of.
  const std::string fffd = "\xEF\xBF\xBD";
  // Some literals are split because the letter after a hex escape is itself a hex digit: written
  // in one piece, the "b" would become part of the escape.
  const Case cases[] = {
      {"plain ASCII", "one two\nthree", {"one two", "three"}},
      {"carriage return", "one\rtwo\nthree", {"one\rtwo", "three"}},
      {"vertical tab and form feed", "a\vb\fc", {"a\vb\fc"}},
      {"next line", "a\xC2\x85" "b", {"a\xC2\x85" "b"}},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c"}},
      {"CJK without line ends", "\xE6\x97\xA5\xE6\x9C\xAC", {"\xE6\x97\xA5\xE6\x9C\xAC"}},
      {"a stray byte beside a return", "x\xFF\ry", {"x" + fffd + "\ry"}},
      {"a cut sequence at the end", "ok \xE6\x97", {"ok " + fffd}},
  };
  int n = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(web->loadRequest(kBase)) << c.name;
    // Each load adds one request to the loader, so the running number of the case is also the
    // index of its request. That is why a refused load has to stop the test above.
    loader.answer(n++, c.text, "text/plain");
    EXPECT_EQ(web->lines(), c.lines) << c.name;
  }
}
