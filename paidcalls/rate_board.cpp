/*
 * Sells credit packages through the store, records each payment in a local history, reports it to
 * the server and lists that history on a second page. A tap on a package sets the process-wide
 * selection and starts the purchase; the purchase notification then builds a payment id, writes
 * the history row and posts the receipt. The server's reply leads to a retry, a resend, a popup or
 * a new status for the row. One package index ties together button tags, the price table and the
 * store's product identifiers. Store, timer and server callbacks test a weak token before they
 * touch the page.
 */
#include "paidcalls/rate_board.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "contacts/qr_code.h"
#include "paidcalls/dq_rate.h"
#include "paidcalls/paid_call_flow.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "service/file_path.h"
#include "store/db_manager.h"
#include "store/paypal_history_db.h"
#include "store/preference.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/dq_telephony.h"
#include "utils/network_state.h"
#include "utils/preferred_languages.h"

namespace {

constexpr const char* kBoardTag = "RateBoard";
const ui::Color kBoardBlue = ui::Color::rgb255(63, 88, 114);
// Not an owner. It is set when a page has loaded its views and cleared by that page's destructor.
RateBoard* g_instance = nullptr;
int g_selected = -1;

// The position in the store helper's identifier list is the package index used throughout the
// page. An unknown identifier gives -1.
int packageOfProduct(const std::string& productIdentifier) {
  const auto& ids = XDIAPHelper::productIdentifiers();
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == productIdentifier) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// Row i describes the product at position i of XDIAPHelper::productIdentifiers(), so both lists
// have to change together. The prices also go into the payment id and the report to the server.
const CreditPackage RateBoard::kPackages[RateBoard::kPackageTableSize] = {
    {4.99f, "ZunaCall $5 Pack"}, {9.99f, "ZunaCall $10 Pack"}, {19.99f, "ZunaCall $20 Pack"}, {49.99f, "ZunaCall $50 Pack"}};

RateBoard* RateBoard::instance() { return g_instance; }
int RateBoard::selectedPackage() { return g_selected; }
void RateBoard::setSelectedPackage(int index) { g_selected = index; }

// For idx 7, price 9.99 and 255 seconds the result is "IAP-7-9.99-FF". The longest possible text
// is 77 characters, so 96 bytes hold it with its terminator.
std::string RateBoard::paymentIdFor(int64_t idx, float price, uint32_t seconds) {
  char text[96];
  std::snprintf(text, sizeof text, "IAP-%lld-%.2f-%X", static_cast<long long>(idx), static_cast<double>(price), seconds);
  return text;
}

// The match is exact: "fr" stays "fr", while "de" becomes "en".
std::string RateBoard::bannerLanguage(const std::string& preferred) {
  for (const char* l : {"en", "zh-Hant", "zh-Hans", "es", "pt", "fr", "ja", "ko", "ar"}) {
    if (preferred == l) return preferred;
  }
  return "en";
}

RateBoard::RateBoard() = default;

// Clears the pointer only if it is still this page, so an older page that goes away late does not
// unregister a newer one.
RateBoard::~RateBoard() {
  if (g_instance == this) g_instance = nullptr;
}

// Null for an index outside the buttons made so far, which is any index before viewDidLoad.
ui::Button* RateBoard::packageButton(int i) const {
  return i >= 0 && static_cast<size_t>(i) < buttons_.size() ? buttons_[static_cast<size_t>(i)].get() : nullptr;
}

ui::Label* RateBoard::packageTitle(int i) const {
  return i >= 0 && static_cast<size_t>(i) < titles_.size() ? titles_[static_cast<size_t>(i)].get() : nullptr;
}

void RateBoard::viewDidLoad() {
  ui::Board::viewDidLoad();
  auto v = view();
  auto bg = std::make_shared<ui::ImageView>(ui::Image("blankbackground"));
  bg->setFrame(v->bounds());
  v->addSubview(bg);
  setTitle(ui::localizedText("Purchase"));
  navigationItem().setLeftBarButtonItem(
      std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Done, [this](ui::BarButtonItem&) { navBackBt(); }));
  navigationItem().setRightBarButtonItem(std::make_shared<ui::BarButtonItem>(
      ui::BarButtonItem::SystemItem::Bookmarks, [this](ui::BarButtonItem&) { navHistoryBt(); }));
  // The store may answer after the page is gone. The weak copy of alive_ has expired by then, and
  // the handler returns without using this.
  std::weak_ptr<bool> alive = alive_;
  auto& store = XDIAPHelper::shareIAPData();
  store.requestProductsWithCompletionHandler([this, alive](bool ok, std::vector<SKProduct> products) {
    // A failed answer leaves refreshed_ false, and onToggle ignores taps until it is true. The
    // buttons keep the prices of kPackages.
    if (alive.expired() || !ok) return;
    products_ = std::move(products);
    refreshIAPPackages();
    refreshed_ = true;
  });
  const double w = v->bounds().width();
  creditLabel_ = std::make_shared<ui::Label>(ui::Rect((w - 280) / 2, 80, 280, 30));
  creditLabel_->setAccessibilityIdentifier("creditLabel");
  creditLabel_->setTextAlignment(ui::TextAlignment::Center);
  creditLabel_->setFont(ui::Font::boldSystemFont(13));
  creditLabel_->setBackgroundColor(ui::Color::white(0.3));
  v->addSubview(creditLabel_);
  banner_ = std::make_shared<DQWebImageView>(ui::Rect((w - 300) / 2, 120, 300, 55));
  banner_->setAccessibilityIdentifier("banner");
  banner_->setUrl("http://" + MyServers::getMainPhpServerAddress() + "/onair/img/banner-" +
                  bannerLanguage(PreferredLanguages::preferredLanguages().front()) + ".png");
  banner_->getImageIfNeed();
  v->addSubview(banner_);
  updateCredit();
  const int shown = 2;
  for (int i = 0; i < shown; ++i) {
    // Buttons are 125 wide and 170 apart, so 45 is the gap that must not count after the last one.
    // For w = 320 they start at 12.5 and 182.5 and the second ends at 307.5, which leaves equal
    // margins.
    const double x = (w - 2 * 170 + 45) / 2 + 170.0 * i;
    auto title = std::make_shared<ui::Label>(ui::Rect(x - 17, 190, 160, 20));
    title->setTag(50 + i);
    title->setText(kPackages[i].title);
    title->setFont(ui::Font::boldSystemFont(14));
    title->setTextColor(kBoardBlue);
    v->addSubview(title);
    titles_.push_back(title);
    auto button = std::make_shared<ui::Button>(ui::Rect(x, 215, 125, 70));
    // The tag is 1000 plus the package index; onToggle subtracts the 1000 again.
    button->setTag(1000 + i);
    button->setAccessibilityIdentifier("package" + std::to_string(i));
    button->setImage(ui::Image("package"));
    button->titleLabel().setFont(ui::Font::boldSystemFont(16));
    button->setTitleColor(kBoardBlue);
    button->setBorderWidth(3);
    button->setTitle(fillFormat("%@ $%.2f", {ui::localizedText("USD"), double(kPackages[i].price)}));
    button->addTarget(ui::ControlEvent::TouchUpInside, [this, i](ui::Control&) { onToggle(1000 + i); });
    v->addSubview(button);
    buttons_.push_back(button);
  }
  // Set last, so instance() does not hand out a page whose labels and buttons are still missing.
  g_instance = this;
}

