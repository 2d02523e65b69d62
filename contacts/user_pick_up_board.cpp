// The photo-grid user picker.
#include "contacts/user_pick_up_board.h"

#include <algorithm>

#include "contacts/address_book_provider.h"
#include "contacts/address_book_rows.h"
#include "platform/device.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"

namespace {

// Runs a picker with a photo grid and, when fromBoard_ is 1, a second page listing the address
// book, and hands the choice to delegate_. viewDidLoad lays the pages out by fromBoard_, so that
// has to be set before the view loads. Grid picks live in the tiles themselves; address book picks
// live in selectedList_ as indexes into addressList_. friendsResours flips contactsShown_, and
// quitBoard, which runs half a second after Go or Cancel, uses that flag to choose which picks to
// return.
constexpr const char* kPickerTag = "UserPickUpBoard";
constexpr int kFriendsButton = 100, kContactsButton = 200;

std::string pickerText(const std::string& key) {
  if (key == "PickUser") return "Pick Users";
  if (key == "Friends") return "Friends";
  if (key == "Contacts") return "Contacts";
  return ui::localizedText(key);
}

}  // namespace

UserPickUpBoard::UserPickUpBoard() { setTitle(pickerText("PickUser")); }

UserPickUpBoard::~UserPickUpBoard() {
  for (auto& t : timers_)
    if (t) t->cancel();
  // Tiles and table are shared objects that point back to the board, so those pointers are cleared
  // in case another owner keeps one of them longer.
  for (auto& tile : list_) tile->setDelegate(nullptr);
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void UserPickUpBoard::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  isUsingPad_ = platform::Device::isTablet();
  const ui::Rect screen = ui::Screen::main().bounds();
  const double width = isUsingPad_ ? 704 : screen.width();
  auto background = std::make_shared<ui::ImageView>(ui::Image::named("blankbackground"));
  background->setFrame(screen);
  view()->addSubview(background);
  const double top = fromBoard_ == 1 ? 40 : 0;
  if (fromBoard_ == 1) {
    const ui::Color slate = ui::Color::rgb(0.247, 0.345, 0.447);
    auto make = [&](int tag, const char* key, double x) {
      // The half units leave a gap of 1 between the buttons: at width 320 the first ends at 159.5
      // and the second starts at 160.5.
      auto b = std::make_shared<ui::Button>(ui::Rect(x, 0, width / 2 - 0.5, 40));
      b->setTag(tag);
      b->setTitle(pickerText(key));
      b->setBackgroundColor(slate);
      b->setAccessibilityIdentifier(tag == kFriendsButton ? "pickFriends" : "pickContacts");
      b->addTarget(ui::ControlEvent::TouchDown, alive_.wrap([this, tag](ui::Control&) { friendsResours(tag); }));
      view()->addSubview(b);
      return b;
    };
    friendsButton_ = make(kFriendsButton, "Friends", 0);
    friendsButton_->setTitleColor(ui::Color::rgb(0, 0.647, 0.902), ui::ControlStateSelected);
    friendsButton_->setSelected(true);
    contactsButton_ = make(kContactsButton, "Contacts", width / 2 + 0.5);
    contactsButton_->setTitleColor(ui::Color::lightGray(), ui::ControlStateHighlighted);
  }
  grid_ = std::make_shared<ui::ScrollView>(ui::Rect(0, isUsingPad_ ? 0 : top, width, screen.height() - top));
  grid_->setAccessibilityIdentifier("pickGrid");
  view()->addSubview(grid_);
  overlay_ = std::make_shared<ui::View>(grid_->frame());
  overlay_->setBackgroundColor(ui::Color::gray());
  overlay_->setAlpha(0.6);
  overlay_->setHidden(true);
  overlay_->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>(
      alive_.wrap([this](ui::GestureRecognizer&) { friendsResours(kFriendsButton); })));
  view()->addSubview(overlay_);
  // Added last, so it lies above the overlay, which lies above the grid; the clear background lets
  // the dimmed grid show through.
  table_ = std::make_shared<ui::TableView>(ui::Rect(0, 40, width, screen.height() - 40));
  table_->setAccessibilityIdentifier("pickAddressBook");
  table_->setBackgroundColor(ui::Color::clear());
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->setHidden(true);
  view()->addSubview(table_);
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      "Go", ui::BarButtonItem::Style::Done, alive_.wrap([this](ui::BarButtonItem&) { onClickGo(); })));
  if (!isUsingPad_)
    navigationItem().setLeftBarButtonItem(std::make_shared<ui::BarButtonItem>(
        ui::localizedText("Cancel"), ui::BarButtonItem::Style::Plain,
        alive_.wrap([this](ui::BarButtonItem&) { onCancel(); })));
  fillGrid();
}

