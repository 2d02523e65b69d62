/*
 * Carries a dial pad from a typed number to a paid call or to a rate on screen. For a call, the
 * pad gets a refusal reason to show in the shared popup, or starts the call through the installed
 * hook. For a rate, searchRate switches the views and sends the query, takeRateAnswer sorts the
 * reply, and showRateResult shows a good one a run-loop turn later. Those two steps hold a weak
 * token of the pad, so an answer arriving after it is gone is dropped. The remaining functions
 * build and dress the pads' views.
 */
#include "paidcalls/paid_call_flow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "contacts/xd_contact_list_view_controller.h"
#include "http/http_tool.h"
#include "paidcalls/dq_currency.h"
#include "paidcalls/dq_rate.h"
#include "platform/log.h"
#include "service/dq_service.h"
#include "store/preference.h"
#include "ui/gesture.h"
#include "ui/navigation_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/shared_alerts.h"
#include "utils/network_state.h"

namespace {
constexpr const char* kFlowTag = "PaidCall";
}  // namespace

// The one instance is made on the first call and handed out by mutable reference, so installing a
// hook means assigning its member here.
PaidCallHooks& PaidCallHooks::get() {
  static PaidCallHooks hooks;
  return hooks;
}

// The first match wins: with no network and too little credit the answer is NoNetwork. The credit
// is the stored "Credit" value, not one fetched here.
PaidCallRefusal paidCallRefusal() {
  if (Preference::readBool("ForceUpdate")) return PaidCallRefusal::ForceUpdate;
  if (!DQNetInfo::InternetAvailable()) return PaidCallRefusal::NoNetwork;
  if (creditTooLow(Preference::readFloat("Credit"))) return PaidCallRefusal::NotEnoughCredit;
  return PaidCallRefusal::None;
}

std::string refusalMessageKey(PaidCallRefusal refusal) {
  switch (refusal) {
    case PaidCallRefusal::ForceUpdate: return "ForceUpdateMsg";
    case PaidCallRefusal::NoNetwork: return "NoNetwork";
    case PaidCallRefusal::NotEnoughCredit: return "NotEnoughCredit";
    case PaidCallRefusal::None: break;
  }
  // None has no message, so the key comes back empty; test for None before showing a popup.
  return {};
}

void showRefusalPopup(const std::string& key) {
  GRAlertView::CheckLastAlertView();
  auto alert = GRAlertView::SharedAlertView();
  alert->initWithTitleMessageDelegateCancelButtonTitleOtherButtonTitles(
      ui::localizedText("Zuna3S"), ui::localizedText(key), nullptr, ui::localizedText("Cancel"), {});
  alert->setStyle(3);
  alert->show();
}

// Runs none of the checks itself, so paidCallRefusal must have returned None first. The credit is
// stored before the hook runs, while the call cannot yet have changed it. A missing hook also
// gives false.
bool startPaidCall(const PaidCallRequest& request) {
  auto& hooks = PaidCallHooks::get();
  DQService::sharedService().storePreviousCredit();
  if (!hooks.placeCall) return false;
  return hooks.placeCall(request);
}

void sendRateQuery(const std::string& number, std::function<void(bool ok, const std::string& reply)> done) {
  // Read anew for each query, so a changed call class applies from the next search on; 0 is sent
  // when none was stored.
  const int64_t plan = Preference::readIntWithDefault("ClassSelection", 0);
  HttpTool::postParamsSuccessFailure(
      DQService::apiUrl("queryrate.php"), {{"num", number}, {"callplan", std::to_string(plan)}},
      [done](const std::string& body) {
        if (done) done(true, body);
      },
      [done](const HttpError& error) {
        ZLOGW(kFlowTag) << "queryrate.php failed: " << error.status << " " << error.message;
        // The reply is the error's body here, so only the flag tells a failure from an answer.
        if (done) done(false, error.body);
      });
}

