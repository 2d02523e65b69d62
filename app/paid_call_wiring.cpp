#include "app/paid_call_wiring.h"

#include <memory>

#include "app/app_delegate.h"
#include "calls/calling_board.h"
#include "calls/cr_history_controller.h"
#include "calls/dq_call.h"
#include "channel/dq_socket.h"
#include "contacts/xd_tab_bar_controller.h"
#include "paidcalls/paid_call_flow.h"
#include "paidcalls/xd_call_controller.h"

void installPaidCallWiring() {
  auto& hooks = PaidCallHooks::get();
  hooks.placeCall = [](const PaidCallRequest& request) {
    DQCall::instance().startService(2, [request] {
      auto board = std::make_shared<DQCallingBoard>();
      board->setDirection(2);
      board->setCurrentIdx(0);
      if (request.withCountry) {
        board->setCountryName(request.countryName);
        board->setPrefixNumber(request.prefixNum);
      }
      board->setDisplayName(request.dialled);
      board->setPhoneNumber(request.dialled);
      if (auto* d = DQAppDelegate::shared()) d->launchCallingBoard(board);
      DQCall::instance().makeWebCall(request.dialled);
      DQSocket::getTCPScoket().setOriginalCaller(0);
    });
    return true;
  };
  hooks.makeCallLog = [](std::function<void(const std::string&)> picked) -> ui::ViewControllerPtr {
    auto list = std::make_shared<CRHistoryController>();
    list->setBookblock(std::move(picked));
    return list;
  };
  XDTabBarController::setCallPageMaker([] { return std::make_shared<XDCallController>(); });
}
