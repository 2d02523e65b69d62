// The rows of the contact lists: the friends list's row (DQUserViewCell), the small shared cells
// (MQBaseCell, FriendsCell, MQFriendsCell) and the address-book row model (IndexKeyModel).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "store/users.h"
#include "ui/controls.h"
#include "ui/table_view.h"

// The friends list's fixed entry rows are users with these numbers; friends below
// kFirstOrdinaryIdx (the service's own accounts) cannot be deleted or blocked from the list.
namespace friendrows {
inline constexpr int32_t kRequestsIdx = 0;
inline constexpr int32_t kGroupListIdx = 1;
inline constexpr int32_t kContactsIdx = 5;
inline constexpr int32_t kFirstOrdinaryIdx = 50;
inline bool isFixedRow(int32_t idx) { return idx == kRequestsIdx || idx == kGroupListIdx || idx == kContactsIdx; }
}  // namespace friendrows

// One row of the address-book lists.
struct IndexKeyModel {
  std::string name;
  std::string realName;  // the sort key of name
  nlohmann::json dic;    // the contact's record
};

// Main thread only.
class DQUserViewCell : public ui::TableViewCell {
 public:
  DQUserViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  void assignAnimated(const std::shared_ptr<ZunaUser>& user, bool animated);

  ui::Label& nickname() { return *nickname_; }
  ui::Label& mood() { return *mood_; }
  ui::ImageView& photo() { return *photo_; }
  ui::ImageView& onlineDot() { return *dot_; }
  ui::Label& statusLabel() { return *status_; }
  ui::Button& unreadBadge() { return *badge_; }
  ui::Button& securityIcon() { return *security_; }

 private:
  bool pad_;
  std::shared_ptr<ui::View> background_;
  std::shared_ptr<ui::ImageView> photo_, dot_;
  std::shared_ptr<ui::Label> nickname_, mood_, status_;
  std::shared_ptr<ui::Button> badge_, security_;
};

class MQBaseCell : public ui::TableViewCell {
 public:
  MQBaseCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  ui::ImageView& headerView() { return *header_; }
  ui::Label& nameLabel() { return *name_; }
  ui::Label& timeLabel() { return *time_; }
  ui::Label& detailLabel() { return *detail_; }
  // Made on first use; the cell never adds it itself.
  ui::Button& optionBtn();

 protected:
  virtual void addSubviews();
  std::shared_ptr<ui::ImageView> header_;
  std::shared_ptr<ui::Label> name_, time_, detail_;
  std::shared_ptr<ui::Button> option_;
};

class FriendsCell : public MQBaseCell {
 public:
  FriendsCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

 protected:
  void addSubviews() override;
};

class MQFriendsCell : public ui::TableViewCell {
 public:
  MQFriendsCell(ui::TableViewCellStyle style, std::string reuseIdentifier);
  ui::ImageView& myImageView() { return *image_; }
  ui::Label& nameLabel() { return *name_; }
  ui::Button& checkBtn() { return *check_; }
  ui::ImageView& dotImage() { return *dot_; }
  int32_t idx = 0;

 private:
  std::shared_ptr<ui::ImageView> image_, dot_;
  std::shared_ptr<ui::Label> name_;
  std::shared_ptr<ui::Button> check_;
};
