// The file viewer on a manual clock: which page each file gets and what it says, bad files'
// notices, the doodle's pixels and names, picture-sending mode, sending to picked friends, open-in
// and the bars.
#include <gtest/gtest.h>

#include <regex>

#include "messaging/dq_file_viewer.h"
#include "messaging/tests/file_viewer_test_support.h"
#include "messaging/tests/doodle_strokes.h"
#include "messaging/xd_eraser_view.h"
#include "photos/tests/file_samples.h"
#include "platform/device.h"
#include "platform/notification_center.h"
#include "platform/threads.h"
#include "service/tests/receive_test_support.h"
#include "settings/navigation_controller.h"
#include "store/db_manager.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace file_viewer {

namespace fs = file_samples;

// Checks the file viewer from outside. Two tests feed tables of paths to static functions, and the
// others push a viewer onto a phone's navigation stack. There a test opens a file, taps through
// the driver or calls the viewer, then reads the result from the viewer's own state, the files in
// Documents or the stored messages. Work left to threads and to the main run loop has to be
// drained with settle() before its results are read. Device state, picker maker and current
// configuration are global, so a test sets what it needs before it opens the viewer.
struct KindCase {
  const char* path;
  bool editPhoto;
  ViewedKind kind;
};

// The rows pin both the order of the rules and their letter case. "notes.mp4.txt" is Text, so the
// text ending wins over ".mp4" inside the name, while "a.Mp4.bin" is still a video although ".Mp4"
// is neither lower case nor at the end. ".PNG" and ".jpeg" are Documents, unlike ".png" and
// ".JPG". With editPhoto set, the two rows that are not a Picture give Nothing.
TEST(FileViewerKinds, TheFirstMatchingRuleChoosesThePage) {
  const KindCase cases[] = {
      {"/d/clip.MOV", false, ViewedKind::LocalVideo},
      {"/d/photo.PNG", false, ViewedKind::Document},
      {"/d/photo.png", false, ViewedKind::Picture},
      {"/d/photo.JPG", false, ViewedKind::Picture},
      {"/d/photo.jpeg", false, ViewedKind::Document},
      {"/d/anim.gif", false, ViewedKind::Gif},
      {"/d/report.pdf", false, ViewedKind::Document},
      {"/d/notes.txt", false, ViewedKind::Text},
      {"/d/notes.mp4.txt", false, ViewedKind::Text},
      {"/d/a.Mp4.bin", false, ViewedKind::LocalVideo},
      {"http://host/files/a.mp4", false, ViewedKind::RemoteVideo},
      {"/d/photo.png", true, ViewedKind::Picture},
      {"/d/photo.PNG", true, ViewedKind::Nothing},
      {"/d/clip.mov", true, ViewedKind::Nothing},
      {"", false, ViewedKind::Nothing},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DQFileViewer::kindOf(c.path, c.editPhoto), c.kind) << c.path << (c.editPhoto ? " (sending)" : "");
}

// Upper-case ".JPG" and ".MOV" get their specific types here, and an ending with no type of its
// own, such as ".bin", falls back to "public.data".
TEST(FileViewerKinds, AnotherApplicationIsToldTheFilesKind) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/d/a.JPG", "public.jpeg"},      {"/d/a.png", "public.png"},
               {"/d/a.pdf", "com.adobe.pdf"},     {"/d/a.txt", "public.plain-text"},
               {"/d/a.MOV", "com.apple.quicktime-movie"}, {"/d/a.mp4", "public.mpeg-4"},
               {"/d/a.doc", "com.microsoft.word.doc"},    {"/d/a.bin", "public.data"}};
  for (const auto& c : cases) EXPECT_EQ(DQFileViewer::typeIdentifierFor(c.path), c.type) << c.path;
}

// Both callbacks append to one list, so a test can check which send happened, how often and in
// what order.
class Recorder : public fileViewDelegate {
 public:
  void zhijieSendPhoto() override { heard.push_back("zhijie"); }
  // A dictionary without "editPhoto" is recorded as "jianjie ?", so a missing key shows up as a
  // failed comparison instead of an exception.
  void jianjieSendPhoto(const nlohmann::json& dic) override { heard.push_back("jianjie " + dic.value("editPhoto", "?")); }
  std::vector<std::string> heard;
};

