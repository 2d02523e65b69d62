// The block list.
#include "contacts/black_list_board.h"

#include <filesystem>
#include <random>

#include "platform/device.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "ui/page_registry.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

constexpr const char* kBlackListReuse = "Cell";
// The platform's textured scroll-view colour.
const ui::Color kTexturedBackground = ui::Color::rgb(0.435, 0.443, 0.475);

// Three keys have their text here and any other key falls through to the localized strings. The
// "%@" in "SureToUnblock" is a placeholder that tableViewDidSelectRowAtIndexPath fills in.
std::string blackListText(const std::string& key) {
  if (key == "BlackList") return "Block list";
  if (key == "SureToUnblock") return "Unblock %@?";
  if (key == "Yes") return "Yes";
  return ui::localizedText(key);
}

}  // namespace

DQBlackListViewCell::DQBlackListViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)), pad_(platform::Device::isTablet()) {
  const double W = ui::Screen::main().bounds().width();
  // Must match tableViewHeightForRowAtIndexPath, which returns the same 80 or 60; the band and
  // both labels take this as their full height.
  const double H = pad_ ? 80 : 60;
  band_ = std::make_shared<ui::View>(ui::Rect(0, 0, W, H));
  band_->setBackgroundColor(ui::Color::lightGray());
  photo_ = std::make_shared<ui::ImageView>(pad_ ? ui::Rect(10, 10, 60, 60) : ui::Rect(6, 6, 45, 45));
  photo_->setShadow({0.3, {0, 2}, 3});
  photo_->setAccessibilityIdentifier("blacklist.photo");
  nickname_ = std::make_shared<ui::Label>(pad_ ? ui::Rect(80, 0, 380, H) : ui::Rect(60, 0, 135, H));
  nickname_->setFont(ui::Font::systemFont(pad_ ? 20 : 15));
  nickname_->setTextColor(ui::Color::white());
  nickname_->setNumberOfLines(2);
  nickname_->setTextAlignment(ui::TextAlignment::Left);
  nickname_->setBackgroundColor(ui::Color::clear());
  nickname_->setAccessibilityIdentifier("blacklist.nickname");
  // On a tablet the mood is laid out from the right edge, ending 10 points short of it (W - 220 +
  // 210). On a phone it sits at a fixed 200 to 310.
  mood_ = std::make_shared<ui::Label>(pad_ ? ui::Rect(W - 220, 0, 210, H) : ui::Rect(200, 0, 110, H));
  mood_->setFont(ui::Font::systemFont(pad_ ? 18 : 12));
  mood_->setTextColor(ui::Color::lightGray());
  mood_->setNumberOfLines(2);
  mood_->setLineBreakMode(ui::LineBreakMode::CharWrap);
  mood_->setTextAlignment(ui::TextAlignment::Right);
  mood_->setBackgroundColor(ui::Color::clear());
  mood_->setAccessibilityIdentifier("blacklist.mood");
  // The band goes in first, so that it lies behind the photo and the labels.
  for (ui::ViewPtr v : {ui::ViewPtr(band_), ui::ViewPtr(photo_), ui::ViewPtr(nickname_), ui::ViewPtr(mood_)})
    contentView().addSubview(v);
}

std::string DQBlackListViewCell::photoName(const ZunaUser& user) {
  // A group id of 1 or more takes precedence over the user's own idx. Group 7 looks for
  // group_7.jpg, while a user with idx 42 and group id 0 looks for photo_42.jpg.
  const bool group = user.groupId() >= 1;
  const int64_t number = group ? user.groupId() : user.idx();
  const auto file = platform::Paths::inbox() / ((group ? "group_" : "photo_") + std::to_string(number) + ".jpg");
  std::error_code ec;
  // The error_code overload doesn't throw on a file system error; a failed check counts as no file
  // and gives the default picture.
  if (std::filesystem::exists(file, ec)) return file.string();
  return group ? "group_empty.png" : "empty80R.png";
}

void DQBlackListViewCell::assignAnimated(const std::shared_ptr<ZunaUser>& user, bool animated) {
  if (!user) {
    mood_->setText("");
    nickname_->setText("");
    photo_->setImage({});
    return;
  }
  band_->setBackgroundColor(ui::Color::gray());
  photo_->setImage(ui::Image::named(photoName(*user)));
  nickname_->setText(user->nickname());
  mood_->setText(user->mood());
  if (animated) {
    // One generator serves all cells and is seeded once, on the first animated row.
    static std::minstd_rand random{std::random_device{}()};
    // Gives 0 to 0.9 seconds in tenths: a remainder of 7 waits 0.7. The delay is drawn once per
    // row, so its three views fade in together while different rows can start at different times.
    const double delay = static_cast<double>(random() % 10) * 0.1;
    for (ui::ViewPtr v : {ui::ViewPtr(photo_), ui::ViewPtr(nickname_), ui::ViewPtr(mood_)}) {
      v->setAlpha(0);
      // The block holds its own shared pointer to the view, so the view outlives the delay even if
      // the cell is gone.
      ui::View::animate(1.0, delay, [v] { v->setAlpha(1); });
    }
  }
}

BlackListBoard::BlackListBoard() : pad_(platform::Device::isTablet()) {}

