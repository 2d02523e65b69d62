/*
 * Stateless helpers for the group pages: text and reply parsing, layout width, the leader test and
 * the observer that closes a page when its group is hidden.
 */
#include "groups/group_page_support.h"

#include <algorithm>
#include <memory>

#include "platform/device.h"
#include "platform/run_loop.h"
#include "store/db_manager.h"
#include "store/group_db.h"
#include "store/preference.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace group_pages {

size_t characterCount(const std::string& text) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "é" is C3 A9: C3 counts,
  // A9 does not, giving 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::optional<int32_t> createdGroupId(const std::string& reply) {
  if (reply.rfind("Done=", 0) != 0) return std::nullopt;
  const std::string digits = reply.substr(5);
  // At most eight digits keeps the value within int32_t and std::stol from throwing. "Done=42"
  // gives 42; "Done=" and "Done=4x" give nothing.
  if (digits.empty() || digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int32_t v = int32_t(std::stol(digits));
  if (v <= 0) return std::nullopt;
  return v;
}

double pageWidth() {
  const double w = ui::Screen::main().bounds().width();
  return platform::Device::isTablet() ? w - 320 : w;
}

bool iLead(int32_t groupId) {
  auto me = DBManager::sharedService().groupDB_getZunaUserGroupID(int32_t(Preference::readInt("myIDX")), groupId);
  // A row without a rank counts as rank 0.
  return !me || me->leader.value_or(0) == 0;
}

std::string memberListText(const std::vector<int32_t>& idxs) {
  std::string out;
  for (int32_t idx : idxs) out += std::to_string(idx) + ",";
  // Drops the trailing comma; an empty input stays empty, which deleteMembers tests for.
  if (!out.empty()) out.pop_back();
  return out;
}

platform::ScopedObserver watchHideGroupInfo(ui::ViewController& page, int32_t groupId) {
  // Held weakly, so the observer does not keep the page alive.
  std::weak_ptr<ui::ViewController> weak = page.self();
  auto& center = platform::NotificationCenter::defaultCenter();
  return platform::ScopedObserver(center, center.addObserver("hidegroupinfo", [weak, groupId](const platform::Notification& n) {
    // A payload that is not an integer becomes -1, which matches no positive group id.
    const int64_t group = n.userInfo.is_number_integer() ? n.userInfo.get<int64_t>() : -1;
    if (group != groupId) return;
    // The pop is posted to the main loop rather than run inside the notification callback, so the
    // page may be gone by then and is locked again.
    platform::RunLoop::main().post([weak] {
      auto p = weak.lock();
      if (!p) return;
      if (auto* nav = p->navigationController()) nav->popToRootViewController(true);
    });
  }));
}

}  // namespace group_pages