class FileViewerPage : public FileViewerTest {
 protected:
  // The colour is 0xRRGGBBAA, so 0x00ff00ff is opaque green. If encoding fails the file is written
  // empty, and the test then fails on what the viewer says about it.
  std::filesystem::path picture(const std::string& name, int w, int h, uint32_t rgba) {
    return doc(name, DQImage::filled(w, h, rgba).pngData().value_or(""));
  }
  // Doodles are told from the pictures a test puts in Documents by name alone: the whole name must
  // be a date and time, optionally followed by a number such as " (2)", and ".png". "photo1.png"
  // does not match, so clearing the doodles leaves it in place.
  std::vector<std::filesystem::path> savedDoodles() {
    std::vector<std::filesystem::path> out;
    static const std::regex name(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d( \(\d+\))?\.png)");
    for (const auto& e : std::filesystem::directory_iterator(platform::Paths::documents()))
      if (std::regex_match(e.path().filename().string(), name)) out.push_back(e.path());
    // Directory order is unspecified, hence the sort. A space sorts before a dot, so "… (2).png"
    // comes ahead of the plain name it was derived from; do not take the first entry for the older
    // doodle.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The canvas's points in the picture: the canvas covers the page (375 × 667), stretched over
  // the picture's own size.
  void stroke(ui::Point from, ui::Point to) { drawStroke(*viewer->qur(), from, to); }
};

TEST_F(FileViewerPage, EachKindSaysWhatItShows) {
  // The first four bytes are 中文 in GB 18030. Finding those characters in the page further down
  // shows that the text was converted, while the markup after them tests the escaping.
  const std::string gbText = std::string("\xD6\xD0\xCE\xC4", 4) + " <script>x</script> & <b>";
  struct Case {
    std::string name;
    std::string bytes;
    std::string summary;
    std::string title;
    bool preview;
  } cases[] = {
      {"photo.png", DQImage::filled(64, 48, 0x112233ff).pngData().value_or(""), "picture 64 × 48", "Picture", true},
      {"photo.PNG", DQImage::filled(8, 8, 0x112233ff).pngData().value_or(""),
       "file photo.PNG, " + std::to_string(DQImage::filled(8, 8, 0x112233ff).pngData().value_or("").size()) +
           " bytes (not rendered here)",
       "photo.PNG", false},
      {"report.pdf", fs::pdfOf(3), "PDF, 3 pages", "report.pdf", true},
      {"one.pdf", fs::pdfOf(1), "PDF, 1 page", "one.pdf", true},
      {"broken.pdf", fs::pdfOf(3).substr(0, 30), "The PDF is damaged.", "broken.pdf", false},
      {"notes.txt", gbText, "text", "notes.txt", false},
      {"bad.txt", std::string("ok\xFF", 3), "The text is not valid GB 18030.", "bad.txt", false},
      {"long.txt", std::string(FileReaderBounds::kMaxTextBytes + 5, 'a'), "text (the first 1 MB)", "long.txt", false},
      {"cut.png", DQImage::filled(64, 48, 0x112233ff).pngData().value_or("").substr(0, 60),
       "The picture is damaged or cut off.", "Picture", false},
      {"letter.doc", std::string(1234, 'd'), "file letter.doc, 1234 bytes (not rendered here)", "letter.doc", false},
  };
  // Kind and title follow the name even when the bytes are bad: "cut.png" keeps the PNG signature
  // and header chunk (8 + 25 = 33 of its 60 bytes), is still titled "Picture", and fails only when
  // read. "long.txt" is five bytes over the limit, so its summary must say that only the first
  // part is shown.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(doc(c.name, c.bytes));
    EXPECT_EQ(viewer->summary(), c.summary);
    EXPECT_EQ(viewer->title(), c.title);
    EXPECT_TRUE(driver.exists(c.summary));
    // A preview is expected just for the readable lower-case PNG and the two readable PDFs. It has
    // to lie directly in the caches folder, not beside the user's files, and must itself load as a
    // picture.
    EXPECT_EQ(!viewer->previewFile().empty(), c.preview);
    if (c.preview) {
      EXPECT_EQ(viewer->previewFile().parent_path(), platform::Paths::caches());
      EXPECT_TRUE(DQImage::imageWithContentsOfFile(viewer->previewFile()));
    }
    EXPECT_EQ(viewer->webView()->tag(), DQFileViewer::kWebViewTag);
    // Each page is popped before the next is pushed, so driver.exists() cannot find the summary of
    // an earlier row on a page lower in the stack.
    nav->popViewController(false);
    settle();
  }
  // The text shows as text: its markup is escaped, never rendered.
  open(doc("shown.txt", gbText));
  const std::string html = viewer->webView()->html();
  EXPECT_NE(html.find("中文 &lt;script&gt;x&lt;/script&gt; &amp; &lt;b&gt;"), std::string::npos) << html;
  EXPECT_EQ(html.find("<script>"), std::string::npos);
}

