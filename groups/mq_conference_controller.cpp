/*
 * Runs a friend picker that either adds people to an existing group or turns a chat with one
 * partner into a new group. The friend list is sorted into letter sections for the table, and the
 * picks are kept in one array from which the table's check marks, the strip below it and the start
 * button are drawn. A tap on a row or on a strip cell's button changes that array and then redraws
 * all three. In group mode the picks go to the delegate; otherwise create_group.php is asked, and
 * an accepted reply stores the group and opens its chat.
 */
#include "groups/mq_conference_controller.h"

#include <algorithm>
#include <cctype>

#include "contacts/contact_cells.h"
#include "groups/group_page_support.h"
#include "http/http_tool.h"
#include "messaging/msg_page_board.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/dqmsg.h"
#include "store/preference.h"
#include "ui/animation.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/network_state.h"
#include "utils/pinyin.h"

namespace {

constexpr const char* kPickerTag = "MQConferenceController";
constexpr const char* kPickerRowReuse = "conferenceCell";
constexpr const char* kStripReuse = "selectCell";
constexpr int32_t kFirstRealUser = 50;
const ui::Color kBackColour = ui::Color::rgb(0.874, 0.969, 0.923);
const ui::Color kReadyColour = ui::Color::rgb255(63, 88, 114);

std::string upper(std::string s) {
  // toupper wants an unsigned char value; a plain char holding a UTF-8 byte may be negative, which
  // is undefined there.
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool isAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

MQConferenceController::MQConferenceController() = default;

MQConferenceController::~MQConferenceController() {
  *alive_ = false;
  // The views were given this page as a raw pointer, so one that outlives the page must not go on
  // calling it.
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
  if (collectionView_) {
    collectionView_->setDataSource(nullptr);
    collectionView_->setDelegate(nullptr);
  }
}

// Group mode refuses those already in the group. Otherwise the chat partner is refused, because
// callCreateGroupPhp() appends the partner itself and a pick would list them twice.
bool MQConferenceController::pickable(const ZunaUser& user) const {
  if (isGroup) return std::find(groupArray.begin(), groupArray.end(), user.idx()) == groupArray.end();
  return user.idx() != idx;
}

void MQConferenceController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::white());
  const double W = group_pages::pageWidth();
  const double H = ui::Screen::main().bounds().height();
  // The panel below takes 160 points and 64 more are left free: with H 800 the table is 576 high
  // and the panel runs from 576 to 736.
  tableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, W, H - 160 - 64), ui::TableViewStyle::Plain);
  tableView_->setAccessibilityIdentifier("conferenceTable");
  tableView_->setBackgroundColor(ui::Color::white());
  tableView_->setTableFooterView(std::make_shared<ui::View>());
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  // Called once the table exists, so that the reload at the end of it has a table to act on.
  getFriendList();
  backView_ = std::make_shared<ui::View>(ui::Rect(0, tableView_->frame().maxY(), W, 160));
  backView_->setBackgroundColor(kBackColour);
  ui::CollectionViewFlowLayout layout;
  // Four cells share the width with 50 points kept for gaps: W 370 gives cells 80 wide.
  layout.itemSize = {(W - 50) / 4, 90};
  layout.minimumInteritemSpacing = 10;
  collectionView_ = std::make_shared<ui::CollectionView>(ui::Rect(0, 0, W, 90), layout);
  collectionView_->setBackgroundColor(kBackColour);
  collectionView_->setAccessibilityIdentifier("selectStrip");
  collectionView_->registerClass<SelectCollectionCell>(kStripReuse);
  collectionView_->setDataSource(this);
  collectionView_->setDelegate(this);
  // The hint covers the strip and takes no touches; changeUIAccordingSelectArrayCount() hides it
  // once someone is picked.
  reminderBtn_ = std::make_shared<ui::Button>(ui::Rect(0, 0, W, 90), ui::ButtonType::System);
  reminderBtn_->setTitle(ui::localizedText("Checkthemembersparticipateingroupchat"));
  reminderBtn_->setUserInteractionEnabled(false);
  startBtn_ = std::make_shared<ui::Button>(ui::Rect(20, 100, W - 40, 50));
  startBtn_->setTitleColor(ui::Color::white());
  startBtn_->setCornerRadius(10);
  startBtn_->setClipsToBounds(true);
  startBtn_->setAccessibilityIdentifier("startBtn");
  startBtn_->setTitle(ui::localizedText(isGroup ? "Confirmadd" : "Confirmtheestablishedgroup"));
  startBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) {
    if (isGroup) {
      didClickAddBtn();
    } else {
      callCreateGroupPhp();
    }
  });
  view()->addSubview(tableView_);
  collectionView_->addSubview(reminderBtn_);
  backView_->addSubview(collectionView_);
  backView_->addSubview(startBtn_);
  view()->addSubview(backView_);
  changeUIAccordingSelectArrayCount();
}