void RateBoard::viewWillAppear(bool animated) {
  ui::Board::viewWillAppear(animated);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
  auto& center = platform::NotificationCenter::defaultCenter();
  // Without a "productIdentifier" in the user info the handler passes an empty string, which
  // productPurchased looks up like any other identifier.
  auto handler = [this](const platform::Notification& n) {
    productPurchased(n.userInfo.is_object() ? n.userInfo.value("productIdentifier", "") : std::string());
  };
  // Both notifications lead to the same handler. They are observed from each appearance until
  // viewWillDisappear, since the handler holds a plain pointer to the page.
  purchased_ = platform::ScopedObserver(center, center.addObserver("IAPHelperProductPurchasedNotification", handler));
  zunaPurchased_ = platform::ScopedObserver(center, center.addObserver("ZunaCallPurchasedNotification", handler));
}

void RateBoard::viewWillDisappear(bool animated) {
  ui::Board::viewWillDisappear(animated);
  purchased_ = {};
  zunaPurchased_ = {};
}

// Puts the store's prices on the buttons: at once when products are there, otherwise after one
// second, by which time products_ is read afresh.
void RateBoard::refreshIAPPackages() {
  // The count starts at the table size and drops to the two packages on show at the first refresh;
  // later refreshes leave it alone.
  if (packageCount_ == 4) packageCount_ = 2;
  if (!products_.empty()) {
    delayMethod();
  } else {
    std::weak_ptr<bool> alive = alive_;
    platform::RunLoop::main().postAfter(std::chrono::seconds(1), [this, alive] {
      if (!alive.expired()) delayMethod();
    });
  }
}