TEST_F(FileViewerPage, AVideoGivesItsLengthAndAPictureNamesAreEscapedInThePages) {
  const auto clip = fs::clip(platform::Paths::documents() / "clip.MOV", 75, "red", "qtmux");
  open(clip);
  EXPECT_EQ(viewer->summary(), "video 0:03, 160 × 120");
  EXPECT_EQ(viewer->title(), "Video");
  // The assertion stops the test before the next line would dereference a missing reading.
  ASSERT_TRUE(viewer->reading() && viewer->reading()->preview);
  const DQImage first = viewer->reading()->preview;
  // Red is the top byte of the pixel. The check accepts anything above 0xd0 because a frame that
  // went through a video encoder need not come back as exactly 0xff.
  EXPECT_GT(first.pixelAt(first.pixelWidth() / 2, first.pixelHeight() / 2) >> 24, 0xd0u);  // red
  EXPECT_NE(viewer->webView()->html().find("<source src=\"clip.MOV\" type=\"video/mp4\">"), std::string::npos);
  nav->popViewController(false);
  settle();
  // A name with markup and quotes stays a name.
  const auto odd = picture("a\"><b>x.png", 4, 4, 0xffffffff);
  open(odd);
  const std::string html = viewer->webView()->html();
  EXPECT_EQ(html.find("<b>x"), std::string::npos) << html;
  EXPECT_EQ(viewer->summary(), "picture 4 × 4");
}

