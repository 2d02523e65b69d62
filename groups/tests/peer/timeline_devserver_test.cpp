// The timeline against the development server: posting with photos (held and failing uploads),
// reading, likes, comments and deletes, with "timeline.tls" off and on.
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "contacts/tests/peer/contacts_server_test.h"
#include "groups/timeline_composer.h"
#include "groups/xh_album_table_view_controller.h"
#include "groups/timeline_requests.h"
#include "groups/xh_comment_view_controller.h"
#include "platform/threads.h"
#include "groups/tests/shown_navigation.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// 0x4d2 is 1234 in decimal, so the id, writer and visitor fields of the user's own requests are
// expected to read "1234".
constexpr int32_t kMe = 0x4d2;  // the receive fixture's own index

// The contacts pages' server fixture (server, trusted CA, hosts, requestsTo) with the timeline's
// keys, a window and three JPEG photos.
class TimelineServerTest : public ContactsServerTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The base fixture has to come up first, because the settings below are built from the addresses
  // and ports of its server. The test parameter is copied into tls before those settings are
  // written, as it decides the last of them.
  void SetUp() override {
    ContactsServerTest::SetUp();
    tls = GetParam();
    // Both runs write the same hosts and port; just the final on/off value differs. Uploads, posts
    // and likes are checked against scheme() and so follow that value, while reads and comments
    // are expected over https in both runs.
    useHosts(server.httpHost(), server.httpsHost(),
             "timeline.host = " + server.httpsHost() + "\nattachment.tls.port = " + std::to_string(server.httpsPort()) +
                 "\ntimeline.tls = " + (tls ? "on" : "off") + "\n");
    // These values come back in the requests: the http host as the post's "srvr" field and "Ana"
    // as the "name" of the user's comments.
    Preference::writeStringWithVal("myLocalPhpServer", server.httpHost());
    Preference::writeStringWithVal("myNickname", "Ana");
    Preference::writeIntWithVal("serverOffset", 0);
    // Several tests wait until GRAlertView::current() is not null. An alert left over from an
    // earlier test would end such a wait too early.
    GRAlertView::ReleaseAlert();
    shown = std::make_unique<ShownNavigation>();
    nav = shown->nav;
    // The pictures differ in width (8, 9, 10) and colour (0x336699ff, 0x33669aff, 0x33669bff).
    // Each stream is a temporary, so its file is closed and complete by the end of the statement.
    for (int i = 0; i < 3; ++i) {
      photos.push_back(home / ("p" + std::to_string(i) + ".jpg"));
      std::ofstream(photos.back()) << *DQImage::filled(8 + i, 8, 0x336699ffu + static_cast<uint32_t>(i) * 0x100).jpegData(0.9);
    }
  }
  // The navigation is dropped before the run loop is drained, so replies that are still pending
  // find the pages released. The drain stops after 50 passes, so a job that does not finish cannot
  // hang the suite. The base goes down last, since those jobs may still be talking to its server.
  void TearDown() override {
    shown.reset();
    nav.reset();
    for (int i = 0; i < 50 && TimelinePostJob::running() > 0; ++i) platform::RunLoop::main().runPending();
    GRAlertView::ReleaseAlert();
    ContactsServerTest::TearDown();
  }
  // The own timeline page, pushed and read once.
  std::shared_ptr<XHAlbumTableViewController> ownPage() {
    // The page is configured before the push, as the push and settle() start its first read. The
    // reply may still be under way on return, so callers pump until posts() has the size they
    // expect.
    auto page = std::make_shared<XHAlbumTableViewController>();
    page->setButtonTag(10001);
    page->setMyName("Ana");
    page->setCurrentUserIdx(kMe);
    nav->pushViewController(page, false);
    driver.settle();
    return page;
  }
  // Composes |text| with |pictures| and posts it; answers the post job.
  std::shared_ptr<TimelinePostJob> post(const std::string& text, std::vector<std::filesystem::path> pictures) {
    // The text goes through the real field, but the photos are assigned directly, which skips the
    // picker. The composer holds its job weakly through lastJob, so it is locked right after
    // posting, while the job is still alive. Callers may ignore the returned pointer: the post
    // goes on without it.
    auto composer = std::make_shared<RRSendMessageViewController>();
    composer->userIDX = kMe;
    nav->pushViewController(composer, false);
    driver.settle();
    EXPECT_TRUE(driver.type("postText", text));
    composer->selectedPhotos = std::move(pictures);
    composer->postMessge();
    auto job = composer->lastJob.lock();
    EXPECT_TRUE(job);
    return job;
  }
  // The server logs a request before the app has handled its reply, so the count alone would be
  // too early; the job must have ended as well. The count is cumulative: after a second post, a
  // test asks for 2.
  bool posted(size_t n) {
    return pumpUntil([&] { return requestsTo("timelinepost.php").size() >= n && TimelinePostJob::running() == 0; });
  }
  // For requests that follow "timeline.tls". Those that use https in either run are compared with
  // the literal "https" instead.
  std::string scheme() const { return tls ? "https" : "http"; }

  bool tls = false;
  std::vector<std::filesystem::path> photos;
  std::unique_ptr<ShownNavigation> shown;
  std::shared_ptr<ui::NavigationController> nav;
  ui::Driver driver;
};

