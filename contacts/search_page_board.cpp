// The find-friends board.
#include "contacts/search_page_board.h"

#include <filesystem>

#include "contacts/address_book_provider.h"
#include "contacts/mq_possible_friends_page.h"
#include "contacts/qr_pages.h"
#include "contacts/share_board.h"
#include "contacts/user_search.h"
#include "http/http_tool.h"
#include "photos/image_util.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/string_util.h"

namespace {

// Runs the find-friends board: it sends one of three queries, lays the users of the reply out as
// photo tiles and loads their photos. A query starts in startQuery, which locks the buttons and
// empties the grid, and a successful reply comes back through listArrived, then getPhotos and
// displayPhotos. The photo loader runs on its own thread and shares with the board only a stop
// flag; tiles are touched on the main loop alone. Timers and replies are wrapped in alive_, since
// they can arrive after the board is gone.
constexpr const char* kBoardTag = "SearchPageBoard";

// Five keys have fixed English texts here that win over the localized table; other keys fall
// through to ui::localizedText.
std::string boardText(const std::string& key) {
  if (key == "Search") return "Search";
  if (key == "SearchDesc") return "Find friends by name, account or phone number";
  if (key == "AnyKeyword") return "Any keyword";
  if (key == "TryAgainLater") return "Please try again later";
  if (key == "Friends") return "Already your friend";
  return ui::localizedText(key);
}

// The alert object is shared, so CheckLastAlertView runs before it is filled again. The delegate
// is null: the board is not told which button closed it.
void sharedAlert(const std::string& message, int style) {
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(ui::localizedText("Zuna3S"), message, nullptr, "OK",
                                                                        {});
  alert->setStyle(style);
  alert->show();
}

// The index is narrowed to 32 bits and sent as hexadecimal by both instant-friend requests, while
// possibleFriends sends the same index in decimal.
std::string myHexIdx() { return StringUtil::DecToHex(static_cast<int32_t>(Preference::readInt("myIDX"))); }

}  // namespace

// Compares UTF-16 units with UTF-8 bytes, which are equal only for pure ASCII: "bob" is 3 and 3,
// so the minimum is 3; a single Chinese character is 1 unit in 3 bytes, so 1 is enough. An empty
// keyword counts as ASCII and fails the minimum of 3.
int SearchPageBoard::minimumKeywordLength(const std::string& keyword) {
  return user_search::utf16Length(keyword) == keyword.size() ? 3 : 1;
}

SearchPageBoard::SearchPageBoard() { setTitle(boardText("Search")); }

SearchPageBoard::~SearchPageBoard() {
  // The loader holds its own reference to this flag, so it can still read it after the board is
  // destroyed.
  stop_->store(true);
  for (auto& t : {enableTimer_, instantTimer_})
    if (t) t->cancel();
  // Tiles are shared objects that hold the board as a plain pointer, so one that outlives the
  // board must not call back into it.
  for (auto& tile : list_) tile->setDelegate(nullptr);
}

// The button is already in the view when it is returned; the caller adds the action, and keeps the
// pointer only if it must be enabled and disabled later.
std::shared_ptr<ui::Button> SearchPageBoard::roundButton(ui::Rect frame, const char* image, const char* id, double radius) {
  auto b = std::make_shared<ui::Button>(frame);
  b->setBackgroundImage(ui::Image::named(image));
  b->setCornerRadius(radius);
  b->setAccessibilityIdentifier(id);
  view()->addSubview(b);
  return b;
}