// Replaces the built-in title and price of each button that has a matching product. The bound on
// buttons_ covers a call made before the buttons exist, and a package without a product keeps its
// old text.
void RateBoard::delayMethod() {
  for (int i = 0; i < packageCount_ && static_cast<size_t>(i) < buttons_.size(); ++i) {
    // Products pair with packages by identifier, whatever order the store answered in.
    for (const SKProduct& p : products_) {
      if (packageOfProduct(p.productIdentifier) != i) continue;
      std::string price = p.priceAsString();
      // Whole amounts lose their decimals: "5.00" becomes "5", while "4.99" stays as it is.
      if (price.size() >= 3 && price.compare(price.size() - 3, 3, ".00") == 0) price.resize(price.size() - 3);
      buttons_[static_cast<size_t>(i)]->setTitle(ui::localizedText(p.currencyCode) + " " + price);
      titles_[static_cast<size_t>(i)]->setText(p.localizedTitle);
    }
  }
}

// Tag 1001 gives package 1. The selection is set before buyProduct because productPurchased
// ignores a notification while no package is selected. If no product matches, nothing is bought
// and the selection stays unchanged.
void RateBoard::onToggle(int tag) {
  const int index = tag - 1000;
  if (index < 0 || index >= kPackageTableSize || !refreshed_) return;
  for (const SKProduct& p : products_) {
    if (packageOfProduct(p.productIdentifier) == index) {
      g_selected = index;
      XDIAPHelper::shareIAPData().buyProduct(p);
      return;
    }
  }
}

// Back to "none", so that a later purchase notification is ignored until a package is chosen
// again.
void RateBoard::productCancelled() { g_selected = -1; }

// Turns a store purchase into a history row and a server report. Amount, title, payment id and
// receipt go into members because the retry and the sandbox resend send the same values again, and
// the reply handler needs the title and the row.
void RateBoard::productPurchased(const std::string& productIdentifier) {
  ZLOGI(kBoardTag) << "purchase pending";
  // Ignores a notification that arrives while no package is being bought.
  if (g_selected < 0 || g_selected >= kPackageTableSize) return;
  // The package bought is the notification's product's.
  const int package = packageOfProduct(productIdentifier);
  if (package < 0) return;
  g_selected = package;
  const CreditPackage& p = kPackages[package];
  amount_ = fillFormat("%.2f", {double(p.price)});
  title_ = p.title;
  const int64_t idx = Preference::readInt("myIDX");
  // Seconds since the epoch in 32 bits, the width that paymentIdFor prints in hex.
  auto seconds = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(platform::Clock::current().now().time_since_epoch()).count());
  receipt_ = qrcode::base64Encode(XDIAPHelper::shareIAPData().receiptData().value_or(""));
  // The lambda changes locals by reference, and the report below reads paymentId_, so this code
  // relies on the cycle having run by the time the call returns.
  DBManager::sharedService().runStoreCycle([&] {
    auto& db = PaypalHistoryDB::getDB();
    // A payment id already in the history gets a later time word until it is unique.
    paymentId_ = paymentIdFor(idx, p.price, seconds);
    while (db.hasPaymentId(paymentId_)) paymentId_ = paymentIdFor(idx, p.price, ++seconds);
    // The row is written before the server is asked, so a purchase whose report fails is still in
    // the history. The row number is kept for handleRequest, which updates its status.
    historyRow_ = db.insertStorePayment(amount_, title_, paymentId_, receipt_);
    PaypalHistoryDB::close();
  });
  ZLOGI(kBoardTag) << "sendIAPCompleteToServer...";
  if (receipt_.empty()) ZLOGI(kBoardTag) << "no receipt";
  // The first report goes out with sandbox off; handleRequest switches it on if the reply calls
  // for it.
  sendIAPCompleteToServer(amount_, paymentId_, false);
  // Over the page's own view: the wait view keeps its container, and the page keeps the wait
  // view, so a window as container would keep the page alive with it.
  if (!wait_) wait_ = std::make_shared<DQWheelWaitView>(view().get(), ui::localizedText("Processing"));
  wait_->show();
}

