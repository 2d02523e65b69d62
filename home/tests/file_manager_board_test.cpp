// The file manager board: kinds and menus, attachment types, shown names, video stills made once
// on a worker and reused, deleting, Send, mail to the outbox, and the notification matrix of the
// share windows (phone and tablet).
#include <fstream>

#include "calls/calling_board.h"
#include "home/file_manager_board.h"
#include "home/tests/home_test_support.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "store/preference.h"
#include "ui/shared_alerts.h"

namespace {

using home_test::HomeTest;
using K = FileManagerBoard::FileKind;

// Endings match by listed spellings, not by ignoring case: a.GIF is a picture and sheet.XLSX an
// office file, yet a.Jpg and clip.3GP fall to Other.
TEST(FileKinds, EndingsGiveKindPictureAndMenu) {
  struct Case {
    const char* name;
    K kind;
    const char* picture;
    size_t buttons;  // Cancel and the others
  };
  const Case cases[] = {
      {"a.jpg", K::Picture, "file.png", 5},  {"a.GIF", K::Picture, "file.png", 5},
      {"clip.mov", K::Video, "file_mov.png", 5}, {"clip.3gp", K::Video, "file_mov.png", 5},
      {"clip.3GP", K::Other, "file.png", 4}, {"report.pdf", K::Pdf, "sm72.png", 4},
      {"song.m4r", K::Sound, "file_music.png", 4}, {"sheet.XLSX", K::Office, "sm73.png", 4},
      {"deck.pptx", K::Slides, "sm75.png", 4}, {"notes.txt", K::Other, "file.png", 4},
      {"a.Jpg", K::Other, "file.png", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileManagerBoard::kindOf(c.name), c.kind);
    // Picture rows skip this check, so the picture column of the two K::Picture cases is not
    // compared with anything.
    if (c.kind != K::Picture) EXPECT_EQ(FileManagerBoard::typePicture(c.kind), c.picture);
    // menuButtons() leaves Cancel out, hence the 1: clip.mov gives View, Send, Email and Local
    // Save, which makes 5, and report.pdf has no Local Save, which makes 4.
    EXPECT_EQ(1 + FileManagerBoard::menuButtons(c.name).size(), c.buttons);
  }
  EXPECT_EQ(FileManagerBoard::menuButtons("x.mov"), (std::vector<std::string>{"View", "Send", "Email", "Local Save"}));
  // With false as the second argument Send drops out and the others keep their order, so each
  // button after it moves up by one.
  EXPECT_EQ(FileManagerBoard::menuButtons("x.mov", false), (std::vector<std::string>{"View", "Email", "Local Save"}));
  EXPECT_EQ(FileManagerBoard::menuButtons("r.pdf", false), (std::vector<std::string>{"View", "Email"}));
}

// Cutting at the first dot leaves "report" and the ending "final.pdf", which matches no type, so
// the mail falls back to application/octet-stream. The same fallback serves photo.JPG, as case
// counts here, and a name without a dot.
TEST(FileKinds, AttachmentsAreNamedAndTypedByTheirFirstDot) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"report.final.pdf", "report", "application/octet-stream"},
      {"photo.JPG", "photo", "application/octet-stream"},
      {"photo.jpg", "photo", "image/jpeg"},
      {"a.png", "a", "image/png"},
      {"w.doc", "w", "application/msword"},
      {"s.ppt", "s", "application/vnd.ms-powerpoint"},
      {"p.html", "p", "text/html"},
      {"r.pdf", "r", "application/pdf"},
      {"n.txt", "n", "text/plain"},
      {"l.log", "l", "text/plain"},
      {"v.mp4", "v", "video/mpeg"},
      {"v.mpeg", "v", "video/mpeg"},
      {"m.mov", "m", "video/quicktime"},
      {"noending", "noending", "application/octet-stream"},
  };
  for (const auto& [name, file, type] : cases) {
    SCOPED_TRACE(name);
    const auto a = FileManagerBoard::attachmentOf(name);
    EXPECT_EQ(a.fileName, file);
    EXPECT_EQ(a.contentType, type);
  }
}

