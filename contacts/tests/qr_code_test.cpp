// Add-friend QR codes: the payload's coding, the drawn modules against qrencode's, reading codes
// from pictures (ours by zbarimg, qrencode's by us), bad pictures, and the scanner's dispatch.
#include <vips/vips.h>

#include <cstdio>
#include <fstream>

#include "contacts/qr_code.h"
#include "contacts/qr_pages.h"
#include "platform/device.h"
#include "service/tests/page_test_support.h"
#include "service/tests/receive_test_support.h"
#include "ui/driver.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace {

namespace fs = std::filesystem;

// Runs |command|; its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& command) {
  // popen runs the command through the shell and gives its standard output; errors go where the
  // test's own do.
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  // Reads to the end before pclose, so the command can write all its output. Appending by length
  // keeps zero bytes.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // A non-zero status covers an exit code as well as a signal, and whatever was read is then
  // thrown away.
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

// A test peer that must be there: the test fails loudly without it.
void requireTool(const char* name) {
  // ASSERT_TRUE leaves this helper only. The test is marked as failed but goes on with its next
  // line.
  ASSERT_TRUE(run(std::string("command -v ") + name + " >/dev/null")) << name << " is not installed (Debian "
                                                                        << (std::string(name) == "zbarimg" ? "zbar-tools" : name) << ")";
}

