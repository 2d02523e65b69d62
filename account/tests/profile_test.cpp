// Profile completion: the name rule, the photo through picker and editor (size, cancel, no
// camera, a read-only inbox, the library folder), the Facebook flag, and the hand-over (at once
// on the phone page, 3 s later on the board).
#include <cstdlib>
#include <fstream>
#include <optional>

#include "account/profile_board.h"
#include "account/tests/account_test_support.h"
#include "account/xd_change_password_view_controller.h"
#include "account/xd_forget_password_view_controller.h"
#include "account/xd_profile_view_controller.h"
#include "account/xd_register_view_controller.h"
#include "ui/animation.h"
#include "ui/board.h"

namespace {

using namespace std::chrono_literals;

// Plain ASCII names need six units, while a name with a Chinese character or an emoji needs two,
// even when mixed with ASCII: "A张" passes with two. Length is counted in UTF-16 units, not in
// bytes or visible characters. An empty name falls under the minimum of six.
TEST(ProfileName, MinimumByCharactersInUtf16Units) {
  struct Case {
    const char* name;
    int minimum;
    bool accepted;
  };
  const Case cases[] = {
      {"Alice", 6, false},  {"Alicia", 6, true}, {"张三", 2, true},  {"A张", 2, true},
      {"", 6, false},       {"张", 2, false},     {"😀", 2, true},    // one emoji is two UTF-16 units
      {"Bob 张", 2, true},
  };
  for (const auto& c : cases) {
    // The minimum and the verdict are checked separately, so a failure shows whether the wrong
    // minimum was chosen or the length was miscounted.
    EXPECT_EQ(ProfileCompletion::minimumNameLength(c.name), c.minimum) << c.name;
    EXPECT_EQ(ProfileCompletion::nameLongEnough(c.name), c.accepted) << c.name;
  }
}

// Gives the picker a fixed library of one picture, so these tests do not depend on a folder of
// photos.
class ProfilePageTest : public AccountScreenTest {
 protected:
  void SetUp() override {
    AccountScreenTest::SetUp();
    // At 480 by 320 the picture exceeds the storage limit of 240 on both sides, so an unscaled
    // copy would be noticed.
    DQImagePicker::setLibrarySource([] {
      return std::vector<std::pair<std::string, DQImage>>{{"wide.png", DQImage::filled(480, 320, 0x3366CCFF)}};
    });
  }
  // Photo button → the alert's action → the picker's first picture → the editor's button.
  void pickPhoto(const std::string& editorButton) {
    // The steps settle in between because each control appears only after the one before it has
    // done its work: the alert, the picker, then the editor. A failed ASSERT leaves this helper
    // but not the calling test.
    tapAndFlip("photo");
    ASSERT_TRUE(driver.chooseAlertAction(ui::localizedText("PhotoGallery"))) << driver.lastError();
    driver.settle();
    // Section 0, row 0: the first picture in the library.
    ASSERT_TRUE(driver.selectRow("photoLibrary", {0, 0})) << driver.lastError() << driver.dump();
    driver.settle();
    ASSERT_TRUE(driver.tap(editorButton)) << driver.lastError();
    driver.settle();
  }
};

// Takes one page through a refused name and then an accepted one.
TEST_F(ProfilePageTest, NameRuleThenHandOverAtOnce) {
  auto page = std::make_shared<XDProfileViewController>();
  show(page);
  EXPECT_EQ(channelLogins, 1);
  // Showing the page creates the inbox, so a later save finds its folder.
  EXPECT_TRUE(std::filesystem::is_directory(home / "Library" / "inbox"));
  auto photo = page->photo();
  EXPECT_EQ(photo->currentBackgroundImage().name, "empty80R.png");
  EXPECT_EQ(photo->currentTitle(), ui::localizedText("AddPhoto"));

  // Five ASCII letters, one short of the minimum.
  driver.type("nickname", "Alice");
  tapAndFlip("done");
  EXPECT_EQ(alertMessage(), "The name needs at least 6 characters.");
  closeAlert("OK");
  // A refused name is neither stored nor handed over.
  EXPECT_FALSE(Preference::readString("myNickname"));
  EXPECT_EQ(launches, 0);

  driver.type("nickname", "a");  // "Alicea": six ASCII letters
  tapAndFlip("done");
  EXPECT_EQ(Preference::readString("myNickname"), "Alicea");
  // No time is passed here: the phone page launches with Done itself, unlike the board, which
  // waits three seconds.
  EXPECT_EQ(launches, 1);
  EXPECT_FALSE(Preference::readBool("ProfilePhotoUpdated"));  // Done without a photo leaves it
}

// Follows a picture from the library through the editor to the file, the flag and the button.
TEST_F(ProfilePageTest, EditedPhotoIsStoredWithin240) {
  auto page = std::make_shared<XDProfileViewController>();
  show(page);
  pickPhoto("editorUse");
  EXPECT_FALSE(nav->presentedViewController()) << driver.dump();  // editor and picker closed
  DQImage stored = DQImage::imageWithContentsOfFile(home / "Library" / "inbox" / "myPhoto.jpg");
  // Stops here if the photo cannot be loaded, so the size checks do not run on an empty image,
  // whose zero sides would pass them.
  ASSERT_TRUE(stored);
  EXPECT_LE(stored.pixelWidth(), 240);
  EXPECT_LE(stored.pixelHeight(), 240);
  EXPECT_TRUE(Preference::readBool("ProfilePhotoUpdated"));
  // The button shows the new photo at once and loses its title, without the page being opened
  // again.
  EXPECT_NE(page->photo()->currentBackgroundImage().name, "empty80R.png");
  EXPECT_EQ(page->photo()->currentTitle(), "");

  // A new page shows the stored photo without the title.
  auto again = std::make_shared<XDProfileViewController>();
  show(again);
  EXPECT_NE(again->photo()->currentBackgroundImage().name, "empty80R.png");
}

// The photo choice is an alert box of XDAlertView's builder: the two sources, then the fixed
// cancel title, every button in the default style.
TEST_F(ProfilePageTest, ThePhotoChoiceIsAnAlertBoxWithTheFixedCancelTitle) {
  auto page = std::make_shared<XDProfileViewController>();
  show(page);
  tapAndFlip("photo");
  auto alert = page->lastAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->preferredStyle(), ui::AlertControllerStyle::Alert);
  EXPECT_EQ(alert->alertTitle(), ui::localizedText("Zuna3S"));
  EXPECT_EQ(alert->message(), ui::localizedText("SourceOfPhoto"));
  std::vector<std::string> titles;
  for (const auto& action : alert->actions()) {
    titles.push_back(action->title());
    // Covers the cancel action as well, which has no style of its own.
    EXPECT_EQ(action->style(), ui::AlertActionStyle::Default) << action->title();
  }
  // Compared as a list, so the order of the buttons is fixed too, with the cancel last.
  EXPECT_EQ(titles, (std::vector<std::string>{ui::localizedText("PhotoGallery"), ui::localizedText("TakePic"),
                                              "\xE5\x8F\x96\xE6\xB6\x88"}));  // "取消"
  EXPECT_TRUE(nav->presentedViewController());
  // The cancel only closes it.
  ASSERT_TRUE(driver.chooseAlertAction("\xE5\x8F\x96\xE6\xB6\x88")) << driver.lastError();
  driver.settle();
  EXPECT_FALSE(nav->presentedViewController());
}

