// The user search's shared steps: the keyword rule, the directory request, the user-list reply
// and the photo check that fetches the found users' missing thumbnails. Used by the search pages
// of the add-friends hubs and by the possible-friends page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run_loop.h"
#include "store/users.h"
#include "ui/view_controller.h"

namespace user_search {

// The keyword's length in UTF-16 code units (a broken sequence counts one unit a byte).
size_t utf16Length(std::string_view text);
// 5 for a plain ASCII keyword (its UTF-8 byte count equals its UTF-16 length), else 1.
int minimumKeywordLength(std::string_view text);
bool keywordLongEnough(std::string_view text);

// A user-list reply read (own number and numbers outside 1…4,999,999 dropped); a reply that is
// not a readable list reads as none.
ZunaUserList readUserList(const std::string& reply);

// The photo query's "idx" field: each user's number in lower-case hexadecimal and a blank.
std::string photoIdxField(const ZunaUserList& users);
// The photo reply's tokens: a leading "Done=" dropped, then split at "+", each read as
// hexadecimal (a token that is not one reads 0). At most kMaxPhotoTokens.
constexpr size_t kMaxPhotoTokens = 10000;
std::vector<uint32_t> photoTokens(std::string_view reply);
// The users that have a photo: token i (1 or more) belongs to user i; users past the last token
// have none. In list order.
std::vector<int32_t> usersWithPhotos(const ZunaUserList& users, const std::vector<uint32_t>& tokens);

// The alert that says the keyword is too short (its text names |minimum|).
std::string keywordTooShortText(int minimum);
std::string text(const std::string& key);

// The search's first steps on |page|: a keyword too short gets the alert (false); else the
// progress overlay shows over |overlayHost| (none: the key window) and the search may go (true).
bool startSearch(ui::ViewController& page, ui::View* overlayHost, const std::string& keyword);

// Posts the keyword to the directory search; |done| gets the users (none for a reply that is not
// a list) on the main loop, |failed| the error text.
void search(const std::string& keyword, std::function<void(ZunaUserList)> done,
            std::function<void(const std::string&)> failed);

// The photo check over |users|: the photo query goes out (also for an empty list); the users with
// photos whose thumbnail file is missing are then downloaded one after another off the main
// thread; |done| runs on the main loop with the number of users that have a photo. A failed
// query is logged and |done| gets -1.
void checkPhotos(const ZunaUserList& users, std::function<void(int withPhotos)> done);

// Presents an alert with one "OK" button over |page| (or the key window's top page).
void presentAlert(ui::ViewController* page, const std::string& title, const std::string& message);

}  // namespace user_search