void MQConferenceController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // The watch lasts while the page is shown: its handle is kept here and replaced by an empty one
  // on disappearing.
  hideGroup_ = group_pages::watchHideGroupInfo(*this, groupId);
}

void MQConferenceController::viewWillDisappear(bool animated) {
  ui::ViewController::viewWillDisappear(animated);
  hideGroup_ = {};
}

void MQConferenceController::getFriendList() {
  ZunaUserList users = DQLock::withUsers([] { return AllUsers::getList(); });
  keyArray_.clear();
  dataArray_.clear();
  specialArray_.clear();
  std::vector<std::shared_ptr<ZunaUser>> letters;
  for (const auto& u : users) {
    if (!u || u->type() == 1 || u->groupId() > 0 || u->idx() < kFirstRealUser) continue;
    const std::string nick = u->nickname();
    if (group_pages::characterCount(nick) < 2) continue;
    const std::string key = isAscii(nick) ? nick : pinyinOfName(nick);
    // The sort key, the name itself or its pinyin, is kept in the user's realname; the sorts and
    // the section match below read it from there, so this must come first.
    u->setRealname(key);
    // "bob" falls under B, while "7up" and an empty key go to the special section.
    const std::string first = key.empty() ? std::string() : upper(key.substr(0, 1));
    if (first.size() == 1 && first[0] >= 'A' && first[0] <= 'Z') {
      letters.push_back(u);
      if (std::find(keyArray_.begin(), keyArray_.end(), first) == keyArray_.end()) keyArray_.push_back(first);
    } else {
      specialArray_.push_back(u);
    }
  }
  std::sort(keyArray_.begin(), keyArray_.end());
  std::stable_sort(letters.begin(), letters.end(), [](const auto& a, const auto& b) {
    return upper(a->realname()) < upper(b->realname());
  });
  // Sections are built in key order, so index n of dataArray_ belongs to index n of keyArray_,
  // which the header titles rely on.
  for (const auto& letter : keyArray_) {
    std::vector<std::shared_ptr<ZunaUser>> section;
    for (const auto& u : letters) {
      if (upper(u->realname()).rfind(letter, 0) == 0) section.push_back(u);
    }
    // Higher status comes first; the stable sort keeps the alphabetical order among equals.
    std::stable_sort(section.begin(), section.end(), [](const auto& a, const auto& b) { return a->status() > b->status(); });
    dataArray_.push_back(std::move(section));
  }
  // Added after the sort, since "#" sorts before "A" and would otherwise part the titles from
  // their rows; this section stays in list order.
  if (!specialArray_.empty()) {
    dataArray_.push_back(specialArray_);
    keyArray_.push_back("#");
  }
  if (tableView_) tableView_->reloadData();
}

int MQConferenceController::numberOfSectionsInTableView(ui::TableView&) { return int(dataArray_.size()); }

int MQConferenceController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  return section >= 0 && section < int(dataArray_.size()) ? int(dataArray_[size_t(section)].size()) : 0;
}

std::optional<std::string> MQConferenceController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
  if (section < 0 || section >= int(keyArray_.size())) return std::nullopt;
  return keyArray_[size_t(section)];
}

ui::TableViewCellPtr MQConferenceController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<MQFriendsCell>(t.dequeueReusableCellWithIdentifier(kPickerRowReuse));
  if (!cell) cell = std::make_shared<MQFriendsCell>(ui::TableViewCellStyle::Default, kPickerRowReuse);
  if (p.section < 0 || p.section >= int(dataArray_.size()) || p.row < 0 ||
      p.row >= int(dataArray_[size_t(p.section)].size()))
    return cell;
  const auto& user = dataArray_[size_t(p.section)][size_t(p.row)];
  cell->idx = user->idx();
  cell->nameLabel().setText(user->nickname());
  cell->myImageView().setImage(ui::Image::named("photo_" + std::to_string(user->idx())));
  cell->dotImage().setHidden(user->groupId() > 0 || user->status() == 0);
  // Reused cells carry an earlier row's state, so enabling is set both ways for the row at hand.
  const bool canPick = pickable(*user);
  cell->checkBtn().setEnabled(canPick);
  cell->setUserInteractionEnabled(canPick);
  if (canPick) cell->checkBtn().setImage(ui::Image::named("uncheckBox"));
  // Picks are matched by shared pointer, not by index, so the check mark needs the very same user
  // object.
  cell->checkBtn().setSelected(std::find(selectArray_.begin(), selectArray_.end(), user) != selectArray_.end());
  cell->setAccessibilityIdentifier("friend-" + std::to_string(user->idx()));
  return cell;
}