// Holding the upload replies turns timing into something that can be checked: the test sees all
// uploads waiting at once, confirms that no post has gone out, and only then lets the replies
// through.
TEST_P(TimelineServerTest, ThreePhotosUploadInParallelAndPostInPhotoOrder) {
  // Every upload reply waits until released; they are let go oldest first, whatever the order
  // the uploads reached the server in.
  server.hold("/onair/timelineupload.php", 3);
  // The hold is in place before the post starts, so no upload can be answered ahead of the check.
  auto job = post("Sunset", photos);
  // Three replies held at the same time prove the uploads overlap. Sent one after another, the
  // second would wait for the first reply and the count would stay at 1.
  ASSERT_TRUE(pumpUntil([&] { return server.held().size() == 3; }));
  EXPECT_TRUE(requestsTo("timelinepost.php").empty());
  for (int i = 0; i < 3; ++i) server.release("/onair/timelineupload.php");
  ASSERT_TRUE(posted(1));
  auto uploads = requestsTo("timelineupload.php");
  ASSERT_EQ(uploads.size(), 3u);
  // A set, because parallel uploads may reach the server in any order; the order of the photos is
  // checked later, in "attaches".
  std::set<std::string> names;
  for (const auto& u : uploads) {
    EXPECT_EQ(u.scheme, scheme());
    ASSERT_EQ(u.files.size(), 1u);
    EXPECT_EQ(u.files[0].name, "ufile");
    EXPECT_EQ(u.files[0].contentType, "image/jpeg");
    // The upload request carries the file part and no form fields; the user and the text travel
    // with the post.
    EXPECT_TRUE(u.formNames().empty());
    names.insert(u.files[0].filename);
  }
  EXPECT_EQ(names, (std::set<std::string>{"tempFile0.jpg", "tempFile1.jpg", "tempFile2.jpg"}));
  auto p = requestsTo("timelinepost.php")[0];
  EXPECT_EQ(p.scheme, scheme());
  // The comparison is between vectors, so the order of the fields counts as well as their names.
  EXPECT_EQ(p.formNames(), (std::vector<std::string>{"id", "writer", "name", "text", "pms", "srvr", "attaches"}));
  EXPECT_EQ(p.field("id"), std::to_string(kMe));
  EXPECT_EQ(p.field("writer"), std::to_string(kMe));
  EXPECT_EQ(p.field("text"), "Sunset");
  EXPECT_EQ(p.field("srvr"), server.httpHost());
  // The server names each upload after the part's file name: photo order shows in the names.
  const std::string attaches = p.field("attaches");
  // Each name must be found before the positions are compared. A missing name gives npos, the
  // largest size_t, so with tempFile2 absent a < b && b < c would still hold.
  const size_t a = attaches.find("tempFile0"), b = attaches.find("tempFile1"), c = attaches.find("tempFile2");
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos) << attaches;
  EXPECT_TRUE(a < b && b < c) << attaches;
  // Three names are joined by two separators, and each separator has one '<'. A post with a single
  // photo has none.
  EXPECT_EQ(std::count(attaches.begin(), attaches.end(), '<'), 2);

  // The own timeline shows the post with its three photos on the photo host.
  auto page = ownPage();
  ASSERT_TRUE(pumpUntil([&] { driver.settle(); return page->posts().size() == 1; }));
  const auto& post0 = page->posts()[0];
  EXPECT_EQ(post0->albumShareContent, "Sunset");
  ASSERT_EQ(post0->albumSharePhotos.size(), 3u);
  // With TLS the photo address is built from the loopback address and the "attachment.tls.port"
  // setting; without it, the plain http host serves the photos.
  const std::string host = tls ? "127.0.0.1:" + std::to_string(server.httpsPort()) : server.httpHost();
  // rfind with start position 0 can match just at the beginning of the string, so a result of 0
  // means "starts with". The rest of the address is the server's own naming and is left open.
  EXPECT_EQ(post0->albumSharePhotos[0].rfind(scheme() + "://" + host + "/onair/timeline/t", 0), 0u) << post0->albumSharePhotos[0];
  auto read = requestsTo("timelineread.php").back();
  EXPECT_EQ(read.scheme, "https");
  EXPECT_EQ(read.formNames(), (std::vector<std::string>{"visitor", "id", "offset", "limit"}));
  EXPECT_EQ(read.field("visitor"), std::to_string(kMe));
  EXPECT_EQ(read.field("id"), std::to_string(kMe));
  EXPECT_EQ(read.field("limit"), "20");
  // The own page sets "mySpace" and offers the compose button. Another user's page is expected to
  // clear the flag and have no such button.
  EXPECT_TRUE(Preference::readBool("mySpace"));
  EXPECT_TRUE(page->composeBtn);
  // The photos themselves come from the server.
  ASSERT_TRUE(pumpUntil([&] {
    driver.settle();
    // The last number is the photo's zero-based position, so "-2" is the third photo. A view can
    // exist before its download ends, hence the wait for a picture that is not empty.
    auto v = driver.findAs<DQWebImageView>("photo-" + std::to_string(post0->postid) + "-2");
    return v && !v->picture().empty();
  }));
}