// Posts the purchase with the account data from the preferences. The receipt comes from receipt_,
// not from a parameter, so productPurchased must have filled it before. Success and failure both
// end in handleRequest.
void RateBoard::sendIAPCompleteToServer(const std::string& amount, const std::string& paymentId, bool sandbox) {
  if (sandbox) ZLOGI(kBoardTag) << "sendIAPCompleteToServer... retry sandbox " << (sandbox ? 1 : 0);
  std::string version = "1.0";
  if (auto& v = DQService::hooks().appVersion) version = v();
  // The version travels as a whole number of hundredths: "2.5" is sent as 250. Without a hook the
  // version is "1.0", sent as 100.
  const int versionNumber = static_cast<int>(std::strtof(version.c_str(), nullptr) * 100.0f);
  HttpParams form = {{"receipt-data", receipt_},
                     {"sandbox", sandbox ? "1" : "0"},
                     {"idx", std::to_string(Preference::readInt("myIDX"))},
                     {"id", Preference::readString("myUsername").value_or("")},
                     {"password", Preference::readString("myPassword").value_or("")},
                     {"imei", DQService::getDeviceID()},
                     {"amount", amount},
                     {"payment_id", paymentId},
                     {"version", std::to_string(versionNumber)}};
  std::weak_ptr<bool> alive = alive_;
  HttpTool::postParamsSuccessFailure(
      DQService::secretApiUrl("iapPurchase_New.php"), form,
      [this, alive](const std::string& body) {
        if (!alive.expired()) handleRequest(true, body);
      },
      [this, alive](const HttpError& e) {
        // On failure the reply text is the error's body, or its message when the body is empty.
        if (!alive.expired()) handleRequest(false, e.body.empty() ? e.message : e.body);
      });
}

// Repeats the report under the same payment id, with sandbox off. No new history row is made.
void RateBoard::tryAgainIAP() { sendIAPCompleteToServer(amount_, paymentId_, false); }

// Uses the shared alert, so the previous one is dealt with by CheckLastAlertView before this one
// is set up.
void RateBoard::showPopup(const std::string& message) {
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles("", message, nullptr, ui::localizedText("OK"), {});
  alert->setStyle(4);
  alert->show();
}

