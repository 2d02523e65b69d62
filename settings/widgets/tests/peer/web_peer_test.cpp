// The web loader, the web image view and the request classes against the development HTTP
// server on loopback.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>

#include "devserver/http/onair_server_process.h"
#include "http/http_tool.h"
#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/threads.h"
#include "settings/widgets/request_classes.h"
#include "settings/widgets/web_image_view.h"
#include "settings/widgets/web_pages.h"
#include "store/preference.h"
#include "ui/application.h"

namespace {

using devserver::OnAirServerProcess;
using devserver::ScriptedReply;
namespace fs = std::filesystem;

std::string sha256Hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, the high half first: 0xAF becomes "af".
  for (unsigned char c : md) out += {hex[c >> 4], hex[c & 15]};
  return out;
}

// Each test gets its own fixture and so its own server process, which means that request counts
// start from zero.
class WebPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RunLoop::resetMainForTesting();
    platform::RunLoop::main();
    ui::Application::resetForTesting();
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
    installWebLoader();
    // The base ends in a slash, so tests append a bare page name to it.
    base = "http://" + server.httpHost() + "/web/";
  }
  void TearDown() override {
    ui::WebView::setLoader(nullptr);
    HttpTool::setOptions({});
    // Tasks still queued on the main loop run here, after the loader is gone, and do not spill
    // into the next test.
    platform::RunLoop::main().runPending();
    ui::Application::resetForTesting();
  }
  // A timeout of 20 seconds fails the test, but ASSERT only leaves this helper. The test goes on,
  // so callers must check the outcome themselves.
  void waitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(platform::RunLoop::main().runUntil(done, std::chrono::seconds(20)));
  }
  // Loads |url| in a fresh web view and waits for the load to end.
  struct Loaded : ui::WebViewDelegate {
    bool finished = false, failed = false;
    std::string error;
    void webViewDidFinishLoad(ui::WebView&) override { finished = true; }
    void webViewDidFailLoadWithError(ui::WebView&, const std::string& e) override {
      failed = true;
      error = e;
    }
  };
  // The caller owns the delegate, so the view lets go of it before it is returned. After a timeout
  // neither flag is set, and the caller's check of finished or failed reports it.
  std::shared_ptr<ui::WebView> load(const std::string& url, Loaded& d) {
    auto web = std::make_shared<ui::WebView>(ui::Rect(0, 0, 375, 667));
    web->setDelegate(&d);
    EXPECT_TRUE(web->loadRequest(url));
    waitFor([&] { return d.finished || d.failed; });
    web->setDelegate(nullptr);
    return web;
  }
  int getsOf(const std::string& path) {
    int n = 0;
    // The path is compared whole and without the host, so "/web/logo.png" is counted only for that
    // file.
    for (auto& r : server.requests()) n += r.method == "GET" && r.path == path;
    return n;
  }

  // Built before SetUp runs, which already needs the server's CA file and host name.
  OnAirServerProcess server;
  std::string base;
};

TEST_F(WebPeerTest, ShowsTheIndexPageAsText) {
  Loaded d;
  auto web = load(base + "index.html", d);
  ASSERT_TRUE(d.finished) << d.error;
  EXPECT_EQ(web->page().title, "Zuna on the web");
  std::string text;
  for (auto& l : web->lines()) text += l + "\n";
  EXPECT_NE(text.find("Welcome to Zuna"), std::string::npos) << text;
  EXPECT_NE(text.find("[image Zuna logo]"), std::string::npos) << text;
  // The number after a link counts from 1, so [2] belongs to links[1] below.
  EXPECT_NE(text.find("News of the week [2]"), std::string::npos) << text;
  EXPECT_EQ(text.find("changed by a script"), std::string::npos) << text;
  EXPECT_EQ(text.find("Scripts are off"), std::string::npos) << text;
  // Five web links; the script link has no number.
  ASSERT_EQ(web->page().links.size(), 5u);
  EXPECT_EQ(web->page().links[1].url, base + "news.html");
  EXPECT_EQ(web->page().links[4].url, base + "guide.pdf");
  EXPECT_EQ(getsOf("/web/index.html"), 1);
  // Nothing but the page was fetched: not its picture, not its script.
  EXPECT_EQ(getsOf("/web/logo.png"), 0);
}

TEST_F(WebPeerTest, FollowsARedirectAndResolvesLinksFromWhereThePageCameFrom) {
  Loaded d;
  auto web = load(base + "moved.html", d);
  ASSERT_TRUE(d.finished) << d.error;
  // The view takes the address it was redirected to, not the one asked for.
  EXPECT_EQ(web->url(), base + "news.html");
  EXPECT_EQ(web->page().title, "News of the week");
  ASSERT_EQ(web->page().links.size(), 1u);
  EXPECT_EQ(web->page().links[0].url, base + "index.html");
}