// The stored photo fades in from transparent over 1.5 s on the clock; the button takes taps all
// along.
TEST_F(ProfilePageTest, TheStoredPhotoFadesInOverOneAndAHalfSeconds) {
  auto page = std::make_shared<XDProfileViewController>();
  show(page);
  pickPhoto("editorUse");
  auto photo = page->photo();
  // The set value is 1 from the start, and only the presented value begins at 0. That split is why
  // the button can be found and tapped while it still looks transparent.
  EXPECT_EQ(photo->alpha(), 1);
  EXPECT_DOUBLE_EQ(photo->presentationAlpha(), 0);
  // Keeps just the fades, so other running animations do not disturb the comparison.
  auto fades = [] {
    std::vector<std::string> out;
    for (const auto& a : ui::Animations::running())
      if (a.kind == "fade") out.push_back(ui::Animations::describe(a));
    return out;
  };
  EXPECT_EQ(fades(), (std::vector<std::string>{"fade Button#photo 1.5 s"}));
  pass(std::chrono::milliseconds(600));
  // The fade is linear: 600 of 1500 ms gives 0.4.
  EXPECT_NEAR(photo->presentationAlpha(), 0.4, 1e-9);
  // Brings the clock to 1499 ms, where the fade must still be running; the last millisecond below
  // completes it and removes it from the running list.
  pass(std::chrono::milliseconds(899));
  EXPECT_LT(photo->presentationAlpha(), 1);
  EXPECT_TRUE(driver.find("photo"));
  pass(std::chrono::milliseconds(1));
  EXPECT_DOUBLE_EQ(photo->presentationAlpha(), 1);
  EXPECT_TRUE(fades().empty());
}

