// The user search's shared steps.
#include "contacts/user_search.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include "contacts/characters.h"
#include "http/http_tool.h"
#include "http/reply_readers.h"
#include "photos/image_util.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "service/dq_service.h"
#include "ui/application.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/string_util.h"

namespace user_search {

namespace {
// Takes a keyword to a list of found users, then fetches the thumbnails missing for those with a
// photo. A page calls startSearch first, then search, and can pass the users found to checkPhotos.
// Nothing here takes the progress overlay down again, so that is left to the page. The photo reply
// names no users: it is matched to them by position, so the list must keep its order and length
// between query and reply.
constexpr const char* kSearchTag = "UserSearch";
}  // namespace

std::string text(const std::string& key) {
  static const std::map<std::string, std::string> texts = {
      {"KeywordTooShort", "Type at least %d characters to search."},
      {"NoResult", "搜索无结果"},
      {"Searching", "努力的搜索中..."},
  };
  auto it = texts.find(key);
  return it != texts.end() ? it->second : ui::localizedText(key);
}

size_t utf16Length(std::string_view t) { return Characters::utf16Length(std::string(t)); }

// A four-letter "anna" has 4 bytes and 4 units, so it needs 5 and is refused; one Chinese
// character has 3 bytes but 1 unit and is enough. An empty keyword has 0 of both, needs 5 and is
// refused.
int minimumKeywordLength(std::string_view t) { return t.size() == utf16Length(t) ? 5 : 1; }

bool keywordLongEnough(std::string_view t) {
  return utf16Length(t) >= static_cast<size_t>(minimumKeywordLength(t));
}

std::string keywordTooShortText(int minimum) {
  const std::string format = text("KeywordTooShort");
  std::string out;
  if (auto at = format.find("%d"); at != std::string::npos) {
    // Skips the two characters of "%d": a minimum of 5 gives "Type at least 5 characters to
    // search."
    out = format.substr(0, at) + std::to_string(minimum) + format.substr(at + 2);
  } else {
    out = format + " " + std::to_string(minimum);
  }
  return out;
}

ZunaUserList readUserList(const std::string& reply) {
  DQXMLAgent agent;
  return agent.parseUsersOf(reply).value_or(ZunaUserList{});
}

std::string photoIdxField(const ZunaUserList& users) {
  std::string out;
  char hex[16];
  for (const auto& u : users) {
    // A null entry is written as 0 rather than left out, so later users keep their positions.
    // Numbers 255 and 16 give "ff 10 ". Eight digits, the blank and the terminator take 10 of the
    // 16 bytes.
    std::snprintf(hex, sizeof hex, "%x ", static_cast<unsigned>(u ? u->idx() : 0));
    out += hex;
  }
  return out;
}

std::vector<uint32_t> photoTokens(std::string_view reply) {
  if (reply.starts_with("Done=")) reply.remove_prefix(5);
  std::vector<uint32_t> out;
  size_t at = 0;
  while (out.size() < kMaxPhotoTokens) {
    const size_t plus = reply.find('+', at);
    // "Done=1+0+a" gives 1, 0 and 10. After a trailing "+", at equals the size, which substr
    // accepts, and one more empty token is read.
    out.push_back(StringUtil::HexToDec(reply.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at)));
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  return out;
}

std::vector<int32_t> usersWithPhotos(const ZunaUserList& users, const std::vector<uint32_t>& tokens) {
  std::vector<int32_t> out;
  // Stops at the shorter list, and a null user still uses up its token. Users 60, 61, 62 with
  // tokens 1, 0, 3 give 60 and 62.
  for (size_t i = 0; i < users.size() && i < tokens.size(); ++i)
    if (users[i] && tokens[i] >= 1) out.push_back(users[i]->idx());
  return out;
}

bool startSearch(ui::ViewController& page, ui::View* overlayHost, const std::string& keyword) {
  if (!keywordLongEnough(keyword)) {
    presentAlert(&page, ui::localizedText("Zuna3S"), keywordTooShortText(minimumKeywordLength(keyword)));
    return false;
  }
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(overlayHost, true, "Loading...",
                                                                                    text("Searching"));
  return true;
}

// The keyword goes out unchecked, so the length rule holds only if startSearch was asked first.
void search(const std::string& keyword, std::function<void(ZunaUserList)> done,
            std::function<void(const std::string&)> failed) {
  HttpTool::postParamsSuccessFailure(
      DQService::apiUrl("isearch_zuna.php"), {{"k", keyword}},
      [done = std::move(done)](const std::string& reply) {
        // An unreadable reply also ends here with an empty list; failed is for request errors
        // only.
        if (done) done(readUserList(reply));
      },
      [failed = std::move(failed)](const HttpError& e) {
        const std::string what = e.isHttpStatus() ? "HTTP " + std::to_string(e.status) : e.message;
        ZLOGW(kSearchTag) << "Error: " << what;
        if (failed) failed(what);
      });
}

void checkPhotos(const ZunaUserList& users, std::function<void(int withPhotos)> done) {
  HttpTool::postParamsSuccessFailure(
      DQService::apiUrl("queryphotoAll.php"), {{"idx", photoIdxField(users)}},
      [users, done](const std::string& reply) {
        // Thumbnail paths come from the decimal user numbers alone.
        const std::vector<int32_t> withPhotos = usersWithPhotos(users, photoTokens(reply));
        // The thread gets its own copies of the numbers and the callback, so it does not depend on
        // the reply handler's lifetime.
        platform::TrackedThreads::spawn("searchPhotos", [withPhotos, done](std::stop_token stop) {
          for (int32_t idx : withPhotos) {
            // Looked at between downloads only: one already running finishes first, and done is
            // still posted afterwards.
            if (stop.stop_requested()) break;
            std::error_code ec;
            // With the error code passed, a failing file check does not throw but reads as
            // missing, so the download is tried.
            if (!std::filesystem::exists(DQImageUtil::photoFile(idx), ec)) DQImageUtil::photoGET(idx);
          }
          ZLOGI(kSearchTag) << "Getting photo done " << withPhotos.size();
          // The count is of users with a photo, whether their thumbnail was already there, was
          // fetched now or was passed over by a stop.
          platform::RunLoop::main().post([done, n = static_cast<int>(withPhotos.size())] {
            if (done) done(n);
          });
        });
      },
      [done](const HttpError& e) {
        ZLOGW(kSearchTag) << "Error: " << (e.isHttpStatus() ? "HTTP " + std::to_string(e.status) : e.message);
        if (done) done(-1);
      });
}

void presentAlert(ui::ViewController* page, const std::string& title, const std::string& message) {
  auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(title, message, 1,
                                                                                     ui::localizedText("OK"));
  ui::ViewController* over = page;
  // A page that is not in a window cannot show the alert, so the key window's root controller
  // takes over; without one the alert is dropped.
  if (!over || !over->view()->window()) {
    auto* key = ui::Application::shared().keyWindow();
    over = key && key->rootViewController() ? key->rootViewController().get() : nullptr;
  }
  if (!over) return;
  while (over->presentedViewController()) over = over->presentedViewController().get();
  // By now over is the last controller in the chain of presented ones, so the alert lands above
  // whatever is already showing.
  over->present(alert, true);
}

}  // namespace user_search