// The failure hits whichever upload the server handles first, so the test does not know which
// photo it was. It relies on counts and on the final order instead.
TEST_P(TimelineServerTest, AFailedUploadStopsThePostUntilRetry) {
  // One of the three uploads fails; the others stored their photos.
  server.script({.path = "/onair/timelineupload.php", .status = 500, .body = "oops", .times = 1});
  auto job = post("Sunset", photos);
  // Both conditions matter: the alert can appear while other uploads are still on their way, and
  // the later count of 4 needs all three first attempts to be in.
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("timelineupload.php").size() == 3 && GRAlertView::current() != nullptr; }));
  driver.settle();
  EXPECT_TRUE(requestsTo("timelinepost.php").empty());
  auto alert = GRAlertView::current();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->style(), 3);
  // The order of the titles fixes the indexes used with pressButton: 0 cancels the post and 1
  // retries it.
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{ui::localizedText("Cancel"), ui::localizedText("Retry")}));
  // Retry uploads only the failed photo, then posts all three.
  alert->pressButton(1);
  ASSERT_TRUE(posted(1));
  // Three first attempts plus one repeat give 4. Uploading all the photos again would give 6.
  EXPECT_EQ(requestsTo("timelineupload.php").size(), 4u);
  const std::string attaches = requestsTo("timelinepost.php")[0].field("attaches");
  // The repeated photo finishes last, yet it keeps its place: the list follows the photo order and
  // not the order of completion.
  EXPECT_TRUE(attaches.find("tempFile0") < attaches.find("tempFile1") && attaches.find("tempFile1") < attaches.find("tempFile2"))
      << attaches;
  auto state = server.timeline();
  EXPECT_EQ(state["posts"].size(), 1u);
  // Three stored files, not more, show that the retry did not leave second copies of the photos
  // that had succeeded.
  EXPECT_EQ(state["files"].size(), 3u);
}

// Here both uploads succeed and the post itself is refused with 503, so the server is left with
// two files that no post refers to.
TEST_P(TimelineServerTest, ACancelledPostLeavesNoOrphanOnceTheServerClockMovesOn) {
  server.script({.path = "/onair/timelinepost.php", .status = 503, .body = "busy", .times = 1});
  auto job = post("Lost", {photos[0], photos[1]});
  ASSERT_TRUE(pumpUntil([&] { return GRAlertView::current() != nullptr && requestsTo("timelinepost.php").size() == 1; }));
  EXPECT_EQ(server.timeline()["files"].size(), 2u);
  // Button 0 is Cancel. The job has to end at once: running() is read without pumping the run loop
  // in between.
  GRAlertView::current()->pressButton(0);
  EXPECT_EQ(TimelinePostJob::running(), 0u);
  // The clock is moved to just before the limit and then past it: at 599 the files are still
  // there, at 599 + 2 = 601 they are gone, along with their upload records.
  server.advanceSmsClock(599);
  EXPECT_EQ(server.timeline()["files"].size(), 2u);
  server.advanceSmsClock(2);
  auto state = server.timeline();
  EXPECT_TRUE(state["files"].empty()) << state.dump();
  EXPECT_TRUE(state["uploads"].empty());
  EXPECT_TRUE(state["posts"].empty());
}