// After a Facebook sign-in the button shows the own photo that the sign-in stored.
TEST_F(ProfilePageTest, AfterAFacebookSignInThePhotoIsTheOwnStoredOne) {
  Preference::writeBoolWithVal("LoginWithFacebook", true);
  Preference::writeStringWithVal("myNickname", "Robert Fox");
  // Opened before there is a photo: the Facebook flag alone does not change the button's empty
  // picture.
  auto empty = std::make_shared<XDProfileViewController>();
  show(empty);
  EXPECT_EQ(empty->photo()->currentBackgroundImage().name, "empty80R.png");
  std::filesystem::create_directories(home / "Library" / "inbox");
  // Puts a photo where the sign-in would store it, already at the 240 limit.
  ASSERT_TRUE(DQImageUtil::saveInSizeToFile(DQImage::filled(240, 240, 0x336699FF), 240,
                                            home / "Library" / "inbox" / "myPhoto.jpg"));
  auto page = std::make_shared<XDProfileViewController>();
  show(page);
  // The image is identified by its name and size: the stored file, rounded and at 80 by 80.
  EXPECT_EQ(page->photo()->currentBackgroundImage(), ui::Image("Library/inbox/myPhoto.jpg (rounded)", {80, 80}));
  EXPECT_EQ(page->photo()->currentTitle(), "");
}

TEST_F(ProfilePageTest, CancelStoresNothingAndNoCameraShowsNotSupport) {
  auto page = std::make_shared<XDProfileViewController>();
  show(page);
  // Leaves at the last possible point, in the editor, after a picture has been chosen.
  pickPhoto("editorCancel");
  EXPECT_FALSE(nav->presentedViewController());
  EXPECT_FALSE(std::filesystem::exists(home / "Library" / "inbox" / "myPhoto.jpg"));
  EXPECT_FALSE(Preference::readBool("ProfilePhotoUpdated"));

  tapAndFlip("photo");
  ASSERT_TRUE(driver.chooseAlertAction(ui::localizedText("TakePic")));
  driver.settle();
  EXPECT_FALSE(nav->presentedViewController());  // no picker opened
  // The shared popup must be empty while the notice's text is on screen; both checks together show
  // that the notice is a separate one.
  auto popup = GRAlertView::current();
  ASSERT_FALSE(popup);  // the camera notice is a popup of its own, not the shared one
  EXPECT_NE(driver.dump().find(ui::localizedText("NotSupport")), std::string::npos) << driver.dump();

  // With a camera the picture it takes goes through the editor too.
  DQImagePicker::setCameraAvailable(true);
  // Both sides differ from the library picture's, and both exceed the storage limit.
  DQImagePicker::setCameraSource([] { return DQImage::filled(300, 500, 0xFF0000FF); });
  // A new page, because the first still shows the camera notice.
  auto fresh = std::make_shared<XDProfileViewController>();
  show(fresh);
  tapAndFlip("photo");
  ASSERT_TRUE(driver.chooseAlertAction(ui::localizedText("TakePic")));
  driver.settle();
  ASSERT_TRUE(driver.tap("takePicture")) << driver.dump();
  driver.settle();
  ASSERT_TRUE(driver.tap("editorUse"));
  driver.settle();
  EXPECT_TRUE(std::filesystem::exists(home / "Library" / "inbox" / "myPhoto.jpg"));
}

