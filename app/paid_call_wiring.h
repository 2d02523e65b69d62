// The paid-call pads' hooks in the program: their calls go through the call controller (DQCall)
// and show the call screen through the application delegate; the call log list is the call
// history picker with the dialer row. The multi-party user picker also picks the file viewer's
// receivers.
#pragma once

// Installs PaidCallHooks and the call log's row; called by startServices. Main thread.
void installPaidCallWiring();
