// The smart switch page.
#include "home/xd_light_sensor_controller.h"

#include "home/home_links.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "ui/application.h"
#include "ui/navigation_controller.h"
#include "ui/shared_alerts.h"
#include "ui/window.h"
#include "utils/ns_strings.h"

namespace {
// Loads a device's smart switches, shows them as rows and turns presses into commands. Loading is
// a chain: CheckDevice asks for the box id, boxIdEnded keeps it or its absence, and
// CheckSensorStatus fills lists_ and reloads the table. Presses from the rows and the timer panel
// arrive as delegate calls and meet in command, whose successful post runs CheckSensorStatus
// again, so rows change only from a fresh status reply. The progress overlay goes up before either
// chain starts and must be hidden wherever that chain ends.
constexpr const char* kSwitchTag = "SmartSwitch";
constexpr int kSlots = 5;
constexpr const char* kLoadFailed = "网络问题 加载出错";

// A number's whole part, clamped to 64 bits (0 for not-a-number).
int64_t wholeOf(double d) {
  // Only not-a-number differs from itself. It is caught first because converting it to an integer
  // is undefined.
  if (d != d) return 0;
  // The limit lies a little below the largest 64-bit value, about 9.223e18, so the cast is reached
  // only by numbers that fit.
  return d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(d);
}

// A JSON value as text: strings as they are, numbers written out, anything else (null) empty.
std::string textOf(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_float()) return std::to_string(wholeOf(v.get<double>()));
  // Written as digits, which matches the "1" and "0" that the rows understand as a state.
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  return {};
}

// The integer value of a JSON value (a number, or the leading digits of a text); 0 otherwise.
int64_t intOf(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) return static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX));
  if (v.is_number_float()) return wholeOf(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return v.is_string() ? nsstr::longLongValue(v.get<std::string>()) : 0;
}

// A missing key and an explicit null both come back as null. A caller that must tell them apart
// has to ask contains as well.
nlohmann::json field(const nlohmann::json& o, const std::string& key) {
  auto it = o.find(key);
  return it == o.end() ? nlohmann::json() : *it;
}

const char* progressText(SwitchOperation op) {
  switch (op) {
    case SwitchOperation::On: return "开启中...";
    case SwitchOperation::Off: return "关闭中...";
    case SwitchOperation::SetStart:
    case SwitchOperation::SetEnd: return "开启定时中...";
    // Covers both timer deletions.
    default: return "关闭定时中...";
  }
}

const char* failureText(SwitchOperation op) {
  switch (op) {
    case SwitchOperation::On: return "请重新开启";
    case SwitchOperation::Off: return "请重新关闭";
    default: return "请重新设定";
  }
}

const char* operationName(SwitchOperation op) {
  switch (op) {
    case SwitchOperation::On: return "on";
    case SwitchOperation::Off: return "off";
    case SwitchOperation::SetStart: return "set start timer";
    case SwitchOperation::SetEnd: return "set end timer";
    case SwitchOperation::DeleteStart: return "delete start timer";
    default: return "delete end timer";
  }
}

// Undoes the split made in readSwitchStatus: the parts a, b, c, d, e become "a_b_c_d_e" again.
std::string joined(const SwitchNameParts& p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) out += (i ? "_" : "") + p[i];
  return out;
}
}  // namespace

