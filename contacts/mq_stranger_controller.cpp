// The friend requests page.
#include "contacts/mq_stranger_controller.h"

#include <filesystem>

#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Shows one row per pending request and carries the user's answer to the service. The numbers are
// read once through dataArray(), and each cell is filled from the user's database row. A button
// tap runs the cell's action, which calls DQService and then reports through onAnswer_ into the
// page's answers_ map. Cells are reused while scrolling, so that map, not the cell, is what
// remembers an answer. The table and the label are created the first time their accessors are
// called.
constexpr const char* kStrangerTag = "Requests";
constexpr const char* kStrangerReuse = "strangerCell";
const ui::Color kAnsweredGrey = ui::Color::rgb(0.71484375, 0.71484375, 0.76953125);
const ui::Color kAcceptGreen = ui::Color::rgb(0.37109375, 0.75, 0.26953125);

// Four keys have their text here and the rest go to ui::localizedText. The "%@" in RequestFriend
// is a slot that the page fills with the nickname.
std::string strangerText(const std::string& key) {
  if (key == "Nofriendrequests") return "No friend requests";
  if (key == "RequestFriend") return "%@ wants to be your friend";
  if (key == "Reject") return "Reject";
  if (key == "Accept") return "Accept";
  return ui::localizedText(key);
}

// Clipping keeps the background colour inside the rounded corners. On a 40-point-high button a
// radius of 15 leaves 10 straight points at each side.
void roundButton(ui::Button& b) {
  b.setCornerRadius(15);
  b.setClipsToBounds(true);
  b.setBorderWidth(2);
  b.setBorderColor(ui::Color::gray());
}

}  // namespace

MQStrangerCell::MQStrangerCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  setUpUI();
}

// On a tablet the text and buttons share one line: with a label 350 wide, reject spans x 500 to
// 580 and accept 610 to 690. On a phone the buttons sit below the text, at 20 to 140 and 180 to
// 300.
void MQStrangerCell::setUpUI() {
  const bool pad = platform::Device::isTablet();
  header_ = std::make_shared<ui::ImageView>(ui::Rect(10, 15, 40, 40));
  header_->setImage(ui::Image::named("avatar@2x"));
  const double labelX = header_->frame().width() + 20;
  request_ = std::make_shared<ui::Label>(ui::Rect(labelX, 10, pad ? 350 : 250, 50));
  request_->setNumberOfLines(0);
  request_->setAccessibilityIdentifier("request.text");
  const double labelW = request_->frame().width();
  reject_ = std::make_shared<ui::Button>(pad ? ui::Rect(labelW + 150, 10, 80, 40) : ui::Rect(20, 70, 120, 40));
  reject_->setTitle(strangerText("Reject"));
  reject_->setTitleColor(ui::Color::white());
  reject_->setBackgroundColor(ui::Color::redColor());
  reject_->setAccessibilityIdentifier("request.reject");
  roundButton(*reject_);
  accept_ = std::make_shared<ui::Button>(pad ? ui::Rect(labelW + 260, 10, 80, 40)
                                             : ui::Rect(reject_->frame().width() + 60, 70, 120, 40));
  accept_->setTitle(strangerText("Accept"));
  accept_->setBackgroundColor(kAcceptGreen);
  accept_->setTitleColor(ui::Color::black(), ui::ControlStateHighlighted);
  accept_->setAccessibilityIdentifier("request.accept");
  roundButton(*accept_);
  // The handlers are attached once per cell, not per use. They read idx, address and nickname at
  // the moment of the tap, so a reused cell acts for the user it shows then.
  reject_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { rejectBtnAction(); });
  accept_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { acceptBtnAction(); });
  for (ui::ViewPtr v : {ui::ViewPtr(header_), ui::ViewPtr(request_), ui::ViewPtr(reject_), ui::ViewPtr(accept_)})
    contentView().addSubview(v);
}

// Sets both colours and both enabled states on every call, so it also clears what a reused cell
// showed before. Accepted, for example, gives a grey accept button beside a red reject button,
// both disabled.
void MQStrangerCell::showAnswer(Answer answer) {
  reject_->setBackgroundColor(answer == Answer::Rejected ? kAnsweredGrey : ui::Color::redColor());
  accept_->setBackgroundColor(answer == Answer::Accepted ? kAnsweredGrey : kAcceptGreen);
  reject_->setEnabled(answer == Answer::None);
  accept_->setEnabled(answer == Answer::None);
}

// The buttons are disabled before the service is called, so a second tap cannot answer the same
// request twice.
void MQStrangerCell::rejectBtnAction() {
  showAnswer(Answer::Rejected);
  ZLOGI(kStrangerTag) << "rejectBtnAction";
  DQService::sharedService().removeFriendRequest(idx);
  if (onAnswer_) onAnswer_(idx, Answer::Rejected);
}