void SearchPageBoard::viewDidLoad() {
  InstanceBoard<SearchPageBoard>::viewDidLoad();
  pad_ = platform::Device::isTablet();
  const ui::Rect screen = ui::Screen::main().bounds();
  // The tablet layout swaps the two: H serves as the horizontal extent and W as the vertical one,
  // as in the grid's width H and height W - 520.
  const double W = screen.width(), H = screen.height();
  navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::localizedText("Back"), ui::BarButtonItem::Style::Plain, alive_.wrap([this](ui::BarButtonItem&) { quitBoard(); })));
  auto description = std::make_shared<ui::Label>(pad_ ? ui::Rect((H - 420) / 2, 94, 420, 100) : ui::Rect((W - 280) / 2, 69, 280, 50));
  description->setText(boardText("SearchDesc"));
  description->setNumberOfLines(3);
  description->setTextAlignment(ui::TextAlignment::Center);
  description->setFont(ui::Font::boldSystemFont(15));
  description->setTextColor(ui::Color::rgb255(63, 88, 114));
  view()->addSubview(description);
  keyword_ = std::make_shared<ui::TextField>(pad_ ? ui::Rect((H - 250) / 2, 180, 370, 40) : ui::Rect((W - 240) / 2, 124, 230, 40));
  keyword_->setPlaceholder(boardText("AnyKeyword"));
  keyword_->setAccessibilityIdentifier("findKeyword");
  keyword_->setCornerRadius(10);
  keyword_->setBackgroundColor(ui::Color::white());
  view()->addSubview(keyword_);
  grid_ = std::make_shared<ui::ScrollView>(pad_ ? ui::Rect(0, 240, H, W - 520) : ui::Rect(2, 210, 316, H - 180));
  grid_->setAccessibilityIdentifier("findGrid");
  // The empty grid is dimmed until the first query, when startQuery makes it opaque.
  grid_->setAlpha(0.2);
  view()->addSubview(grid_);
  // Places the button just right of the keyword field. With a phone width of 320 the field spans
  // 40 to 270 and the button starts at 276.
  const double x = pad_ ? (H - 250) / 2 + 380 : (W - 240) / 2 + 236;
  search_ = roundButton(ui::Rect(x, pad_ ? 182 : 126, 36, 36), "search_icon", "findSearch", 4);
  search_->addTarget(ui::ControlEvent::TouchUpInside, alive_.wrap([this](ui::Control&) { submit(); }));
  const double y = pad_ ? 130 : 170;
  // A missing "iso" setting counts as not "cn", so the button is shown. The other buttons have
  // fixed positions and do not move up when it is left out.
  if (Preference::readString("iso").value_or("") != "cn") {
    auto facebook = roundButton(ui::Rect(20, y, 36, 36), "facebook_small", "findFacebook", 10);
    facebook->setBackgroundColor(ui::Color::rgb(0.231, 0.349, 0.596));
    facebook->addTarget(ui::ControlEvent::TouchUpInside, alive_.wrap([this](ui::Control&) { facebookLoginClick(); }));
  }
  roundButton(ui::Rect(66, y, 36, 36), "contacts_icon", "findContacts", 10)
      ->addTarget(ui::ControlEvent::TouchUpInside, alive_.wrap([this](ui::Control&) { contactListClick(); }));
  possible_ = roundButton(ui::Rect(112, y, 36, 36), "ifriend3", "findPossible", 10);
  possible_->addTarget(ui::ControlEvent::TouchUpInside, alive_.wrap([this](ui::Control&) { possibleFriends(); }));
  instant_ = roundButton(ui::Rect(158, y, 36, 36), "ifriend0", "findInstant", 10);
  instant_->addTarget(ui::ControlEvent::TouchUpInside, alive_.wrap([this](ui::Control&) { instanceFriend(); }));
  roundButton(ui::Rect(204, y, 36, 36), "icon_qr2", "findMyQR", 4)
      ->addTarget(ui::ControlEvent::TouchUpInside, alive_.wrap([this](ui::Control&) { QRCodeButton(); }));
  // Taken once, under the users lock, when the view loads; listArrived falls back on this list on
  // tablets, so later changes to the membership of AllUsers do not show in it.
  possibles_ = DQLock::withUsers([] {
    ZunaUserList out;
    for (const auto& u : AllUsers::getList())
      if (u->type() == 1) out.push_back(u);
    return out;
  });
}

void SearchPageBoard::contactListClick() {
  if (auto* nav = navigationController()) nav->pushViewController(std::make_shared<AddAddressBookFriend>(), true);
}

void SearchPageBoard::QRCodeButton() {
  if (auto* nav = navigationController()) nav->pushViewController(std::make_shared<QRCodeViewController>(), true);
}

void SearchPageBoard::facebookLoginClick() { DQService::sharedService().loginAndQueryFacebookFriends(); }

void SearchPageBoard::viewWillAppear(bool animated) {
  InstanceBoard<SearchPageBoard>::viewWillAppear(animated);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
}

// The search button stands for all three query buttons, because startQuery and queryDone switch
// them together. False before the view has loaded.
bool SearchPageBoard::queryButtonsEnabled() const { return search_ && search_->isEnabled(); }

// Needs a loaded view, since it uses the buttons and grid without checks. Each query calls it
// before sending its request.
void SearchPageBoard::startQuery() {
  for (auto* b : {search_.get(), possible_.get(), instant_.get()}) b->setEnabled(false);
  if (enableTimer_) enableTimer_->cancel();
  // Gives the buttons back after five seconds if no answer has done so. It does not end the
  // request: a later reply still reaches listArrived.
  enableTimer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(5), alive_.wrap([this] { queryDone(); }));
  clearList();
  grid_->setAlpha(1);
}

// Can run several times for one query: from the timer, from the reply and from a failed photo
// request. Repeating it changes nothing.
void SearchPageBoard::queryDone() {
  for (auto* b : {search_.get(), possible_.get(), instant_.get()}) b->setEnabled(true);
  if (enableTimer_) enableTimer_->cancel();
}

