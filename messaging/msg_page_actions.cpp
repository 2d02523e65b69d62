// The chat page's actions: what each code of the tool menu does, and the alerts they answer.
#include "messaging/msg_page_board.h"
#include "platform/log.h"

void MsgPageBoard::onAction(int code) {
  ZLOGI("MsgPageBoard") << "onAction " << code;
}
