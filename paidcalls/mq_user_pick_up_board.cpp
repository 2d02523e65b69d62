// The multi-party user picker and its address-book pick list.
#include "paidcalls/mq_user_pick_up_board.h"

#include <algorithm>

#include "contacts/address_book_provider.h"
#include "contacts/address_book_rows.h"
#include "contacts/qr_pages.h"
#include "paidcalls/dq_rate.h"
#include "paidcalls/paid_call_flow.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"

namespace {

constexpr double kBarHeight = 50;
// Two bars of kBarHeight stand above the lists: the segment bar or title strip at 0 and the count
// header at 50.
constexpr double kListTop = 100;
const ui::Color kHeaderGrey = ui::Color::rgb(0.925, 0.941, 0.945);
const ui::Color kSlate = ui::Color::rgb(0.247, 0.345, 0.447);

// Pad means a tablet here, that is, a device that is not a phone. It affects the width, the title
// and how the screen closes.
bool onPad() { return !DQTelephony::isPhone(); }

// A missing or non-text value gives an empty string instead of an exception.
std::string phonenumOf(const nlohmann::json& entry) {
  auto it = entry.find("phonenum");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The result has to be stored by the owner of the callback, so that the registration lasts as long
// as that owner needs it.
platform::ScopedObserver observe(const char* name, std::function<void()> fn) {
  auto& center = platform::NotificationCenter::defaultCenter();
  return platform::ScopedObserver(center,
                                  center.addObserver(name, [fn = std::move(fn)](const platform::Notification&) { fn(); }));
}

// The static is created on first use and shared by the whole process. It stays empty until
// setFileBoardMaker runs, and showFileManager tests for that.
MQUserPickUpBoard::FileBoardMaker& fileBoardMaker() {
  static MQUserPickUpBoard::FileBoardMaker maker;
  return maker;
}

}  // namespace

// ---- the address-book pick list ----

MQContactsController::MQContactsController() = default;

// As the view shares ownership of the table, its two plain pointers to this object are cleared
// before it goes.
MQContactsController::~MQContactsController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

std::string MQContactsController::creditText() { return addressbookrows::creditText(); }

void MQContactsController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // When no contact list can be had, the array is empty and the table shows the credit row alone.
  contactsArray_ = AddressBookProvider::getContactList().value_or(std::vector<nlohmann::json>{});
  auto v = view();
  table_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, v->bounds().width(), v->bounds().height()),
                                           ui::TableViewStyle::Plain);
  table_->setAccessibilityIdentifier("pickContacts");
  table_->setDataSource(this);
  table_->setDelegate(this);
  v->addSubview(table_);
  hangupObserver_ = observe("hangupAllUser", [this] { clearSelection(); });
  table_->reloadData();
}

// Entries are matched by phone number, not by position, so two contacts with the same number
// appear ticked together.
bool MQContactsController::isSelected(const nlohmann::json& entry) const {
  const std::string number = phonenumOf(entry);
  return std::any_of(selectedArray_.begin(), selectedArray_.end(),
                     [&](const nlohmann::json& e) { return phonenumOf(e) == number; });
}

// The selection is emptied before the delegate is told, because updateLabel reads its size back
// from this list.
void MQContactsController::clearSelection() {
  selectedArray_.clear();
  if (delegate_) delegate_->updateLabel();
  if (table_) table_->reloadData();
}

// Row 0 is the credit line, so contact i stands in row i + 1. With three contacts, rows 1 to 3
// toggle an entry and row 4 changes nothing. The delegate is told in each case.
void MQContactsController::tapRow(int row) {
  if (row == 0) {
    addressbookrows::blinkCredit(creditCell_.lock());
  } else if (row > 0 && static_cast<size_t>(row) <= contactsArray_.size()) {
    const nlohmann::json& entry = contactsArray_[static_cast<size_t>(row - 1)];
    const std::string number = phonenumOf(entry);
    auto it = std::find_if(selectedArray_.begin(), selectedArray_.end(),
                           [&](const nlohmann::json& e) { return phonenumOf(e) == number; });
    // A tap on a number already picked removes it, even when it was picked through another entry
    // with the same number.
    if (it != selectedArray_.end()) {
      selectedArray_.erase(it);
    } else {
      selectedArray_.push_back(entry);
    }
    if (table_) table_->reloadData();
  }
  if (delegate_) delegate_->updateLabel();
}

