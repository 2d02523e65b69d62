// Application: the application object's URL opening, which keeps the Google account
// authorisation page from being opened outside the application.
#pragma once

#include <string>

class Application {
 public:
  // "googlechrome-x-callback:..." is refused; the Google authorisation page is refused and
  // announced with "ApplicationOpenGoogleAuthNotification" (user info "url"); anything else is
  // opened by the platform, whose answer is returned. Main loop.
  static bool openURL(const std::string& url);
  // The address of the Google account authorisation page.
  static constexpr const char* kGoogleAuthPrefix = "https://accounts.google.com/o/oauth2/auth";
};
