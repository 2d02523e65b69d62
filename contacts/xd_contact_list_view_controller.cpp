// The address-book pages.
#include "contacts/xd_contact_list_view_controller.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>

#include "contacts/address_book_provider.h"
#include "contacts/characters.h"
#include "http/http_tool.h"
#include "platform/config.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "service/dq_service.h"
#include "store/db_manager.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"

namespace {

// Drives three address-book pages. The first reads the mobile numbers, posts them in one
// normalised, comma-separated field to the match service and lists the users it returns, each with
// an add button; all its outcomes meet in finish(). The second groups contacts into sections by
// the first letter of their romanised name and adds a search, and the third is a plain sorted list
// for a popover. Both of these hand the chosen number to a callback. The tables hold bare pointers
// to their pages, so the destructors detach them.
constexpr const char* kContactsTag = "Contacts";
const ui::Color kAddedGrey = ui::Color::lightGray();
const ui::Color kAddGreen = ui::Color::rgb(0.292, 0.576, 0.388);

std::string contactsText(const std::string& key) {
  if (key == "Nofriend") return "No contacts use Zuna yet";
  if (key == "Added") return "Added";
  if (key == "Add") return "Add";
  if (key == "Search") return "Search";
  return ui::localizedText(key);
}

// Makes names comparable whatever their case. Bytes that are not UTF-8 become U+FFFD in the
// conversion, so a damaged name still sorts.
std::string foldCaseText(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  u.foldCase();
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Takes the first code point, not the first byte: "bob" gives "B" and "élan" gives "É". An empty
// name gives an empty key. The result can be longer than one character, since full upper-casing
// turns "ß" into "SS".
std::string firstCharacterUpper(const std::string& s) {
  if (s.empty()) return {};
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return std::string(1, static_cast<char>(std::toupper(c)));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  icu::UnicodeString first(u.char32At(0));
  first.toUpper();
  std::string out;
  first.toUTF8String(out);
  return out;
}

// Shared by the indexed list and the popover. Both texts are set each time because a reused cell
// still carries those of another row; a missing key gives an empty text.
ui::TableViewCellPtr addressCell(ui::TableView& t, const nlohmann::json& entry) {
  auto cell = t.dequeueReusableCellWithIdentifier("address");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Subtitle, "address");
  cell->textLabel()->setText(entry.value("name", ""));
  cell->detailTextLabel()->setText(entry.value("phonenum", ""));
  return cell;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A matched user's row

ContactMatchCell::ContactMatchCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  // The name and button are placed from the screen width: at 320 the name runs from 60 to 220 and
  // the button from 230 to 300.
  const double W = ui::Screen::main().bounds().width();
  photo_ = std::make_shared<ui::ImageView>(ui::Rect(10, 5, 40, 40));
  name_ = std::make_shared<ui::Label>(ui::Rect(60, 5, W - 160, 40));
  name_->setAccessibilityIdentifier("match.nickname");
  add_ = std::make_shared<ui::Button>(ui::Rect(W - 90, 10, 70, 30));
  add_->setCornerRadius(5);
  add_->setTitleColor(ui::Color::white());
  add_->setAccessibilityIdentifier("match.add");
  add_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { addFriend(); });
  for (ui::ViewPtr v : {ui::ViewPtr(photo_), ui::ViewPtr(name_), ui::ViewPtr(add_)}) contentView().addSubview(v);
}

// Cells are reused, so both branches below set the button's title, colour and enabled state in
// full. A null user leaves the old texts standing, but addFriend then does nothing.
void ContactMatchCell::setSearchUser(const std::shared_ptr<ZunaUser>& user) {
  user_ = user;
  if (!user) return;
  const auto photo = platform::Paths::inbox() / ("photo_" + std::to_string(user->idx()) + ".jpg");
  std::error_code ec;
  photo_->setImage(ui::Image::named(std::filesystem::exists(photo, ec) ? photo.string() : std::string("avatar")));
  name_->setText(user->nickname());
  // The friend list is shared, so it is read under the users lock, which is released before the
  // button is changed.
  const bool known = DQLock::withUsers([&] { return AllUsers::isFriend(user->idx()); });
  if (known) {
    showAdded();
  } else {
    add_->setTitle(contactsText("Add"));
    add_->setBackgroundColor(kAddGreen);
    add_->setEnabled(true);
  }
}

void ContactMatchCell::showAdded() {
  add_->setTitle(contactsText("Added"));
  add_->setBackgroundColor(kAddedGrey);
  add_->setEnabled(false);
}

void ContactMatchCell::addFriend() {
  // The disabled button is also the mark that a user is already added, so a second call for the
  // same row sends no second request.
  if (!user_ || !add_->isEnabled()) return;
  // Switched before the request goes out; the cell does not wait for the service's answer.
  showAdded();
  DQService::sharedService().addNewFriend(user_);
}