int MQContactsController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  // The extra row is the credit line at the top.
  return section == 0 ? static_cast<int>(contactsArray_.size()) + 1 : 0;
}

ui::TableViewCellPtr MQContactsController::tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  if (p.row == 0) {
    auto cell = addressbookrows::creditCell();
    // Remembered so that tapRow can make this cell blink. The reference is weak, so it does not
    // keep the cell alive.
    creditCell_ = cell;
    return cell;
  }
  const nlohmann::json& entry = contactsArray_.at(static_cast<size_t>(p.row - 1));
  return addressbookrows::entryCell(table, kCellReuse, *this, entry, isSelected(entry));
}

void MQContactsController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  table.deselectRowAtIndexPath(p, false);
  tapRow(p.row);
}

// ---- the picker ----

void MQUserPickUpBoard::setFileBoardMaker(FileBoardMaker maker) { fileBoardMaker() = std::move(maker); }

MQUserPickUpBoard::MQUserPickUpBoard() = default;

// The flag is set to false as well as released, because a callback on the stack may hold a locked
// copy of it. That is why the callbacks here test both the pointer and its value.
MQUserPickUpBoard::~MQUserPickUpBoard() {
  *alive_ = false;
  // The photo picker is presented by an outer container and would outlive its delegate.
  if (imagePicker_ && imagePicker_->presentingViewController()) imagePicker_->dismiss(false);
}