// Fixture for boards pushed onto the test's navigation. Files are real ones in the documents
// folder, but the viewer is replaced by a recorder, so viewing a file only adds a line to opened.
class FileManagerTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    std::filesystem::create_directories(platform::Paths::documents());
    // The opener is shared by all boards and captures this fixture, so TearDown has to take it out
    // again before the fixture is gone.
    FileManagerBoard::setViewerOpener([this](ui::ViewController&, const std::filesystem::path& p, bool noMenu) {
      opened.push_back(p.filename().string() + (noMenu ? " noMenu" : ""));
    });
  }
  void TearDown() override {
    // Jobs still running may use the folders and settings of this test, so they must end before
    // anything is taken down.
    platform::WorkerPool::global().waitIdle();
    FileManagerBoard::setViewerOpener(nullptr);
    // The device state is global; a tablet left set by one test would change the next.
    platform::Device::setState(platform::Device::phone());
    HomeTest::TearDown();
  }
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file when this returns.
  void write(const std::string& name, const std::string& bytes = "bytes") {
    std::ofstream(platform::Paths::documents() / name, std::ios::binary) << bytes;
  }
  // The names and the browsing option are set before the push, so they are in place when the page
  // first appears.
  std::shared_ptr<FileManagerBoard> open(const std::vector<std::string>& names, bool noMenu = false) {
    auto board = std::make_shared<FileManagerBoard>();
    board->setShareArray(names);
    board->setNoMenu(noMenu);
    return push(board);
  }
  // Asks the data source directly, without drawing. Building a cell is also what starts the still
  // or thumbnail work, so a call to row() is more than a look.
  ui::TableViewCellPtr row(FileManagerBoard& b, int k) { return b.tableViewCellForRowAtIndexPath(*b.tableView(), {0, k}); }
  void tapRow(FileManagerBoard& b, int k) { b.tableViewDidSelectRowAtIndexPath(*b.tableView(), {0, k}); }

  // Stands in for the page that takes the chosen file and keeps the names in the order they were
  // sent.
  struct Sender : DQSendFileDelegate {
    std::vector<std::string> chosen;
    void onChooseFile(const std::string& name) override { chosen.push_back(name); }
  };
  // One entry for each viewer opened: the file name, followed by " noMenu" when the board passed
  // that option.
  std::vector<std::string> opened;
};

// Two users are known, one of them without a nickname, so a picture name can fail to give a sender
// in two ways: no such user, or nothing to show for them.
TEST_F(FileManagerTest, NamesShowTheirSenderAndDecodedEscapes) {
  addUser(1002, "Demo Two");
  addUser(1003, "");
  const std::pair<const char*, const char*> cases[] = {
      {"img_1002_5.jpg", "Demo Two"},         // "PicFrom" with the nickname
      {"img_77_5.jpg", "img_77_5.jpg"},       // not in the user list
      {"img_1003_5.jpg", "img_1003_5.jpg"},   // known, without a nickname
      {"img_1002_5.pdf", "img_1002_5.pdf"},   // not a picture
      {"my%20file.pdf", "my file.pdf"},
      {"%E4%BD%A0.txt", "你.txt"},
      {"bad%2.pdf", "bad%2.pdf"},             // a broken escape stays
      {"a+b.pdf", "a+b.pdf"},
  };
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(name);
    // rfind with position 0 is a starts-with test. It picks the one case whose expected text is
    // the nickname put into the PicFrom format; the others are compared as written.
    const std::string expected = std::string(name).rfind("img_1002_5.jpg", 0) == 0 ? ui::localizedFormat("PicFrom", shown) : shown;
    EXPECT_EQ(FileManagerBoard::shownName(name), expected);
  }
}