// The viewer does not load the address it is given. It keeps the scheme and host, takes the last
// part of the path and asks vid.php for it: ".../x/my clip.mov" becomes
// "/onair/vid.php?fn=my%20clip.mov". An address on another host, port or scheme loads nothing and
// says so, whereas "http:a.mp4", which names no host, loads nothing without that notice.
TEST_F(FileViewerPage, AStoredVideoIsAskedOfTheApplicationsServerOnly) {
  Preference::writeStringWithVal("PHPServerIP", "127.0.0.1:8080");
  struct Case {
    const char* tlsHost;  // the configured API host over TLS ("" for none: port 443)
    const char* address;
    const char* loads;  // "" when nothing loads
    bool notice;
  } cases[] = {
      {"127.0.0.1:8443", "http://127.0.0.1:8080/files/a.mp4", "http://127.0.0.1:8080/onair/vid.php?fn=a.mp4", false},
      {"127.0.0.1:8443", "https://127.0.0.1:8443/x/my clip.mov",
       "https://127.0.0.1:8443/onair/vid.php?fn=my%20clip.mov", false},
      // Each scheme on its own host only: no TLS on the plain port, no plain text on the TLS one.
      {"127.0.0.1:8443", "https://127.0.0.1:8080/x/a.mp4", "", true},
      {"127.0.0.1:8443", "http://127.0.0.1:8443/x/a.mp4", "", true},
      {"", "https://127.0.0.1/x/a.mp4", "https://127.0.0.1/onair/vid.php?fn=a.mp4", false},
      {"", "https://127.0.0.1:8080/x/a.mp4", "", true},
      {"127.0.0.1:8443", "http://evil.example/a.mp4", "", true},
      {"127.0.0.1:8443", "https://evil.example/a.mp4", "", true},
      {"127.0.0.1:8443", "httpx://127.0.0.1:8080/a.mp4", "", true},
      {"127.0.0.1:8443", "http:a.mp4", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto config = std::make_shared<platform::Config>();
    // The plain host is the same in each row. The TLS line is left out entirely when tlsHost is
    // empty, which is the case where https is accepted on the bare host and refused on port 8080.
    config->apply(std::string("http.api.host = 127.0.0.1:8080\n") +
                  (*c.tlsHost ? std::string("http.api.tls.host = ") + c.tlsHost : std::string()));
    platform::Config::setCurrent(config);
    // open() takes a filesystem path, but the address survives the trip: a path keeps its text as
    // given and does not collapse the "//" unless it is normalised.
    open(c.address);
    EXPECT_EQ(viewer->remoteVideoUrl(), c.loads);
    EXPECT_EQ(viewer->summary().find("cannot be played") != std::string::npos, c.notice) << viewer->summary();
    nav->popViewController(false);
    settle();
  }
}

TEST_F(FileViewerPage, ADoodleIsComposedOverThePictureAtItsOwnSize) {
  int reloads = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver("reloadTableView",
                                                                         [&](const platform::Notification&) { ++reloads; });
  // The canvas covers the page (375 × 667) and is stretched over the picture's own size.
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    // Earlier doodles are removed so that exactly one is found below. Without this the second pass
    // would also count the first pass's file.
    for (const auto& old : savedDoodles()) std::filesystem::remove(old);
    const auto photo = picture("photo" + std::to_string(scale) + ".png", 375 * scale, 667 * scale, 0xffffffff);
    const std::string original = fs::bytesOf(photo);
    open(photo);
    ASSERT_TRUE(driver.tap("fileViewer.edit"));
    ASSERT_TRUE(viewer->qur());
    EXPECT_EQ(viewer->editTitle(), "Done");
    EXPECT_TRUE(viewer->buttonView()->isHidden());
    // Red pen, a line across the middle; then the 50-point eraser down through its middle.
    ASSERT_TRUE(driver.tap("fileViewer.pen"));
    ASSERT_TRUE(driver.tap("color.red"));
    stroke(ui::Point{20, 333.5}, ui::Point{355, 333.5});
    ASSERT_TRUE(driver.tap("fileViewer.eraser"));
    ASSERT_TRUE(driver.tap("eraser.dayuan"));
    EXPECT_EQ(viewer->qur()->drawingMode(), 2);
    // The eraser is 50 points wide and centred on x 187.5, so it clears 187.5 − 25 = 162.5 to
    // 187.5 + 25 = 212.5. Its path from y 300 to 367 crosses the line at 333.5.
    stroke(ui::Point{187.5, 300}, ui::Point{187.5, 367});
    ASSERT_TRUE(driver.tap("fileViewer.edit"));
    EXPECT_EQ(viewer->editTitle(), "Edit");
    EXPECT_FALSE(viewer->qur());
    EXPECT_FALSE(viewer->buttonView()->isHidden());
    const auto saved = savedDoodles();
    ASSERT_EQ(saved.size(), 1u);
    const DQImage out = DQImage::imageWithContentsOfFile(saved[0]);
    ASSERT_TRUE(out);
    EXPECT_EQ(out.pixelWidth(), 375 * scale);
    EXPECT_EQ(out.pixelHeight(), 667 * scale);
    // The line is 3 points wide around y 333.5; the eraser cleared x 162.5…212.5 of it.
    struct Pixel {
      int x, y;
    } pixels[] = {{60, 333}, {320, 333}, {150, 333}, {187, 333}, {60, 300}, {187, 200}, {360, 333}};
    const uint32_t red = 0xff0000ff, white = 0xffffffff;
    // In order: three points on the line outside the erased span, of which x 150 lies just left of
    // 162.5; the erased middle; two points away from the line; and x 360, past the line's end at
    // 355. At scale 2 the same points are read at doubled coordinates, for example (60, 333) at
    // (120, 666), inside the line's 664 to 670.
    const uint32_t expected[] = {red, red, red, white, white, white, white};
    for (size_t i = 0; i < std::size(pixels); ++i)
      EXPECT_EQ(out.pixelAt(pixels[i].x * scale, pixels[i].y * scale), expected[i]) << pixels[i].x << "," << pixels[i].y;
    // The viewed file itself stays as it was.
    EXPECT_EQ(fs::bytesOf(photo), original);
    EXPECT_EQ(viewer->filePath(), photo.string());
    nav->popViewController(false);
    settle();
  }
  // One notification for each finished doodle and none for entering edit mode; the two doodles
  // below bring the count to 4.
  EXPECT_EQ(reloads, 2);

  // A second doodle in the same second gets " (2)": the first is kept.
  for (const auto& old : savedDoodles()) std::filesystem::remove(old);
  open(picture("small.png", 40, 20, 0xffffffff));
  ASSERT_TRUE(driver.tap("fileViewer.edit"));
  // No pen or colour is tapped first, so this also relies on a fresh canvas drawing at once. On
  // the 40 × 20 picture y 10 maps to 10 × 20 / 667, about 0.3, and x 10 to 300 maps to about 1 to
  // 32, which puts the line through pixel (5, 0) checked below.
  stroke(ui::Point{10, 10}, ui::Point{300, 10});
  ASSERT_TRUE(driver.tap("fileViewer.edit"));
  const auto first = savedDoodles();
  ASSERT_EQ(first.size(), 1u);
  const std::string firstBytes = fs::bytesOf(first[0]);
  // The first tap starts a new doodle and the second finishes it with nothing drawn. Both saves
  // have to fall in the same second, or the second file would get a name of its own instead of "
  // (2)".
  ASSERT_TRUE(driver.tap("fileViewer.edit"));
  ASSERT_TRUE(driver.tap("fileViewer.edit"));
  const auto both = savedDoodles();
  ASSERT_EQ(both.size(), 2u);
  const auto second = first[0].parent_path() / (first[0].stem().string() + " (2).png");
  EXPECT_TRUE(std::filesystem::exists(second));
  EXPECT_EQ(fs::bytesOf(first[0]), firstBytes);
  // "Done" right after "Edit" saves the picture as it was.
  const DQImage plain = DQImage::imageWithContentsOfFile(second);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain.pixelAt(5, 0), 0xffffffffu);
  EXPECT_NE(DQImage::imageWithContentsOfFile(first[0]).pixelAt(5, 0), 0xffffffffu);
  EXPECT_EQ(reloads, 4);
  // The observer captures a local counter by reference, so it has to be removed before the test
  // returns.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// A strip at y S is just below the screen, that is, hidden. The lowest visible strip sits at S −
