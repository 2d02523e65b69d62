// The derived account credential of a Google identity and the application's URL routing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/application_url.h"
#include "account/derived_credential.h"
#include "account/google_sign_in.h"
#include "platform/notification_center.h"
#include "ui/application.h"

namespace {

// The example needs 17 hexadecimal digits, one more than a 64-bit integer holds, so the conversion
// cannot go through one.
TEST(GoogleAccount, ATwentyOneDigitIdBecomesGgAndItsHexadecimalDigits) {
  // 123456789012345678901 = 0x6B14E9F812F366C35.
  EXPECT_EQ(googleAccountName("123456789012345678901"), "gg4e9eb9ec736e73987");
  EXPECT_EQ(googleAccountName("0"), "gg0");
  // Input that is not a decimal number gives no name, rather than a name for the digits read so
  // far.
  EXPECT_FALSE(googleAccountName("12a"));
  EXPECT_FALSE(googleAccountName(""));
}

TEST(DerivedCredential, SameAccountSamePasswordAnotherSecretAnotherPassword) {
  auto a = derived_credential::passwordFor("gg4e9eb9ec736e73987", "secret-one");
  auto b = derived_credential::passwordFor("gg4e9eb9ec736e73987", "secret-one");
  auto c = derived_credential::passwordFor("gg4e9eb9ec736e73987", "secret-two");
  // This account differs from the first in its last digit only.
  auto d = derived_credential::passwordFor("gg4090f0ebd13697bfa", "secret-one");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_NE(*a, *d);
  // 12 bytes make 16 Base64 characters, 3 bytes to 4, so no "=" padding arises. In the known
  // answer below, the account is the message and the secret the key: bytes f7 bc 83 split into the
  // values 61, 59, 50, 3, which are "97yD".
  EXPECT_EQ(a->size(), 16u);
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  // Known answer: HMAC-SHA256(key "key", "The quick brown fox jumps over the lazy dog") starts
  // f7bc83f430538424b13298e6aa6fb143; its first 12 bytes in URL-safe Base64:
  EXPECT_EQ(derived_credential::passwordFor("The quick brown fox jumps over the lazy dog", "key"), "97oP9MYGxDViKgeu");
  // An empty secret yields no password at all.
  EXPECT_FALSE(derived_credential::passwordFor("gg1", ""));
}

TEST(FakeGoogleUser, ReadsTheConfiguredForm) {
  auto u = FakeGoogleSignIn::parseUser("123456789012345678901,ann@example.org");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->userID, "123456789012345678901");
  EXPECT_EQ(u->email, "ann@example.org");
  // The e-mail may be left out; the id may not, and it has to be digits.
  EXPECT_TRUE(FakeGoogleSignIn::parseUser("42"));
  EXPECT_FALSE(FakeGoogleSignIn::parseUser(""));
  EXPECT_FALSE(FakeGoogleSignIn::parseUser("x1,a@b.c"));
}

// Three ways out: the Chrome callback address is swallowed, the Google sign-in page is announced
// by notification, and the other addresses go to the opener. Only the last returns true.
TEST(ApplicationOpenURL, RoutesTheGooglePagesAndOpensTheRest) {
  ui::Application::resetForTesting();
  std::vector<std::string> announced;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "ApplicationOpenGoogleAuthNotification",
      [&](const platform::Notification& n) { announced.push_back(n.userInfo.value("url", "")); });
  ui::Application::shared().setURLOpener([](const std::string&) { return true; });

  EXPECT_FALSE(Application::openURL("googlechrome-x-callback://x-callback-url/open/?url=a"));
  EXPECT_TRUE(announced.empty());
  const std::string page = "https://accounts.google.com/o/oauth2/auth?client_id=1&scope=email";
  EXPECT_FALSE(Application::openURL(page));
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], page);
  EXPECT_TRUE(Application::openURL("https://example.org/page"));
  // Shares its beginning with the sign-in page but has a longer path, so it must count as an
  // ordinary address.
  EXPECT_TRUE(Application::openURL("https://accounts.google.com/o/oauth2/authx"));
  EXPECT_EQ(announced.size(), 1u);
  // Just the two ordinary addresses; neither Google one reached the opener.
  EXPECT_EQ(ui::Application::shared().openedURLs().size(), 2u);
  // The observer writes to a local vector by reference, so it must be gone before the test
  // returns.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  ui::Application::resetForTesting();
}

}  // namespace
