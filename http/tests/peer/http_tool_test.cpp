// HttpTool against the development HTTP API server on loopback.
#include "http/http_tool.h"

#include "http/tests/peer/http_test_support.h"
#include "devserver/http/onair_server_process.h"
#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using devserver::OnAirServerProcess;
using devserver::ScriptedReply;

using http_test::readFile;

// Outcome of one request as the callbacks saw it.
struct Outcome {
  // Set by whichever callback runs. wait() polls this flag, so a request that ends either way
  // stops the wait.
  bool done = false;
  bool ok = false;
  std::string body;
  HttpError error;
  std::thread::id thread;
};

// Each request helper starts an asynchronous request, then turns the main loop in wait() until one
// of the two callbacks has filled the Outcome. The tests can therefore read the result on the next
// line as if the call had blocked.
class HttpToolTest : public ::testing::Test {
 protected:
  // The options belong to HttpTool as a whole, not to a request, so they are set before each test.
  // The server member is already constructed by then, which is why its CA file can be named here.
  void SetUp() override {
    HttpToolOptions o;
    o.caFile = server.caFile();
    HttpTool::setOptions(o);
  }
  // Puts the default options back, so that a CA or size limit set by one test does not reach the
  // next.
  void TearDown() override { HttpTool::setOptions({}); }

  // The callback holds a reference to |o|, so the Outcome must stay alive until the request has
  // ended.
  HttpTool::Success succeed(Outcome& o) {
    return [&o](const std::string& body) {
      // Assigns the whole Outcome, so nothing from an earlier use of it remains.
      o = {true, true, body, {}, std::this_thread::get_id()};
    };
  }
  HttpTool::Failure fail(Outcome& o) {
    return [&o](const HttpError& e) { o = {true, false, {}, e, std::this_thread::get_id()}; };
  }
  // ASSERT_TRUE leaves only this helper. After a time-out the test is marked as failed but its
  // body goes on, with done and ok still false.
  void wait(const Outcome& o) {
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return o.done; }, std::chrono::seconds(20)));
  }
  Outcome get(const std::string& url, const HttpParams& params = {}) {
    Outcome o;
    HttpTool::getParamsSuccessFailure(url, params, succeed(o), fail(o));
    wait(o);
    return o;
  }
  Outcome post(const std::string& url, const HttpParams& params) {
    Outcome o;
    HttpTool::postParamsSuccessFailure(url, params, succeed(o), fail(o));
    wait(o);
    return o;
  }
  // |path| must begin with a slash, because it is appended directly to the host. Tests over TLS
  // build their URL from httpsHost() instead.
  std::string url(const std::string& path) { return "http://" + server.httpHost() + path; }

  // GoogleTest builds a new fixture for each test, so each one has its own server. The request
  // counts and indexes checked below therefore start from zero in every test.
  OnAirServerProcess server;
};

TEST_F(HttpToolTest, SuccessOnlyFor2xxWhateverTheContentType) {
  struct Case {
    int status;
    std::string contentType;
    std::string body;
    bool ok;
  };
  // The literal is split because the D of "Done" is a hex digit and would otherwise be read as
  // part of the \xfe escape. The explicit length keeps the leading NUL, where a plain C string
  // would end.
  const std::string binary("\x00\xff\xfe" "Done=\x80", 8);
  const Case cases[] = {
      {200, "text/html", "<html>hi</html>", true},
      {201, "application/json", "{\"a\":1}", true},
      {200, "application/octet-stream", binary, true},
      {204, "text/plain", "", true},
      {404, "text/html", "<html>Not here</html>", false},
      {500, "text/plain", "fail,boom", false},
      {302, "text/plain", "moved nowhere", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Status and the first four letters of the content type keep the paths apart: the two cases
    // with status 200 become case200text.php and case200appl.php.
    std::string path = "/onair/case" + std::to_string(c.status) + c.contentType.substr(0, 4) + ".php";
    server.script({.path = path, .status = c.status, .body = c.body, .contentType = c.contentType});
    Outcome o = post(url(path), {{"x", "1"}});
    EXPECT_EQ(o.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(o.body, c.body);
    } else {
      // A refused status still hands over the reply's status and body. The 302 case has no
      // Location header, so there is nothing to follow and it ends here as a failure with status
      // 302.
      EXPECT_EQ(o.error.status, c.status);
      EXPECT_EQ(o.error.body, c.body);
    }
  }
}

TEST_F(HttpToolTest, SendsFieldsInTheOrderGivenAndEncodesThem) {
  // The values hold the characters that would break a form if sent raw (space, &, =, +, / and ?),
  // an empty value and multi-byte text. The names are not in alphabetical order, so sorting them
  // would show.
  const HttpParams params = {{"nickname", "Zoë & co=1+1"}, {"id", "abc"}, {"gender", ""},
                             {"email", "a@b.c/?#"}, {"a", "日本"}};
  Outcome p = post(url("/onair/updateprofile_zuna_ios.php"), params);
  // The URL already carries a query, so the parameters have to be appended to it: idx=7 comes
  // first, then z and a.
  Outcome g = get(url("/onair/getuserinfobyidx.php?idx=7"), {{"z", "1 2"}, {"a", "ü"}});
  ASSERT_TRUE(p.done && g.done);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].form, params);
  EXPECT_EQ(reqs[1].method, "GET");
  const HttpParams query = {{"idx", "7"}, {"z", "1 2"}, {"a", "ü"}};
  EXPECT_EQ(reqs[1].query, query);
}

