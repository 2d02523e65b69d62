// What the dial pads share: the checks before a paid call, the call start through the call
// controller, the rate query to the server and the texts of its answer, the keypad tones, and a
// printf-style filler for the localized formats that mix "%@" texts with numbers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ui/view_controller.h"

// The call the pad asks for: the dialled number ("+44…") and, from the phone pad, the country.
struct PaidCallRequest {
  std::string dialled;
  std::string countryName;  // empty from the tab-page pad
  std::string prefixNum;
  bool withCountry = true;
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
// The localized key of a refusal's message ("ForceUpdateMsg", "NoNetwork", "NotEnoughCredit").
std::string refusalMessageKey(PaidCallRefusal refusal);
// The call after the checks passed: the credit before the call remembered, then the engine, the
// call screen and the call. False when the call screen could not be made.
bool startPaidCall(const PaidCallRequest& request);

// Fills |format| in order: "%@" takes a text, "%f"-family (with flags, width, precision, "l")
// and "%d" take a number; "%%" is a percent sign. A missing argument fills nothing.
using FormatArg = std::variant<std::string, double>;
std::string fillFormat(const std::string& format, const std::vector<FormatArg>& args);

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