// Quotes |s| for the shell.
std::string quoted(const std::string& s) {
  std::string out = "'";
  // Inside single quotes the shell gives no character a meaning except the quote itself. So a
  // quote closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A PNG's pixels as grey bytes (libvips, as a reader apart from our writer).
qrcode::GreyPicture loadGrey(const fs::path& path) {
  qrcode::GreyPicture p;
  VipsImage* in = vips_image_new_from_file(path.c_str(), nullptr);
  if (!in) return p;
  VipsImage* grey = nullptr;
  vips_colourspace(in, &grey, VIPS_INTERPRETATION_B_W, nullptr);
  // The result holds its own reference to what it needs, so the input can be released at once. The
  // same goes for the two images below.
  g_object_unref(in);
  if (!grey) return p;
  VipsImage* one = nullptr;
  // Keeps the first band and so drops an alpha channel: each pixel is then one value, and the
  // index into the pixels is y × width + x.
  vips_extract_band(grey, &one, 0, nullptr);
  g_object_unref(grey);
  if (!one) return p;
  size_t size = 0;
  void* mem = vips_image_write_to_memory(one, &size);
  p.width = vips_image_get_width(one);
  p.height = vips_image_get_height(one);
  g_object_unref(one);
  p.pixels.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
  // libvips allocated this memory and hands it over; it is released with g_free after the bytes
  // have been copied.
  g_free(mem);
  return p;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zuna-qr-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable string, and the path is taken
    // from it after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // With an error code remove_all does not throw, so a failed clean-up does not fail the test.
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

TEST(QRPayload, Base64MatchesTheStandardVectorsAndTheTolerantReaderSkipsNoise) {
  // The last vector reaches the end of the alphabet: ff fe fd splits into the six-bit values 63,
  // 63, 59 and 61, which are "/", "/", "7" and "9".
  struct Enc { const char* in; const char* out; } enc[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& c : enc) EXPECT_EQ(qrcode::base64Encode(c.in), c.out) << c.in;
  // Line breaks and spaces between characters are skipped, and no text at all reads as empty. In
  // "Zm9vY" the last character carries six bits, which is less than a byte.
  struct Dec { std::optional<std::string> in; const char* out; } dec[] = {
      {"Zm9vYmFy", "foobar"}, {"Zm9v\nYmFy", "foobar"}, {"Zm 9v Ym Fy", "foobar"}, {"Zg==", "f"},
      {"Zm8=", "fo"},         {"Zm9vY", "foo"},         // an incomplete last group without "=" is dropped
      {"Zg=Zm9v", "f"},       // the first "=" ends the text
      {"!!!", ""},            {std::nullopt, ""},
  };
  for (const auto& c : dec) EXPECT_EQ(QRCodeViewController::base64DataFromString(c.in), c.out) << c.in.value_or("(nil)");
}

TEST(QRPayload, TheTextIsScrambledWithOneByteAndComesBackWhole) {
  // "A" is 0x41; 0x41 ^ 0x5a = 0x1b, whose Base64 is "Gw==".
  EXPECT_EQ(QRCodeViewController::encodeIDXEncode("A", true), std::optional<std::string>("Gw=="));
  // Commas, a plus sign, Chinese text, an emoji and the empty text all have to come back
  // unchanged.
  for (const std::string& text : std::vector<std::string>{"AddZunaFriend,ann,1234,Ann", "AddZunaFriend,+8613800000001,99,a,b,c",
                                 "AddZunaFriend,张三,5,😀 Zoë", std::string(300, 'x'), std::string()}) {
    const auto payload = QRCodeViewController::encodeIDXEncode(text, true);
    ASSERT_TRUE(payload);
    // The 300 letters become 400 characters of Base64, so an encoder that wraps long lines would
    // show itself here.
    EXPECT_EQ(payload->find('\n'), std::string::npos);
    EXPECT_EQ(QRCodeViewController::encodeIDXEncode(*payload, false), std::optional<std::string>(text));
  }
  // 0xff scrambles to 0xa5 ("pQ=="): not UTF-8 once unscrambled.
  EXPECT_EQ(QRCodeViewController::encodeIDXEncode("pQ==", false), std::nullopt);
  // A payload over 4 KB is no add-friend code.
  const auto big = QRCodeViewController::encodeIDXEncode(std::string(3100, 'a'), true);
  // 3,100 letters need 1,034 groups of three, and 1,034 × 4 = 4,136 characters, which is over
  // 4,096.
  ASSERT_GT(big->size(), qrcode::kMaxPayloadBytes);
  EXPECT_EQ(QRCodeViewController::encodeIDXEncode(*big, false), std::nullopt);
}

TEST(QRPayload, FourThousandAndNinetySixCharactersAreThePayloadLimit) {
  // "a" is 0x61; 0x61 ^ 0x5a = 0x3b, and three of them are Base64 "Ozs7": 1,024 groups make a
  // payload of 4,096 characters for 3,072 letters.
  std::string full;
  for (int i = 0; i < 1024; ++i) full += "Ozs7";
  struct Case {
    const char* what;
    std::string payload;
    std::optional<std::string> text;
  } cases[] = {
      {"4,096 characters", full, std::string(3072, 'a')},
      {"4,095: the last group cut short is dropped", full.substr(0, 4095), std::string(3069, 'a')},
      {"4,097 with one line break the reader would skip", full + "\n", std::nullopt},
      {"4,097 with a fill character", full + "=", std::nullopt},
      // 1,023 groups, a line break, then two characters before the fill give one more byte.
      {"4,096 with a line break and a fill", full.substr(0, 4092) + "\nOz=", std::string(3070, 'a')},
  };
  // The limit counts the characters as they arrive, before the reader skips any. The last case has
  // 4,092 + 1 + 3 = 4,096 and is read: 1,023 groups give 3,069 letters and "Oz" gives one more.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QRCodeViewController::encodeIDXEncode(c.payload, false), c.text);
  }
}

TEST(QRPayload, OnlyThethirdFieldIsTheUserIndexAndOnlyInRange) {
  // An index counts from 1 to 4,999,999. The whole field has to be a number, so "12x" gives
  // nothing, and digits too many for 32 bits give nothing instead of a wrapped value.
  struct Case { const char* text; std::optional<int32_t> idx; } cases[] = {
      {"AddZunaFriend,ann,1234,Ann", 1234},
      {"AddZunaFriend,ann,1234,A,n,n", 1234},      // commas in the nickname do not matter
      {"AddZunaFriend,a,nn,1234,Ann", std::nullopt},  // one in the account name shifts the index
      {"AddZunaFriend,ann", std::nullopt},          // two fields
      {"Other,ann,77,x", 77},                       // the marker is not compared
      {"AddZunaFriend,a,0,n", std::nullopt},
      {"AddZunaFriend,a,1,n", 1},
      {"AddZunaFriend,a,4999999,n", 4999999},
      {"AddZunaFriend,a,5000000,n", std::nullopt},
      {"AddZunaFriend,a,-5,n", std::nullopt},
      {"AddZunaFriend,a,12x,n", std::nullopt},
      {"AddZunaFriend,a,99999999999999999999,n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ScanViewController::friendIndexOf(c.text), c.idx) << c.text;
}

TEST(QRPayload, OnlyHttpAndHttpsLinksWithAHostAreOpened) {
  struct Case { std::string link; std::optional<std::string> host; } cases[] = {
      {"https://example.org/welcome.html", "example.org"},
      {"http://127.0.0.1:8080/onair/welcome.html", "127.0.0.1"},
      {"https://user:pw@shop.example/x?y#z", "shop.example"},
      {"http://[::1]:80/", "[::1]"},
      {"https://", std::nullopt},
      {"httpx://example.org", std::nullopt},
      {"http:example.org", std::nullopt},
      {"http://exa mple.org", std::nullopt},
      {"https://example.org/" + std::string(2028, 'a'), "example.org"},  // 2,048 characters
      {"https://example.org/" + std::string(2029, 'a'), std::nullopt},
  };
  // The message shows the first 40 characters, as two of the links are over 2,000 long.
  for (const auto& c : cases) EXPECT_EQ(ScanViewController::hostOfLink(c.link), c.host) << c.link.substr(0, 40);
}

TEST_F(TempDir, TheDrawnModulesAreQrencodesModules) {
  requireTool("qrencode");
  // Four characters, and 112: the second text has 23 + 60 = 83 bytes, which make 28 groups of
  // Base64. The two therefore need QR symbols of different sizes.
  const std::vector<std::string> payloads = {
      "Gw==", *QRCodeViewController::encodeIDXEncode("AddZunaFriend,ann,1234," + std::string(60, 'N'), true)};
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    auto modules = qrcode::encode(payload);
    ASSERT_TRUE(modules);
    const fs::path ours = dir / ("ours" + std::to_string(payload.size()) + ".png"),
                   theirs = dir / ("theirs" + std::to_string(payload.size()) + ".png");
    ASSERT_EQ(qrcode::writePng(qrcode::render(*modules, 8, 3), ours), "");
    // Level L, byte mode, 8 pixels to a module and a margin of 3 match what render is given above.
    // Another level or mode would give different modules for the same text.
    ASSERT_TRUE(run("qrencode -l L -8 -s 8 -m 3 -o " + quoted(theirs.string()) + " " + quoted(payload)));
    const auto a = loadGrey(ours), b = loadGrey(theirs);
    // Three modules of margin on either side add 6: a symbol of 21 modules is (21 + 6) × 8 = 216
    // pixels wide.
    ASSERT_EQ(a.width, (modules->side + 6) * 8);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    size_t differing = 0;
    // Compares dark with light and not the exact grey. The sizes were found equal above, so one
    // index means the same place in both pictures.
    for (size_t i = 0; i < a.pixels.size(); ++i) differing += (a.pixels[i] < 128) != (b.pixels[i] < 128);
    EXPECT_EQ(differing, 0u);
  }
  // There is no code for an empty text, so callers must not dereference the result for one.
  EXPECT_FALSE(qrcode::encode(""));
}

TEST_F(TempDir, ZbarimgReadsOurCodesAndWeReadQrencodes) {
  requireTool("qrencode");
  requireTool("zbarimg");
  const std::string payload = *QRCodeViewController::encodeIDXEncode("AddZunaFriend,ann,1234,Ann, the 2nd", true);
  const fs::path ours = dir / "ours.png";
  ASSERT_EQ(qrcode::writePng(qrcode::render(*qrcode::encode(payload), 8, 3), ours), "");
  // With --raw zbarimg prints the text alone, without the kind of code before it, and ends it with
  // the line break expected below.
  auto read = run("zbarimg --raw -q " + quoted(ours.string()));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, payload + "\n");
  // Theirs, small and large: a long side over 1920 is shrunk before reading.
  for (int scale : {3, 40}) {
    const fs::path theirs = dir / ("theirs" + std::to_string(scale) + ".png");
    // No level, mode or margin is given, so the reader also has to cope with qrencode's defaults.
    ASSERT_TRUE(run("qrencode -s " + std::to_string(scale) + " -o " + quoted(theirs.string()) + " " + quoted(payload)));
    auto r = qrcode::readPicture(theirs);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.text, std::optional<std::string>(payload)) << scale;
  }
}