void SearchPageBoard::failed(bool tellUser) {
  queryDone();
  if (tellUser) sharedAlert(boardText("TryAgainLater"), 1);
}

void SearchPageBoard::submit() {
  keyword_->resignFirstResponder();
  const std::string keyword = keyword_->text();
  const int minimum = minimumKeywordLength(keyword);
  // The length is compared in UTF-16 units, as in minimumKeywordLength: "ab" is 2 against 3 and is
  // refused before any request is sent.
  if (user_search::utf16Length(keyword) < static_cast<size_t>(minimum)) {
    sharedAlert(user_search::keywordTooShortText(minimum), 3);
    queryDone();
    return;
  }
  // Set only after the length check, so a refused keyword leaves the last accepted one in place.
  lastKeyword_ = keyword;
  startQuery();
  user_search::search(keyword, alive_.wrap([this](ZunaUserList users) { listArrived(std::move(users)); }),
                      alive_.wrap([this](const std::string&) { failed(true); }));
}

void SearchPageBoard::possibleFriends() {
  startQuery();
  // Counts the users of type 0 under the lock. The request carries the step from relationshipFor,
  // not the count: 13 friends give 13 / 6 + 2 = 4, and none give 2.
  const int friends = DQLock::withUsers([] {
    int n = 0;
    for (const auto& u : AllUsers::getList())
      if (u->type() == 0) ++n;
    return n;
  });
  // The position leaves the device only with the person's consent, rounded to 0.1°.
  const bool withPosition =
      Preference::readString(MQPossibleFriendsPage::kPositionConsentKey).value_or("") == "granted";
  // Without consent both coordinates go out as 0; the query still runs with the same four fields.
  const int64_t lat = withPosition ? MQPossibleFriendsPage::roundedPosition(Preference::readInt("latitude")) : 0;
  const int64_t lon = withPosition ? MQPossibleFriendsPage::roundedPosition(Preference::readInt("longitude")) : 0;
  HttpTool::postParamsSuccessFailure(
      DQService::secretApiUrl("possiblefriends_ios.php"),
      {{"idx", std::to_string(Preference::readInt("myIDX"))},
       {"relationship", std::to_string(relationshipFor(friends))},
       {"lat", std::to_string(lat)},
       {"lon", std::to_string(lon)}},
      alive_.wrap([this](const std::string& reply) { listArrived(user_search::readUserList(reply)); }),
      alive_.wrap([this](const HttpError&) { failed(true); }));
}

// Works in two requests: the first reply is only logged, and one second later a second request
// fetches the list. The buttons stay disabled across both unless the five-second timer fires
// first. Failures of either step are silent.
void SearchPageBoard::instanceFriend() {
  startQuery();
  HttpTool::postParamsSuccessFailure(
      DQService::apiUrl("getfriend.php"), {{"idx", myHexIdx()}},
      alive_.wrap([this](const std::string& reply) {
        ZLOGI(kBoardTag) << "getfriend " << reply.substr(0, 100);
        // The timer is kept in a member so that the destructor can cancel the second step during
        // the pause.
        instantTimer_ = platform::RunLoop::main().postAfter(std::chrono::seconds(1), alive_.wrap([this] {
          HttpTool::postParamsSuccessFailure(
              DQService::apiUrl("velsor.php"), {{"idx", myHexIdx()}},
              alive_.wrap([this](const std::string& r) { listArrived(user_search::readUserList(r)); }),
              alive_.wrap([this](const HttpError&) { failed(false); }));
        }));
      }),
      alive_.wrap([this](const HttpError&) { failed(false); }));
}

void SearchPageBoard::clearList() {
  stop_->store(true);
  // A fresh flag is made instead of resetting the old one. The old loader still reads the old
  // flag, and setting that back to false would let it carry on against the new list.
  stop_ = std::make_shared<std::atomic<bool>>(false);
  for (auto& tile : list_) {
    tile->setDelegate(nullptr);
    tile->removeFromSuperview();
  }
  list_.clear();
  loaded_ = 0;
}

