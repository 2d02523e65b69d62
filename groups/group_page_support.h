// What the group pages share: the width they lay out in, the leader test, and the
// "hidegroupinfo" watch that returns a page of a group the user was removed from to the root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "ui/view_controller.h"

namespace group_pages {

// The characters of |text| (code points of its UTF-8).
size_t characterCount(const std::string& text);
// The group id of a creation reply: "Done=" and a group id from 1 to 99999999; nothing for any
// other reply.
std::optional<int32_t> createdGroupId(const std::string& reply);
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
