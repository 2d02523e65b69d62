// The member cells: CollectionViewCell (a member of the group info grid), LikeCollectionCell (an
// avatar and a name) and SelectCollectionCell (the same with a delete badge, in the creation
// picker's strip of picked users).
#pragma once

#include <memory>
#include <string>

#include "ui/collection_view.h"
#include "ui/controls.h"

// Main thread only.
class CollectionViewCell : public ui::CollectionViewCell {
 public:
  explicit CollectionViewCell(ui::Rect frame = {}, std::string reuseIdentifier = {});
  ui::ImageView& headerView() { return *header_; }
  ui::Label& nameLabel() { return *name_; }

 private:
  std::shared_ptr<ui::ImageView> header_;
  std::shared_ptr<ui::Label> name_;
};

class LikeCollectionCell : public ui::CollectionViewCell {
 public:
  explicit LikeCollectionCell(ui::Rect frame = {}, std::string reuseIdentifier = {});
  ui::ImageView& headerImageView() { return *header_; }
  ui::Label& nameLabel() { return *name_; }

 private:
  std::shared_ptr<ui::ImageView> header_;
  std::shared_ptr<ui::Label> name_;
};

class SelectCollectionCell : public LikeCollectionCell {
 public:
  explicit SelectCollectionCell(ui::Rect frame = {}, std::string reuseIdentifier = {});
  ui::Button& deleteBtn() { return *delete_; }

 private:
  std::shared_ptr<ui::Button> delete_;
};