TEST_P(TimelineServerTest, NoPhotosPostsWithEmptyAttachesAndTwoPostsRunApart) {
  // The second post starts without waiting for the first, so two jobs are in flight together.
  // Neither may take over the photos or the text of the other.
  auto first = post("one", {});
  auto second = post("two", {photos[2]});
  ASSERT_TRUE(posted(2));
  // Keyed by text, since either post may reach the server first.
  std::map<std::string, std::string> attaches;
  for (const auto& r : requestsTo("timelinepost.php")) attaches[r.field("text")] = r.field("attaches");
  EXPECT_EQ(attaches["one"], "");
  // The file is the fixture's third photo, but it is sent as tempFile0: the number is the position
  // within its own post.
  EXPECT_NE(attaches["two"].find("tempFile0.jpg"), std::string::npos);
  EXPECT_EQ(attaches["two"].find("<P>"), std::string::npos);
}

TEST_P(TimelineServerTest, LikesCommentsAndDeletesGoToTheServer) {
  // Bob has to exist on the server before it is given a comment with writer 77.
  server.addUsers(nlohmann::json::array({{{"idx", 77}, {"id", "bob"}, {"password", "pw"}, {"nickname", "Bob"}}}));
  post("Sunset", {});
  ASSERT_TRUE(posted(1));
  auto page = ownPage();
  ASSERT_TRUE(pumpUntil([&] { driver.settle(); return page->posts().size() == 1; }));
  const std::string pid = std::to_string(page->posts()[0]->postid);

  // Like: the server keeps it; the page reads again on "request" and shows the liked picture.
  ASSERT_TRUE(driver.tap("like-" + pid));
  // The test waits for the count in the page's posts, so a like that reached the server but was
  // not followed by a new read would fail here.
  ASSERT_TRUE(pumpUntil([&] {
    driver.settle();
    return page->posts().size() == 1 && page->posts()[0]->likeCount == 1;
  }));
  EXPECT_EQ(requestsTo("timelinelikeit.php").back().scheme, scheme());
  driver.settle();
  auto view = std::dynamic_pointer_cast<ui::Button>(driver.find("like-" + pid));
  ASSERT_TRUE(view);
  EXPECT_EQ(page->tableView().numberOfRowsInSection(0), 1);

  // Comments: Bob's from the server has no delete button for the user; the user's own has.
  server.reset();
  bool commented = false;
  // Bob's comment is sent directly, since the pages act for kMe. The open page does not learn of
  // it by itself; the notification that follows makes it read again.
  timeline::post(*timeline::timelineUrl("timelinepostfollow.php"),
                 {{"follow", pid}, {"writer", "77"}, {"name", "Bob"}, {"text", "nice"}, {"pms", "0"}},
                 [&](const std::string&) { commented = true; }, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return commented; }));
  platform::NotificationCenter::defaultCenter().post(timeline::kRequest);
  ASSERT_TRUE(pumpUntil([&] {
    driver.settle();
    // albumShareComments is null for a post without comments, so the pointer is tested before its
    // size.
    return page->posts().size() == 1 && page->posts()[0]->albumShareComments && page->posts()[0]->albumShareComments->size() == 1;
  }));
  ASSERT_TRUE(driver.tap("comment-" + pid));
  driver.settle();
  auto comments = std::dynamic_pointer_cast<XHCommentViewController>(nav->topViewController());
  ASSERT_TRUE(comments);
  EXPECT_EQ(comments->commentsOnPost->size(), 1u);
  // The button names end in the comment id, and Bob's comment, the first one stored, has id 1.
  EXPECT_FALSE(driver.exists("deleteComment-1"));
  ASSERT_TRUE(driver.type("commentText", "thanks"));
  ASSERT_TRUE(driver.tap("commentSend"));
  ASSERT_TRUE(pumpUntil([&] { driver.settle(); return comments->commentsOnPost->size() == 2; }));
  // The id comes from the server's answer and counts on from Bob's 1. The delete button needs it,
  // so it is checked before the button is used.
  EXPECT_EQ(comments->commentsOnPost->back().commentID.value_or(""), "2");
  auto sent = requestsTo("timelinepostfollow.php").back();
  EXPECT_EQ(sent.scheme, "https");
  EXPECT_EQ(sent.formNames(), (std::vector<std::string>{"follow", "writer", "name", "text", "pms"}));
  EXPECT_EQ(sent.field("writer"), std::to_string(kMe));
  EXPECT_EQ(sent.field("name"), "Ana");
  ASSERT_TRUE(driver.exists("deleteComment-2"));
  ASSERT_TRUE(driver.tap("deleteComment-2"));
  ASSERT_TRUE(pumpUntil([&] { driver.settle(); return comments->commentsOnPost->size() == 1; }));
  // In this request "postid" carries the id of the comment, here "2", and not that of the post;
  // "id" is the user who asks for the removal.
  auto removed = requestsTo("timelineremovefollow.php").back();
  EXPECT_EQ(removed.field("id"), std::to_string(kMe));
  EXPECT_EQ(removed.field("postid"), "2");
  // The server refuses the user's removal of Bob's comment.
  long refusal = 0;
  timeline::post(*timeline::timelineUrl("timelineremovefollow.php"), {{"id", std::to_string(kMe)}, {"postid", "1"}},
                 nullptr, [&](const HttpError& e) { refusal = e.status; });
  // Zero stands for "no answer yet". If the server accepted the removal, the error handler would
  // not run and this wait would fail.
  ASSERT_TRUE(pumpUntil([&] { return refusal != 0; }));
  EXPECT_EQ(refusal, 403);
  auto state = server.timeline();
  // A removed comment stays in the server's list with its flag set, so the size is still 2 and the
  // flags tell the two apart.
  ASSERT_EQ(state["comments"].size(), 2u);
  EXPECT_EQ(state["comments"][0]["deleted"], 0);
  EXPECT_EQ(state["comments"][1]["deleted"], 1);

  // Delete the post: "No" sends nothing, "Yes" removes it.
  nav->popViewController(false);
  driver.settle();
  ASSERT_TRUE(driver.tap("delete-" + pid));
  ASSERT_TRUE(GRAlertView::current());
  GRAlertView::current()->pressButton(0);
  // A request queued by "No" would get its chance to run here; without this pass the check for no
  // request would prove little.
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(requestsTo("timelineremove.php").empty());
  ASSERT_TRUE(driver.tap("delete-" + pid));
  GRAlertView::current()->pressButton(1);
  ASSERT_TRUE(pumpUntil([&] { driver.settle(); return page->posts().empty(); }));
  EXPECT_EQ(requestsTo("timelineremove.php").back().field("postid"), pid);
}