// 114 = 553, and the tool strip moves up 50 to 503 while colours or eraser sizes are open beneath
// it. The drawing mode changes only when a colour (1) or a size (2) is picked, not when the pen or
// eraser is tapped. The steps run on one canvas, so their order matters.
TEST_F(FileViewerPage, TheBarsMoveAsThePenAndTheEraserAreChosen) {
  open(picture("photo.png", 20, 10, 0xffffffff));
  ASSERT_TRUE(driver.tap("fileViewer.edit"));
  const double S = 667;
  struct Step {
    const char* tap;
    double tool, colour, eraser;
    int mode;
  } steps[] = {
      {"fileViewer.pen", S - 164, S - 114, S, 1},     {"color.blue", S - 114, S, S, 1},
      {"fileViewer.eraser", S - 164, S, S - 114, 1},  {"eraser.xiaoyuan", S - 114, S, S, 2},
      {"fileViewer.pen", S - 164, S - 114, S, 2},     {"color.green", S - 114, S, S, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.tap);
    ASSERT_TRUE(driver.tap(s.tap));
    EXPECT_EQ(viewer->toolView()->frame().y(), s.tool);
    EXPECT_EQ(viewer->colorView()->frame().y(), s.colour);
    EXPECT_EQ(viewer->eraserSizeView()->frame().y(), s.eraser);
    EXPECT_EQ(viewer->qur()->drawingMode(), s.mode);
  }
  EXPECT_EQ(viewer->qur()->selectedColor(), ui::Color::rgb(0, 1, 0));
}

// Either send pops the viewer back to the home page, so the same picture is opened afresh for the
// second one. The recorder is kept between them, and its list therefore grows to two entries.
TEST_F(FileViewerPage, PictureSendingModeHandsBothSendsToTheDelegate) {
  Recorder rec;
  const auto photo = picture("send.png", 30, 20, 0x00ff00ff);
  // The bar's Send: the unedited picture, no picker.
  open(photo, true);
  viewer->setDelegate(&rec);
  EXPECT_EQ(viewer->title(), "Picture");
  ASSERT_TRUE(driver.tap("fileViewer.send"));
  settle();
  EXPECT_EQ(rec.heard, std::vector<std::string>{"zhijie"});
  EXPECT_EQ(nav->topViewController(), home);
  EXPECT_FALSE(nav->presentedViewController());
  // The navigation button: Edit becomes Send, and Send hands over the doodled copy.
  open(photo, true);
  viewer->setDelegate(&rec);
  ASSERT_TRUE(driver.tap("fileViewer.edit"));
  EXPECT_EQ(viewer->editTitle(), "Send");
  EXPECT_EQ(viewer->rightButtonName(), "Send");
  // A tap on the page changes nothing while a doodle to send runs.
  viewer->touchesWebView();
  EXPECT_FALSE(nav->isNavigationBarHidden());
  stroke(ui::Point{0, 0}, ui::Point{375, 667});
  ASSERT_TRUE(driver.tap("fileViewer.edit"));
  settle();
  ASSERT_EQ(rec.heard.size(), 2u);
  const auto saved = savedDoodles();
  ASSERT_EQ(saved.size(), 1u);
  // The delegate is given the saved doodle's bare file name, not its path, and must look for it in
  // Documents.
  EXPECT_EQ(rec.heard[1], "jianjie " + saved[0].filename().string());
  EXPECT_EQ(nav->topViewController(), home);
  // Anything but a picture loads nothing in this mode.
  open(doc("clip.mov", "x"), true);
  EXPECT_EQ(viewer->viewedKind(), ViewedKind::Nothing);
  EXPECT_EQ(viewer->webView()->html(), "");
}