namespace home {

// Gives nullopt only when the reply is not a JSON object, which the page reports as a failed load.
// An object without usable switches still gives a result. The five lists grow together, so one
// index describes one row in all of them.
std::optional<SwitchLists> readSwitchStatus(const std::string& reply) {
  auto o = nlohmann::json::parse(reply, nullptr, false);
  if (!o.is_object()) return std::nullopt;
  SwitchLists out;
  const auto count = field(o, "iotnum");
  // An explicit null count ends the reading with empty lists. A missing count goes on as 0: the
  // slots are read, but the table then shows no rows.
  if (o.contains("iotnum") && count.is_null()) return out;
  out.sensorCount = intOf(count);
  for (int n = 0; n < kSlots; ++n) {
    const std::string N = std::to_string(n);
    const auto sw = field(o, "trx" + N);
    const std::string start = textOf(field(o, "timer" + N + "_start"));
    const std::string end = textOf(field(o, "timer" + N + "_end"));
    // A slot without a switch still becomes a row, with no name parts and state "0", and keeps its
    // timers and number.
    if (sw.is_null()) {
      out.sensorNameArray.push_back({});
      out.sensorStatusArray.push_back("0");
      out.sensorTimerStartArray.push_back(start);
      out.sensorTimerEndArray.push_back(end);
      out.numArray.push_back(N);
      continue;
    }
    if (!sw.is_string()) continue;
    auto parts = nsstr::componentsSeparatedBy(sw.get<std::string>(), "_");
    // The count must be five because switchCommand indexes parts 0 to 4. Leaving before the first
    // push keeps the lists aligned, but row and slot may then differ: if slot 1 is skipped, row 1
    // is slot 2, which is why numArray stores the slot.
    if (parts.size() != 5) continue;
    out.sensorNameArray.push_back(std::move(parts));
    out.sensorStatusArray.push_back(textOf(field(o, "trx" + N + "_s")));
    out.sensorTimerStartArray.push_back(start);
    out.sensorTimerEndArray.push_back(end);
    out.numArray.push_back(N);
  }
  return out;
}

// Takes four bits at a time from the low end and puts each digit in front: 300 gives C, then 2,
// then 1, so "12C". The loop runs at least once, so 0 gives "0". It stops at nine digits, keeping
// the lowest ones, so -1 gives nine times F.
std::string ToHex(int64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Made unsigned so that the shift brings in zeros.
  uint64_t v = static_cast<uint64_t>(value);
  std::string out;
  do {
    out.insert(out.begin(), kDigits[v & 0xf]);
    v >>= 4;
  } while (v != 0 && out.size() < 9);
  return out;
}

// Commands carry both timers, so the one not being changed has to be repeated. With 07:00 and
// 22:00 in the row, setting the end to 23:15 gives 07:00 and 23:15, while deleting the start gives
// an empty text and 22:00. On and off keep both.
std::pair<std::string, std::string> timersAfter(SwitchOperation op, const SwitchRow& row, const std::string& picked) {
  switch (op) {
    case SwitchOperation::SetStart: return {picked, row.end};
    case SwitchOperation::SetEnd: return {row.start, picked};
    case SwitchOperation::DeleteStart: return {"", row.end};
    case SwitchOperation::DeleteEnd: return {row.start, ""};
    default: return {row.start, row.end};
  }
}

// Needs all five name parts, which command checks beforehand. For parts a, b, c, d, e, on sends
// address "b_a_1" with key c, and off sends "d_a_0" with key e. Every other operation sends the
// name and both timers.
nlohmann::json switchCommand(SwitchOperation op, const SwitchRow& row, const std::string& start, const std::string& end) {
  const auto& p = row.parts;
  if (op == SwitchOperation::On) return {{"cmd", "sh"}, {"address", p[1] + "_" + p[0] + "_1"}, {"key", p[2]}};
  if (op == SwitchOperation::Off) return {{"cmd", "sh"}, {"address", p[3] + "_" + p[0] + "_0"}, {"key", p[4]}};
  return {{"cmd", "sh"}, {"name", p[0]}, {"st", start}, {"et", end}};
}

}  // namespace home

// The table and the panel hold plain pointers to this page, so they are cleared first. The panel
// and its dimming layer may sit in the key window, which does not go away with the page, so both
// are taken out by hand.
XDLightSensorController::~XDLightSensorController() {
  if (boxIdTimer_) boxIdTimer_->cancel();
  if (sensorTabelView_) {
    sensorTabelView_->setDataSource(nullptr);
    sensorTabelView_->setDelegate(nullptr);
  }
  if (timingView_) {
    timingView_->setDelegate(nullptr);
    timingView_->bgView().removeFromSuperview();
    timingView_->removeFromSuperview();
  }
}