void UserPickUpBoard::fillGrid() {
  const auto users = DQLock::withUsers([] { return AllUsers::getList(); });
  const int columns = isUsingPad_ ? 4 : 3;
  int n = 0;
  for (const auto& u : users) {
    if (u->type() == 1 || u->groupId() >= 1 || u->idx() < 50) continue;
    // n counts placed tiles, not list positions, so skipped users leave no hole. On a phone n = 4
    // gives column 1, row 1, hence x 120 and y 140.
    const int col = n % columns, row = n / columns;
    const ui::Rect frame = isUsingPad_ ? ui::Rect(170.0 * col + 45, 170.0 * row + 45, 90, 90)
                                       : ui::Rect(100.0 * col + 20, 120.0 * row + 20, 80, 80);
    auto tile = std::make_shared<UserPhotoView>(frame);
    tile->setUser(u);
    tile->setDelegate(this);
    tile->initView(1);
    if (u->status() != 0) tile->setShadow({1, {0, 0}, 3});  // the green glow of an online friend
    tile->setImage();
    grid_->addSubview(tile);
    list_.push_back(tile);
    ++n;
  }
  // Rounds up, so a part-filled row counts: 7 tiles in 3 columns make 3 rows and a phone content
  // height of 470. No tiles make 0 rows.
  const int rows = (n + columns - 1) / columns;
  grid_->setContentSize({grid_->frame().width(), isUsingPad_ ? rows * 170.0 + 230 : rows * 120.0 + 110});
}

int UserPickUpBoard::selectedTiles() const {
  return static_cast<int>(std::count_if(list_.begin(), list_.end(), [](const auto& t) { return t->isSelected(); }));
}

// The asking tile is not yet counted, so the strict comparison lets exactly limit_ tiles through:
// with 10, the answer is true at 9 selected and false at 10. Ticked address book rows do not
// count.
bool UserPickUpBoard::onClick(const std::shared_ptr<ZunaUser>&) { return selectedTiles() < limit_; }

void UserPickUpBoard::friendsResours(int tag) {
  // The page buttons exist only after viewDidLoad with fromBoard_ 1; otherwise there is no second
  // page to switch to. Switching clears neither side's picks.
  if (!friendsButton_ || !contactsButton_) return;
  const bool contacts = tag == kContactsButton;
  if (contacts == contactsShown_) return;
  contactsShown_ = contacts;
  friendsButton_->setSelected(!contacts);
  contactsButton_->setSelected(contacts);
  table_->setHidden(!contacts);
  ui::View::animate(0.25, [this, contacts] { overlay_->setHidden(!contacts); });
  if (contacts && !addressLoaded_) loadAddressBook();
}

void UserPickUpBoard::loadAddressBook() {
  // Set before the fetch, so the provider is asked once per board even if it returns nothing. The
  // list is therefore sorted once, before a row can be ticked, and the indexes in selectedList_
  // stay valid.
  addressLoaded_ = true;
  addressList_ = AddressBookProvider::getContactList().value_or(std::vector<nlohmann::json>{});
  // By name, case-insensitively in the user's locale.
  std::stable_sort(addressList_.begin(), addressList_.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    // An entry without a name compares as an empty one. Equal names answer false both ways, which
    // keeps them in the provider's order.
    return DQService::compareNicknames(a.value("name", ""), b.value("name", "")) < 0;
  });
  table_->reloadData();
}