// Decides by the beginning of the reply, so the order of the tests matters: transport failure,
// "Fail", "Invalid", and then everything else, in which "Done" is looked for anywhere in the text.
void RateBoard::handleRequest(bool succeeded, const std::string& reply) {
  if (!succeeded) {
    if (wait_) wait_->hide();
    ZLOGW(kBoardTag) << "request failed " << reply;
    ZLOGW(kBoardTag) << "iapPurchase_New.php: " << reply;
    // The first failure is retried after half a second without a popup. A further one in a row
    // shows the message. A reply from the server sets the count back to zero.
    if (++failures_ == 1) {
      std::weak_ptr<bool> alive = alive_;
      platform::RunLoop::main().postAfter(std::chrono::milliseconds(500), [this, alive] {
        if (!alive.expired()) tryAgainIAP();
      });
    } else {
      showPopup(fillFormat(ui::localizedText("PurchaseFail"), {reply}));
    }
    return;
  }
  failures_ = 0;
  // A refusal ends the purchase, so the selection is cleared too.
  if (reply.rfind("Fail", 0) == 0) {
    if (wait_) wait_->hide();
    showPopup(fillFormat(ui::localizedText("PurchaseFail"), {std::string()}));
    g_selected = -1;
    return;
  }
  if (reply.rfind("Invalid", 0) == 0) {
    // An "Invalid" reply whose last five characters are 21007 makes the same purchase go out again
    // with sandbox on. The wait view stays up, because a second reply is due.
    if (reply.size() >= 5 && reply.compare(reply.size() - 5, 5, "21007") == 0) {
      sendIAPCompleteToServer(amount_, paymentId_, true);
      return;
    }
    if (wait_) wait_->hide();
    ZLOGW(kBoardTag) << "Purchase failed " << reply;
    showPopup(fillFormat(ui::localizedText("PurchaseFail"), {reply}));
    return;
  }
  ZLOGI(kBoardTag) << "responseString " << reply;
  // The credit is asked for on any reply that is neither "Fail" nor "Invalid", whether or not it
  // contains "Done".
  getNewSipCredit();
  if (wait_) wait_->hide();
  if (reply.find("Done") != std::string::npos) {
    // Copied to a local so that the store lambda needs the row number only, not the page.
    const auto row = static_cast<int32_t>(historyRow_);
    DBManager::sharedService().runStoreCycle([row] {
      PaypalHistoryDB::getDB().updateStatus(1, row);
      PaypalHistoryDB::close();
    });
    showPopup(fillFormat(ui::localizedText("ThankYouForPurchase"), {title_}));
    g_selected = -1;
  }
}

// Shows the credit stored in the preferences and asks nobody for a new one. Red marks a credit
// that creditTooLow reports. Does nothing before viewDidLoad has made the label.
void RateBoard::updateCredit() {
  if (!creditLabel_) return;
  const float credit = Preference::readFloat("Credit");
  creditLabel_->setText(fillFormat(ui::localizedText("Credit"), {double(credit)}));
  creditLabel_->setTextColor(creditTooLow(credit) ? ui::Color::rgb(1, 0.2, 0.2) : kBoardBlue);
}

// Starts the query and reads the preference again 3.5 seconds later. The label does not follow the
// answer itself, only the value stored by then.
void RateBoard::getNewSipCredit() {
  DQService::sharedService().getZunaCallCredit();
  std::weak_ptr<bool> alive = alive_;
  platform::RunLoop::main().postAfter(std::chrono::milliseconds(3500), [this, alive] {
    if (!alive.expired()) updateCredit();
  });
}

// Pops when the page was pushed onto other pages; as the root of its stack, or with no stack, it
// is dismissed instead.
void RateBoard::navBackBt() {
  if (auto* nav = navigationController(); nav && nav->viewControllers().size() > 1) {
    nav->popViewController(true);
  } else {
    dismiss(true);
  }
}

// A phone presents the history in a navigation controller of its own, a tablet pushes it onto this
// page's stack. DQPayPalHistoryBoard::navBackBt undoes each in the matching way.
void RateBoard::navHistoryBt() {
  auto history = std::make_shared<DQPayPalHistoryBoard>();
  if (DQTelephony::isPhone()) {
    present(std::make_shared<ui::NavigationController>(history), true);
  } else if (auto* nav = navigationController()) {
    nav->pushViewController(history, true);
  }
}

ui::ViewControllerPtr makePurchasePage() { return std::make_shared<RateBoard>(); }

// ---------------------------------------------------------------------------------------------
// The payment history