BlackListBoard::~BlackListBoard() {
  // The table is shared and may outlive the board, so it must not keep pointers to it. It is null
  // when the view was never loaded.
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

void BlackListBoard::viewDidLoad() {
  InstanceBoard<BlackListBoard>::viewDidLoad();
  view()->setBackgroundColor(kTexturedBackground);
  auto title = std::make_shared<ui::Label>(ui::Rect(0, 0, 60, 40));
  title->setText(blackListText("BlackList"));
  if (pad_) title->setTextColor(ui::Color::white());
  navigationItem().setTitleView(title);
  if (pad_) {
    navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
        ui::BarButtonItem::SystemItem::Cancel, [this](ui::BarButtonItem&) {
          if (auto* nav = navigationController()) nav->popViewController(true);
        }));
  }
  tableView_ = std::make_shared<ui::TableView>(view()->bounds(), ui::TableViewStyle::Plain);
  tableView_->setAccessibilityIdentifier("blackListTable");
  tableView_->setBackgroundColor(ui::Color::clear());
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  view()->addSubview(tableView_);
  // Comes last, so that the table already exists and has its data source when the load calls
  // reloadData.
  loadBlackListFromDB();
}

void BlackListBoard::loadBlackListFromDB() {
  items_.clear();
  for (const auto& row : DBManager::sharedService().evdbm_fetchBlockedUsers()) {
    if (!row.idx) continue;  // an empty entry
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(static_cast<int32_t>(*row.idx));
    // Columns without a value become "" or 0. A missing groupid thus gives 0, which photoName
    // treats as a person.
    u->setAddress(row.address.value_or(""));
    u->setNickname(row.nickname.value_or(""));
    u->setMood(row.mood.value_or(""));
    u->setJoint(static_cast<int32_t>(row.joint.value_or(0)));
    u->setType(static_cast<int32_t>(row.possible.value_or(0)));
    u->setGroupId(static_cast<int32_t>(row.groupid.value_or(0)));
    items_.push_back(std::move(u));
  }
  // The list can be loaded before viewDidLoad has made the table; the items are then just kept.
  if (tableView_) tableView_->reloadData();
}

int BlackListBoard::tableViewNumberOfRowsInSection(ui::TableView&, int) { return static_cast<int>(items_.size()); }

double BlackListBoard::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) { return pad_ ? 80 : 60; }

ui::TableViewCellPtr BlackListBoard::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<DQBlackListViewCell>(t.dequeueReusableCellWithIdentifier(kBlackListReuse));
  if (!cell) cell = std::make_shared<DQBlackListViewCell>(ui::TableViewCellStyle::Default, kBlackListReuse);
  const bool inRange = p.row >= 0 && p.row < static_cast<int>(items_.size());
  // A row outside the list gets a cleared cell instead of an invalid index. Animation is always
  // requested, so a row fades in again whenever its cell is asked for, scrolling back included.
  cell->assignAnimated(inRange ? items_[static_cast<size_t>(p.row)] : nullptr, true);
  return cell;
}

void BlackListBoard::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  if (p.row < 0 || p.row >= static_cast<int>(items_.size())) return;
  // Keeps the row for the alert's answer, which arrives after this method has returned.
  unblocking_ = p;
  const auto user = items_[static_cast<size_t>(p.row)];
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  std::string title = blackListText("SureToUnblock");
  // Only the first "%@" is replaced, and the nickname goes in as plain text. For the nickname
  // "Ann" the title reads "Unblock Ann?".
  if (auto at = title.find("%@"); at != std::string::npos) title.replace(at, 2, user->nickname());
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      title,
      "",
      [weak = std::weak_ptr<BlackListBoard>(std::static_pointer_cast<BlackListBoard>(shared_from_this()))](
          GRAlertView&, int button) {
        auto self = weak.lock();
        if (!self) return;
        if (button == 1) self->unblockKeptRow();
        // Cleared after any answer, and only after unblockKeptRow, which reads it.
        self->unblocking_.reset();
      },
      ui::localizedText("Cancel"), {blackListText("Yes")});
  alert->setStyle(3);
  alert->setUser(user);
  alert->show();
}

void BlackListBoard::unblockKeptRow() {
  // Checked against the list as it is now, since the answer comes later than the tap that chose
  // the row.
  if (!unblocking_ || unblocking_->row < 0 || unblocking_->row >= static_cast<int>(items_.size())) return;
  const ui::IndexPath p = *unblocking_;
  // This copy of the pointer keeps the user alive after the erase, for the service call and the
  // idx below.
  auto user = items_[static_cast<size_t>(p.row)];
  // The item must leave the list before the table deletes its row, because the table takes its row
  // count from items_, which has to be one lower by then.
  items_.erase(items_.begin() + p.row);
  tableView_->deleteRowsAtIndexPaths({p}, ui::TableViewRowAnimation::Fade);
  DQService::sharedService().onBlackListAlertClick(user);
  const int32_t idx = user->idx();
  // The board's items are separate objects built from the store, so the matching entries in
  // AllUsers are found by idx and have their blocked flag cleared too.
  DQLock::withUsers([idx] {
    for (const auto& u : AllUsers::getList())
      if (u->idx() == idx) u->setBlocked(0);
  });
}

void BlackListBoard::registerPage() {
  ui::PageRegistry::add("BlackListBoard", [](const std::vector<std::string>& args) -> ui::ViewControllerPtr {
    // The page takes no arguments; passing any yields no controller.
    if (!args.empty()) return nullptr;
    return std::make_shared<BlackListBoard>();
  });
}
