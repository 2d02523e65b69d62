// The walkie-talkie's place in the program: its client, the live encoder's packet sink, the
// talking pop-up, the radio page and what the service object asks of them.
#pragma once

#include <cstdint>

struct DQServiceHooks;

// Installs the process-wide walkie-talkie client (settings store, configuration), makes it the
// live encoder's sink, makes the hosts' pop-ups talking ones, registers the Me tab's radio page
// and fills the service's walkie-talkie hooks (pages open, disconnect, clip queue) left unset.
// Main thread; startServices() calls it.
void installWalkieWiring(DQServiceHooks& hooks);

// The application went inactive: the client disconnects.
void walkieTalkieResignActive();
// The application became active again: an open pop-up logs in again.
void walkieTalkieBecameActive();
// A walkie-talkie notice tapped (or the console's walkie): the pop-up for |idx| opens, held by
// the chat page when one is on screen (an open one there plays its queue instead).
void openWalkieTalkie(int32_t idx);

// Forgets the client and what installWalkieWiring() installed (tests, each on a main loop of
// its own).
void resetWalkieWiringForTesting();
