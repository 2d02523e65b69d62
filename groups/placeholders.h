// Placeholders of the group pages, until the groups subsystem fills them in.
#pragma once

#include "settings/placeholder_page.h"

class GroupBoard : public InstanceBoard<GroupBoard> {};