TEST_F(FileManagerTest, ListsOnlyPlainNamesWithTheirPicturesAndDates) {
  write("a.jpg");
  write("r.pdf");
  // Names with a folder part and ".." are dropped, so no row can lead out of the documents folder.
  // Five names go in and two stay.
  auto board = open({"a.jpg", "../secret.pdf", "sub/x.pdf", "..", "r.pdf"});
  EXPECT_EQ(board->ShareArray(), (std::vector<std::string>{"a.jpg", "r.pdf"}));
  EXPECT_EQ(board->tableViewNumberOfRowsInSection(*board->tableView(), 0), 2);
  auto picture = row(*board, 0);
  // On first display there is no thumbnail yet, so the picture file itself is shown.
  EXPECT_EQ(picture->imageView()->image().name, (platform::Paths::documents() / "a.jpg").string());
  EXPECT_EQ(picture->imageView()->borderWidth(), 3);
  EXPECT_EQ(picture->detailTextLabel()->text(), "a.jpg");
  EXPECT_FALSE(picture->textLabel()->text().empty());
  EXPECT_EQ(row(*board, 1)->imageView()->image().name, "sm72.png");
  EXPECT_EQ(board->tableViewHeightForRowAtIndexPath(*board->tableView(), {0, 0}), 80);
  EXPECT_EQ(board->title(), ui::localizedText("FileTransfer"));
}

TEST_F(FileManagerTest, AVideoStillIsMadeOnceOnAWorkerThenReused) {
  const auto movie = platform::Paths::documents() / "clip.mp4";
  // Builds a real H.264 movie of 10 frames, a third of a second at 30 frames a second. The timeout
  // ends a pipeline that hangs, and its non-zero status then stops the test at the assertion
  // below.
  const std::string make =
      "timeout 120 gst-launch-1.0 -q videotestsrc num-buffers=10 pattern=smpte ! "
      "video/x-raw,width=320,height=240,framerate=30/1 ! x264enc speed-preset=ultrafast ! h264parse ! mp4mux ! "
      "filesink location=" + movie.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "GStreamer could not make the movie";
  // 4096 bytes of 'x' have a movie's ending but no movie inside.
  write("broken.mov", std::string(4096, 'x'));
  auto board = open({"clip.mp4", "broken.mov"});
  // The first display shows the type picture while the worker works.
  EXPECT_EQ(row(*board, 0)->imageView()->image().name, "file_mov.png");
  // The worker has to finish before the main loop runs, or whatever it posts back to the main
  // thread would not be there yet.
  platform::WorkerPool::global().waitIdle();
  platform::RunLoop::main().runPending();
  const auto still = FileManagerBoard::stillPath("clip.mp4");
  // The still keeps the whole movie name and adds .jpg, so clip.mp4 and clip.mov would not share
  // one file.
  EXPECT_EQ(still, platform::Paths::inbox() / "clip.mp4.jpg");
  ASSERT_TRUE(std::filesystem::is_regular_file(still));
  EXPECT_EQ(row(*board, 0)->imageView()->image().name, still.string());
  // A hostile movie gives the type picture and caches nothing.
  EXPECT_EQ(row(*board, 1)->imageView()->image().name, "file_mov.png");
  EXPECT_FALSE(std::filesystem::exists(FileManagerBoard::stillPath("broken.mov")));
  // The cached still is read again, the movie not decoded again.
  const auto before = std::filesystem::last_write_time(still);
  // With the movie gone a second decoding could not succeed, so a row that still shows the still
  // must have used the cached file; the unchanged write time below confirms that nobody wrote it
  // again.
  std::filesystem::remove(movie);
  EXPECT_EQ(row(*board, 0)->imageView()->image().name, still.string());
  platform::WorkerPool::global().waitIdle();
  EXPECT_EQ(std::filesystem::last_write_time(still), before);
}

// A PNG of |width| x |height| whose pixel data is missing: its header alone names the size.
std::string pngHeaderOnly(uint32_t width, uint32_t height) {
  // PNG stores its numbers with the highest byte first, whatever the order of the machine.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The type name stands at the front because the checksum covers type and data together. After
  // the two sizes come bit depth 8, colour type 2 (RGB) and zeros for compression, filter and
  // interlace.
  const std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string{8, 2, 0, 0, 0};
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : ihdr) {
    crc ^= c;
    // One bit of CRC-32 at a time: 0u - (crc & 1u) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is mixed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  // The length counts the data alone: 4 + 4 + 5 = 13 bytes, without the four letters of the type.
  // The final inversion of the checksum is part of CRC-32.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc ^ 0xffffffffu);
}