DQPayPalHistoryCell::DQPayPalHistoryCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
  // The row heights in tableViewHeightForRowAtIndexPath fit these frames: the date line ends at 42
  // of 46 on a phone and at 58 of 64 on a tablet.
  const bool phone = DQTelephony::isPhone();
  title_ = std::make_shared<ui::Label>(ui::Rect(10, 3, 220, phone ? 20 : 26));
  title_->setFont(ui::Font::boldSystemFont(phone ? 16 : 21));
  title_->setTextColor(ui::Color::rgb(0.2, 0.2, 0.2));
  date_ = std::make_shared<ui::Label>(ui::Rect(10, phone ? 24 : 34, 220, phone ? 18 : 24));
  date_->setFont(ui::Font::systemFont(phone ? 13 : 18));
  date_->setTextColor(ui::Color::rgb(0.7, 0.7, 0.7));
  price_ = std::make_shared<ui::Label>(ui::Rect(phone ? 200 : 560, 12, 110, 22));
  price_->setFont(ui::Font::systemFont(phone ? 14 : 20));
  price_->setTextColor(ui::Color::rgb(0.2, 0.7, 0.4));
  price_->setTextAlignment(ui::TextAlignment::Right);
  contentView().addSubview(title_);
  contentView().addSubview(date_);
  contentView().addSubview(price_);
}

// The status is accepted but not shown. The date is in seconds since the epoch.
void DQPayPalHistoryCell::assign(const std::string& title, double date, const std::string& amount, int) {
  title_->setText(title);
  date_->setText(DealTime::getLocalizedDate(date, 2));
  price_->setText("USD $" + amount);
}

// The table points back at this page as source and delegate. Others may share the table, so both
// are cleared before the page goes.
DQPayPalHistoryBoard::~DQPayPalHistoryBoard() {
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setDelegate(nullptr);
  }
}

void DQPayPalHistoryBoard::viewDidLoad() {
  ui::Board::viewDidLoad();
  setTitle(ui::localizedText("TradeDetail"));
  view()->setBackgroundColor(ui::Color::white());
  navigationItem().setLeftBarButtonItem(
      std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Done, [this](ui::BarButtonItem&) { navBackBt(); }));
  table_ = std::make_shared<ui::TableView>(view()->bounds());
  table_->setAccessibilityIdentifier("historyTable");
  // The rows are read before the page becomes the data source, so the list is filled when the
  // table first asks for it.
  loadHistoryListFromDB();
  table_->setDataSource(this);
  table_->setDelegate(this);
  view()->addSubview(table_);
}

// Can be called before viewDidLoad; then only the list is filled and no table is reloaded.
void DQPayPalHistoryBoard::loadHistoryListFromDB() {
  list_.clear();
  DBManager::sharedService().runStoreCycle([this] {
    list_ = PaypalHistoryDB::getDB().fetchHistory();
    PaypalHistoryDB::close();
  });
  if (table_) table_->reloadData();
}

// On a phone the navigation controller was presented, so it is the one to dismiss, and the page
// goes with it. On a tablet the page was pushed and is popped.
void DQPayPalHistoryBoard::navBackBt() {
  if (DQTelephony::isPhone()) {
    if (auto* nav = navigationController(); nav && nav->presentingViewController()) {
      nav->dismiss(true);
      return;
    }
    dismiss(true);
  } else if (auto* nav = navigationController()) {
    nav->popViewController(true);
  }
}

// Reuses a cell when the table has one of the right type, otherwise makes one. Missing columns
// become an empty text, or 0 for date and status. A row outside the list makes at() throw.
ui::TableViewCellPtr DQPayPalHistoryBoard::tableViewCellForRowAtIndexPath(ui::TableView& table, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<DQPayPalHistoryCell>(table.dequeueReusableCellWithIdentifier("Cell"));
  if (!cell) cell = std::make_shared<DQPayPalHistoryCell>(ui::TableViewCellStyle::Subtitle, "Cell");
  const PaypalHistoryRecord& row = list_.at(static_cast<size_t>(p.row));
  cell->assign(row.title.value_or(""),
               row.date ? std::chrono::duration<double>(row.date->time_since_epoch()).count() : 0,
               row.amount.value_or(""), static_cast<int>(row.status.value_or(0)));
  return cell;
}

double DQPayPalHistoryBoard::tableViewHeightForRowAtIndexPath(ui::TableView&, ui::IndexPath) {
  return DQTelephony::isPhone() ? 46 : 64;
}