void MQUserPickUpBoard::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  auto v = view();
  v->setBackgroundColor(ui::Color::white());
  // A tablet leaves 320 points of the screen width free. exchangeView repeats this expression, so
  // the two have to change together.
  const double width = onPad() ? Preference::screenWidth() - 320 : v->bounds().width();
  const double height = v->bounds().height();

  header_ = std::make_shared<ui::View>(ui::Rect(0, kBarHeight, width, kBarHeight));
  header_->setBackgroundColor(kHeaderGrey);
  header_->setAccessibilityIdentifier("pickHeader");
  selectCountLabel_ = std::make_shared<ui::Label>(ui::Rect(15, 0, width - 120, kBarHeight));
  selectCountLabel_->setAccessibilityIdentifier("selectCount");
  selectCountLabel_->setText(fillFormat(ui::localizedText("selectedAmount"), {0.0}));
  goBtn_ = ui::Button::buttonWithType(ui::ButtonType::System);
  goBtn_->setFrame(ui::Rect(width - 90, 5, 80, 40));
  goBtn_->setAccessibilityIdentifier("pickGo");
  // The button starts as Cancel because nothing is picked yet; updateLabel switches it to Go. Both
  // titles run goButtonAction.
  goBtn_->setTitle(ui::localizedText("Cancel"));
  goBtn_->setTitleColor(ui::Color::rgb(0, 0.478, 1));
  std::weak_ptr<bool> alive = alive_;
  goBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this, alive](ui::Control&) {
    if (auto a = alive.lock(); a && *a) goButtonAction();
  });
  header_->addSubview(selectCountLabel_);
  header_->addSubview(goBtn_);

  friendsVC_ = std::make_shared<MQFriendsController>();
  friendsVC_->setDelegate(this);
  friendsVC_->setLimit(limit_);
  contactsVC_ = std::make_shared<MQContactsController>();
  contactsVC_->setDelegate(this);
  callVC_ = std::make_shared<MQCallController>();
  // With the flag off, isPad() is false, so this instance of the controller does not act as the
  // paid dial pad. Its number comes back through callVCgobuttonAction.
  callVC_->setZunaCall(false);
  callVC_->setDelegate(std::dynamic_pointer_cast<MQUserPickUpBoard>(self()));
  for (const ui::ViewControllerPtr& child : {ui::ViewControllerPtr(friendsVC_), ui::ViewControllerPtr(contactsVC_),
                                             ui::ViewControllerPtr(callVC_)}) {
    addChildViewController(child);
  }
  // The lists' views load when their segment first shows.
  friendsVC_->view()->setFrame(ui::Rect(0, kListTop, width, height - kListTop));

  if (fromBoard_ == 0) {
    // The friend list alone, under a title strip in the segment bar's place.
    auto strip = std::make_shared<ui::Label>(ui::Rect(0, 0, width, kBarHeight));
    strip->setAccessibilityIdentifier("pickTitle");
    strip->setBackgroundColor(kSlate);
    strip->setTextColor(ui::Color::white());
    strip->setTextAlignment(ui::TextAlignment::Center);
    strip->setText(ui::localizedText("Friends"));
    v->addSubview(strip);
  } else {
    segment_ = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{
        ui::localizedText("Friends"), ui::localizedText("Contacts"), ui::localizedText("Call")});
    segment_->setFrame(ui::Rect(0, 0, width, kBarHeight));
    segment_->setTag(101);
    segment_->setAccessibilityIdentifier("pickSegments");
    segment_->setSelectedSegmentIndex(0);
    segment_->setTintColor(ui::Color::white());
    segment_->setBackgroundColor(kSlate);
    segment_->addTarget(ui::ControlEvent::ValueChanged, [this, alive](ui::Control&) {
      if (auto a = alive.lock(); a && *a) exchangeView(segment_->selectedSegmentIndex());
    });
    v->addSubview(segment_);
  }
  v->addSubview(header_);
  v->addSubview(friendsVC_->view());
  setTitle(ui::localizedText(onPad() ? "PickUser" : "MultiCall"));
  // Pairs each notification with the method it runs, so a further manager needs just one more row
  // here.
  const std::pair<const char*, void (MQUserPickUpBoard::*)()> managers[] = {
      {"showFileManager", &MQUserPickUpBoard::showFileManager},
      {"popFileManager", &MQUserPickUpBoard::popFileManager},
      {"showPhotoManager", &MQUserPickUpBoard::showPhotoManager},
      {"popPhotoManager", &MQUserPickUpBoard::popPhotoManager},
  };
  for (const auto& [name, action] : managers) {
    // In C++17 a lambda cannot capture a structured binding, so the method pointer is copied into
    // a plain variable first.
    auto fn = action;
    managerObservers_.push_back(observe(name, [this, alive, fn] {
      if (auto a = alive.lock(); a && *a) (this->*fn)();
    }));
  }
}

// A board that is still open is closed first, so there is one at a time. With no maker, or when
// the maker returns null, nothing is shown. Without a navigation controller the board is presented
// inside one of its own.
void MQUserPickUpBoard::showFileManager() {
  if (fileBoard_) popFileManager();
  if (!fileBoardMaker()) return;
  fileBoard_ = fileBoardMaker()();
  if (!fileBoard_) return;
  if (auto* nav = navigationController()) {
    nav->pushViewController(fileBoard_, true);
  } else {
    present(std::make_shared<ui::NavigationController>(fileBoard_), true);
  }
}

void MQUserPickUpBoard::popFileManager() {
  // The member is emptied before the board closes, so a second call that arrives meanwhile finds
  // nothing and returns. The local pointer keeps the board alive until the close is done.
  auto board = std::move(fileBoard_);
  fileBoard_.reset();
  if (!board) return;
  // Back to this screen, with whatever the list opened above it.
  ui::NavigationController::closeWithAbove(*board, true);
}

void MQUserPickUpBoard::showPhotoManager() {
  // Closes a picker that is still held, so that imagePicker_ does not lose track of it when it is
  // replaced.
  if (imagePicker_) popPhotoManager();
  imagePicker_ = std::make_shared<DQImagePicker>(0, this, true);
  present(imagePicker_, true);
}