// Stands in for the program's user picker: it keeps how the viewer asked for it, and a test
// answers through it as the picker would.
struct AskedPicker : ui::ViewController {
  // Inside the initialiser the name viewer means the constructor's parameter, which hides the
  // field being set.
  AskedPicker(DQFileViewer& viewer, int fromBoard, int limit)
      : viewer(std::dynamic_pointer_cast<DQFileViewer>(viewer.self())), fromBoard(fromBoard), limit(limit) {}
  // Calls the viewer back directly and does nothing if the viewer has already gone.
  void answer(const std::vector<int32_t>& friends, const std::vector<std::string>& numbers) {
    if (auto v = viewer.lock()) v->returnPickedUsersAddressBook(friends, numbers);
  }
  // Weak, because the viewer's side keeps the picker while it is shown; a strong pointer back
  // could keep both alive.
  std::weak_ptr<DQFileViewer> viewer;
  int fromBoard, limit;
};

TEST_F(FileViewerPage, SendGoesToEachPickedFriendAsAFileMessage) {
  // Weak, so that the last check on it can show that nothing still holds the picker after it was
  // answered.
  std::weak_ptr<AskedPicker> asked;
  DQFileViewer::setPickerMaker([&asked](DQFileViewer& v, int fromBoard, int limit) {
    auto picker = std::make_shared<AskedPicker>(v, fromBoard, limit);
    asked = picker;
    return picker;
  });
  // A file kept outside Documents is copied there under a free name first.
  const auto elsewhere = fs::write(platform::Paths::library() / "inbox" / "report.pdf", fs::pdfOf(2));
  doc("report.pdf", "an older file of that name");
  // The sending row has to come last. Stored messages stay between passes, so a row after it that
  // expects none would find the earlier ones.
  struct Case {
    std::vector<int32_t> friends;
    std::vector<std::string> numbers;
  } cases[] = {
      {{}, {}},
      {{}, {"0911111111"}},  // numbers are not sent to
      {{2001, 2002, 2003}, {}},
  };
  for (const auto& c : cases) {
    open(elsewhere);
    ASSERT_TRUE(driver.tap("fileViewer.send"));
    settle();
    // On the phone the picker comes in a navigation controller of its own, asked for the friend
    // list alone and three friends at most.
    auto shown = std::dynamic_pointer_cast<OrientationRespectfulNavigationController>(nav->presentedViewController());
    ASSERT_TRUE(shown);
    auto picker = asked.lock();
    ASSERT_TRUE(picker);
    EXPECT_EQ(shown->topViewController(), picker);
    EXPECT_EQ(picker->fromBoard, 0);
    EXPECT_EQ(picker->limit, 3);
    picker->answer(c.friends, c.numbers);
    // Drops the test's own hold on the picker, which would otherwise keep it alive and defeat the
    // check after the loop.
    picker.reset();
    settle();
    EXPECT_FALSE(nav->presentedViewController());
    EXPECT_EQ(nav->topViewController(), viewer);
    expectFileMessages({2001, 2002, 2003}, c.friends, "report (2).pdf");
    nav->popViewController(false);
    settle();
  }
  EXPECT_FALSE(asked.lock());
  EXPECT_EQ(fs::bytesOf(platform::Paths::documents() / "report (2).pdf"), fs::pdfOf(2));
  EXPECT_EQ(fs::bytesOf(platform::Paths::documents() / "report.pdf"), "an older file of that name");
}