TEST_F(TempDir, BadPicturesGiveAClearResult) {
  const std::string payload = "Gw==";
  const fs::path good = dir / "good.png";
  ASSERT_EQ(qrcode::writePng(qrcode::render(*qrcode::encode(payload), 8, 3), good), "");
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto write = [&](const char* name, const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned.
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  };
  std::string corrupt = bytes;
  // The first 40 bytes stay as they are. They cover the PNG signature of 8 bytes and the header
  // chunk of 25, so the file still begins like a PNG and breaks further in.
  for (size_t i = 40; i < corrupt.size(); i += 7) corrupt[i] = char(corrupt[i] ^ 0x55);
  const fs::path cases[] = {
      write("truncated.png", bytes.substr(0, bytes.size() / 2)),
      write("corrupt.png", corrupt),
      write("text.png", "not a picture at all"),
      write("empty.png", ""),
      dir / "missing.png",
  };
  // Half a file, damaged bytes, plain text, no bytes and no file all end in the same message.
  for (const auto& p : cases) {
    auto r = qrcode::readPicture(p);
    EXPECT_EQ(r.error, qrcode::kUnreadablePicture) << p;
    EXPECT_FALSE(r.text) << p;
  }
  // 40 megapixels at most: 8000 × 5000 is read (it holds no code), 8000 × 5001 is refused before
  // it is decoded, as is a strip of 8,000,001 × 5.
  struct Size {
    int width, height;
    const char* file;
    std::string error;
  } sizes[] = {
      {8000, 5000, "huge.jpg", ""},
      {8000, 5001, "huge.jpg", qrcode::kUnreadablePicture},
      {8000001, 5, "strip.png", qrcode::kUnreadablePicture},
  };
  // The products lie close around the limit: 8000 × 5000 is 40,000,000, 8000 × 5001 is 40,008,000,
  // and 8,000,001 × 5 is 40,000,005. The strip shows that the area counts and not just the height.
  for (const auto& z : sizes) {
    SCOPED_TRACE(std::to_string(z.width) + " x " + std::to_string(z.height));
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, z.width, z.height, nullptr), 0);
    const fs::path huge = dir / z.file;
    // The strip has to be a PNG, since a JPEG side ends at 65,535 pixels.
    ASSERT_EQ(fs::path(z.file).extension() == ".jpg" ? vips_jpegsave(black, huge.c_str(), "Q", 5, nullptr)
                                                      : vips_pngsave(black, huge.c_str(), "compression", 1, nullptr),
              0);
    g_object_unref(black);
    const auto r = qrcode::readPicture(huge);
    EXPECT_EQ(r.error, z.error);
    EXPECT_FALSE(r.text);
  }
  // A readable picture without a code: no text and no error; the good one reads.
  VipsImage* plain = nullptr;
  ASSERT_EQ(vips_black(&plain, 300, 200, nullptr), 0);
  const fs::path blank = dir / "blank.png";
  ASSERT_EQ(vips_pngsave(plain, blank.c_str(), nullptr), 0);
  g_object_unref(plain);
  auto none = qrcode::readPicture(blank);
  EXPECT_EQ(none.error, "");
  EXPECT_FALSE(none.text);
  // Read last, so it also shows that the refused pictures before it do not disturb a later read.
  EXPECT_EQ(qrcode::readPicture(good).text, std::optional<std::string>(payload));
}

