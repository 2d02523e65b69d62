// Placeholder pages of the contacts subsystem.
#include "contacts/placeholders.h"