// Pictures show themselves until their thumbnail is made on a worker; then the cached thumbnail,
// shrunk to fit 320 x 240 and never enlarged, made again only when the picture is newer. A picture
// that cannot be read, or of more pixels than the bound, gets no thumbnail and is not tried again.
TEST_F(FileManagerTest, PictureThumbnailsAreMadeOnAWorkerBoundedAndCached) {
  struct Case {
    const char* name;
    int width, height;       // 0: the bytes below are written instead of a picture
    int thumbWidth, thumbHeight;  // 0: no thumbnail
  };
  // 1600 x 1200 divided by 5 fits both bounds exactly. 600 x 1200 is held by its height, 1200 / 5
  // = 240, which leaves a width of 120. 100 x 50 already fits and keeps its size.
  const Case cases[] = {{"wide.jpg", 1600, 1200, 320, 240},
                        {"tall.png", 600, 1200, 120, 240},
                        {"small.jpg", 100, 50, 100, 50},
                        {"fake.jpg", 0, 0, 0, 0},
                        {"huge.png", 0, 1, 0, 0}};
  std::vector<std::string> names;
  for (const auto& c : cases) {
    names.push_back(c.name);
    if (c.width > 0) {
      const auto picture = DQImage::filled(c.width, c.height, 0x3366ccff);
      const auto bytes = std::string(c.name).ends_with(".png") ? picture.pngData() : picture.jpegData(0.9);
      ASSERT_TRUE(bytes) << c.name;
      write(c.name, *bytes);
    } else {
      // A height of 1 only marks the header case: 10000 x 5000 is 50,000,000 pixels, over the
      // bound of 40,000,000. A height of 0 writes plain bytes that no decoder can read.
      write(c.name, c.height ? pngHeaderOnly(10000, 5000) : std::string(4096, 'x'));
    }
  }
  auto board = open(names);
  // This first pass both checks the placeholder and asks for each thumbnail.
  for (int k = 0; k < static_cast<int>(names.size()); ++k)
    EXPECT_EQ(row(*board, k)->imageView()->image().name, (platform::Paths::documents() / names[k]).string()) << names[k];
  platform::WorkerPool::global().waitIdle();
  platform::RunLoop::main().runPending();
  for (int k = 0; k < static_cast<int>(names.size()); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.name);
    const auto thumb = FileManagerBoard::stillPath(c.name);
    // Without a thumbnail the row goes on showing the picture's own path.
    if (c.thumbWidth == 0) {
      EXPECT_FALSE(std::filesystem::exists(thumb));
      EXPECT_EQ(row(*board, k)->imageView()->image().name, (platform::Paths::documents() / c.name).string());
      continue;
    }
    EXPECT_EQ(row(*board, k)->imageView()->image().name, thumb.string());
    const auto made = DQImage::imageWithContentsOfFile(thumb);
    ASSERT_TRUE(made);
    EXPECT_EQ(made.pixelWidth(), c.thumbWidth);
    EXPECT_EQ(made.pixelHeight(), c.thumbHeight);
  }
  // The rows were displayed a second time above, so a retry would have been queued by now. Waiting
  // lets it finish before the check that fake.jpg and huge.png still have no thumbnail.
  platform::WorkerPool::global().waitIdle();
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(FileManagerBoard::stillPath(c.name)), c.thumbWidth > 0) << c.name;
  // A newer picture shows itself and gets a new thumbnail.
  const auto wide = platform::Paths::documents() / "wide.jpg", wideThumb = FileManagerBoard::stillPath("wide.jpg");
  // The new picture has another shape, so its thumbnail can be told from the old one: 240 x 480
  // halves to 120 x 240, where the first was 320 x 240.
  write("wide.jpg", *DQImage::filled(240, 480, 0xcc3366ff).jpegData(0.9));
  // The time is set by hand because the test runs too fast to rely on the clock: both files could
  // otherwise carry nearly the same time.
  std::filesystem::last_write_time(wide, std::filesystem::last_write_time(wideThumb) + std::chrono::seconds(5));
  EXPECT_EQ(row(*board, 0)->imageView()->image().name, wide.string());
  platform::WorkerPool::global().waitIdle();
  platform::RunLoop::main().runPending();
  // The picture's time was moved ahead and may still be later than that of the new thumbnail,
  // which would count as out of date again. Setting it 5 seconds back lets the cached file be
  // shown.
  std::filesystem::last_write_time(wide, std::filesystem::last_write_time(wideThumb) - std::chrono::seconds(5));
  EXPECT_EQ(row(*board, 0)->imageView()->image().name, wideThumb.string());
  const auto remade = DQImage::imageWithContentsOfFile(wideThumb);
  EXPECT_EQ(remade.pixelWidth(), 120);
  EXPECT_EQ(remade.pixelHeight(), 240);
}