void MQUserPickUpBoard::popPhotoManager() {
  // The same hand-over as in popFileManager: the member is empty before the dismissal starts.
  auto picker = std::move(imagePicker_);
  imagePicker_.reset();
  if (!picker) return;
  // The picker may already have left the screen, so it is dismissed just when something still
  // presents it.
  if (picker->presentingViewController()) picker->dismiss(true);
  // A pick closes the picker from inside its own handler: it goes on the next turn.
  platform::RunLoop::main().post([picker] {});
}

void MQUserPickUpBoard::imagePickerControllerDidFinishPickingImage(DQImagePicker&, const DQImage&) {
  popPhotoManager();
}

void MQUserPickUpBoard::imagePickerControllerDidCancel(DQImagePicker&) { popPhotoManager(); }

void MQUserPickUpBoard::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // Passes the appearance on to the friend list by hand; its viewWillAppear is where it registers
  // for hangupAllUser.
  friendsVC_->beginAppearanceTransition(true, animated);
  friendsVC_->endAppearanceTransition();
  // The call window's size tells whether a call runs, from the first showing on.
  if (!observing_) {
    observing_ = true;
    std::weak_ptr<bool> alive = alive_;
    minObserver_ = observe("minSizeAction", [this, alive] {
      if (auto a = alive.lock(); a && *a) goButton_ = true;
    });
    maxObserver_ = observe("maxSizeAction", [this, alive] {
      if (auto a = alive.lock(); a && *a) goButton_ = false;
    });
  }
}

// Segments 0, 1 and 2 are friends, contacts and the call pad. An index outside that range is
// ignored, as is a call before the screen has loaded or for the page already showing.
void MQUserPickUpBoard::exchangeView(int segment) {
  const ui::ViewControllerPtr pages[] = {friendsVC_, contactsVC_, callVC_};
  if (segment < 0 || segment > 2 || !isViewLoaded()) return;
  const bool firstTime = !pages[segment]->isViewLoaded();
  auto shown = pages[segment]->view();
  if (shown->superview()) return;
  if (firstTime) {
    const double width = onPad() ? Preference::screenWidth() - 320 : view()->bounds().width();
    const double height = view()->bounds().height();
    shown->setFrame(segment == 1 ? ui::Rect(0, kListTop, width, height - kListTop - 60)
                                 : ui::Rect(0, kBarHeight, width, height - kBarHeight));
  }
  for (int i = 0; i < 3; ++i) {
    if (i != segment) pages[i]->view()->removeFromSuperview();
  }
  view()->addSubview(shown);
  // The count and the go button serve the two lists; the call pad reports its number on its own.
  header_->setHidden(segment == 2);
}

// Both lists call this after a change, and the sum is read afresh from them: two friends and one
// contact give 3 and the title Go, none gives Cancel. The label and button are created in
// viewDidLoad, hence the first test.
void MQUserPickUpBoard::updateLabel() {
  if (!isViewLoaded()) return;
  const size_t n = friendsVC_->selectArray().size() + contactsVC_->selectedArray().size();
  selectCountLabel_->setText(fillFormat(ui::localizedText("selectedAmount"), {static_cast<double>(n)}));
  goBtn_->setTitle(ui::localizedText(n > 0 ? "Go" : "Cancel"));
}

// The callers here fill one argument and leave the other as nullopt, which tells the delegate
// which kind of pick it receives. If the delegate has gone, the pick is dropped.
void MQUserPickUpBoard::hand(const std::optional<std::vector<int32_t>>& friends,
                             const std::optional<std::vector<nlohmann::json>>& addressBook) {
  if (auto d = delegate_.lock()) d->returnPickedUsersAddressBook(friends, addressBook);
}

