// What the dial pads share: the checks before a paid call, the call start through the call
// controller, the rate query to the server and the texts of its answer, the keypad tones, and a
// printf-style filler for the localized formats that mix "%@" texts with numbers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ui/controls.h"
#include "ui/view_controller.h"
#include "utils/ns_strings.h"

// The call the pad asks for: the dialled number ("+44…") and, from the phone pad, the country.
struct PaidCallRequest {
  std::string dialled;
  std::string countryName;  // empty from the tab-page pad
  std::string prefixNum;
  bool withCountry = true;
  std::string displayName;          // empty: the dialled number
  bool clearOriginalCaller = true;  // the channel's original caller cleared after the call starts
};

// The program's call side, installed at start-up (the call controller and the call screen live
// above this folder). Unset hooks do nothing. Main thread only.
struct PaidCallHooks {
  // The call engine started in paid-call mode, then the call screen (direction 2) opened, the
  // call placed and the channel's original caller cleared; false when the call screen could not
  // be made.
  std::function<bool(const PaidCallRequest&)> placeCall;
  // The call log list: hands one picked string to |picked| and pops itself.
  std::function<ui::ViewControllerPtr(std::function<void(const std::string&)> picked)> makeCallLog;
  // The platform system sound |id| (the keypad tones are 1200 + digit).
  std::function<void(int id)> playSystemSound;

  static PaidCallHooks& get();
};

// The credit purchase page, made for the pads' credit buttons.
ui::ViewControllerPtr makePurchasePage();

// Why a paid call is refused, checked in this order.
enum class PaidCallRefusal { None, ForceUpdate, NoNetwork, NotEnoughCredit };
PaidCallRefusal paidCallRefusal();
// The shared popup of a refused call or purchase: title "Zuna3S", the text of |key|, "Cancel".
void showRefusalPopup(const std::string& key);
// The localized key of a refusal's message ("ForceUpdateMsg", "NoNetwork", "NotEnoughCredit").
std::string refusalMessageKey(PaidCallRefusal refusal);
// The call after the checks passed: the credit before the call remembered, then the engine, the
// call screen and the call. False when the call screen could not be made.
bool startPaidCall(const PaidCallRequest& request);

// The localized formats' filler (utils/ns_strings.h).
using nsstr::FormatArg;
using nsstr::fillFormat;

// Sends the rate query for |number| in the call class of the setting "ClassSelection": a form
// POST of "num" and "callplan" to the back-end's "queryrate.php". |done| gets (succeeded, reply)
// on the main thread.
void sendRateQuery(const std::string& number, std::function<void(bool ok, const std::string& reply)> done);
// The fields of a rate answer: the reply without line breaks, split at ",".
std::vector<std::string> rateReplyFields(const std::string& reply);
// The dollar rate of an answer "Done,<rate>,…": none without a second field or with a rate that
// is not a finite number of at least 0.
bool rateOfReply(const std::string& reply, double& rate);
// The dial pads' rate text ("PreciseRateSimple") of a rate in dollars: dollars and the second
// currency (the euro for a dollar user).
std::string simpleRateText(double rate);

// The dial pads' key metrics by screen height; other heights take the nearest listed one below
// (568 below all).
struct PadMetrics {
  int buttonSize, leftWidth, middleWidth, middleHeight;
};
PadMetrics padMetricsForHeight(int height);

// A pad's rate views: the indicator, the search button, the rate label and its panel.
struct RateResultViews {
  ui::ActivityIndicator* activity = nullptr;
  ui::Button* search = nullptr;
  ui::Label* rate = nullptr;
  ui::View* panel = nullptr;
};
// The search started: the panel shows, the search button hides, the indicator spins and the
// panel fades out over 0.5 s.
void startRateSearch(const RateResultViews& v);
// A rate answer: true when it is one to show (a "Done" with a rate: the caller shows it a
// run-loop turn later); otherwise the indicator stops and the search button comes back.
bool rateAnswerToShow(const RateResultViews& v, bool succeeded, const std::string& reply);
// Shows a "Done" answer's rate in the label, the panel coming in over 1 s.
void showRateResult(const RateResultViews& v, const std::string& reply);
// The panel back to its first look, hidden, over 0.2 s.
void hideRateResult(ui::View& panel);
// The panel's first look.
extern const ui::Color kRatePanelColor;
// The pads' key blue and screen background.
extern const ui::Color kPadKeyBlue;
extern const ui::Color kPadBackground;

// |text| without its last character (a whole UTF-8 character: a pasted number may hold any text).
std::string dropLastCharacter(const std::string& text);
// The pads' tab bar look: on, the background image "tabbarBGcolor" and the shadow image
// "tabbarShadowColor"; off, no background image (the shadow image stays).
void setPadTabBarImages(ui::ViewController& pad, bool on);

// Pushes the address-book contact list (|callLog| false) or the call log on |pad|'s navigation
// stack with the navigation bar shown; the list's pick goes to |take| while |alive| lives.
void pushNumberPicker(ui::ViewController& pad, bool callLog, std::weak_ptr<bool> alive,
                      std::function<void(const std::string&)> take);
// A pad's rate search for |number| ("prefix + number"): the views started, "lastNumberQueried"
// written, the query sent; its answer goes to |handle| while |alive| lives.
void searchRate(const RateResultViews& v, const std::string& number, std::weak_ptr<bool> alive,
                std::function<void(bool ok, const std::string& reply)> handle);
// A pad's rate answer: one to show goes to |display| a run-loop turn later while |alive| lives.
void takeRateAnswer(const RateResultViews& v, bool succeeded, const std::string& reply, std::weak_ptr<bool> alive,
                    std::function<void(const std::string& reply)> display);

// The result panel of a pad at |frame| with its rate label |labelWidth| wide (into |rateLabel|);
// a tap on it calls |onTap|.
std::shared_ptr<ui::View> makeRatePanel(ui::Rect frame, double labelWidth, std::shared_ptr<ui::Label>& rateLabel,
                                        std::function<void()> onTap);
// Dresses a pad's contacts (10), call-log (11) or call (12) key and ties |action| to it.
void dressPadKey(ui::Button& key, int tag, std::function<void()> action);

// The top of a pad: country button, number label, search and delete buttons and the activity
// indicator, made at the given frames and added to |view|; the caller ties the actions.
struct PadTop {
  std::shared_ptr<ui::Button> country, search, erase;
  std::shared_ptr<ui::Label> number;
  std::shared_ptr<ui::ActivityIndicator> activity;
};
struct PadTopFrames {
  ui::Rect country, number, search, erase, activity;
};
PadTop makePadTop(ui::View& view, const PadTopFrames& frames, const std::string& countryTitle);