TEST_F(FileManagerTest, DeletingRemovesFileAndRowEvenWhenTheFileIsGone) {
  write("a.pdf");
  // Only a.pdf exists on disk; a missing file does not keep a name off the list.
  auto board = open({"a.pdf", "gone.pdf", "b.txt"});
  board->didRightBarButtonTouched();
  EXPECT_TRUE(board->Editting());
  auto& t = *board->tableView();
  // Row 1 is gone.pdf: there is no file to remove, yet the row goes and editing ends as after any
  // other delete.
  board->tableViewCommitEditingStyleForRowAtIndexPath(t, ui::TableViewCellEditingStyle::Delete, {0, 1});
  EXPECT_EQ(board->ShareArray(), (std::vector<std::string>{"a.pdf", "b.txt"}));
  EXPECT_FALSE(board->Editting());
  // Editing is already off here, and the delete still works. Row 0 is a.pdf, whose file must
  // vanish along with its row.
  board->tableViewCommitEditingStyleForRowAtIndexPath(t, ui::TableViewCellEditingStyle::Delete, {0, 0});
  EXPECT_FALSE(std::filesystem::exists(platform::Paths::documents() / "a.pdf"));
  EXPECT_EQ(board->ShareArray(), (std::vector<std::string>{"b.txt"}));
}

TEST_F(FileManagerTest, MenuViewSendAndBrowsing) {
  write("r.pdf");
  auto sender = std::make_shared<Sender>();
  auto board = open({"r.pdf"});
  board->setSendFileDelegate(sender);
  tapRow(*board, 0);
  auto alert = GRAlertView::current();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->style(), 4);
  // Cancel, View, Send and Email; a pdf has no Local Save.
  EXPECT_EQ(alert->buttonTitles().size(), 4u);
  // Button indexes start with Cancel at 0, so 1 is View and, in the next menu, 2 is Send.
  alert->pressButton(1);
  EXPECT_EQ(opened, (std::vector<std::string>{"r.pdf"}));
  tapRow(*board, 0);
  GRAlertView::current()->pressButton(2);
  driver.settle();
  EXPECT_EQ(sender->chosen, (std::vector<std::string>{"r.pdf"}));
  // Sending closes the board; settle() above lets that transition end before the top page is read.
  EXPECT_NE(nav->topViewController(), board);
  // Browsing mode opens the viewer at once, with its option.
  auto browsing = open({"r.pdf"}, true);
  tapRow(*browsing, 0);
  // No menu comes between: the tap itself reaches the opener, and the second entry carries the
  // option.
  EXPECT_EQ(opened, (std::vector<std::string>{"r.pdf", "r.pdf noMenu"}));
}