// Leaving the picker must work without any picture to choose.
TEST_F(ProfilePageTest, ThePickerItselfCanBeLeftFromAnEmptyLibraryAndFromTheCamera) {
  // Replaces the one-picture library that the fixture has set.
  DQImagePicker::setLibrarySource([] { return std::vector<std::pair<std::string, DQImage>>{}; });
  DQImagePicker::setCameraAvailable(true);
  auto page = std::make_shared<XDProfileViewController>();
  show(page);
  // Both sources are opened from one page, so the first cancel has to leave the photo button
  // usable for the second.
  for (const char* source : {"PhotoGallery", "TakePic"}) {
    SCOPED_TRACE(source);
    tapAndFlip("photo");
    ASSERT_TRUE(driver.chooseAlertAction(ui::localizedText(source))) << driver.lastError();
    driver.settle();
    ASSERT_TRUE(nav->presentedViewController());
    ASSERT_TRUE(driver.tap("pickerCancel")) << driver.lastError() << driver.dump();
    driver.settle();
    EXPECT_FALSE(nav->presentedViewController()) << driver.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(home / "Library" / "inbox" / "myPhoto.jpg"));
}

// Saves one photo normally, makes the inbox unwritable, then tries another. The failed save must
// give a message and leave both the old file and the flag alone.
TEST_F(ProfilePageTest, UnwritableInboxKeepsTheOldPhotoAndSaysSo) {
  auto page = std::make_shared<XDProfileViewController>();
  show(page);
  pickPhoto("editorUse");
  const auto file = home / "Library" / "inbox" / "myPhoto.jpg";
  // The size stands for the old file's content in the comparison at the end.
  const auto before = std::filesystem::file_size(file);
  // The first save set the flag; cleared here, it would show if the failed save wrongly set it
  // again.
  Preference::writeBoolWithVal("ProfilePhotoUpdated", false);
  // Read and execute without write: files in the folder can still be found and read, but none can
  // be created, renamed or removed there.
  std::filesystem::permissions(home / "Library" / "inbox", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() == 0) {
    // root writes anyway: replace the inbox by a file so nothing can be written below it.
    std::filesystem::permissions(home / "Library" / "inbox", std::filesystem::perms::owner_all);
    // Moves the folder aside with the old photo in it, so that it can be put back unchanged.
    std::filesystem::rename(home / "Library" / "inbox", home / "Library" / "inbox-saved");
    std::ofstream(home / "Library" / "inbox") << "not a folder";
  }
  // A different picture, so that a file wrongly replaced would be likely to change in size.
  DQImagePicker::setLibrarySource([] {
    return std::vector<std::pair<std::string, DQImage>>{{"other.png", DQImage::filled(200, 100, 0x00FF00FF)}};
  });
  pickPhoto("editorUse");
  EXPECT_EQ(alertMessage(), ui::localizedText("PhotoNotSaved"));
  EXPECT_FALSE(Preference::readBool("ProfilePhotoUpdated"));
  // Must come before the last check, which reaches the old photo through the inbox path again.
  if (::geteuid() == 0) {
    std::filesystem::remove(home / "Library" / "inbox");
    std::filesystem::rename(home / "Library" / "inbox-saved", home / "Library" / "inbox");
  }
  EXPECT_EQ(std::filesystem::file_size(file), before);  // the old photo stays
}

// The field is locked for a name taken from Facebook, yet Done applies the usual rule: "Bob" has
// three letters and is refused, so nothing is launched.
TEST_F(ProfilePageTest, FacebookNameCannotBeEditedButIsChecked) {
  Preference::writeBoolWithVal("LoginWithFacebook", true);
  Preference::writeStringWithVal("myNickname", "Bob");
  auto page = std::make_shared<XDProfileViewController>();
  show(page);
  auto field = driver.findAs<ui::TextField>("nickname");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), "Bob");
  EXPECT_FALSE(field->isEnabled());
  tapAndFlip("done");
  EXPECT_EQ(alertMessage(), "The name needs at least 6 characters.");
  EXPECT_EQ(launches, 0);
}