void MQConferenceController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  if (p.section < 0 || p.section >= int(dataArray_.size()) || p.row < 0 ||
      p.row >= int(dataArray_[size_t(p.section)].size()))
    return;
  const auto user = dataArray_[size_t(p.section)][size_t(p.row)];
  if (!pickable(*user)) return;
  if (std::find(selectArray_.begin(), selectArray_.end(), user) != selectArray_.end()) {
    std::erase(selectArray_, user);
  } else {
    selectArray_.push_back(user);
  }
  changeUIAccordingSelectArrayCount();
  t.reloadData();
  reloadStrip();
}

void MQConferenceController::reloadStrip() {
  if (!collectionView_) return;
  collectionView_->reloadData();
  // An empty selection has no last item to scroll to; the row would be -1. The reload comes first
  // so that the strip knows the new item.
  if (!selectArray_.empty()) collectionView_->scrollToItemAtIndexPath({0, int(selectArray_.size()) - 1}, true);
}

// Appends without the pickable() and duplicate tests that a row tap makes, so the caller has to
// see to both.
void MQConferenceController::addToConferenceList(const std::shared_ptr<ZunaUser>& user) {
  if (!user) return;
  selectArray_.push_back(user);
  changeUIAccordingSelectArrayCount();
  if (tableView_) tableView_->reloadData();
  reloadStrip();
}

void MQConferenceController::didClickDeleteBtnAction(size_t position) {
  // A negative tag turns into a huge size_t and is refused here as well.
  if (position >= selectArray_.size()) return;
  selectArray_.erase(selectArray_.begin() + long(position));
  changeUIAccordingSelectArrayCount();
  // The reload gives the remaining cells new tags: after position 1 of three goes, the former
  // position 2 must report 1.
  if (collectionView_) collectionView_->reloadData();
  if (tableView_) tableView_->reloadData();
}

void MQConferenceController::changeUIAccordingSelectArrayCount() {
  // Picks can arrive before the view is loaded; viewDidLoad() calls this again at its end. The
  // hint is created before the button, so this one test covers both.
  if (!startBtn_) return;
  const bool ready = !selectArray_.empty();
  reminderBtn_->setHidden(ready);
  startBtn_->setUserInteractionEnabled(ready);
  startBtn_->setEnabled(ready);
  startBtn_->setBackgroundColor(ready ? kReadyColour : ui::Color::gray());
}

int MQConferenceController::collectionViewNumberOfItemsInSection(ui::CollectionView&, int) { return int(selectArray_.size()); }

ui::CollectionViewCellPtr MQConferenceController::collectionViewCellForItemAtIndexPath(ui::CollectionView& c, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<SelectCollectionCell>(c.dequeueReusableCellWithReuseIdentifierForIndexPath(kStripReuse, p));
  if (!cell || p.row < 0 || p.row >= int(selectArray_.size())) return cell;
  const auto& user = selectArray_[size_t(p.row)];
  cell->nameLabel().setText(user->nickname());
  cell->headerImageView().setImage(ui::Image::named("photo_" + std::to_string(user->idx())));
  cell->deleteBtn().setTag(p.row);
  // A reused cell still has its earlier target; without this, one tap would run the deletion more
  // than once.
  cell->deleteBtn().removeAllTargets();
  cell->deleteBtn().addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control& sender) {
    didClickDeleteBtnAction(size_t(sender.tag()));
  });
  cell->setAccessibilityIdentifier("picked-" + std::to_string(p.row));
  return cell;
}

void MQConferenceController::didClickAddBtn() {
  ZLOGI(kPickerTag) << "----add";
  if (delegate) delegate->addMembersToGroupInfoVC(selectArray_);
  if (auto* nav = navigationController()) nav->popViewController(true);
}