class ScannerTest : public page_test::PageTest<receive_test::ReceiveTest> {
 protected:
  ScannerTest() : PageTest(ui::Rect(0, 0, 320, 568), true) {}
  void SetUp() override {
    PageTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "zuna-scan-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The pages go before the directory that holds the pictures they read.
    PageTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::shared_ptr<ScanViewController> openScanner() {
    // The camera access has to be set before this call, as the scanner acts on it when it opens.
    auto scanner = std::make_shared<ScanViewController>();
    nav->pushViewController(scanner, false);
    driver.settle();
    return scanner;
  }
  fs::path codePicture(const std::string& text) {
    // A new name each time, so a picture is not overwritten by the next one.
    const fs::path p = dir / ("code" + std::to_string(++pictures) + ".png");
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. The text must not be empty, since encode then gives nothing to dereference.
    EXPECT_EQ(qrcode::writePng(qrcode::render(*qrcode::encode(text), 8, 3), p), "");
    return p;
  }
  void waitForReads(ScanViewController& s) {
    // Pictures are read away from the caller, so the main loop runs until no read is open.
    // Settling then lets pages and alerts appear or close.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return s.readsInFlight() == 0; }));
    driver.settle();
  }

  fs::path dir;
  int pictures = 0;
};

TEST_F(ScannerTest, ADeniedCameraShowsTheAlertAndIKnowClosesTheScanner) {
  ScanViewController::setCameraAccess(ScanViewController::Access::Denied);
  auto scanner = openScanner();
  ASSERT_TRUE(driver.visibleAlert());
  EXPECT_EQ(driver.visibleAlert()->title(), "Do not have authorized the use of the camera");
  EXPECT_FALSE(scanner->capturing());
  ASSERT_TRUE(driver.chooseAlertAction("I know"));
  driver.settle();
  EXPECT_EQ(nav->topViewController(), root);
}

TEST_F(ScannerTest, TheFirstUseAsksAndTheAnswerIsKept) {
  // No access is set first, so the scanner has to ask.
  auto scanner = openScanner();
  ASSERT_TRUE(driver.visibleAlert());
  ASSERT_TRUE(driver.chooseAlertAction("OK"));
  EXPECT_EQ(ScanViewController::cameraAccess(), ScanViewController::Access::Authorized);
  EXPECT_TRUE(scanner->capturing());
}

TEST_F(ScannerTest, AnAddFriendCodeClosesTheScannerAndLooksTheUserUp) {
  ScanViewController::setCameraAccess(ScanViewController::Access::Authorized);
  // One text is looked up. The others lack the index, lie above 4,999,999, or carry my own index.
  struct Case { std::string text; bool lookedUp; } cases[] = {
      {"AddZunaFriend,ann,4321,Ann, Jr", true},
      {"AddZunaFriend,ann", false},
      {"AddZunaFriend,ann,7000000,x", false},
      {"AddZunaFriend,me," + std::to_string(kMe) + ",Me", false},  // my own code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Emptied for each case, or the lookup of the first would still be found in the cases that
    // expect none.
    logText.clear();
    auto scanner = openScanner();
    ASSERT_TRUE(scanner->capturing());
    // The text is scrambled as in a real code. An empty answer means the picture was taken for
    // reading.
    EXPECT_EQ(scanner->cameraSees(codePicture(*QRCodeViewController::encodeIDXEncode(c.text, true))), "");
    waitForReads(*scanner);
    EXPECT_EQ(nav->topViewController(), root);  // closed at once
    // One comparison serves both ways: the lookup has to be in the log for the first case and
    // missing for the rest.
    EXPECT_EQ(logged("querystranger 4321"), c.lookedUp);
    EXPECT_FALSE(logged(c.text));  // no payload in the log
  }
}

TEST_F(ScannerTest, AWebLinkAsksBeforeOpeningAndCapitalsAreNoLink) {
  ScanViewController::setCameraAccess(ScanViewController::Access::Authorized);
  auto scanner = openScanner();
  scanner->cameraSees(codePicture("https://example.org/welcome.html"));
  waitForReads(*scanner);
  // The camera stops while the question is open, so a second code cannot arrive behind the alert.
  EXPECT_FALSE(scanner->capturing());
  ASSERT_TRUE(driver.visibleAlert());
  EXPECT_EQ(driver.visibleAlert()->title(), "Open example.org?");
  ASSERT_TRUE(driver.chooseAlertAction("Open"));
  driver.settle();
  auto web = std::dynamic_pointer_cast<ScanWebViewController>(nav->topViewController());
  ASSERT_TRUE(web);
  EXPECT_EQ(web->requestString(), "https://example.org/welcome.html");
  // The same address in capitals is read as an add-friend code: it closes the scanner.
  nav->popToRootViewController(false);
  scanner = openScanner();
  scanner->cameraSees(codePicture("HTTPS://EXAMPLE.ORG/"));
  waitForReads(*scanner);
  EXPECT_FALSE(driver.visibleAlert());
  EXPECT_EQ(nav->topViewController(), root);
  // A picture that is none: the camera keeps looking and says so.
  scanner = openScanner();
  std::ofstream(dir / "junk.png") << "junk";
  scanner->cameraSees(dir / "junk.png");
  waitForReads(*scanner);
  // Unlike a code that was read, a bad picture does not stop the camera or close the page.
  EXPECT_TRUE(scanner->capturing());
  EXPECT_EQ(scanner->statusLabel().text(), qrcode::kUnreadablePicture);
}

TEST_F(ScannerTest, TheScanLineRunsDownTheSquareAndStartsAgain) {
  ScanViewController::setCameraAccess(ScanViewController::Access::Authorized);
  auto scanner = openScanner();
  ScanView* overlay = scanner->overlay();
  ASSERT_TRUE(overlay);
  // A square of 200 in the middle of a 320 by 568 page: (320 − 200) / 2 = 60 and (568 − 200) / 2 =
  // 184.
  EXPECT_EQ(overlay->clearRect(), ui::Rect(60, 184, 200, 200));
  overlay->layoutIfNeeded();
  ASSERT_TRUE(overlay->qrLine());
  EXPECT_EQ(overlay->qrLine()->frame().minY(), 184);
  std::vector<double> ys;
  for (int i = 0; i < 200; ++i) {
    // The line moves one point in 10 ms, so ys[i] is 184 + i up to ys[197] = 381. It starts again
    // there, 3 points above the lower edge at 384.
    platform::RunLoop::main().advance(std::chrono::milliseconds(10));
    ys.push_back(overlay->qrLine()->frame().minY());
  }
  // 184, 185, …, 381, then 185 again.
  EXPECT_EQ(ys.front(), 184);
  EXPECT_EQ(ys[197], 381);
  EXPECT_EQ(ys[198], 185);
  EXPECT_EQ(ys[199], 186);
  overlay->stop();
  EXPECT_FALSE(overlay->qrLine());
  // A layout made the line in the first place, so another one is forced here to show that it stays
  // away after stop().
  overlay->setNeedsLayout();
  overlay->layoutIfNeeded();
  EXPECT_FALSE(overlay->qrLine());
}

TEST_F(ScannerTest, OnATabletTheSquareIsThreeHundredInTheMiddleOfTheScreen) {
  // Device and screen size are global. A destructor puts them back even when an ASSERT leaves the
  // test early.
  struct Restore {
    ~Restore() {
      platform::Device::setState(platform::Device::phone());
      ui::Screen::main().setBounds(ui::Rect(0, 0, 320, 568));
    }
  } restore;
  platform::Device::setState(platform::Device::tablet());
  ui::Screen::main().setBounds(ui::Rect(0, 0, 768, 1024));
  ScanViewController::setCameraAccess(ScanViewController::Access::Authorized);
  auto scanner = openScanner();
  ScanView* overlay = scanner->overlay();
  ASSERT_TRUE(overlay);
  // The same sum with 300 on a screen of 768 by 1024: (768 − 300) / 2 = 234 and (1024 − 300) / 2 =
  // 362.
  EXPECT_EQ(overlay->clearRect(), ui::Rect(234, 362, 300, 300));
  overlay->layoutIfNeeded();
  ASSERT_TRUE(overlay->qrLine());
  // The line is as wide as the square, 2 points high, and starts at its upper edge.
  EXPECT_EQ(overlay->qrLine()->frame(), ui::Rect(234, 362, 300, 2));
}

}  // namespace
