// DQStrangerCard: the possible-friend card as the service shows it and hears its answer. The
// contacts pages give it its look (DQPhotoAlertView); the application installs their maker.
#pragma once

#include <functional>
#include <memory>

#include "ui/view.h"

class ZunaUser;

// Main thread only. A card counts from show() until it is answered or destroyed.
class DQStrangerCard : public ui::View {
 public:
  // Answer codes handed to the delegate: 1 add as friend, 0 ignore or close.
  using Delegate =
      std::function<void(DQStrangerCard* card, std::shared_ptr<ZunaUser> user, int func)>;
  using Maker = std::function<std::shared_ptr<DQStrangerCard>(ui::Rect frame)>;

  explicit DQStrangerCard(ui::Rect frame);
  ~DQStrangerCard() override;

  void setDelegate(Delegate d) { delegate_ = std::move(d); }
  // 2: a stranger's friend request or a new user; 3: a user who is already a friend.
  void setUserType(int type);
  int userType() const { return type_; }
  void setUser(std::shared_ptr<ZunaUser> user);
  std::shared_ptr<ZunaUser> user() const { return user_; }
  // Counts the card and shows it; a card with a look of its own also animates it in.
  virtual void show();
  // Answers as the card's buttons do: removes the card, then tells the delegate.
  void answer(int func);

  // The cards shown and not yet answered.
  static int getNumAlertInstance();
  static void resetForTesting();

  // The card the service shows: the installed maker's, or a bare card without one.
  static std::shared_ptr<DQStrangerCard> make(ui::Rect frame);
  static void setMaker(Maker maker);

 protected:
  // The kind or the user changed: the look follows.
  virtual void refresh() {}

 private:
  Delegate delegate_;
  std::shared_ptr<ZunaUser> user_;
  int type_ = 2;
  bool counted_ = false;
};