// Appends to list_, so callers start from an empty one. Tiles fill four columns: on a phone, index
// 5 is column 1, row 1, at x = 10 + 80 = 90 and y = 10 + 100 = 110.
void SearchPageBoard::showTiles(const ZunaUserList& users) {
  const double tile = pad_ ? 90 : 60, margin = pad_ ? 45 : 10, colStep = pad_ ? 180 : 80, rowStep = pad_ ? 170 : 100;
  const int32_t me = static_cast<int32_t>(Preference::readInt("myIDX"));
  for (const auto& u : users) {
    if (list_.size() >= kMaxTiles) break;
    if (u->idx() == me) continue;
    // The position comes from the tiles already made, not from the reply, so skipping the user's
    // own entry leaves no gap.
    const size_t i = list_.size();
    auto view = std::make_shared<UserPhotoView>(ui::Rect(margin + colStep * static_cast<double>(i % 4),
                                                         margin + rowStep * static_cast<double>(i / 4), tile, tile));
    view->setUser(u);
    view->setDelegate(this);
    view->initView(0);
    view->setTag(100 + static_cast<int>(i));
    grid_->addSubview(view);
    list_.push_back(view);
  }
  // Rounds up to whole rows: 5 tiles give (5 + 3) / 4 = 2 rows, and none give 0.
  const size_t rows = (list_.size() + 3) / 4;
  grid_->setContentSize({grid_->frame().width(), margin * 2 + rowStep * static_cast<double>(rows)});
}

void SearchPageBoard::listArrived(ZunaUserList users) {
  queryDone();
  clearList();
  showTiles(users);
  // Tests the tiles rather than the reply, because a reply holding only the user's own entry also
  // leaves the grid empty. The tablet's fallback tiles are shown without a photo request.
  if (!list_.empty()) {
    getPhotos();
    return;
  }
  if (pad_) showTiles(possibles_);
}

void SearchPageBoard::getPhotos() {
  ZunaUserList users;
  // Built from the tiles, not the reply, so the answer's fields line up with list_ index by index.
  for (const auto& t : list_) users.push_back(t->user());
  HttpTool::postParamsSuccessFailure(
      DQService::apiUrl("queryphotoAll.php"), {{"idx", user_search::photoIdxField(users)}},
      alive_.wrap([this](const std::string& reply) { displayPhotos(reply); }),
      alive_.wrap([this](const HttpError&) { queryDone(); }));
}

void SearchPageBoard::displayPhotos(const std::string& reply) {
  if (!reply.starts_with("Done=")) return;
  std::vector<int32_t> idxs;
  // The indexes are copied here on the main thread, so the loader never reads list_, which may
  // change while it runs.
  for (const auto& t : list_) idxs.push_back(t->user()->idx());
  const auto tokens = user_search::photoTokens(reply);
  auto stop = stop_;
  // One loader: its downloads run here; each tile reads its photo on the main loop while the
  // board and this list are still there.
  platform::TrackedThreads::spawn(
      "findPhotos", [idxs, tokens, stop, show = alive_.wrap([this, stop](size_t i) {
                       // Checked again on the main loop: clearList may have run after the loader
                       // posted this step, and i would then point into another list.
                       if (stop->load() || i >= list_.size()) return;
                       list_[i]->setImage();
                       // Every shown photo is counted, but only the first 24 of a list flip in.
                       if (++loaded_ <= 24) ui::View::transition(*list_[i], 0.3, ui::ViewTransition::FlipFromLeft);
                     })](std::stop_token token) {
        size_t handed = 0;
        for (size_t i = 0; i < idxs.size() && i < tokens.size(); ++i) {
          // Looked at between photos, so a download already under way finishes before the loader
          // stops.
          if (stop->load() || token.stop_requested()) break;
          if (tokens[i] == 0) continue;
          std::error_code ec;
          // A photo already on disk is not fetched again. With the error code, a file-system error
          // does not throw and counts as a missing file.
          if (!std::filesystem::exists(DQImageUtil::photoFile(idxs[i]), ec)) DQImageUtil::photoGET(idxs[i]);
          platform::RunLoop::main().post([show, i]() mutable { show(i); });
          ++handed;
        }
        ZLOGI(kBoardTag) << "Getting photo done " << handed;
      });
}

// Returns true only when the stranger's card is opened; a null user or an existing friend gives
// false. The lock covers just the friend lookup and is released before any alert is shown.
bool SearchPageBoard::onClick(const std::shared_ptr<ZunaUser>& user) {
  if (!user) return false;
  const int32_t idx = user->idx();
  if (!DQLock::withUsers([idx] { return AllUsers::isFriend(idx); })) {
    DQService::sharedService().showStrangerPhotoAlertViewWithType(user, 1);
    return true;
  }
  sharedAlert(boardText("Friends"), 4);
  return false;
}

void SearchPageBoard::quitBoard() {
  stop_->store(true);
  clearList();
  // Leaving the navigation stack may drop the last outside reference to the board; this one keeps
  // it alive until the base class's quitBoard has run.
  auto keep = self();
  if (auto* nav = navigationController()) {
    // A tablet goes back one page, a phone all the way to the root.
    if (pad_)
      nav->popViewController(true);
    else
      nav->popToRootViewController(true);
  } else if (presentingViewController()) {
    dismiss(true);
  }
  InstanceBoard<SearchPageBoard>::quitBoard();
}
