// The settings pages that start-up and the shells call.
#pragma once

#include "settings/pages/personal_setting_board.h"