// ---------------------------------------------------------------------------------------------
// Contacts who use Zuna

XDContactListViewController::XDContactListViewController() { setTitle("Mobile Contacts"); }

XDContactListViewController::~XDContactListViewController() {
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

// Built on first use, because finish() may need the table and the label before setupUI has put
// them in the page.
ui::TableView& XDContactListViewController::tableView() {
  if (!tableView_) {
    const auto frame = ui::Screen::main().applicationFrame();
    tableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, frame.width(), frame.height()), ui::TableViewStyle::Plain);
    tableView_->setAccessibilityIdentifier("contactMatches");
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
  }
  return *tableView_;
}

ui::Label& XDContactListViewController::label() {
  if (!label_) {
    const auto screen = ui::Screen::main().bounds();
    const bool pad = platform::Device::isTablet();
    label_ = std::make_shared<ui::Label>(
        ui::Rect(0, screen.height() / 2 - (pad ? 70 : 50), pad ? screen.width() - 320 : screen.width(), 50));
    label_->setText(contactsText("Nofriend"));
    label_->setTextAlignment(ui::TextAlignment::Center);
    label_->setFont(ui::Font::systemFont(22));
    label_->setTextColor(ui::Color::gray());
    label_->setAccessibilityIdentifier("contacts.empty");
    label_->setHidden(true);
  }
  return *label_;
}

// With a navigation controller the overlay covers its whole view, bar included; otherwise just
// this page.
ui::View* XDContactListViewController::overlayHost() {
  if (auto* nav = navigationController()) return nav->view().get();
  return view().get();
}

void XDContactListViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white());
  // The overlay must be up before setupData starts, since finish() is what takes it down.
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(
      overlayHost(), true, ui::localizedText("Loading"), "");
  setupData();
  setupUI();
}

void XDContactListViewController::setupUI() {
  tableView();
  label();
  view()->addSubview(tableView_);
  view()->addSubview(label_);
}

