// The device status page.
#include "home/custom_controller.h"

#include "home/home_links.h"
#include "http/http_tool.h"
#include "platform/log.h"
#include "settings/widgets/custom_cell.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "utils/ns_strings.h"

namespace {
constexpr const char* kStatusTag = "DeviceStatus";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An error with an HTTP status is logged by its number, such as "HTTP 404"; any other is logged by
// its message.
void logFailure(const char* what, const HttpError& e) {
  ZLOGW(kStatusTag) << what << " failed: " << (e.isHttpStatus() ? "HTTP " + std::to_string(e.status) : e.message);
}
}  // namespace

namespace home {

// Works as a scan with one index that moves past blanks, one sign and zeros, so the single
// character it stops on decides: "-007" stops on 7 and is true, "0x1" stops on x and is false.
bool textBoolValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  // Text that is empty or holds only blanks, a sign and zeros ends here, so "0" and "000" are
  // false.
  if (i >= text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int32_t textIntValue(const std::string& text) { return nsstr::intValue(text); }

// Steps from lead byte to lead byte, so the cut never falls inside a well-formed UTF-8 sequence.
// For "aéb" and n = 2 it moves 1 byte, then 2, and returns the 3 bytes of "aé".
std::string firstCharacters(const std::string& text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the sequence length. A stray continuation byte counts as
    // one character of one byte, so the loop still moves on with malformed text.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    // A sequence cut off at the end of the text would step past it; the limit keeps i a valid
    // length.
    i = std::min(text.size(), i + len);
    ++count;
  }
  return text.substr(0, i);
}

// With title "Devices", the reply "a:2;b;Door:Hall:0;Gas:Attic:1" gives leftArray Devices, Door,
// Gas; dataArray 2, 0, 1; subArray Hall, Attic. The title row has no second line, so subArray is
// one shorter and row k reads subArray[k - 1].
DeviceStatusLists readDeviceStatus(const std::string& reply, const std::string& devicesTitle) {
  DeviceStatusLists out;
  const auto segments = nsstr::componentsSeparatedBy(reply, ";");
  // Index 0 is read without a size check, so this relies on the split giving at least one piece
  // even for an empty reply.
  const auto head = nsstr::componentsSeparatedBy(segments[0], ":");
  out.leftArray.push_back(devicesTitle);
  out.dataArray.push_back(head.size() > 1 ? head[1] : std::string());
  const int32_t n = head.size() > 1 ? textIntValue(head[1]) : 0;
  // Segments 2 .. N+1, as far as the reply holds them.
  for (size_t s = 2; n > 0 && s < segments.size() && s <= static_cast<size_t>(n) + 1; ++s) {
    const auto parts = nsstr::componentsSeparatedBy(segments[s], ":");
    // A skipped segment still uses up one of the N places, so fewer rows than the count in row 0
    // may show. Skipping it whole keeps the three lists in step.
    if (parts.size() < 3) continue;
    out.leftArray.push_back(parts[0]);
    out.subArray.push_back(parts[1]);
    out.dataArray.push_back(parts[2]);
  }
  return out;
}

}  // namespace home

CustomController::~CustomController() {
  // The table holds this page as data source and delegate and is handed out as a shared pointer,
  // so it may outlive the page; both links are cut first.
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

ui::View* CustomController::overlayHost() {
  if (auto* nav = navigationController()) return nav->view().get();
  return view().get();
}

void CustomController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  view()->setBackgroundColor(ui::Color::white());
  // No table exists yet; it is placed when the first status reply arrives.
  getData();
  setupRightBar();
}

void CustomController::setupRightBar() {
  auto refresh = std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Refresh,
                                                     [this](ui::BarButtonItem&) { getData(); });
  navigationItem().setRightBarButtonItem(refresh);
  setTitle(ui::localizedText("HomeGuard"));
  if (auto* nav = navigationController()) nav->navigationBar().setTitleColor(ui::Color::black());
}

// Empties the list at once, so old states don't stand while the request runs. If it fails, the
// list stays empty, and before a first success there is neither table nor reset button.
void CustomController::getData() {
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(
      overlayHost(), true, ui::localizedText("Loading"), "");
  lists_ = {};
  if (tableView_) tableView_->reloadData();
  ZLOGI(kStatusTag) << "status of " << idx_;
  HttpTool::postParamsSuccessFailure(
      home::statusScriptUrl("iotstatus.php"), {{"idx", nsstr::hex32(idx_)}},
      alive_.wrap([this](const std::string& reply) {
        lists_ = home::readDeviceStatus(reply, ui::localizedText("Devices"));
        // Must come before the reload, since tableView_ is null until the first reply has been
        // read.
        placeList();
        tableView_->reloadData();
        ProgressOverlay::hideHUDView(overlayHost());
      }),
      alive_.wrap([this](const HttpError& e) {
        logFailure("status", e);
        ProgressOverlay::hideHUDView(overlayHost());
        if (auto item = navigationItem().rightBarButtonItem()) item->setEnabled(true);
      }));
}

