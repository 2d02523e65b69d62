// The possible and instant friends page.
#include "contacts/mq_possible_friends_page.h"

#include <cmath>
#include <random>

#include "contacts/user_search.h"
#include "contacts/xd_search_view_controller.h"
#include "http/http_tool.h"
#include "platform/device.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/alert_controller.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/string_util.h"

namespace {

// Fetches suggested users from the server and shows them in a table, or a picture when there are
// none. Instant mode makes two requests in a row; the other mode settles the position consent
// first and then makes one. A list reply passes through listArrived(), which waits for the photo
// check, while a failed request goes straight to finish(). Both routes end in finish(), which
// takes down the progress overlay put up in viewDidLoad(). Server callbacks capture a bare this,
// so they are wrapped by alive_.
constexpr const char* kPossibleTag = "PossibleFriends";
// The second instant-friends request waits this long after the first one's reply.
constexpr auto kInstantFriendsWait = std::chrono::seconds(1);
// Positions leave the device rounded to this many micro-degrees (0.1°).
constexpr int64_t kPositionStep = 100000;

std::function<int()>& relationshipSource() {
  static std::function<int()> source;
  return source;
}

// A source that has been set decides alone and its result is not range-checked; otherwise the draw
// is 1 to 5, both included, from an engine seeded once.
int drawRelationship() {
  if (auto& s = relationshipSource()) return s();
  static std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(1, 5)(engine);
}

// The instant requests send the user number in hexadecimal, while sendPossibleFriends() sends it
// in decimal.
std::string myHexIdx() { return StringUtil::DecToHex(static_cast<int32_t>(Preference::readInt("myIDX"))); }

void logFailure(const HttpError& e) {
  ZLOGW(kPossibleTag) << "Error: " << (e.isHttpStatus() ? "HTTP " + std::to_string(e.status) : e.message);
}

}  // namespace

// Rounds to the nearest step, halves away from zero: 37566500 / 100000 = 375.665, which becomes
// 376 and then 37600000, and -50000 becomes -100000. A position therefore moves by at most 50000
// micro-degrees.
int64_t MQPossibleFriendsPage::roundedPosition(int64_t microDegrees) {
  return static_cast<int64_t>(std::llround(static_cast<double>(microDegrees) / kPositionStep)) * kPositionStep;
}

void MQPossibleFriendsPage::setRelationshipSource(std::function<int()> source) {
  relationshipSource() = std::move(source);
}

MQPossibleFriendsPage::~MQPossibleFriendsPage() {
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

// The overlay is shown and hidden through this method, so both calls must find the same host for
// it to go away.
ui::View* MQPossibleFriendsPage::overlayHost() {
  if (auto* nav = navigationController()) return nav->view().get();
  return view().get();
}

void MQPossibleFriendsPage::viewDidLoad() {
  setTitle(useInstanceFriend_ ? "Instant Friends" : "Possible Friends");
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(
      overlayHost(), true, ui::localizedText("Loading"), "");
  // The table has to exist before any loading starts, because finish() uses it without a null
  // check.
  setupUI();
  setupData();
}

void MQPossibleFriendsPage::setupUI() {
  view()->setBackgroundColor(ui::Color::rgb255(239, 239, 244));
  const auto screen = ui::Screen::main().bounds();
  tableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, screen.width(), screen.height()), ui::TableViewStyle::Plain);
  tableView_->setBackgroundColor(ui::Color::white());
  tableView_->setAccessibilityIdentifier("possibleFriends");
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  view()->addSubview(tableView_);
}

void MQPossibleFriendsPage::setupData() {
  if (useInstanceFriend_) instanceFriend();
  else possibleFriends();
}

void MQPossibleFriendsPage::instanceFriend() {
  ZLOGI(kPossibleTag) << "loadinstanceFriendFromServer";
  const HttpParams form{{"idx", myHexIdx()}};
  HttpTool::postParamsSuccessFailure(
      DQService::apiUrl("getfriend.php"), form,
      // The reply is not read: whatever it says, the list is asked for a second later.
      alive_.wrap([this, form](const std::string&) {
        // The page can go away during the wait as well as during either request, so each stage is
        // wrapped anew. The form is captured by value because the local is gone by then.
        platform::RunLoop::main().postAfter(kInstantFriendsWait, alive_.wrap([this, form] {
          HttpTool::postParamsSuccessFailure(
              DQService::apiUrl("velsor.php"), form,
              alive_.wrap([this](const std::string& reply) { listArrived(user_search::readUserList(reply)); }),
              alive_.wrap([this](const HttpError& e) {
                logFailure(e);
                finish();
              }));
        }));
      }),
      alive_.wrap([this](const HttpError& e) {
        // When the first request fails the second is never sent, and the page ends up in its empty
        // state.
        logFailure(e);
        finish();
      }));
}