// On a tablet the picker is a child of the viewer, not a presented page. It starts at x 320 and
// fills the rest of the screen's width. The test holds the picker strongly, so that after the
// answer it can still see that both its view and the controller were detached.
TEST_F(FileViewerPage, OnATabletThePickerSlidesInBesideTheLeftColumnAndGoesWithThePicks) {
  platform::Device::setState(platform::Device::tablet());
  std::weak_ptr<AskedPicker> asked;
  DQFileViewer::setPickerMaker([&asked](DQFileViewer& v, int fromBoard, int limit) {
    auto picker = std::make_shared<AskedPicker>(v, fromBoard, limit);
    asked = picker;
    return picker;
  });
  open(picture("photo.png", 20, 10, 0xffffffff));
  ASSERT_TRUE(driver.tap("fileViewer.send"));
  settle();
  auto picker = asked.lock();
  ASSERT_TRUE(picker);
  EXPECT_FALSE(nav->presentedViewController());
  EXPECT_EQ(picker->parentViewController(), viewer.get());
  EXPECT_EQ(picker->view()->superview(), viewer->view().get());
  const auto screen = platform::Device::bounds();
  EXPECT_EQ(picker->view()->frame(), ui::Rect(320, 0, screen.width - 320, screen.height));
  picker->answer({2001}, {});
  settle();
  EXPECT_FALSE(picker->view()->superview());
  EXPECT_FALSE(picker->parentViewController());
  EXPECT_EQ(rowsOf(2001).size(), 1u);
  EXPECT_EQ(nav->topViewController(), viewer);
}

// No maker is set here, and the fixture's TearDown clears the one an earlier test left, so Send
// has nothing to open and must leave the page as it was.
TEST_F(FileViewerPage, WithoutAPickerSendOpensNothing) {
  open(picture("photo.png", 20, 10, 0xffffffff));
  ASSERT_TRUE(driver.tap("fileViewer.send"));
  settle();
  EXPECT_FALSE(nav->presentedViewController());
  EXPECT_TRUE(viewer->childViewControllers().empty());
  EXPECT_EQ(nav->topViewController(), viewer);
}

TEST_F(FileViewerPage, ToOtherAppCopiesTheFileToTheOpenInFolder) {
  const auto file = doc("letter.doc", "dear you");
  open(file);
  ASSERT_TRUE(driver.tap("fileViewer.otherApp"));
  // The second tap must not overwrite the first copy: the same file goes out again as "letter
  // (2).doc".
  ASSERT_TRUE(driver.tap("fileViewer.otherApp"));
  const auto folder = platform::Paths::root() / "Outbox" / "open-in";
  EXPECT_EQ(fs::bytesOf(folder / "letter.doc"), "dear you");
  EXPECT_EQ(fs::bytesOf(folder / "letter (2).doc"), "dear you");
  EXPECT_NE(driver.dump().find("com.microsoft.word.doc"), std::string::npos);
}