TEST_P(TimelineServerTest, ACommentAnsweredWithoutAnIdHasNoDeleteButton) {
  post("Sunset", {});
  ASSERT_TRUE(posted(1));
  auto page = ownPage();
  ASSERT_TRUE(pumpUntil([&] { driver.settle(); return page->posts().size() == 1; }));
  ASSERT_TRUE(driver.tap("comment-" + std::to_string(page->posts()[0]->postid)));
  driver.settle();
  auto comments = std::dynamic_pointer_cast<XHCommentViewController>(nav->topViewController());
  ASSERT_TRUE(comments);
  // Each comment gets its answer from the table (none: the server's own, "Done=1").
  struct Case {
    // The body sent back for the comment, or nothing to let the server answer for itself.
    std::optional<std::string> reply;
    // The id the comment should end up with. The whole value after "Done=" must be a plain number:
    // "7a" and "-3" give no id, just like an empty value. The last row expects "1" because the
    // five scripted answers kept the earlier comments out of the server's store.
    std::optional<std::string> id;
  } cases[] = {
      {"Done", std::nullopt},   {"Done=", std::nullopt}, {"Done=7a", std::nullopt},
      {"Done=-3", std::nullopt}, {"Saved", std::nullopt}, {std::nullopt, "1"},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.value_or("(the server's)"));
    // Scripted for one request, so the last row, which scripts nothing, reaches the real handler.
    if (c.reply) server.script({.path = "/onair/timelinepostfollow.php", .body = *c.reply, .times = 1});
    ASSERT_TRUE(driver.type("commentText", "c" + std::to_string(sent)));
    ASSERT_TRUE(driver.tap("commentSend"));
    ++sent;
    // The comment is listed in each case, with or without an id; what the missing id takes away is
    // the delete button.
    ASSERT_TRUE(pumpUntil([&] { driver.settle(); return comments->commentsOnPost->size() == sent; }));
    EXPECT_EQ(comments->commentsOnPost->back().commentID, c.id);
    // The newest comment is the top row; only one with an id has the delete button.
    auto cell = std::dynamic_pointer_cast<XHCommentTableViewCell>(comments->tableView->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell && cell->deleteBtn);
    // The text was typed before sent was raised, so the newest comment is "c" followed by sent -
    // 1: "c0" in the first round.
    EXPECT_NE(cell->commentLabel->text().find("c" + std::to_string(sent - 1)), std::string::npos);
    EXPECT_EQ(cell->deleteBtn->isHidden(), !c.id);
    EXPECT_EQ(driver.exists("deleteComment-1"), c.id.has_value());
  }
}

