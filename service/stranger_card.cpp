// The possible-friend card's answers and count.
#include "service/stranger_card.h"

#include "store/users.h"

namespace {
int g_shown = 0;  // main thread

// Built at first use, so a maker can be installed during static initialisation too.
DQStrangerCard::Maker& maker() {
  static DQStrangerCard::Maker m;
  return m;
}
}  // namespace

DQStrangerCard::DQStrangerCard(ui::Rect frame) : ui::View(frame) {}

DQStrangerCard::~DQStrangerCard() {
  // Covers a card that goes away unanswered; answer() has already cleared the flag, so no card is
  // subtracted twice.
  if (counted_) --g_shown;
}

void DQStrangerCard::setUserType(int type) {
  type_ = type;
  refresh();
}

void DQStrangerCard::setUser(std::shared_ptr<ZunaUser> user) {
  user_ = std::move(user);
  refresh();
}

// Showing the same card again does not count it twice.
void DQStrangerCard::show() {
  setHidden(false);
  if (!counted_) {
    counted_ = true;
    ++g_shown;
  }
}

void DQStrangerCard::answer(int func) {
  // Keeps itself alive while it leaves its superview and tells the delegate.
  auto self = std::static_pointer_cast<DQStrangerCard>(shared_from_this());
  // The count drops before the delegate runs, so a delegate that reads getNumAlertInstance no
  // longer finds this card in it.
  if (counted_) {
    counted_ = false;
    --g_shown;
  }
  removeFromSuperview();
  if (delegate_) delegate_(this, user_, func);
}

int DQStrangerCard::getNumAlertInstance() {
  return g_shown;
}

void DQStrangerCard::resetForTesting() {
  g_shown = 0;
}

std::shared_ptr<DQStrangerCard> DQStrangerCard::make(ui::Rect frame) {
  if (auto& m = maker()) return m(frame);
  return std::make_shared<DQStrangerCard>(frame);
}

void DQStrangerCard::setMaker(Maker m) {
  maker() = std::move(m);
}