// A result of true means the press has been answered with the alert and the caller must stop. The
// alert's button closes this screen.
bool MQUserPickUpBoard::refusedWhileCallRuns() {
  if (!goButton_) return false;
  std::weak_ptr<bool> alive = alive_;
  auto alert = XDAlertView::showOneActionOneButtonAlertViewWithTitleWithMessageWithTypeWithActionTitleWithOneAction(
      ui::localizedText("Tips"), ui::localizedText("Multi-party call is connected Do not call again"), 1,
      ui::localizedText("Back"), [this, alive] {
        if (auto a = alive.lock(); a && *a) close();
      });
  present(alert, true);
  return true;
}

// The checks run before the hand-over: camera access first, then a running call. Friends go to the
// delegate next, then the address-book numbers. With nothing picked, the delegate receives an
// empty friend list and on a phone the screen closes, which is how Cancel works.
void MQUserPickUpBoard::goButtonAction() {
  if (!isViewLoaded()) return;
  if (ScanViewController::cameraAccess() == ScanViewController::Access::Denied) {
    std::weak_ptr<bool> alive = alive_;
    auto alert = XDAlertView::showOneActionOneButtonAlertViewWithTitleWithMessageWithTypeWithActionTitleWithOneAction(
        "未获得授权使用摄像头", "请在iOS 设置-隐私-相机 中打开", 1, ui::localizedText("OK"), [this, alive] {
          if (auto a = alive.lock(); !a || !*a) return;
          auto* nav = navigationController();
          // Pops just when this screen is on top and another lies below it, so a different screen
          // is not removed by mistake.
          if (nav && nav->viewControllers().size() > 1 && nav->viewControllers().back().get() == this)
            nav->popViewController(true);
        });
    present(alert, true);
    return;
  }
  if (refusedWhileCallRuns()) return;
  std::weak_ptr<bool> alive = alive_;
  // Handed over even when empty, and without a credit test, which applies to phone numbers.
  hand(friendsVC_->selectArray(), std::nullopt);
  // The delegate may have let this screen go (the flag then reads false, also while a caller
  // up the stack still holds it).
  if (auto a = alive.lock(); !a || !*a) return;
  const auto& numbers = contactsVC_->selectedArray();
  // The friends have already been handed over, so too little credit holds back the address-book
  // numbers alone. The return leaves the picker open.
  if (!numbers.empty() && creditTooLow(Preference::readFloat("Credit"))) {
    auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
        ui::localizedText("Zuna3S"), ui::localizedText("NotEnoughCredit"), 1, ui::localizedText("OK"));
    present(alert, true);
    return;
  }
  if (!numbers.empty()) hand(std::nullopt, std::vector<nlohmann::json>(numbers));
  // On a tablet the picker stays open after the hand-over.
  if (!onPad()) close();
}

void MQUserPickUpBoard::callVCgobuttonAction(const std::string& number) {
  if (refusedWhileCallRuns()) return;
  // A number from the pad is called like one from the address book: only with the credit for it.
  if (creditTooLow(Preference::readFloat("Credit"))) {
    auto alert = XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(
        ui::localizedText("Zuna3S"), ui::localizedText("NotEnoughCredit"), 1, ui::localizedText("OK"));
    present(alert, true);
    return;
  }
  // The entry has the "phonenum" key that phonenumOf reads from address-book entries, so the
  // delegate gets one format for both. Earlier numbers stay in callArray_: where the screen
  // remains open, a second number is handed over together with the first.
  callArray_.push_back(nlohmann::json{{"phonenum", number}});
  hand(std::nullopt, callArray_);
  if (!onPad()) close();
}

// A tablet goes back one step in its navigation stack, while a phone dismisses the screen.
void MQUserPickUpBoard::onCancel() {
  if (onPad()) {
    if (auto* nav = navigationController()) nav->popViewController(true);
  } else {
    dismiss(true);
  }
}

// Pops when this screen is on top of a stack with something below it. Otherwise it is dismissed,
// since a stack cannot pop its root.
void MQUserPickUpBoard::close() {
  auto* nav = navigationController();
  if (nav && nav->viewControllers().size() > 1 && nav->viewControllers().back().get() == this) {
    nav->popViewController(true);
    return;
  }
  dismiss(true);
}