TEST_P(TimelineServerTest, TheCommentBarCommentsOnThePostOnScreen) {
  post("first", {});
  // Waiting here fixes the order of the two posts, on which the row numbers below depend.
  ASSERT_TRUE(posted(1));
  post("second", {});
  ASSERT_TRUE(posted(2));
  auto page = ownPage();
  ASSERT_TRUE(pumpUntil([&] { driver.settle(); return page->posts().size() == 2; }));
  // The test puts the comment bar into the page's view itself, so that the driver can find its
  // field and button.
  page->view()->addSubview(page->commentView());
  driver.settle();
  // Newest first: "first" is the second row; scrolled to its top, it is the one on screen.
  ASSERT_EQ(page->posts()[1]->albumShareContent, "first");
  const int32_t firstId = page->posts()[1]->postid;
  // The offset is the top edge of row 1, which moves the whole of row 0 above the visible area.
  page->tableView().setContentOffset({0, page->tableView().rectForRowAtIndexPath({0, 1}).y()});
  driver.settle();
  ASSERT_TRUE(page->viewedPost());
  EXPECT_EQ(page->viewedPost()->postid, firstId);

  // An empty field sends nothing.
  ASSERT_TRUE(driver.tap("commentBarSend"));
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(requestsTo("timelinepostfollow.php").empty());

  // Taken before sending, so that the wait below can tell a new read from the earlier ones.
  const size_t reads = requestsTo("timelineread.php").size();
  ASSERT_TRUE(driver.type("commentBarText", "  hello"));
  ASSERT_TRUE(driver.tap("commentBarSend"));
  // Cleared and the keyboard gone at once, before the server answers.
  EXPECT_EQ(page->textField->text(), "");
  EXPECT_EQ(ui::currentFirstResponder(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("timelinepostfollow.php").size() == 1; }));
  auto sent = requestsTo("timelinepostfollow.php").back();
  EXPECT_EQ(sent.scheme, "https");
  EXPECT_EQ(sent.formNames(), (std::vector<std::string>{"follow", "writer", "name", "text", "pms"}));
  EXPECT_EQ(sent.field("follow"), std::to_string(firstId));
  EXPECT_EQ(sent.field("writer"), std::to_string(kMe));
  EXPECT_EQ(sent.field("name"), "Ana");
  // The leading spaces are sent and stored as typed: the bar does not trim the text.
  EXPECT_EQ(sent.field("text"), "  hello");
  EXPECT_EQ(sent.field("pms"), "0");
  // The page reads again and shows the comment under "first" only.
  ASSERT_TRUE(pumpUntil([&] {
    driver.settle();
    // The read count rules out old data, and the null check comes before the size because a post
    // without comments has no list.
    return requestsTo("timelineread.php").size() > reads && page->posts().size() == 2 &&
           page->posts()[1]->albumShareComments && page->posts()[1]->albumShareComments->size() == 1;
  }));
  EXPECT_FALSE(page->posts()[0]->albumShareComments);
  EXPECT_EQ(requestsTo("timelinepostfollow.php").size(), 1u);
  auto state = server.timeline();
  ASSERT_EQ(state["comments"].size(), 1u);
  EXPECT_EQ(state["comments"][0]["post"], firstId);
  EXPECT_EQ(state["comments"][0]["text"], "  hello");
}