// The board holds its hand-over back by three seconds, but stores the name as soon as Done accepts
// it.
TEST_F(ProfilePageTest, BoardHandsOverThreeSecondsAfterDone) {
  auto board = std::make_shared<ProfileBoard>();
  window = std::make_shared<ui::Window>(ui::Rect(0, 0, 375, 667));
  // A board cannot be shown like the phone pages: it goes into a board stack, whose group becomes
  // the root of a window made here.
  window->setRootViewController(std::make_shared<ui::BoardStackGroup>(ui::BoardStack::stackWithFirstBoard(board)));
  window->makeKeyAndVisible();
  driver.settle();
  // Observers match signals by this text, made of "signal.", the class and the signal's name.
  EXPECT_EQ(ProfileBoard::PHOTO_TOUCHED(), "signal.ProfileBoard.PHOTO_TOUCHED");
  EXPECT_EQ(ProfileBoard::BUTTON_TOUCHED(), "signal.ProfileBoard.BUTTON_TOUCHED");

  driver.type("nickname", "Bob");
  ASSERT_TRUE(driver.tap("done"));
  driver.settle();
  // The board reports through the shared popup, where the phone page uses an alert.
  auto popup = GRAlertView::current();
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->message(), "The name needs at least 6 characters.");
  popup->pressButton(0);
  driver.settle();

  // Typing appends, so without this the name would become "Bob张三".
  driver.clearText("nickname");
  driver.type("nickname", "张三");
  ASSERT_TRUE(driver.tap("done"));
  driver.settle();
  EXPECT_EQ(Preference::readString("myNickname"), "张三");
  EXPECT_TRUE(board->waitView()->isAnimating());
  // One millisecond short of three seconds nothing may have launched; the next completes the wait.
  pass(2999ms);
  EXPECT_EQ(launches, 0);
  pass(1ms);
  EXPECT_EQ(launches, 1);
}

// Type 0 selects the library and 1 the camera. Another type sets nothing at all: the delegate and
// the editing flag that were passed are ignored too.
TEST(DQImagePicker, TypesSetSourceDelegateAndEditing) {
  // Does nothing when called; the test needs it just for its address.
  struct Nobody : DQImagePickerDelegate {
    void imagePickerControllerDidFinishPickingImage(DQImagePicker&, const DQImage&) override {}
    void imagePickerControllerDidCancel(DQImagePicker&) override {}
  } target;
  DQImagePicker library(0, &target, true), camera(1, &target, true), other(2, &target, true);
  EXPECT_EQ(library.sourceType(), ImagePickerSourceType::PhotoLibrary);
  EXPECT_EQ(library.delegate(), &target);
  EXPECT_TRUE(library.allowsEditing());
  EXPECT_EQ(camera.sourceType(), ImagePickerSourceType::Camera);
  EXPECT_FALSE(other.sourceType());
  EXPECT_EQ(other.delegate(), nullptr);
  EXPECT_FALSE(other.allowsEditing());
  MQCountrys row;
  row.setCountryName("China");
  row.setPrefix("+86");
  EXPECT_EQ(row.countryName() + row.prefix(), "China+86");
}

// The photo library the picker lists: the sandbox's Documents/Saved Photos when
// $ZUNA_PHOTO_LIBRARY names none, the named folder when it does; pictures only, by name.
using PhotoLibraryTest = AccountScreenTest;