// Empty fields are kept, so positions stay fixed: "Done,,5" gives "Done", "" and "5". An empty
// reply gives one empty field, never an empty list.
std::vector<std::string> rateReplyFields(const std::string& reply) {
  std::string text;
  for (char c : reply) {
    if (c != '\n') text.push_back(c);
  }
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // After the last comma the rest of the text is taken; for "Done," start equals the length,
    // which substr allows, and the last field is empty.
    fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

// Leaves rate untouched on false and does not look at the first field; rateAnswerToShow tests that
// for "Done".
bool rateOfReply(const std::string& reply, double& rate) {
  const auto fields = rateReplyFields(reply);
  if (fields.size() < 2 || fields[1].empty()) return false;
  char* end = nullptr;
  const float value = std::strtof(fields[1].c_str(), &end);
  // An unmoved end means no digits were read, as with "abc". strtof also accepts "inf" and "nan"
  // and overflows to infinity, hence the finite test. Text after the number is ignored: "0.02x"
  // gives 0.02.
  if (end == fields[1].c_str() || !std::isfinite(value) || value < 0) return false;
  rate = static_cast<double>(value);
  return true;
}

std::string simpleRateText(double rate) {
  const SecondCurrency second = secondCurrencyOf(static_cast<float>(rate));
  // The order of this list ties the values to the placeholders of the localized format, so the two
  // must change together.
  return fillFormat(ui::localizedText("PreciseRateSimple"),
                    {ui::localizedText("USD"), rate, second.code, second.symbol, second.amount, std::string(), std::string()});
}

// Tested from the tallest down, as a height of 800 would pass the second test too. 700 gets the
// 667 row, 500 the last one.
PadMetrics padMetricsForHeight(int height) {
  if (height >= 736) return {90, 40, 27, 27};
  if (height >= 667) return {80, 40, 27, 20};
  return {70, 35, 20, 8};
}

const ui::Color kRatePanelColor = ui::Color::rgb(0.3, 0.5, 0.8, 0.4);
const ui::Color kPadKeyBlue = ui::Color::rgb255(63, 88, 114);
const ui::Color kPadBackground = ui::Color::rgb255(234, 238, 240);

void startRateSearch(const RateResultViews& v) {
  v.panel->setHidden(false);
  v.search->setHidden(true);
  v.activity->setHidden(false);
  v.activity->startAnimating();
  // The animation captures the panel pointer and not v, which need not outlive this call.
  ui::View* panel = v.panel;
  ui::View::animate(0.5, [panel] {
    // The panel ends transparent and a tenth of its size but not hidden, so showRateResult only
    // has to raise the alpha and the scale.
    panel->setAlpha(0);
    panel->setBackgroundColor(ui::Color::white(0.8));
  });
  ui::View::animateTransform(*panel, {0.1, 0}, 0.5);
}

namespace {
// Undoes the swap of search button and indicator made by startRateSearch; the panel is left alone.
void searchBack(const RateResultViews& v) {
  v.activity->stopAnimating();
  v.activity->setHidden(true);
  v.search->setHidden(false);
}
}  // namespace

bool rateAnswerToShow(const RateResultViews& v, bool succeeded, const std::string& reply) {
  double rate = 0;
  // rfind from position 0 is a prefix test. On true the indicator is still spinning, and
  // showRateResult must follow to stop it.
  if (succeeded && reply.rfind("Done", 0) == 0 && rateOfReply(reply, rate)) return true;
  // Any other answer (a "Done" without a rate among them) or a failure: the search comes back.
  searchBack(v);
  return false;
}

void showRateResult(const RateResultViews& v, const std::string& reply) {
  searchBack(v);
  double rate = 0;
  // The search button is already back at this point, so a reply without a rate leaves the pad
  // usable with its old label.
  if (!rateOfReply(reply, rate)) return;
  std::string text = simpleRateText(rate);
  if (text.empty()) text = "没有找到服务器，请重试";
  v.rate->setText(text);
  ui::View* panel = v.panel;
  panel->setBackgroundColor(ui::Color::white(0.8));
  // From a tenth of its size, growing to its own over 1 s.
  panel->setTransform({0.1, 0});
  ui::View::animate(1.0, [panel] {
    panel->setBackgroundColor(ui::Color::white(0.5));
    panel->setAlpha(1);
  });
  ui::View::animateTransform(*panel, {1, 0}, 1.0);
}

void hideRateResult(ui::View& panel) {
  ui::View* p = &panel;
  ui::View::animate(0.2, [p] {
    p->setBackgroundColor(kRatePanelColor);
    p->setAlpha(0);
  });
  // Back to full size while fading, so the resting panel is transparent rather than small.
  ui::View::animateTransform(*p, {1, 0}, 0.2);
}

std::string dropLastCharacter(const std::string& text) {
  if (text.empty()) return text;
  // UTF-8 continuation bytes have the form 10xxxxxx and are stepped over to the lead byte. For
  // "5é" (35 C3 A9) cut goes from 2 to 1 and "5" remains.
  size_t cut = text.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

void setPadTabBarImages(ui::ViewController& pad, bool on) {
  auto* tabs = pad.tabBarController();
  if (!tabs) return;
  tabs->tabBar().setBackgroundImage(on ? ui::Image("tabbarBGcolor") : ui::Image());
  // The shadow stays when the pad goes: only the background is taken off.
  if (on) tabs->tabBar().setShadowImage(ui::Image("tabbarShadowColor"));
}

void pushNumberPicker(ui::ViewController& pad, bool callLog, std::weak_ptr<bool> alive,
                      std::function<void(const std::string&)> take) {
  auto* nav = pad.navigationController();
  auto& make = PaidCallHooks::get().makeCallLog;
  // Tested before the navigation bar is shown, so a missing stack or call-log hook changes nothing
  // on screen.
  if (!nav || (callLog && !make)) return;
  nav->setNavigationBarHidden(false);
  auto picked = [alive, take](const std::string& number) {
    if (!alive.expired()) take(number);
  };
  ui::ViewControllerPtr list;
  if (callLog) {
    list = make(picked);
  } else {
    auto contacts = std::make_shared<CRContactsController>();
    contacts->setBookblock(picked);
    list = contacts;
  }
  if (list) nav->pushViewController(list, true);
}

// v is used only before this returns. The number is stored before the query goes out, so it stays
// remembered even if the query fails.
void searchRate(const RateResultViews& v, const std::string& number, std::weak_ptr<bool> alive,
                std::function<void(bool ok, const std::string& reply)> handle) {
  startRateSearch(v);
  Preference::writeStringWithVal("lastNumberQueried", number);
  sendRateQuery(number, [alive, handle](bool ok, const std::string& reply) {
    if (!alive.expired()) handle(ok, reply);
  });
}

void takeRateAnswer(const RateResultViews& v, bool succeeded, const std::string& reply, std::weak_ptr<bool> alive,
                    std::function<void(const std::string& reply)> display) {
  if (!rateAnswerToShow(v, succeeded, reply)) return;
  // The token is tested again inside the posted task, because the pad may go between the answer
  // and the next turn.
  platform::RunLoop::main().post([alive, display, reply] {
    if (!alive.expired()) display(reply);
  });
}

std::shared_ptr<ui::View> makeRatePanel(ui::Rect frame, double labelWidth, std::shared_ptr<ui::Label>& rateLabel,
                                        std::function<void()> onTap) {
  auto panel = std::make_shared<ui::View>(frame);
  panel->setAccessibilityIdentifier("resultView");
  panel->setCornerRadius(5);
  panel->setBorderWidth(0.5);
  panel->setBorderColor(ui::Color::rgb(0.6, 0.6, 0.6));
  panel->setBackgroundColor(kRatePanelColor);
  // Invisible through its alpha, not the hidden flag, which is the state the rate animations start
  // from and return to.
  panel->setAlpha(0);
  // Leaves 5 above and below the label: a panel 60 high gets a label 50 high.
  rateLabel = std::make_shared<ui::Label>(ui::Rect(20, 5, labelWidth, frame.height() - 10));
  rateLabel->setAccessibilityIdentifier("rateLabel");
  rateLabel->setNumberOfLines(2);
  rateLabel->setFont(ui::Font::boldSystemFont(16));
  rateLabel->setTextColor(ui::Color::white());
  panel->addSubview(rateLabel);
  // onTap is called without a test, so it must not be empty.
  panel->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([onTap](ui::GestureRecognizer&) { onTap(); }));
  return panel;
}

// The contacts key acts as soon as it is touched, the other two on release inside the key. Any tag
// but 10 and 11 gives the call key.
void dressPadKey(ui::Button& key, int tag, std::function<void()> action) {
  auto run = [action](ui::Control&) { action(); };
  if (tag == 10) {
    key.setAccessibilityIdentifier("contactsBtn");
    key.setImage(ui::Image("联系人"));
    key.setImageEdgeInsets({9, 9, 9, 9});
    key.addTarget(ui::ControlEvent::TouchDown, run);
  } else if (tag == 11) {
    key.setAccessibilityIdentifier("history2Btn");
    key.setImage(ui::Image("历史"));
    key.addTarget(ui::ControlEvent::TouchUpInside, run);
  } else {
    key.setAccessibilityIdentifier("callBtn");
    key.setTitle("Call");
    key.setImage(ui::Image("callImage"));
    key.addTarget(ui::ControlEvent::TouchUpInside, run);
  }
}

// Search, delete and indicator start hidden, as no number is typed yet. RateResultViews takes raw
// pointers, so the returned views must stay alive while a search uses them.
PadTop makePadTop(ui::View& view, const PadTopFrames& f, const std::string& countryTitle) {
  PadTop top;
  top.country = ui::Button::buttonWithType(ui::ButtonType::Custom);
  top.country->setAccessibilityIdentifier("country2Btn");
  top.country->setFrame(f.country);
  top.country->setBackgroundColor(kPadKeyBlue);
  top.country->setTitleColor(ui::Color::white());
  top.country->setTitle(countryTitle);
  view.addSubview(top.country);

  top.number = std::make_shared<ui::Label>(f.number);
  top.number->setAccessibilityIdentifier("numLabel");
  top.number->setTextAlignment(ui::TextAlignment::Center);
  top.number->setFont(ui::Font{"thin", 30, false});
  view.addSubview(top.number);

  top.search = ui::Button::buttonWithType(ui::ButtonType::Custom);
  top.search->setAccessibilityIdentifier("searchBtn");
  top.search->setFrame(f.search);
  top.search->setImage(ui::Image("搜索"));
  top.search->setHidden(true);
  view.addSubview(top.search);

  top.erase = ui::Button::buttonWithType(ui::ButtonType::Custom);
  top.erase->setAccessibilityIdentifier("deleteBtn");
  top.erase->setFrame(f.erase);
  top.erase->setImage(ui::Image("返回删字"));
  top.erase->setHidden(true);
  view.addSubview(top.erase);

  top.activity = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::Gray);
  top.activity->setAccessibilityIdentifier("activityView");
  top.activity->setFrame(f.activity);
  top.activity->setHidden(true);
  view.addSubview(top.activity);
  return top;
}