// Showing and hiding the overlay both go through here, so they address the same view as long as
// the page's navigation controller stays the same.
ui::View* XDLightSensorController::overlayHost() {
  if (auto* nav = navigationController()) return nav->view().get();
  return view().get();
}

void XDLightSensorController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(
      overlayHost(), true, ui::localizedText("Loading"), "");
  // The table has to exist before the requests start, since the status reply reloads it.
  setupUI();
  CheckDevice();
}

void XDLightSensorController::setupUI() {
  const auto screen = ui::Screen::main().bounds();
  sensorTabelView_ = std::make_shared<ui::TableView>(screen, ui::TableViewStyle::Plain);
  sensorTabelView_->registerClass<XDLightSensorTableViewCell>("sensorCell");
  sensorTabelView_->setAccessibilityIdentifier("smartSwitches");
  sensorTabelView_->setContentInset(ui::EdgeInsets{0, 0, 64, 0});
  sensorTabelView_->setDataSource(this);
  sensorTabelView_->setDelegate(this);
  view()->addSubview(sensorTabelView_);
  timingView_ = std::make_shared<XDLightSensorTimingView>();
  timingView_->setDelegate(this);
  // In the window, the panel and its dimming layer can cover more than this page's view; without a
  // key window they go into that view.
  if (auto* w = ui::Application::shared().keyWindow()) timingView_->addTo(*w);
  else timingView_->addTo(*view());
}

// The status request waits for the box id request's end (its reply or time-out on the clock).
void XDLightSensorController::CheckDevice() {
  // One flag shared by the reply, the failure and the time-out. Whichever comes first ends the
  // wait, and the others find it false and return, so the status request is started once.
  auto pending = std::make_shared<bool>(true);
  boxIdPending_ = pending;
  HttpTool::getParamsSuccessFailure(
      DQService::apiUrl("getuserinfobyidx.php"), {{"idx", std::to_string(idx_)}},
      alive_.wrap([this, pending](const std::string& reply) {
        if (!*pending) return;
        auto v = nlohmann::json::parse(reply, nullptr, false);
        std::optional<std::string> id;
        // A reply without an id, or with null, still ends the wait and simply leaves the box id
        // absent. A numeric id is turned into text.
        if (v.is_object() && v.contains("id") && !v["id"].is_null()) id = textOf(v["id"]);
        boxIdEnded(std::move(id));
      }),
      alive_.wrap([this, pending](const HttpError& e) {
        if (!*pending) return;
        ZLOGW(kSwitchTag) << "box id request failed: " << (e.isHttpStatus() ? "HTTP " + std::to_string(e.status) : e.message);
        boxIdEnded(std::nullopt);
      }));
  boxIdTimer_ = platform::RunLoop::main().postAfter(kBoxIdTimeout, alive_.wrap([this, pending] {
    if (!*pending) return;
    ZLOGW(kSwitchTag) << "box id request timed out";
    boxIdEnded(std::nullopt);
  }));
}

void XDLightSensorController::boxIdEnded(std::optional<std::string> id) {
  // Cleared before anything else, so a late reply or time-out cannot start a second status
  // request.
  if (boxIdPending_) *boxIdPending_ = false;
  if (boxIdTimer_) boxIdTimer_->cancel();
  deviceIDX_ = std::move(id);
  // Runs with or without a box id: the status request needs only idx_. The id matters later, in
  // switchFields.
  CheckSensorStatus();
}

