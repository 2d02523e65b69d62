#include "account/application_url.h"

#include <nlohmann/json.hpp>

#include "platform/notification_center.h"
#include "ui/application.h"

bool Application::openURL(const std::string& url) {
  if (url.rfind("googlechrome-x-callback:", 0) == 0) return false;
  const std::string prefix = kGoogleAuthPrefix;
  // The page itself or a query on it; a longer path or another host is not it.
  if (url.rfind(prefix, 0) == 0 && (url.size() == prefix.size() || url[prefix.size()] == '?')) {
    platform::NotificationCenter::defaultCenter().post("ApplicationOpenGoogleAuthNotification", &ui::Application::shared(),
                                                       nlohmann::json{{"url", url}});
    return false;
  }
  return ui::Application::shared().openURL(url);
}