// Each step starts from the state the one before it left. In the last one, starting a doodle hides
// the button bar but not the navigation bar, and the tap must then change neither, so the two
// differ.
TEST_F(FileViewerPage, ATapHidesAndShowsTheBars) {
  open(picture("photo.png", 20, 10, 0xffffffff));
  struct Step {
    const char* what;
    std::function<void()> act;
    bool navHidden, barHidden;
  } steps[] = {
      {"tap hides both", [&] { viewer->touchesWebView(); }, true, true},
      {"tap shows both", [&] { viewer->touchesWebView(); }, false, false},
      {"a drag hides both", [&] { viewer->webView()->dragTo(ui::Point{0, 10}); }, true, true},
      {"tap shows both again", [&] { viewer->touchesWebView(); }, false, false},
      {"bar hidden by a doodle: a tap changes nothing", [&] {
         driver.tap("fileViewer.edit");
         viewer->touchesWebView();
       }, false, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(nav->isNavigationBarHidden(), s.navHidden);
    EXPECT_EQ(viewer->buttonView()->isHidden(), s.barHidden);
  }
}

TEST_F(FileViewerPage, TurningThePhoneFinishesADoodleAndTheTabletReshapesThePage) {
  int reloads = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver("reloadTableView",
                                                                         [&](const platform::Notification&) { ++reloads; });
  open(picture("photo.png", 375, 667, 0xffffffff));
  ASSERT_TRUE(driver.tap("fileViewer.edit"));
  viewer->qur()->setSelectedColor(ui::Color::redColor());
  stroke(ui::Point{20, 100}, ui::Point{300, 100});
  // The argument is the orientation being left, not the new one. On the phone any unfinished
  // doodle is ended as if "Done" had been tapped, so it is saved and the notification is sent
  // once.
  viewer->didRotateFromInterfaceOrientation(platform::DeviceOrientation::Portrait);
  EXPECT_EQ(viewer->editTitle(), "Edit");
  EXPECT_FALSE(viewer->qur());
  ASSERT_EQ(savedDoodles().size(), 1u);
  // The picture has the canvas's size, 375 × 667, so points and pixels coincide and (150, 100)
  // lies on the stroke.
  EXPECT_EQ(DQImage::imageWithContentsOfFile(savedDoodles()[0]).pixelAt(150, 100), 0xff0000ffu);
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(viewer->webView()->frame(), viewer->view()->bounds());
  platform::NotificationCenter::defaultCenter().removeObserver(token);

  platform::Device::setState(platform::Device::tablet());
  struct Case {
    platform::DeviceOrientation previous;
    ui::Rect frame;
  } cases[] = {{platform::DeviceOrientation::Portrait, ui::Rect(0, 0, 1280, 768)},
               {platform::DeviceOrientation::PortraitUpsideDown, ui::Rect(0, 0, 1280, 768)},
               {platform::DeviceOrientation::LandscapeLeft, ui::Rect(0, 0, 768, 1280)}};
  // This viewer is never pushed on a stack, so its view has to be loaded by hand. A previous
  // portrait orientation means the tablet is now in landscape, which gives 1280 × 768; a previous
  // landscape one gives 768 × 1280.
  auto pad = DQFileViewer::initViewWithOptions(true);
  pad->setFilePath((platform::Paths::documents() / "x.bin").string());
  pad->loadViewIfNeeded();
  for (const auto& c : cases) {
    pad->didRotateFromInterfaceOrientation(c.previous);
    EXPECT_EQ(pad->webView()->frame(), c.frame);
  }
  // Threads are joined first and the main loop run second, so that anything the threads leave for
  // the main loop is handled while the viewer still exists.
  platform::TrackedThreads::joinAll();
  platform::RunLoop::main().runPending();
}

// On the phone the two buttons share the width with margins and a gap of 30: (375 − 3 × 30) / 2 =
// 142.5, which puts the second at 202.5. The tablet rows use fixed sizes that depend on whether
// the menu is there.
TEST_F(FileViewerPage, ButtonBarsFollowTheDevice) {
  struct Case {
    bool tablet, noMenu;
    double barWidth, x1, x2, w;
  } cases[] = {
      {false, false, 375, 30, 375 - 30 - 142.5, 142.5},
      {true, true, 550, 50, 300, 220},
      {true, false, 706, 30, 360, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.barWidth);
    // The device is set before the viewer is made, because the expected frames depend on it.
    platform::Device::setState(c.tablet ? platform::Device::tablet() : platform::Device::phone());
    viewer = DQFileViewer::initViewWithOptions(c.noMenu);
    viewer->setFilePath((platform::Paths::documents() / "x.bin").string());
    viewer->loadViewIfNeeded();
    const auto bar = viewer->buttonView();
    EXPECT_EQ(bar->frame().width(), c.barWidth);
    EXPECT_EQ(bar->frame().y(), platform::Device::bounds().height - 114);
    ASSERT_EQ(bar->subviews().size(), 2u);
    EXPECT_EQ(bar->subviews()[0]->frame(), ui::Rect(c.x1, -5, c.w, 45));
    EXPECT_EQ(bar->subviews()[1]->frame(), ui::Rect(c.x2, -5, c.w, 45));
    const double S = Preference::screenHeight();
    // S is a double, so the product is not cut to a whole number: a height of 768 would give a
    // width of 576. With the menu the width is fixed at 703.
    if (c.tablet) EXPECT_EQ(viewer->webView()->frame().width(), c.noMenu ? S * 480 / 640 : 703);
    platform::TrackedThreads::joinAll();
    platform::RunLoop::main().runPending();
  }
}

}  // namespace file_viewer