// Serves both the first load and the refresh after a command. It does not raise the overlay itself
// but takes it down on each outcome, so callers must have shown it.
void XDLightSensorController::CheckSensorStatus() {
  HttpTool::getParamsSuccessFailure(
      home::switchScriptUrl("trxstatus_json_v2.php"), {{"idx", home::ToHex(idx_)}},
      alive_.wrap([this](const std::string& reply) {
        auto lists = home::readSwitchStatus(reply);
        // On a bad reply the former lists_ stays in place, so the rows already shown remain
        // usable.
        if (!lists) {
          ZLOGW(kSwitchTag) << "status reply is no JSON object";
          ProgressOverlay::hideHUDView(overlayHost());
          showAlert(kLoadFailed);
          return;
        }
        lists_ = std::move(*lists);
        sensorTabelView_->reloadData();
        ProgressOverlay::hideHUDView(overlayHost());
      }),
      alive_.wrap([this](const HttpError& e) {
        ZLOGW(kSwitchTag) << "status request failed: " << (e.isHttpStatus() ? "HTTP " + std::to_string(e.status) : e.message);
        ProgressOverlay::hideHUDView(overlayHost());
        showAlert(kLoadFailed);
      }));
}

// Walks to the last controller in the chain of presented ones, so a new alert lands on top of one
// that is still open.
void XDLightSensorController::showAlert(const std::string& message) {
  ui::ViewController* over = this;
  while (over->presentedViewController()) over = over->presentedViewController().get();
  over->present(XDAlertView::showAlertViewWithTitleWithMessageWithTypeWithActionTitle(ui::localizedText("Zuna3S"), message,
                                                                                      1, ui::localizedText("OK")),
                true);
}

// Takes the smaller of the reported count and the rows read, and never less than 0. With five rows
// read, a count of 3 shows three and a count of 8 shows five. Placeholders use up the count like
// real switches.
int XDLightSensorController::tableViewNumberOfRowsInSection(ui::TableView&, int) {
  const int64_t count = std::max<int64_t>(0, lists_.sensorCount);
  return static_cast<int>(std::min<int64_t>(count, static_cast<int64_t>(lists_.entries())));
}

ui::TableViewCellPtr XDLightSensorController::tableViewCellForRowAtIndexPath(ui::TableView& t, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<XDLightSensorTableViewCell>(t.dequeueReusableCellWithIdentifierForIndexPath("sensorCell", p));
  if (!cell) cell = std::make_shared<XDLightSensorTableViewCell>(ui::TableViewCellStyle::Default, "sensorCell");
  cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
  const size_t k = static_cast<size_t>(p.row);
  if (k >= lists_.entries()) return cell;
  cell->setStatus(lists_.sensorStatusArray[k]);
  cell->setNameArray(lists_.sensorNameArray[k]);
  cell->setStartTimer(lists_.sensorTimerStartArray[k]);
  cell->setEndTimer(lists_.sensorTimerEndArray[k]);
  cell->setNum(lists_.numArray[k]);
  // Has to be set each time, because prepareForReuse clears it and the row's buttons would
  // otherwise do nothing.
  cell->setDelegate(this);
  return cell;
}

HttpParams XDLightSensorController::switchFields(SwitchOperation op, const SwitchRow& row, const std::string& start,
                                                 const std::string& end) const {
  // Without a box id only the device number is posted; the fields describing the switch are left
  // out.
  if (!deviceIDX_) return {{"idx", home::ToHex(idx_)}};
  // On and off post the state being asked for, "1" or "0", while timer operations repeat the state
  // the row already had.
  const bool onOff = op == SwitchOperation::On || op == SwitchOperation::Off;
  return {{"idx", home::ToHex(idx_)},
          {"id", *deviceIDX_},
          {"number", std::to_string(lists_.sensorCount)},
          {"sn", row.num},
          {"address", joined(row.parts)},
          {"status", onOff ? (op == SwitchOperation::On ? "1" : "0") : row.status},
          {"timer_start", start},
          {"timer_end", end}};
}

