// What start-up wires between the delegate and the sign-in and sharing code: the Google
// sign-in's callback URLs and the friend map a tablet opens from a sharing agreement.
#include <gtest/gtest.h>

#include "account/google_sign_in.h"
#include "app/app_services.h"
#include "app_delegate_test_support.h"
#include "service/dq_service.h"
#include "messaging/map_view_controller.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"

namespace {

using app_test::AppTest;
using app_test::quietServices;

TEST_F(AppTest, GoogleCallbackURLsReachTheSignInWithTheirSourceApplication) {
  auto google = std::make_shared<FakeGoogleSignIn>();
  GoogleSignIn::setShared(google);
  startServices(quietServices());
  launch();
  struct Case {
    std::string url;
    std::string source;
  };
  const Case cases[] = {
      {"harnwick.brelvonta:/oauth2callback?code=4/abc", "com.apple.mobilesafari"},
      {"Harnwick.Brelvonta://api/sso/v1/tokenResponse?token=1", "com.google.GooglePlus"},
      {"com.googleusercontent.apps.123-abc:/oauth2redirect?code=9", "com.apple.SafariViewService"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto before = google->handledURLs().size();
    EXPECT_TRUE(ui::Application::shared().deliverOpenURL(c.url));
    ASSERT_EQ(google->handledURLs().size(), before + 1);
    EXPECT_EQ(google->handledURLs().back(), std::make_pair(c.url, c.source));
  }
  // The sign-in's answer is the delegate's: a refused callback is not taken.
  google->setTakesURLs(false);
  EXPECT_FALSE(ui::Application::shared().deliverOpenURL(cases[0].url));
  EXPECT_EQ(google->handledURLs().size(), 4u);
  // Other URLs never reach the sign-in.
  EXPECT_FALSE(ui::Application::shared().deliverOpenURL("zunacall://not-base64!"));
  EXPECT_EQ(google->handledURLs().size(), 4u);
  stopServices();
  DQService::resetForTesting();
  platform::RunLoop::main().runPending();
  GoogleSignIn::setShared(nullptr);
}

TEST_F(AppTest, ViewOnATabletAgreementPushesTheFriendMapOntoTheRightStack) {
  AppSettings::setTablet(true);
  AppSettings::writeBoolWithVal("Registered", true);
  AppSettings::writeBoolWithVal("ProfileComplete", true);
  startServices(quietServices());
  launch();
  ASSERT_TRUE(delegate->splitVC);
  auto rightNav = std::dynamic_pointer_cast<ui::NavigationController>(delegate->splitVC->viewControllers()[1]);
  ASSERT_TRUE(rightNav);
  const auto root = rightNav->topViewController();
  Preference::writeDateWithVal("EXPIRES_7d1", clock->now() + std::chrono::hours(23));

  // "Done" leaves the stack alone.
  DQService::sharedService().onLocationAlert("HasAgreed", 0x7d1, 0);
  EXPECT_EQ(rightNav->topViewController(), root);

  DQService::sharedService().onLocationAlert("HasAgreed", 0x7d1, 1);
  auto map = std::dynamic_pointer_cast<MapViewController>(rightNav->topViewController());
  ASSERT_TRUE(map);
  EXPECT_EQ(map->currentUserIdx, 0x7d1);
  EXPECT_EQ(map->showNumPins, 2);
  EXPECT_TRUE(map->tracking);
  EXPECT_FLOAT_EQ(map->lat, 33.415124f);  // the default position (outside China: unconverted)
  EXPECT_EQ(rightNav->viewControllers().size(), 2u);

  // Back from the map (its tracking stops), then after the day the agreement ran "View" opens
  // nothing.
  map->back();
  platform::RunLoop::main().runPending();
  ASSERT_EQ(rightNav->topViewController(), root);
  clock->advance(std::chrono::hours(25));
  DQService::sharedService().onLocationAlert("HasAgreed", 0x7d1, 1);
  EXPECT_EQ(rightNav->topViewController(), root);
  EXPECT_EQ(rightNav->viewControllers().size(), 1u);
  stopServices();
  DQService::resetForTesting();
  platform::RunLoop::main().runPending();
}

}  // namespace