// A board whose opener takes no file leaves Send out; the buttons after it move up one place
// and still do what their titles say.
TEST_F(FileManagerTest, WithoutSendTheMenuAnswersByTheButtonsShown) {
  write("clip.mov", "movie bytes");
  auto sender = std::make_shared<Sender>();
  auto board = open({"clip.mov"});
  board->setSendFileDelegate(sender);
  // Takes Send out of the menu even though a delegate is set, so a missing delegate cannot be the
  // reason for its absence.
  board->setOffersSend(false);
  tapRow(*board, 0);
  auto alert = GRAlertView::current();
  ASSERT_TRUE(alert);
  std::vector<std::string> expected;
  // The titles are compared in the current language, as the alert shows them, with Cancel first.
  for (const char* key : {"Cancel", "View", "Email", "Local Save"}) expected.push_back(ui::localizedText(key));
  EXPECT_EQ(alert->buttonTitles(), expected);
  alert->pressButton(1);
  EXPECT_EQ(opened, (std::vector<std::string>{"clip.mov"}));
  // Index 2 is now Email: the device cannot send mail, so its notice shows.
  tapRow(*board, 0);
  GRAlertView::current()->pressButton(2);
  ASSERT_TRUE(GRAlertView::current());
  EXPECT_EQ(GRAlertView::current()->message(), ui::localizedText("EmailSetup"));
  GRAlertView::current()->pressButton(0);
  // Index 3 is Local Save: the video goes unchanged into the photo library.
  const auto library = home / "library";
  ::setenv("ZUNA_PHOTO_LIBRARY", library.c_str(), 1);
  tapRow(*board, 0);
  GRAlertView::current()->pressButton(3);
  // The save must be over before the variable is unset and the file read; a job still running
  // could miss the folder or leave half a file.
  platform::WorkerPool::global().waitIdle();
  ::unsetenv("ZUNA_PHOTO_LIBRARY");
  std::ifstream saved(library / "clip.mov", std::ios::binary);
  // The bytes are no real movie, so finding them again shows that the file was copied and not
  // converted.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "movie bytes");
  // Nothing was sent and the board is still open.
  EXPECT_TRUE(sender->chosen.empty());
  driver.settle();
  EXPECT_EQ(nav->topViewController(), board);
}

TEST_F(FileManagerTest, EmailWritesAMailWithTheAttachmentIntoTheOutbox) {
  write("report.final.pdf", "%PDF-1.4 test");
  auto board = open({"report.final.pdf"});
  // No outbox: the device cannot send mail.
  tapRow(*board, 0);
  // In the menu of a pdf 3 is Email, after Cancel, View and Send.
  GRAlertView::current()->pressButton(3);
  ASSERT_TRUE(GRAlertView::current());
  EXPECT_EQ(GRAlertView::current()->message(), ui::localizedText("EmailSetup"));
  EXPECT_FALSE(board->mailComposer());
  GRAlertView::current()->pressButton(0);
  const auto outbox = home / "outbox";
  // The outbox is set only now, with the same board open, so the board has to ask again at each
  // tap whether mail can be sent.
  useHosts("127.0.0.1:1", "127.0.0.1:1", "mail.outbox = " + outbox.string() + "\n");
  tapRow(*board, 0);
  GRAlertView::current()->pressButton(3);
  driver.settle();
  auto composer = board->mailComposer();
  ASSERT_TRUE(composer);
  // The name and type follow the first-dot rule, so report.final.pdf goes out as "report" without
  // the pdf type.
  EXPECT_EQ(composer->attachmentName(), "report");
  EXPECT_EQ(composer->attachmentType(), "application/octet-stream");
  EXPECT_EQ(composer->subject(), ui::localizedText("InvitationTitle"));
  ASSERT_TRUE(driver.tap("mail.send"));
  driver.settle();
  // The board lets go of its composer once it ends, so a null pointer here means the end was
  // reported back.
  EXPECT_FALSE(board->mailComposer());
  std::vector<std::filesystem::path> mails;
  for (const auto& e : std::filesystem::directory_iterator(outbox)) mails.push_back(e.path());
  // Exactly one entry also shows that no temporary file was left beside the mail.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].extension(), ".eml");
  std::ifstream in(mails[0]);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Content-Type: application/octet-stream; name=\"report\""), std::string::npos) << text;
  // 13 bytes become 20 Base64 characters, few enough to stay on one line, so a plain search finds
  // them unbroken.
  EXPECT_NE(text.find("JVBERi0xLjQgdGVzdA=="), std::string::npos) << text;  // "%PDF-1.4 test" in Base64
}

