// The conference roster of the call screen.
#include "calls/dq_multi_users_view.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/config.h"
#include "platform/log.h"
#include "platform/run_loop.h"
#include "store/preference.h"
#include "store/users.h"
#include "ui/shared_alerts.h"
#include "utils/dq_telephony.h"

namespace {

// Shows the members of a conference as a strip of pictures with the centred one's name below, and
// lets the user throw a member out. Items are numbered users first, then phone legs: index i is
// users_[i], or landlines_[i - users_.size()] beyond them, and kick() reads uuids_ by the same
// index, so the three lists have to keep one order. After a change of the lists reloadData()
// brings strip and label up to date. A tap on the centred item passes kickable(), asks in a sheet,
// and leads through kick() to a request to the back end.
constexpr const char* kTag = "conference";
constexpr size_t kLegDigits = 11;

std::string lastChars(const std::string& s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

// The casts matter: tolower is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The whole text must be a number: "12" gives 12, while "", "12a" and a value too large for 64
// bits give nothing.
std::optional<int64_t> indexOf(const std::string& text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

DQMultiUsersView::DQMultiUsersView(ui::Rect frame) : ui::View(frame) { setAccessibilityIdentifier("members"); }

// Pending blocks hold alive_ weakly and test it before touching the view. The strip is a shared
// object that may live longer, so its raw pointers back to this view are cleared.
DQMultiUsersView::~DQMultiUsersView() {
  *alive_ = false;
  if (carousel_) {
    carousel_->setDataSource(nullptr);
    carousel_->setDelegate(nullptr);
  }
}

void DQMultiUsersView::setup() {
  // A second call changes nothing. Before the first one carousel_ and name_ are null, which the
  // other methods test for.
  if (carousel_) return;
  const double w = frame().width();
  carousel_ = std::make_shared<ui::Carousel>(ui::Rect(0, 0, w, 140));
  carousel_->setAccessibilityIdentifier("rosterStrip");
  carousel_->setDataSource(this);
  carousel_->setDelegate(this);
  addSubview(carousel_);
  name_ = std::make_shared<ui::Label>(ui::Rect(20, 145, w - 40, 30));
  name_->setAccessibilityIdentifier("rosterName");
  name_->setTextAlignment(ui::TextAlignment::Center);
  name_->setFont(ui::Font{"", 17, true});
  name_->setTextColor(ui::Color::white());
  name_->setBackgroundColor(ui::Color::clear());
  addSubview(name_);
}

void DQMultiUsersView::setAddress(const std::vector<std::string>& numbers) {
  address_.clear();
  // The number doubles as the name, so nameOfItem() shows a matched leg by the number as it was
  // dialled.
  for (const auto& n : numbers) address_.push_back(nlohmann::json{{"name", n}, {"phonenum", n}});
}

std::vector<std::string> DQMultiUsersView::addresses() const {
  std::vector<std::string> out;
  for (const auto& e : address_) out.push_back(e.value("phonenum", std::string()));
  return out;
}

void DQMultiUsersView::removeAll() {
  // address_ is kept, so the dialled numbers still appear in shown_ after the reload.
  users_.clear();
  uuids_.clear();
  landlines_.clear();
  reloadData();
}

void DQMultiUsersView::reloadData() {
  ++reloads_;
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
  };
  // With users 5 and 7 and the leg 123 this reads "members 5,7; phones 123".
  shown_ = "members " + join(users_) + "; phones " + join(landlines_);
  if (!address_.empty()) shown_ += "; dialling " + join(addresses());
  if (carousel_) {
    carousel_->reloadData();
    // Called by hand because the centred index can stay the same while another member moves into
    // it; the label would then keep the old name.
    carouselCurrentItemIndexDidChange(*carousel_);
  }
}

std::optional<std::string> DQMultiUsersView::iHaveThisFriend(int64_t idx) {
  // The own index is answered first, from the preferences, and may have no nickname; the result is
  // then empty and nameOfItem() falls back to "". Others missing from the user list, or found with
  // index 0, show as "(*)".
  if (idx == Preference::readInt("myIDX")) return Preference::readString("myNickname");
  auto user = DQLock::withUsers([idx] { return AllUsers::getUser(static_cast<int32_t>(idx)); });
  if (user && user->idx() != 0) return user->nickname();
  return std::string("(*)");
}

void DQMultiUsersView::setNickname(const std::optional<std::string>& name) {
  if (name_) name_->setText(name ? *name : Preference::readString("myNickname").value_or(""));
}

std::string DQMultiUsersView::nameOfItem(int i) const {
  const int users = static_cast<int>(users_.size());
  if (i < 0) return {};
  if (i < users) {
    auto idx = indexOf(users_[static_cast<size_t>(i)]);
    if (!idx) return "(*)";
    return iHaveThisFriend(*idx).value_or(Preference::readString("myNickname").value_or(""));
  }
  const size_t j = static_cast<size_t>(i - users);
  if (j >= landlines_.size()) return {};
  const std::string& leg = landlines_[j];
  for (const auto& entry : address_) {
    // A picked number is compared by its last 11 characters (a shorter one whole).
    if (equalIgnoringCase(lastChars(entry.value("phonenum", std::string()), kLegDigits), leg))
      return entry.value("name", leg);
  }
  return leg;
}

bool DQMultiUsersView::kickable(int i) const {
  const int users = static_cast<int>(users_.size());
  if (i < 0 || i >= users + static_cast<int>(landlines_.size())) return false;
  // Phone legs come after the users in the numbering and may be thrown out by guests too.
  if (i >= users) return true;
  // Only the host throws out the program's users, and only those the user list names.
  if (Preference::readBool("incomingChatroom")) return false;
  auto idx = indexOf(users_[static_cast<size_t>(i)]);
  if (!idx) return false;
  auto user = DQLock::withUsers([&] { return AllUsers::getUser(static_cast<int32_t>(*idx)); });
  return user && user->idx() != 0 && !user->nickname().empty();
}

void DQMultiUsersView::hangup(const std::string& ip, const std::string& uuid) {
  if (!backEnd_.post) return;
  char room[24];
  // The room number is padded with zeros to seven digits: 42 becomes "0000042". Even the longest
  // 64-bit value fits the 24 characters.
  std::snprintf(room, sizeof room, "%07lld", static_cast<long long>(Preference::readInt("ChatroomHost")));
  // The back end lets the host end any channel of its room and a guest only phone legs, so the
  // request says who asks.
  const Form form = {{"room", room},
                     {"ip", ip},
                     {"uuid", uuid},
                     {"id", std::to_string(Preference::readInt("myIDX"))},
                     {"password", Preference::readString("myPassword").value_or("")}};
  backEnd_.post("https://" + platform::Config::current()->conferenceBackendTlsHost() +
                    "/onair/conference/customer/hangup.php",
                form);
}

void DQMultiUsersView::kick() {
  ZLOGI(kTag) << "send kick out !";
  const int i = carousel_ ? carousel_->currentItemIndex() : -1;
  // Covers a strip not yet set up (-1) and a member whose uuid is not in the list.
  if (i < 0 || static_cast<size_t>(i) >= uuids_.size()) return;
  auto ip = backEnd_.server ? backEnd_.server() : std::nullopt;
  if (!ip) return;
  hangup(*ip, uuids_[static_cast<size_t>(i)]);
}

void DQMultiUsersView::hangUpAllUser() {
  ZLOGI(kTag) << "temp " << uuids_.size();
  // With fewer than two channels nothing is sent. Otherwise the server is asked for once and each
  // channel gets its own request.
  if (uuids_.size() < 2) return;
  auto ip = backEnd_.server ? backEnd_.server() : std::nullopt;
  if (!ip) return;
  for (const auto& uuid : uuids_) hangup(*ip, uuid);
}

int DQMultiUsersView::numberOfItemsInCarousel(ui::Carousel&) {
  return static_cast<int>(users_.size() + landlines_.size());
}

ui::ViewPtr DQMultiUsersView::carouselViewForItemAtIndexReusingView(ui::Carousel&, int index, ui::ViewPtr reusingView) {
  // A view handed back for reuse is taken only if it is an image view; its round shape is already
  // set, so just the image and identifier change below.
  auto picture = std::dynamic_pointer_cast<ui::ImageView>(reusingView);
  if (!picture) {
    picture = std::make_shared<ui::ImageView>(ui::Rect(0, 0, 100, 100));
    picture->setCornerRadius(50);
    picture->setClipsToBounds(true);
  }
  std::string image = "empty80R.png";
  // The placeholder stays for phone legs, unreadable indexes and users missing from the list; the
  // own index gets its photo even when the list lacks it.
  if (index >= 0 && static_cast<size_t>(index) < users_.size()) {
    if (auto idx = indexOf(users_[static_cast<size_t>(index)])) {
      auto user = DQLock::withUsers([&] { return AllUsers::getUser(static_cast<int32_t>(*idx)); });
      if ((user && user->idx() != 0) || *idx == Preference::readInt("myIDX")) image = "photo_" + std::to_string(*idx);
    }
  }
  picture->setImage(ui::Image::named(image));
  picture->setAccessibilityIdentifier("rosterItem" + std::to_string(index));
  return picture;
}

void DQMultiUsersView::carouselCurrentItemIndexDidChange(ui::Carousel& c) {
  if (name_) name_->setText(nameOfItem(c.currentItemIndex()));
  // A tap that brings an item to the middle only centres it: it is remembered for this turn.
  justCentred_ = c.currentItemIndex();
  // The reset runs in a later turn of the loop, when the view may be gone, hence the weak flag
  // tested before the member is touched.
  std::weak_ptr<bool> alive = alive_;
  platform::RunLoop::main().post([this, alive] {
    if (auto a = alive.lock(); a && *a) justCentred_ = -1;
  });
}

void DQMultiUsersView::carouselDidSelectItemAtIndex(ui::Carousel& c, int index) {
  // Only a tap on an item that was already centred before this turn and may be thrown out opens
  // the sheet.
  if (index != c.currentItemIndex() || index == justCentred_ || !kickable(index)) return;
  auto presenter = presenter_.lock();
  if (!presenter) return;
  auto sheet = ui::AlertController::alertControllerWithTitleMessagePreferredStyle(
      ui::localizedText("KICK"), std::nullopt, ui::AlertControllerStyle::ActionSheet);
  sheet->addAction(ui::AlertAction::actionWithTitle(ui::localizedText("Cancel"), ui::AlertActionStyle::Cancel));
  std::weak_ptr<bool> alive = alive_;
  sheet->addAction(ui::AlertAction::actionWithBlock(ui::localizedText("YES"), ui::AlertActionStyle::Destructive,
                                                    [this, alive] {
                                                      if (auto a = alive.lock(); a && *a) kick();
                                                    }));
  presenter->present(sheet, true);
}

double DQMultiUsersView::carouselValueForOptionWithDefault(ui::Carousel&, ui::CarouselOption option, double value) {
  // 0 turns wrapping off, so the strip ends at its first and last member; the spacing grows by 5
  // percent, 1.0 to 1.05.
  if (option == ui::CarouselOption::Wrap) return 0;
  if (option == ui::CarouselOption::Spacing) return value * 1.05;
  return value;
}