// Works as rejectBtnAction does, but also builds a user from the cell's own fields. The page must
// therefore have set idx, address and nickname before the buttons can be used.
void MQStrangerCell::acceptBtnAction() {
  showAnswer(Answer::Accepted);
  DQService::sharedService().removeFriendRequest(idx);
  auto user = std::make_shared<ZunaUser>();
  user->setIdx(idx);
  user->setType(1);
  user->setJoint(0);
  user->setAddress(address);
  user->setNickname(nickname);
  DQService::sharedService().addNewFriend(user);
  ZLOGI(kStrangerTag) << "acceptBtnAction";
  if (onAnswer_) onAnswer_(idx, Answer::Accepted);
}

MQStrangerController::MQStrangerController() { setTitle("New Friends"); }

MQStrangerController::~MQStrangerController() {
  // Tests the member instead of calling tableView(), which would create a table just to unhook it.
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

// The optional tells "not read yet" from "read and empty", so the setting is read once. A missing
// or non-array setting gives an empty list, and entries that are not integers are skipped: [7,
// "x", 9] gives 7 and 9. Answered requests stay in the list, so row numbers do not shift.
const std::vector<int32_t>& MQStrangerController::dataArray() {
  if (!dataArray_) {
    dataArray_.emplace();
    const auto pending = Preference::readArray("PendingFriendArray").value_or(nlohmann::json::array());
    if (pending.is_array())
      for (const auto& v : pending)
        if (v.is_number_integer()) dataArray_->push_back(v.get<int32_t>());
  }
  return *dataArray_;
}

ui::TableView& MQStrangerController::tableView() {
  if (!tableView_) {
    tableView_ = std::make_shared<ui::TableView>(ui::Screen::main().bounds(), ui::TableViewStyle::Plain);
    tableView_->setAccessibilityIdentifier("requestsTable");
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
  }
  return *tableView_;
}

// Placed a little above the middle: on a phone screen 800 high, y is 400 - 50 = 350.
ui::Label& MQStrangerController::label() {
  if (!label_) {
    const auto screen = ui::Screen::main().bounds();
    const bool pad = platform::Device::isTablet();
    label_ = std::make_shared<ui::Label>(
        ui::Rect(0, screen.height() / 2 - (pad ? 70 : 50), pad ? screen.width() - 320 : screen.width(), 50));
    label_->setText(strangerText("Nofriendrequests"));
    label_->setTextAlignment(ui::TextAlignment::Center);
    label_->setFont(ui::Font::systemFont(22));
    label_->setTextColor(ui::Color::gray());
  }
  return *label_;
}

// The map holds only answered users, so a missing entry means the request is still pending.
MQStrangerCell::Answer MQStrangerController::answerFor(int32_t idx) const {
  auto it = answers_.find(idx);
  return it == answers_.end() ? MQStrangerCell::Answer::None : it->second;
}

void MQStrangerController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white());
  // Called for its effect: it creates label_, which the next line uses. The label goes in first,
  // so the table covers it whenever there are requests.
  label();
  view()->addSubview(label_);
  setEdgesForExtendedLayout(ui::RectEdgeNone);
  if (!dataArray().empty()) {
    tableView();
    view()->addSubview(tableView_);
  }
}

int MQStrangerController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(dataArray().size());
}

// Must leave room for the buttons placed by setUpUI, which end at y 50 on a tablet and 110 on a
// phone.
double MQStrangerController::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  return platform::Device::isTablet() ? 60 : 120;
}

ui::TableViewCellPtr MQStrangerController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<MQStrangerCell>(t.dequeueReusableCellWithIdentifier(kStrangerReuse));
  if (!cell) {
    cell = std::make_shared<MQStrangerCell>(ui::TableViewCellStyle::Default, kStrangerReuse);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->setBackgroundColor(ui::Color::rgb(0.937, 0.937, 0.957));
  }
  // p.row is not checked here, so it must be below the count given by
  // tableViewNumberOfRowsInSection.
  const int32_t idx = dataArray()[static_cast<size_t>(p.row)];
  std::string nickname, address;
  // An unknown user or an unset column leaves the name and address empty.
  if (auto row = DBManager::sharedService().evdbm_getUser(idx)) {
    nickname = row->nickname.value_or("");
    address = row->address.value_or("");
  }
  std::string request = strangerText("RequestFriend");
  if (auto at = request.find("%@"); at != std::string::npos) request.replace(at, 2, nickname);
  cell->requestLabel().setText(request);
  // User 42 is looked up as photo_42.jpg. The error_code form of exists does not throw, and a
  // failed check counts as no photo, which gives the default picture.
  const auto photo = platform::Paths::inbox() / ("photo_" + std::to_string(idx) + ".jpg");
  std::error_code ec;
  cell->headerImageView().setImage(
      ui::Image::named(std::filesystem::exists(photo, ec) ? photo.string() : std::string("avatar@2x")));
  cell->idx = idx;
  cell->nickname = nickname;
  cell->address = address;
  // The answer belongs to the user, not to the reused cell.
  cell->showAnswer(answerFor(idx));
  // Stores the answer per user, so a row scrolled away and back shows it again with its buttons
  // disabled.
  cell->setOnAnswer([this](int32_t who, MQStrangerCell::Answer a) { answers_[who] = a; });
  return cell;
}