TEST_F(HttpToolTest, CallbacksRunOnTheMainLoopInOrderOfCompletion) {
  // The slow request is answered only after the fast one has reached its callback (the test
  // then sends "release"), although it was sent first.
  server.script({.path = "/onair/slow.php", .body = "slow", .after = "/onair/release.php"});
  server.script({.path = "/onair/fast.php", .body = "fast"});
  server.script({.path = "/onair/release.php", .body = "release"});
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  auto record = [&](const std::string& body) {
    order.push_back(body);
    threads.push_back(std::this_thread::get_id());
  };
  HttpTool::postParamsSuccessFailure(url("/onair/slow.php"), {}, record, nullptr);
  // Waits until the server has recorded the slow request, which fixes the order of arrival. It can
  // be seen here although its reply is still held back.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server.requests().size() == 1; }));
  HttpTool::postParamsSuccessFailure(url("/onair/fast.php"), {}, record, nullptr);
  // One entry at this point means that the fast reply was delivered while the slow one was
  // outstanding.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return order.size() == 1; }, std::chrono::seconds(20)));
  HttpTool::postParamsSuccessFailure(url("/onair/release.php"), {}, nullptr, nullptr);
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return order.size() == 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
  // The test's own thread turns the main loop, so its id is the one that both callbacks must have
  // recorded.
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(HttpToolTest, NullCallbacksAreSkipped) {
  // The 404 makes this request end on the failure path, where the missing callback has to be
  // skipped.
  server.script({.path = "/onair/a.php", .status = 404});
  HttpTool::postParamsSuccessFailure(url("/onair/a.php"), {}, nullptr, nullptr);
  HttpTool::postParamsSuccessFailure(url("/onair/b.php"), {}, nullptr, nullptr);
  Outcome last = post(url("/onair/c.php"), {});  // completes after the others were delivered
  EXPECT_TRUE(last.done);
}

TEST_F(HttpToolTest, HttpsTrustsOnlyTheConfiguredCaAndChecksTheHostName) {
  const std::string tls = "https://" + server.httpsHost() + "/onair/login_zuna_json.php";
  Outcome trusted = post(tls, {{"id", "nobody"}, {"password", "x"}, {"format", "json"}});
  EXPECT_TRUE(trusted.ok) << trusted.error.message;
  // No reply is scripted for this path: the body is the development server's own answer to an
  // unknown login, which shows that the form arrived over TLS.
  EXPECT_EQ(trusted.body, "{\"code\": \"nonmember\"}");

  HttpToolOptions other;
  other.caFile = server.untrustedCaFile();
  HttpTool::setOptions(other);
  Outcome untrusted = post(tls, {});
  EXPECT_FALSE(untrusted.ok);
  // Status 0 means that no HTTP reply was obtained. The cause is then in curlCode.
  EXPECT_EQ(untrusted.error.status, 0);
  EXPECT_NE(untrusted.error.curlCode, 0);

  HttpTool::setOptions({});  // the system's CAs do not know the test CA either
  EXPECT_FALSE(post(tls, {}).ok);

  // A certificate from the trusted CA, but for another name.
  OnAirServerProcess wrongName({.tls = true, .tlsSan = "DNS:wrong.example"});
  HttpToolOptions trust;
  // Trusting this second server's CA makes the chain valid, so the host name is the only thing
  // left to fail.
  trust.caFile = wrongName.caFile();
  HttpTool::setOptions(trust);
  Outcome mismatch = post("https://" + wrongName.httpsHost() + "/onair/x.php", {});
  EXPECT_FALSE(mismatch.ok);
  EXPECT_EQ(mismatch.error.status, 0);
  // The name is checked during the handshake, so the form fields are never sent to the wrong host.
  EXPECT_TRUE(wrongName.requests().empty());
}

TEST_F(HttpToolTest, RedirectsAreFollowedButNeverFromTlsToPlainText) {
  server.script({.path = "/onair/moved.php", .body = "Done=here"});
  server.script({.path = "/onair/old.php", .status = 302,
                 .headers = {{"Location", url("/onair/moved.php")}}});
  Outcome followed = get(url("/onair/old.php"));
  EXPECT_TRUE(followed.ok);
  EXPECT_EQ(followed.body, "Done=here");

  // The same path is now requested over TLS, while its Location header still names the plain http
  // address.
  Outcome downgrade = get("https://" + server.httpsHost() + "/onair/old.php");
  EXPECT_FALSE(downgrade.ok);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);  // old, moved, and the TLS request that was not followed
  EXPECT_EQ(reqs[2].scheme, "https");

  server.script({.path = "/onair/tofile.php", .status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  EXPECT_FALSE(get(url("/onair/tofile.php")).ok);
}

TEST_F(HttpToolTest, TransportErrorsGoToTheFailureCallback) {
  server.script({.path = "/onair/drop.php", .drop = true});
  Outcome dropped = post(url("/onair/drop.php"), {});
  EXPECT_FALSE(dropped.ok);
  EXPECT_EQ(dropped.error.status, 0);

  // Declared outside the block so that the port number outlives the server. When the block ends
  // the server is gone, and a connection to its port is refused.
  int closedPort;
  {
    OnAirServerProcess gone({.tls = false});
    closedPort = gone.httpPort();
  }
  Outcome refused = post("http://127.0.0.1:" + std::to_string(closedPort) + "/onair/x.php", {});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.status, 0);

  // A reply cut short of its Content-Length is a failure, not a short success.
  server.script({.path = "/onair/cut.php", .body = "Done=partial", .truncate = true});
  Outcome cut = post(url("/onair/cut.php"), {});
  EXPECT_FALSE(cut.ok);
  // The status is 0 although a reply had begun: a transfer error takes the place of the status
  // received.
  EXPECT_EQ(cut.error.status, 0);

  // Only web schemes are allowed.
  Outcome file = get("file:///etc/passwd");
  EXPECT_FALSE(file.ok);
}

TEST_F(HttpToolTest, AHugeReplyIsCutAndFails) {
  // Starts from the current options, so the CA file set in SetUp() is kept and only the limit
  // changes.
  HttpToolOptions o = HttpTool::options();
  o.maxReplyBytes = 4096;
  HttpTool::setOptions(o);
  server.script({.path = "/onair/big.php", .body = std::string(4096, 'a')});
  server.script({.path = "/onair/huge.php", .body = std::string(100000, 'a')});
  // The limit is inclusive: a body of exactly 4096 bytes passes.
  EXPECT_TRUE(post(url("/onair/big.php"), {}).ok);
  Outcome huge = post(url("/onair/huge.php"), {});
  EXPECT_FALSE(huge.ok);
  EXPECT_EQ(huge.error.message, "reply too large");
}

TEST_F(HttpToolTest, MultipartSendsFieldsThenFilesInOrder) {
  auto dir = std::filesystem::path(testing::TempDir()) / "http_multipart";
  std::filesystem::create_directories(dir);
  // The length of 8 counts six bytes of header text and two more, the first of them a NUL. The
  // temporary stream closes at the end of the statement, so the file is complete before the upload
  // reads it.
  std::ofstream(dir / "memo.amr", std::ios::binary) << std::string("#!AMR\n\x00\x01", 8);
  Outcome o;
  HttpTool::postMultipart(url("/onair/uploadvmemo_zuna.php"), {{"to", "1002"}, {"fn", "memo.amr"}, {"id", "1001"}},
                          {{.name = "ufile", .fileName = "ufile", .path = dir / "memo.amr"}}, succeed(o), fail(o));
  wait(o);
  ASSERT_TRUE(o.ok) << o.error.message;
  // The reply is "Done=" and the stored name, which starts with the sender's id and ends with the
  // recipient's. Dropping the first five characters gives the name to fetch below.
  ASSERT_EQ(o.body.rfind("Done=1001_", 0), 0u) << o.body;
  EXPECT_NE(o.body.find("_1002.amr"), std::string::npos) << o.body;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].formNames(), (std::vector<std::string>{"to", "fn", "id"}));
  ASSERT_EQ(reqs[0].files.size(), 1u);
  EXPECT_EQ(reqs[0].files[0].name, "ufile");
  // The name sent is the given fileName, not memo.amr from the path on disk.
  EXPECT_EQ(reqs[0].files[0].filename, "ufile");
  EXPECT_EQ(reqs[0].files[0].size, 8u);
  // The stored file is served back byte for byte.
  Outcome back = get(url("/onair/vmemo/" + o.body.substr(5)));
  EXPECT_EQ(back.body, std::string("#!AMR\n\x00\x01", 8));

  Outcome missing;
  HttpTool::postMultipart(url("/onair/uploadvmemo_zuna.php"), {}, {{.name = "ufile", .fileName = "x", .path = dir / "none"}},
                          succeed(missing), fail(missing));
  wait(missing);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(server.requests().size(), 2u);  // the second is the GET above, nothing more was sent
}

