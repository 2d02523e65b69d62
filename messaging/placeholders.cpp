// Placeholder pages of the messaging subsystem.
#include "messaging/placeholders.h"
