// The chat page's hooks in the program: its calls go through the call controller (DQCall) and
// show the call screen (DQCallingBoard) through the application delegate; its pages are the
// program's real pages where they exist (stand-ins naming the others); its friend-status check
// goes to the presence service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/view_controller.h"

// Installs the hooks into MsgPageOpeners; called by startServices. Main thread.
void installChatPageWiring();
// Takes them out again (a chat page then calls nothing of the stopped services and opens stand-ins);
// called by stopServices. Main thread.
void removeChatPageWiring();

// The program's page of class |name| with its settings |args|; nullptr for a page not built yet.
ui::ViewControllerPtr makeChatPagePage(const std::string& name, int32_t idx, int32_t groupId,
                                       const std::vector<std::string>& args);