namespace {

bool isDigitOrPlus(char c) { return (c >= '0' && c <= '9') || c == '+'; }

// The digits and "+" of |text| appended to |out|.
void appendDigitsAndPlus(std::string& out, std::string_view text) {
  // The text is filtered straight into the end of |out|, first grown by the longest possible
  // result and cut back at the end. |text| must not point into |out|, which the resize may move.
  const size_t at = out.size();
  out.resize(at + text.size());
  char* p = out.data() + at;
  for (char c : text) {
    *p = c;
    // Each character is written, but the position advances only past those kept, so the next one
    // overwrites a rejected one: "+1 (2" leaves "+12".
    p += isDigitOrPlus(c);
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

// The international form of |number|, its digits and "+" alone, appended to |out|. addPrefix
// gives back as they are the numbers already international (a leading "+") and those with other
// characters than digits and "+" (its first rule), so these are not copied through it.
void appendNormalised(std::string& out, const std::string& number) {
  // An empty number counts as digits only and falls to the second branch, which appends nothing.
  // "0612" goes through addPrefix, "+3161" is copied as it is, and "06-12" becomes "0612" without
  // a prefix.
  const bool digitsAndPlus = std::all_of(number.begin(), number.end(), isDigitOrPlus);
  if (!number.empty() && number[0] != '+' && digitsAndPlus) {
    appendDigitsAndPlus(out, DQTelephony::sharedTelephony().addPrefix(number));
  } else if (digitsAndPlus) {
    out += number;
  } else {
    appendDigitsAndPlus(out, number);
  }
}

}  // namespace

std::string XDContactListViewController::normalisedNumber(const std::string& number) {
  std::string out;
  appendNormalised(out, number);
  return out;
}

// Builds the request's number field in one string: "+31 6 12" and "+4420" give "+31612,+4420".
std::string XDContactListViewController::addrField(const std::vector<std::string>& numbers) {
  // Written in place, at most the numbers' own lengths (a prefix added now and then) and commas.
  size_t size = 0;
  // Only a reservation: a longer prefix makes the string grow but does no harm.
  for (const auto& n : numbers) size += n.size() + 4;
  std::string addr;
  addr.reserve(size);
  for (const auto& n : numbers) {
    if (!addr.empty()) addr += ',';
    appendNormalised(addr, n);
  }
  return addr;
}

// Gives an https address or none. A configured timeline host comes first; otherwise the service's
// own address is taken, but refused when it is not https, so that the address book is not posted
// in the clear.
std::optional<std::string> XDContactListViewController::matchUrl() {
  const std::string script = "iqueryusers_zuna.php";
  const std::string& host = platform::Config::current()->timelineHost();
  if (!host.empty()) return "https://" + host + "/onair/" + script;
  std::string url = DQService::secretApiUrl(script);
  if (!url.starts_with("https://")) return std::nullopt;
  return url;
}

void XDContactListViewController::setupData() {
  if (Preference::readString("myUsername").value_or("") == platform::Config::current()->demoAccountName()) {
    ZLOGI(kContactsTag) << "demo account: the address book is not read";
    // Posted rather than called, so that finish() runs after viewDidLoad has built the page.
    platform::RunLoop::main().post(alive_.wrap([this] { finish("demo"); }));
    return;
  }
  // Reading and matching are both asynchronous and may answer after the page is closed. The
  // callbacks hold a bare this, so each has to go through alive_.wrap.
  AddressBookProvider::getContactListMobileOnly(
      this, alive_.wrap([this](std::optional<std::vector<std::string>> numbers) {
        // No value means that the address book could not be had; an empty list is different and is
        // still sent for matching.
        if (!numbers) {
          finish("refused");
          return;
        }
        auto url = matchUrl();
        if (!url) {
          ZLOGW(kContactsTag) << "Error: no TLS host for the address-book match";
          finish("failed");
          return;
        }
        ZLOGI(kContactsTag) << "matching " << numbers->size() << " numbers";
        HttpTool::postParamsSuccessFailure(
            *url, {{"addr", addrField(*numbers)}}, alive_.wrap([this](const std::string& reply) { handleDataArray(reply); }),
            alive_.wrap([this](const HttpError& e) {
              ZLOGW(kContactsTag) << "Error: " << (e.isHttpStatus() ? "HTTP " + std::to_string(e.status) : e.message);
              finish("failed");
            }));
      }));
}

// Adds to dataArray_ without clearing it, so it is meant for one reply per page. A reply that is
// not a user list is logged, and the outcome is still "matched".
void XDContactListViewController::handleDataArray(const std::string& reply) {
  const auto me = static_cast<int32_t>(Preference::readInt("myIDX"));
  const MatchReply read = MatchReplyReader::read(reply, me);
  if (!read.isXml) ZLOGW(kContactsTag) << "Error: the match reply is not a user list";
  for (const auto& m : read.users) {
    auto u = std::make_shared<ZunaUser>();
    u->setIdx(m.idx);
    u->setAddress(m.address);
    u->setNickname(m.nickname);
    dataArray_.push_back(u);
  }
  ZLOGI(kContactsTag) << "matched " << dataArray_.size() << " users";
  finish("matched");
}

// The common end of the demo, refused, failed and matched paths. The screen depends on dataArray_
// alone, so an empty result shows the same label for each of them; outcome_ keeps them apart.
void XDContactListViewController::finish(const std::string& outcome) {
  outcome_ = outcome;
  ProgressOverlay::hideHUDView(overlayHost());
  if (dataArray_.empty()) {
    label().setHidden(false);
    tableView().setHidden(true);
  }
  tableView().reloadData();
}

int XDContactListViewController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(dataArray_.size());
}

ui::TableViewCellPtr XDContactListViewController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<ContactMatchCell>(t.dequeueReusableCellWithIdentifier("searchCellNew"));
  if (!cell) cell = std::make_shared<ContactMatchCell>(ui::TableViewCellStyle::Default, "searchCellNew");
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  // The row is not checked here; it has to lie below the count returned by
  // tableViewNumberOfRowsInSection.
  cell->setSearchUser(dataArray_[static_cast<size_t>(p.row)]);
  return cell;
}

// ---------------------------------------------------------------------------------------------
// The indexed address-book list

CRContactsController::~CRContactsController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
  // The results controller also points back to this page and may be held elsewhere, so it is
  // detached like the table.
  if (resultController_) resultController_->setDelegate(nullptr);
}

void CRContactsController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::Screen::main().bounds());
  table_->setAccessibilityIdentifier("addressBookList");
  table_->setDataSource(this);
  table_->setDelegate(this);
  setView(table_);
}

// Fills keyArray_ and dataArray_ side by side: section i holds the entries whose key is
// keyArray_[i]. Romanised names "bob", "anna" and "Ben" give the keys A and B, with "anna" in the
// first section and "bob", "Ben" in the second. It appends to both arrays, so it must run once per
// page.
void CRContactsController::setKeyArray() {
  // An address book that can't be read is treated as an empty one, which gives a list without
  // sections.
  addressList_ = AddressBookProvider::getContactList().value_or(std::vector<nlohmann::json>());
  std::vector<IndexKeyModel> models;
  for (const auto& entry : addressList_) {
    IndexKeyModel m;
    m.name = entry.value("name", "");
    m.realName = Characters::pinyinOfName(m.name);
    m.dic = entry;
    const std::string key = firstCharacterUpper(m.realName);
    if (std::find(keyArray_.begin(), keyArray_.end(), key) == keyArray_.end()) keyArray_.push_back(key);
    models.push_back(std::move(m));
  }
  // Sorted by bytes: an empty key comes first, digits precede letters, and letters outside ASCII
  // follow Z. dataArray_ is built after this so that its order matches.
  std::sort(keyArray_.begin(), keyArray_.end());
  for (const auto& key : keyArray_) {
    std::vector<IndexKeyModel> section;
    // Walking the models in their original order keeps the address-book order within a section.
    for (const auto& m : models) {
      if (firstCharacterUpper(m.realName) == key) section.push_back(m);
    }
    dataArray_.push_back(std::move(section));
  }
}