void MQPossibleFriendsPage::possibleFriends() {
  ZLOGI(kPossibleTag) << "loadPossibleFriendsFromServer";
  const std::string consent = Preference::readString(kPositionConsentKey).value_or("");
  // Only these two exact words count as an answer; a missing or different value leads to the
  // question again. A refusal still loads the list, just without a position.
  if (consent == "granted" || consent == "refused") {
    sendPossibleFriends(consent == "granted");
    return;
  }
  // Asked once; the answer is kept.
  askPosition(alive_.wrap([this](bool granted) {
    Preference::writeStringWithVal(kPositionConsentKey, std::string(granted ? "granted" : "refused"));
    sendPossibleFriends(granted);
  }));
}

void MQPossibleFriendsPage::askPosition(std::function<void(bool granted)> answer) {
  // Both buttons need the same answer function, so it is held once in shared storage that lives as
  // long as either button's action.
  auto shared = std::make_shared<std::function<void(bool)>>(std::move(answer));
  auto alert = XDAlertView::showActionAlertViewWithTitleWithMessageWithTypeWithOneActionTitleWithOneActionWithAnotherActionTitleWithAnotherAction(
      "Find people nearby?",
      "Zuna can send your position, rounded to about 10 km, to find possible friends near you.", 1,
      "Don't Allow", [shared] { (*shared)(false); }, "Allow", [shared] { (*shared)(true); });
  // Something may already be presented over this page, so the alert goes on the last controller of
  // that chain.
  ui::ViewController* over = this;
  while (over->presentedViewController()) over = over->presentedViewController().get();
  over->present(alert, true);
}

void MQPossibleFriendsPage::sendPossibleFriends(bool withPosition) {
  const int relationship = drawRelationship();
  ZLOGI(kPossibleTag) << "num:" << relationship;
  // Without consent the stored position is not even read and 0 is sent. A consented value can also
  // round to 0: 40000 / 100000 = 0.4, which gives 0.
  const int64_t lat = withPosition ? roundedPosition(Preference::readInt("latitude")) : 0;
  const int64_t lon = withPosition ? roundedPosition(Preference::readInt("longitude")) : 0;
  HttpTool::postParamsSuccessFailure(
      DQService::secretApiUrl("possiblefriends_ios.php"),
      {{"idx", std::to_string(Preference::readInt("myIDX"))},
       {"relationship", std::to_string(relationship)},
       {"lat", std::to_string(lat)},
       {"lon", std::to_string(lon)}},
      alive_.wrap([this](const std::string& reply) {
        // An unescaped "&" would make the list unreadable: it reads as a blank.
        std::string text = reply;
        for (char& c : text)
          if (c == '&') c = ' ';
        ZLOGD(kPossibleTag) << "respons:" << text;
        listArrived(user_search::readUserList(text));
      }),
      alive_.wrap([this](const HttpError& e) {
        logFailure(e);
        finish();
      }));
}

void MQPossibleFriendsPage::listArrived(ZunaUserList users) {
  // The list is stored before the check starts, since the check works on rows_.users and finish()
  // later reads the same list. The number the check reports is ignored, so the list is shown
  // whatever it is.
  rows_.users = std::move(users);
  // The photos come before the list: the missing thumbnails are fetched first.
  user_search::checkPhotos(rows_.users, alive_.wrap([this](int) { finish(); }));
}

void MQPossibleFriendsPage::finish() {
  ProgressOverlay::hideHUDView(overlayHost());
  // A failed request leaves rows_.users empty, so it looks the same to the user as a reply without
  // users.
  if (!rows_.users.empty()) {
    state_ = "shown";
    tableView_->reloadData();
    return;
  }
  state_ = "empty";
  const auto screen = ui::Screen::main().bounds();
  const double W = screen.width(), H = screen.height();
  const ui::Rect frame = platform::Device::isTablet() ? ui::Rect((H - 170) / 2, H / 2 - 70, 150, 150)
                                                      : ui::Rect(W / 2 - 50, H / 2 - 50, 100, 100);
  // The picture is made once, so reaching this point again adds no second copy; the frame worked
  // out above matters only that first time.
  if (!duck_) {
    duck_ = std::make_shared<ui::ImageView>(frame);
    duck_->setImage(ui::Image::named("duck"));
    duck_->setAccessibilityIdentifier("possibleFriends.empty");
    view()->addSubview(duck_);
  }
  tableView_->setHidden(true);
}

// The row count and the cells both come from rows_, so they describe the same list.
int MQPossibleFriendsPage::tableViewNumberOfRowsInSection(ui::TableView& t, int section) {
  return rows_.tableViewNumberOfRowsInSection(t, section);
}

ui::TableViewCellPtr MQPossibleFriendsPage::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  return rows_.tableViewCellForRowAtIndexPath(t, p);
}