TEST_F(WebPeerTest, LoadsTheLongPageAndNamesThePdf) {
  Loaded d;
  auto big = load(base + "big.html", d);
  ASSERT_TRUE(d.finished) << d.error;
  EXPECT_GT(big->lines().size(), 5000u);
  Loaded p;
  auto pdf = load(base + "guide.pdf", p);
  ASSERT_TRUE(p.finished) << p.error;
  // A PDF is not laid out as text: one line names its type and size. The size comes from the file
  // on disk, so the test still holds if the PDF is replaced.
  EXPECT_EQ(pdf->lines(), std::vector<std::string>{"[application/pdf, " +
                                                   std::to_string(fs::file_size(fs::path(ZUNA_WEB_DIR) / "guide.pdf")) +
                                                   " bytes]"});
}

TEST_F(WebPeerTest, RefusesPagesOverTheLimitAndRedirectsOffTheWeb) {
  ScriptedReply huge;
  huge.path = "/web/huge.html";
  // The filler alone is exactly the limit; the two tags add 7 bytes and push the reply over it.
  huge.body = "<p>" + std::string(kWebPageMaxBytes, 'x') + "</p>";
  server.script(huge);
  Loaded d;
  load(base + "huge.html", d);
  EXPECT_TRUE(d.failed);
  EXPECT_EQ(d.error, "reply too large");

  ScriptedReply away;
  away.path = "/web/away.html";
  away.status = 302;
  // The redirect leads to a file address. The load must fail, and no line of that file may appear
  // in the view.
  away.headers = {{"Location", "file:///etc/passwd"}};
  server.script(away);
  Loaded a;
  auto web = load(base + "away.html", a);
  EXPECT_TRUE(a.failed);
  EXPECT_TRUE(web->lines().empty());

  ScriptedReply missing;
  missing.path = "/web/gone.html";
  missing.status = 404;
  // The reply has a body that could be shown, yet the status alone makes the load fail.
  missing.body = "<p>not here</p>";
  server.script(missing);
  Loaded m;
  load(base + "gone.html", m);
  EXPECT_TRUE(m.failed);
  EXPECT_EQ(m.error, "HTTP status 404");
}

TEST_F(WebPeerTest, TheWebImageViewDownloadsThroughHttp) {
  std::string tmpl = ::testing::TempDir() + "zuna-webpeer-XXXXXX";
  // mkdtemp fills in the Xs in place, so tmpl then names the new directory.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // The download is stored under the inbox, so the root moves to the temporary directory before
  // the view asks for anything.
  platform::Paths::setRootForTesting(tmpl);
  Preference::resetForTesting();
  // As in the program, the first request (libcurl's and OpenSSL's set-up, which keeps state of
  // the thread that runs it) comes from the main thread, not from a worker of the pool.
  Loaded first;
  load(base + "about.html", first);
  ASSERT_TRUE(first.finished);
  auto v = std::make_shared<DQWebImageView>(ui::Rect(0, 0, 32, 16));
  v->setUrl(base + "logo.png");
  v->getImageIfNeed();
  // The picture arrives later through the main loop, so the loop has to run until it is there.
  waitFor([&] { return static_cast<bool>(v->picture()); });
  EXPECT_EQ(v->picture().pixelWidth(), 32);
  EXPECT_EQ(v->picture().pixelHeight(), 16);
  EXPECT_TRUE(fs::exists(platform::Paths::inbox() / "web" / "logo.png"));
  v->getImageIfNeed();
  // If the second call had started another download, it would run on a worker. Waiting for the
  // pool to go idle makes sure such a GET is counted below.
  platform::WorkerPool::global().waitIdle();
  EXPECT_EQ(getsOf("/web/logo.png"), 1);
  Preference::resetForTesting();
  platform::Paths::setRootForTesting({});
  fs::remove_all(tmpl);
}