TEST_P(TimelineServerTest, TheCommentBarWithNoPostOnScreenKeepsItsText) {
  auto page = ownPage();
  // The read is awaited so that the page is empty because the server has no posts, and not because
  // nothing has been asked yet.
  ASSERT_TRUE(pumpUntil([&] { return !requestsTo("timelineread.php").empty(); }));
  driver.settle();
  page->view()->addSubview(page->commentView());
  driver.settle();
  EXPECT_FALSE(page->viewedPost());
  ASSERT_TRUE(driver.type("commentBarText", "hello"));
  ASSERT_TRUE(driver.tap("commentBarSend"));
  platform::RunLoop::main().runPending();
  EXPECT_TRUE(requestsTo("timelinepostfollow.php").empty());
  // With no post to attach it to, the text stays in the field, whereas a comment that is sent
  // clears it at once.
  EXPECT_EQ(page->textField->text(), "hello");
}

TEST_P(TimelineServerTest, AnotherUsersTimelineShowsItsFirstTwentyPostsAndFollowsRequest) {
  addUser(77, "Bob");
  // 25 posts of Bob on his own timeline, sent as his composer would.
  for (int i = 1; i <= 25; ++i) {
    // Each post is answered before the next one is sent, so "p1" to "p25" are stored in that
    // order.
    bool answered = false;
    timeline::post(timeline::apiUrl("timelinepost.php"),
                   {{"id", "77"}, {"writer", "77"}, {"name", "Bob"}, {"text", "p" + std::to_string(i)}, {"pms", "0"},
                    {"srvr", server.httpHost()}, {"attaches", ""}},
                   [&](const std::string&) { answered = true; }, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
  }
  auto page = std::make_shared<XHAlbumTableViewController>();
  page->setCurrentUserIdx(77);
  nav->pushViewController(page, false);
  ASSERT_TRUE(pumpUntil([&] { driver.settle(); return page->posts().size() == 20; }));
  EXPECT_EQ(page->posts().front()->albumShareContent, "p25");
  // Newest first with a limit of 20: p25 down to p6, as 25 - 20 + 1 = 6.
  EXPECT_EQ(page->posts().back()->albumShareContent, "p6");
  auto read = requestsTo("timelineread.php").back();
  EXPECT_EQ(read.field("id"), "77");
  // "id" names whose timeline is read and "visitor" who is reading. They are equal on the own page
  // and differ here.
  EXPECT_EQ(read.field("visitor"), std::to_string(kMe));
  EXPECT_FALSE(page->composeBtn);
  EXPECT_FALSE(Preference::readBool("mySpace"));
  EXPECT_TRUE(driver.exists("coverName"));
  // The page was given just the index 77, so the name on the cover has to be looked up.
  EXPECT_EQ(driver.findAs<ui::Label>("coverName")->text(), "Bob");
  // Bob's post has no delete button for the user; the other timeline shows day stamps.
  const std::string pid = std::to_string(page->posts().front()->postid);
  auto del = driver.find("delete-" + pid);
  // Either is accepted: no button at all, or one that is hidden.
  EXPECT_TRUE(!del || del->isHidden());

  // "request" reads again; of two reads in flight only the newer one's reply is shown.
  const size_t before = requestsTo("timelineread.php").size();
  bool removed = false;
  // Bob's newest post is removed behind the page's back, so "p24" can come to the front just
  // through a new read.
  timeline::post(timeline::apiUrl("timelineremove.php"), {{"id", "77"}, {"postid", pid}},
                 [&](const std::string&) { removed = true; }, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return removed; }));
  platform::NotificationCenter::defaultCenter().post(timeline::kRequest);
  // The notification and the pull each start a read, one straight after the other, which gives the
  // two overlapping reads.
  page->pull();
  ASSERT_TRUE(pumpUntil([&] {
    driver.settle();
    return requestsTo("timelineread.php").size() >= before + 2 && page->posts().front()->albumShareContent == "p24";
  }));
  // 24 posts remain on the server, so the page is full again, now from p24 to p5.
  EXPECT_EQ(page->posts().size(), 20u);
  EXPECT_FALSE(page->refreshControl().isRefreshing());
}

// Runs each test twice, with the parameter false and then true, and names the runs TlsOff and
// TlsOn.
INSTANTIATE_TEST_SUITE_P(TimelineTls, TimelineServerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TlsOn" : "TlsOff"; });

}  // namespace