int UserPickUpBoard::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  // Row 0 is the credit row, so entry i sits at row i + 1 and an empty address book still shows
  // one row.
  return static_cast<int>(addressList_.size()) + 1;
}

ui::TableViewCellPtr UserPickUpBoard::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  if (p.row == 0) {
    auto cell = addressbookrows::creditCell();
    // Held weakly, so the board does not keep the cell alive just to blink it on a later tap.
    creditCell_ = cell;
    return cell;
  }
  const bool ticked = std::find(selectedList_.begin(), selectedList_.end(), p.row - 1) != selectedList_.end();
  return addressbookrows::entryCell(t, "cell1", *this, addressList_[static_cast<size_t>(p.row - 1)], ticked);
}

void UserPickUpBoard::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  t.deselectRowAtIndexPath(p, true);
  if (p.row == 0) addressbookrows::blinkCredit(creditCell_.lock());
  if (p.row < 1 || p.row > static_cast<int>(addressList_.size())) return;
  const int i = p.row - 1;
  // A second tap on a row unticks it. The list keeps the order of ticking: rows 5 then 2 give {4,
  // 1}, and quitBoard returns the entries in that order.
  if (auto at = std::find(selectedList_.begin(), selectedList_.end(), i); at != selectedList_.end())
    selectedList_.erase(at);
  else
    selectedList_.push_back(i);
  // Ticks are worked out from selectedList_ when a cell is built, so the rows must be rebuilt to
  // show the change.
  t.reloadData();
}

void UserPickUpBoard::onClickGo() {
  // The timer is kept so that the destructor can cancel a run still pending.
  timers_.push_back(platform::RunLoop::main().postAfter(std::chrono::milliseconds(500), alive_.wrap([this] { quitBoard(true); })));
}

void UserPickUpBoard::onCancel() {
  timers_.push_back(platform::RunLoop::main().postAfter(std::chrono::milliseconds(500), alive_.wrap([this] { quitBoard(false); })));
}

void UserPickUpBoard::quitBoard(bool go) {
  // Holds the board until the end of the method, since the delegate call or the closing below may
  // drop the last other reference.
  auto keep = self();
  if (!go) {
    if (delegate_) delegate_->returnPickedUsersAddressBook(std::nullopt, std::nullopt);
  } else if (!contactsShown_ || fromBoard_ == 0) {
    // With no tile selected this is still a present, empty list, which the delegate can tell from
    // a cancel, where both arguments are absent.
    std::vector<int32_t> users;
    for (const auto& tile : list_)
      if (tile->isSelected()) users.push_back(tile->user()->idx());
    if (delegate_) delegate_->returnPickedUsersAddressBook(users, std::nullopt);
  } else {
    // Only the address book side is checked for credit. The return comes before the delegate call
    // and the closing, so the picker stays open with its ticks.
    if (pickerCreditTooLow(Preference::readFloat("Credit"))) {
      GRAlertView::CheckLastAlertView();
      auto alert = GRAlertView::SharedAlertView();
      alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
          ui::localizedText("Zuna3S"), ui::localizedText("NotEnoughCredit"), nullptr, ui::localizedText("Cancel"), {});
      alert->setStyle(3);
      alert->show();
      return;
    }
    std::vector<nlohmann::json> picked;
    for (int i : selectedList_) picked.push_back(addressList_[static_cast<size_t>(i)]);
    if (delegate_) delegate_->returnPickedUsersAddressBook(std::nullopt, picked);
  }
  ZLOGI(kPickerTag) << "picker closed";
  // On a tablet the board does not close itself; the delegate call is the opener's cue to do so.
  if (isUsingPad_) return;
  // Pops only while the board is on top, so a screen the delegate may have pushed meanwhile is not
  // popped in its place.
  if (auto* nav = navigationController(); nav && nav->topViewController().get() == this)
    nav->popViewController(true);
  else if (presentingViewController())
    dismiss(true);
}