void CRContactsController::viewDidLoad() {
  // Comes first because it also loads addressList_, which the search page receives at the end.
  setKeyArray();
  table_->setSectionIndexColor(ui::Color::clear());
  resultController_ = std::make_shared<SearchContactsController>();
  resultController_->setDelegate(this);
  searchController_ = std::make_shared<ui::SearchController>(resultController_);
  searchController_->searchBar().setPlaceholder(contactsText("Search"));
  searchController_->searchBar().setAccessibilityIdentifier("contactsSearch");
  // The updater is passed as a bare pointer; resultController_ keeps that object alive as long as
  // the page.
  searchController_->setSearchResultsUpdater(resultController_.get());
  searchController_->setHidesNavigationBarDuringPresentation(true);
  searchController_->setDimsBackgroundDuringPresentation(true);
  searchController_->setPresentationContext(this);
  table_->setTableHeaderView(searchController_->searchBarView());
  resultController_->setDataArray(addressList_);
}

int CRContactsController::tableViewNumberOfRowsInSection(ui::TableView&, int section) {
  // Out-of-range sections count as empty, so the unchecked indexing in the cell method is reached
  // only for rows that were announced.
  if (section < 0 || section >= static_cast<int>(dataArray_.size())) return 0;
  return static_cast<int>(dataArray_[static_cast<size_t>(section)].size());
}

ui::TableViewCellPtr CRContactsController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  return addressCell(t, dataArray_[static_cast<size_t>(p.section)][static_cast<size_t>(p.row)].dic);
}

std::optional<std::string> CRContactsController::tableViewTitleForHeaderInSection(ui::TableView&, int section) {
  if (section < 0 || section >= static_cast<int>(keyArray_.size())) return std::nullopt;
  return keyArray_[static_cast<size_t>(section)];
}

void CRContactsController::tableViewDidSelectRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  // Copied out before the callback runs, so the number does not depend on what the callback does
  // to the list.
  const std::string number = dataArray_[static_cast<size_t>(p.section)][static_cast<size_t>(p.row)].dic.value("phonenum", "");
  // The callback or the pop may drop the last outside reference to this page; holding one here
  // keeps it and its table valid until the row is deselected.
  auto keep = self();
  if (bookblock_) bookblock_(number);
  if (auto* nav = navigationController()) nav->popViewController(true);
  t.deselectRowAtIndexPath(p, true);
}

// The search page's way of reporting a choice. The search is closed before the page is popped, and
// here the callback runs after the pop, whereas a tap in the main list calls it before.
void CRContactsController::phoneNumber(const std::string& number) {
  auto keep = self();
  if (searchController_) searchController_->setActive(false);
  if (auto* nav = navigationController()) nav->popViewController(true);
  if (bookblock_) bookblock_(number);
}

// ---------------------------------------------------------------------------------------------
// The tablet dial pad's popover list

AddressPopoverViewController::~AddressPopoverViewController() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void AddressPopoverViewController::loadView() {
  table_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, 200, 300), ui::TableViewStyle::Plain);
  table_->setAccessibilityIdentifier("addressPopover");
  table_->setDataSource(this);
  table_->setDelegate(this);
  setView(table_);
}

void AddressPopoverViewController::getAddressList() {
  addressList_ = AddressBookProvider::getContactList().value_or(std::vector<nlohmann::json>());
  // Names that differ only in case compare equal and keep their address-book order. The folded
  // texts are compared by bytes, so "Émile" comes after "Zoe".
  std::stable_sort(addressList_.begin(), addressList_.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return foldCaseText(a.value("name", "")) < foldCaseText(b.value("name", ""));
  });
  // The list may be loaded before the view exists; the table then reads it when it is first shown.
  if (table_) table_->reloadData();
}

ui::TableViewCellPtr AddressPopoverViewController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  return addressCell(t, addressList_[static_cast<size_t>(p.row)]);
}

void AddressPopoverViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  // A row that no longer exists, for instance after the list was reloaded shorter, is ignored.
  if (p.row < 0 || p.row >= static_cast<int>(addressList_.size())) return;
  // The number goes out through dis_, if one is set; this method does not close the popover
  // itself.
  if (dis_) dis_(addressList_[static_cast<size_t>(p.row)].value("phonenum", ""));
}