TEST_F(WebPeerTest, XDNSURLSessionSendsEncodedFieldsAndReadsJson) {
  ScriptedReply json;
  json.path = "/onair/x.php";
  json.body = R"({"ok":true,"n":3})";
  json.contentType = "application/json";
  server.script(json);
  std::optional<nlohmann::json> got;
  bool done = false;
  XDNSURLSession::getWithUrlStringParametersSuccessFailure(
      "http://" + server.httpHost() + "/onair/x.php", {{"a", "1 2"}, {"b", "x&y=z"}, {"n", 5}},
      [&](const std::optional<nlohmann::json>& r) {
        got = r;
        done = true;
      },
      [&](const HttpError&) { done = true; });
  // Both callbacks set done, so a failure ends the wait at once and shows up as an empty got.
  waitFor([&] { return done; });
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["n"], 3);
  auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The server lists the fields decoded. Sent unescaped, "x&y=z" would have split into two fields;
  // the number 5 arrives as text.
  EXPECT_EQ(reqs.back().query, (Pairs{{"a", "1 2"}, {"b", "x&y=z"}, {"n", "5"}}));

  ScriptedReply text;
  text.path = "/onair/y.php";
  text.body = "Done=1";
  server.script(text);
  done = false;
  // Filled beforehand, so that finding it empty later proves the callback ran and passed no value.
  got = nlohmann::json::object();
  XDNSURLSession::postWithUrlStringParametersSuccessFailure(
      "http://" + server.httpHost() + "/onair/y.php", {{"name", "a&b=c"}},
      [&](const std::optional<nlohmann::json>& r) {
        got = r;
        done = true;
      },
      nullptr);
  // There is no failure callback here, so a failed request would leave done unset and run into the
  // timeout.
  waitFor([&] { return done; });
  // A reply that is not JSON still counts as a success; it just comes without a value.
  EXPECT_FALSE(got);  // no JSON
  reqs = server.requests();
  EXPECT_EQ(reqs.back().method, "POST");
  EXPECT_EQ(reqs.back().form, (Pairs{{"name", "a&b=c"}}));
  // Every pair is followed by "&", the last one too.
  EXPECT_EQ(XDNSURLSession::parseParams({{"a", "1"}, {"b", "2"}}), "a=1&b=2&");
}

TEST_F(WebPeerTest, SystemPostUploadsAPictureAndReadsTextReplies) {
  ScriptedReply upload;
  upload.path = "/onair/up.php";
  upload.body = "ok,stored";
  server.script(upload);
  const char raw[] = "\xFF\xD8\xFF\xE0 jpeg bytes \x00\x01 --com.m";
  // The length is given because the bytes contain a NUL, at which a plain C string would end;
  // minus 1 drops the closing NUL. The data also holds "--com.m", the start of the boundary line,
  // and a line break, to show that neither cuts the upload short.
  const std::string picture = std::string(raw, sizeof raw - 1) + "\r\nend";
  std::optional<std::string> reply;
  // The start value of -1 means no reply yet; the wait ends when the callback stores a status of 0
  // or more.
  long status = -1;
  SystemPost::postParamsDataCallBack("http://" + server.httpHost() + "/onair/up.php", "ignored", picture,
                                     [&](const std::optional<std::string>& data, long s, const std::optional<HttpError>&) {
                                       reply = data;
                                       status = s;
                                     });
  waitFor([&] { return status >= 0; });
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply, "ok,stored");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.back().files.size(), 1u);
  const auto& f = reqs.back().files[0];
  EXPECT_EQ(f.name, "ufile");
  // Only the shape of the name is checked: fourteen digits and ".png".
  EXPECT_TRUE(std::regex_match(f.filename, std::regex("[0-9]{14}\\.png"))) << f.filename;
  EXPECT_EQ(f.contentType, "image/jpeg");
  EXPECT_EQ(f.size, picture.size());
  // The size alone would miss changed bytes; the hash shows that the picture arrived unaltered.
  EXPECT_EQ(f.sha256, sha256Hex(picture));
  EXPECT_EQ(reqs.back().contentType, "multipart/form-data; boundary=com.mq");

  ScriptedReply latin;
  latin.path = "/onair/latin.php";
  // The byte 0xE9 is an é in Latin-1, but in UTF-8 it opens a three-byte sequence that never
  // follows, so the text cannot be decoded.
  latin.body = "caf\xE9";
  server.script(latin);
  // A reply without text is stored as an empty entry, so the vector's size counts replies, not
  // texts.
  std::vector<std::optional<std::string>> texts;
  SystemPost::postUrlStrDataStrCallBackStrError("http://" + server.httpHost() + "/onair/up.php", "a=1&b=2",
                                                [&](const std::optional<std::string>& t) { texts.push_back(t); },
                                                nullptr);
  // Waiting for the first reply before sending the second request fixes the order of the entries
  // and keeps the POST last in the server's list.
  waitFor([&] { return texts.size() == 1; });
  EXPECT_EQ(server.requests().back().form, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
  SystemPost::getUrlStrCallBackStrError("http://" + server.httpHost() + "/onair/latin.php",
                                        [&](const std::optional<std::string>& t) { texts.push_back(t); }, nullptr);
  waitFor([&] { return texts.size() == 2; });
  EXPECT_EQ(texts[0], "ok,stored");
  EXPECT_FALSE(texts[1]);  // no UTF-8

  std::optional<HttpError> error;
  // Port 1 on loopback is expected to refuse the connection, so the error comes from the transport
  // and carries no HTTP status.
  SystemPost::getUrlStrCallBackStrError("http://127.0.0.1:1/nothing", nullptr, [&](const HttpError& e) { error = e; });
  waitFor([&] { return error.has_value(); });
  EXPECT_FALSE(error->isHttpStatus());
}

}  // namespace