// An unset variable and an empty one both lead to Saved Photos; a named folder replaces it instead
// of being added to it.
TEST_F(PhotoLibraryTest, ThePickerListsSavedPhotosUnlessTheEnvironmentNamesAFolder) {
  struct Nobody : DQImagePickerDelegate {
    void imagePickerControllerDidFinishPickingImage(DQImagePicker&, const DQImage&) override {}
    void imagePickerControllerDidCancel(DQImagePicker&) override {}
  } target;
  // Creates the parent folders first, because opening a file for writing does not.
  const auto write = [](const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  };
  struct Picture {
    std::string name;
    int width, height;
  };
  struct Case {
    const char* what;
    std::optional<std::string> environment;  // $ZUNA_PHOTO_LIBRARY under |home|; none: unset
    bool savedPhotos;                         // Documents/Saved Photos holds its two pictures
    bool elsewhere;                           // <home>/elsewhere holds its one picture
    std::vector<Picture> listed;
  } cases[] = {
      {"unset: Saved Photos", std::nullopt, true, true, {{"beach.jpg", 48, 32}, {"dune.png", 20, 30}}},
      {"empty: Saved Photos", std::string(), true, true, {{"beach.jpg", 48, 32}, {"dune.png", 20, 30}}},
      {"named: that folder", std::string("elsewhere"), true, true, {{"pier.png", 64, 64}}},
      {"no library yet: nothing, and none is made", std::nullopt, false, true, {}},
  };
  const auto library = home / "Documents" / "Saved Photos";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both folders are removed so that a row sees just the files it asks for.
    std::filesystem::remove_all(library);
    std::filesystem::remove_all(home / "elsewhere");
    if (c.savedPhotos) {
      // Written before "beach.jpg" but expected after it, which shows that the list is sorted by
      // name.
      write(library / "dune.png", *DQImage::filled(20, 30, 0x20A040FF).pngData());
      // JPEG changes the pixels but not the dimensions, so names and sizes are what the test
      // compares.
      write(library / "beach.jpg", *DQImage::filled(48, 32, 0xC08030FF).jpegData(0.9));
      // Must be missing from the list: the picker keeps pictures only.
      write(library / "notes.txt", "not a picture");
    }
    if (c.elsewhere) write(home / "elsewhere" / "pier.png", *DQImage::filled(64, 64, 0x102030FF).pngData());
    if (c.environment) {
      ::setenv("ZUNA_PHOTO_LIBRARY", c.environment->empty() ? "" : (home / *c.environment).c_str(), 1);
    } else {
      ::unsetenv("ZUNA_PHOTO_LIBRARY");
    }
    DQImagePicker picker(0, &target, true);
    // Asking for the view makes the picker load its list, so the variable must stay set until this
    // call is done.
    picker.view();
    ::unsetenv("ZUNA_PHOTO_LIBRARY");
    // Name and size are joined into one text per picture, so a single comparison covers content,
    // order and count, and prints readably on failure.
    std::vector<std::string> got, want;
    for (const auto& [name, image] : picker.pictures()) {
      got.push_back(name + " " + std::to_string(image.pixelWidth()) + "x" + std::to_string(image.pixelHeight()));
    }
    for (const auto& p : c.listed) want.push_back(p.name + " " + std::to_string(p.width) + "x" + std::to_string(p.height));
    EXPECT_EQ(got, want);
    // Listing must not create the folder: it exists afterwards exactly when the row made it.
    EXPECT_EQ(std::filesystem::exists(library), c.savedPhotos);
  }
}

}  // namespace

namespace {

// Every phone account screen moves its view up while a field is edited and back on return.
TEST_F(ProfilePageTest, KeyboardMovesTheViewAndBack) {
  struct Case {
    // A function and not a finished screen, so that each screen is built just before it is shown.
    std::function<std::shared_ptr<ui::ViewController>()> make;
    const char* field;
    double lift;
  };
  const Case cases[] = {
      {[] { return std::make_shared<XDRegisterViewController>(); }, "email", 115},
      {[] { return std::make_shared<XDProfileViewController>(); }, "nickname", 80},
      {[] { return std::make_shared<XDForgetPasswordViewController>(); }, "codeTF", 80},
      {[] { return std::make_shared<XDChangePasswordViewController>(); }, "conformPassword", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto screen = c.make();
    show(screen);
    // The screens keep the centre as a 32-bit integer.
    const double normal = static_cast<int32_t>(screen->view()->center().y);
    // Typing starts the editing that lifts the view.
    ASSERT_TRUE(driver.type(c.field, "1")) << driver.lastError();
    // A smaller y is higher on the screen. The lift starts from the whole-number centre: a centre
    // of 333.5 is kept as 333, so a lift of 80 gives 253.
    EXPECT_EQ(screen->view()->center().y, normal - c.lift);
    ASSERT_TRUE(driver.pressReturn(c.field));
    driver.settle();
    // The view returns to the whole-number centre, so a fraction in the first position is not
    // restored.
    EXPECT_EQ(screen->view()->center().y, normal);
  }
}

}  // namespace