// All six operations end here. picked matters only when a timer is set; the other callers pass an
// empty text.
void XDLightSensorController::command(SwitchOperation op, const SwitchRow& row, const std::string& picked) {
  // A placeholder has no name parts: nothing can be built for it.
  if (row.parts.size() != 5) {
    ZLOGI(kSwitchTag) << operationName(op) << " on an empty slot " << row.num << "; nothing sent";
    return;
  }
  ZLOGI(kSwitchTag) << operationName(op) << " slot " << row.num;
  ProgressOverlay::showHUDViewWithBlackgroundStateWithLabelTextWithDetailsLabelText(overlayHost(), true,
                                                                                    progressText(op), "");
  // Worked out once, so the chat command and the post carry the same timers.
  const auto [start, end] = home::timersAfter(op, row, picked);
  const auto& links = HomeLinks::get();
  // The chat command depends on logged(), but the post below is made either way, and only the
  // post's outcome decides what the page does next.
  if (links.logged()) links.sendCommand(idx_, home::timeOfDayMessageId(), home::switchCommand(op, row, start, end));
  // On success the overlay is left up on purpose: CheckSensorStatus runs next and hides it when
  // the new state is in.
  HttpTool::postParamsSuccessFailure(
      home::switchScriptUrl("trx_single.php"), switchFields(op, row, start, end),
      alive_.wrap([this](const std::string&) { CheckSensorStatus(); }),
      alive_.wrap([this, op](const HttpError& e) {
        ZLOGW(kSwitchTag) << operationName(op) << " failed: "
                    << (e.isHttpStatus() ? "HTTP " + std::to_string(e.status) : e.message);
        // The chain ends here, so the overlay must come down. No status is read, and the rows keep
        // their former state.
        ProgressOverlay::hideHUDView(overlayHost());
        showAlert(failureText(op));
      }));
}

void XDLightSensorController::openLightSensorWithStartTimerWithEndTimerWithStatusWithNum(
    const SwitchNameParts& parts, const std::string& start, const std::string& end, const std::string& status,
    const std::string& num) {
  // The order must match SwitchRow's fields: four of the five are plain strings, so swapping two
  // would still compile.
  command(SwitchOperation::On, {parts, start, end, status, num}, "");
}

void XDLightSensorController::closeLightSensorWithStartTimerWithEndTimerWithStatusWithNum(
    const SwitchNameParts& parts, const std::string& start, const std::string& end, const std::string& status,
    const std::string& num) {
  command(SwitchOperation::Off, {parts, start, end, status, num}, "");
}

void XDLightSensorController::showStartTimingViewWithDataWithStartTimerWithEndTimerWithStatusWithNum(
    bool whether, const SwitchNameParts& parts, const std::string& start, const std::string& end,
    const std::string& status, const std::string& num) {
  // The row's values are copied into the panel before it is shown, and the panel hands them back
  // with its button press. The page itself therefore keeps no note of which row is being edited.
  timingView_->setWhether(whether);
  timingView_->setStartTiming(start);
  timingView_->setEndTiming(end);
  timingView_->setData(parts);
  timingView_->setStatus(status);
  timingView_->setNum(num);
  timingView_->show();
}

void XDLightSensorController::addTimingWithWhetherStartTimingViewWithDataWithStartTimingWithEndTimingWithStatusWithNum(
    const std::string& picked, bool whether, const SwitchNameParts& parts, const std::string& start,
    const std::string& end, const std::string& status, const std::string& num) {
  // start and end are still the row's old timers here; timersAfter puts the picked time in place
  // of one of them.
  command(whether ? SwitchOperation::SetStart : SwitchOperation::SetEnd, {parts, start, end, status, num}, picked);
}

void XDLightSensorController::deleteTimingWhetherStartTimingViewWithDataWithStartTimingWithEndTimingWithStatusWithNum(
    bool whether, const SwitchNameParts& parts, const std::string& start, const std::string& end,
    const std::string& status, const std::string& num) {
  // The empty picked text is not what clears the timer; the delete operation itself makes
  // timersAfter blank the right one.
  command(whether ? SwitchOperation::DeleteStart : SwitchOperation::DeleteEnd, {parts, start, end, status, num}, "");
}
