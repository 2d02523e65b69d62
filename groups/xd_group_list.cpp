/*
 * Shows the user's groups as a table and opens the chat of the one tapped; a second page shows a
 * chat partner's settings and leads to the group picker. The group page draws from its public
 * groupList, which whoever opens it fills, for instance with groupsOfUserList. Each row is looked
 * up there by index, for drawing and again for a tap. Both pages build their views in viewDidLoad,
 * so their table accessors may be used only after that.
 */
#include "groups/xd_group_list.h"

#include <filesystem>

#include "groups/mq_conference_controller.h"
#include "messaging/msg_page_board.h"
#include "platform/paths.h"
#include "store/db_manager.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

// The frames are fixed at construction from the screen width and fit the 60 point row: a 50 point
// picture with 5 above and below. On a screen 360 wide the label is 240 wide and ends at 320.
XDGroupListTableViewCell::XDGroupListTableViewCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, std::move(reuseIdentifier)) {
  const double W = ui::Screen::main().bounds().width();
  photo_ = std::make_shared<ui::ImageView>(ui::Rect(5, 5, 50, 50));
  photo_->setCornerRadius(6);
  photo_->setBorderColor(ui::Color::lightGray());
  photo_->setBorderWidth(2);
  nickname_ = std::make_shared<ui::Label>(ui::Rect(80, 0, W * 2 / 3, 60));
  nickname_->setFont(ui::Font::systemFont(12));
  nickname_->setTextColor(ui::Color::rgb(0.2, 0.2, 0.2));
  nickname_->setNumberOfLines(3);
  nickname_->setTextAlignment(ui::TextAlignment::Left);
  contentView().addSubview(photo_);
  contentView().addSubview(nickname_);
}

// The error_code overload keeps a file system error from throwing; such an error counts as a
// missing photo. The disk is asked again whenever a row is filled, so a photo saved later appears
// the next time.
std::string XDGroupListTableViewCell::photoName(int32_t idx) {
  const auto file = platform::Paths::inbox() / ("photo_" + std::to_string(idx) + ".jpg");
  std::error_code ec;
  return std::filesystem::exists(file, ec) ? file.string() : "group_empty.png";
}

// Cells are reused, so both the picture and the text are written each time. A null group resets
// them to the placeholder and an empty name, leaving nothing of the previous row.
void XDGroupListTableViewCell::setGroup(std::shared_ptr<ZunaUser> group) {
  group_ = std::move(group);
  photo_->setImage(ui::Image::named(group_ ? photoName(group_->idx()) : "group_empty.png"));
  nickname_->setText(group_ ? group_->nickname() : std::string());
}

// The table was given this page as data source and delegate, and it is shared, so it may outlive
// the page; both links are cut here. The table is null if viewDidLoad never ran.
XDGroupListViewController::~XDGroupListViewController() {
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

// The list is fetched inside DQLock::withUsers, and the filtering runs on the result after that
// call has returned. A positive groupId is what makes an entry a group here; null entries are
// skipped.
std::vector<std::shared_ptr<ZunaUser>> XDGroupListViewController::groupsOfUserList() {
  std::vector<std::shared_ptr<ZunaUser>> out;
  for (const auto& u : DQLock::withUsers([] { return AllUsers::getList(); })) {
    if (u && u->groupId() > 0) out.push_back(u);
  }
  return out;
}

void XDGroupListViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::white());
  const auto screen = ui::Screen::main().bounds();
  tableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, screen.width(), screen.height() - 64), ui::TableViewStyle::Plain);
  tableView_->setAccessibilityIdentifier("groupListTable");
  tableView_->setBackgroundColor(ui::Color::white());
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  view()->addSubview(tableView_);
}

// A row outside groupList still gets a cell, an empty one, so the table never receives null from
// here.
ui::TableViewCellPtr XDGroupListViewController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<XDGroupListTableViewCell>(t.dequeueReusableCellWithIdentifier("cell"));
  if (!cell) cell = std::make_shared<XDGroupListTableViewCell>("cell");
  cell->setGroup(p.row >= 0 && p.row < int(groupList.size()) ? groupList[size_t(p.row)] : nullptr);
  return cell;
}

void XDGroupListViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  // Deselecting comes before the checks so that the highlight goes even when no chat can be
  // opened.
  t.deselectRowAtIndexPath(p, true);
  auto* nav = navigationController();
  if (!nav || p.row < 0 || p.row >= int(groupList.size())) return;
  const auto& group = groupList[size_t(p.row)];
  auto chat = std::make_shared<MsgPageBoard>();
  chat->setTitle(group->nickname());
  chat->setCurrentUserIdx(group->idx());
  nav->pushViewController(chat, true);
}

// Everything shown sits in the table's header view, as the table has no rows. currentIdx must be
// set before this runs, because the photo and the name are looked up here once.
void MsgSettingController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  const auto screen = ui::Screen::main().bounds();
  tableView_ = std::make_shared<ui::TableView>(screen, ui::TableViewStyle::Grouped);
  tableView_->setDataSource(this);
  tableView_->setTableFooterView(std::make_shared<ui::View>());
  auto head = std::make_shared<ui::View>(ui::Rect(0, 0, screen.width(), 90));
  head->setBackgroundColor(ui::Color::white());
  auto photo = std::make_shared<ui::Button>(ui::Rect(15, 10, 50, 50));
  photo->setCornerRadius(10);
  photo->setBackgroundColor(ui::Color::rgb(0, 1, 0));
  photo->setImage(ui::Image::named("photo_" + std::to_string(currentIdx)));
  name_ = std::make_shared<ui::Label>(ui::Rect(5, 60, 60, 20));
  auto partner = DBManager::sharedService().evdbm_getZunaUser(currentIdx);
  // A partner the database does not know leaves the name empty.
  name_->setText(partner ? partner->nickname() : std::string());
  name_->setFont(ui::Font::systemFont(12));
  name_->setTextAlignment(ui::TextAlignment::Center);
  auto add = std::make_shared<ui::Button>(ui::Rect(95, 10, 50, 50));
  add->setCornerRadius(10);
  add->setImage(ui::Image::named("groupAddNew"));
  add->setAccessibilityIdentifier("addGroupBtn");
  add->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickAddBtn(); });
  auto addLabel = std::make_shared<ui::Label>(ui::Rect(95, 60, 100, 20));
  addLabel->setText(ui::localizedText("CreateGroup"));
  addLabel->setFont(ui::Font::systemFont(12));
  for (ui::ViewPtr v : {ui::ViewPtr(photo), ui::ViewPtr(name_), ui::ViewPtr(add), ui::ViewPtr(addLabel)}) head->addSubview(v);
  tableView_->setTableHeaderView(head);
  view()->addSubview(tableView_);
}

void MsgSettingController::didClickAddBtn() {
  auto* nav = navigationController();
  if (!nav) return;
  // The picker learns the partner before it is pushed, so its page can start from that person.
  auto picker = std::make_shared<MQConferenceController>();
  picker->idx = currentIdx;
  nav->pushViewController(picker, true);
}
