#include "cli/calling_board_console.h"

#include <iostream>

#include "calls/cr_history_controller.h"
#include "ui/page_registry.h"
#include "calls/calling_board.h"
#include "cli/console.h"
#include "paidcalls/dq_rate.h"
#include "paidcalls/paid_call_flow.h"
#include "store/preference.h"
#include "utils/dq_telephony.h"

namespace cli {

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

}  // namespace

std::string paidCall(const std::string& args) {
  std::string typed = trimmed(args);
  if (typed.empty()) return "paidcall: paidcall <number>";
  auto& telephony = DQTelephony::sharedTelephony();
  std::string number = telephony.addPrefix(typed);
  if (number.empty() || number[0] != '+') number = telephony.addLandLinePrefix(typed);
  if (number.size() < 4 || number[0] != '+' || number.find_first_not_of("+0123456789") != std::string::npos) {
    return "paidcall: \"" + typed + "\" is not a telephone number";
  }
  const int row = DQTelephony::getCountryIndex(number);
  const auto codes = DQTelephony::countryCodeList();
  const auto keys = DQTelephony::getCountryKeyList();
  if (row < 0 || static_cast<size_t>(row) >= codes.size() || static_cast<size_t>(row) >= keys.size()) {
    return "paidcall: no country for " + number;
  }
  const std::string prefix = codes[static_cast<size_t>(row)][3];
  if (prefix.empty() || number.rfind(prefix, 0) != 0) return "paidcall: no country for " + number;
  if (creditTooLow(Preference::readFloat("Credit"))) return "paidcall: the credit is too low";
  if (DQCallingBoard::viewLoaded()) return "paidcall: a call screen is up";
  const std::string country = keys[static_cast<size_t>(row)];
  // As the dial pad starts it: the credit before the call remembered (the call log's row gets the
  // drop as its cost), then the engine, the call screen and the call.
  if (!startPaidCall(PaidCallRequest{number, country, prefix, true, "", true})) return "paidcall: the call could not start";
  return "paidcall: calling " + number + " (" + country + ", " + prefix + ")";
}

void addCallingBoardCommands(Console& console) {
  ui::PageRegistry::add("CRHistoryController", [](const std::vector<std::string>&) -> ui::ViewControllerPtr {
    auto picker = std::make_shared<CRHistoryController>();
    picker->setBookblock([](const std::string& picked) { std::cout << "history: picked \"" << picked << "\"\n> " << std::flush; });
    return picker;
  });
  // The picker reads the history once, when it opens; the row of a paid call gets its name and
  // duration at the call screen's teardown. A picker opened over a call screen (as during End's
  // ending delay) would list that row as the bare dialled number for as long as it is open.
  console.addCommand("history", "history              the call history picker (a picked row prints its number)",
                     [](const std::string&) {
                       if (DQCallingBoard::viewLoaded()) return std::string("history: a call screen is up");
                       return ui::PageRegistry::open("CRHistoryController", {});
                     });
  console.addCommand("paidcall", "paidcall <number>    a paid call to a telephone number, as the dial pad places it",
                     paidCall);
  console.addCommand("voicemail", "voicemail            the call screen shown plays the voice-mail greeting and records",
                     [](const std::string&) {
                       auto board = DQCallingBoard::getCallingBoard();
                       if (!board) return std::string("voicemail: no call screen");
                       board->enterVoiceMail();
                       return std::string("voicemail: greeting, then recording");
                     });
}

}  // namespace cli