// The reply's text is ignored: a successful reset is followed by a fresh load, which brings the
// new states. On failure the rows shown stay as they were.
void CustomController::didClickResetBtnAction() {
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(
      overlayHost(), true, ui::localizedText("Loading"), "");
  ZLOGI(kStatusTag) << "reset of " << idx_;
  HttpTool::postParamsSuccessFailure(
      home::statusScriptUrl("iotclear.php"), {{"idx", nsstr::hex32(idx_)}},
      alive_.wrap([this](const std::string&) {
        // The reset's indicator goes; the load's own stays up until its reply.
        ProgressOverlay::hideHUDView(overlayHost());
        getData();
      }),
      alive_.wrap([this](const HttpError& e) {
        logFailure("reset", e);
        ProgressOverlay::hideHUDView(overlayHost());
      }));
}

void CustomController::placeList() {
  // Later replies reuse the table and button, so the subviews and the button's target are added
  // just once.
  if (tableView_) return;
  const double W = Preference::screenWidth(), H = Preference::screenHeight();
  // The 150 points left below hold the 50-high button and 100 free: with H = 800 the table ends at
  // 650 and the button at 700.
  tableView_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, W, std::max(0.0, H - 150)), ui::TableViewStyle::Plain);
  tableView_->setAccessibilityIdentifier("deviceStatus");
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  tableView_->setTableFooterView(std::make_shared<ui::View>());
  view()->addSubview(tableView_);
  resetBtn_ = std::make_shared<ui::Button>(ui::Rect(20, tableView_->frame().maxY(), std::max(0.0, W - 40), 50));
  resetBtn_->setCornerRadius(25);
  resetBtn_->setTitle(ui::localizedText("Reset"));
  resetBtn_->setBackgroundColor(ui::Color::rgb(0.627, 0.838, 0.499));
  resetBtn_->setAccessibilityIdentifier("deviceStatus.reset");
  resetBtn_->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { didClickResetBtnAction(); });
  view()->addSubview(resetBtn_);
}

int CustomController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  return static_cast<int>(lists_.leftArray.size());
}

// Cells are reused between the title row and device rows, so both branches set the second line's
// visibility, the title's frame and the count's colour; leaving one out would let the former row's
// look show through.
ui::TableViewCellPtr CustomController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<CustomCell>(t.dequeueReusableCellWithIdentifier("customCell"));
  if (!cell) cell = std::make_shared<CustomCell>(ui::TableViewCellStyle::Default, "customCell");
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  const size_t k = static_cast<size_t>(p.row);
  if (k >= lists_.leftArray.size() || k >= lists_.dataArray.size()) return cell;
  if (k == 0) {
    cell->subLabel()->setHidden(true);
    // The title takes the full row height of 60; device rows use 30 to leave room for the second
    // line.
    cell->infoLabel()->setFrame(ui::Rect(15, 0, std::max<double>(0.0, Preference::screenWidth() - 100), 60));
    cell->infoLabel()->setText(lists_.leftArray[0]);
    cell->countLabel()->setText(lists_.dataArray[0]);
    cell->countLabel()->setTextColor(ui::Color::black());
    return cell;
  }
  cell->subLabel()->setHidden(false);
  cell->infoLabel()->setFrame(ui::Rect(15, 0, std::max<double>(0.0, Preference::screenWidth() - 100), 30));
  cell->infoLabel()->setText(lists_.leftArray[k]);
  // Here dataArray holds a state flag, not the count as in row 0: "1" gives a red Warning, "0" or
  // an empty flag a green Running.
  const bool warning = home::textBoolValue(lists_.dataArray[k]);
  cell->countLabel()->setText(ui::localizedText(warning ? "Warning" : "Running"));
  cell->countLabel()->setTextColor(warning ? ui::Color::redColor() : ui::Color::rgb(0, 1, 0));
  cell->subLabel()->setText(k - 1 < lists_.subArray.size() ? home::firstCharacters(lists_.subArray[k - 1], 5) : "");
  return cell;
}