std::pair<std::string, std::string> MQConferenceController::createTexts(const std::vector<std::shared_ptr<ZunaUser>>& picked,
                                                                        int32_t myIdx, const std::string& myName) {
  std::string members, name;
  for (const auto& u : picked) {
    if (!u || u->idx() < kFirstRealUser) continue;
    if (members.empty()) {
      members = std::to_string(myIdx) + "," + std::to_string(u->idx());
      name = myName + "," + u->nickname();
    } else {
      members += "," + std::to_string(u->idx());
      name += ", " + u->nickname();
    }
  }
  return {members, name};
}

void MQConferenceController::callCreateGroupPhp() {
  auto* nav = navigationController();
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(nav ? nav->view().get() : nullptr, true,
                                                                                    ui::localizedText("Loading"), "");
  ZLOGI(kPickerTag) << "select:::: " << selectArray_.size() << " users";
  // The partner joins selectArray_ itself, not a copy, so that createReply() stores them as a
  // member too; createFailed() takes them off again.
  if (auto partner = DBManager::sharedService().evdbm_getZunaUser(idx)) selectArray_.push_back(partner);
  const int32_t me = int32_t(Preference::readInt("myIDX"));
  auto [members, name] = createTexts(selectArray_, me, Preference::readStringWithDefault("myNickname", ""));
  ZLOGI(kPickerTag) << "-----grouNmae:--- " << name.size() << " bytes";
  // The request can outlast the page. The callbacks hold |this| as a plain pointer, so they first
  // check that the flag owned by the page still exists.
  std::weak_ptr<bool> alive = alive_;
  HttpTool::postParamsSuccessFailure(
      "http://" + MyServers::getMainPhpServerAddress() + "/onair/create_group.php",
      {{"id", std::to_string(me)}, {"name", name}, {"members", members}},
      [this, alive, name = name](const std::string& body) {
        if (alive.lock()) createReply(body, name);
      },
      [this, alive](const HttpError& e) {
        ZLOGW(kPickerTag) << "Error: create_group.php " << (e.isHttpStatus() ? e.status : e.curlCode);
        if (alive.lock()) createFailed(e.isHttpStatus() ? "status " + std::to_string(e.status) : e.message);
      });
}

void MQConferenceController::createFailed(const std::string& why) {
  auto* nav = navigationController();
  ProgressOverlay::hideHUDView(nav ? nav->view().get() : nullptr);
  ZLOGW(kPickerTag) << "group not created: " << why;
  // The partner appended for the request goes again: the page stays as it was.
  if (!selectArray_.empty() && selectArray_.back()->idx() == idx) selectArray_.pop_back();
  auto alert = ui::AlertController::alertControllerWithTitleMessagePreferredStyle("", ui::localizedText("GroupNotCreated"),
                                                                                ui::AlertControllerStyle::Alert);
  alert->addAction(ui::AlertAction::actionWithTitle("Ok", ui::AlertActionStyle::Default, nullptr));
  present(alert, true);
}

void MQConferenceController::createReply(const std::string& body, const std::string& name) {
  ZLOGI(kPickerTag) << "create group response of " << body.size() << " bytes";
  // Only "Done=<group id>" with an id below the conversation base makes a group.
  const std::optional<int32_t> gid = group_pages::createdGroupId(body);
  // Nothing is stored for such a reply; createFailed() hides the indicator and restores the
  // selection.
  if (!gid) return createFailed("reply is no group id");
  auto* nav = navigationController();
  ProgressOverlay::hideHUDView(nav ? nav->view().get() : nullptr);
  auto& db = DBManager::sharedService();
  const bool stored = db.evdbm_insertGroupNickname(*gid, name);
  ZLOGI(kPickerTag) << "test " << int(stored);
  DQService::sharedService().moveUserToFront(dqmsg::kGroupBase + *gid);
  // The picked users and the partner are stored with rank 1; my own row follows with rank 0 and
  // takes its names from the preferences.
  for (const auto& u : selectArray_) db.groupDB_insertIdxWithNameRankUsername(*gid, u->idx(), u->nickname(), 1, u->address());
  db.groupDB_insertIdxWithNameRankUsername(*gid, int32_t(Preference::readInt("myIDX")),
                                           Preference::readStringWithDefault("myNickname", ""), 0,
                                           Preference::readStringWithDefault("myUsername", ""));
  // The group is already stored here; without a navigation controller just the opening of the chat
  // is left out.
  if (!nav) return;
  auto chat = std::make_shared<MsgPageBoard>();
  chat->setTitle(name);
  chat->setCurrentUserIdx(dqmsg::kGroupBase + *gid);
  nav->pushViewController(chat, true);
}
