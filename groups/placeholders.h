// The group boards the rest of the program names.
#pragma once

#include "groups/group_board.h"
