// What the group pages share: the width they lay out in, the leader test, and the
// "hidegroupinfo" watch that returns a page of a group the user was removed from to the root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "ui/view_controller.h"

namespace group_pages {

// The screen width, less the tablet's 320-point left pane.
double pageWidth();
// The user leads group |groupId|: his member row has rank 0, or he has no row.
bool iLead(int32_t groupId);
// "12,34": the indexes joined by ",".
std::string memberListText(const std::vector<int32_t>& idxs);
// Observes "hidegroupinfo" for |page|: when its object is |groupId|, the page's navigation pops
// to its root (animated).
platform::ScopedObserver watchHideGroupInfo(ui::ViewController& page, int32_t groupId);

}  // namespace group_pages