TEST_F(HttpToolTest, DownloadReplacesTheFileOnlyWhenComplete) {
  auto dir = std::filesystem::path(testing::TempDir()) / "http_download";
  // Clears what an earlier run may have left, since the last check counts the directory's entries.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto dest = dir / "photo_5.jpg";
  // The old content is the witness: after each failed download it must still be there.
  std::ofstream(dest) << "old";
  server.putFile("mms", "pic.jpg", "new picture");

  Outcome notFound;
  HttpTool::download(url("/onair/mms/none.jpg"), dest, succeed(notFound), fail(notFound));
  wait(notFound);
  EXPECT_FALSE(notFound.ok);
  EXPECT_EQ(notFound.error.status, 404);
  // The body of the 404 reply must not end up in the destination file.
  EXPECT_EQ(readFile(dest), "old");

  server.script({.path = "/onair/mms/cut.jpg", .drop = true});
  Outcome cut;
  HttpTool::download(url("/onair/mms/cut.jpg"), dest, succeed(cut), fail(cut));
  wait(cut);
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(readFile(dest), "old");

  HttpToolOptions small = HttpTool::options();
  // "new picture" is 11 bytes long, so a limit of 5 stops it and the later limit of 1024 lets it
  // through.
  small.maxDownloadBytes = 5;
  HttpTool::setOptions(small);
  Outcome tooBig;
  HttpTool::download(url("/onair/mms/pic.jpg"), dest, succeed(tooBig), fail(tooBig));
  wait(tooBig);
  EXPECT_FALSE(tooBig.ok);
  EXPECT_EQ(tooBig.error.message, "reply too large");
  EXPECT_EQ(readFile(dest), "old");
  small.maxDownloadBytes = 1024;
  HttpTool::setOptions(small);

  Outcome ok;
  HttpTool::download(url("/onair/mms/pic.jpg"), dest, succeed(ok), fail(ok));
  wait(ok);
  EXPECT_TRUE(ok.ok) << ok.error.message;
  EXPECT_EQ(readFile(dest), "new picture");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(HttpToolTest, ADownloadWithATimeLimitFailsWhenNotDoneInTime) {
  auto dir = std::filesystem::path(testing::TempDir()) / "http_download_limit";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The reply is held until the test releases it: far past the one second allowed, well within
  // the idle time-out of 60 s.
  server.script({.path = "/onair/mms/held.mp4", .body = "video", .after = "/onair/release.php"});
  server.script({.path = "/onair/release.php", .body = "release"});
  // Makes sure that the idle time-out cannot be what ends the download: wait() gives up after 20
  // seconds, long before 60.
  ASSERT_EQ(HttpTool::options().idleTimeout, std::chrono::seconds(60));
  Outcome late;
  HttpTool::download(url("/onair/mms/held.mp4"), dir / "held.mp4", succeed(late), fail(late), std::chrono::seconds(1));
  wait(late);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "held.mp4"));
  post(url("/onair/release.php"), {});
  // Without a limit the same reply, once released, arrives whole.
  server.script({.path = "/onair/mms/held.mp4", .body = "video", .after = "/onair/release2.php"});
  // Uses a new release path, because release.php has already been requested in this test.
  server.script({.path = "/onair/release2.php", .body = "release"});
  Outcome whole;
  HttpTool::download(url("/onair/mms/held.mp4"), dir / "held.mp4", succeed(whole), fail(whole));
  // The three requests are the download that ran out of time, its release and this second
  // download. The release is sent only once the download has reached the server.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return server.requests().size() == 3; }, std::chrono::seconds(20)));
  post(url("/onair/release2.php"), {});
  wait(whole);
  EXPECT_TRUE(whole.ok) << whole.error.message;
  EXPECT_EQ(readFile(dir / "held.mp4"), "video");
}

TEST_F(HttpToolTest, BlockingFetchWorksOffTheMainThread) {
  server.putFile("profiles/thumbs", "photo_9.jpg", "thumb");
  // Written by the worker alone and read only after join(), so no lock is needed.
  HttpResult r, missing;
  std::thread worker([&] {
    r = HttpTool::fetchSync(url("/onair/profiles/thumbs/photo_9.jpg"));
    missing = HttpTool::fetchSync(url("/onair/profiles/thumbs/photo_10.jpg"));
  });
  // join() blocks the main thread, so the main loop does not turn meanwhile. A fetchSync() that
  // relied on it would hang here.
  worker.join();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "thumb");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error.status, 404);
}

}  // namespace