TEST_F(FileManagerTest, ARelativeOutboxIsUnderTheProgramsHome) {
  write("a.png", "picture bytes");
  const auto absolute = home / "elsewhere";
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {"Outbox/mail", platform::Paths::root() / "Outbox" / "mail"},
      {absolute.string(), absolute},
  };
  // The relative setting must land under the program's root and the absolute one must be used as
  // it is. The test creates neither folder, so Send has to.
  for (const auto& [setting, folder] : cases) {
    SCOPED_TRACE(setting);
    useHosts("127.0.0.1:1", "127.0.0.1:1", "mail.outbox = " + setting + "\n");
    EXPECT_EQ(MailComposer::outboxFolder(), folder);
    // The composer is used on its own and never presented, so send() must manage without a page on
    // screen or a finished callback.
    MailComposer composer;
    composer.addAttachment(platform::Paths::documents() / "a.png", "image/png", "a");
    composer.send();
    EXPECT_EQ(composer.written().parent_path(), folder);
    EXPECT_TRUE(std::filesystem::is_regular_file(composer.written()));
  }
}

// Screen sharing comes before an open call screen when both hold, as the second case shows. On a
// tablet the pop notice posts nothing and leaves the board open, while a cancel during a call
// still posts fileBtnAction.
TEST_F(FileManagerTest, CancelAndCloseTellTheShareWindowsOnAPhoneOnly) {
  // pop chooses how the board is closed: true posts popFileNotification, false presses the left
  // bar button.
  struct Case {
    bool tablet, screenShare, callScreen, pop;
    std::vector<std::string> posted;
  };
  const Case cases[] = {
      {false, true, false, false, {"webrtcSreenShare"}},
      {false, true, true, false, {"webrtcSreenShare"}},
      {false, false, true, false, {"fileBtnAction"}},
      {false, false, false, false, {}},
      {false, true, false, true, {"webrtcSreenPopFileDismiss"}},
      {false, false, true, true, {"fileBtnDismiss"}},
      {true, true, false, true, {}},
      {true, false, true, true, {}},
      {true, false, true, false, {"fileBtnAction"}},
  };
  auto& center = platform::NotificationCenter::defaultCenter();
  std::vector<std::string> posted;
  // Declared after posted, which the observers write to by reference, so they are destroyed before
  // it.
  std::vector<platform::ScopedObserver> observers;
  for (const char* n : {"webrtcSreenShare", "fileBtnAction", "webrtcSreenPopFileDismiss", "fileBtnDismiss"})
    observers.emplace_back(center, center.addObserver(n, [&posted](const platform::Notification& x) { posted.push_back(x.name); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tablet ? "tablet" : "phone") + (c.screenShare ? " sharing" : "") +
                 (c.callScreen ? " call" : "") + (c.pop ? " pop" : " cancel"));
    platform::Device::setState(c.tablet ? platform::Device::tablet() : platform::Device::phone());
    Preference::writeBoolWithVal("webrtcSreenShare", c.screenShare);
    // The local pointer keeps the call screen alive for the whole case, however setCallingBoard()
    // holds it.
    auto call = c.callScreen ? std::make_shared<DQCallingBoard>() : nullptr;
    DQCallingBoard::setCallingBoard(call);
    auto board = open({});
    // Cleared after the board has opened, so that only what closing it posts is counted.
    posted.clear();
    if (c.pop) center.post("popFileNotification");
    else board->didLeftBarButtonTouched();
    driver.settle();
    EXPECT_EQ(posted, c.posted);
    // The board may stay on top in one combination alone: a tablet that gets the pop notice.
    EXPECT_EQ(nav->topViewController() == board, c.tablet && c.pop);
    // Takes away a board that stayed open; it would otherwise hear the next case's notice as well.
    nav->popToRootViewController(false);
    driver.settle();
    DQCallingBoard::setCallingBoard(nullptr);
  }
}

}  // namespace
